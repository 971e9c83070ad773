// One open table file: its handle and sharing mode, the parsed header, the current record with its
// buffer, and the locks this open holds. A workarea (tables.h) owns at most one TableFile; the
// TableFile owns the file and its LockSet, and raises its faults to the global error handler.
//
// Shared tables trust nothing across operations: the record count comes from the file size, a
// record is read again after positioning or locking, and a change reaches the file before the
// lock that protects it is released. Exclusive tables take no record, file or append locks; like
// shared ones they hold the sharing-mode byte (docs/file-protocol.md), exclusively.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "tables/dbf_format.h"
#include "tables/lock_set.h"
#include "tables/tables.h"
#include "tables/value.h"

namespace tables {

enum class OpenMode { kShared, kExclusive, kReadOnly };

// What a create does with a file that already stands under the name. Stations start together, so
// "missing" is decided again at the moment of the create, not trusted from an earlier look.
enum class CreateMode {
  kReplace,    // replaces it, unless someone has it open
  kIfMissing,  // keeps a table another station made (any file with bytes in it); replaces only an
               // empty file, which a create cut short leaves
  kNew,        // leaves it and fails with kFileExists, raising nothing
};

class TableFile {
 public:
  // Opens `name` (already with its extension) in the given mode; nullptr when the open failed
  // after the error handler was asked. *refused_by_sharing (when given) tells whether the last
  // attempt was refused because another open held the table in a mode that excludes this one.
  static std::unique_ptr<TableFile> Open(const std::string& name, OpenMode mode,
                                         bool* refused_by_sharing = nullptr);
  // Creates (or replaces) an empty table; false when it failed after the handler was asked. Every
  // retry looks again at what stands under the name.
  static bool Create(const std::string& name, const std::vector<dbf::FieldDef>& fields,
                     CreateMode mode = CreateMode::kReplace);
  // Creates the table where no file of the name stands and opens it exclusively in the same step,
  // so that nobody can take or remove it in between. nullptr when it was not made: *name_taken
  // tells that a file of the name stood there (nothing is raised then).
  static std::unique_ptr<TableFile> CreateNew(const std::string& name,
                                              const std::vector<dbf::FieldDef>& fields,
                                              bool* name_taken);

  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Writes back, releases locks, rewrites the header when records were appended, flushes when this
  // open wrote anything, closes.
  void Close();

  OpenMode mode() const { return mode_; }
  bool shared() const { return mode_ != OpenMode::kExclusive; }
  const std::string& name() const { return name_; }
  const dbf::Header& header() const { return header_; }

  void GoTo(int64_t record);
  void Skip(int64_t count) { GoTo(record_ + count); }
  bool at_eof() const { return at_eof_; }
  int64_t record_no() const { return record_; }
  int64_t RecordCount();
  bool Deleted();

  // Index in file order (0-based), or -1.
  int FieldIndex(std::string_view name) const;
  Value Get(int index);
  void Put(int index, const Value& value);
  void MarkDeleted(bool deleted);

  bool LockRecord();
  bool LockFile();
  void UnlockAll();
  // Appends a blank record and makes it current; in a shared table it stays locked. With
  // release_others the workarea's other record locks go first. The append lock is waited for at
  // most wait_ms (platform::kWaitForever: until granted). False when refused or not granted.
  bool AppendBlank(bool release_others, int64_t wait_ms = platform::kWaitForever) {
    return Append(release_others, wait_ms, kAnyCount) == AppendOutcome::kAppended;
  }
  // The same, releasing the other record locks, made only while the table holds `count` records
  // once the append lock is granted; otherwise nothing is appended or raised (kCountChanged).
  AppendOutcome AppendBlankIfCount(int64_t count, int64_t wait_ms) {
    return Append(true, wait_ms, count);
  }

  bool HoldsRecordLock(int64_t record) const;
  bool file_locked() const { return file_locked_; }
  const std::vector<int64_t>& record_locks() const { return record_locks_; }

 private:
  enum class BufferState { kToRead, kValid, kChanged };

  static constexpr int64_t kAnyCount = -1;

  TableFile(std::string name, OpenMode mode, platform::File file);
  AppendOutcome Append(bool release_others, int64_t wait_ms, int64_t only_at_count);
  // Every write and truncation goes through these, so that the close knows whether to flush.
  bool WriteBytes(const void* bytes, size_t length, int64_t offset);
  bool TruncateTo(int64_t length);
  // Reads the header and goes to record 1; false (the file closed) when the header is unusable.
  bool Start();
  bool ReadHeader();
  int64_t CountFromSize();
  int64_t RecordOffset(int64_t record) const;
  void FillBlank();
  bool EnsureRecord();
  void WriteBack();
  bool WriteRecord();
  void RewriteHeader();
  void WritePrefix(uint32_t count);
  void ReleaseRecordLocks();
  bool TakeAppendLock(int64_t wait_ms);
  void ReleaseAppendLock();

  std::string name_;
  OpenMode mode_;
  platform::File file_;
  LockSet locks_;
  dbf::Header header_;
  int64_t count_ = 0;
  int64_t record_ = 1;
  std::vector<uint8_t> buffer_;
  BufferState state_ = BufferState::kToRead;
  bool at_eof_ = true;
  bool deleted_ = false;
  bool header_needs_rewrite_ = false;
  std::vector<int64_t> record_locks_;
  bool file_locked_ = false;
  bool append_lock_held_ = false;
  bool written_ = false;  // by this open: its close flushes
};

}  // namespace tables
