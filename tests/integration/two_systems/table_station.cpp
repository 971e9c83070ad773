// One station of the two-system test, built for Linux and for Windows from this one file: it
// works on libramat.dbf in its working directory through the table layer, as the program does,
// and says on standard output what happened. two_systems_test.py runs one of each side by side.
//
//   create            a new parameter table with one record
//   store SPEED       lock record 1 once (no retry) and store the speed: "stored" or "refused"
//   hold SPEED [x]    lock record 1 (or open exclusively: x), store the speed, say "holding",
//                     keep the lock until standard input ends, then release: "released"
//   hold-file         lock the whole table, say "holding", keep it until standard input ends
//   hold-shared       only open the table shared (its sharing-mode read lock), likewise
//   hold-append       open the table shared and hold its append lock, as an append in progress
//                     does, likewise
//   open-x            open the table exclusively once: "opened" or "open refused"
//   append TAG        append a record (waiting for the append lock) with TAG in X_X:
//                     "appended" and the new record's number
//   read              the stored speed
//   work N M TAG      "ready", then once a file "go" exists N locked increments of record 1's
//                     speed, retrying refused locks, then M appends with TAG in X_X; "done" and
//                     the number of refused lock attempts
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "platform/file_name.h"
#include "platform/files.h"
#include "tables/error_handler.h"
#include "tables/lock_protocol.h"
#include "tables/tables.h"

namespace {

using namespace tables;

void Say(const std::string& text) {
  std::cout << text << std::endl;  // flushed: the other side waits for it
}

void WaitForEndOfInput() {
  for (std::string line; std::getline(std::cin, line);) {
  }
}

bool OpenParameters(bool shared) {
  SELECT_AREA(200);
  OPEN_TABLE("libramat", "par1", shared);
  if (NET_ERROR() || !AREA_USED()) {
    Say("open refused");
    return false;
  }
  GO_TOP();
  return true;
}

// Locks record 1, trying again for up to 60 s: others hold it for a moment at a time.
bool LockFirstRecord(long long* refusals) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!LOCK_RECORD()) {
    ++*refusals;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    GO_TOP();
  }
  return true;
}

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "create") {
    CREATE_TABLE("libramat", {{"COM1", "N", 1, 0}, {"PREDKOSC1", "N", 5, 0}, {"X_X", "C", 1, 0}});
    if (!OpenParameters(true)) return 1;
    APPEND_BLANK();
    FIELD_PUT("PREDKOSC1", Value(0));
    UNLOCK_ALL();
    Say("created");
  } else if (command == "store" && argc > 2) {
    if (!OpenParameters(true)) return 0;
    if (!LOCK_RECORD()) {
      Say("refused");
      return 0;
    }
    FIELD_PUT("PREDKOSC1", Value(std::atoi(argv[2])));
    UNLOCK_ALL();
    Say("stored");
  } else if (command == "hold" && argc > 2) {
    const bool exclusive = argc > 3 && std::string(argv[3]) == "x";
    if (!OpenParameters(!exclusive)) return 1;
    // Tried again as the working stations do: the station before may still be letting it go.
    long long refusals = 0;
    if (!LockFirstRecord(&refusals)) {
      Say("lock refused");
      return 1;
    }
    FIELD_PUT("PREDKOSC1", Value(std::atoi(argv[2])));
    Say("holding");
    WaitForEndOfInput();
    UNLOCK_ALL();
    CLOSE_TABLE();
    Say("released");
  } else if (command == "hold-file" || command == "hold-shared" || command == "hold-append") {
    if (!OpenParameters(true)) return 1;
    if (command == "hold-file" && !LOCK_FILE()) return 1;
    // A second open of the table holds the append byte, as another workarea's append would.
    platform::File append_holder;
    if (command == "hold-append") {
      platform::OpenFlags flags;
      flags.write = true;
      append_holder = platform::File::Open("libramat.dbf", flags);
      if (!append_holder.Lock(lock_protocol::kAppendByte, 1, platform::LockKind::kExclusive,
                              false)) {
        return 1;
      }
    }
    Say("holding");
    WaitForEndOfInput();
    append_holder = platform::File();
    UNLOCK_ALL();
    CLOSE_TABLE();
    Say("released");
  } else if (command == "open-x") {
    if (!OpenParameters(false)) return 0;
    Say("opened");
  } else if (command == "append" && argc > 2) {
    if (!OpenParameters(true)) return 1;
    APPEND_BLANK();
    if (NET_ERROR()) return 3;
    const long long record = static_cast<long long>(RECORD_NO());
    FIELD_PUT("X_X", Value(argv[2]));
    UNLOCK_ALL();
    Say("appended " + std::to_string(record));
  } else if (command == "read") {
    if (!OpenParameters(true)) return 0;
    Say(std::to_string(static_cast<long long>(FIELD_GET("PREDKOSC1").number())));
  } else if (command == "work" && argc > 4) {
    if (!OpenParameters(true)) return 1;
    // All stations start together once the file "go" appears, so that they really contend.
    Say("ready");
    // Bounded, so that a station whose test has gone does not stay behind.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!platform::Exists("go")) {
      if (std::chrono::steady_clock::now() > give_up) return 4;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    long long refusals = 0;
    for (int i = 0; i < std::atoi(argv[2]); ++i) {
      GO_TOP();
      if (!LockFirstRecord(&refusals)) return 2;
      const double count = FIELD_GET("PREDKOSC1").number();
      // Held a moment, as a station that does some work does: the others must meet the lock.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      FIELD_PUT("PREDKOSC1", Value(count + 1));
      UNLOCK_ALL();
    }
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
      APPEND_BLANK();
      if (NET_ERROR()) return 3;
      FIELD_PUT("X_X", Value(argv[4]));
      UNLOCK_ALL();
    }
    Say("done " + std::to_string(refusals));
  } else {
    std::fprintf(
        stderr,
        "usage: table_station "
        "create|store|hold|hold-file|hold-shared|hold-append|open-x|append|read|work ...\n");
    return 64;
  }
  CLOSE_TABLE();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::EnableFileNameRule();
  // Every error is shown on standard error and answered as the silent ones are, or by giving up.
  SetErrorHandler([](const ErrorRecord& record) {
    std::fprintf(stderr, "%s\n", ErrorMessage(record).c_str());
    return SilentAnswer(record).value_or(ErrorAnswer::kDefault);
  });
  return Run(argc, argv);
}
