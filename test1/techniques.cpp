/*
 * Builds the same log line with C string calls, std::string, stringstream, strstream and
 * CharAryStream, and hands it to dummy_puts. The local variants construct their object on each
 * call. The static ones share an object across calls and must first reset it, so two calls of the
 * same one must not overlap. The fixed buffers hold 1023 characters and a terminator, which
 * callers must not exceed.
 */
#include "techniques.h"

#include "append_line.h"
#include "dummy_puts.h"
#include "ltoa.h"
#include "message_techniques.h"
#include "strzstream"

#include <cstring>
#include <sstream>
#include <string>
#include <strstream>

// The reused objects, built in this order before main and destroyed in reverse after it. sprintf and
// CharAryStream static are test4's too: common/message_techniques.cpp.
static std::string s_str;
static std::stringstream s_stringstream;
// Defined before the stream that writes into it; nothing is allocated for the text.
static char s_strstream_buf[1024];
static std::strstream s_strstrem(s_strstream_buf, sizeof s_strstream_buf, std::ios::out);

static char* line_text(unsigned line, char* out) { return ltoa_dec(line_number(line), out); }

void test_memcpy(const char* message, const char* file, unsigned line) {
    char buf[1024];
    char* p = buf;
    const std::size_t file_len = std::strlen(file);
    std::memcpy(p, file, file_len);
    p += file_len;
    *p++ = '(';
    // The number is written straight into the line, and its terminator lets strlen find the end,
    // where the next piece overwrites it.
    line_text(line, p);
    p += std::strlen(p);
    // The separator is 10 characters long; its terminator is left out because the message follows.
    std::memcpy(p, ") : test> ", 10);
    p += 10;
    // The extra byte copies the message's terminator, which ends the whole line.
    std::memcpy(p, message, std::strlen(message) + 1);
    dummy_puts(buf);
}

void test_strcat(const char* message, const char* file, unsigned line) {
    char num[32];
    char buf[1024];
    line_text(line, num);
    std::strcpy(buf, file);
    std::strcat(buf, "(");
    std::strcat(buf, num);
    std::strcat(buf, ") : test> ");
    std::strcat(buf, message);
    dummy_puts(buf);
}

// Must run before the first use of the static string if its appends are to find room for 1024
// characters.
void init_test_std_string_static() { s_str.reserve(1024); }

void test_std_string(const char* message, const char* file, unsigned line) {
    char num[32];
    line_text(line, num);
    // The temporary string lives until the end of the full expression, so the pointer stays valid
    // during the call.
    dummy_puts((std::string(file) + '(' + num + ") : test> " + message).c_str());
}

void test_std_string_rsv(const char* message, const char* file, unsigned line) {
    char num[32];
    line_text(line, num);
    std::string s;
    s.reserve(1024);
    append_line(s, message, file, num);
    dummy_puts(s.c_str());
}

void test_std_string_static(const char* message, const char* file, unsigned line) {
    char num[32];
    line_text(line, num);
    s_str.clear();
    append_line(s_str, message, file, num);
    dummy_puts(s_str.c_str());
}

void test_stringstream_local(const char* message, const char* file, unsigned line) {
    std::stringstream s;
    insert_line(s, message, file, streamed_number(line));
    dummy_puts(s.str().c_str());
}

void test_stringstream_static(const char* message, const char* file, unsigned line) {
    s_stringstream.str("");
    insert_line(s_stringstream, message, file, streamed_number(line));
    dummy_puts(s_stringstream.str().c_str());
}

void test_strstream_local(const char* message, const char* file, unsigned line) {
    char buf[1024];
    std::strstream s(buf, sizeof buf, std::ios::out);
    insert_line(s, message, file, streamed_number(line));
    s << std::ends;
    dummy_puts(buf);
}

void test_strstream_static(const char* message, const char* file, unsigned line) {
    // Moves back to the start without erasing, so the std::ends below is what cuts off the rest of
    // a longer earlier line.
    s_strstrem.seekp(0, std::ios::beg);
    insert_line(s_strstrem, message, file, streamed_number(line));
    s_strstrem << std::ends;
    dummy_puts(s_strstrem.str());
}

void test_chararystream_local(const char* message, const char* file, unsigned line) {
    CharAryStream<1024> s;
    insert_line(s, message, file, streamed_number(line));
    dummy_puts(s.strz());
}
