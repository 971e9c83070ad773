// Key waits. The presenter buffers keys typed while the program was busy; every wait shows the
// model first, so the user sees what the program asks about.
#include <climits>
#include <cmath>

#include "console/console.h"
#include "console/console_state.h"
#include "platform/clock.h"

namespace console {

int WaitKey() {
  Flush();
  return GetPresenter().ReadKey(0);
}

int WaitKey(double seconds) {
  Presenter& presenter = GetPresenter();
  if (seconds == 0) {
    // A presenter may come back without a key (a resized terminal); the wait goes on.
    while (true) {
      Flush();
      if (const int key = presenter.ReadKey(-1); key != 0) return key;
    }
  }
  if (!(seconds > 0)) return WaitKey();
  const double limit_ms = std::round(seconds * 1000.0);
  const int64_t timeout_ms =
      limit_ms < 1 ? 1 : (limit_ms > INT_MAX ? INT_MAX : static_cast<int64_t>(limit_ms));
  platform::Clock& clock = platform::GetClock();
  const int64_t deadline = clock.MonotonicMs() + timeout_ms;
  int64_t remaining = timeout_ms;
  do {
    Flush();
    if (const int key = presenter.ReadKey(static_cast<int>(remaining)); key != 0) return key;
    remaining = deadline - clock.MonotonicMs();
  } while (remaining > 0);
  return 0;
}

}  // namespace console
