#include "console/console_state.h"

#include <utility>

#include "console/headless_presenter.h"
#include "platform/lifecycle.h"

namespace console {

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

void SetPresenter(std::unique_ptr<Presenter> presenter) {
  if (!platform::HasReleaseHook(platform::kReleaseConsole)) {
    platform::AddReleaseHook(platform::kReleaseConsole, [] { ReleaseConsole(); });
  }
  State().presenter = std::move(presenter);
}

Presenter& GetPresenter() {
  ConsoleState& state = State();
  if (!state.presenter) state.presenter = std::make_unique<HeadlessPresenter>();
  return *state.presenter;
}

Screen& GetScreen() { return State().screen; }

void ResetConsoleForTests() {
  ConsoleState& state = State();
  state.screen = Screen();
  state.colors = ColorSet::Default();
  state.prompts.clear();
  state.fields.clear();
  state.insert_mode = false;
}

void Flush() { GetPresenter().Show(State().screen); }

void ReleaseConsole() {
  ConsoleState& state = State();
  if (!state.presenter) return;
  state.presenter->Show(state.screen);
  state.presenter->Release();
  // A second release (the hook after an explicit call) finds nothing to do.
  state.presenter.reset();
}

}  // namespace console
