// A presenter for tests and for runs without a terminal: it shows nothing (it keeps a copy of the
// last model it was asked to show) and takes keys from a script the test fills.
//
// Waits follow the installed clock. A timed wait that the script cannot answer advances a
// FakeClock by the time it would have waited, or really sleeps on the system clock. A key pushed
// with a delay arrives that many milliseconds after it was pushed, so a test can press a key in
// the middle of a wait.
//
// An unlimited wait with nothing left in the script would hang for ever in a real console; here
// it fails loudly instead: it sets starved() and throws StarvedWait, whose message says which
// wait went without a key. GoogleTest reports the exception as a failure of the running test.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "console/presenter.h"
#include "console/screen.h"

namespace console {

class HeadlessPresenter : public Presenter {
 public:
  class StarvedWait : public std::logic_error {
   public:
    using std::logic_error::logic_error;
  };

  void Show(const Screen& screen) override;
  int ReadKey(int timeout_ms) override;
  void Release() override { released_ = true; }

  // Keys available at once, in order.
  void PushKey(int key);
  void PushKeys(std::initializer_list<int> keys);
  // Every byte of the text as one key (character codes 0-255).
  void PushText(std::string_view text);
  // A key that arrives delay_ms after now on the installed clock (after any key already queued).
  void PushKeyAfter(int64_t delay_ms, int key);

  size_t pending_keys() const { return script_.size(); }
  int show_count() const { return show_count_; }
  const Screen& last_shown() const { return last_shown_; }
  bool starved() const { return starved_; }
  bool released() const { return released_; }
  // Milliseconds spent in timed and delayed-key waits, measured on the installed clock.
  int64_t waited_ms() const { return waited_ms_; }

 private:
  struct ScriptedKey {
    int key;
    int64_t arrives_ms;  // on the installed clock's monotonic time
  };
  // Lets time pass until the given monotonic time: the fake clock moves, the real one is slept on.
  void PassTimeUntil(int64_t when_ms);

  std::deque<ScriptedKey> script_;
  Screen last_shown_;
  int show_count_ = 0;
  bool starved_ = false;
  bool released_ = false;
  int64_t waited_ms_ = 0;
};

}  // namespace console
