// Two stations on one folder, each a real process, met in a chosen order every time: one of them
// is held by the fault seam at a chosen file call while the other acts, then let go. Scratch
// names, the build of a missing table, a retried create and the change log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "platform/call_frames.h"
#include "platform/files.h"
#include "platform/testing/fault_injection.h"
#include "tables/lock_protocol.h"
#include "tables/table_builder.h"
#include "tables/text_helpers.h"
#include "tests/support/forked_child.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/table_fixture.h"

namespace {

using namespace tables;
using platform::fault_injection::Call;
using platform::fault_injection::Fault;
using table_testing::ReadFile;
using testing_support::ForkedChild;
namespace faults = platform::fault_injection;

constexpr char kParameterTable[] =
    "libramat,COM1      ,N,  1,  0,PREDKOSC1 ,N,  5,  0,X_X       ,C,  1,  0";
constexpr size_t kEmptyParameterTable = 131;

// Arms a hold at the nth call of the kind: the child tells the parent it has arrived and waits
// until the parent lets it go.
void HoldAt(ForkedChild& child, Call call, int nth) {
  Fault hold;
  hold.call = call;
  hold.nth = nth;
  hold.hold = [&child] {
    child.Signal();
    // A parent that ends the test without letting the child go stops it right here, as a kill
    // would: nothing more is written, and its locks go with it.
    if (!child.Wait()) _exit(9);
  };
  faults::Arm(hold);
}

std::string Errors(const table_testing::RecordingHandler& handler) {
  std::string text;
  for (const ErrorRecord& record : handler.seen) {
    text +=
        record.description + ": " + record.operation + " (" + std::to_string(record.system.code) + ") ";
  }
  return text;
}

// Whether someone holds the file open as a table or a scratch file: its sharing-mode byte cannot
// be locked beside them.
bool HeldOpen(const std::string& name) {
  platform::OpenFlags read_write;
  read_write.write = true;
  platform::File probe = platform::File::Open(name, read_write);
  return probe.valid() &&
         !probe.Lock(lock_protocol::kShareModeByte, 1, platform::LockKind::kShared, false);
}

std::vector<std::string> DirectoryNow() {
  std::vector<std::string> names = platform::ListDirectory("");
  std::sort(names.begin(), names.end());
  return names;
}

// Stores the speed in the first record of the parameter table, adding the record when there is
// none, as a station does on its settings screen.
void StoreSpeed(int speed) {
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "", true);
  ASSERT_TRUE(AREA_USED());
  GO_TOP();
  if (AT_EOF()) {
    APPEND_BLANK();
  } else {
    ASSERT_TRUE(LOCK_RECORD());
  }
  FIELD_PUT("PREDKOSC1", Value(speed));
  CLOSE_TABLE();
}

long long StoredSpeed() {
  SELECT_AREA(1);
  OPEN_TABLE("libramat", "", true);
  GO_TOP();
  const long long speed = AT_EOF() ? -1 : FIELD_GET("PREDKOSC1").AsInteger();
  CLOSE_TABLE();
  return speed;
}

class Stations : public table_testing::TableTest {
 protected:
  Stations() {
    console::SetPresenter(std::make_unique<console::HeadlessPresenter>());
    faults::Reset();
  }
  ~Stations() override { faults::Reset(); }
};

// The two ways a scratch file is made: without a name, held, then named (Linux on a local disk),
// or under its name and held at once (where the system cannot; forced here by failing the open of
// the nameless file, the create's second open after the look at the old table).
struct Way {
  const char* what;
  bool named_first;
  // What stands in the folder while the first creator is held at its scratch file's hold.
  std::vector<std::string> while_held;
};
const Way kWays[] = {
    {"made without a name", false, {}},
    {"made under its name", true, {"libramat.dbf~00"}},
};

// Counts from 0 again, then arms what the way needs.
void ArmTheWay(const Way& way) {
  faults::Reset();
  if (way.named_first) faults::Arm(Fault{Call::kOpen, 2, 1, EOPNOTSUPP});
}

