// The byte-range lock regions that every program sharing a table relies on. They lie far beyond the
// data, so they never cover real bytes, and all of them stay below 2^31 for servers that speak only
// 32-bit lock offsets. docs/file-protocol.md describes them for the other programs of the suite.
#pragma once

#include <cstdint>

namespace tables::lock_protocol {

// Record k is locked at kRecordBase + k, one byte, without waiting.
constexpr int64_t kRecordBase = 1000000000;
// The file lock covers the record bytes of records 1 to 1,000,000,000; no waiting.
constexpr int64_t kFileStart = 1000000001;
constexpr int64_t kFileLength = 1000000000;
// The append lock (also taken around a shared header rewrite) waits until granted.
constexpr int64_t kAppendByte = 1000000000;
// Sharing modes: a shared open holds a read lock here, an exclusive open a write lock, both taken
// without waiting. A refusal is the sharing violation.
constexpr int64_t kShareModeByte = 2100000000;

// Records past the file lock's range are refused a lock: the file lock would not exclude theirs,
// and from record 1,100,000,000 on the lock byte would reach the sharing-mode byte.
constexpr int64_t kMaxLockableRecord = kFileLength;

inline int64_t RecordByte(int64_t record) { return kRecordBase + record; }

}  // namespace tables::lock_protocol
