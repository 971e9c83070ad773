#include "tables/table_builder.h"

#include <cstdio>

#include "platform/ascii.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "platform/operator.h"
#include "platform/system_error.h"
#include "tables/lock_protocol.h"
#include "tables/lock_set.h"
#include "tables/scratch_file.h"
#include "tables/table_errors.h"
#include "tables/text_helpers.h"
#include "tables/workareas.h"

namespace tables {
namespace {

constexpr std::string_view kScratchPrefix = "strukt";
constexpr int kFirstBuilderArea = 88;
constexpr int kLastBuilderArea = 98;
constexpr int kPreviousLogLines = 10;

bool IsLoggedTable(std::string_view table) {
  const std::string upper = platform::ascii::UpperCase(table);
  return upper.find("\\DOWOD") != std::string::npos &&
         upper.find("ROB\\DOWOD") == std::string::npos;
}

// Erases a table file unless an open table holds it (another station's builder, another
// workarea): where the suite comes from, an open file cannot be deleted, and builders rely on
// that to keep off each other's scratch files.
void EraseUnlessInUse(const std::string& name) { RemoveUnlessHeld(name, false); }

// Frees a scratch name, moving on through the hundred names; nullopt when none could be freed.
std::optional<std::string> FreeScratchName(long long digits) {
  std::string scratch = ScratchName(kScratchPrefix, digits);
  for (int tried = 1; FileExists(scratch + ".dbf"); ++tried) {
    if (WorkareaInUse()) CloseTable();
    EraseUnlessInUse(scratch + ".dbf");
    if (!FileExists(scratch + ".dbf")) break;
    if (tried == kScratchNames) return std::nullopt;
    scratch = ScratchName(kScratchPrefix, NextScratchNumber(kScratchPrefix, scratch));
  }
  return scratch;
}

void SelectBuilderArea() {
  for (int area = kFirstBuilderArea; area <= kLastBuilderArea; ++area) {
    SelectWorkarea(area);
    if (!WorkareaInUse()) return;
  }
}

// Turns of looking again at the log's name while other stations replace it.
constexpr int kLogClaimRounds = 20;
// How long a station waits for its turn at the change log before it reports the log busy.
constexpr int64_t kLogTurnWaitMs = 10000;

// Stations take turns at the log: the one whose turn it is holds the log exclusively while it
// moves it to the previous log's name and puts the new one in its place; the others wait for it
// and then look again. The move replaces the previous log in one step (never an erase first that
// another station could slip between), and the new log is made whole beside its name and renamed
// into place, so a log whose write failed never stands under the name, and a station stopped at
// any moment leaves the history in the log or the previous log. A log found missing is put in
// place only where still missing; a station that finds one there meanwhile takes its turn after
// it. The failure, whole (code 0: written; kOperationAborted when a stop request ended the wait).
platform::SystemError WriteLogInTurn(const std::string& entry) {
  const std::string log_name(PLIK_LOG);
  const std::string previous_name(kPreviousLog);
  for (int round = 0; round < kLogClaimRounds; ++round) {
    platform::OpenFlags read_write;
    read_write.write = true;
    read_write.no_follow = true;
    platform::File log = platform::File::Open(log_name, read_write);
    if (log.valid()) {
      if (!TakeLock(log, lock_protocol::kShareModeByte, 1, platform::LockKind::kExclusive,
                    kLogTurnWaitMs)) {
        return log.last_error();
      }
      // The station before may have moved the log away while this one waited.
      if (!log.IsAt(log_name)) continue;
      platform::SystemError failure;
      if (platform::RenameReplacing(log_name, previous_name, &failure) != 0) return failure;
    } else if (log.error() != platform::system_error::kFileNotFound) {
      return log.last_error();
    }
    ScratchFile scratch = CreateScratchBeside(log_name);
    if (!scratch.file.valid()) return scratch.failure;
    platform::SystemError failure;
    if (scratch.file.Write(entry.data(), entry.size()) != static_cast<int64_t>(entry.size()) ||
        (FileExists(kPreviousLog) &&
         !AppendLinesTo(scratch.file, kPreviousLog, kPreviousLogLines))) {
      failure = scratch.file.last_error();
    } else if (InstallScratchIfMissing(scratch, log_name) != 0) {
      if (scratch.failure.code == platform::system_error::kFileExists) {
        DiscardScratch(scratch);
        continue;  // another station put a log there meanwhile: this one's entry goes on top
      }
      failure = scratch.failure;
    }
    if (failure.code != 0) DiscardScratch(scratch);
    return failure;
  }
  return {platform::system_error::kSharingViolation, 0, "rotate", log_name};
}

void AddChangeLogEntry(std::string_view table) {
  const std::string entry =
      ChangeLogEntry(platform::GetClock().Now(), table, platform::CallFrames()) + "\r\n\r\n";
  for (;;) {
    const platform::SystemError failure = WriteLogInTurn(entry);
    if (failure.code == 0 || failure.code == platform::system_error::kOperationAborted) return;
    if (RaiseTableError(error_code::kCreate, "Create error", platform::ApplyFileNameRule(PLIK_LOG),
                        {true, true}, failure) != ErrorAnswer::kRetry) {
      return;
    }
  }
}

std::string CallerText(const std::vector<platform::FrameInfo>& frames, size_t depth) {
  // The caller `depth` levels out: its name from its own frame, its line from the frame it entered.
  const size_t n = frames.size();
  const std::string name = n > depth ? frames[n - 1 - depth].name : "";
  const int line = n >= depth ? frames[n - depth].call_line : 0;
  return name + "(" + std::to_string(line) + ")";
}

}  // namespace

std::string ChangeLogEntry(const platform::LocalTime& now, std::string_view table,
                           const std::vector<platform::FrameInfo>& frames) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d,%02d:%02d:%02d", now.month, now.day,
                now.year % 100, now.hour, now.minute, now.second);
  return std::string(stamp) + ", plik: " + std::string(table) + ", " + CallerText(frames, 1) +
         ", " + CallerText(frames, 2);
}

