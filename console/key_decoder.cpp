#include "console/key_decoder.h"

#include <array>

#include "console/codepage.h"
#include "console/keys.h"
#include "platform/ascii.h"

namespace console {
namespace {

constexpr char kEscByte = '\x1b';
// A sequence longer than this is garbage, not a key; it is dropped rather than waited on.
constexpr size_t kLongestSequence = 32;

struct Parsed {
  enum Status { kKey, kIgnored, kIncomplete } status;
  size_t length = 0;
  int key = key::kNone;
};

Parsed Key(size_t length, int code) { return {Parsed::kKey, length, code}; }
Parsed Ignored(size_t length) { return {Parsed::kIgnored, length, key::kNone}; }
Parsed Incomplete() { return {Parsed::kIncomplete, 0, key::kNone}; }

// xterm modifier parameter: 1 + (Shift 1 | Alt 2 | Ctrl 4 | Meta 8).
bool HasCtrl(int modifier) { return modifier > 1 && ((modifier - 1) & 4) != 0; }

// The key for a cursor or editing key with its modifier. Ctrl gives the control form where the
// key table has one; other modifiers are ignored. Ctrl on a key without such a form is no key.
Parsed Modified(size_t length, int plain, int modifier) {
  if (!HasCtrl(modifier)) return Key(length, plain);
  switch (plain) {
    case key::kLeft:
      return Key(length, key::kCtrlLeft);
    case key::kRight:
      return Key(length, key::kCtrlRight);
    case key::kHome:
      return Key(length, key::kCtrlHome);
    default:
      return Ignored(length);
  }
}

// The key of a final letter shared by CSI and SS3 forms (ESC [ A, ESC O A, ESC [ 1;5 A ...).
int LetterKey(char final) {
  switch (final) {
    case 'A':
      return key::kUp;
    case 'B':
      return key::kDown;
    case 'C':
      return key::kRight;
    case 'D':
      return key::kLeft;
    case 'H':
      return key::kHome;
    case 'F':
      return key::kEnd;
    default:
      return key::kNone;
  }
}

// ESC [ <n> ~ (xterm, tmux, screen, the Linux console; 7 and 8 from rxvt).
int TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return key::kHome;
    case 2:
      return key::kIns;
    case 3:
      return key::kDel;
    case 4:
    case 8:
      return key::kEnd;
    case 5:
      return key::kPgUp;
    case 6:
      return key::kPgDn;
    default:
      return key::kNone;
  }
}

Parsed ParseCsi(std::string_view b) {
  // b starts with ESC [.
  if (b.size() < 3) return Incomplete();
  if (b[2] == '[') {  // Linux console function keys: ESC [ [ A .. E
    return b.size() < 4 ? Incomplete() : Ignored(4);
  }
  std::array<int, 4> params = {0, 0, 0, 0};
  size_t count = 0;
  size_t i = 2;
  for (;; ++i) {
    if (i >= b.size()) return i > kLongestSequence ? Ignored(i) : Incomplete();
    if (i > kLongestSequence) return Ignored(i);
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (platform::ascii::IsDigit(c)) {
      if (count < params.size() && params[count] < 10000)
        params[count] = params[count] * 10 + (c - '0');
    } else if (c == ';') {
      ++count;
    } else if (c >= 0x20 && c <= 0x3F) {
      // other parameter and intermediate bytes: part of a sequence we do not use
    } else if (c >= 0x40 && c <= 0x7E) {
      break;
    } else {
      return Ignored(i);  // broken off by a control byte: drop what came so far
    }
  }
  const size_t length = i + 1;
  const char final = b[i];
  const int modifier = params[1];
  if (final == '~' || final == '^') {
    const int plain = TildeKey(params[0]);
    if (plain == key::kNone) return Ignored(length);
    return Modified(length, plain, final == '^' ? 5 : modifier);
  }
  if (final == 'Z') return Key(length, key::kShiftTab);
  if (final >= 'a' && final <= 'd') {  // rxvt Shift+arrows
    return Key(length, LetterKey(static_cast<char>(final - 'a' + 'A')));
  }
  const int plain = LetterKey(final);
  if (plain == key::kNone) return Ignored(length);
  return Modified(length, plain, modifier);
}

