// try_check: the line check of the user's techniques, before anything is timed. Each row is called
// once on each of the input sets of test1 and test5, then once more on each in reverse order; every
// call must hand dummy_puts exactly one line, the line sprintf builds from the same inputs. One JSON
// object a line on standard output (docs/try.md), a message for each refusal on standard error; exit
// status 0 when every row passed, 1 otherwise.
#include "check_sink.h"
#include "message_line.h"
#include "message_techniques.h"
#include "registry.h"
#include "sweep.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Inputs are numbered in one run, test1's sets first, so input - test1_sets is the index into
// test5's lengths.
enum { test1_sets = 2, inputs = test1_sets + sweep_sets, rounds = 2 };

// One call of a row: the input and the round it was made in.
struct call_site {
    int input; // 0 and 1: test1's sets; 2 to 6: test5's lengths
    int round; // 1 or 2
};

// The order is tied to names[] in record_refused, which is indexed by these values; a new outcome
// needs its name at the same position.
enum class outcome { passed, mismatch, not_called, called_more, null_line, threw };

// The outcome of one call, or of a whole row. It owns nothing: what points to s_what or to a
// literal, so a later exception overwrites the text of an earlier verdict.
struct verdict {
    outcome kind;
    call_site at;
    int calls;
    const char* what; // threw: the exception's text
};

// Labels of the suite's rows in the try programs (try/try.cpp, try/try_sweep.cpp), in every
// configuration: a user's row may take none of them.
const char* const s_suite_labels[] = {"sprintf", "to_chars+memcpy", "fmt::format_to", "std::string static",
                                      "CharAryStream static"};

} // namespace

// The line reference built last. check_row stops at the first failure, so this still belongs to
// the failing input when record_refused prints it.
static char s_expected[2048];
static std::size_t s_expected_length;
static char s_what[512];

// sprintf's line of the inputs, as the baseline row builds it.
static void reference(const char* message, const char* file, unsigned line) {
    const int n =
        std::snprintf(s_expected, sizeof s_expected, "%s(%d) : test> %s", file, line_number(line), message);
    // An encoding error counts as an empty expected line.
    s_expected_length = n < 0 ? 0 : static_cast<std::size_t>(n);
}

// Makes one call on the numbered input. The reference and the user's row both go through here, so
// they get the same arguments; input 4, for example, is the sweep's message 4 - 2 = 2.
static void call(technique_fn fn, int input) {
    if (input < test1_sets)
        warm_up(fn, input, 1);
    else
        fn(sweep_message(input - test1_sets), sweep_file, sweep_line);
}

static bool same_line() {
    // The lengths must agree before memcmp, which reads s_expected_length bytes from both sides.
    // The sink's length is that of the whole line, so a line with the right beginning and extra
    // text fails here.
    return !check_sink_null(0) && check_sink_length(0) == s_expected_length &&
           std::memcmp(check_sink_line(0), s_expected, s_expected_length) == 0;
}

// Judges a single call of a row. The reference line is built first and the sink cleared after it,
// so the count and the lines found afterwards come from the row alone. The tests then run from the
// coarsest failure to the finest, and the first that applies becomes the verdict.
static verdict check_call(technique_fn fn, call_site at) {
    call(reference, at.input);
    check_sink_clear();
    try {
        call(fn, at.input);
    } catch (const std::exception& e) {
        // The text is copied because the exception object ends with the handler, while the verdict
        // is printed later; it is cut to 511 characters.
        std::snprintf(s_what, sizeof s_what, "%s", e.what());
        // An exception decides the verdict even if the row had already handed over a correct line.
        return verdict{outcome::threw, at, check_sink_calls(), s_what};
    } catch (...) {
        return verdict{outcome::threw, at, check_sink_calls(),
                       "an exception not derived from std::exception"};
    }
    const int calls = check_sink_calls();
    if (calls == 0)
        return verdict{outcome::not_called, at, calls, nullptr};
    // A second call is refused whether or not the first line was right.
    if (calls > 1)
        return verdict{outcome::called_more, at, calls, nullptr};
    // Tested before same_line, which is also false for a null pointer and would have it reported
    // as a mismatch.
    if (check_sink_null(0))
        return verdict{outcome::null_line, at, calls, nullptr};
    if (!same_line())
        return verdict{outcome::mismatch, at, calls, nullptr};
    return verdict{outcome::passed, at, calls, nullptr};
}

