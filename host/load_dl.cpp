/*
 * Opens a technique library and returns the address of its exported table, leaving the handle open
 * because the host keeps using the functions and strings inside.
 */
#include "load.h"

#include <dlfcn.h>

const strbench_entry* load_side(const char* path, std::string& error) {
    // RTLD_NOW resolves function symbols here, so a missing one fails the load and no lazy binding
    // falls into a timed batch.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = why ? why : "dlopen failed";
        return nullptr;
    }
    void* entry = dlsym(handle, STRBENCH_ENTRY_NAME);
    if (entry == nullptr) {
        error = std::string(path) + ": no " STRBENCH_ENTRY_NAME " (not a technique library)";
        return nullptr;
    }
    return static_cast<const strbench_entry*>(entry);
}
