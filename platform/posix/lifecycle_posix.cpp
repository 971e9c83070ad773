#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "forked_end.h"
#include "platform/lifecycle.h"

namespace platform {
namespace {

constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Plain globals, not pieces of the process state: a crash handler reads them, and it may run while
// an owner is being built or destroyed.
termios g_terminal_mode;
volatile sig_atomic_t g_have_terminal_mode = 0;

// Only async-signal-safe calls: the signal may come from inside malloc.
void OnCrashSignal(int signal_number) {
  RestoreTerminalMode();
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // Blocked while the handler runs: delivered, with its default action, on return.
  raise(signal_number);
}

}  // namespace

void PrepareFatalSignals() {
  signal(SIGXFSZ, SIG_IGN);
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_terminal_mode) == 0) {
    g_have_terminal_mode = 1;
  }
  for (int signal_number : kCrashSignals) {
    struct sigaction action = {};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
  }
}

void RestoreTerminalMode() {
  if (g_have_terminal_mode) tcsetattr(STDIN_FILENO, TCSANOW, &g_terminal_mode);
}

void EndForkedProcess(int code) { _exit(code); }

void EndAsSignalWould(int signal_number) { raise(signal_number); }

}  // namespace platform
