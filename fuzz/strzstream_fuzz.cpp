// CharAryStream<N> against a model: a std::ostringstream renders each insertion with the same
// format settings, and the model array takes as much of it as the put area (N - 1 characters) has
// room for. A short insertion fails the stream, which then takes nothing until it is cleared.
#include "fuzz_input.h"
#include "strzstream"

#include <cstring>
#include <ios>
#include <sstream>
#include <string>

namespace {

// The put position never passes N - 1, so the array's last element stays outside the put area and
// the difference in take cannot wrap below zero.
struct Model {
    std::ostringstream format; // carries width, fill, flags and precision; renders one insertion
    std::string array;         // every element of the stream's array
    std::size_t put = 0;       // put position
    bool failed = false;

    // The characters of one insertion: as many as fit, and the stream fails if some did not.
    void take(const std::string& text) {
        // For N = 16 and put = 10 the room is 5: an 8-character text stores 5 characters, moves
        // put to 15 and sets failed. For N = 1 the room is 0, so the first non-empty text fails.
        const std::size_t room = array.size() - 1 - put;
        const std::size_t n = text.size() < room ? text.size() : room;
        array.replace(put, n, text, 0, n);
        put += n;
        if (n < text.size())
            failed = true;
    }
};

// Applies each operation to the stream and to the model, both driven by the same input bytes, and
// compares them after every step.
template <unsigned N> class Check {
  public:
    Check(FuzzInput& in) : in_(in) {
        start_ = stream_.strz();
        const char* object = reinterpret_cast<const char*>(&stream_);
        // This has to come before the memset below, which writes N bytes through the pointer.
        if (start_ < object || start_ + N > object + sizeof stream_)
            fuzz_divergence("strz does not point into the object's own array", 0);
        // The array starts uninitialised; give it known contents to see every write.
        const char pattern = static_cast<char>(in_.byte());
        std::memset(start_, pattern, N);
        model_.array.assign(N, pattern);
    }

    // Steps count from 1 because 0 stands for the constructor's check. The loop ends because each
    // step consumes at least the byte that selects its operation.
    void run() {
        for (std::size_t step = 1; !in_.done(); ++step) {
            this->step(step);
            compare(step);
        }
    }

  private:
    // The model renders only while it has not failed, since a failed stream's inserter stops
    // before it uses the width. The stream gets the value in either case, so that a failed one is
    // seen to store nothing.
    template <class V> void insert(const V& value) {
        if (!model_.failed) {
            // Empties the text of the previous insertion but keeps width, fill, flags and
            // precision.
            model_.format.str(std::string());
            model_.format << value;
            model_.take(model_.format.str());
        }
        stream_ << value;
    }

    // Lengths reach 2099, beyond the 1023 characters the largest stream can take. NULs are
    // replaced, so the C string and std::string insertions carry their full length.
    std::string text() { return in_.text(in_.number(2) % 2100, 16, '.'); }

    void step(std::size_t n) {
        switch (in_.byte() % 17) {
        case 0: {
            const std::string t = text();
            insert(t.c_str());
            break;
        }
        case 1:
            insert(text());
            break;
        case 2: { // unformatted: no padding, the width stays
            const std::string t = text();
            if (!model_.failed)
                model_.take(t);
            stream_.write(t.data(), static_cast<std::streamsize>(t.size()));
            break;
        }
        case 3:
            insert(static_cast<char>(in_.byte()));
            break;
        case 4:
            insert(static_cast<int>(static_cast<std::uint32_t>(in_.number(4))));
            break;
        case 5:
            insert(static_cast<unsigned>(in_.number(4)));
            break;
        case 6:
            if (in_.byte() & 1)
                insert(static_cast<long long>(in_.number(8)));
            else
                insert(static_cast<unsigned long long>(in_.number(8)));
            break;
        case 7: {
            // Any bit pattern is allowed, so infinities, NaNs and subnormal values are rendered
            // too.
            const std::uint64_t bits = in_.number(8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            insert(d);
            break;
        }
        case 8: {
            // Widths reach 1099, so padding alone can overfill even the array of 1024.
            const std::streamsize w = static_cast<std::streamsize>(in_.number(2) % 1100);
            stream_.width(w);
            model_.format.width(w);
            break;
        }
        case 9: {
            const char f = static_cast<char>(in_.byte());
            stream_.fill(f);
            model_.format.fill(f);
            break;
        }
        case 10: {
            const std::uint8_t b = in_.byte();
            const std::ios::fmtflags bases[] = {std::ios::dec, std::ios::hex, std::ios::oct, {}};
            set_flags(bases[b % 4], std::ios::basefield);
            set_flags((b & 4) ? std::ios::showbase : std::ios::fmtflags(), std::ios::showbase);
            set_flags((b & 8) ? std::ios::uppercase : std::ios::fmtflags(), std::ios::uppercase);
            break;
        }
        case 11: {
            const std::uint8_t b = in_.byte();
            const std::ios::fmtflags adjust[] = {std::ios::left, std::ios::right, std::ios::internal, {}};
            set_flags(adjust[b % 4], std::ios::adjustfield);
            set_flags((b & 4) ? std::ios::showpos : std::ios::fmtflags(), std::ios::showpos);
            break;
        }
        case 12:
            // Only the put position goes back: the old characters stay in the array, and a failed
            // stream stays failed.
            stream_.rewind();
            model_.put = 0;
            break;
        case 13: {
            if (stream_.strz() != start_)
                fuzz_divergence("strz does not return the array start", n);
            // The terminator goes in at the put position without advancing it, so the next
            // insertion overwrites it. At put = N - 1 it takes the last element, which insertions
            // cannot reach.
            model_.array[model_.put] = '\0';
            break;
        }
        case 14:
            // Clearing leaves the put position alone, so on a full array the next non-empty
            // insertion fails again.
            stream_.clear();
            model_.failed = false;
            break;
        case 15: {
            const std::uint8_t b = in_.byte();
            // Bit 0 selects the absolute form, bit 1 the base of the relative one, and the rest an
            // offset of 0 to 63. With b = 2 it is a seek by 0 from the current position, which
            // must fail as well.
            const std::streamoff off = static_cast<std::streamoff>(b >> 2);
            if (b & 1)
                stream_.seekp(std::streampos(off));
            else
                stream_.seekp(off, (b & 2) ? std::ios::cur : std::ios::beg);
            // Seeking is not supported: it fails and moves nothing.
            model_.failed = true;
            break;
        }
        case 16: {
            const std::uint8_t b = in_.byte();
            const std::ios::fmtflags floats[] = {
                std::ios::fixed, std::ios::scientific, {}, std::ios::fixed | std::ios::scientific};
            set_flags(floats[b % 4], std::ios::floatfield);
            stream_.precision(b >> 2);
            model_.format.precision(b >> 2);
            break;
        }
        }
    }

    // The bits of the mask are cleared before the value is set, so an empty value switches the
    // whole group off.
    void set_flags(std::ios::fmtflags value, std::ios::fmtflags mask) {
        stream_.setf(value, mask);
        model_.format.setf(value, mask);
    }

    void compare(std::size_t step) {
        // All N elements are compared, so a write beyond the put position shows up against the
        // known pattern.
        if (std::memcmp(start_, model_.array.data(), N) != 0)
            fuzz_divergence("array contents", step);
        const std::ios::iostate state = stream_.rdstate();
        // The model has one flag for both bits, so it does not matter which of them the stream
        // sets.
        if (((state & (std::ios::failbit | std::ios::badbit)) != 0) != model_.failed)
            fuzz_divergence("fail state", step);
        if (state & std::ios::eofbit)
            fuzz_divergence("end-of-file bit on a stream that only writes", step);
        if (stream_.width() != model_.format.width() || stream_.fill() != model_.format.fill() ||
            stream_.flags() != model_.format.flags() || stream_.precision() != model_.format.precision())
            fuzz_divergence("format settings", step);
        if (stream_.tellp() != std::streampos(-1))
            fuzz_divergence("tellp does not report -1", step);
    }

    FuzzInput& in_;
    CharAryStream<N> stream_;
    // Kept from the constructor so that compare can read the array without calling strz, which
    // writes a terminator.
    char* start_;
    Model model_;
};

template <unsigned N> void check(FuzzInput& in) {
    Check<N> c(in);
    c.run();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in{data, size};
    // The first byte picks the array size, from 1, which leaves no put area, to 1024. An empty
    // input reads as 0 and runs only the constructor for N = 1.
    switch (in.byte() % 5) {
    case 0:
        check<1>(in);
        break;
    case 1:
        check<2>(in);
        break;
    case 2:
        check<3>(in);
        break;
    case 3:
        check<16>(in);
        break;
    default:
        check<1024>(in);
        break;
    }
    return 0;
}
