// test5's input sets, apart from its runner, so that a program can take the messages without it.
#include "sweep.h"

#include <cstddef>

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

static const messages s_messages;

const char* sweep_message(int input_set) {
    if (input_set < 0 || input_set >= sweep_sets)
        return nullptr;
    return s_messages.text[input_set];
}
