#include "harness.h"
#include "report.h"
#include "runner.h"
#include "sweep.h"
#include "techniques.h"

#include <cstdint>
#include <cstdio>

const unsigned sweep_lengths[sweep_sets] = {8, 32, 128, 512, 1000};
const char sweep_file[] = "a.c";
const unsigned sweep_line = 1;

namespace {

enum { longest = 1000 };

struct messages {
    char text[sweep_sets][longest + 1];

    messages() {
        static const char pattern[] = "dummy message ";
        const std::size_t period = sizeof pattern - 1;
        for (int set = 0; set < sweep_sets; ++set) {
            const std::size_t n = sweep_lengths[set] - 1;
            for (std::size_t i = 0; i < n; ++i)
                text[set][i] = pattern[i % period];
            text[set][n] = '\n';
            text[set][n + 1] = '\0';
        }
    }
};

} // namespace

#define STRBENCH_ROW(feature, label, function)                                                               \
    static_assert(sizeof label - 1 <= message_label_width,                                                   \
                  "the label " label " is wider than the label column");
#include "rows.def"
#undef STRBENCH_ROW

#define STRBENCH_ROW(feature, label, function) {label, function},
static const message_row s_rows[] = {
#include "rows.def"
};
#undef STRBENCH_ROW

static const messages s_messages;

const char* sweep_message(int input_set) {
    if (input_set < 0 || input_set >= sweep_sets)
        return nullptr;
    return s_messages.text[input_set];
}

// The loop of a batch and of the warm-up; no call without a message.
static inline void calls(technique_fn fn, const char* message, unsigned count) {
    if (message != nullptr) {
        for (unsigned i = 0; i < count; ++i)
            fn(message, sweep_file, sweep_line);
    }
}

double test(technique_fn fn, int input_set, unsigned count, unsigned options, const char* label) {
    const char* const message = sweep_message(input_set);
    const std::uint64_t t0 = runner_start(options, label);
    calls(fn, message, count);
    return runner_finish(t0, count, options, label);
}

void warm_up(technique_fn fn, int input_set, unsigned count) { calls(fn, sweep_message(input_set), count); }

void sweep_test_all(const message_row* rows, int n, unsigned count, unsigned verbose,
                    const tool_options& tool) {
    if (n > max_rows)
        n = max_rows;

    char labels[max_rows][message_label_width + 1];
    for (int i = 0; i < n; ++i)
        std::snprintf(labels[i], sizeof labels[i], "%-*s", message_label_width, rows[i].label);

    report_title();
    if (verbose != 0)
        report_count_line(count);

    if (tool.warmup != 0) {
        dummy_puts_set_mode(0);
        for (int set = 0; set < sweep_sets; ++set) {
            for (int i = 0; i < n; ++i)
                warm_up(rows[i].fn, set, tool.warmup);
        }
    }

    for (unsigned pass = 0; pass < tool.passes; ++pass) {
        double averages[max_rows][sweep_sets] = {};
        for (int set = 0; set < sweep_sets; ++set) {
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

void test_all(unsigned count, unsigned verbose, const tool_options& tool) {
    enum { rows = sizeof s_rows / sizeof s_rows[0] };
    static_assert(rows <= max_rows, "more rows than the report holds");

    sweep_test_all(s_rows, rows, count, verbose, tool);
}
