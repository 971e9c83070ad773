// A fresh station for each test of the port parameters: its own working directory, the
// application state at its initial values, a headless console with a fake clock (waits take no
// time but are counted), the table layer and the serial link reset, an error handler that keeps
// the default handler's silent rules and records every other error instead of showing it (and
// answers Default), and helpers that read and write tables with the
// independent python3-dbfread and python3-dbf.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "console/console.h"
#include "platform/clock.h"
#include "platform/file_name.h"
#include "platform/pseudo_terminal.h"
#include "platform/testing/hooks.h"
#include "seriallink/port_facade.h"
#include "seriallink/serial_driver.h"
#include "tables/error_handler.h"
#include "tables/tables.h"
#include "tests/support/fake_clock.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/process_state.h"
#include "tests/support/scale_lines.h"
#include "tests/support/table_fixture.h"
#include "tests/support/temp_dir.h"

namespace params_test {

using table_testing::ReadFile;
using table_testing::WriteFile;

// Runs a script with the system interpreter (Debian's python3-* packages live there); returns
// standard output and error together, the exit status in `status`.
inline std::string RunPython(const std::string& script, int* status) {
  WriteFile("params_script.py", script);
  *status = std::system("/usr/bin/python3 params_script.py > params_script.out 2>&1");
  std::string output = ReadFile("params_script.out");
  std::remove("params_script.py");
  std::remove("params_script.out");
  return output;
}

// Every record of a table as python3-dbfread reads it, one line per record:
// "COM1=1 PREDKOSC1=9600 X_X=''", a blank number as None.
inline std::string DbfreadRecords(const std::string& file) {
  int status = 0;
  std::string output = RunPython(
      "try:\n"
      "    from dbfread import DBF\n"
      "except ImportError:\n"
      "    print('python3-dbfread is missing: install the Debian package python3-dbfread')\n"
      "    raise SystemExit(2)\n"
      "for record in DBF('" +
          file +
          "', load=True):\n"
          "    print(' '.join('%s=%r' % item for item in record.items()))\n",
      &status);
  EXPECT_EQ(status, 0) << output;
  return output;
}

// Writes a table of the older structure (no COM1) with python3-dbf: PREDKOSC1 N 5 0 and X_X C 1,
// one record per speed.
inline void WriteOldParamTable(const std::string& file, const std::vector<int>& speeds) {
  std::string rows;
  for (int speed : speeds) rows += "    table.append((" + std::to_string(speed) + ", 'x'))\n";
  int status = 0;
  const std::string output = RunPython(
      "try:\n"
      "    import dbf\n"
      "except ImportError:\n"
      "    print('python3-dbf is missing: install the Debian package python3-dbf')\n"
      "    raise SystemExit(2)\n"
      "table = dbf.Table('" +
          file +
          "', 'PREDKOSC1 N(5,0); X_X C(1)', dbf_type='db3')\n"
          "table.open(dbf.READ_WRITE)\n"
          "with table:\n" +
          (rows.empty() ? std::string("    pass\n") : rows) + "table.close()\n",
      &status);
  ASSERT_EQ(status, 0) << output;
}

// Installed for its lifetime: what the default handler would keep silent stays silent; every
// error it would show in a dialog is recorded and answered with Default.
class ShownErrors {
 public:
  ShownErrors() {
    previous_ = tables::SetErrorHandler([this](const tables::ErrorRecord& record) {
      if (std::optional<tables::ErrorAnswer> silent = tables::SilentAnswer(record)) return *silent;
      seen.push_back(record);
      return tables::ErrorAnswer::kDefault;
    });
  }
  ~ShownErrors() { tables::SetErrorHandler(previous_); }
  ShownErrors(const ShownErrors&) = delete;
  ShownErrors& operator=(const ShownErrors&) = delete;

  std::vector<tables::ErrorRecord> seen;

 private:
  tables::ErrorHandler previous_;
};

inline std::vector<tables::FieldRow> ParameterFields() { return table_testing::ParameterFields(); }

// A parameter table of the current structure with one record.
inline void WriteParamTable(int port, int speed) {
  tables::CREATE_TABLE("libramat", ParameterFields());
  const int area = tables::CURRENT_AREA();
  tables::SELECT_AREA(50);
  tables::OPEN_TABLE("libramat", "", false);
  tables::APPEND_BLANK();
  tables::FIELD_PUT("COM1", tables::Value(port));
  tables::FIELD_PUT("PREDKOSC1", tables::Value(speed));
  tables::CLOSE_TABLE();
  tables::SELECT_AREA(area);
}

class ParamsTest : public ::testing::Test {
 protected:
  ParamsTest() {
    platform::EnableFileNameRule();
    platform::SetClock(&clock_);
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    keys_ = presenter.get();
    console::SetPresenter(std::move(presenter));
  }
  ~ParamsTest() override {
    testing_support::ResetSerialLink();
    tables::CloseAllTables();
    tables::SetNetError(false);
    platform::SetClock(nullptr);
  }

  // A pseudo-terminal linked into the working directory as "com" + port: the scale's side.
  platform::PseudoTerminal& AddScale(int port) { return scales_.Add("com" + std::to_string(port)); }

  // What the program wrote to the pty within wait_ms.
  static std::string Received(platform::PseudoTerminal& pty, int wait_ms = 200) {
    return testing_support::ScaleLines::Received(pty, wait_ms);
  }

  // The text of a row on the screen the presenter showed last (before the last key wait).
  std::string ShownRow(int row, int column = 0, int length = -1) const {
    return keys_->last_shown().RowText(row, column, length);
  }

  testing_support::ProcessReset reset_;
  testing_support::ScopedWorkDir dir_;
  platform::FakeClock clock_{platform::LocalTime{2015, 3, 17, 10, 0, 0, 0}};
  console::HeadlessPresenter* keys_ = nullptr;
  ShownErrors errors_;
  testing_support::ScaleLines scales_;
};

}  // namespace params_test
