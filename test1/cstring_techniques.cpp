/*
 * Builds the log line with WTL::CString by chained operator+, by appending to reserved storage and
 * by Format, and passes each result to dummy_puts.
 */
#include "techniques.h"

#include "append_line.h"
#include "dummy_puts.h"
#include "ltoa.h"
#include "message_techniques.h"
#include "wtl_cstring.h"

void test_cstring(const char* message, const char* file, unsigned line) {
    char num[32];
    ltoa_dec(line_number(line), num);
    dummy_puts(WTL::CString(file) + '(' + num + ") : test> " + message);
}

void test_cstring_rsv(const char* message, const char* file, unsigned line) {
    char num[32];
    ltoa_dec(line_number(line), num);
    WTL::CString s;
    // Only the growth to 1024 characters matters here; the text stays empty.
    s.GetBuffer(1024);
    append_line(s, message, file, num);
    dummy_puts(s);
}

void test_cstring_format(const char* message, const char* file, unsigned line) {
    WTL::CString s;
    s.Format("%s(%d) : test> %s", file, line_number(line), message);
    dummy_puts(s);
}
