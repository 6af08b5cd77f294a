#pragma once
// Text built in a fixed buffer without allocation or locale, for code that runs inside a
// signal handler. Text that does not fit is cut; the buffer always ends with a NUL.
#include <cstddef>
#include <cstdint>

namespace crash {

class SafeText {
 public:
  SafeText(char* buffer, size_t size) : m_buf(buffer), m_size(size) { Terminate(); }

  SafeText& Add(const char* text) {
    while (text && *text) Put(*text++);
    return Terminate();
  }
  SafeText& Add(const char* text, size_t len) {
    for (size_t i = 0; i < len; ++i) Put(text[i]);
    return Terminate();
  }
  SafeText& Dec(uint64_t value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (n) Put(digits[--n]);
    return Terminate();
  }
  // Upper-case hexadecimal, at least minDigits digits.
  SafeText& Hex(uint64_t value, int minDigits = 1) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = "0123456789ABCDEF"[value & 0xf];
      value >>= 4;
    } while (value || n < minDigits);
    while (n) Put(digits[--n]);
    return Terminate();
  }

  const char* Str() const { return m_buf; }
  size_t Size() const { return m_len; }

 private:
  void Put(char c) {
    if (m_len + 1 < m_size) m_buf[m_len++] = c;
  }
  SafeText& Terminate() {
    if (m_size) m_buf[m_len] = '\0';
    return *this;
  }
  char* m_buf;
  size_t m_size;
  size_t m_len = 0;
};

}  // namespace crash
