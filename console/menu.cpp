// The menu of prompts: a column of texts drawn by AddPrompt, one of which MenuChoice lets the user
// pick with the arrow keys, Home/End, Enter or the first letter of a prompt.
#include <algorithm>

#include "console/console.h"
#include "console/console_state.h"
#include "console/keys.h"
#include "platform/ascii.h"

namespace console {
namespace {

// The first non-blank character of a prompt, upper-cased, or 0.
int FirstLetter(const std::string& text) {
  for (char c : text) {
    if (c == ' ') continue;
    return platform::ascii::ToUpper(static_cast<unsigned char>(c));
  }
  return 0;
}

int KeyLetter(int key) {
  if (key < 1 || key > 255) return -1;  // no character: matches nothing
  return platform::ascii::ToUpper(key);
}

// The first prompt whose first non-blank character is the key's character, upper-cased both.
int MatchingPrompt(const std::vector<Prompt>& prompts, int key) {
  const int letter = KeyLetter(key);
  for (size_t i = 0; i < prompts.size(); ++i) {
    if (FirstLetter(prompts[i].text) == letter) return static_cast<int>(i);
  }
  return -1;
}

void DrawPrompt(const Prompt& prompt, ColorSlot slot) {
  PutText(prompt.row, prompt.column, prompt.text, State().colors.slots[slot]);
}

}  // namespace

void AddPrompt(int row, int column, std::string_view text) {
  Prompt prompt{row, column, std::string(text)};
  DrawPrompt(prompt, kStandard);
  State().prompts.push_back(std::move(prompt));
}

int MenuChoice(int& choice) {
  ConsoleState& state = State();
  const std::vector<Prompt> prompts = std::move(state.prompts);
  state.prompts.clear();
  const int count = static_cast<int>(prompts.size());
  if (count == 0) {
    choice = 0;
    return 0;
  }
  int current = std::clamp(choice, 1, count) - 1;
  const int saved_cursor = SetCursorState(0);
  struct CursorRestore {
    int state;
    ~CursorRestore() { SetCursorState(state); }
  } restore{saved_cursor};

  int result = 0;
  while (true) {
    DrawPrompt(prompts[static_cast<size_t>(current)], kEnhanced);
    const int key = WaitKey(0);
    if (key == key::kEsc) break;  // the highlight stays where it is
    int next = -1;
    bool chosen = false;
    switch (key) {
      case key::kDown:
      case key::kRight:
        next = std::min(current + 1, count - 1);
        break;
      case key::kUp:
      case key::kLeft:
        next = std::max(current - 1, 0);
        break;
      case key::kHome:
        next = 0;
        break;
      case key::kEnd:
        next = count - 1;
        break;
      case key::kEnter:
      case key::kPgUp:
      case key::kPgDn:
        next = current;
        chosen = true;
        break;
      default:
        next = MatchingPrompt(prompts, key);
        chosen = next >= 0;
        break;
    }
    if (next < 0) continue;  // a key without meaning here
    // The old highlight goes before the new one (or the chosen item) is drawn.
    DrawPrompt(prompts[static_cast<size_t>(current)], kStandard);
    current = next;
    if (chosen) {
      DrawPrompt(prompts[static_cast<size_t>(current)], kEnhanced);
      result = current + 1;
      break;
    }
  }
  choice = result;
  SetCursorPos(state.screen.rows() - 2, 0);
  return result;
}

}  // namespace console