// The first creator is held between making its scratch file and taking hold of it, the moment in
// which a file under its name would look like a dead maker's leftover. The second creator must
// leave it alone and take another name; both creates then succeed and leave one whole table and
// no scratch file.
TEST_F(Stations, ACreatorBetweenMakingAndHoldingItsScratchFileKeepsIt) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    platform::RemoveFile("libramat.dbf");
    ForkedChild first([&way](ForkedChild& child) {
      table_testing::RecordingHandler handler;
      ArmTheWay(way);
      HoldAt(child, Call::kLock, 1);  // the first lock of a create is its scratch file's hold
      CREATE_TABLE("libramat", table_testing::ParameterFields());
      faults::Reset();
      return "errors: " + Errors(handler);
    });
    ASSERT_TRUE(first.Wait()) << first.Result();
    ASSERT_EQ(DirectoryNow(), way.while_held);
    CREATE_TABLE("libramat", table_testing::ParameterFields());
    EXPECT_EQ(Errors(handler_), "");
    EXPECT_EQ(ReadFile("libramat.dbf").size(), kEmptyParameterTable);
    first.Signal();
    EXPECT_EQ(first.Result(), "errors: ");
    EXPECT_EQ(ReadFile("libramat.dbf").size(), kEmptyParameterTable);
    EXPECT_EQ(DirectoryNow(), std::vector<std::string>{"libramat.dbf"});
  }
}

// The same moment, and the held creator is killed there. Made without a name, its file goes with
// it. Made under its name, the file may have been made an instant before, so nobody can be sure
// its maker is gone: it stays, no later create writes, removes or renames it, and every later
// create succeeds on another name.
TEST_F(Stations, AScratchFileWhoseMakerMayStillBeAliveIsNeverTaken) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    {
      ForkedChild first([&way](ForkedChild& child) {
        ArmTheWay(way);
        HoldAt(child, Call::kLock, 1);
        CREATE_TABLE("libramat", table_testing::ParameterFields());
        return std::string("not held");
      });
      ASSERT_TRUE(first.Wait()) << first.Result();
      // The child ends without being let go: its file stays as it was when it was stopped.
    }
    ASSERT_EQ(DirectoryNow(), way.while_held);
    const std::string before = way.named_first ? ReadFile("libramat.dbf~00") : "";
    for (int round = 0; round < 3; ++round) {
      ArmTheWay(way);
      CREATE_TABLE("libramat", table_testing::ParameterFields());
      faults::Reset();
    }
    EXPECT_EQ(Errors(handler_), "");
    EXPECT_EQ(ReadFile("libramat.dbf").size(), kEmptyParameterTable);
    std::vector<std::string> expected = {"libramat.dbf"};
    if (way.named_first) {
      EXPECT_EQ(ReadFile("libramat.dbf~00"), before);
      expected.push_back("libramat.dbf~00");
    }
    EXPECT_EQ(DirectoryNow(), expected);
    for (const std::string& name : DirectoryNow()) platform::RemoveFile(name);
  }
}

// The first creator is held once its scratch file is named, held and written (at the flush before
// its rename into place): but for its holder it looks like any whole leftover. A second creator
// of the same table must leave it alone and take the next name; both creates succeed.
TEST_F(Stations, ACreatorHoldingItsWrittenScratchFileKeepsIt) {
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.what);
    platform::RemoveFile("libramat.dbf");
    ForkedChild first([&way](ForkedChild& child) {
      table_testing::RecordingHandler handler;
      ArmTheWay(way);
      HoldAt(child, Call::kSync, 1);  // a create's first flush is its scratch file's
      CREATE_TABLE("libramat", table_testing::ParameterFields());
      faults::Reset();
      return "errors: " + Errors(handler);
    });
    ASSERT_TRUE(first.Wait()) << first.Result();
    ASSERT_EQ(DirectoryNow(), std::vector<std::string>{"libramat.dbf~00"});
    ASSERT_EQ(ReadFile("libramat.dbf~00").size(), kEmptyParameterTable);
    ASSERT_TRUE(HeldOpen("libramat.dbf~00"));
    CREATE_TABLE("libramat", table_testing::ParameterFields());
    EXPECT_EQ(Errors(handler_), "");
    EXPECT_EQ(DirectoryNow(), (std::vector<std::string>{"libramat.dbf", "libramat.dbf~00"}));
    EXPECT_TRUE(HeldOpen("libramat.dbf~00"));
    first.Signal();
    EXPECT_EQ(first.Result(), "errors: ");
    EXPECT_EQ(ReadFile("libramat.dbf").size(), kEmptyParameterTable);
    EXPECT_EQ(DirectoryNow(), std::vector<std::string>{"libramat.dbf"});
  }
}

std::string Build(ForkedChild& child, Call hold_call, int hold_nth) {
  table_testing::RecordingHandler handler;
  faults::Reset();  // counts from the child's own calls
  HoldAt(child, hold_call, hold_nth);
  const bool built = TWORZ(kParameterTable, true, 1);
  faults::Reset();
  return std::string(built ? "built" : "not built") + ", errors: " + Errors(handler);
}

