// The transcript (--log FILE): one line per command sent to the scale and per reply captured,
// with the local time, port, speed and the bytes escaped, and for a reply its length, first code
// and the milliseconds from the command to its first and last byte. A header opens each run;
// port initialisations and the end of the run have lines of their own.
//
// The screen never waits for the file: lines go to a writer thread through a queue and on to the
// file one by one as they come (a crash keeps everything handed over before it), each whole and at
// the end of the file, so that stations sharing one transcript keep every line. A write that fails
// stops the transcript; the failure is reported once (TakeFailure) and the run goes on. The end of
// the run waits a few seconds at most for the last lines: a file system that stops answering
// costs those lines, which are counted, never the run's end.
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
  // How long the end of a run waits for the last lines to reach the file.
  static constexpr int64_t kCloseWaitMs = 3000;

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
  // Writes what is queued, waiting at most kCloseWaitMs, then ends the writer; nothing is logged
  // afterwards. Lines that could not be written by then make a failure that says how many.
  void Close();
  // The reason the transcript stopped, once; empty while it works or after it was taken.
  std::string TakeFailure();

 private:
  // What the writer thread uses. It outlives the Transcript when the thread is left behind in a
  // write that does not come back: the thread keeps it, and it is never destroyed then.
  struct Shared {
    std::unique_ptr<platform::LineAppender> file;
    std::mutex mutex;
    std::condition_variable wake;      // lines queued, or closing
    std::condition_variable finished;  // the writer has handed over everything
    std::deque<std::string> queue;
    int64_t queued_lines = 0;  // every line taken into the queue
    bool closing = false;
    bool writer_done = false;
    bool left_behind = false;
    bool failed = false;
    std::string failure;
    bool failure_taken = false;
  };

  Transcript(std::unique_ptr<platform::LineAppender> file, std::string_view version);
  void WriteHeaderOnce();
  void Queue(std::string line);
  void LogSent(int port, std::string_view line, int64_t sent_ms, const std::string& failure);
  void LogCapture(int port, const Capture& capture);
  void LogSettings(int port, int speed, bool stored);
  void LogInit(int port, int speed, int status);
  static void Writer(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::string version_;
  bool header_written_ = false;
  int64_t last_sent_ms_ = -1;  // when the last command went out (monotonic)
  std::thread writer_;
};

}  // namespace app
