// The console layer: one console per process, drawn through the screen model and shown by the
// installed presenter. Colours, writing, clearing, boxes, saved areas, key waits, the menu of
// prompts and input fields with their modal read.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/presenter.h"
#include "console/screen.h"

namespace console {

// --- Set-up -------------------------------------------------------------------------------------

// Installs the presenter (owned). Until one is installed nothing is shown, and a key wait ends
// the program with a message (nobody could answer it).
void SetPresenter(std::unique_ptr<Presenter> presenter);
Presenter& GetPresenter();
// The model every operation draws on.
Screen& GetScreen();
// Shows the model now (drawing operations show it before every key wait anyway).
void Flush();
// Shows the model a last time and gives the terminal back (once; later calls do nothing). The
// program runs it as one of its release steps (app/release_steps.h).
void ReleaseConsole();

// --- Values -------------------------------------------------------------------------------------

// A value as the console writes it: a text as it is, an integer right-aligned in 10 columns (write
// at) or plain (write on console), a truth value as "T"/"F" (write at) or ".T."/".F." (console).
class Value {
 public:
  enum class Kind { kText, kInteger, kLogical };
  Value(const char* text) : kind_(Kind::kText), text_(text) {}
  Value(std::string_view text) : kind_(Kind::kText), text_(text) {}
  Value(const std::string& text) : kind_(Kind::kText), text_(text) {}
  Value(int number) : kind_(Kind::kInteger), integer_(number) {}
  Value(long number) : kind_(Kind::kInteger), integer_(number) {}
  Value(long long number) : kind_(Kind::kInteger), integer_(number) {}
  Value(bool logical) : kind_(Kind::kLogical), logical_(logical) {}

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  long long integer() const { return integer_; }
  bool logical() const { return logical_; }

 private:
  Kind kind_;
  std::string text_;
  long long integer_ = 0;
  bool logical_ = false;
};

// --- Colours ------------------------------------------------------------------------------------

// Sets the colour set from a colour string such as "W/N,W+/RG"; returns the text that was
// in force before.
std::string SetColor(std::string_view color_string);
// Returns the current colour string (five entries); setting it again restores the set.
std::string GetColor();
// Always true: this console reports a colour display.
bool IsColor();

// --- Drawing ------------------------------------------------------------------------------------

void ClearArea(int top, int left, int bottom, int right);  // cursor to top, left
void ClearScreen();                                        // whole screen, cursor to 0, 0
void DrawBox(int top, int left, int bottom, int right, int frame_type);  // 2 double, else single

struct SavedArea {
  int top = 0, left = 0, bottom = -1, right = -1;
  std::vector<Cell> cells;
};
SavedArea SaveArea(int top, int left, int bottom, int right);
void RestoreArea(const SavedArea& area);

void SetCursorPos(int row, int column);
int CursorRow();
int CursorColumn();
// Sets 0 (hidden) or 1 (normal); returns the previous state.
int SetCursorState(int state);
int CursorState();

void WriteAt(int row, int column, const Value& value);
// Write on console: values joined with one blank, console handling of CR, LF, BS, BEL.
void WriteOnConsole(const std::vector<Value>& values);
// New line (CR LF), then as WriteOnConsole.
void NewLine(const std::vector<Value>& values = {});

// --- Keys ---------------------------------------------------------------------------------------

// Without an argument: a key already waiting or 0. With seconds > 0: waits up to that long
// (millisecond resolution). With 0: waits without limit. A negative time does not wait. The key
// returned is consumed. Every wait shows the model first.
int WaitKey();
int WaitKey(double seconds);

// --- Menu of prompts ----------------------------------------------------------------------------

void AddPrompt(int row, int column, std::string_view text);
// Runs the menu over the prompt list; returns the choice (1-based) or 0 and stores it in choice.
int MenuChoice(int& choice);

// --- Input fields -------------------------------------------------------------------------------

// What a field edits: a number or a text variable.
struct Binding {
  bool is_number = false;
  std::function<double()> get_number;
  std::function<void(double)> set_number;
  std::function<std::string()> get_text;
  std::function<void(const std::string&)> set_text;
};
Binding Bind(int& variable);
Binding Bind(std::string& variable);

struct Field;  // defined in console/input_field.h

// Defines a field at the cursor position and appends it to the field list (GETLIST).
Field& DefineField(Binding binding, std::string_view name, std::string_view picture,
                   std::function<bool()> valid = {});
void DisplayField(Field& field);
// The modal read over the field list; true when any field stored a new value.
bool ReadFields();
void DiscardFields();
size_t FieldCount();

}  // namespace console
