// The fmt library, header-only: fmt::format and fmt::format_to into a memory_buffer.
#include <fmt/format.h>

#include <iterator>
#include <string>

int main() {
    const std::string s = fmt::format("{}({}) : test> {}", "a.c", -7, "m");
    fmt::memory_buffer buffer;
    fmt::format_to(std::back_inserter(buffer), "{}({})", "b.c", 2);
    return s == "a.c(-7) : test> m" && fmt::to_string(buffer) == "b.c(2)" ? 0 : 1;
}