// The same moment in the table builder: the first builder is held once its scratch table
// strukt01.dbf is named, held and written (at the first read of it), and a second builder of the
// same station number builds meanwhile.
TEST_F(Stations, ABuilderHoldingItsWrittenScratchTableKeepsIt) {
  ForkedChild first([](ForkedChild& child) { return Build(child, Call::kRead, 1); });
  ASSERT_TRUE(first.Wait()) << first.Result();
  ASSERT_EQ(DirectoryNow(), std::vector<std::string>{"strukt01.dbf"});
  ASSERT_GT(ReadFile("strukt01.dbf").size(), 0u);
  ASSERT_TRUE(HeldOpen("strukt01.dbf"));
  EXPECT_TRUE(TWORZ(kParameterTable, true, 1));
  EXPECT_EQ(Errors(handler_), "");
  EXPECT_EQ(DirectoryNow(), (std::vector<std::string>{"libramat.dbf", "strukt01.dbf"}));
  EXPECT_TRUE(HeldOpen("strukt01.dbf"));
  first.Signal();
  EXPECT_EQ(first.Result(), "built, errors: ");
  EXPECT_EQ(ReadFile("libramat.dbf").size(), kEmptyParameterTable);
  EXPECT_EQ(DirectoryNow(), std::vector<std::string>{"libramat.dbf"});
}

// A builder removes a scratch table that nobody holds: a leftover under its scratch name, and its
// own once closed. Between its look at the file and the removal, another builder may have removed
// that very file and put its own, held scratch table under the name; the name must then be left
// to it. The first builder is held at that moment, the second once it holds strukt01.dbf.
TEST_F(Stations, AScratchNameTakenOverMeanwhileIsLeftToItsNewHolder) {
  struct Moment {
    const char* what;
    bool leftover;  // a dead builder's strukt01.dbf stands there at the start
    Call call;
    int nth;
  };
  const Moment moments[] = {
      {"a leftover opened, before it is held", true, Call::kLock, 1},
      // The opens of the scratch table's create, then the new table's first.
      {"its own scratch table closed, before it is removed", false, Call::kOpen, 3},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    for (const std::string& name : DirectoryNow()) platform::RemoveFile(name);
    if (m.leftover) {
      SELECT_AREA(5);
      CREATE_STRUCTURE_TABLE("strukt01");
      CLOSE_TABLE();
    }
    ForkedChild first([&m](ForkedChild& child) { return Build(child, m.call, m.nth); });
    ASSERT_TRUE(first.Wait()) << first.Result();
    ASSERT_TRUE(platform::Exists("strukt01.dbf"));
    ASSERT_FALSE(HeldOpen("strukt01.dbf"));
    ForkedChild second([](ForkedChild& child) { return Build(child, Call::kRead, 1); });
    ASSERT_TRUE(second.Wait()) << second.Result();
    ASSERT_TRUE(HeldOpen("strukt01.dbf"));
    first.Signal();
    EXPECT_EQ(first.Result(), "built, errors: ");
    EXPECT_TRUE(HeldOpen("strukt01.dbf")) << "the second builder's scratch table was removed";
    second.Signal();
    EXPECT_EQ(second.Result(), "built, errors: ");
    EXPECT_EQ(ReadFile("libramat.dbf").size(), kEmptyParameterTable);
    EXPECT_EQ(DirectoryNow(), std::vector<std::string>{"libramat.dbf"});
  }
}

// Two stations find the table missing at start. One is held before its build while the other
// builds the table and stores 2400 in it; the held one then builds too and must keep that table.
TEST_F(Stations, ABuildOfAMissingTableKeepsTheTableAnotherStationMadeMeanwhile) {
  ForkedChild late([](ForkedChild& child) {
    table_testing::RecordingHandler handler;
    if (platform::Exists("libramat.dbf")) return std::string("not missing");
    HoldAt(child, Call::kOpen, 1);
    BuildMissingTable(kParameterTable, 1);
    faults::Reset();
    return "errors: " + Errors(handler);
  });
  ASSERT_TRUE(late.Wait()) << late.Result();
  ASSERT_TRUE(BuildMissingTable(kParameterTable, 1));
  StoreSpeed(2400);
  late.Signal();
  EXPECT_EQ(late.Result(), "errors: ");
  EXPECT_EQ(StoredSpeed(), 2400);
  EXPECT_EQ(Errors(handler_), "");
  EXPECT_EQ(DirectoryNow(), std::vector<std::string>{"libramat.dbf"});
}