Parsed ParseSs3(std::string_view b) {
  // b starts with ESC O; an old form puts a modifier digit before the final byte.
  size_t i = 2;
  int modifier = 0;
  while (i < b.size() && platform::ascii::IsDigit(b[i]) && i < 4)
    modifier = modifier * 10 + (b[i++] - '0');
  if (i >= b.size()) return Incomplete();
  const char final = b[i];
  const size_t length = i + 1;
  if (final == 'M') return Key(length, key::kEnter);      // keypad Enter
  if (final == 'c') return Key(length, key::kCtrlRight);  // rxvt
  if (final == 'd') return Key(length, key::kCtrlLeft);   // rxvt
  if (final >= 'j' && final <= 'y') {                     // application keypad: * + , - . / 0-9
    static constexpr std::string_view kKeypad = "*+,-./0123456789";
    return Key(length, kKeypad[final - 'j']);
  }
  const int plain = LetterKey(final);
  if (plain == key::kNone) return Ignored(length);
  return Modified(length, plain, modifier);
}

// A UTF-8 character, mapped back to its code-page character.
Parsed ParseUtf8(std::string_view b) {
  const unsigned char lead = static_cast<unsigned char>(b[0]);
  size_t length;
  char32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return Ignored(1);  // not a lead byte
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= b.size()) return Incomplete();
    const unsigned char c = static_cast<unsigned char>(b[i]);
    if ((c & 0xC0) != 0x80) return Ignored(i);
    code = (code << 6) | (c & 0x3F);
  }
  // Overlong and surrogate forms are not characters.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return Ignored(length);
  }
  const int byte = ByteForGlyph(code);
  return byte < 0 ? Ignored(length) : Key(length, byte);
}

// The bytes that may follow Esc as part of one key: CSI, SS3, the Linux console's Shift+Tab, and
// Esc itself (a second Esc is a key of its own, not an Alt chord).
bool StartsSequence(char after_esc) {
  return after_esc == '[' || after_esc == 'O' || after_esc == '\t' || after_esc == kEscByte;
}

Parsed ParseOne(std::string_view b, const KeyDecoder::Options& options) {
  const unsigned char first = static_cast<unsigned char>(b[0]);
  if (first == kEscByte) {
    if (b.size() < 2) return Incomplete();
    if (b[1] == '[') return ParseCsi(b);
    if (b[1] == 'O') return b.size() < 3 ? Incomplete() : ParseSs3(b);
    if (b[1] == '\t') return Key(2, key::kShiftTab);
    return Key(1, key::kEsc);
  }
  if (first == 0x7F)
    return Key(1, options.backspace_sends_ctrl_h ? key::kCtrlBackspace : key::kBackspace);
  if (first == 0x08)
    return Key(1, options.backspace_sends_ctrl_h ? key::kBackspace : key::kCtrlBackspace);
  if (first == 0x00) return Ignored(1);
  if (first < 0x80) return Key(1, first);
  return ParseUtf8(b);
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  fresh_from_ = chord_waiting_ ? 0 : buffer_.size();
  buffer_.append(bytes);
  DecodeBuffered();
}

void KeyDecoder::DecodeBuffered() {
  size_t start = 0;
  chord_waiting_ = false;
  while (start < buffer_.size()) {
    if (buffer_[start] == kEscByte && start >= fresh_from_ && start + 1 < buffer_.size() &&
        !StartsSequence(buffer_[start + 1])) {
      // Alt and a key: the key is read past and dropped with the Esc.
      const Parsed chord = ParseOne(std::string_view(buffer_).substr(start + 1), options_);
      if (chord.status == Parsed::kIncomplete) {
        chord_waiting_ = true;
        break;
      }
      start += 1 + chord.length;
      continue;
    }
    const Parsed parsed = ParseOne(std::string_view(buffer_).substr(start), options_);
    if (parsed.status == Parsed::kIncomplete) break;
    if (parsed.status == Parsed::kKey) keys_.push_back(parsed.key);
    start += parsed.length;
  }
  buffer_.erase(0, start);
}

KeyDecoder::Pending KeyDecoder::pending() const {
  if (buffer_.empty()) return Pending::kNothing;
  if (buffer_ == "\x1b") return Pending::kEscape;
  return Pending::kSequence;
}

void KeyDecoder::Expire() {
  if (buffer_ == "\x1b") keys_.push_back(key::kEsc);
  buffer_.clear();
  chord_waiting_ = false;
}

int KeyDecoder::NextKey() {
  if (keys_.empty()) return key::kNone;
  const int key = keys_.front();
  keys_.pop_front();
  return key;
}

std::vector<int> DecodeKeys(std::string_view bytes, KeyDecoder::Options options) {
  KeyDecoder decoder(options);
  decoder.Feed(bytes);
  decoder.Expire();
  std::vector<int> keys;
  while (decoder.HasKey()) keys.push_back(decoder.NextKey());
  return keys;
}

}  // namespace console
