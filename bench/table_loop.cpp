// The table layer doing what bench/dbf_loop.py makes python3-dbf do, on a copy of the same file:
// open the parameter table shared, change a number in record 1 N times (each under its record
// lock, as the settings screen does), append N records, close. Prints the time of each phase in
// milliseconds as JSON, for scripts/bench.
//
//   table_loop FILE N          FILE: a table with the fields COM1 and PREDKOSC1
//   table_loop --create FILE   makes that table with one record (1, 9600)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tables/error_handler.h"
#include "tables/tables.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Create(const std::string& file) {
  tables::CREATE_TABLE(file, {{"COM1", "N", 1, 0}, {"PREDKOSC1", "N", 5, 0}, {"X_X", "C", 1, 0}});
  tables::SELECT_AREA(200);
  tables::OPEN_TABLE(file, "par1", true);
  tables::APPEND_BLANK();
  tables::FIELD_PUT("COM1", tables::Value::Integer(1));
  tables::FIELD_PUT("PREDKOSC1", tables::Value::Integer(9600));
  tables::UNLOCK_ALL();
  tables::CLOSE_TABLE();
}

}  // namespace

int main(int argc, char** argv) {
  // Any raised error ends the run: a benchmark that skipped work would measure nothing.
  tables::SetErrorHandler([](const tables::ErrorRecord& record) -> tables::ErrorAnswer {
    std::fprintf(stderr, "table_loop: %s\n", tables::ErrorMessage(record).c_str());
    std::exit(1);
  });
  if (argc == 3 && std::string(argv[1]) == "--create") {
    Create(argv[2]);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: table_loop FILE N | table_loop --create FILE\n");
    return 2;
  }
  const std::string file = argv[1];
  const long n = std::strtol(argv[2], nullptr, 10);

  auto start = Clock::now();
  tables::SELECT_AREA(200);
  tables::OPEN_TABLE(file, "par1", true);
  if (tables::NET_ERROR()) return 1;
  const double open_ms = MsSince(start);

  start = Clock::now();
  for (long i = 0; i < n; ++i) {
    tables::GO_TOP();
    if (!tables::LOCK_RECORD()) return 1;
    tables::FIELD_PUT("PREDKOSC1", tables::Value::Integer(i % 10000));
    tables::UNLOCK_ALL();
  }
  const double update_ms = MsSince(start);

  start = Clock::now();
  for (long i = 0; i < n; ++i) {
    tables::APPEND_BLANK();
    if (tables::NET_ERROR()) return 1;
    tables::FIELD_PUT("COM1", tables::Value::Integer(1));
    tables::FIELD_PUT("PREDKOSC1", tables::Value::Integer(9600));
    tables::UNLOCK_ALL();
  }
  const double append_ms = MsSince(start);

  start = Clock::now();
  tables::CLOSE_TABLE();
  const double close_ms = MsSince(start);

  std::printf("{\"open\": %.4f, \"update\": %.4f, \"append\": %.4f, \"close\": %.4f}\n", open_ms,
              update_ms, append_ms, close_ms);
  return 0;
}
