// A presenter shows the screen model and delivers keys. The terminal presenter drives a real
// terminal; the headless presenter (tests) shows nothing and takes keys from a script.
#pragma once

#include <memory>

#include "console/screen.h"

namespace console {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // Brings the display up to date with the model (cells, cursor position and state).
  virtual void Show(const Screen& screen) = 0;
  // Waits for a key: timeout_ms < 0 without limit, 0 not at all. Returns the key code (the key
  // table of keys.h) or 0 when none came. Keys typed earlier are kept in order (type-ahead).
  // A wait without limit may come back with 0 early (after a resize, say); the console then
  // waits again at once, so it must not keep returning 0 without blocking.
  virtual int ReadKey(int timeout_ms) = 0;
  // Gives the terminal back, leaving the last screen visible. Called once, at the very end.
  virtual void Release() {}
};

}  // namespace console
