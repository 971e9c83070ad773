// Turns the bytes a terminal sends into the system's key codes (console/keys.h). Pure and
// portable: the terminal presenter feeds it what it reads and tells it when no more bytes came in
// time; tests and fuzzers feed it byte strings directly.
//
// Understood: xterm (normal and application cursor modes, CSI 1;<mod> modifiers), tmux and
// screen, the Linux console, and rxvt's control-arrow forms. Character keys arrive as UTF-8 and
// are mapped back to their CP852 code; control bytes give their own code, which is the classic
// control-letter key of the key table (Ctrl+S 19 = Left, Ctrl+Z 26 = Ctrl+Left, ...).
//
// Backspace: terminals send DEL (0x7F) for Backspace and ^H (0x08) for Ctrl+Backspace (VTE,
// Konsole, the Linux console, Windows Terminal). A terminal whose terminfo says Backspace sends ^H
// gets the two swapped (Options::backspace_sends_ctrl_h).
//
// Esc followed by Tab is Shift+Tab (the Linux console sends that). Terminals send Alt+key as Esc
// and the key in one write, so Esc followed in the same read by a key that starts no sequence is
// such a chord and gives no key at all. An Esc that ends a read stays the Esc key whatever the
// next read brings, so an Esc typed on its own is never lost.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace console {

class KeyDecoder {
 public:
  struct Options {
    bool backspace_sends_ctrl_h = false;
  };

  // What waits in the decoder that is not a key yet.
  enum class Pending {
    kNothing,
    kEscape,    // a lone Esc: the Esc key, unless the rest of a sequence follows at once
    kSequence,  // the start of a longer sequence (or of a UTF-8 character)
  };

  KeyDecoder() = default;
  explicit KeyDecoder(Options options) : options_(options) {}

  // Takes bytes as read; every complete key becomes available to NextKey.
  void Feed(std::string_view bytes);
  Pending pending() const;
  // No more bytes came in time: a lone Esc becomes the Esc key, an unfinished sequence is dropped.
  void Expire();

  bool HasKey() const { return !keys_.empty(); }
  // The oldest decoded key, or 0 when there is none.
  int NextKey();

 private:
  void DecodeBuffered();

  Options options_;
  std::string buffer_;
  size_t fresh_from_ = 0;       // where the bytes of the latest read start in buffer_
  bool chord_waiting_ = false;  // buffer_ starts with an Alt chord whose key is unfinished
  std::deque<int> keys_;
};

// Decodes a complete byte string (as if no more bytes followed) into key codes.
std::vector<int> DecodeKeys(std::string_view bytes, KeyDecoder::Options options = {});

}  // namespace console
