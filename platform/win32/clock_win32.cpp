// The system clock on Windows. Every program links it, so it also puts the standard streams into
// binary mode before main runs: the C runtime would otherwise turn "\n" into CR LF.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/clock.h"
#include "platform/deadline.h"

namespace platform {
namespace {

class Win32Clock : public Clock {
 public:
  int64_t MonotonicMs() override { return MonotonicMsNow(); }

  LocalTime Now() override {
    SYSTEMTIME parts;
    GetLocalTime(&parts);
    LocalTime t;
    t.year = parts.wYear;
    t.month = parts.wMonth;
    t.day = parts.wDay;
    t.hour = parts.wHour;
    t.minute = parts.wMinute;
    t.second = parts.wSecond;
    t.millisecond = parts.wMilliseconds;
    return t;
  }
};

struct BinaryStandardStreams {
  BinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
  }
};
const BinaryStandardStreams binary_standard_streams;

}  // namespace

Clock& SystemClock() {
  static Win32Clock clock;
  return clock;
}

}  // namespace platform
