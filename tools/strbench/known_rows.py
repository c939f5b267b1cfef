"""The rows each program prints, for the checks made before anything is built or run. A program
missing here is not checked until its first report is parsed."""

KNOWN_ROWS = {
    "test1": ("sprintf", "pointer+memcpy+strlen", "strcpy+strcat", "std::string (+)", "std::string (rsv +=)",
              "std::string static", "WTL::CString (+)", "WTL::CString (rsv +=)", "WTL::CString Format",
              "stringstream local", "stringstream static", "strstream local", "strstream static",
              "CharAryStream local", "CharAryStream static"),
    "test2": ("sprintf", "CharAryStream", "stringstream"),
    "test3": ("sprintf", "CharAryStream", "stringstream"),
    # Every row test4 can print; a configuration prints those its toolchain supports.
    "test4": ("sprintf", "to_chars+memcpy", "std::to_string (+)", "std::format", "std::format_to_n", "fmt::format",
              "fmt::format_to", "ospanstream local", "ospanstream static", "absl::StrCat", "absl::StrAppend",
              "CharAryStream static"),
}
