// ASCII letter case, digits and blanks, written once for every folder. The suite's names, keys
// and numbers are ASCII; <cctype> would follow the C locale and wants unsigned char. Bytes above
// 127 (code page 852) are neither letters nor digits here and keep their case.
#pragma once

#include <string>
#include <string_view>

namespace platform::ascii {

constexpr bool IsDigit(int c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Space or tab: the blanks inside a line.
constexpr bool IsBlank(int c) { return c == ' ' || c == '\t'; }
// Blanks, CR and LF: what is trimmed around a name or a value.
constexpr bool IsSpace(int c) { return IsBlank(c) || c == '\r' || c == '\n'; }

template <typename Char>
constexpr Char ToUpper(Char c) {
  return c >= 'a' && c <= 'z' ? static_cast<Char>(c - 'a' + 'A') : c;
}
template <typename Char>
constexpr Char ToLower(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

inline std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ToUpper(c);
  return result;
}

inline std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ToLower(c);
  return result;
}

// Empty, or nothing but spaces, tabs, CRs and LFs.
inline bool IsBlankText(std::string_view text) {
  for (char c : text) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// Bytes as one line of text: "\r", "\n", "\\" and "\xNN" for every other control or non-ASCII
// byte, and for a double quote, so that the text can stand between quotes. Logs show a device's
// bytes this way.
inline std::string EscapeBytes(std::string_view bytes) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (byte < 32 || byte >= 127 || c == '"') {
      text += "\\x";
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    } else {
      text.push_back(c);
    }
  }
  return text;
}

}  // namespace platform::ascii
