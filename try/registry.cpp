#include "registry.h"

#include "strbench/technique.h"

// Constant-initialised, so that a registration during any file's static initialisation finds them
// ready.
static technique_entry s_entries[technique_capacity];
static int s_registered;

int strbench_register_technique(const char* label, void (*technique)(const char*, const char*, unsigned),
                                const char* file, int line, int file_index) {
    if (s_registered < technique_capacity)
        s_entries[s_registered] = technique_entry{label, technique, file, line, file_index};
    return ++s_registered;
}

int technique_registered() { return s_registered; }

const technique_entry* technique_entries(int* n) {
    *n = s_registered < technique_capacity ? s_registered : technique_capacity;
    // The files' static initialisation runs in an order of the linker's choosing, each file's own
    // registrations in order: a stable sort by file restores the order of the list.
    for (int i = 1; i < *n; ++i) {
        const technique_entry entry = s_entries[i];
        int j = i;
        for (; j > 0 && s_entries[j - 1].file_index > entry.file_index; --j)
            s_entries[j] = s_entries[j - 1];
        s_entries[j] = entry;
    }
    return s_entries;
}

// The rows the line check refused, by their place in report order: the build leaves them out of the
// programs that time the rest (STRBENCH_TRY_REFUSED, set by the tool after the check).
static const int s_refused[] = {
#ifdef STRBENCH_TRY_REFUSED
    STRBENCH_TRY_REFUSED,
#endif
    -1};

static bool refused(int index) {
    for (const int r : s_refused)
        if (r == index)
            return true;
    return false;
}

int technique_rows(message_row* rows, int room) {
    int n = 0;
    const technique_entry* const entries = technique_entries(&n);
    int kept = 0;
    for (int i = 0; i < n && kept < room; ++i)
        if (!refused(i))
            rows[kept++] = message_row{entries[i].label, entries[i].fn};
    return kept;
}
