// Files: the only code that opens, tests, deletes or renames files. Every name passes through
// HostPath (file_name.h) first. Results are plain values; a failed call reports the operating
// system's error number (errno) so that callers can map it to the codes they show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct OpenFlags {
  bool read = true;
  bool write = false;
  bool create = false;     // create when missing
  bool truncate = false;   // empty an existing file
  bool must_not_exist = false;  // with create: fail when the file exists
  unsigned mode = 0666;    // permissions of a created file (before umask)
};

enum class LockKind { kShared, kExclusive };

// An open file, closed when the object ends. Byte-range locks are open-file-description locks:
// they belong to this object, not to the process, so two File objects of one process exclude each
// other, and closing one never drops the locks of another.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens the file; on failure the result is not valid() and error() holds errno.
  static File Open(std::string_view name, const OpenFlags& flags);

  bool valid() const { return fd_ >= 0; }
  int error() const { return error_; }
  int fd() const { return fd_; }

  // Each returns the number of bytes moved, or -1 with errno in error().
  int64_t ReadAt(void* buffer, size_t length, int64_t offset);
  int64_t WriteAt(const void* buffer, size_t length, int64_t offset);
  int64_t Read(void* buffer, size_t length);          // at the current position
  int64_t Write(const void* buffer, size_t length);   // at the current position
  int64_t Seek(int64_t offset);                       // absolute; returns the new position or -1
  int64_t SeekEnd();                                  // returns the new position (the size) or -1
  int64_t Position();
  int64_t Size();                                     // -1 on failure
  bool Truncate(int64_t length);
  bool Sync();

  // Takes a byte-range lock; wait=false fails at once when another holder is in the way.
  // Returns true when granted. A kernel without open-file-description locks is a fatal fault.
  bool Lock(int64_t start, int64_t length, LockKind kind, bool wait);
  bool Unlock(int64_t start, int64_t length);

  void Close();

 private:
  explicit File(int fd) : fd_(fd) {}
  int fd_ = -1;
  int error_ = 0;
};

enum class FileKind { kMissing, kRegular, kDirectory, kOther };

FileKind KindOf(std::string_view name);
bool Exists(std::string_view name);              // anything of that name
bool IsRegularFile(std::string_view name);
int RemoveFile(std::string_view name);           // 0 or errno
int RenameFile(std::string_view from, std::string_view to);  // 0 or errno; fails when `to` exists
int MakeDirectory(std::string_view name);        // 0 or errno
// Names in a directory ("" or "." for the working directory), without "." and "..".
std::vector<std::string> ListDirectory(std::string_view directory);
// Reads or writes a whole file; nullopt / errno on failure. Writing replaces the file atomically:
// the contents go to a temporary file beside it that is renamed over it, keeping its permissions
// and following a symbolic link to its target.
std::optional<std::string> ReadWholeFile(std::string_view name);
int ReplaceFileContents(std::string_view name, std::string_view contents);

}  // namespace platform
