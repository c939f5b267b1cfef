"""The callee groups: each function named into one group by the table of patterns, the split summing
to the part's instructions, and the per-line split of two runs summing to the instructions per line."""
import unittest

import support  # noqa: F401  (the tool on the path)
from strbench.data import callees
from strbench.measure import callgrind, counts

LIBC, LIBSTDCXX, PROGRAM = "/lib/x86_64-linux-gnu/libc.so.6", "/lib/libstdc++.so.6.0.30", "/build/bin/test1"


class Groups(unittest.TestCase):
    def test_names_into_groups(self):
        for obj, name, group in (
                (LIBC, "__vfprintf_internal", "stdio"),
                (LIBC, "_IO_default_xsputn", "stdio"),
                (LIBC, "__strchrnul_avx2", "stdio"),
                (PROGRAM, "fmt::v9::detail::buffer<char>::append<char>(char const*, char const*)", "stdio"),
                (LIBSTDCXX, "__dynamic_cast", "locale"),
                (LIBSTDCXX, "bool std::has_facet<std::num_put<char, std::ostreambuf_iterator<char, "
                            "std::char_traits<char> > > >(std::locale const&)", "locale"),
                (LIBSTDCXX, "std::basic_ios<char, std::char_traits<char> >::init(std::basic_streambuf<char, "
                            "std::char_traits<char> >*)", "locale"),
                (LIBSTDCXX, "std::ostream::sentry::sentry(std::ostream&)", "stream"),
                (LIBSTDCXX, "std::basic_ostream<char, std::char_traits<char> >& std::__ostream_insert<char, "
                            "std::char_traits<char> >(std::basic_ostream<char, std::char_traits<char> >&, "
                            "char const*, long)", "stream"),
                (LIBSTDCXX, "std::__cxx11::basic_stringbuf<char, std::char_traits<char>, std::allocator<char> "
                            ">::overflow(int)", "stream"),
                (LIBSTDCXX, "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> "
                            ">::_M_append(char const*, unsigned long)", "string"),
                (LIBC, "malloc", "allocation"), (LIBC, "_int_free", "allocation"),
                (LIBSTDCXX, "operator new(unsigned long)", "allocation"),
                (LIBC, "__memcpy_avx_unaligned_erms", "memcpy"), (LIBC, "memmove", "memcpy"),
                (LIBC, "__strlen_avx2", "strlen"), (LIBC, "__strcmp_avx2", "strlen"),
                (LIBSTDCXX, "std::ostreambuf_iterator<char, std::char_traits<char> > std::num_put<char, "
                            "std::ostreambuf_iterator<char, std::char_traits<char> > >::_M_insert_int<long>("
                            "std::ostreambuf_iterator<char, std::char_traits<char> >, std::ios_base&, char, long) "
                            "const", "number"),
                (LIBC, "_itoa_word", "number"), (PROGRAM, "ltoa_dec(unsigned long, char*)", "number"),
                # A technique is its own code whatever it calls itself, a helper of the program too ...
                (PROGRAM, "test_sprintf(char const*, unsigned int)", "own"),
                (PROGRAM, "test_to_chars(char const*, unsigned int)", "own"),
                (PROGRAM, "void insert_line<std::strstream, unsigned int>(std::strstream&, char const*, "
                          "unsigned int)", "own"),
                # ... but not the harness's loop, sink and tick source.
                (PROGRAM, "test(void (*)(char const*, unsigned int), char const*, unsigned int)", "other"),
                (PROGRAM, "dummy_puts(char const*)", "other"), (PROGRAM, "PerfCnt_getTick()", "other"),
                (LIBC, "clock_gettime@@GLIBC_2.17", "other"),
                (LIBSTDCXX, "0x0000000000123200", "unnamed")):
            with self.subTest(name):
                self.assertEqual(callees.group_of(obj, name), group)

    def test_qualified_names(self):
        for name, qualified in (
                ("std::ostream& std::ostream::_M_insert<long>(long)", "std::ostream::_M_insert<long>"),
                ("std::ostream::operator<<(int)", "std::ostream::operator<<"),
                ("operator delete(void*, unsigned long)", "operator delete"),
                ("memcpy@@GLIBC_2.14", "memcpy")):
            with self.subTest(name):
                self.assertEqual(callees.qualified(name), qualified)

    def test_every_group_once_in_the_order_shown(self):
        self.assertEqual(len(set(callees.KEYS)), len(callees.KEYS))
        self.assertEqual(callees.KEYS[-3:], ("own", "other", "unnamed"))


class PerLine(unittest.TestCase):
    def test_the_split_sums_to_the_instructions(self):
        def batch(lines):
            # A warm-up of 500 in malloc, then per line 30 in the technique, 12 in strlen, 1 unnamed.
            return callgrind.Part(2, None, {"Ir": 500 + 43 * lines}, 0,
                                  {(PROGRAM, "test_mine"): 30 * lines, (LIBC, "__strlen_avx2"): 12 * lines,
                                   (LIBC, "malloc"): 500, (LIBC, "0x1234"): lines})

        found = counts.per_line(batch(50), batch(550))
        self.assertEqual(found.instructions, 43)
        self.assertEqual({k: v for k, v in found.callees.items() if v}, {"own": 30, "strlen": 12, "unnamed": 1})
        self.assertEqual(found.record()[callees.FIELD]["allocation"], 0)
        self.assertLessEqual(callees.balance(found.callees, found.instructions), callees.TOLERANCE)

    def test_no_split_without_function_costs(self):
        bare = callgrind.Part(2, None, {"Ir": 100}, 0)
        self.assertIsNone(counts.per_line(bare, callgrind.Part(2, None, {"Ir": 600}, 0)).callees)
        self.assertNotIn(callees.FIELD, counts.per_line(bare, callgrind.Part(2, None, {"Ir": 600}, 0)).record())


if __name__ == "__main__":
    unittest.main()
