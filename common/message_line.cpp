/*
 * Measures a table of techniques on two fixed inputs and prints one row per technique with an
 * average for each input. Labels are padded and the optional warm-up runs first; each pass then
 * fills a table of averages through the timed batches before printing it.
 */
#include "message_line.h"

#include "harness.h"
#include "message_inputs.h"
#include "report.h"
#include "runner.h"

#include <cstdint>
#include <cstdio>

// The loop of a batch and of the warm-up.
static inline void calls(technique_fn fn, int input_set, unsigned count) {
    // Chosen once outside the loops, so a timed batch pays for this test once, not per call.
    if (input_set == 0) {
        for (unsigned i = 0; i < count; ++i)
            fn(s_message, s_file0, message_line0);
    } else if (input_set == 1) {
        for (unsigned i = 0; i < count; ++i)
            fn(s_message, s_file1, message_line1);
    }
}

double test(technique_fn fn, int input_set, unsigned count, unsigned options, const char* label) {
    const std::uint64_t t0 = runner_start(options, label);
    calls(fn, input_set, count);
    return runner_finish(t0, count, options, label);
}

void warm_up(technique_fn fn, int input_set, unsigned count) { calls(fn, input_set, count); }

void message_line_test_all(const message_row* rows, int n, void (*note)(), unsigned count, unsigned verbose,
                           const tool_options& tool) {
    if (n > max_rows)
        n = max_rows;

    // Padded before the first batch, so that no timed interval includes it.
    char labels[max_rows][message_label_width + 1];
    // A 7-character label gets 14 trailing spaces; one longer than 21 characters is cut.
    for (int i = 0; i < n; ++i)
        std::snprintf(labels[i], sizeof labels[i], "%-*s", message_label_width, rows[i].label);

    report_title();
    if (verbose != 0)
        report_count_line(count);

    if (tool.warmup != 0) {
        // runner_start only ever switches the sink on, so a verbose run gets its output back at
        // the first timed batch.
        dummy_puts_set_mode(0);
        for (int set = 0; set < 2; ++set) {
            for (int i = 0; i < n; ++i)
                warm_up(rows[i].fn, set, tool.warmup);
        }
    }

    for (unsigned pass = 0; pass < tool.passes; ++pass) {
        double averages[max_rows][2] = {};
        // Fills averages column by column, so no row can be printed until both sets are done.
        for (int set = 0; set < 2; ++set) {
            for (int i = 0; i < n; ++i)
                averages[i][set] = test(rows[i].fn, set, count, verbose, labels[i]);
        }

        report_heading(count);
        note();
        report_blank_line();
        for (int i = 0; i < n; ++i)
            report_row2(labels[i], averages[i][0], averages[i][1], tool.cells);
    }
}
