// Files: the only code that opens, tests, deletes or renames files. Every name passes through
// HostPath (file_name.h) first. Results are plain values; a failure is reported as the suite's
// system code (system_error.h), never as the operating system's own error number. A File keeps its
// last failure whole as well (last_error: the system's own number, the operation, the name) for
// the logs.
//
// Only regular files are opened: a name that leads to a FIFO, a device or a socket is refused at
// once (kBadFileType) and never waited on, even when it was swapped in after a check.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native_handle.h"
#include "platform/system_error.h"

namespace platform {

struct OpenFlags {
  bool read = true;
  bool write = false;
  bool create = false;          // create when missing, readable and writable for everyone the
                                // system's defaults allow
  bool truncate = false;        // empty an existing file
  bool must_not_exist = false;  // with create: fail when the file exists
  // Nobody else may have the file open beside this one (the suite's exclusive use). Windows
  // refuses such opens itself, so the suite's own programs see it; on POSIX the caller's
  // sharing-mode byte lock is what other stations see.
  bool deny_others = false;
  // A symbolic link at the name is refused (kAccessDenied) instead of followed: files this program
  // makes in a shared folder are never written through a link that someone planted there.
  bool no_follow = false;
  // Every Write goes to the end of the file as it is at that moment, in one step, wherever other
  // writers have taken it since (not for WriteAt, and not with truncate).
  bool append = false;
};

enum class LockKind { kShared, kExclusive };

// How long a lock request may wait for another holder: not at all, without limit, or a number of
// milliseconds.
constexpr int64_t kNoWait = 0;
constexpr int64_t kWaitForever = -1;

// An open file, closed when the object ends. Byte-range locks belong to this object, not to the
// process, so two File objects of one process exclude each other, and closing one never drops
// the locks of another.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the file; on failure the result is not valid() and error() holds the system code.
  static File Open(std::string_view name, const OpenFlags& flags);

  // A new, empty file in the directory of `beside` that has no name yet, so no other process can
  // find it, open for reading and writing; not valid() where the system or the file system
  // cannot make one (Windows, most network file systems). Publish gives it a name.
  static File CreateHidden(std::string_view beside);
  // Gives a file made by CreateHidden the name, only where no file of that name exists
  // (kFileExists then); 0 or the system code.
  int Publish(std::string_view name);

  bool valid() const { return handle_ != kNoHandle; }
  // The system code of the last failure.
  int error() const { return error_.code; }
  // The last failure whole: the code, the system's own number, the operation and the file's name.
  const SystemError& last_error() const { return error_; }

  // Each returns the number of bytes moved, or -1 with the system code in error().
  int64_t ReadAt(void* buffer, size_t length, int64_t offset);
  int64_t WriteAt(const void* buffer, size_t length, int64_t offset);
  int64_t Read(void* buffer, size_t length);         // at the current position
  int64_t Write(const void* buffer, size_t length);  // at the current position
  int64_t Seek(int64_t offset);                      // absolute; returns the new position or -1
  int64_t SeekEnd();                                 // returns the new position (the size) or -1
  int64_t Position();
  int64_t Size();  // -1 on failure
  bool Truncate(int64_t length);
  bool Sync();

  // Takes a byte-range lock, waiting for another holder at most wait_ms (kNoWait, kWaitForever or
  // milliseconds). False when not granted: error() is kLockViolation when another holder kept it,
  // kOperationAborted when the program was asked to stop (SIGTERM, SIGHUP, SIGINT) during the
  // wait, which ends the wait at once; after such a request no wait blocks any more. A wait blocks
  // in the operating system. A system without per-open-file locks fails with
  // kInvalidParameter (the caller decides how fatal that is).
  bool LockWithin(int64_t start, int64_t length, LockKind kind, int64_t wait_ms);
  bool Lock(int64_t start, int64_t length, LockKind kind, bool wait) {
    return LockWithin(start, length, kind, wait ? kWaitForever : kNoWait);
  }
  bool Unlock(int64_t start, int64_t length);

  // False when the system reported a failure on closing (a write that was lost, for instance).
  bool Close();

  // True when the name leads to this very open file now (through a link, if it is one): the
  // file was not removed, not renamed away, not replaced by another file of the same name.
  bool IsAt(std::string_view name);

