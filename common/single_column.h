#ifndef STRBENCH_SINGLE_COLUMN_H
#define STRBENCH_SINGLE_COLUMN_H

#include "harness.h"
#include "report.h"

// The driver of a program with one input set and one value per row: title, count line (verbose),
// one timed batch per technique through run, then the report.
template <class Fn, int Rows>
void single_column_test_all(const char* const (&labels)[Rows], const Fn (&techniques)[Rows],
                            double (*run)(Fn, unsigned, unsigned, const char*), unsigned count,
                            unsigned verbose) {
    static_assert(Rows <= max_rows, "more rows than the report holds");

    report_title();
    if (verbose != 0)
        report_count_line(count);

    const char* slot_labels[max_rows] = {};
    double averages[max_rows] = {};
    for (int i = 0; i < Rows; ++i) {
        slot_labels[i] = labels[i];
        averages[i] = run(techniques[i], count, verbose, labels[i]);
    }

    report_heading(count);
    report_blank_line();
    for (int i = 0; i < max_rows; ++i) {
        if (slot_labels[i] != nullptr)
            report_row1(slot_labels[i], averages[i]);
    }
}

#endif
