#include "techniques.h"

#include "dummy_puts.h"
#include "message_techniques.h"

#include <string>

#ifdef STRBENCH_HAVE_STD_FORMAT
#include <format>
#endif
#ifdef STRBENCH_HAVE_FMT
#include <fmt/format.h>
#endif
#ifdef STRBENCH_HAVE_OSPANSTREAM
#include <span>
#include <spanstream>
#endif
#ifdef STRBENCH_HAVE_ABSL
#include <absl/strings/str_cat.h>
#endif

// test4's own rows. sprintf and CharAryStream static are test1's too (common/message_techniques.cpp);
// to_chars+memcpy, std::format_to_n, fmt::format_to, ospanstream static and absl::StrAppend are
// test5's too (common/today_techniques.cpp).

void test_to_string(const char* message, const char* file, unsigned line) {
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // while dummy_puts runs.
    dummy_puts(
        (std::string(file) + '(' + std::to_string(line_number(line)) + ") : test> " + message).c_str());
}

#ifdef STRBENCH_HAVE_STD_FORMAT
void test_std_format(const char* message, const char* file, unsigned line) {
    dummy_puts(std::format("{}({}) : test> {}", file, line_number(line), message).c_str());
}
#endif

#ifdef STRBENCH_HAVE_FMT
void test_fmt_format(const char* message, const char* file, unsigned line) {
    dummy_puts(fmt::format("{}({}) : test> {}", file, line_number(line), message).c_str());
}
#endif

#ifdef STRBENCH_HAVE_OSPANSTREAM
void test_ospanstream_local(const char* message, const char* file, unsigned line) {
    char buf[today_array_size];
    // The stream gets one character less than the array, which keeps room for the NUL.
    std::ospanstream s(std::span<char>(buf, sizeof buf - 1));
    insert_line(s, message, file, line_number(line));
    // For an output stream span() covers just the part written, so its size is the index behind
    // the text, at most sizeof buf - 1.
    buf[s.span().size()] = '\0';
    dummy_puts(buf);
}
#endif

#ifdef STRBENCH_HAVE_ABSL
void test_absl_strcat(const char* message, const char* file, unsigned line) {
    // The parenthesis is a string because StrCat does not accept a plain char.
    dummy_puts(absl::StrCat(file, "(", line_number(line), ") : test> ", message).c_str());
}
#endif
