/*
 * Opens, creates, reads and writes one table file through a buffer of a single record. Moving only
 * sets a position; the record is read when something asks for it, and a changed one is written
 * back before the buffer is used for another or its lock is let go. In shared mode the number of
 * records comes from the file's size, and an append lock lets one station at a time add a record.
 * A new table is written whole beside its name and renamed into place. Failures go to the error
 * handler, whose answer decides whether opening, creating and header reading are tried again.
 */
#include "tables/table_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/file_name.h"
#include "platform/system_error.h"
#include "tables/lock_protocol.h"
#include "tables/scratch_file.h"
#include "tables/table_errors.h"

namespace tables {
namespace {

using platform::LockKind;
namespace lp = lock_protocol;

Date Today() {
  const platform::LocalTime now = platform::GetClock().Now();
  return Date{now.year, now.month, now.day};
}

// A refused sharing-mode lock is a sharing violation; any other lock failure keeps its own code.
int ShareLockFailureCode(int os_code) {
  return os_code == platform::system_error::kLockViolation
             ? platform::system_error::kSharingViolation
             : os_code;
}

// The same for the whole failure of a file.
platform::SystemError ShareLockFailure(const platform::File& file) {
  platform::SystemError failure = file.last_error();
  failure.code = ShareLockFailureCode(failure.code);
  return failure;
}

// A failure that came as a code alone (a scratch file's install, a name taken).
platform::SystemError CodeOnly(int code, const char* operation, const std::string& name) {
  return platform::SystemError{code, 0, operation, platform::ApplyFileNameRule(name)};
}

// Turns of looking again at the name while other stations replace what stands there.
constexpr int kClaimRounds = 20;
// How long a build of a missing table waits for another station that is replacing an empty file.
constexpr int64_t kClaimWaitMs = 2000;

// The new table is made whole under a scratch name and renamed into place. A file that stands
// under the name is held exclusively meanwhile: a table that someone has open is not replaced
// under their feet, and nobody ever finds a half-made table under the name. Where nothing stands
// the rename never replaces, so of two stations that both found the name free exactly one puts
// its table there and the other looks again. With `held`, the new table stays open in it, held
// exclusively. No failure (code 0) or the failure.
platform::SystemError WriteNewTable(const std::string& name, const std::vector<uint8_t>& bytes,
                                    CreateMode mode, platform::File* held) {
  // A round ends in a result, or in another look because the name changed hands between a check
  // and the step that relied on it.
  for (int round = 0; round < kClaimRounds; ++round) {
    platform::OpenFlags read_write;
    read_write.write = true;
    platform::File old_table = platform::File::Open(name, read_write);
    if (old_table.valid()) {
      if (mode == CreateMode::kNew)
        return CodeOnly(platform::system_error::kFileExists, "create", name);
      // A table with bytes in it is kept without asking for the hold, which would be refused while
      // another station has that table open.
      if (mode == CreateMode::kIfMissing && old_table.Size() != 0) return {};
      const int64_t wait = mode == CreateMode::kIfMissing ? kClaimWaitMs : platform::kNoWait;
      if (!TakeLock(old_table, lp::kShareModeByte, 1, LockKind::kExclusive, wait)) {
        return ShareLockFailure(old_table);
      }
      // Decided again under the claim: someone may have put another file there meanwhile.
      if (!old_table.IsAt(name)) continue;
      // The first look at the size came before the hold: a file empty then may have been filled
      // while this station waited for its turn.
      if (mode == CreateMode::kIfMissing && old_table.Size() != 0) return {};
    } else if (old_table.error() != platform::system_error::kFileNotFound) {
      return old_table.last_error();
    }
    ScratchFile scratch = CreateScratchBeside(name);
    if (!scratch.file.valid()) return scratch.failure;
    platform::SystemError failure;
    if (scratch.file.WriteAt(bytes.data(), bytes.size(), 0) != static_cast<int64_t>(bytes.size())) {
      failure = scratch.file.last_error();
    } else if (old_table.valid()) {
      // Replacing is right here because the file under the name is the very one held above. In the
      // other branch nothing stood there, so a file that turns up meanwhile must stop the rename.
      if (InstallScratch(scratch, name) != 0) failure = scratch.failure;
    } else {
      if (InstallScratchIfMissing(scratch, name) != 0) failure = scratch.failure;
      if (failure.code == platform::system_error::kFileExists) {
        DiscardScratch(scratch);
        if (mode == CreateMode::kNew) return failure;
        // Another station was first. On the next round kIfMissing finds that station's table and
        // keeps it if it has bytes, while kReplace must first get hold of it before putting its
        // own in its place.
        continue;
      }
    }
    if (failure.code != 0) {
      DiscardScratch(scratch);
      return failure;
    }
    // The open file itself is handed over, not opened again by name, so the hold lasts without a
    // gap from the scratch file to the caller's table.
    if (held != nullptr) *held = std::move(scratch.file);
    return {};
  }
  // After twenty rounds in which the name kept changing, the caller gets a sharing violation, as
  // if the table were in use.
  return CodeOnly(platform::system_error::kSharingViolation, "create", name);
}

}  // namespace

TableFile::TableFile(std::string name, OpenMode mode, platform::File file)
    : name_(std::move(name)), mode_(mode), file_(std::move(file)) {}

// A table dropped without Close still writes its changed record and its pending header. After an
// explicit Close this does nothing.
TableFile::~TableFile() { Close(); }

std::unique_ptr<TableFile> TableFile::Open(const std::string& name, OpenMode mode,
                                           bool* refused_by_sharing) {
  const std::string shown = platform::ApplyFileNameRule(name);
  for (;;) {
    // Cleared on each attempt, so the caller learns how the last one failed and not an earlier
    // one. It also stays false when the file opened but its header could not be read.
    if (refused_by_sharing != nullptr) *refused_by_sharing = false;
    platform::OpenFlags flags;
    flags.write = mode != OpenMode::kReadOnly;
    flags.deny_others = mode == OpenMode::kExclusive;
    platform::File file = platform::File::Open(name, flags);
    platform::SystemError failure;
    if (!file.valid()) {
      failure = file.last_error();
      // Access denied is how the suite's home platform reports most sharing conflicts.
      if (failure.code == platform::system_error::kAccessDenied)
        failure.code = platform::system_error::kSharingViolation;
    } else {
      std::unique_ptr<TableFile> table(new TableFile(name, mode, std::move(file)));
      // Read-only and shared opens take the same shared lock and can stand side by side; an
      // exclusive open is refused while one of them holds it, and keeps them out once it has it.
      const LockKind share =
          mode == OpenMode::kExclusive ? LockKind::kExclusive : LockKind::kShared;
      if (table->locks_.Acquire(table->file_, lp::kShareModeByte, 1, share, false)) {
        if (!table->Start()) return nullptr;
        return table;
      }
      failure = ShareLockFailure(table->file_);
      // Closed before the table object goes, so that its destructor has no open file to write to
      // or flush.
      table->file_.Close();
    }
    if (refused_by_sharing != nullptr) {
      *refused_by_sharing = failure.code == platform::system_error::kSharingViolation;
    }
    if (RaiseTableError(error_code::kOpen, "Open error", shown, {true, true}, failure) !=
        ErrorAnswer::kRetry) {
      return nullptr;
    }
  }
}

// The header must come first, since the count is worked out from its lengths. The first move then
// needs the count: in a table without records it ends at end of file, on record 1.
bool TableFile::Start() {
  if (!ReadHeader()) {
    file_.Close();
    return false;
  }
  count_ = CountFromSize();
  GoTo(1);
  return true;
}

// The bytes are a header and the end marker, thus a table of no records. True also means that
// kIfMissing found a table with bytes and kept it.
bool TableFile::Create(const std::string& name, const std::vector<dbf::FieldDef>& fields,
                       CreateMode mode) {
  const std::string shown = platform::ApplyFileNameRule(name);
  std::vector<uint8_t> bytes = dbf::BuildHeader(fields, Today());
  bytes.push_back(dbf::kEndMarker);
  for (;;) {
    const platform::SystemError failure = WriteNewTable(name, bytes, mode, nullptr);
    if (failure.code == 0) return true;
    if (RaiseTableError(error_code::kCreate, "Create error", shown, {true, true}, failure) !=
        ErrorAnswer::kRetry) {
      return false;
    }
  }
}

std::unique_ptr<TableFile> TableFile::CreateNew(const std::string& name,
                                                const std::vector<dbf::FieldDef>& fields,
                                                bool* name_taken) {
  *name_taken = false;
  const std::string shown = platform::ApplyFileNameRule(name);
  std::vector<uint8_t> bytes = dbf::BuildHeader(fields, Today());
  bytes.push_back(dbf::kEndMarker);
  for (;;) {
    platform::File held;
    const platform::SystemError failure = WriteNewTable(name, bytes, CreateMode::kNew, &held);
    // A taken name is an answer for the caller, who can try another one, so it is not raised as an
    // error. Other failures are raised and may be retried under the same name.
    if (failure.code == platform::system_error::kFileExists) {
      *name_taken = true;
      return nullptr;
    }
    if (failure.code == 0) {
      std::unique_ptr<TableFile> table(new TableFile(name, OpenMode::kExclusive, std::move(held)));
      // The scratch file's hold is the exclusive open's sharing-mode lock.
      table->locks_.Adopt(lp::kShareModeByte, 1, LockKind::kExclusive);
      if (!table->Start()) return nullptr;
      return table;
    }
    if (RaiseTableError(error_code::kCreate, "Create error", shown, {true, true}, failure) !=
        ErrorAnswer::kRetry) {
      return nullptr;
    }
  }
}

bool TableFile::ReadHeader() {
  for (;;) {
    std::vector<uint8_t> bytes(dbf::kPrefixSize);
    int64_t got = file_.ReadAt(bytes.data(), bytes.size(), 0);
    if (got == dbf::kPrefixSize) {
      // The length of the whole header stands in its fixed first part, so that part is read alone
      // first and then everything again from offset 0.
      const size_t header_length = static_cast<size_t>(dbf::StoredHeaderLength(bytes));
      if (header_length > bytes.size()) {
        bytes.resize(header_length);
        got = file_.ReadAt(bytes.data(), bytes.size(), 0);
      }
    }
    // Cut to what was really read, with a failed read as no bytes, so that the parser does not
    // take the zeros of the enlarged buffer for file contents.
    bytes.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    dbf::ParseResult parsed = dbf::ParseHeader(bytes);
    if (parsed.fault == dbf::ParseFault::kNone) {
      header_ = std::move(parsed.header);
      buffer_.assign(header_.record_length, dbf::kLive);
      return true;
    }
    if (RaiseTableError(error_code::kCorruption, "Corruption detected",
                        platform::ApplyFileNameRule(name_), {true, true}) != ErrorAnswer::kRetry) {
      return false;
    }
  }
}

void TableFile::Close() {
  if (!file_.valid()) return;
  // The changed record goes out while its lock is still held. The header follows, and the flush
  // after both, as it has to cover them.
  WriteBack();
  if (shared()) {
    ReleaseRecordLocks();
    if (file_locked_) locks_.Release(file_, lp::kFileStart, lp::kFileLength);
    file_locked_ = false;
  }
  if (header_needs_rewrite_) RewriteHeader();
  // A flush or close that fails tells that written bytes may never reach the disk: as much a
  // write error as a short write. An open that wrote nothing has nothing to flush, and on a file
  // server each flush is a round trip.
  platform::SystemError failure;
  if (written_ && !file_.Sync()) failure = file_.last_error();
  // The file is closed even after a failed flush, but the first failure is the one reported.
  if (!file_.Close() && written_ && failure.code == 0) failure = file_.last_error();
  locks_.Forget();
  if (failure.code != 0) {
    // The empty Allowed offers neither a retry nor a default: the file is closed by now, and
    // nothing could be written again.
    RaiseTableError(error_code::kWrite, "Write error", platform::ApplyFileNameRule(name_), {},
                    failure);
  }
}

// The division drops the end marker and a record cut short. With a header of 97 bytes and records
// of 20, a size of 158 gives 61 / 20 = 3 records and one byte for the marker. If the size cannot
// be had, the last known count stands.
int64_t TableFile::CountFromSize() {
  const int64_t size = file_.Size();
  if (size < 0) return count_;
  if (size <= header_.header_length) return 0;
  const int64_t count = (size - header_.header_length) / header_.record_length;
  // The count is later narrowed to 32 bits for the header, so a larger one is held at that limit.
  return std::min<int64_t>(count, std::numeric_limits<uint32_t>::max());
}

int64_t TableFile::RecordCount() {
  // Other stations may have appended, so a shared table looks at the size each time. An exclusive
  // one must not: a record just appended may still be in the buffer alone, and the size would miss
  // it.
  if (shared()) count_ = CountFromSize();
  return count_;
}

int64_t TableFile::RecordOffset(int64_t record) const {
  // Records count from 1: with a header of 97 bytes and records of 20, record 3 starts at 97 + 2 *
  // 20 = 137. Record count + 1 gives the end of the last record.
  return header_.header_length + (record - 1) * header_.record_length;
}

// The live mark of a DBF record is a space, so one fill blanks the fields and leaves the record
// not deleted.
void TableFile::FillBlank() { std::fill(buffer_.begin(), buffer_.end(), dbf::kLive); }

void TableFile::GoTo(int64_t record) {
  WriteBack();
  // The size is asked for only when the target lies past the known count, so moves within it cost
  // no system call.
  if (shared() && record > count_) count_ = CountFromSize();
  if (record >= 1 && record <= count_) {
    record_ = record;
    at_eof_ = false;
    state_ = BufferState::kToRead;
    return;
  }
  // Whatever is out of range, below 1 as well as past the end, lands on the blank record after the
  // last: with 3 records, both 0 and 5 lead to record 4 at end of file.
  record_ = count_ + 1;
  at_eof_ = true;
  deleted_ = false;
  FillBlank();
  state_ = BufferState::kValid;
}

// Reads the current record when it is first needed. After a failed read the buffer is blank but
// counts as valid, so the next field asked for gives a blank value and does not raise the same
// error again.
bool TableFile::EnsureRecord() {
  if (state_ != BufferState::kToRead) return true;
  const int64_t got = file_.ReadAt(buffer_.data(), buffer_.size(), RecordOffset(record_));
  if (got != static_cast<int64_t>(buffer_.size())) {
    FillBlank();
    deleted_ = false;
    state_ = BufferState::kValid;
    if (got < 0) {
      RaiseTableError(error_code::kRead, "Read error", platform::ApplyFileNameRule(name_), {},
                      file_.last_error());
    } else {
      // A short read is no failed system call, so this error carries no system code.
      RaiseTableError(error_code::kRead, "Read error", platform::ApplyFileNameRule(name_), {});
    }
    return false;
  }
  deleted_ = buffer_[0] == dbf::kDeleted;
  state_ = BufferState::kValid;
  return true;
}

bool TableFile::Deleted() {
  EnsureRecord();
  return deleted_;
}

// Upper case and without trailing blanks, "com1  " finds the field COM1. Get and Put use the index
// unchecked, so a result of -1 must not reach them.
int TableFile::FieldIndex(std::string_view name) const {
  std::string wanted = platform::ascii::UpperCase(name);
  while (!wanted.empty() && platform::ascii::IsBlank(wanted.back())) wanted.pop_back();
  for (size_t i = 0; i < header_.fields.size(); ++i) {
    if (header_.fields[i].name == wanted) return static_cast<int>(i);
  }
  return -1;
}

Value TableFile::Get(int index) {
  EnsureRecord();
  const dbf::FieldDef& field = header_.fields[index];
  return dbf::DecodeField(field, buffer_.data() + field.offset);
}

void TableFile::Put(int index, const Value& value) {
  // The blank record at end of file has no place in the file, so a value put there is dropped
  // without an error.
  if (at_eof_) return;
  const dbf::FieldDef& field = header_.fields[index];
  if (state_ != BufferState::kChanged) {
    if (mode_ == OpenMode::kReadOnly) {
      RaiseTableError(error_code::kReadOnly, "Write not allowed",
                      platform::ApplyFileNameRule(name_), {});
      return;
    }
    // An exclusive open needs no lock; in shared mode either the file lock or the lock of this
    // very record will do.
    if (shared() && !file_locked_ && !HoldsRecordLock(record_)) {
      RaiseTableError(error_code::kLockRequired, "Lock required",
                      platform::ApplyFileNameRule(name_), {});
      return;
    }
  }
  // The whole record is written back later, so its other fields have to be in the buffer before
  // one of them is changed.
  if (!EnsureRecord()) return;
  switch (dbf::EncodeField(field, value, buffer_.data() + field.offset)) {
    case dbf::EncodeResult::kWrongKind:
      // The buffer's state stays as it was, so a value of the wrong kind does not by itself cause
      // a write.
      RaiseTableError(error_code::kDataType, "Data type error", field.name, {false, true});
      return;
    case dbf::EncodeResult::kTooWide:
      // The asterisks are what the field now holds, so they go to the file like any change.
      buffer_[0] = deleted_ ? dbf::kDeleted : dbf::kLive;
      state_ = BufferState::kChanged;
      RaiseTableError(error_code::kDataWidth, "Data width error", field.name, {false, true});
      return;
    case dbf::EncodeResult::kOk:
      buffer_[0] = deleted_ ? dbf::kDeleted : dbf::kLive;
      state_ = BufferState::kChanged;
      return;
  }
}

void TableFile::MarkDeleted(bool deleted) {
  if (at_eof_) return;
  EnsureRecord();
  deleted_ = deleted;
  buffer_[0] = deleted ? dbf::kDeleted : dbf::kLive;
  state_ = BufferState::kChanged;
}

bool TableFile::WriteBytes(const void* bytes, size_t length, int64_t offset) {
  // Set before the attempt: a write that fails or stops halfway may still have changed the file,
  // and Close has to flush it.
  written_ = true;
  return file_.WriteAt(bytes, length, offset) == static_cast<int64_t>(length);
}

bool TableFile::TruncateTo(int64_t length) {
  written_ = true;
  return file_.Truncate(length);
}

bool TableFile::WriteRecord() {
  if (WriteBytes(buffer_.data(), buffer_.size(), RecordOffset(record_))) return true;
  RaiseTableError(error_code::kWrite, "Write error", platform::ApplyFileNameRule(name_), {},
                  file_.last_error());
  return false;
}

void TableFile::WriteBack() {
  if (state_ != BufferState::kChanged) return;
  // Set before the write, so that a failed one is raised once and not tried again at every later
  // move.
  state_ = BufferState::kValid;
  WriteRecord();
}

// Rewrites only the fixed first part of the header, with the count and today's date; the field
// descriptions behind it stay as they are.
void TableFile::WritePrefix(uint32_t count) {
  uint8_t prefix[dbf::kPrefixSize];
  dbf::WritePrefix(header_, count, Today(), prefix);
  if (!WriteBytes(prefix, sizeof prefix, 0)) {
    RaiseTableError(error_code::kWrite, "Write error", platform::ApplyFileNameRule(name_), {},
                    file_.last_error());
  }
}

void TableFile::RewriteHeader() {
  header_needs_rewrite_ = false;
  if (shared()) {
    // Append calls this with the append lock held and still needs it afterwards, so only a lock
    // taken here is released here. If none can be had, the stored count stays old, which does no
    // harm to CountFromSize, as it goes by the size.
    const bool taken_here = !append_lock_held_;
    if (taken_here && !TakeAppendLock(platform::kWaitForever)) return;
    count_ = CountFromSize();
    WritePrefix(static_cast<uint32_t>(count_));
    if (taken_here) ReleaseAppendLock();
    return;
  }
  // The marker goes right behind the last record and the file ends after it: with a header of 97
  // bytes and 3 records of 20, the marker is at 157 and the file is 158 bytes long.
  const int64_t end = RecordOffset(count_ + 1);
  const uint8_t marker = dbf::kEndMarker;
  if (!WriteBytes(&marker, 1, end) || !TruncateTo(end + 1)) {
    RaiseTableError(error_code::kWrite, "Write error", platform::ApplyFileNameRule(name_), {},
                    file_.last_error());
  }
  WritePrefix(static_cast<uint32_t>(count_));
}

bool TableFile::HoldsRecordLock(int64_t record) const {
  return std::find(record_locks_.begin(), record_locks_.end(), record) != record_locks_.end();
}

// Callers write the buffer back first, while the lock on its record still holds.
void TableFile::ReleaseRecordLocks() {
  for (int64_t record : record_locks_) locks_.Release(file_, lp::RecordByte(record), 1);
  record_locks_.clear();
}

// The append byte lies below every range the lock set keeps, so it is taken and released here
// directly, with its time limit.
bool TableFile::TakeAppendLock(int64_t wait_ms) {
  if (!TakeLock(file_, lp::kAppendByte, 1, LockKind::kExclusive, wait_ms)) return false;
  // Tells RewriteHeader that the lock is already held.
  append_lock_held_ = true;
  return true;
}

void TableFile::ReleaseAppendLock() {
  file_.Unlock(lp::kAppendByte, 1);
  append_lock_held_ = false;
}

bool TableFile::LockRecord() {
  if (mode_ == OpenMode::kExclusive || file_locked_) return true;
  WriteBack();
  // The earlier record locks go before the new one is asked for, so after a refusal the table
  // holds no record lock at all.
  ReleaseRecordLocks();
  if (record_ > lp::kMaxLockableRecord ||
      !locks_.Acquire(file_, lp::RecordByte(record_), 1, LockKind::kExclusive, false)) {
    return false;
  }
  record_locks_.push_back(record_);
  // Another station may have changed the record before the lock was had, so what the buffer holds
  // is read again. At end of file there is nothing to read.
  if (!at_eof_) state_ = BufferState::kToRead;
  return true;
}

bool TableFile::LockFile() {
  if (mode_ == OpenMode::kExclusive || file_locked_) return true;
  WriteBack();
  ReleaseRecordLocks();
  // As in LockRecord, the record locks given up above are not taken back when this is refused.
  if (!locks_.Acquire(file_, lp::kFileStart, lp::kFileLength, LockKind::kExclusive, false)) {
    return false;
  }
  file_locked_ = true;
  if (!at_eof_) state_ = BufferState::kToRead;
  return true;
}

void TableFile::UnlockAll() {
  if (!shared()) return;
  WriteBack();
  ReleaseRecordLocks();
  if (file_locked_) locks_.Release(file_, lp::kFileStart, lp::kFileLength);
  file_locked_ = false;
}

// With only_at_count the record is added only while the table still has that many records, so a
// caller can tie the append to what it saw before. In shared mode the count, the new record and
// the header are all handled under one append lock.
AppendOutcome TableFile::Append(bool release_others, int64_t wait_ms, int64_t only_at_count) {
  if (mode_ == OpenMode::kReadOnly) {
    RaiseTableError(error_code::kReadOnly, "Write not allowed", platform::ApplyFileNameRule(name_),
                    {});
    return AppendOutcome::kRefused;
  }
  WriteBack();
  if (mode_ == OpenMode::kExclusive) {
    if (only_at_count != kAnyCount && count_ != only_at_count) return AppendOutcome::kCountChanged;
    // Nothing is written yet: the blank record counts as changed and goes out with the next
    // write-back, along with the fields put into it by then. The header waits for Close.
    FillBlank();
    count_ += 1;
    record_ = count_;
    at_eof_ = false;
    deleted_ = false;
    state_ = BufferState::kChanged;
    header_needs_rewrite_ = true;
    return AppendOutcome::kAppended;
  }
  if (!TakeAppendLock(wait_ms)) {
    const int os_code = file_.error();
    if (os_code == platform::system_error::kLockViolation ||
        os_code == platform::system_error::kOperationAborted) {
      // Held elsewhere beyond the time limit, or the program is ending: a refused append.
      RaiseTableError(error_code::kAppendLock, "Append lock failed",
                      platform::ApplyFileNameRule(name_), {false, true});
    } else {
      // A system that cannot lock at all is a fault to show, not another station in the way.
      RaiseTableError(error_code::kWrite, "Write error", platform::ApplyFileNameRule(name_), {},
                      file_.last_error());
    }
    return AppendOutcome::kRefused;
  }
  // The count is sure only under the append lock; before it, another station could have taken the
  // same record number.
  const int64_t count = CountFromSize();
  if (only_at_count != kAnyCount && count != only_at_count) {
    ReleaseAppendLock();
    count_ = count;
    return AppendOutcome::kCountChanged;
  }
  const int64_t record = count + 1;
  // A LockRecord at end of file locks record count + 1, so the lock for the new record may be held
  // already. With 3 records, that is record 4.
  if (!file_locked_ && !HoldsRecordLock(record)) {
    // Without release_others the earlier record locks stay, and the table can hold several at
    // once.
    if (release_others) ReleaseRecordLocks();
    if (record > lp::kMaxLockableRecord ||
        !locks_.Acquire(file_, lp::RecordByte(record), 1, LockKind::kExclusive, false)) {
      // Let go before the error is raised, so that other stations can append while the handler
      // waits for an answer.
      ReleaseAppendLock();
      RaiseTableError(error_code::kAppendLock, "Append lock failed",
                      platform::ApplyFileNameRule(name_), {false, true});
      return AppendOutcome::kRefused;
    }
    record_locks_.push_back(record);
  }
  FillBlank();
  count_ = record;
  record_ = record;
  at_eof_ = false;
  deleted_ = false;
  state_ = BufferState::kValid;
  // Others see the record and the new count as soon as the append lock goes.
  const bool written = WriteRecord();
  // The size now takes in the new record, so the recount gives the new total: a header of 97 bytes
  // and 4 records of 20 make 177 bytes, and 80 / 20 = 4.
  if (written) RewriteHeader();
  ReleaseAppendLock();
  return written ? AppendOutcome::kAppended : AppendOutcome::kRefused;
}

}  // namespace tables
