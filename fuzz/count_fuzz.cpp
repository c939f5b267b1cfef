// The command line against a model: the input bytes, split at NUL, are the arguments. The model
// reads a count as strtol with base 0 does, from first principles, then applies the programs' rules:
// no digits, zero or a negative number give 1, anything above 2147483647 gives 2147483647.
#include "cmdline.h"
#include "fuzz_input.h"

#include <string>
#include <vector>

namespace {

constexpr unsigned long long kMax = 2147483647;

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

unsigned model_count(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int base = 10;
    if (i < text.size() && text[i] == '0') {
        // "0x" counts as a prefix only when a hexadecimal digit follows; otherwise the 0 is the number.
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            digit_value(text[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    unsigned long long value = 0;
    for (; i < text.size() && digit_value(text[i]) < base; ++i) {
        value = value * base + digit_value(text[i]);
        if (value > kMax)
            value = kMax + 1; // saturated: beyond every count
    }
    if (negative || value == 0)
        return 1;
    return static_cast<unsigned>(value > kMax ? kMax : value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"test1"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);

    unsigned expected_count = 1;
    unsigned expected_verbose = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() >= 2 && a[0] == '-' && a[1] == 'c') {
            const std::string number = a.substr(2);
            expected_count = model_count(number);
            if (count_from_text(number.c_str()) != expected_count)
                fuzz_divergence("count_from_text", i);
        } else if (a == "-v") {
            expected_verbose = 1;
        }
    }

    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    unsigned count = 0;
    unsigned verbose = 7;
    parse_command_line(static_cast<int>(args.size()), argv.data(), &count, &verbose);
    if (count != expected_count || verbose != expected_verbose)
        fuzz_divergence("parse_command_line", 0);
    return 0;
}