// The table open at another station when the late build gets to it: kept without a create error
// (which a replace would meet), and a file of no bytes, which a cut create leaves, is made whole.
TEST_F(Stations, ABuildOfAMissingTableNeitherFailsOnAnOpenTableNorKeepsAnEmptyFile) {
  ASSERT_TRUE(BuildMissingTable(kParameterTable, 1));
  StoreSpeed(4800);
  SELECT_AREA(7);
  OPEN_TABLE("libramat", "", true);
  ASSERT_TRUE(AREA_USED());
  ForkedChild other([](ForkedChild&) {
    table_testing::RecordingHandler handler;
    BuildMissingTable(kParameterTable, 1);
    return "errors: " + Errors(handler);
  });
  EXPECT_EQ(other.Result(), "errors: ");
  CLOSE_TABLE();
  EXPECT_EQ(StoredSpeed(), 4800);

  ASSERT_EQ(platform::RemoveFile("libramat.dbf"), 0);
  table_testing::WriteFile("libramat.dbf", "");
  ASSERT_TRUE(BuildMissingTable(kParameterTable, 1));
  EXPECT_EQ(ReadFile("libramat.dbf").size(), kEmptyParameterTable);
  EXPECT_EQ(Errors(handler_), "");
}

// A station whose build of a missing table met a create error waits in the error window while
// another station builds the table and stores 2400; Retry then keeps that table.
TEST_F(Stations, ARetriedCreateOfAMissingTableKeepsTheTableAnotherStationMade) {
  ForkedChild waiting([](ForkedChild& child) {
    int windows = 0;
    SetErrorHandler([&](const ErrorRecord&) {
      if (++windows > 1) return ErrorAnswer::kDefault;
      child.Signal();  // the window is up
      child.Wait();
      return ErrorAnswer::kRetry;
    });
    // The build's renames: its scratch table, then the table itself, which fails once.
    faults::Arm(Fault{Call::kRename, 2, 1, EIO});
    TWORZ(kParameterTable, true, 1);
    faults::Reset();
    return "windows: " + std::to_string(windows);
  });
  ASSERT_TRUE(waiting.Wait()) << waiting.Result();
  EXPECT_FALSE(platform::Exists("libramat.dbf"));
  ASSERT_TRUE(TWORZ(kParameterTable, true, 2));
  StoreSpeed(2400);
  waiting.Signal();
  EXPECT_EQ(waiting.Result(), "windows: 1");
  EXPECT_EQ(StoredSpeed(), 2400);
  EXPECT_EQ(Errors(handler_), "");
}

// A TWORZ of a table that exists still replaces it with an empty one (a structure change).
TEST_F(Stations, ABuildOverAnExistingTableStillReplacesIt) {
  ASSERT_TRUE(TWORZ(kParameterTable, true, 1));
  StoreSpeed(2400);
  ASSERT_TRUE(TWORZ(kParameterTable, true, 1));
  EXPECT_EQ(ReadFile("libramat.dbf").size(), kEmptyParameterTable);
  EXPECT_EQ(StoredSpeed(), -1);
}

// Two builders of a logged table at once, from a log with one old entry. The first is held just
// before it moves the log to the previous log; the second builds meanwhile (and, taking turns,
// waits for the first). Afterwards the log holds both new entries and the old one.
TEST_F(Stations, TwoBuildersTakeTurnsAtTheChangeLogAndLoseNoEntry) {
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  ASSERT_TRUE(TWORZ("dane\\inne,NR,N,5,0", true, 1));  // counts the renames of a build
  const int build_renames = faults::CallsOf(Call::kRename);
  faults::Reset();
  table_testing::WriteFile("dowod.log", "OLD ENTRY\r\n\r\n");

  ForkedChild first([build_renames](ForkedChild& child) {
    HoldAt(child, Call::kRename, build_renames + 1);
    platform::OpFrame frame("FIRST", std::source_location::current());
    TWORZ("dane\\dowody,NR,N,5,0", true, 1);
    return std::string("done");
  });
  ASSERT_TRUE(first.Wait()) << first.Result();
  ForkedChild second([](ForkedChild&) {
    platform::OpFrame frame("SECOND", std::source_location::current());
    TWORZ("dane\\dowody,NR,N,5,0", true, 2);
    return std::string("done");
  });
  usleep(300 * 1000);  // the second station is at the log by now
  first.Signal();
  EXPECT_EQ(first.Result(), "done");
  EXPECT_EQ(second.Result(), "done");
  const std::string log = ReadFile("dowod.log");
  EXPECT_NE(log.find("FIRST"), std::string::npos) << log;
  EXPECT_NE(log.find("SECOND"), std::string::npos) << log;
  EXPECT_NE(log.find("OLD ENTRY"), std::string::npos) << log;
  EXPECT_NE((ReadFile("dowod_.txt") + log).find("OLD ENTRY"), std::string::npos);
  for (const std::string& name : DirectoryNow()) {
    EXPECT_EQ(name.find('~'), std::string::npos) << name;
  }
}

