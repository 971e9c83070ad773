// Key records as the Windows console delivers them reach the program as the same key codes a
// terminal's bytes give on Linux: each recorded record goes through the translation and the
// console's key decoder.
#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "console/key_decoder.h"
#include "console/keys.h"
#include "console_keys_win32.h"

namespace {

// Builds one record as the console would hand it over. The defaults describe a plain single press:
// key down, no modifiers, repeat count 1. Fields that are not set here, such as the scan code,
// stay zero, so the translation under test must manage without them.
KEY_EVENT_RECORD Record(WORD virtual_key, wchar_t character, DWORD state = 0, BOOL down = TRUE,
                        WORD repeat = 1) {
  KEY_EVENT_RECORD key = {};
  key.bKeyDown = down;
  key.wRepeatCount = repeat;
  key.wVirtualKeyCode = virtual_key;
  key.uChar.UnicodeChar = character;
  key.dwControlKeyState = state;
  return key;
}

// Chains the two stages under test, so an expectation covers both. An empty result means that the
// record typed nothing.
std::vector<int> Keys(const KEY_EVENT_RECORD& key) {
  return console::DecodeKeys(platform::win32::BytesForKeyRecord(key));
}

TEST(Win32Keys, RecordsGiveTheKeyCodesOfTheTerminal) {
  namespace key = console::key;
  struct Case {
    const char* name;
    KEY_EVENT_RECORD record;
    int expected;
  };
  // Arrows and editing keys carry character 0, so only the virtual key can tell them apart.
  // Letters go the other way: Right Alt with the L key must follow the character U+0142 to 0x88,
  // not the key 'L'.
  const Case cases[] = {
      {"Enter", Record(VK_RETURN, L'\r'), key::kEnter},
      {"Esc", Record(VK_ESCAPE, 0x1b), key::kEsc},
      {"Up", Record(VK_UP, 0), key::kUp},
      {"Down", Record(VK_DOWN, 0), key::kDown},
      {"Left", Record(VK_LEFT, 0), key::kLeft},
      {"Right", Record(VK_RIGHT, 0, ENHANCED_KEY), key::kRight},
      {"Home", Record(VK_HOME, 0), key::kHome},
      {"End", Record(VK_END, 0), key::kEnd},
      {"Ins", Record(VK_INSERT, 0), key::kIns},
      {"Del", Record(VK_DELETE, 0), key::kDel},
      {"PgUp", Record(VK_PRIOR, 0), key::kPgUp},
      {"PgDn", Record(VK_NEXT, 0), key::kPgDn},
      {"Ctrl+Left", Record(VK_LEFT, 0, LEFT_CTRL_PRESSED), key::kCtrlLeft},
      {"Ctrl+Right", Record(VK_RIGHT, 0, RIGHT_CTRL_PRESSED), key::kCtrlRight},
      {"Ctrl+Home", Record(VK_HOME, 0, LEFT_CTRL_PRESSED), key::kCtrlHome},
      {"Shift+Up", Record(VK_UP, 0, SHIFT_PRESSED), key::kUp},
      {"Backspace", Record(VK_BACK, L'\b'), key::kBackspace},
      {"Ctrl+Backspace", Record(VK_BACK, 0x7f, LEFT_CTRL_PRESSED), key::kCtrlBackspace},
      {"Tab", Record(VK_TAB, L'\t'), key::kTab},
      {"Shift+Tab", Record(VK_TAB, L'\t', SHIFT_PRESSED), key::kShiftTab},
      {"digit", Record('1', L'1'), '1'},
      {"letter", Record('T', L'T', SHIFT_PRESSED), 'T'},
      {"Ctrl+T", Record('T', 0x14, LEFT_CTRL_PRESSED), key::kCtrlT},
      {"Polish l with stroke (CP852 0x88)", Record('L', L'\u0142', RIGHT_ALT_PRESSED), 0x88},
      {"Polish Z with dot (CP852 0xBD)", Record('Z', L'\u017b', RIGHT_ALT_PRESSED), 0xBD},
  };
  // Comparing with a one-element vector also catches a record that types an extra key or none.
  for (const Case& c : cases) {
    EXPECT_EQ(Keys(c.record), std::vector<int>{c.expected}) << c.name;
  }
}

// The release of Enter still carries '\r', so the translation has to look at bKeyDown before the
// character.
TEST(Win32Keys, ReleasesModifiersAndOtherRecordsTypeNothing) {
  EXPECT_TRUE(Keys(Record(VK_RETURN, L'\r', 0, FALSE)).empty());
  EXPECT_TRUE(Keys(Record(VK_SHIFT, 0, SHIFT_PRESSED)).empty());
  EXPECT_TRUE(Keys(Record(VK_CONTROL, 0, LEFT_CTRL_PRESSED)).empty());
  EXPECT_TRUE(Keys(Record(VK_MENU, 0, LEFT_ALT_PRESSED)).empty());
  EXPECT_TRUE(Keys(Record(0, 0xD83D)).empty());  // half of a character outside the code page
}

// Windows may merge a held key into one record with a count. A count of 3 on VK_DOWN must give
// three kDown codes, and the same holds for plain characters.
TEST(Win32Keys, ARepeatedRecordTypesItsKeyThatOften) {
  EXPECT_EQ(Keys(Record(VK_DOWN, 0, 0, TRUE, 3)),
            (std::vector<int>{console::key::kDown, console::key::kDown, console::key::kDown}));
  EXPECT_EQ(Keys(Record('A', L'a', 0, TRUE, 2)), (std::vector<int>{'a', 'a'}));
}

}  // namespace
