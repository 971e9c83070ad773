// The transcript (--log FILE): one line per command sent to the scale and per reply captured,
// with the local time, port, speed and the bytes escaped, and for a reply its length, first code
// and the milliseconds from the command to its first and last byte. A header opens each run;
// port initialisations and the end of the run have lines of their own.
//
// The screen never waits for the file: lines go to a writer thread through a queue and are
// written one by one as they come (a crash keeps everything written before it). A write that
// fails stops the transcript; the failure is reported once (TakeFailure) and the run goes on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/scale_commands.h"
#include "platform/files.h"

namespace app {

class Transcript {
 public:
  // Opens FILE for appending; the header names the program's version. nullptr with the reason
  // in `error` when it cannot be opened.
  static std::unique_ptr<Transcript> Open(std::string_view file, std::string_view version,
                                          std::string* error);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Routes the scale commands' trace here (port and speed from the application state).
  void Attach();
  // A line of its own ("end of run", "speed 2400: clean line"), after the header.
  void Note(std::string_view text);
  // Writes what is queued, then ends the writer thread; nothing is logged afterwards.
  void Close();
  // The reason the transcript stopped, once; empty while it works or after it was taken.
  std::string TakeFailure();

 private:
  Transcript(platform::File file, std::string_view version);
  void WriteHeaderOnce();
  void Queue(std::string line);
  void LogSent(int port, std::string_view line, int64_t sent_ms);
  void LogCapture(int port, const Capture& capture);
  void LogSettings(int port, int speed, bool stored);
  void LogInit(int port, int speed, int status);
  void Writer();

  platform::File file_;  // used by the writer thread only
  std::string version_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool closing_ = false;
  bool failed_ = false;
  std::string failure_;
  bool failure_taken_ = false;
  bool header_written_ = false;
  int64_t last_sent_ms_ = -1;  // when the last command went out (monotonic)
  std::thread writer_;
};

}  // namespace app
