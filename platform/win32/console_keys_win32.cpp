#include "console_keys_win32.h"

#include "platform/utf8.h"

namespace platform::win32 {
namespace {

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4.
int Modifier(DWORD state) {
  int modifier = 1;
  if (state & SHIFT_PRESSED) modifier += 1;
  if (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) modifier += 2;
  if (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) modifier += 4;
  return modifier;
}

// CSI <final> or, with modifiers, CSI 1 ; <mod> <final>. Built by appending: GCC 12 warns falsely
// about operator+ on a literal at -O3.
std::string Letter(char final, int modifier) {
  std::string text = "\x1b[";
  if (modifier != 1) {
    text += "1;";
    text += std::to_string(modifier);
  }
  text += final;
  return text;
}

// CSI <n> ~ or CSI <n> ; <mod> ~.
std::string Tilde(int number, int modifier) {
  std::string text = "\x1b[";
  text += std::to_string(number);
  if (modifier != 1) {
    text += ';';
    text += std::to_string(modifier);
  }
  text += '~';
  return text;
}

std::string OneKey(const KEY_EVENT_RECORD& key) {
  const int modifier = Modifier(key.dwControlKeyState);
  const bool ctrl = (key.dwControlKeyState & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  switch (key.wVirtualKeyCode) {
    case VK_UP:
      return Letter('A', modifier);
    case VK_DOWN:
      return Letter('B', modifier);
    case VK_RIGHT:
      return Letter('C', modifier);
    case VK_LEFT:
      return Letter('D', modifier);
    case VK_HOME:
      return Letter('H', modifier);
    case VK_END:
      return Letter('F', modifier);
    case VK_INSERT:
      return Tilde(2, modifier);
    case VK_DELETE:
      return Tilde(3, modifier);
    case VK_PRIOR:
      return Tilde(5, modifier);
    case VK_NEXT:
      return Tilde(6, modifier);
    case VK_BACK:
      return ctrl ? "\x08" : "\x7f";
    case VK_TAB:
      return (key.dwControlKeyState & SHIFT_PRESSED) ? "\x1b[Z" : "\t";
    case VK_RETURN:
      return "\r";
    case VK_ESCAPE:
      return "\x1b";
    default:
      break;
  }
  const wchar_t character = key.uChar.UnicodeChar;
  // Surrogate halves stand for characters outside the code page: nothing to type.
  if (character == 0 || (character >= 0xD800 && character <= 0xDFFF)) return {};
  std::string out;
  AppendUtf8(out, static_cast<char32_t>(character));
  return out;
}

}  // namespace

std::string BytesForKeyRecord(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return {};
  const std::string one = OneKey(key);
  std::string out;
  for (WORD i = 0; i < (key.wRepeatCount > 0 ? key.wRepeatCount : 1); ++i) out += one;
  return out;
}

}  // namespace platform::win32
