// How the program ends. The application registers exit steps (they run first, once, in the order
// registered) and release hooks in the order it chooses (app/release_steps.h).
// EndProgram runs both and leaves the process; it is the only way out besides returning from main,
// which calls it too, and the fatal ends below. Only this and the back ends' lifecycle files end
// the process.
//
// A fatal end must not leave the user's terminal raw either. After PrepareProcess, an uncaught
// exception or std::terminate runs the release hooks (the console gives the terminal back), says
// what happened on standard error and aborts; an abort or a crash signal from anywhere puts back
// the terminal mode that was in force when PrepareProcess ran, then ends the process as the
// signal would.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Runs after the application code has stopped, before any release hook.
void AddExitStep(std::function<void()> step);

// Release order: lower numbers first.
void AddReleaseHook(int order, std::function<void()> hook);
bool HasReleaseHook(int order);

// Runs the exit steps and the release hooks (each at most once per process) and exits.
[[noreturn]] void EndProgram(int exit_code);

// Runs the exit steps and release hooks without exiting (used by EndProgram and by tests).
void RunShutdown();

// Call first thing in main, before the terminal is taken over, with the name the program's fatal
// messages begin with. Also ignores SIGXFSZ, so that a write past a file-size limit fails with an
// error the caller reports instead of killing the program.
void PrepareProcess(std::string_view program_name);

// The terminate handler that PrepareProcess installs: release hooks, a message, abort.
[[noreturn]] void EndOnTerminate();

// Ends the program loudly on a fault of the program itself, which no answer of the operator can
// mend (no operator installed, locks the system will not give): the release hooks run, the
// program's name and the text go to standard error, the terminal mode is put back, then the abort.
// The library below app/ ends the process only through here.
[[noreturn]] void EndOnBrokenInvariant(std::string_view what);

// Gives a stop signal that nobody handled back its default action (the end it would have had
// without the program's handler). Back to the caller when that action does not end the process.
void EndAsSignalWould(int signal_number);

// The OS side of the fatal path (each back end's lifecycle file): remembers the terminal's mode
// and catches crashes (on POSIX also ignores SIGXFSZ); puts the remembered mode back.
void PrepareFatalSignals();
void RestoreTerminalMode();

}  // namespace platform
