// Narrow-character string modelled on the WTL CString: the length is stored, storage grows to exactly
// the size needed, and nothing throws (when storage cannot be had the object is left unchanged).
#ifndef WTL_CSTRING_H
#define WTL_CSTRING_H

#include <cstdarg>
#include <cstdio> // defines __MINGW_PRINTF_FORMAT on MinGW

#if defined(__MINGW_PRINTF_FORMAT)
#define WTL_CSTRING_PRINTF(fmt, first) __attribute__((format(__MINGW_PRINTF_FORMAT, fmt, first)))
#elif defined(__GNUC__) || defined(__clang__)
#define WTL_CSTRING_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define WTL_CSTRING_PRINTF(fmt, first)
#endif

namespace WTL {

class CString {
  public:
    // An empty object points at a shared static "" and owns no storage.
    CString() noexcept : m_data(const_cast<char*>(s_empty)), m_len(0), m_cap(0) {}
    CString(const char* text) noexcept; // null is taken as ""
    CString(const CString& other) noexcept;
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other) noexcept;
    CString& operator=(CString&& other) noexcept;

    CString& operator+=(const char* text) noexcept;
    CString& operator+=(char ch) noexcept;

    // On allocation failure the result is empty.
    friend CString operator+(const CString& left, char right) noexcept;
    friend CString operator+(const CString& left, const char* right) noexcept;

    // Ensures room for at least minLength characters (never less than the current length) and returns
    // the writable buffer, or nullptr if the storage cannot be had.
    char* GetBuffer(int minLength) noexcept;
    // Sets the length to newLength, or to the length of the NUL-terminated buffer contents if negative.
    void ReleaseBuffer(int newLength = -1) noexcept;

    // Replaces the text with vsnprintf output; returns false and keeps the text on failure.
    WTL_CSTRING_PRINTF(2, 3) bool Format(const char* format, ...) noexcept;

    int GetLength() const noexcept { return m_len; }
    int GetAllocLength() const noexcept { return m_cap; }
    operator const char*() const noexcept { return m_data; }

  private:
    static constexpr char s_empty[1] = {'\0'};

    // Builds left followed by right in one allocation of exactly the combined size.
    CString(const char* left, int leftLen, const char* right, int rightLen) noexcept;

    bool OwnsStorage() const noexcept { return m_data != s_empty; }
    bool Reserve(int length) noexcept;
    void Append(const char* text, int length) noexcept;
    void Release() noexcept;
    WTL_CSTRING_PRINTF(2, 0) bool FormatV(const char* format, va_list args) noexcept;

    char* m_data; // s_empty or malloc'd block of m_cap + 1 chars
    int m_len;
    int m_cap; // characters, not counting the NUL
};

CString operator+(const CString& left, char right) noexcept;
CString operator+(const CString& left, const char* right) noexcept;

} // namespace WTL

#endif // WTL_CSTRING_H
