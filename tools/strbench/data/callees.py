"""Where a line's instructions go: each function's self cost sorted into a small fixed set of groups by
its name, through the one table of patterns below. The first group whose pattern matches a function's
qualified name (its parameters and return type left out) takes it; a function of the program's own
binary that no pattern takes is the technique's own code; the rest is "other"."""
from __future__ import annotations

import dataclasses
import os
import re


FIELD = "callees"  # of a measurement in the results file: {group key: instructions per line}
DIGITS = 2  # as the instructions per line are kept (data/metrics.py)


@dataclasses.dataclass(frozen=True)
class Group:
    key: str  # the field in the results file, CSV and JSON
    label: str  # in the tables, the chart and the findings
    pattern: str  # a regular expression searched in the qualified name; empty: chosen by the rules below


# In the order they are tried, on the qualified name with its template arguments left out
# ("std::num_put::_M_insert_int"). The facet look-ups come first, whatever facet they look up; number
# conversion comes before formatting and streams, so that printf's and num_put's digit loops count as
# conversion; the stream classes before std::string's members, whose name basic_stringbuf shares.
_LOCALE = "locale and facets"
_TRIED = (
    Group("unnamed", "unnamed", r"^(0x[0-9a-fA-F]+|\?\?\?|\(\d+\))$"),
    Group("locale", _LOCALE, r"__dynamic_cast|__do_dyncast|__do_upcast|__do_find_public_src|^__cxxabiv1::"
                             r"|(^|::)(has_facet|use_facet|__use_cache)$"),
    Group("allocation", "allocation",
          r"^operator (new|delete)|^(__libc_)?(malloc|calloc|realloc|free|cfree|memalign|aligned_alloc"
          r"|posix_memalign|valloc|pvalloc)$|^_int_(malloc|free|realloc|memalign)$|^(malloc_consolidate"
          r"|unlink_chunk|sysmalloc|tcache_\w+|__brk|__sbrk|brk|sbrk|alloc_perturb)$|new_allocator::"
          r"|::allocator::(allocate|deallocate)$|__libcpp_(operator_new|allocate|deallocate)"),
    Group("memcpy", "memcpy/memmove", r"^(__)?(w?memcpy|w?memmove|w?mempcpy|w?memset)(_\w+)?$"),
    Group("number", "number conversion",
          r"_itoa|_fitoa|__printf_fp|__mpn_|to_chars|(^|::)to_string$|(^|_|::)(u?l?l?|i|u|ui64)toa(_\w+)?$"
          r"|__int_to_char|(^|::)num_(put|get)::|(^|_)strto[a-z]+(_\w+)?$|__dtoa|format_decimal|write_int"
          r"|count_digits|dragonbox|ryu|__append_int|__convert_from_v|numbers_internal::|FastIntToBuffer"),
    Group("stdio", "formatting/stdio",
          r"printf|^_IO_|^__(v)?f?puts|^f?puts$|fwrite|^outstring|__parse_one_spec|__find_specmb|strchrnul"
          r"|^fmt::|^std::(__1::)?(v?format|format_to|format_to_n|vformat_to)$|^std::(__1::)?__format::"),
    Group("strlen", "strlen/strcmp",
          r"^(__)?(str|stp|wcs)[a-z]*(_\w+)?$|^(__)?(memcmp|memchr|memrchr|rawmemchr|bcmp)(_\w+)?$"),
    Group("locale", _LOCALE,
          r"(^|::)locale::|(^|::)locale$|facet|(^|::)ctype::|_M_widen|numpunct|codecvt"
          r"|ios_base::(ios_base|~ios_base|_M_init|Init)$|(^|::)(basic_ios|ios)::(init|_M_cache_locale|imbue)$"),
    Group("stream", "stream machinery",
          r"(^|::)basic_(i|o|io)?stream::|basic_streambuf::|basic_stringbuf::|basic_(i|o)?stringstream::"
          r"|(^|::)(i|o)?strstream(buf)?::|__ostream_insert|__istream|sentry|streambuf_iterator|spanbuf"
          r"|spanstream|^std::(__1::)?(ostream|istream|iostream|ios|streambuf|stringbuf|ostringstream"
          r"|istringstream|stringstream|basic_ios|ios_base)::|__put_character_sequence|__pad_and_output"
          r"|(^|::)__pad::|_M_pad$"),
    Group("string", "string members",
          r"(^|::)basic_string::|(^|::)char_traits::|^std::(__cxx11::|__1::)?string::|^std::(__1::)?operator\+$"
          r"|__str_concat|strings_internal::(AppendPieces|CatPieces|STLString)"),
)
OWN = Group("own", "own code", "")
OTHER = Group("other", "other", "")
# The harness's functions in the program: the loop around the techniques, the sink, the tick source.
HARNESS = re.compile(r"^(test|test_all|main|dummy_puts\w*|PerfCnt_\w+|runner_\w+)$")
# The order of the tables, the fields and the chart.
_FIRST = {}
for _group in _TRIED:
    _FIRST.setdefault(_group.key, _group)
