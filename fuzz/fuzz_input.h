// Reads a fuzzer's input bytes as a sequence of small values; past the end every read gives 0.
#ifndef STRBENCH_FUZZ_INPUT_H
#define STRBENCH_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

struct FuzzInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t used = 0;

    bool done() const { return used >= size; }

    std::uint8_t byte() { return done() ? 0 : data[used++]; }

    // Little-endian, from up to `bytes` bytes.
    std::uint64_t number(int bytes) {
        std::uint64_t n = 0;
        for (int i = 0; i < bytes; ++i)
            n |= static_cast<std::uint64_t>(byte()) << (8 * i);
        return n;
    }

    // `length` characters: up to `most_distinct` characters from the input, repeated in turn; a NUL,
    // which would end a C string early, becomes `nul`.
    std::string text(std::size_t length, std::size_t most_distinct, char nul) {
        std::string t(length, 'a');
        const std::size_t distinct = byte() % most_distinct + 1;
        for (std::size_t i = 0; i < distinct && i < length; ++i) {
            const char c = static_cast<char>(byte());
            for (std::size_t j = i; j < length; j += distinct)
                t[j] = c ? c : nul;
        }
        return t;
    }
};

// Reports a divergence from the model and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void fuzz_divergence(const char* what, std::size_t step) {
    std::fprintf(stderr, "divergence from the model at step %zu: %s\n", step, what);
    std::abort();
}

#endif