 private:
  File(NativeHandle handle, std::string_view name) : handle_(handle), name_(name) {}
  // Records a failure of the operation: with the system's own number (the back end maps it to
  // the code), or with a code that no system call reported.
  void Fail(const char* operation, int native);
  void FailWithCode(const char* operation, int code);
  // The result of a whole read or write: the bytes moved, or -1 with the failure recorded.
  int64_t Moved(const char* operation, int failure, size_t moved);

  NativeHandle handle_ = kNoHandle;
  std::string name_;  // as the caller named the file, for the logs
  SystemError error_;
};

// Whole lines appended to a file by a writer of their own, so that a file system that stops
// answering (a network or FUSE mount whose server is gone) never holds the caller. On POSIX that
// writer is a helper process, which opens the file and is handed the lines: a process cannot end
// while it holds a file there (closing it waits for the server, at the end of the process too), so
// only the helper is held, and it writes what it was given if the server ever answers. Windows
// writes in the calling thread. Every write is of whole lines at the end of the file (append), so
// the lines of several writers never tear or overwrite each other.
class LineAppender {
 public:
  // Opens the file, creating it when missing; nullptr with the failure in *error when it cannot
  // be opened (a name that leads to no regular file too, as for File::Open).
  static std::unique_ptr<LineAppender> Open(std::string_view name, SystemError* error);
  virtual ~LineAppender() = default;

  // Hands over text made of whole lines, each ending with '\n'. False with last_error() when it
  // cannot be: the writer failed (also on an earlier line) or is gone. May wait while the writer
  // is far behind.
  virtual bool Append(std::string_view lines) = 0;
  // The lines known to be in the file; from any thread, at any time.
  virtual int64_t LinesWritten() const = 0;

  enum class End { kWritten, kFailed, kTimedOut, kStopped };
  // Nothing more will be appended: waits at most wait_ms (kWaitForever: without limit) for every
  // line to be written and the file closed. kFailed with last_error() when a write or the close
  // failed; kTimedOut when the writer is still busy at the limit, kStopped when the program was
  // asked to stop (SIGTERM, SIGHUP, SIGINT) during the wait: the writer then goes on alone.
  virtual End Finish(int64_t wait_ms) = 0;
  // The last failure: its operation is "write" or "close".
  virtual const SystemError& last_error() const = 0;
};

enum class FileKind { kMissing, kRegular, kDirectory, kOther };

// True where the file system compares names without regard to letter case (Windows): a name
// pattern must then match the same way.
bool FileNamesIgnoreCase();

FileKind KindOf(std::string_view name);
bool Exists(std::string_view name);  // anything of that name
bool IsRegularFile(std::string_view name);
// True when the name itself is a symbolic link (on Windows: a reparse point), whatever it leads to.
bool IsLink(std::string_view name);
// Each returns 0 or the system code; with `failure`, a failure is also given whole there (the
// system's own number, the operation, the name).
int RemoveFile(std::string_view name, SystemError* failure = nullptr);
// Renames fail when `to` exists; a failure names `to`.
int RenameFile(std::string_view from, std::string_view to, SystemError* failure = nullptr);
// Renames over `to` when it exists, in one step: others see the old file or the new one.
int RenameReplacing(std::string_view from, std::string_view to, SystemError* failure = nullptr);
int MakeDirectory(std::string_view name, SystemError* failure = nullptr);
// Names in a directory ("" or "." for the working directory), without "." and "..".
std::vector<std::string> ListDirectory(std::string_view directory);
// What a whole-file write does with a symbolic link at the name: writes its target (a file the
// user keeps elsewhere on purpose, such as vat.ini), or replaces the link itself with the file
// (files the program makes in a shared folder, where anyone could have planted the link).
enum class Links { kFollow, kReplace };

// Reads a whole file of at most max_bytes; nullopt on failure, which is also given whole in
// *failure when asked for: kFileTooLarge ("read") when the file is larger than the bound.
constexpr int64_t kAnySize = INT64_MAX;
std::optional<std::string> ReadWholeFile(std::string_view name, int64_t max_bytes = kAnySize,
                                         SystemError* failure = nullptr);
// Writes a whole file; the system code on failure, given whole in *failure ("save") when asked
// for. The file is replaced atomically: the contents go to a temporary file beside it that is
// renamed over it, keeping its permissions.
int ReplaceFileContents(std::string_view name, std::string_view contents,
                        Links links = Links::kFollow, SystemError* failure = nullptr);

}  // namespace platform
