// std::ospanstream over an array: writes in place and stops at the array's end.
#include <span>
#include <spanstream>
#include <string_view>

int main() {
    char text[6];
    std::ospanstream s(std::span<char>(text, sizeof text));
    s << "a.c(" << -12 << ')';
    if (std::string_view(s.span().data(), s.span().size()) != "a.c(-1" || s.good())
        return 1;
    s.clear();
    s.span(std::span<char>(text, sizeof text));
    s << 7;
    return s.span().size() == 1 && text[0] == '7' ? 0 : 1;
}
