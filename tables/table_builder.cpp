#include "tables/table_builder.h"

#include <cstdio>

#include "console/message_window.h"
#include "platform/ascii.h"
#include "platform/file_name.h"
#include "platform/files.h"
#include "tables/lock_protocol.h"
#include "tables/net_use.h"
#include "tables/scratch_file.h"
#include "tables/table_errors.h"
#include "tables/text_helpers.h"

namespace tables {
namespace {

constexpr std::string_view kScratchPrefix = "strukt";
constexpr int kScratchNames = 100;
constexpr int kFirstBuilderArea = 88;
constexpr int kLastBuilderArea = 98;
constexpr int kScratchOpenAttempts = 5;
constexpr int kPreviousLogLines = 10;

// The number of a scratch name's two digits; "-5" for the names of negative station numbers.
long long ScratchNumber(std::string_view digits) {
  if (!digits.empty() && digits[0] == '-') return -DescriptorNumber(digits.substr(1));
  return DescriptorNumber(digits);
}

bool IsLoggedTable(std::string_view table) {
  const std::string upper = platform::ascii::UpperCase(table);
  return upper.find("\\DOWOD") != std::string::npos &&
         upper.find("ROB\\DOWOD") == std::string::npos;
}

// Erases a table file unless an open table holds it (another station's builder, another
// workarea): where the suite comes from, an open file cannot be deleted, and builders rely on
// that to keep off each other's scratch files.
void EraseUnlessInUse(const std::string& name) {
  platform::OpenFlags read_write;
  read_write.write = true;
  platform::File probe = platform::File::Open(name, read_write);
  if (probe.valid() &&
      !probe.Lock(lock_protocol::kShareModeByte, 1, platform::LockKind::kExclusive, false)) {
    return;
  }
  platform::RemoveFile(name);
}

// Frees a scratch name, moving on through the hundred names; nullopt when none could be freed.
std::optional<std::string> FreeScratchName(long long digits) {
  std::string scratch = std::string(kScratchPrefix) + STR2(digits);
  for (int tried = 1; FILE_X(scratch + ".dbf"); ++tried) {
    if (AREA_USED()) CLOSE_TABLE();
    EraseUnlessInUse(scratch + ".dbf");
    if (!FILE_X(scratch + ".dbf")) break;
    if (tried == kScratchNames) return std::nullopt;
    scratch = std::string(kScratchPrefix) + STR2(ScratchNumber(scratch.substr(6, 2)) + 1);
  }
  return scratch;
}

void SelectBuilderArea() {
  for (int area = kFirstBuilderArea; area <= kLastBuilderArea; ++area) {
    SELECT_AREA(area);
    if (!AREA_USED()) return;
  }
}

// The new log is made whole under a scratch name (the entry, then the previous log's lines) and
// only then takes the log's name. A log whose write failed never stands under the name, where
// the next build would rotate it over the good previous log. 0 or the system code.
int WriteNewLog(const std::string& entry) {
  const std::string log_name(PLIK_LOG);
  ScratchFile scratch = CreateScratchBeside(log_name);
  if (!scratch.file.valid()) return scratch.os_code;
  int os_code = 0;
  if (scratch.file.Write(entry.data(), entry.size()) != static_cast<int64_t>(entry.size()) ||
      (FILE_X(kPreviousLog) && !AppendLinesTo(scratch.file, kPreviousLog, kPreviousLogLines))) {
    os_code = scratch.file.error();
  } else {
    os_code = InstallScratch(scratch, log_name);
  }
  if (os_code != 0) {
    scratch.file.Close();
    platform::RemoveFile(scratch.name);
  }
  return os_code;
}

void AddChangeLogEntry(std::string_view table) {
  const std::string entry =
      ChangeLogEntry(platform::GetClock().Now(), table, platform::CallFrames()) + "\r\n\r\n";
  if (FILE_X(PLIK_LOG)) {
    platform::RemoveFile(kPreviousLog);
    platform::RenameFile(PLIK_LOG, kPreviousLog);
  }
  for (;;) {
    const int os_code = WriteNewLog(entry);
    if (os_code == 0) return;
    if (RaiseTableError(error_code::kCreate, "Create error", platform::ApplyFileNameRule(PLIK_LOG),
                        {true, true}, os_code) != ErrorAnswer::kRetry) {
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

bool TWORZ(std::string_view descriptor, bool /*flag*/, std::optional<long long> station,
           std::source_location call) {
  platform::OpFrame frame("TWORZ", call);
  const int caller_area = CURRENT_AREA();
  const long long digits = station && *station != 0 ? *station : platform::GetClock().Now().second;
  const std::optional<std::string> scratch = FreeScratchName(digits);

  bool scratch_open = false;
  if (scratch) {
    SelectBuilderArea();
    CREATE_STRUCTURE_TABLE(*scratch);
    CLOSE_TABLE();
    scratch_open = NET_USE(*scratch, "strukt", true, kScratchOpenAttempts);
  }
  if (!scratch_open) {
    console::OKNO_("Plik strukt.dbf niedostepny");
    SELECT_AREA(caller_area);
    return false;
  }
  const int builder_area = CURRENT_AREA();
  const StructureDescriptor parsed = ParseStructureDescriptor(descriptor);
  // The old table goes only once the build is sure to go on: erased before a scratch failure it
  // would be lost with nothing in its place.
  SELECT_AREA(caller_area);
  if (FILE_X(parsed.table + ".dbf")) {
    if (AREA_USED()) CLOSE_TABLE();
    EraseUnlessInUse(parsed.table + ".dbf");
  }
  SELECT_AREA(builder_area);
  CLOSE_TABLE();
  CREATE_TABLE(parsed.table, parsed.rows);
  CLOSE_TABLE();
  platform::RemoveFile(*scratch + ".dbf");
  SELECT_AREA(caller_area);

  if (IsLoggedTable(parsed.table)) AddChangeLogEntry(parsed.table);
  return true;
}

}  // namespace tables
