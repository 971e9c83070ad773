// A fresh serial link for each test: its own working directory, the driver and the facade reset,
// a headless console whose key script the test fills, and pseudo-terminals linked in as "comN"
// that play the scale.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/pseudo_terminal.h"
#include "seriallink/port_facade.h"
#include "seriallink/serial_driver.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/scale_lines.h"
#include "tests/support/temp_dir.h"

namespace seriallink_test {

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ResetProcessStateForTests();
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
  }
  void TearDown() override { testing_support::ResetSerialLink(); }

  // A new pty linked into the working directory as "com" + port.
  platform::PseudoTerminal& AddScale(int port) { return scales_.Add("com" + std::to_string(port)); }

  // What the program wrote to the pty within wait_ms.
  static std::string Received(platform::PseudoTerminal& pty, int wait_ms = 100) {
    return testing_support::ScaleLines::Received(pty, wait_ms);
  }

  static std::string Row(int row) { return console::GetScreen().RowText(row); }

  testing_support::ScopedWorkDir dir_;
  testing_support::ScaleLines scales_;
  console::HeadlessPresenter* keys_ = nullptr;
};

}  // namespace seriallink_test
