/*
 * Implements a string that owns one heap block and keeps its length and capacity as ints. Without
 * a block it points at the shared s_empty, which must not be written, so writers go through
 * Reserve or install a new block first. An owned block has m_cap + 1 bytes, the extra one for the
 * terminator. Growth is to exactly the needed length, so room for later appends has to be reserved
 * with GetBuffer. Nothing throws: when memory runs out, constructors give an empty object, and
 * appends and assignments leave the old text.
 */
#include "wtl_cstring.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace WTL {

namespace {

constexpr int kMaxLength = INT_MAX;

// Length of a NUL-terminated text (0 for null), or -1 if it is too long to hold.
int TextLength(const char* text) noexcept {
    if (!text)
        return 0;
    const std::size_t n = std::strlen(text);
    // The -1 needs no check by callers: the joining constructor and Append both reject a negative
    // length.
    return n > static_cast<std::size_t>(kMaxLength) ? -1 : static_cast<int>(n);
}

char* Allocate(int length) noexcept {
    // The conversion comes before the addition, since INT_MAX + 1 would overflow an int.
    return static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
}

} // namespace

CString::CString(const char* left, int leftLen, const char* right, int rightLen) noexcept : CString() {
    // Tested by subtraction so that the sum cannot overflow: with leftLen = INT_MAX, a rightLen of
    // 1 is already refused. The object then stays empty.
    if (leftLen < 0 || rightLen < 0 || rightLen > kMaxLength - leftLen)
        return;
    const int len = leftLen + rightLen;
    if (len == 0)
        return;
    char* p = Allocate(len);
    if (!p)
        return;
    if (leftLen)
        std::memcpy(p, left, static_cast<std::size_t>(leftLen));
    if (rightLen)
        std::memcpy(p + leftLen, right, static_cast<std::size_t>(rightLen));
    p[len] = '\0';
    m_data = p;
    m_len = len;
    m_cap = len;
}

CString::CString(const char* text) noexcept : CString(text, TextLength(text), nullptr, 0) {}

CString::CString(const CString& other) noexcept : CString(other.m_data, other.m_len, nullptr, 0) {}

CString::CString(CString&& other) noexcept : m_data(other.m_data), m_len(other.m_len), m_cap(other.m_cap) {
    // The source gives up the block, so only one destructor frees it.
    other.m_data = const_cast<char*>(s_empty);
    other.m_len = 0;
    other.m_cap = 0;
}

CString::~CString() { Release(); }

void CString::Release() noexcept {
    if (OwnsStorage())
        std::free(m_data);
    m_data = const_cast<char*>(s_empty);
    m_len = 0;
    m_cap = 0;
}

CString& CString::operator=(const CString& other) noexcept {
    if (this == &other)
        return *this;
    // A block that is large enough is reused, so the capacity survives assignment of a shorter
    // text.
    if (OwnsStorage() && other.m_len <= m_cap) {
        std::memcpy(m_data, other.m_data, static_cast<std::size_t>(other.m_len));
        m_len = other.m_len;
        m_data[m_len] = '\0';
        return *this;
    }
    CString copy(other);
    // A failed copy has length 0 instead of the source's length; the old text is then kept.
    if (copy.m_len == other.m_len)
        *this = static_cast<CString&&>(copy);
    return *this;
}

CString& CString::operator=(CString&& other) noexcept {
    if (this == &other)
        return *this;
    Release();
    m_data = other.m_data;
    m_len = other.m_len;
    m_cap = other.m_cap;
    other.m_data = const_cast<char*>(s_empty);
    other.m_len = 0;
    other.m_cap = 0;
    return *this;
}

// Grows the storage to exactly `length` characters if it holds fewer; always leaves owned storage.
bool CString::Reserve(int length) noexcept {
    if (OwnsStorage() && length <= m_cap)
        return true;
    const std::size_t bytes = static_cast<std::size_t>(length) + 1;
    char* p;
    if (OwnsStorage()) {
        // On failure realloc leaves the old block valid, so m_data is replaced only after the
        // check below.
        p = static_cast<char*>(std::realloc(m_data, bytes));
    } else {
        p = static_cast<char*>(std::malloc(bytes));
        if (p)
            p[0] = '\0'; // an object without storage is empty
    }
    if (!p)
        return false;
    m_data = p;
    m_cap = length;
    return true;
}

void CString::Append(const char* text, int length) noexcept {
    if (length <= 0 || length > kMaxLength - m_len)
        return;
    const int newLen = m_len + length;
    // Growth is exact: a full block of 10 characters that takes 5 more gets capacity 15.
    if (newLen > m_cap) {
        // The text may lie in our own block, which realloc can move.
        const std::less<const char*> before;
        const bool inside = OwnsStorage() && !before(text, m_data) && before(text, m_data + m_cap + 1);
        const std::ptrdiff_t offset = inside ? text - m_data : 0;
        if (!Reserve(newLen))
            return;
        if (inside)
            text = m_data + offset;
    }
    // The length was measured beforehand, so overwriting the old terminator does not lengthen a
    // self-append.
    std::memmove(m_data + m_len, text, static_cast<std::size_t>(length));
    m_len = newLen;
    m_data[m_len] = '\0';
}

CString& CString::operator+=(const char* text) noexcept {
    Append(text, TextLength(text));
    return *this;
}

CString& CString::operator+=(char ch) noexcept {
    if (m_len == kMaxLength)
        return *this;
    if (m_len >= m_cap && !Reserve(m_len + 1))
        return *this;
    m_data[m_len] = ch;
    m_data[++m_len] = '\0';
    return *this;
}

CString operator+(const CString& left, char right) noexcept {
    return CString(left.m_data, left.m_len, &right, 1);
}

CString operator+(const CString& left, const char* right) noexcept {
    return CString(left.m_data, left.m_len, right, TextLength(right));
}

char* CString::GetBuffer(int minLength) noexcept {
    // The request is raised to the current length, so a small or negative minimum never cuts the
    // text.
    if (!Reserve(minLength > m_len ? minLength : m_len))
        return nullptr;
    return m_data;
}

void CString::ReleaseBuffer(int newLength) noexcept {
    if (!OwnsStorage())
        return;
    // The capacity is the upper limit: it applies when newLength is larger, or when a negative
    // newLength asks for a search and no NUL is found.
    int len = m_cap;
    if (newLength < 0) {
        const void* nul = std::memchr(m_data, '\0', static_cast<std::size_t>(m_cap) + 1);
        if (nul)
            len = static_cast<int>(static_cast<const char*>(nul) - m_data);
    } else if (newLength < m_cap) {
        len = newLength;
    }
    m_len = len;
    m_data[m_len] = '\0';
}

bool CString::Format(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    const bool ok = FormatV(format, args);
    va_end(args);
    return ok;
}

bool CString::FormatV(const char* format, va_list args) noexcept {
    if (!format)
        format = "";
    // The first pass uses up its argument list, so it gets a copy and args stays fresh for the
    // second.
    va_list measure;
    va_copy(measure, args);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n < 0)
        return false;
    if (n == 0) {
        Release();
        return true;
    }
    // Format into fresh storage: the arguments may point into the current text.
    char* p = Allocate(n);
    if (!p)
        return false;
    if (std::vsnprintf(p, static_cast<std::size_t>(n) + 1, format, args) != n) {
        std::free(p);
        return false;
    }
    // The old text is freed only after formatting has succeeded, so a failure leaves it unchanged.
    Release();
    m_data = p;
    m_len = n;
    m_cap = n;
    return true;
}

} // namespace WTL
