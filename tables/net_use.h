// The retrying open and lock routines that the suite's programs use whenever another station may
// hold the same table: OpenRetrying (NET_USE) opens (showing a notice in the message area during
// exclusive opens); LockRecordRetrying, LockFileRetrying and AppendRetrying (REC_LOCK, FIL_LOCK,
// ADD_REC) retry a record lock, a file lock and an append; OpenSharedRetrying and AddRecordIfCount
// are the forms for stations that start together. All act on the current workarea, keep no state,
// raise nothing themselves, and pause only in the console's key wait (a key ends a pause early and
// is consumed).
#pragma once

#include <source_location>
#include <string_view>

namespace tables {

// Opens FILE under NAZWA in the current workarea, exclusively when EX_USE, making up to WAIT
// attempts one second apart (0: no limit; below 0: none). True when the table is open.
bool OpenRetrying(std::string_view file, std::string_view alias, bool exclusive, double wait,
                  std::source_location call = std::source_location::current());

// OpenRetrying of a shared open (WAIT as there) whose pause after a refusal is spent trying again
// every 50 ms while another station holds the table exclusively: such a hold is usually an
// instant (another start's structure check), and a load that met it must neither fail nor wait
// the whole second. Held throughout, it gives up as late as OpenRetrying does.
bool OpenSharedRetrying(std::string_view file, std::string_view alias, double wait,
                        std::source_location call = std::source_location::current());

// Each makes a first attempt, then keeps trying every half second for the given seconds (0: no
// limit). LockRecordRetrying and AppendRetrying try again at once and wait after each attempt;
// LockFileRetrying waits before each retry. The limit also bounds AppendRetrying's wait for the
// append lock: an append lock not granted within the time left is a failed attempt. True when the
// record is locked / the table is locked / a blank record was appended (then current and locked).
bool LockRecordRetrying(double seconds,
                        std::source_location call = std::source_location::current());
bool LockFileRetrying(double seconds, std::source_location call = std::source_location::current());
bool AppendRetrying(double seconds, std::source_location call = std::source_location::current());

// AppendRetrying of record count + 1 only: whether the table still holds `count` records is decided
// under the append lock, since another station may append after the caller looked. False at once,
// nothing appended or raised, when it holds another number by then (position again to see it);
// otherwise as AppendRetrying.
bool AddRecordIfCount(long long count, double seconds,
                      std::source_location call = std::source_location::current());

// --- The system's names -------------------------------------------------------------------------
// What the program calls, each the routine of the plain name above.

inline bool NET_USE(std::string_view file, std::string_view alias, bool exclusive, double wait,
                    std::source_location call = std::source_location::current()) {
  return OpenRetrying(file, alias, exclusive, wait, call);
}
inline bool REC_LOCK(double seconds, std::source_location call = std::source_location::current()) {
  return LockRecordRetrying(seconds, call);
}
inline bool FIL_LOCK(double seconds, std::source_location call = std::source_location::current()) {
  return LockFileRetrying(seconds, call);
}
inline bool ADD_REC(double seconds, std::source_location call = std::source_location::current()) {
  return AppendRetrying(seconds, call);
}

}  // namespace tables
