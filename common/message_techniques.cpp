// The rows that test1 and test4 share, compiled into each program's techniques. The program's
// techniques.h says which number its streams insert (streamed_number).
#include "message_techniques.h"

#include "strzstream"
#include "techniques.h"

#include <cstdio>

static CharAryStream<1024> s_charAryStream;

void test_sprintf(const char* message, const char* file, unsigned line) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s(%d) : test> %s", file, line_number(line), message);
    dummy_puts(buf);
}

void test_chararystream_static(const char* message, const char* file, unsigned line) {
    s_charAryStream.rewind();
    insert_line(s_charAryStream, message, file, streamed_number(line));
    dummy_puts(s_charAryStream.strz());
}
