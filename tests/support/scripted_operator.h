// An operator with scripted answers for the tests: every question it is asked is noted as one
// line of text, error questions take their answers from a queue, and Stop throws Stopped instead
// of ending the process, so a test sees what the library asked before the end. Installed for its
// lifetime.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/operator.h"

namespace testing_support {

class ScriptedOperator : public platform::Operator {
 public:
  struct Stopped {
    int exit_code;
  };

  ScriptedOperator() : previous_(platform::SetOperator(this)) {}
  ~ScriptedOperator() override { platform::SetOperator(previous_); }
  ScriptedOperator(const ScriptedOperator&) = delete;
  ScriptedOperator& operator=(const ScriptedOperator&) = delete;

  // An error question with no answer queued fails the test and answers Quit, which the library
  // takes to the end of the program (Stopped).
  platform::ErrorChoice ChooseAfterError(const std::string& message, bool can_retry,
                                         bool can_default) override {
    asked.push_back("choose: " + message + (can_retry ? " [retry]" : "") +
                    (can_default ? " [default]" : ""));
    if (choices.empty()) {
      ADD_FAILURE() << "unexpected error question: " << message;
      return platform::ErrorChoice::kQuit;
    }
    const platform::ErrorChoice choice = choices.front();
    choices.pop_front();
    return choice;
  }
  void KeepMessageArea() override { asked.push_back("keep message area"); }
  void RestoreMessageArea() override { asked.push_back("restore message area"); }
  void ShowNotice(const std::string& text) override { asked.push_back("notice: " + text); }
  void ShowMessage(const std::string& text) override { asked.push_back("message: " + text); }
  void ShowAt(int row, int column, const std::string& text) override {
    asked.push_back("at " + std::to_string(row) + "," + std::to_string(column) + ": " + text);
  }
  void Report(const std::vector<std::string>& lines) override {
    for (const std::string& line : lines) asked.push_back("report: " + line);
  }
  void SayLine(const std::vector<std::string>& values) override {
    std::string line = "say:";
    for (const std::string& value : values) line += " [" + value + "]";
    asked.push_back(line);
  }
  void Pause(double seconds) override {
    asked.push_back("pause " + std::to_string(static_cast<int>(seconds * 1000)) + " ms");
  }
  int WaitKey() override {
    asked.push_back("wait key");
    return 13;
  }
  void Stop(int exit_code) override { throw Stopped{exit_code}; }

  std::vector<std::string> asked;
  std::deque<platform::ErrorChoice> choices;

 private:
  platform::Operator* previous_;
};

}  // namespace testing_support