GROUPS = tuple(_FIRST[key] for key in ("stdio", "locale", "stream", "string", "allocation", "memcpy", "strlen",
                                       "number")) + (OWN, OTHER, _FIRST["unnamed"])
KEYS = tuple(g.key for g in GROUPS)
BY_KEY = {g.key: g for g in GROUPS}
# How far a recorded split may stray from its cell's instructions per line: each figure's rounding.
TOLERANCE = 0.5 * 10 ** -DIGITS * (len(KEYS) + 1)
_COMPILED = tuple((g.key, re.compile(g.pattern)) for g in _TRIED)
_SHARED = re.compile(r"\.so(\.\d+)*$|\.dll$")
_VERSION = re.compile(r"@@?[\w.]+$")  # a symbol's version: "memcpy@@GLIBC_2.14"
_OPERATORS = re.compile(r"operator(<<=|>>=|<=>|<<|>>|<=|>=|->\*|->|<|>|\(\))")


def qualified(name):
    """The function's qualified name without its parameter list, its qualifiers after it and its return
    type: "std::ostream& std::ostream::_M_insert<long>(long)" -> "std::ostream::_M_insert<long>"."""
    text = _OPERATORS.sub(lambda m: "operator" + "#" * len(m.group(1)), name)
    depth = 0
    end = len(text)
    for i, ch in enumerate(text):
        if ch in "<[":
            depth += 1
        elif ch in ">]":
            depth -= 1
        elif ch == "(" and depth == 0 and i > 0:
            end = i
            break
    depth, start = 0, 0
    for i in range(end - 1, -1, -1):
        ch = text[i]
        if ch in ">]":
            depth += 1
        elif ch in "<[":
            depth -= 1
        elif ch == " " and depth == 0 and not text[:i].endswith("operator"):
            start = i + 1
            break
    return _VERSION.sub("", name[start:end])


def _untemplated(name):
    """A qualified name without its template arguments: "std::num_put<char, ...>::_M_insert_int<long>"
    -> "std::num_put::_M_insert_int"."""
    text = _OPERATORS.sub(lambda m: "operator" + "#" * len(m.group(1)), name)
    out, depth = [], 0
    for original, ch in zip(name, text):
        if ch == "<":
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif depth == 0:
            out.append(original)
    return "".join(out)


def group_of(obj, function):
    """The group key of a function (its demangled name as callgrind gives it) in an object (its path,
    None where unknown)."""
    name = _untemplated(qualified(function))
    if name.startswith("test_"):
        return OWN.key
    for key, pattern in _COMPILED:
        if pattern.search(name):
            return key
    if obj is not None and not _SHARED.search(os.path.basename(obj)) and not HARNESS.match(name):
        return OWN.key
    return OTHER.key


def split(functions):
    """functions: {(object, function): self instructions} -> {group key: instructions}, every group
    present; the groups sum to the functions' total."""
    out = dict.fromkeys(KEYS, 0)
    for (obj, function), cost in functions.items():
        out[group_of(obj, function)] += cost
    return out


def largest(callees, total, exclude=(OTHER.key,)):
    """(group, share of the total) of the largest named group of a cell's split, or None."""
    if not callees or not total or total <= 0:
        return None
    candidates = [(v, k) for k, v in callees.items() if k not in exclude and v is not None and v > 0]
    if not candidates:
        return None
    value, key = max(candidates)
    return BY_KEY[key], value / total


def rounded(split_):
    """A cell's split as the results file keeps it: every group, to DIGITS."""
    return {key: round(split_.get(key) or 0.0, DIGITS) + 0.0 for key in KEYS}


def valid(split_):
    """Whether a recorded split has the known groups, each a finite number."""
    return (isinstance(split_, dict) and set(split_) <= set(KEYS)
            and all(isinstance(v, (int, float)) and not isinstance(v, bool) and v == v and abs(v) != float("inf")
                    for v in split_.values()))


def balance(split_, total):
    """How far the split's sum is from the cell's total instructions per line."""
    return abs(sum(split_.values()) - total)
