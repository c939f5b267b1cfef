#include "counting_new.h"

#include <cstdlib>
#include <new>

// The replacements below pair malloc with free; g++ cannot see that and warns at each inlined delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

static int s_allocations;

void* operator new(std::size_t size) {
    ++s_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int allocations_per_call(technique_fn fn, const char* message, const char* file, unsigned line) {
    fn(message, file, line);
    const int before = s_allocations;
    fn(message, file, line);
    return s_allocations - before;
}
