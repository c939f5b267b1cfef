#include "techniques.h"

#include "append_line.h"
#include "dummy_puts.h"
#include "ltoa.h"
#include "wtl_cstring.h"

#include <cstdint>

void test_cstring(const char* message, const char* file, unsigned line) {
    char num[32];
    ltoa_dec(static_cast<std::int32_t>(line), num);
    dummy_puts(WTL::CString(file) + '(' + num + ") : test> " + message);
}

void test_cstring_rsv(const char* message, const char* file, unsigned line) {
    char num[32];
    ltoa_dec(static_cast<std::int32_t>(line), num);
    WTL::CString s;
    s.GetBuffer(1024);
    append_line(s, message, file, num);
    dummy_puts(s);
}

void test_cstring_format(const char* message, const char* file, unsigned line) {
    WTL::CString s;
    s.Format("%s(%d) : test> %s", file, static_cast<int>(line), message);
    dummy_puts(s);
}
