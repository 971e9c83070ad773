#include "console/console_state.h"

#include <utility>

#include "platform/lifecycle.h"
#include "platform/process_state.h"
#include "platform/wait_hook.h"

namespace console {
namespace {

const platform::StatePiece<ConsoleState> kState(platform::StateLayer::kConsole);

// Serves before a presenter is installed and after the console was released: nothing is shown,
// and a key wait, which nobody could answer, ends the program loudly instead of hanging.
class DetachedPresenter : public Presenter {
 public:
  void Show(const Screen&) override {}
  int ReadKey(int) override { platform::EndOnBrokenInvariant("a key wait without a console"); }
};

// Runs before every serial, socket and lock wait, once per byte read: it must cost nothing when
// the model has not changed since it was last shown.
void ShowIfChanged() {
  const ConsoleState& state = State();
  if (!state.presenter) return;
  const Screen& screen = state.screen;
  if (screen.version() == state.shown_version && screen.cursor_row == state.shown_cursor_row &&
      screen.cursor_column == state.shown_cursor_column &&
      screen.cursor_state == state.shown_cursor_state) {
    return;
  }
  Flush();
}

}  // namespace

ConsoleState& State() { return kState.Get(); }

void SetPresenter(std::unique_ptr<Presenter> presenter) {
  // A wait in a lower layer (a serial read, a lock) shows first what the program has drawn.
  platform::SetBeforeWaitHook(ShowIfChanged);
  State().presenter = std::move(presenter);
  State().shown_version = UINT64_MAX;  // the new presenter has shown nothing yet
}

Presenter& GetPresenter() {
  ConsoleState& state = State();
  if (!state.presenter) state.presenter = std::make_unique<DetachedPresenter>();
  return *state.presenter;
}

Screen& GetScreen() { return State().screen; }

void Flush() {
  ConsoleState& state = State();
  GetPresenter().Show(state.screen);
  state.shown_version = state.screen.version();
  state.shown_cursor_row = state.screen.cursor_row;
  state.shown_cursor_column = state.screen.cursor_column;
  state.shown_cursor_state = state.screen.cursor_state;
}

void ReleaseConsole() {
  ConsoleState& state = State();
  if (!state.presenter) return;
  state.presenter->Show(state.screen);
  state.presenter->Release();
  // A second release (the hook after an explicit call) finds nothing to do.
  state.presenter.reset();
}

}  // namespace console
