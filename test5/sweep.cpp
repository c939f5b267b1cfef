// test5's runner over the five message lengths; a program's driver hands it its rows.
#include "sweep.h"

#include "harness.h"
#include "report.h"
#include "runner.h"

#include <cstdint>
#include <cstdio>

// The loop of a batch and of the warm-up; no call without a message.
static inline void calls(technique_fn fn, const char* message, unsigned count) {
    // A null message makes the batch empty, but test still takes both clock steps around it and
    // returns an average.
    if (message != nullptr) {
        for (unsigned i = 0; i < count; ++i)
            fn(message, sweep_file, sweep_line);
    }
}

double test(technique_fn fn, int input_set, unsigned count, unsigned options, const char* label) {
    // Looked up before runner_start, so that finding the message is not part of the timed
    // interval.
    const char* const message = sweep_message(input_set);
    const std::uint64_t t0 = runner_start(options, label);
    calls(fn, message, count);
    return runner_finish(t0, count, options, label);
}

void warm_up(technique_fn fn, int input_set, unsigned count) { calls(fn, sweep_message(input_set), count); }

void sweep_test_all(const message_row* rows, int n, unsigned count, unsigned verbose,
                    const tool_options& tool) {
    // The arrays below have room for max_rows rows; rows beyond that are dropped.
    if (n > max_rows)
        n = max_rows;

    // Each label is padded with spaces to message_label_width, and a longer one is cut there, so
    // the columns line up. The extra character holds the NUL.
    char labels[max_rows][message_label_width + 1];
    for (int i = 0; i < n; ++i)
        std::snprintf(labels[i], sizeof labels[i], "%-*s", message_label_width, rows[i].label);

    report_title();
    if (verbose != 0)
        report_count_line(count);

    if (tool.warmup != 0) {
        // The sink is silenced before the first untimed call, so the warm-up adds nothing to the
        // output.
        dummy_puts_set_mode(0);
        for (int set = 0; set < sweep_sets; ++set) {
            for (int i = 0; i < n; ++i)
                warm_up(rows[i].fn, set, tool.warmup);
        }
    }

    for (unsigned pass = 0; pass < tool.passes; ++pass) {
        // Declared inside the loop, so each pass starts from zeros and its report holds that
        // pass's figures alone.
        double averages[max_rows][sweep_sets] = {};
        for (int set = 0; set < sweep_sets; ++set) {
            // The sets form the outer loop: the rows are measured one after another at one length
            // before the next length starts, while the report later prints them row by row.
            for (int i = 0; i < n; ++i)
                averages[i][set] = test(rows[i].fn, set, count, verbose, labels[i]);
        }

        report_heading(count);
        report_lengths_note(sweep_lengths, sweep_sets);
        report_blank_line();
        for (int i = 0; i < n; ++i)
            report_row_n(labels[i], averages[i], sweep_sets, tool.cells);
    }
}