namespace {

// BuildTable's steps. With keep_existing a table file that holds any bytes is never erased nor
// replaced: the build of a missing table keeps the table another station made meanwhile.
bool Build(std::string_view descriptor, std::optional<long long> station, bool keep_existing) {
  const int caller_area = CurrentWorkarea();
  const long long digits = station && *station != 0 ? *station : platform::GetClock().Now().second;
  std::optional<std::string> scratch = FreeScratchName(digits);

  bool scratch_open = false;
  if (scratch) SelectBuilderArea();
  // The scratch table is made where no file stands and held from that moment: a station that
  // frees its own scratch name meanwhile can neither take nor erase it.
  for (int tried = 1; scratch && !scratch_open; ++tried) {
    bool name_taken = false;
    scratch_open = CreateNewStructureTable(*scratch, kScratchPrefix, &name_taken);
    if (scratch_open || !name_taken || tried == kScratchNames) break;
    scratch = FreeScratchName(NextScratchNumber(kScratchPrefix, *scratch));
  }
  if (!scratch_open) {
    CloseTable();
    platform::GetOperator().ShowMessage("Plik strukt.dbf niedostepny");
    SelectWorkarea(caller_area);
    return false;
  }
  const int builder_area = CurrentWorkarea();
  const StructureDescriptor parsed = ParseStructureDescriptor(descriptor);
  // The old table goes only once the build is sure to go on: erased before a scratch failure it
  // would be lost with nothing in its place.
  SelectWorkarea(caller_area);
  CreateMode mode = CreateMode::kIfMissing;
  if (!keep_existing && FileExists(parsed.table + ".dbf")) {
    if (WorkareaInUse()) CloseTable();
    EraseUnlessInUse(parsed.table + ".dbf");
    mode = CreateMode::kReplace;
  }
  SelectWorkarea(builder_area);
  CloseTable();
  const bool created = CreateTableFile(parsed.table, parsed.rows, mode);
  CloseTable();
  // Closed, it may have been taken for a leftover meanwhile and the name given to another's.
  EraseUnlessInUse(*scratch + ".dbf");
  SelectWorkarea(caller_area);

  // The log tells of tables that were made.
  if (created && IsLoggedTable(parsed.table)) AddChangeLogEntry(parsed.table);
  return true;
}

}  // namespace

bool BuildTable(std::string_view descriptor, bool /*flag*/, std::optional<long long> station,
                std::source_location call) {
  platform::OpFrame frame("TWORZ", call);
  return Build(descriptor, station, false);
}

bool BuildMissingTable(std::string_view descriptor, std::optional<long long> station,
                       std::source_location call) {
  platform::OpFrame frame("TWORZ", call);
  return Build(descriptor, station, true);
}

}  // namespace tables
