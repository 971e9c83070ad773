// For the scale command tests: a serial-link fixture whose console records every screen it was
// asked to show (message windows come and go within one operation), and a scripted scale that
// answers command lines from a thread on the pty's master end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "platform/clock.h"
#include "platform/pseudo_terminal.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/port_fixture.h"

namespace app_scale_test {

class RecordingPresenter : public console::HeadlessPresenter {
 public:
  void Show(const console::Screen& screen) override {
    HeadlessPresenter::Show(screen);
    if (shown_.empty() || shown_.back().version() != screen.version()) shown_.push_back(screen);
  }
  // True when some screen shown had the text on the row.
  bool EverShowed(int row, const std::string& text) const {
    for (const console::Screen& screen : shown_) {
      if (screen.RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::vector<console::Screen> shown_;
};

class ScaleTest : public seriallink_test::PortTest {
 protected:
  void SetUp() override {
    PortTest::SetUp();
    auto presenter = std::make_unique<RecordingPresenter>();
    recorder_ = presenter.get();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
  }

  RecordingPresenter* recorder_ = nullptr;
};

// Plays the scale on a pty: for each reply in order it waits for one command line (up to its
// LF), keeps it, pauses, and writes the reply. Lines() waits for the thread and returns them.
class ScriptedScale {
 public:
  ScriptedScale(platform::PseudoTerminal& pty, std::vector<std::string> replies, int pause_ms = 0)
      : thread_([this, &pty, replies, pause_ms] {
          for (const std::string& reply : replies) {
            std::string line;
            char c;
            while (line.empty() || line.back() != '\n') {
              if (pty.Read(&c, 1, 3000) != 1) return;
              line.push_back(c);
            }
            lines_.push_back(line);
            if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
            pty.Write(reply.data(), reply.size());
          }
        }) {}
  ~ScriptedScale() {
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<std::string>& Lines() {
    if (thread_.joinable()) thread_.join();
    return lines_;
  }

 private:
  std::vector<std::string> lines_;
  std::thread thread_;
};

// A row of the model padded to 80 columns from the text.
inline std::string Padded(const std::string& text) {
  return text.size() >= 80 ? text.substr(0, 80) : text + std::string(80 - text.size(), ' ');
}

}  // namespace app_scale_test
