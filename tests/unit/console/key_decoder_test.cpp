/*
 * Feeds terminal byte sequences to the key decoder and compares the key codes that come out. Whole
 * inputs go through DecodeKeys, while the tests about timing and split reads use a KeyDecoder
 * directly: Feed for each read, NextKey while HasKey holds, and Expire to say that no more bytes
 * are coming. That split matters because an Esc byte may be a key, the start of a sequence or half
 * of an Alt chord, and only the following bytes, the read boundary or the expiry settle which. The
 * last two tests use random input from fixed seeds.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/keys.h"

namespace {

using console::DecodeKeys;
using console::KeyDecoder;
namespace key = console::key;

// One input and the exact list of codes it must give. The bytes are a std::string so that an input
// can contain a NUL.
struct Case {
  const char* what;
  std::string bytes;
  std::vector<int> keys;
};

// What xterm, tmux/screen and the Linux console send for every key of the key table.
TEST(KeyDecoder, DecodesEveryKeyOfTheTableFromEachTerminal) {
  // Many rows run several sequences together, so they also check that the decoder finds where one
  // ends and the next begins.
  const Case cases[] = {
      {"Enter", "\r", {key::kEnter}},
      {"keypad Enter (application mode)", "\x1bOM", {key::kEnter}},
      {"Esc then Tab", "\x1b\x1b", {key::kEsc, key::kEsc}},
      {"Up/Down/Right/Left",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {key::kUp, key::kDown, key::kRight, key::kLeft}},
      {"arrows, application mode",
       "\x1bOA\x1bOB\x1bOC\x1bOD",
       {key::kUp, key::kDown, key::kRight, key::kLeft}},
      {"xterm Home/End", "\x1b[H\x1b[F", {key::kHome, key::kEnd}},
      {"xterm Home/End, application mode", "\x1bOH\x1bOF", {key::kHome, key::kEnd}},
      {"tmux, screen and Linux Home/End", "\x1b[1~\x1b[4~", {key::kHome, key::kEnd}},
      {"rxvt Home/End", "\x1b[7~\x1b[8~", {key::kHome, key::kEnd}},
      {"Ins/Del", "\x1b[2~\x1b[3~", {key::kIns, key::kDel}},
      {"PgUp/PgDn", "\x1b[5~\x1b[6~", {key::kPgUp, key::kPgDn}},
      {"Backspace sends DEL", "\x7f", {key::kBackspace}},
      {"Ctrl+Backspace sends ^H", "\x08", {key::kCtrlBackspace}},
      {"Tab", "\t", {key::kTab}},
      {"xterm and tmux Shift+Tab", "\x1b[Z", {key::kShiftTab}},
      {"Linux console Shift+Tab", "\x1b\t", {key::kShiftTab}},
      {"xterm and tmux Ctrl+Left/Right", "\x1b[1;5D\x1b[1;5C", {key::kCtrlLeft, key::kCtrlRight}},
      {"Ctrl+Shift+Left is Ctrl+Left", "\x1b[1;6D", {key::kCtrlLeft}},
      {"old xterm Ctrl+Left", "\x1bO5D", {key::kCtrlLeft}},
      {"rxvt Ctrl+Left/Right", "\x1bOd\x1bOc", {key::kCtrlLeft, key::kCtrlRight}},
      {"Ctrl+Home", "\x1b[1;5H", {key::kCtrlHome}},
      {"tmux Ctrl+Home", "\x1b[1;5~", {key::kCtrlHome}},
      {"rxvt Ctrl+Home", "\x1b[7^", {key::kCtrlHome}},
      {"Shift+arrow is the arrow", "\x1b[1;2A", {key::kUp}},
      {"Ctrl+W/U/Y/T", "\x17\x15\x19\x14", {key::kCtrlW, key::kCtrlU, key::kCtrlY, key::kCtrlT}},
      {"control letters keep their classic meaning",
       "\x05\x18\x13\x04\x1a\x02\x1d",
       {key::kUp, key::kDown, key::kLeft, key::kRight, key::kCtrlLeft, key::kCtrlRight,
        key::kCtrlHome}},
      {"character keys", "Tt4 ~", {'T', 't', '4', ' ', '~'}},
      {"Polish letters typed as UTF-8 give CP852 codes",
       "ąęłńóśźżĄŁŻ",
       {0xA5, 0xA9, 0x88, 0xE4, 0xA2, 0x98, 0xAB, 0xBE, 0xA4, 0x9D, 0xBD}},
      {"application keypad digits", "\x1bOq\x1bOy\x1bOn", {'1', '9', '.'}},
  };
  // Whole lists are compared, so a surplus key fails a case just as a missing one does.
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeKeys(c.bytes), c.keys) << c.what;
  }
}

// An unknown sequence must be swallowed to its last byte, or its tail would appear as typed text.
// In "A\x1b[[AB" the second bracket takes one more byte, so the inner A vanishes and only the
// outer A and B remain. A byte that breaks off a sequence or a UTF-8 character is not lost: after
// "\x1b[1;" the \r still counts as Enter.
TEST(KeyDecoder, DropsWhatIsNoKeyOfTheTableAndKeepsTheKeysAround) {
  // The euro sign's last escape and the b are separate literals because b is a hex digit and would
  // be read as part of \xac. The NUL case passes its length, since the constructor would otherwise
  // stop at the NUL.
  const Case cases[] = {
      {"function keys", "\x1bOP\x1b[15~\x1b[24~\x1b[1;2P", {}},
      {"Linux console function keys", "A\x1b[[AB", {'A', 'B'}},
      {"Ctrl+Up has no code", "\x1b[1;5A!", {'!'}},
      {"character without a CP852 code",
       "a\xe2\x82\xac"
       "b",
       {'a', 'b'}},
      {"invalid UTF-8 bytes", "\xff\xc0\x80\xed\xa0\x80x", {'x'}},
      {"UTF-8 broken off by a new character", "\xc4q", {'q'}},
      {"NUL", std::string("\0z", 2), {'z'}},
      {"sequence broken off by a control byte", "\x1b[1;\rz", {key::kEnter, 'z'}},
      {"unfinished sequence at the end", "x\x1b[1;5", {'x'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeKeys(c.bytes), c.keys) << c.what;
  }
}

// By default 0x08 is Ctrl+Backspace and 0x7f is Backspace; the option exchanges the two meanings.
TEST(KeyDecoder, TerminalWhoseBackspaceSendsCtrlHGetsTheTwoSwapped) {
  KeyDecoder::Options options;
  options.backspace_sends_ctrl_h = true;
  EXPECT_EQ(DecodeKeys("\x08\x7f", options),
            (std::vector<int>{key::kBackspace, key::kCtrlBackspace}));
}

// Walks one decoder through its pending states. They tell the caller whether waiting for more
// bytes makes sense, and Expire stands for that wait running out.
TEST(KeyDecoder, LoneEscIsAKeyOnlyOnceNoMoreBytesCome) {
  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_FALSE(decoder.HasKey());
  EXPECT_EQ(decoder.pending(), KeyDecoder::Pending::kEscape);
  decoder.Feed("[");
  EXPECT_EQ(decoder.pending(), KeyDecoder::Pending::kSequence);
  // The final byte completes the sequence, so the key is ready without any Expire.
  decoder.Feed("B");
  EXPECT_EQ(decoder.NextKey(), key::kDown);
  EXPECT_EQ(decoder.pending(), KeyDecoder::Pending::kNothing);

  decoder.Feed("\x1b");
  decoder.Expire();
  EXPECT_EQ(decoder.NextKey(), key::kEsc);
  // Asking with an empty queue gives kNone, so callers need not check HasKey first.
  EXPECT_EQ(decoder.NextKey(), key::kNone);

  // Esc read on its own, then a character typed ahead in a later read: both keys, in order.
  decoder.Feed("\x1b");
  // The 4 does not turn the earlier Esc into an Alt chord, because it came in a read of its own.
  decoder.Feed("4");
  EXPECT_EQ(decoder.NextKey(), key::kEsc);
  EXPECT_EQ(decoder.NextKey(), '4');

  // An unfinished sequence that times out is dropped, and decoding goes on cleanly after it.
  decoder.Feed("\x1b[1;");
  decoder.Expire();
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("\x1b[3~");
  EXPECT_EQ(decoder.NextKey(), key::kDel);

  // A sequence that never ends is given up, not waited on.
  decoder.Feed("\x1b[" + std::string(100, '1'));
  // The decoder gives up although no final byte came. The loop that follows empties the queue of
  // whatever the digits produced, so the next NextKey answers for the new sequence.
  EXPECT_EQ(decoder.pending(), KeyDecoder::Pending::kNothing);
  while (decoder.HasKey()) decoder.NextKey();
  decoder.Feed("\x1b[6~");
  EXPECT_EQ(decoder.NextKey(), key::kPgDn);
}

// Terminals send Alt+key as Esc and the key in one write: such a chord is no key at all, while an
// Esc that came in a read of its own stays Esc whatever follows.
TEST(KeyDecoder, EscAndAKeyInOneReadIsAnAltChordThatDoesNothing) {
  // Each string in reads is one Feed call, which is what separates a chord from an Esc followed by
  // a key: "\x1bx" gives nothing, "\x1b" and then "x" gives both. Only the start of the chord must
  // share a read with its Esc; the rest of a UTF-8 letter may come later. The literal for Alt+3 is
  // split because 3 would extend the hex escape.
  const struct {
    const char* what;
    std::vector<std::string> reads;
    std::vector<int> keys;
  } cases[] = {
      {"Alt+x", {"\x1bx"}, {}},
      {"Alt+3",
       {"\x1b"
        "3"},
       {}},
      {"Alt+Enter and Alt+Backspace", {"\x1b\r\x1b\x7f"}, {}},
      {"Alt+a-ogonek as UTF-8", {"\x1b\xc4\x85"}, {}},
      {"Alt+a-ogonek split by the line", {"\x1b\xc4", "\x85"}, {}},
      {"a chord between keys", {"a\x1bxb"}, {'a', 'b'}},
      {"lone Esc", {"\x1b"}, {key::kEsc}},
      {"Esc, then a key in a later read", {"\x1b", "x"}, {key::kEsc, 'x'}},
      {"a key, then Esc in a later read", {"x", "\x1b"}, {'x', key::kEsc}},
      {"Esc twice", {"\x1b\x1b"}, {key::kEsc, key::kEsc}},
      {"Esc, then Up", {"\x1b\x1b[A"}, {key::kEsc, key::kUp}},
      {"Esc Tab stays Shift+Tab", {"\x1b\t"}, {key::kShiftTab}},
      {"Esc [ stays a sequence", {"\x1b[", "B"}, {key::kDown}},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    std::vector<int> keys;
    for (const std::string& read : c.reads) {
      decoder.Feed(read);
      while (decoder.HasKey()) keys.push_back(decoder.NextKey());
    }
    // An Esc that ends the last read is still held back here and becomes a key only through
    // Expire.
    decoder.Expire();
    while (decoder.HasKey()) keys.push_back(decoder.NextKey());
    EXPECT_EQ(keys, c.keys) << c.what;
  }
}

// Bytes arrive in whatever pieces the terminal's reads give: the keys must not depend on that.
TEST(KeyDecoder, KeysDoNotDependOnHowTheBytesAreSplit) {
  // A fixed seed repeats the same inputs on every run, so a reported round number leads back to
  // the same bytes.
  std::mt19937 random(12345);
  // A lone Esc is left out, since its meaning does depend on the read boundaries. Some pieces give
  // no key, which checks that they are dropped equally well when cut in the middle.
  const std::string pieces[] = {"\x1b[A",  "\x1b[1;5D", "\x1bOH",      "\x1b[6~", "\x1b\t",
                                "\x7f",    "q",         "ż",           "\r",      "\x1b[15~",
                                "\x1b[[B", "\x1bOq",    "\xe2\x82\xac"};
  for (int round = 0; round < 200; ++round) {
    std::string bytes;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) bytes += pieces[random() % std::size(pieces)];
    const std::vector<int> whole = DecodeKeys(bytes);

    KeyDecoder decoder;
    std::vector<int> split;
    for (size_t at = 0; at < bytes.size();) {
      // Cuts of one to four bytes fall inside escape sequences and UTF-8 characters. The last
      // length may reach past the end; substr shortens it and the loop stops.
      const size_t length = 1 + random() % 4;
      decoder.Feed(std::string_view(bytes).substr(at, length));
      at += length;
      while (decoder.HasKey()) split.push_back(decoder.NextKey());
    }
    decoder.Expire();
    while (decoder.HasKey()) split.push_back(decoder.NextKey());
    EXPECT_EQ(split, whole) << "round " << round;
  }
}

// Arbitrary bytes never crash the decoder, never give a code outside the key table's range, and
// never leave it stuck: after Expire it decodes a plain key again.
TEST(KeyDecoder, ArbitraryBytesGiveOnlyValidCodes) {
  // Raw bytes are mostly malformed input, so this checks limits rather than particular keys. Each
  // round uses 1 to 24 bytes and a new decoder, so a failure does not depend on earlier rounds.
  std::mt19937 random(777);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(1 + random() % 24, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 256);
    KeyDecoder decoder;
    decoder.Feed(bytes);
    decoder.Expire();
    while (decoder.HasKey()) {
      const int code = decoder.NextKey();
      // The range covers the single-byte codes; Shift+Tab is allowed by name beside it.
      EXPECT_TRUE((code >= 1 && code <= 255) || code == key::kShiftTab) << code;
    }
    // The queue is empty by now, so the k must be the very next key. An Esc or half a sequence
    // left over from the random bytes would swallow it or put another key before it.
    decoder.Feed("k");
    EXPECT_EQ(decoder.NextKey(), 'k');
  }
}

}  // namespace
