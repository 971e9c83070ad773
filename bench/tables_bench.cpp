// The cost of the table layer's shared operations against the floor of the same system calls
// made directly on one file: a locked record update (lock, read, write, unlock) and an append
// (append lock, size, record lock, write record, write header, unlock). Prints the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tables/error_handler.h"
#include "tables/lock_protocol.h"
#include "tables/tables.h"

namespace {

namespace lp = tables::lock_protocol;
using platform::LockKind;

// Both lengths must match the file BenchDirectory creates, since the floor benchmarks compute byte
// offsets from them. A record takes 8 bytes: one deletion mark, 1 for COM1, 5 for PREDKOSC1 and 1
// for X_X.
constexpr int64_t kHeaderLength = 130;
constexpr int64_t kRecordLength = 8;

// A fresh working directory for one benchmark, with the parameter table and one record.
class BenchDirectory {
 public:
  // The process moves into the new directory because the benchmarks open the table by a relative
  // name. The counter keeps the directories of one run apart, the clock count those of separate
  // runs. The table is closed at the end so that a benchmark opens the file itself.
  BenchDirectory() {
    path_ =
        std::filesystem::temp_directory_path() /
        ("tables-bench-" + std::to_string(counter_++) + "-" +
         std::to_string(std::filesystem::file_time_type::clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(path_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    tables::CREATE_TABLE("libramat",
                         {{"COM1", "N", 1, 0}, {"PREDKOSC1", "N", 5, 0}, {"X_X", "C", 1, 0}});
    tables::SELECT_AREA(200);
    tables::OPEN_TABLE("libramat", "par1", true);
    tables::APPEND_BLANK();
    tables::UNLOCK_ALL();
    tables::CLOSE_TABLE();
  }
  // The order matters: open tables are closed and the old working directory restored before the
  // tree is removed, since some platforms refuse to delete what is in use.
  ~BenchDirectory() {
    tables::CloseAllTables();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(path_);
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

platform::File OpenDirect() {
  platform::OpenFlags flags;
  flags.write = true;
  platform::File file = platform::File::Open("libramat.dbf", flags);
  file.Lock(lp::kShareModeByte, 1, LockKind::kShared, false);
  return file;
}

void BM_RecordUpdate(benchmark::State& state) {
  BenchDirectory directory;
  tables::OPEN_TABLE("libramat", "par1", true);
  tables::GO_TOP();
  int64_t speed = 0;
  for (auto _ : state) {
    if (!tables::LOCK_RECORD()) state.SkipWithError("record lock refused");
    tables::FIELD_PUT("PREDKOSC1", tables::Value::Integer(speed++ % 10000));
    tables::UNLOCK_ALL();
  }
  tables::CLOSE_TABLE();
}

void BM_RecordUpdateFloor(benchmark::State& state) {
  BenchDirectory directory;
  // Declared after the directory, so the file is closed before the directory is deleted.
  platform::File file = OpenDirect();
  char record[kRecordLength];
  int64_t speed = 0;
  for (auto _ : state) {
    if (!file.Lock(lp::RecordByte(1), 1, LockKind::kExclusive, false)) {
      state.SkipWithError("record lock refused");
    }
    file.ReadAt(record, sizeof record, kHeaderLength);
    // The number is right-aligned in bytes 2 to 6: 42 becomes three spaces and "42". The
    // terminating zero of snprintf lands on byte 7, the X_X field, which is why the next line puts
    // a space back.
    std::snprintf(record + 2, 6, "%5d", static_cast<int>(speed++ % 10000));
    record[7] = ' ';
    file.WriteAt(record, sizeof record, kHeaderLength);
    file.Unlock(lp::RecordByte(1), 1);
  }
}

void BM_AppendBlank(benchmark::State& state) {
  BenchDirectory directory;
  tables::OPEN_TABLE("libramat", "par1", true);
  for (auto _ : state) {
    tables::APPEND_BLANK();
    if (tables::NET_ERROR()) state.SkipWithError("append refused");
  }
  tables::CLOSE_TABLE();
}

void BM_AppendBlankFloor(benchmark::State& state) {
  BenchDirectory directory;
  platform::File file = OpenDirect();
  const char blank[kRecordLength] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  unsigned char header[32] = {0x03};
  int64_t held = 0;
  for (auto _ : state) {
    file.Lock(lp::kAppendByte, 1, LockKind::kExclusive, true);
    // The size is taken under the append lock, so that two appenders cannot compute the same
    // record number. A file of 138 bytes gives (138 - 130) / 8 = 1, so the new record is number 2
    // and goes to offset 138.
    const int64_t count = (file.Size() - kHeaderLength) / kRecordLength;
    // The previous record stays locked until the next append; 0 means that none is held yet, as
    // records count from 1.
    if (held != 0) file.Unlock(lp::RecordByte(held), 1);
    held = count + 1;
    if (!file.Lock(lp::RecordByte(held), 1, LockKind::kExclusive, false)) {
      state.SkipWithError("record lock refused");
    }
    file.WriteAt(blank, sizeof blank, kHeaderLength + count * kRecordLength);
    // The count is stored low byte first: 300 is 0x012C and gives 0x2C, then 0x01.
    header[4] = static_cast<unsigned char>(held & 0xFF);
    header[5] = static_cast<unsigned char>((held >> 8) & 0xFF);
    file.WriteAt(header, sizeof header, 0);
    file.Unlock(lp::kAppendByte, 1);
  }
}

// main pairs the results by these names as text, so a rename has to be made there too.
BENCHMARK(BM_RecordUpdate);
BENCHMARK(BM_RecordUpdateFloor);
BENCHMARK(BM_AppendBlank);
BENCHMARK(BM_AppendBlankFloor);

// Prints as usual and keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // With repetitions the library also reports aggregates such as the mean, which must not
      // enter the median.
      if (run.run_type != Run::RT_Iteration) continue;
      real[run.benchmark_name()].push_back(run.GetAdjustedRealTime());
      cpu[run.benchmark_name()].push_back(run.GetAdjustedCPUTime());
    }
  }
  // The median over the repetitions (--benchmark_repetitions); the machine may be busy.
  static double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    // Needs at least one time. An even number gives the upper middle one: of four times, the third
    // smallest.
    return times[times.size() / 2];
  }
  std::map<std::string, std::vector<double>> real;
  std::map<std::string, std::vector<double>> cpu;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A refused lock would show a dialog; here it only fails the benchmark.
  tables::SetErrorHandler([](const tables::ErrorRecord& record) {
    std::fprintf(stderr, "%s\n", tables::ErrorMessage(record).c_str());
    return tables::ErrorAnswer::kDefault;
  });
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::pair<const char*, const char*> pairs[] = {{"BM_RecordUpdate", "BM_RecordUpdateFloor"},
                                                       {"BM_AppendBlank", "BM_AppendBlankFloor"}};
  for (const auto& [ours, floor] : pairs) {
    // A filter on the command line can leave out half of a pair. Without this test operator[]
    // would add an empty list and Median would index past its end. ReportRuns fills cpu together
    // with real, so looking in real is enough.
    if (reporter.real.count(ours) == 0 || reporter.real.count(floor) == 0) continue;
    std::printf(
        "%-16s %.2fx the direct system calls in real time, %.2fx in CPU time (goal: 1.5x)\n", ours,
        RatioReporter::Median(reporter.real[ours]) / RatioReporter::Median(reporter.real[floor]),
        RatioReporter::Median(reporter.cpu[ours]) / RatioReporter::Median(reporter.cpu[floor]));
  }
  benchmark::Shutdown();
  return 0;
}