// A station waiting for its turn at the log while another keeps it is stopped (SIGTERM): the wait
// ends at once, nothing is raised, and the log is left as the other station has it.
TEST_F(Stations, AWaitForTheChangeLogEndsAtOnceOnAStopRequest) {
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  table_testing::WriteFile("dowod.log", "OLD ENTRY\r\n\r\n");
  platform::OpenFlags read_write;
  read_write.write = true;
  platform::File keeper = platform::File::Open("dowod.log", read_write);
  ASSERT_TRUE(keeper.Lock(2100000000, 1, platform::LockKind::kExclusive, false));
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;  // as the terminal's handler is installed
    sigaction(SIGTERM, &action, nullptr);
    table_testing::RecordingHandler handler;
    TWORZ("dane\\dowody,NR,N,5,0", true, 1);
    const std::string text = "errors: " + Errors(handler);
    _exit(write(report[1], text.data(), text.size()) > 0 ? 0 : 1);
  }
  close(report[1]);
  usleep(500 * 1000);  // the child waits for the log by now
  const auto stopped = std::chrono::steady_clock::now();
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  const auto waited = std::chrono::steady_clock::now() - stopped;
  // Far below the 10 s that the wait would last otherwise.
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  char text[256] = {};
  EXPECT_GT(read(report[0], text, sizeof text - 1), 0);
  close(report[0]);
  EXPECT_STREQ(text, "errors: ");
  EXPECT_EQ(ReadFile("dowod.log"), "OLD ENTRY\r\n\r\n");
  EXPECT_TRUE(platform::IsRegularFile("dane\\dowody.dbf"));
}

// Files the program makes in the folder are never written through a link that stands under their
// name: the name itself gets the file, or the write is refused with its error; the file the link
// leads to is untouched.
TEST_F(Stations, NoFileIsWrittenThroughAPlantedLink) {
  ASSERT_EQ(platform::MakeDirectory("dane"), 0);
  ASSERT_EQ(platform::MakeDirectory("elsewhere"), 0);
  table_testing::WriteFile("elsewhere/precious", "keep me\r\n");
  struct Case {
    const char* link;
    std::function<void()> write;
    bool link_replaced;  // else the write is refused with an error
  };
  const Case cases[] = {
      {"libramat.dbf", [] { TWORZ(kParameterTable, true, 1); }, true},
      {"libramat.dbf", [] { CREATE_TABLE("libramat", table_testing::ParameterFields()); }, true},
      {"libramat.dbf~00", [] { TWORZ(kParameterTable, true, 1); }, true},
      {"strukt01.dbf", [] { TWORZ(kParameterTable, true, 1); }, true},
      {"dowod_.txt",
       [] {
         table_testing::WriteFile("dowod.log", "E\r\n\r\n");
         TWORZ("dane\\dowody,NR,N,5,0", true, 1);
       },
       true},
      {"dowod.log", [] { TWORZ("dane\\dowody,NR,N,5,0", true, 1); }, false},
      {"error.log",
       [] { platform::ReplaceFileContents("error.log", "report", platform::Links::kReplace); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    handler_.seen.clear();
    ASSERT_EQ(symlink("elsewhere/precious", c.link), 0);
    c.write();
    EXPECT_EQ(ReadFile("elsewhere/precious"), "keep me\r\n");
    if (c.link_replaced) {
      EXPECT_FALSE(platform::IsLink(c.link));
      EXPECT_EQ(Errors(handler_), "");
    } else {
      EXPECT_TRUE(platform::IsLink(c.link));
      EXPECT_EQ(Errors(handler_), "Create error: dowod.log (5) ");
    }
    for (const std::string& name : DirectoryNow()) {
      if (name != "dane" && name != "elsewhere") platform::RemoveFile(name);
    }
  }
}

}  // namespace
