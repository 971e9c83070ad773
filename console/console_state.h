// The one console of the process, as the console's own files share it: the model, the installed
// presenter, the colour set, the prompt list, the field list and insert mode. Not for callers
// outside console/; they use console.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console/colors.h"
#include "console/console.h"
#include "console/input_field.h"
#include "console/presenter.h"
#include "console/screen.h"

namespace console {

struct Prompt {
  int row = 0;
  int column = 0;
  std::string text;
};

struct ConsoleState {
  Screen screen;
  std::unique_ptr<Presenter> presenter;
  ColorSet colors = ColorSet::Default();
  std::vector<Prompt> prompts;
  std::vector<std::unique_ptr<Field>> fields;  // GETLIST; pointers keep fields in place
  bool insert_mode = false;
  // The model as the presenter last showed it, so that a wait shows it only when it has changed.
  uint64_t shown_version = UINT64_MAX;
  int shown_cursor_row = -1;
  int shown_cursor_column = -1;
  int shown_cursor_state = -1;
};

ConsoleState& State();

// Writes text at a position in one attribute, cut at the right edge; the cursor ends after the
// full text. Shared by write at, prompts and fields.
void PutText(int row, int column, std::string_view text, Attr attr);

}  // namespace console
