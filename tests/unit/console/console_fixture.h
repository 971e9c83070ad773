// A fresh console for each test: the default colours, an empty model, a headless presenter whose
// key script the test fills, and a fake clock so that waits take no real time.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/console.h"
#include "platform/clock.h"
#include "platform/testing/hooks.h"
#include "tests/support/fake_clock.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"

namespace console_test {

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetProcessStateForTests();
    platform::SetClock(&clock_);
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
  }
  void TearDown() override { platform::SetClock(nullptr); }

  static console::Cell CellAt(int row, int column) { return console::GetScreen().At(row, column); }
  static std::string Row(int row, int column = 0, int length = -1) {
    return console::GetScreen().RowText(row, column, length);
  }
  // Fills every cell with one character, so tests can see what an operation left untouched.
  static void FillScreen(char c) {
    console::Screen& screen = console::GetScreen();
    for (int r = 0; r < screen.rows(); ++r) {
      for (int col = 0; col < screen.columns(); ++col) {
        screen.Put(r, col, console::Cell{static_cast<uint8_t>(c), console::Attr{2, 1}});
      }
    }
  }
  int64_t Elapsed() { return clock_.MonotonicMs(); }

  platform::FakeClock clock_;
  console::HeadlessPresenter* keys_ = nullptr;
};

inline console::Attr A(int fg, int bg) {
  return console::Attr{static_cast<uint8_t>(fg), static_cast<uint8_t>(bg)};
}

}  // namespace console_test
