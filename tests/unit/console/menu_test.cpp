/*
 * Drives console::MenuChoice with scripted keys and checks the choice, the item left highlighted
 * and the state of the cursor afterwards. Prompts are added before a call and the call empties
 * their list, so the loops add them again for each case. The highlight is read back from cell
 * colours, either in the console's model after the call or in the screens a presenter recorded at
 * each key wait.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "console_fixture.h"
#include "tests/support/headless_presenter.h"

namespace console_test {
namespace {

namespace key = console::key;

// Each text is padded to 76 characters, so an item fills columns 2 to 77, the range that ItemsIn
// tests and Row reads.
const char* const kMainMenu[] = {
    "1. Wybor COMu i init - ustalenie wartosci zmiennych nCom, predkosc          ",
    "2. READ              - COM_READ(nCom) w petli                               ",
    "3. Tara              -                                                      ",
    "4. Zero              -                                                      ",
};

class Menu : public ConsoleTest {
 protected:
  // Items go on rows 4, 6, 8 and 10. The order of adding gives them their numbers 1 to 4.
  static void AddMainMenu() {
    for (int i = 0; i < 4; ++i) console::AddPrompt(4 + 2 * i, 2, kMainMenu[i]);
  }
  // Which of the four items are drawn in the given colour, over their whole width.
  static std::vector<int> ItemsIn(const console::Screen& screen, console::Attr attr) {
    std::vector<int> items;
    for (int i = 0; i < 4; ++i) {
      bool all = true;
      // One cell in another colour rules the item out, so a highlight that covers just the text or
      // part of the line is noticed.
      for (int c = 2; c < 78; ++c) all = all && screen.At(4 + 2 * i, c).attr == attr;
      if (all) items.push_back(i + 1);
    }
    return items;
  }
};

struct MenuCase {
  const char* name;
  int start;
  std::vector<int> keys;
  int result;
  // Differs from result after Esc, which returns 0 but leaves the highlight where the keys had
  // moved it: from 3 down to 4 in the case below.
  int highlighted;  // the item left highlighted
};

// Page Up and Page Down choose the current item as Enter does, and a digit chooses without Enter.
// A start outside 1 to 4 is brought to the nearer end: 0 and -7 become 1, 9 becomes 4.
TEST_F(Menu, KeysMoveChooseAndCancel) {
  const MenuCase cases[] = {
      {"down twice", 1, {key::kDown, key::kDown, key::kEnter}, 3, 3},
      {"no wrap at the end", 4, {key::kDown, key::kRight, key::kEnter}, 4, 4},
      {"no wrap at the start", 1, {key::kUp, key::kLeft, key::kEnter}, 1, 1},
      {"right and left", 1, {key::kRight, key::kRight, key::kLeft, key::kEnter}, 2, 2},
      {"end then pgup", 2, {key::kEnd, key::kPgUp}, 4, 4},
      {"home then pgdn", 4, {key::kHome, key::kPgDn}, 1, 1},
      {"digit chooses at once", 1, {'3'}, 3, 3},
      {"digit after moving", 4, {key::kUp, '1'}, 1, 1},
      {"keys without meaning", 2, {'x', key::kTab, key::kShiftTab, key::kIns, key::kEnter}, 2, 2},
      {"esc keeps the highlight", 3, {key::kDown, key::kEsc}, 0, 4},
      {"start below 1", 0, {key::kEnter}, 1, 1},
      {"negative start", -7, {key::kEnter}, 1, 1},
      {"start above the count", 9, {key::kEnter}, 4, 4},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(c.name);
    console::ClearScreen();
    AddMainMenu();
    for (int k : c.keys) keys_->PushKey(k);
    // Passed by reference: the start item goes in and the result comes out, 0 included.
    int choice = c.start;
    EXPECT_EQ(console::MenuChoice(choice), c.result);
    EXPECT_EQ(choice, c.result);
    // Nothing left over shows that the menu did not end before the last scripted key.
    EXPECT_EQ(keys_->pending_keys(), 0u);
    EXPECT_EQ(ItemsIn(console::GetScreen(), A(0, 7)), std::vector<int>{c.highlighted});
    EXPECT_EQ(ItemsIn(console::GetScreen(), A(7, 0)).size(), 3u);
    EXPECT_EQ(Row(4 + 2 * (c.highlighted - 1), 2, 76), kMainMenu[c.highlighted - 1]);
  }
}

// The search begins at the top of the list, not at the current item: from item 3, "apple", the key
// 'a' goes to item 1. Leading blanks are skipped, so "  alpha" matches by its third character, and
// a code above 0x7F such as 0xA5 matches too.
TEST_F(Menu, FirstLetterMatchesUpperCasedInListOrder) {
  const struct {
    int key;
    int result;
  } cases[] = {{'A', 1}, {'a', 1}, {'b', 2}, {0xA5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    console::AddPrompt(1, 0, "  alpha");
    console::AddPrompt(2, 0, "Beta");
    console::AddPrompt(3, 0, "apple");
    console::AddPrompt(4, 0, "\xA5 ogonek");
    keys_->PushKey(c.key);
    int choice = 3;
    EXPECT_EQ(console::MenuChoice(choice), c.result);
    EXPECT_EQ(CellAt(c.result, c.result == 1 ? 2 : 0).attr, A(0, 7));
  }
}

TEST_F(Menu, CursorHiddenDuringAndRestoredAfterOnRow23) {
  console::SetCursorState(1);
  AddMainMenu();
  keys_->PushKeys({key::kDown, key::kEnter});
  int choice = 1;
  console::MenuChoice(choice);
  EXPECT_EQ(keys_->last_shown().cursor_state, 0);  // as shown during the last key wait
  EXPECT_EQ(console::CursorState(), 1);
  EXPECT_EQ(console::CursorRow(), 23);
  EXPECT_EQ(console::CursorColumn(), 0);

  // The list was emptied: the next menu has no prompts, returns 0 and waits for nothing.
  console::SetCursorPos(5, 5);
  choice = 2;
  EXPECT_EQ(console::MenuChoice(choice), 0);
  EXPECT_EQ(choice, 0);
  // An empty menu leaves the cursor where it was instead of moving it to row 23.
  EXPECT_EQ(console::CursorRow(), 5);
}

// Keeps every screen shown, so a test can see the menu at each key wait.
class RecordingPresenter : public console::HeadlessPresenter {
 public:
  void Show(const console::Screen& screen) override {
    // The base class must still see the screen, since its own record of shows and its key script
    // stay in use.
    HeadlessPresenter::Show(screen);
    shown.push_back(screen);
  }
  std::vector<console::Screen> shown;
};

TEST_F(Menu, HighlightFollowsTheKeysInTheEnhancedColour) {
  auto recorder = std::make_unique<RecordingPresenter>();
  // The console takes ownership of the recorder, so this plain pointer is kept to script keys and
  // read the screens. keys_ is not the presenter here.
  RecordingPresenter* shown = recorder.get();
  console::SetPresenter(std::move(recorder));
  console::SetColor("W/N,W+/RG");
  AddMainMenu();
  shown->PushKeys({key::kDown, key::kDown, key::kUp, '4'});
  int choice = 1;
  EXPECT_EQ(console::MenuChoice(choice), 4);
  // The highlight at each of the four waits. The key '4' arrives at the last one, so its highlight
  // on item 4 appears in no recorded screen and is checked in the model afterwards.
  const std::vector<int> expected_at_wait[] = {{1}, {2}, {3}, {2}};
  ASSERT_EQ(shown->shown.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(ItemsIn(shown->shown[i], A(15, 6)), expected_at_wait[i]) << "wait " << i;
    EXPECT_EQ(ItemsIn(shown->shown[i], A(7, 0)).size(), 3u) << "wait " << i;
  }
  EXPECT_EQ(ItemsIn(console::GetScreen(), A(15, 6)), std::vector<int>{4});
}

}  // namespace
}  // namespace console_test