// Runs a row over all inputs in both rounds and returns the first failure at once, leaving the
// sink and s_expected as that call left them for record_refused.
static verdict check_row(technique_fn fn) {
    for (int round = 1; round <= rounds; ++round) {
        for (int k = 0; k < inputs; ++k) {
            // Round 2 counts down: with seven inputs, k = 0 gives 6 and k = 6 gives 0. Text that a
            // row carries over from its previous call thus meets a different predecessor on most
            // inputs.
            const verdict v = check_call(fn, call_site{round == 1 ? k : inputs - 1 - k, round});
            if (v.kind != outcome::passed)
                return v;
        }
    }
    // Only kind has meaning in a passed verdict; the call site and count are fillers.
    return verdict{outcome::passed, call_site{0, 0}, 0, nullptr};
}

// The first byte at which the kept line and sprintf's differ.
static std::size_t first_difference() {
    const char* const got = check_sink_line(0);
    const std::size_t got_length = check_sink_length(0);
    std::size_t i = 0;
    // When one line is the beginning of the other, the loop ends at the shorter length: "abc"
    // against "abcd" gives 3, an offset at which one line has no byte.
    while (i < got_length && i < s_expected_length && got[i] == s_expected[i])
        ++i;
    return i;
}

// --- standard output: JSON, bytes outside printable ASCII as \u00XX, one per byte

static void json_text(const char* s, std::size_t n) {
    std::putchar('"');
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\')
            std::printf("\\%c", c);
        else if (c == '\n')
            std::printf("\\n");
        else if (c == '\t')
            std::printf("\\t");
        else if (c == '\r')
            std::printf("\\r");
        else if (c < 0x20 || c > 0x7e)
            std::printf("\\u%04x", c);
        else
            std::putchar(c);
    }
    std::putchar('"');
}

static void json_text(const char* s) { json_text(s, std::strlen(s)); }

// Writes members without braces, so that it serves both the objects in main's rows array and the
// records; the caller opens and closes the object.
static void json_row(const technique_entry& e) {
    std::printf("\"row\":");
    json_text(e.label);
    std::printf(",\"file\":");
    json_text(e.file);
    std::printf(",\"line\":%d", e.line);
}

// Begins with a comma and so has to follow another member. Input 3 is written as test5's set 1,
// with the length found at that index.
static void json_input(call_site at) {
    std::printf(",\"round\":%d", at.round);
    if (at.input < test1_sets)
        std::printf(",\"input\":\"test1 set %d\",\"program\":\"test1\",\"set\":%d", at.input, at.input);
    else
        std::printf(",\"input\":\"test5 length %u\",\"program\":\"test5\",\"set\":%d,\"length\":%u",
                    sweep_lengths[at.input - test1_sets], at.input - test1_sets,
                    sweep_lengths[at.input - test1_sets]);
}

static void json_byte(const char* s, std::size_t length, std::size_t i) {
    // null stands for a line that ended before this offset, which keeps it apart from a byte of
    // value 0.
    if (i < length)
        std::printf("%u", static_cast<unsigned>(static_cast<unsigned char>(s[i])));
    else
        std::printf("null");
}

static void json_end() {
    std::printf("}\n");
    // Flushing after every record keeps the finished ones if a later row brings the process down.
    std::fflush(stdout);
}

// --- standard error: the refusal as a compiler's message, lines in C's escapes

static void text_line(const char* s, std::size_t n) {
    std::fputc('"', stderr);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\')
            std::fprintf(stderr, "\\%c", c);
        else if (c == '\n')
            std::fprintf(stderr, "\\n");
        else if (c == '\t')
            std::fprintf(stderr, "\\t");
        else if (c < 0x20 || c > 0x7e)
            std::fprintf(stderr, "\\x%02x", c);
        else
            std::fputc(c, stderr);
    }
    std::fputc('"', stderr);
}

