// std::format and std::format_to_n, the latter cut at the given size.
#include <format>
#include <string>

int main() {
    const std::string s = std::format("{}({}) : test> {}", "a.c", -7, "m");
    char text[8];
    const auto r = std::format_to_n(text, 4, "{}({})", "a.c", 1);
    if (r.size != 6 || r.out != text + 4)
        return 1;
    *r.out = '\0';
    return s == "a.c(-7) : test> m" && std::string(text) == "a.c(" ? 0 : 1;
}
