// WTL::CString against std::string: three objects and their models go through appends, operator+,
// GetBuffer/ReleaseBuffer, Format, copies and moves, with arguments taken from the objects
// themselves as often as not. After every step each object must hold its model's text, and an
// append that did not fit must have grown the storage to exactly the new length.
#include "fuzz_input.h"
#include "wtl_cstring.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

using WTL::CString;

namespace {

constexpr int kObjects = 3;
constexpr std::size_t kLongest = 1 << 13;

struct State {
    CString object[kObjects];
    std::string model[kObjects];
};

std::string text(FuzzInput& in) {
    const std::uint8_t b = in.byte();
    // Mostly short texts, now and then one of thousands of characters.
    const std::size_t length = (b & 0xe0) == 0xe0 ? 1000 + in.number(2) % 3000 : b % 24;
    return in.text(length, 8, '_');
}

std::string snprintf_text(const char* format, const char* a, int n, const char* b) {
    const int length = std::snprintf(nullptr, 0, format, a, n, b);
    if (length < 0)
        return "(fails)";
    std::string s(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&s[0], s.size(), format, a, n, b);
    s.resize(static_cast<std::size_t>(length));
    return s;
}

void compare(const State& st, std::size_t step) {
    for (int i = 0; i < kObjects; ++i) {
        const CString& s = st.object[i];
        const std::string& m = st.model[i];
        const char* p = s;
        if (p == nullptr)
            fuzz_divergence("null text", step);
        if (s.GetLength() != static_cast<int>(m.size()) || std::memcmp(p, m.data(), m.size()) != 0 ||
            p[m.size()] != '\0')
            fuzz_divergence("text differs from the model", step);
        if (s.GetAllocLength() < s.GetLength())
            fuzz_divergence("storage shorter than the text", step);
    }
}

// The object's storage after an append of the model's new text: kept if the text fitted,
// else grown to exactly the new length.
void check_growth(const CString& s, int old_cap, const char* old_data, std::size_t step) {
    if (s.GetLength() <= old_cap) {
        if (s.GetAllocLength() != old_cap || (old_cap > 0 && static_cast<const char*>(s) != old_data))
            fuzz_divergence("an append that fitted moved or resized the storage", step);
    } else if (s.GetAllocLength() != s.GetLength()) {
        fuzz_divergence("an append that did not fit grew to another length than needed", step);
    }
}

void step(State& st, FuzzInput& in, std::size_t n) {
    const std::uint8_t op = in.byte();
    const std::uint8_t which = in.byte();
    CString& a = st.object[which % kObjects];
    std::string& ma = st.model[which % kObjects];
    CString& b = st.object[(which >> 2) % kObjects];
    const std::string& mb = st.model[(which >> 2) % kObjects];
    const int cap = a.GetAllocLength();
    const char* data = a;
    switch (op % 12) {
    case 0: { // assign from a text
        const std::string t = text(in);
        a = CString(t.c_str());
        ma = t;
        break;
    }
    case 1: { // append a text
        const std::string t = text(in);
        a += t.c_str();
        ma += t;
        check_growth(a, cap, data, n);
        break;
    }
    case 2: { // append a character
        const char c = static_cast<char>(in.byte() | 1);
        a += c;
        ma += c;
        check_growth(a, cap, data, n);
        break;
    }
    case 3: { // append another object, or the object itself, or a suffix of its own text
        const std::size_t from = mb.empty() ? 0 : in.byte() % (mb.size() + 1);
        const std::string expected = ma + mb.substr(from);
        a += static_cast<const char*>(b) + from;
        ma = expected;
        check_growth(a, cap, data, n);
        break;
    }
    case 4: { // operator+ with a text, the left operand possibly the target
        const std::string t = text(in);
        const std::string expected = mb + t;
        a = b + t.c_str();
        ma = expected;
        if (a.GetAllocLength() != a.GetLength())
            fuzz_divergence("operator+ did not size its result exactly", n);
        break;
    }
    case 5: { // operator+ with a character
        const char c = static_cast<char>(in.byte() | 1);
        const std::string expected = mb + c;
        a = b + c;
        ma = expected;
        break;
    }
    case 6: { // operator+ with the text of an object
        const std::string expected = mb + ma;
        a = b + static_cast<const char*>(a);
        ma = expected;
        break;
    }
    case 7: { // GetBuffer, then write into it and release it, or leave it as it is
        const int min = static_cast<int>(in.number(2) % 5000) - 16;
        char* p = a.GetBuffer(min);
        if (p == nullptr)
            fuzz_divergence("GetBuffer failed", n);
        const int room = a.GetAllocLength();
        if (room < min || room < static_cast<int>(ma.size()) || std::memcmp(p, ma.data(), ma.size()) != 0)
            fuzz_divergence("GetBuffer lost text or room", n);
        const std::uint8_t mode = in.byte();
        if (mode % 3 == 0)
            break; // the text stays, as the reserving technique relies on
        std::string written = text(in);
        if (written.size() > static_cast<std::size_t>(room))
            written.resize(static_cast<std::size_t>(room));
        std::string whole = written + std::string(static_cast<std::size_t>(room) - written.size(), '#');
        std::memcpy(p, whole.data(), whole.size());
        if (mode % 3 == 1) {
            p[written.size()] = '\0';
            a.ReleaseBuffer();
            ma = written;
        } else {
            const int length = static_cast<int>(in.number(2) % 6000);
            a.ReleaseBuffer(length);
            ma = whole.substr(0, static_cast<std::size_t>(length < room ? length : room));
        }
        break;
    }
    case 8: { // Format, with arguments that may be the object's own text
        static const char* const formats[] = {"%s(%d) : test> %s", "%.3s|%+d|%5s", "%s%.0d%s", "%s%3000d%s",
                                              "%.0s%.0d%.0s"};
        const std::uint8_t f = in.byte();
        const char* format = formats[f % 5];
        const int number = static_cast<int>(static_cast<std::uint32_t>(in.number(4)));
        const std::string other = text(in);
        const char* first = (f & 8) ? static_cast<const char*>(a) : static_cast<const char*>(b);
        const char* last = (f & 16) ? other.c_str() : static_cast<const char*>(a);
        const std::string expected = snprintf_text(format, first, number, last);
        if (!a.Format(format, first, number, last))
            fuzz_divergence("Format failed", n);
        ma = expected;
        break;
    }
    case 9: // copy assignment, self-assignment included
        a = b;
        ma = mb;
        break;
    case 10: { // move assignment from another object leaves that one empty
        CString& c = st.object[(which % kObjects + 1) % kObjects];
        std::string& mc = st.model[(which % kObjects + 1) % kObjects];
        a = std::move(c);
        ma = mc;
        mc.clear();
        break;
    }
    case 11: { // copy construction and the moved-from copy
        CString copy(b);
        CString moved(std::move(copy));
        if (copy.GetLength() != 0 || static_cast<const char*>(copy)[0] != '\0' ||
            moved.GetLength() != b.GetLength())
            fuzz_divergence("copy or move construction", n);
        a = moved;
        ma = mb;
        break;
    }
    }
    // Keep very long strings from growing without bound.
    for (int i = 0; i < kObjects; ++i)
        if (st.model[i].size() > kLongest) {
            st.object[i] = CString();
            st.model[i].clear();
        }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{data, size};
    State st;
    for (std::size_t n = 1; !in.done(); ++n) {
        step(st, in, n);
        compare(st, n);
    }
    return 0;
}
