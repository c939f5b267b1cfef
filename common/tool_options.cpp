/*
 * Builds a tool_options from three texts without ever reporting an error: a text that cannot be
 * used leaves the default. Only tool_options_from_environment touches the environment; the parsing
 * works on plain strings.
 */
#include "tool_options.h"

#include <cstdlib>
#include <cstring>

// Decimal digits as a number, saturated at limit; fallback for no text or any other character.
static unsigned decimal_from_text(const char* text, unsigned fallback, unsigned limit) {
    if (text == nullptr || *text == '\0')
        return fallback;
    unsigned n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return fallback;
        const unsigned digit = static_cast<unsigned>(*p - '0');
        // The test comes before the multiplication, so n cannot overflow. With limit 10000, n 1000
        // and digit 1, (10000 - 1) / 10 is 999, so n becomes 10000 and stays there for further
        // digits.
        n = n > (limit - digit) / 10u ? limit : n * 10u + digit;
    }
    return n;
}

tool_options tool_options_from_text(const char* passes, const char* resolution, const char* warmup) {
    tool_options options;
    options.passes = decimal_from_text(passes, 1, max_passes);
    if (options.passes == 0)
        options.passes = 1;
    if (resolution != nullptr && std::strcmp(resolution, "full") == 0)
        options.cells = cell_format::full;
    options.warmup = decimal_from_text(warmup, 0, max_warmup);
    return options;
}

tool_options tool_options_from_environment() {
    return tool_options_from_text(std::getenv("STRBENCH_PASSES"), std::getenv("STRBENCH_RESOLUTION"),
                                  std::getenv("STRBENCH_WARMUP"));
}
