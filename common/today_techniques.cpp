// The rows of today's libraries that test4 and test5 share, compiled into each program's techniques
// behind the probes' STRBENCH_HAVE_* macros. Every row takes the number signed, as "%d" does.
#include "today_techniques.h"

#include "dummy_puts.h"
#include "message_techniques.h"

#include <cstring>
#include <string>

#ifdef STRBENCH_HAVE_TO_CHARS
#include <charconv>
#endif
#ifdef STRBENCH_HAVE_STD_FORMAT
#include <format>
#endif
#ifdef STRBENCH_HAVE_FMT
#include <fmt/format.h>
#include <iterator>
#endif
#ifdef STRBENCH_HAVE_OSPANSTREAM
#include <span>
#include <spanstream>
#endif
#ifdef STRBENCH_HAVE_ABSL
#include <absl/strings/str_cat.h>
#endif

// The fixed arrays hold 1023 characters and the NUL; longer lines are cut there.
enum { array_size = today_array_size };

// The reused objects, built in this order before main and destroyed in reverse after it; each is
// reset at the start of every call.
#ifdef STRBENCH_HAVE_FMT
static fmt::memory_buffer s_fmt_buffer;
#endif
#ifdef STRBENCH_HAVE_OSPANSTREAM
static char s_ospanstream_buf[array_size];
static std::ospanstream s_ospanstream(std::span<char>(s_ospanstream_buf, array_size - 1));
#endif
#ifdef STRBENCH_HAVE_ABSL
static std::string s_absl_str;
#endif

#ifdef STRBENCH_HAVE_TO_CHARS
// Copies what fits of the n characters at s to p, up to end; returns the new end of the text.
static char* put(char* p, char* end, const char* s, std::size_t n) {
    const std::size_t room = static_cast<std::size_t>(end - p);
    if (n > room)
        n = room;
    std::memcpy(p, s, n);
    return p + n;
}

void test_to_chars(const char* message, const char* file, unsigned line) {
    char num[16];
    const char* const num_end = std::to_chars(num, num + sizeof num, line_number(line)).ptr;
    char buf[array_size];
    char* const end = buf + sizeof buf - 1;
    char* p = put(buf, end, file, std::strlen(file));
    p = put(p, end, "(", 1);
    p = put(p, end, num, static_cast<std::size_t>(num_end - num));
    p = put(p, end, ") : test> ", 10);
    p = put(p, end, message, std::strlen(message));
    *p = '\0';
    dummy_puts(buf);
}
#endif

#ifdef STRBENCH_HAVE_STD_FORMAT
void test_std_format_to_n(const char* message, const char* file, unsigned line) {
    char buf[array_size];
    *std::format_to_n(buf, sizeof buf - 1, "{}({}) : test> {}", file, line_number(line), message).out = '\0';
    dummy_puts(buf);
}
#endif

#ifdef STRBENCH_HAVE_FMT
void test_fmt_format_to(const char* message, const char* file, unsigned line) {
    s_fmt_buffer.clear();
    fmt::format_to(std::back_inserter(s_fmt_buffer), "{}({}) : test> {}", file, line_number(line), message);
    s_fmt_buffer.push_back('\0');
    dummy_puts(s_fmt_buffer.data());
}
#endif

#ifdef STRBENCH_HAVE_OSPANSTREAM
// Reset as CharAryStream static is: the position goes back, the stream state stays.
void test_ospanstream_static(const char* message, const char* file, unsigned line) {
    s_ospanstream.span(std::span<char>(s_ospanstream_buf, array_size - 1));
    insert_line(s_ospanstream, message, file, line_number(line));
    s_ospanstream_buf[s_ospanstream.span().size()] = '\0';
    dummy_puts(s_ospanstream_buf);
}
#endif

#ifdef STRBENCH_HAVE_ABSL
void test_absl_strappend(const char* message, const char* file, unsigned line) {
    s_absl_str.clear();
    absl::StrAppend(&s_absl_str, file, "(", line_number(line), ") : test> ", message);
    dummy_puts(s_absl_str.c_str());
}
#endif
