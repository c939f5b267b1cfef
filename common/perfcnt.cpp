/*
 * Asks for the counter frequency once; a stored 0 means not yet known.
 */
#include "perfcnt.h"

std::uint64_t PerfCnt_tickPerSec() {
    static std::uint64_t s = 0;
    if (s != 0)
        return s;
    PerfCnt_queryFrequency(&s);
    return s;
}
