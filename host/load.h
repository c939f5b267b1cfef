#ifndef STRBENCH_HOST_LOAD_H
#define STRBENCH_HOST_LOAD_H

#include "entry.h"

#include <string>

// The entry table of the technique library at path, loaded on its own (RTLD_LOCAL), or nullptr
// with the reason in error. The library stays loaded until the process ends.
const strbench_entry* load_side(const char* path, std::string& error);

#endif
