#include "techniques.h"

#include "dummy_puts.h"
#include "ltoa.h"

#include <cstddef>
#include <sstream>
#include <string>

// test5's own rows. sprintf and CharAryStream static are test1's too (common/message_techniques.cpp);
// to_chars+memcpy, fmt::format_to, std::format_to_n, ospanstream static and absl::StrAppend are
// test4's too (common/today_techniques.cpp).

static std::string reserved_string(std::size_t capacity) {
    std::string s;
    s.reserve(capacity);
    return s;
}

// The reused objects, built in this order before main and destroyed in reverse after it. Each is
// reset at the start of every call.
static std::string s_str = reserved_string(today_array_size);
static std::stringstream s_stringstream;

// The string rows convert the number as test1's do, with the _ltoa-style conversion.
void test_std_string(const char* message, const char* file, unsigned line) {
    char num[12];
    ltoa_dec(line_number(line), num);
    dummy_puts((std::string(file) + '(' + num + ") : test> " + message).c_str());
}

void test_std_string_static(const char* message, const char* file, unsigned line) {
    char num[12];
    ltoa_dec(line_number(line), num);
    s_str.clear();
    s_str += file;
    s_str += '(';
    s_str += num;
    s_str += ") : test> ";
    s_str += message;
    dummy_puts(s_str.c_str());
}

void test_stringstream_static(const char* message, const char* file, unsigned line) {
    s_stringstream.str("");
    insert_line(s_stringstream, message, file, line_number(line));
    dummy_puts(s_stringstream.str().c_str());
}
