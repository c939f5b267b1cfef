#ifndef STRBENCH_SINGLE_COLUMN_H
#define STRBENCH_SINGLE_COLUMN_H

#include "dummy_puts.h"
#include "harness.h"
#include "report.h"
#include "tool_options.h"

#include <cstdio>

// The labels of these programs are padded to this width, on the verbose lines and in the report.
constexpr int single_column_label_width = 13;

// The driver of a program with one input set and one value per row: title, count line (verbose),
// the warm-up of tool through warm (tool.warmup untimed calls of every technique, the sink silent),
// then tool.passes times: one timed batch per technique through run, then the report, its cells in
// tool.cells. The labels come unpadded.
template <class Fn, int Rows>
void single_column_test_all(const char* const (&labels)[Rows], const Fn (&techniques)[Rows],
                            double (*run)(Fn, unsigned, unsigned, const char*), void (*warm)(Fn, unsigned),
                            unsigned count, unsigned verbose, const tool_options& tool) {
    static_assert(Rows <= max_rows, "more rows than the report holds");

    // Padded before the first batch, so that no timed interval includes it.
    char padded[Rows][single_column_label_width + 1];
    for (int i = 0; i < Rows; ++i)
        std::snprintf(padded[i], sizeof padded[i], "%-*s", single_column_label_width, labels[i]);

    report_title();
    if (verbose != 0)
        report_count_line(count);

    if (tool.warmup != 0) {
        dummy_puts_set_mode(0);
        for (int i = 0; i < Rows; ++i)
            warm(techniques[i], tool.warmup);
    }

    for (unsigned pass = 0; pass < tool.passes; ++pass) {
        const char* slot_labels[max_rows] = {};
        double averages[max_rows] = {};
        for (int i = 0; i < Rows; ++i) {
            slot_labels[i] = padded[i];
            averages[i] = run(techniques[i], count, verbose, padded[i]);
        }

        report_heading(count);
        report_blank_line();
        for (int i = 0; i < max_rows; ++i) {
            if (slot_labels[i] != nullptr)
                report_row1(slot_labels[i], averages[i], tool.cells);
        }
    }
}

#endif
