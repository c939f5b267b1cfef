// absl::StrCat and absl::StrAppend, linked against the installed abseil.
#include <absl/strings/str_cat.h>

#include <string>

int main() {
    std::string s = absl::StrCat("a.c", "(", -7, ") : test> ", "m");
    absl::StrAppend(&s, "|", 1234567890);
    return s == "a.c(-7) : test> m|1234567890" ? 0 : 1;
}
