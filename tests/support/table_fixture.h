// Shared pieces of the table tests: a handler that records every raised error and answers from a
// script, file helpers, and a fixture with its own working directory and a clean workarea table.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/file_name.h"
#include "platform/testing/hooks.h"
#include "tables/error_handler.h"
#include "tables/tables.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_helpers.h"
#include "tests/support/process_state.h"
#include "tests/support/temp_dir.h"

namespace table_testing {

// Installed for its lifetime. Answers Default unless answers were queued.
class RecordingHandler {
 public:
  RecordingHandler() {
    previous_ = tables::SetErrorHandler([this](const tables::ErrorRecord& record) {
      seen.push_back(record);
      if (answers.empty()) return tables::ErrorAnswer::kDefault;
      tables::ErrorAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    });
  }
  ~RecordingHandler() { tables::SetErrorHandler(previous_); }

  std::vector<std::string> Descriptions() const {
    std::vector<std::string> out;
    for (const auto& record : seen) out.push_back(record.description);
    return out;
  }

  std::vector<tables::ErrorRecord> seen;
  std::deque<tables::ErrorAnswer> answers;

 private:
  tables::ErrorHandler previous_;
};

using testing_support::ReadFile;
using testing_support::WriteFile;

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The parameter table's field list.
inline std::vector<tables::FieldRow> ParameterFields() {
  return {{"COM1", "N", 1, 0}, {"PREDKOSC1", "N", 5, 0}, {"X_X", "C", 1, 0}};
}

class TableTest : public ::testing::Test {
 protected:
  TableTest() {
    platform::EnableFileNameRule();  // as the program does first thing
    platform::SetClock(&clock_);
  }
  ~TableTest() override {
    tables::CloseAllTables();
    tables::SetNetError(false);
    platform::SetClock(nullptr);
  }

  testing_support::ProcessReset reset_;
  testing_support::ScopedWorkDir dir_;
  platform::FakeClock clock_{platform::LocalTime{2015, 3, 17, 10, 0, 0, 0}};
  RecordingHandler handler_;
};

}  // namespace table_testing
