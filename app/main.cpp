// The scale test console: the terminal is taken over, MAIN runs, and the program ends through its
// exit steps (the console is released last, leaving the final screen visible).
#include <cstdio>
#include <string>

#include "app/main_menu.h"
#include "console/console.h"
#include "console/terminal_presenter.h"
#include "platform/lifecycle.h"

int main() {
  platform::PrepareProcess();  // before the terminal is taken: its mode now is the one to restore
  std::string error;
  std::unique_ptr<console::TerminalPresenter> presenter = console::TerminalPresenter::Open(&error);
  if (!presenter) {
    std::fprintf(stderr, "scaletest: %s\n", error.c_str());
    return 1;
  }
  console::SetPresenter(std::move(presenter));
  app::MAIN();
  platform::EndProgram(0);
}