// Names the byte at i for a reader: 'a' comes out as 0x61 'a', while other bytes, newline
// excepted, get the number alone.
static void text_byte(const char* s, std::size_t length, std::size_t i) {
    if (i >= length) {
        std::fprintf(stderr, "the end of the line");
        return;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::fprintf(stderr, "0x%02x", c);
    if (c >= 0x20 && c <= 0x7e)
        std::fprintf(stderr, " '%c'", c);
    else if (c == '\n')
        std::fprintf(stderr, " '\\n'");
}

// Starts a message that text_input and the caller continue, so it ends without a newline.
static void text_refused(const technique_entry& e) {
    std::fprintf(stderr, "%s:%d: refused \"%s\": ", e.file, e.line, e.label);
}

static void text_input(call_site at) {
    if (at.input < test1_sets)
        std::fprintf(stderr, "on test1's input set %d", at.input);
    else
        std::fprintf(stderr, "on test5's message of %u bytes", sweep_lengths[at.input - test1_sets]);
    if (at.round == 2)
        std::fprintf(stderr, " (second round, in reverse order)");
    // The comma lets the reason follow in the same sentence, as in "on test1's input set 1, the
    // row never called dummy_puts".
    std::fprintf(stderr, ",");
}

// --- the records

static void record_checked(const technique_entry& e) {
    std::printf("{\"status\":\"checked\",");
    json_row(e);
    // The product is the true number of calls, because a row passes only after going through every
    // input in every round.
    std::printf(",\"calls\":%d", inputs * rounds);
    json_end();
}

// Writes a refusal to both streams side by side: the JSON record on standard output and the
// message on standard error. The common start comes first, each case adds its own members and ends
// its message, and json_end closes the record. It reads the sink and s_expected, so it must run
// before another row is checked.
static void record_refused(const technique_entry& e, const verdict& v) {
    static const char* const names[] = {"checked",     "mismatch",  "not_called",
                                        "called_more", "null_line", "threw"};
    std::printf("{\"status\":\"%s\",", names[static_cast<int>(v.kind)]);
    json_row(e);
    json_input(v.at);
    text_refused(e);
    switch (v.kind) {
    case outcome::mismatch: {
        const std::size_t at = first_difference();
        const char* const got = check_sink_line(0);
        const std::size_t got_length = check_sink_length(0);
        // The sink counts the whole line but keeps at most its capacity, and printing must stay
        // within the kept part. A line of 5000 characters has 4096 printed, followed by the note
        // of 5000 in all.
        const std::size_t kept = got_length < check_sink_capacity ? got_length : check_sink_capacity;
        std::printf(",\"offset\":%u,\"expected_byte\":", static_cast<unsigned>(at));
        json_byte(s_expected, s_expected_length, at);
        std::printf(",\"got_byte\":");
        json_byte(got, got_length, at);
        std::printf(",\"expected_length\":%u,\"got_length\":%u,\"expected\":",
                    static_cast<unsigned>(s_expected_length), static_cast<unsigned>(got_length));
        json_text(s_expected, s_expected_length);
        std::printf(",\"got\":");
        json_text(got, kept);
        text_input(v.at);
        std::fprintf(stderr, " the line differs from sprintf's at byte %u: sprintf's is ",
                     static_cast<unsigned>(at));
        text_byte(s_expected, s_expected_length, at);
        std::fprintf(stderr, ", the row's ");
        text_byte(got, got_length, at);
        std::fprintf(stderr, "\n  sprintf: ");
        text_line(s_expected, s_expected_length);
        std::fprintf(stderr, "\n  row:     ");
        text_line(got, kept);
        if (kept < got_length)
            std::fprintf(stderr, "... (%u characters in all)", static_cast<unsigned>(got_length));
        std::fprintf(stderr, "\n");
        break;
    }
    case outcome::not_called:
        text_input(v.at);
        std::fprintf(stderr, " the row never called dummy_puts\n");
        break;
    case outcome::called_more:
        // The count is the total, but two lines are kept: five calls give "calls":5 and the first
        // two texts. A null pointer among them appears as an empty string.
        std::printf(",\"calls\":%d,\"lines\":[", v.calls);
        json_text(check_sink_line(0));
        std::printf(",");
        json_text(check_sink_line(1));
        std::printf("]");
        text_input(v.at);
        std::fprintf(stderr, " the row called dummy_puts %d times for one line; it must call it once\n",
                     v.calls);
        std::fprintf(stderr, "  first:  ");
        text_line(check_sink_line(0), std::strlen(check_sink_line(0)));
        std::fprintf(stderr, "\n  second: ");
        text_line(check_sink_line(1), std::strlen(check_sink_line(1)));
        std::fprintf(stderr, "\n");
        break;
    case outcome::null_line:
        text_input(v.at);
        std::fprintf(stderr, " the row handed dummy_puts a null pointer\n");
        break;
    case outcome::threw:
        std::printf(",\"what\":");
        json_text(v.what);
        text_input(v.at);
        std::fprintf(stderr, " the row threw: %s\n", v.what);
        break;
    case outcome::passed:
        break;
    }
    json_end();
}

// The suite's row or the earlier user's row whose label the row takes; nullptr for none, and *suite
// says which.
static const technique_entry* same_label(const technique_entry* entries, int i, bool* suite) {
    *suite = false;
    // The suite's labels are tried first. A match there also returns nullptr, so the caller has to
    // look at *suite as well as the pointer.
    for (const char* label : s_suite_labels) {
        if (std::strcmp(label, entries[i].label) == 0) {
            *suite = true;
            return nullptr;
        }
    }
    // Looking only at earlier rows lets the first holder of a label be checked: if rows 0 and 3
    // share one, row 3 is refused and names row 0.
    for (int j = 0; j < i; ++j) {
        if (std::strcmp(entries[j].label, entries[i].label) == 0)
            return &entries[j];
    }
    return nullptr;
}

static void record_duplicate(const technique_entry& e, const technique_entry* other) {
    std::printf("{\"status\":\"duplicate_label\",");
    json_row(e);
    std::printf(",\"same_as\":");
    text_refused(e);
    // A null other means that the label belongs to the suite, which has no file and line to point
    // to; same_as is then null instead of an object.
    if (other == nullptr) {
        std::printf("null");
        std::fprintf(stderr, "the suite's row of that label is measured beside it; rename the row\n");
    } else {
        std::printf("{\"file\":");
        json_text(other->file);
        std::printf(",\"line\":%d}", other->line);
        std::fprintf(stderr, "the row at %s:%d has that label; rename one of them\n", other->file,
                     other->line);
    }
    json_end();
}

int main() {
    int n = 0;
    const technique_entry* const entries = technique_entries(&n);
    // Counts all registrations, while n stops at the capacity: 30 registered give n = 27, and the
    // difference is what leads to too_many below.
    const int registered = technique_registered();

    std::printf("{\"status\":\"rows\",\"registered\":%d,\"limit\":%d,\"rows\":[", registered,
                technique_capacity);
    for (int i = 0; i < n; ++i) {
        std::printf(i == 0 ? "{" : ",{");
        json_row(entries[i]);
        std::printf("}");
    }
    std::printf("]");
    json_end();

    int checked = 0;
    int refused = 0;
    if (registered == 0) {
        std::printf("{\"status\":\"no_techniques\"");
        json_end();
        std::fprintf(stderr, "try_check: no technique registered; register each with STRBENCH_TECHNIQUE "
                             "(strbench/technique.h)\n");
        // Having nothing to check counts as a refusal, so the exit status is 1.
        ++refused;
    } else if (registered > technique_capacity) {
        std::printf("{\"status\":\"too_many\",\"registered\":%d,\"limit\":%d", registered,
                    technique_capacity);
        json_end();
        std::fprintf(stderr, "try_check: %d techniques registered, at most %d can be measured\n", registered,
                     technique_capacity);
        // Counted once, however many rows are over the limit, and no row is called.
        ++refused;
    } else {
        for (int i = 0; i < n; ++i) {
            bool suite = false;
            const technique_entry* const other = same_label(entries, i, &suite);
            if (suite || other != nullptr) {
                record_duplicate(entries[i], other);
                ++refused;
                // A duplicate is refused without being run, so its lines are not examined until it
                // has a label of its own.
                continue;
            }
            const verdict v = check_row(entries[i].fn);
            if (v.kind == outcome::passed) {
                record_checked(entries[i]);
                ++checked;
            } else {
                record_refused(entries[i], v);
                ++refused;
            }
        }
    }

    std::printf("{\"status\":\"done\",\"checked\":%d,\"refused\":%d", checked, refused);
    json_end();
    return refused == 0 ? 0 : 1;
}
