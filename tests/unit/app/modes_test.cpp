// The modes beside the screen, piece by piece: the command line, escaped bytes, how a reply is
// judged by the speed finder, the transcript (including a write that fails), and the unattended
// operator and console that stand in for the terminal when no one is there to press a key.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/check_records.h"
#include "app/command_line.h"
#include "app/one_shot.h"
#include "app/scale_commands.h"
#include "app/transcript.h"
#include "config/config_store.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/message_window.h"
#include "platform/ascii.h"
#include "platform/operator.h"
#include "platform/testing/fault_injection.h"
#include "platform/thread_signals.h"
#include "seriallink/port_facade.h"
#include "tests/support/headless_presenter.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

// Binary mode keeps CR and LF as they were written. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The line end closes a line and does not begin another: "a\nb\n" gives two lines, and so does
// "a\nb". The tests' line counts rest on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CommandLineTest, AcceptedLines) {
  struct Case {
    std::vector<std::string_view> arguments;
    RunMode mode;
    std::vector<std::string> commands;
    std::optional<int> port;
    std::optional<int> speed;
    std::string log;
  };
  // An option that was not given stays an empty optional, not a default number. Blanks around a
  // command are cut, so " T " becomes "T", and a command of blanks alone still counts as one, the
  // empty command. Port 9 is accepted here and 10 is refused in the next test.
  const Case cases[] = {
      {{}, RunMode::kScreen, {}, {}, {}, ""},
      {{"--log", "run.txt"}, RunMode::kScreen, {}, {}, {}, "run.txt"},
      {{"--help"}, RunMode::kHelp, {}, {}, {}, ""},
      {{"--version"}, RunMode::kVersion, {}, {}, {}, ""},
      {{"--send", "SI", "--send", " T ", "--port", "2", "--speed", "1200"},
       RunMode::kSend,
       {"SI", "T"},
       2,
       1200,
       ""},
      {{"--send", "   "}, RunMode::kSend, {""}, {}, {}, ""},
      {{"--log", "l", "--find-speed", "--port", "9"}, RunMode::kFindSpeed, {}, 9, {}, "l"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<CommandLine> line = ParseCommandLine(c.arguments, &error);
    // ASSERT rather than EXPECT, because the lines below dereference the optional; a refused line
    // therefore ends the whole test with the parser's own message.
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->mode, c.mode);
    EXPECT_EQ(line->commands, c.commands);
    EXPECT_EQ(line->port, c.port);
    EXPECT_EQ(line->speed, c.speed);
    EXPECT_EQ(line->log_file, c.log);
  }
}

TEST(CommandLineTest, WrongLinesSayWhy) {
  // Besides unknown options and bad values, the list holds options that are right in themselves
  // but stand alone or in the wrong company: --port, --speed, --expect, --json and --line need a
  // mode to belong to, two modes exclude each other, and --find-speed takes no --speed. "(kg"
  // fails as a pattern, because its group is not closed.
  const std::vector<std::vector<std::string_view>> cases = {
      {"--bogus"},
      {"/?"},  // a Windows custom only
      {"--help", "--version"},
      {"--send"},
      {"--send", "SI\r\nT"},
      {"--send", "SI", "--port", "0"},
      {"--send", "SI", "--port", "10"},
      {"--send", "SI", "--port", "1x"},
      {"--send", "SI", "--speed", "0"},
      {"--send", "SI", "--speed", "100000"},
      {"--port", "1"},
      {"--speed", "2400"},
      {"--find-speed", "--send", "SI"},
      {"--find-speed", "--speed", "2400"},
      {"--log", ""},
      {"--expect", "kg"},
      {"--json"},
      {"--line", "7E1"},
      {"--send", "SI", "--line", "9N1"},
      {"--send", "SI", "--line", "7X1"},
      {"--send", "SI", "--line", "7E3"},
      {"--send", "SI", "--line", "7E"},
      {"--send", "SI", "--expect", "kg", "--expect", "g"},
      {"--send", "SI", "--expect", "(kg"},
  };
  for (const auto& arguments : cases) {
    std::string error;
    EXPECT_FALSE(ParseCommandLine(arguments, &error)) << arguments.front();
    // A refusal without a reason fails too, so a new check in the parser has to fill in error as
    // well as return nothing.
    EXPECT_FALSE(error.empty()) << arguments.front();
  }
}

TEST(CommandLineTest, ExpectBelongsToTheSendBeforeIt) {
  std::string error;
  const std::optional<CommandLine> line =
      ParseCommandLine({"--send", "SI", "--expect", "^S S +[0-9.]+ kg$", "--send", "T", "--send",
                        "Z", "--expect", ""},
                       &error);
  ASSERT_TRUE(line) << error;
  // One entry for each --send, in order: SI has its pattern, T has none, and Z has an empty one.
  // An empty pattern that was given must stay distinct from none at all.
  const std::vector<std::optional<std::string>> expects = {"^S S +[0-9.]+ kg$", std::nullopt, ""};
  EXPECT_EQ(line->expects, expects);
  EXPECT_FALSE(line->json);
  EXPECT_TRUE(ParseCommandLine({"--find-speed", "--json"}, &error)->json);
}

TEST(CommandLineTest, LineFormatAsItIsWritten) {
  struct Case {
    std::string_view text;
    LineFormat format;
    std::string name;
  };
  // The parity letter may be typed in lower case, but it is stored and named in upper case: "7o2"
  // gives 'O' and the name "7O2".
  const Case cases[] = {{"8N1", {8, 'N', 1}, "8N1"},
                        {"7E1", {7, 'E', 1}, "7E1"},
                        {"7o2", {7, 'O', 2}, "7O2"},
                        {"5N1", {5, 'N', 1}, "5N1"}};
  for (const Case& c : cases) {
    std::string error;
    const std::optional<CommandLine> line =
        ParseCommandLine({"--find-speed", "--line", c.text}, &error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(line->line_format, c.format) << c.text;
    EXPECT_EQ(line->line_format->Name(), c.name);
  }
}

TEST(EscapeBytesTest, ControlAndOtherBytesBecomeEscapes) {
  EXPECT_EQ(platform::ascii::EscapeBytes("S S 1.5 kg\r\n"), "S S 1.5 kg\\r\\n");
  // The length 5 is needed because the text begins with a zero byte, at which a plain C string
  // would end. A tab gets no short form such as \t; it comes out as \x09.
  EXPECT_EQ(platform::ascii::EscapeBytes(std::string("\0\x7f\x80\xff\t", 5)),
            "\\x00\\x7F\\x80\\xFF\\x09");
  // The backslash is doubled, so a backslash that came from the line cannot be taken for the start
  // of an escape. The double quote becomes \x22.
  EXPECT_EQ(platform::ascii::EscapeBytes("a\\b\"c"), "a\\\\b\\x22c");
}

// A record holds what came from the line and nothing else: a quiet read's filler is no byte of
// the reply, a zero byte that came is one; times count from the command's sending.
TEST(RecordTest, LineHoldsTheBytesThatCameAndTheirTimes) {
  struct Case {
    const char* name;
    Capture capture;
    std::string line;
  };
  // The received count is taken from bytes, not from reply, so the two can differ: a reply of
  // "AB\0" with bytes "AB" counts 2 although the reply is three long.
  const auto capture = [](std::string reply, std::string bytes, int64_t first, int64_t last) {
    Capture c;
    c.reply = std::move(reply);
    c.bytes = std::move(bytes);
    c.received = static_cast<int>(c.bytes.size());
    c.first_byte_ms = first;
    c.last_byte_ms = last;
    return c;
  };
  // The columns, parted by tabs, are the command, the escaped bytes, their count, the code of the
  // first byte (83 is S, 65 is A, 0 when nothing came) and the times of the first and last byte.
  // With the command sent at 1000, bytes at 1004 and 1015 give 4 and 15; a time of -1 is written
  // as "-".
  const Case cases[] = {
      {"a weight line", capture("S S 1.5 kg\r\n", "S S 1.5 kg\r\n", 1004, 1015),
       "SI\tS S 1.5 kg\\r\\n\t12\t83\t4\t15"},
      {"nothing: no filler, no times", capture(std::string("\0", 1), "", -1, -1),
       "SI\t\t0\t0\t-\t-"},
      {"no line end: the quiet read's filler is left out",
       capture(std::string("AB\0", 3), "AB", 1250, 1251), "SI\tAB\t2\t65\t250\t251"},
      {"a zero byte that came", capture(std::string("\0", 1), std::string("\0", 1), 1000, 1000),
       "SI\t\\x00\t1\t0\t0\t0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordLine(MakeRecord("SI", c.capture, 1000)), c.line) << c.name;
  }
}

TEST(ClassifyReplyTest, CleanLineUncleanOrNothing) {
  struct Case {
    std::string reply;
    ReplyKind kind;
    bool may_become_clean;
  };
  // The two answers are separate questions. "S S 12\r" is unclean as it stands but may still
  // become clean, since a line feed can follow, while "ES\rS" cannot be mended by further bytes. A
  // reply that is already a clean line, or still empty, also answers true to the second question.
  const Case cases[] = {
      {"S S      12.345 kg\r\n", ReplyKind::kCleanLine, true},
      {"ES\n", ReplyKind::kCleanLine, true},
      {"", ReplyKind::kNothing, true},
      {std::string("\0", 1), ReplyKind::kUnclean, false},  // a zero byte that came
      {"\r\n", ReplyKind::kUnclean, false},                // a line end alone
      {"S S 12\x80\r\n", ReplyKind::kUnclean, false},
      {"S S      12.3", ReplyKind::kUnclean, true},  // cut short: no line end yet
      {"S S 12\r", ReplyKind::kUnclean, true},
      {"ES\r\nS", ReplyKind::kUnclean, false},  // something after the line end
      {"ES\rS", ReplyKind::kUnclean, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyReply(c.reply), c.kind) << platform::ascii::EscapeBytes(c.reply);
    EXPECT_EQ(MayBecomeCleanLine(c.reply), c.may_become_clean)
        << platform::ascii::EscapeBytes(c.reply);
  }
}

// Sets the command and the reply and leaves the other fields at their defaults, so a verdict in
// the cases below comes from the reply's bytes and the expectation.
Record Replied(std::string reply) {
  Record record;
  record.command = "SI";
  record.reply = std::move(reply);
  return record;
}

TEST(VerdictTest, EachCommandIsJudgedByItsRecordsAndWhatWasExpected) {
  const std::optional<std::string> none;
  struct Case {
    const char* name;
    std::vector<Record> records;
    std::optional<std::string> expect;
    Verdict verdict;
  };
  // Silence is judged before the expectation, and noise in one record spoils the command even when
  // another record is clean. An empty record beside a clean one does no harm. The pattern "^S S
  // [0-9.]+ kg$" can match only because CR and LF are taken off before it is tried.
  const Case cases[] = {
      {"a clean line", {Replied("S S 1.5 kg\r\n")}, none, Verdict::kClean},
      {"nothing", {Replied("")}, none, Verdict::kNothing},
      {"nothing, however much was expected", {Replied("")}, "kg", Verdict::kNothing},
      {"noise", {Replied("\x80\xF3\r\n")}, none, Verdict::kUnclean},
      {"noise in the second capture",
       {Replied("ES\r\n"), Replied("S\x80")},
       none,
       Verdict::kUnclean},
      {"nothing, then a line", {Replied(""), Replied("Z A\r\n")}, none, Verdict::kClean},
      {"matched without its line end",
       {Replied("S S 1.5 kg\r\n")},
       "^S S [0-9.]+ kg$",
       Verdict::kClean},
      {"not matched", {Replied("ES\r\n")}, "kg", Verdict::kExpectMismatch},
      {"matched by the last record",
       {Replied("ES\r\n"), Replied("Z A\r\n")},
       "^Z A$",
       Verdict::kClean},
      {"noise outranks the mismatch", {Replied("E\x80\r\n")}, "kg", Verdict::kUnclean},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeCommand(c.records, c.expect), c.verdict) << c.name;
}

TEST(VerdictTest, ExitCodeIsTheFirstFailureInAFixedOrder) {
  using V = Verdict;
  struct Case {
    std::vector<Verdict> verdicts;
    int exit_code;
  };
  // The order is fixed by kind, not by position: nothing (1) comes before unclean (5), and that
  // before a mismatch (6). So mismatch, unclean, nothing gives 1 although the silence came last,
  // and without it the same list gives 5. No verdicts at all count as success.
  const Case cases[] = {
      {{}, 0},
      {{V::kClean, V::kClean}, 0},
      {{V::kClean, V::kNothing}, 1},
      {{V::kUnclean, V::kClean}, 5},
      {{V::kExpectMismatch}, 6},
      {{V::kExpectMismatch, V::kUnclean, V::kNothing}, 1},
      {{V::kExpectMismatch, V::kUnclean}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerdictExit(c.verdicts), c.exit_code) << testing::PrintToString(c.verdicts.size());
  }
}

class TranscriptTest : public ::testing::Test {
 protected:
  // Runs before dir_ is destroyed, also when an ASSERT has left the test early, so an armed fault
  // is gone before the directory is cleaned up.
  void TearDown() override { platform::fault_injection::Reset(); }
  // Makes the relative names in these tests, run.txt and com1, land in a directory of the test's
  // own.
  testing_support::ScopedWorkDir dir_;
};

TEST_F(TranscriptTest, HeaderThenOneLinePerEventInOrder) {
  std::string error;
  std::unique_ptr<Transcript> transcript = Transcript::Open("run.txt", "9.9.9", &error);
  ASSERT_TRUE(transcript) << error;
  transcript->Note("first");
  transcript->Note("second\x01");
  // Close has to come before the file is read: a helper thread does the writing, and until then
  // the notes need not have reached the file.
  transcript->Close();
  EXPECT_EQ(transcript->TakeFailure(), "");
  const std::vector<std::string> lines = Lines(ReadFile("run.txt"));
  ASSERT_EQ(lines.size(), 3u);
  // rfind with position 0 can match only at the very start, so this checks what the header begins
  // with.
  EXPECT_EQ(lines[0].rfind("# scaletest 9.9.9, ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("folder " + dir_.path()), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("speed 9600"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" com1 9600 first"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("second"), std::string::npos);

  // A second run appends below the first.
  transcript = Transcript::Open("run.txt", "9.9.9", &error);
  ASSERT_TRUE(transcript);
  transcript->Note("again");
  transcript->Close();
  // Three lines from the first run, then a header and one note from the second: each run writes
  // its own header, also into a file that already has one.
  EXPECT_EQ(Lines(ReadFile("run.txt")).size(), 5u);
}

TEST_F(TranscriptTest, HeaderNamesWhereThePortLeads) {
  // A link longer than a first read of it takes.
  const std::string target = "/dev/serial/by-id/usb-" + std::string(300, 'x') + "-if00-port0";
  struct Case {
    bool linked;
    std::string port;
  };
  // The order matters: the plain case runs while there is no com1 in the directory, because the
  // link made for the second case is not removed again.
  const Case cases[] = {{false, "port com1 (/dev/ttyS0), "},
                        {true, "port com1 (com1 -> " + target + "), "}};
  for (const Case& c : cases) {
    // The link's target does not exist and need not: the header reports the text of the link, here
    // 22 + 300 + 11 = 333 characters, which must come out whole.
    if (c.linked) std::filesystem::create_symlink(target, "com1");
    std::string error;
    std::unique_ptr<Transcript> transcript = Transcript::Open("run.txt", "1", &error);
    ASSERT_TRUE(transcript) << error;
    transcript->Note("x");
    transcript->Close();
    const std::string header = Lines(ReadFile("run.txt")).front();
    // Open appends, so without this the next pass would find the first pass's header at the front
    // of the file.
    std::filesystem::remove("run.txt");
    EXPECT_NE(header.find(", folder " + dir_.path() + ", " + c.port + "speed 9600"),
              std::string::npos)
        << header;
  }
}

// The screen's own WAGA_INIT, with the transcript attached as in a run with --log.
TEST_F(TranscriptTest, AnInitThatFailedSaysWhyAsTheSystemToldTheDriver) {
  struct Case {
    std::string name;
    std::function<void()> make_com1;
    std::string line_end;
  };
  // The two cases fail at different steps. A link to a missing device already fails in open, while
  // an ordinary file opens and then fails when its serial settings are asked for; the transcript
  // has to name the step as well as the error.
  const Case cases[] = {
      {"no device", [] { std::filesystem::create_symlink("/nonexistent/ttyUSB9", "com1"); },
       " status 2: errno 2 (No such file or directory) in open of com1"},
      {"a file, not a serial line", [] { std::ofstream("com1") << "text"; },
       " status 2: errno 25 (Inappropriate ioctl for device) in get settings of com1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make_com1();
    std::string error;
    std::unique_ptr<Transcript> transcript = Transcript::Open("run.txt", "1", &error);
    ASSERT_TRUE(transcript) << error;
    transcript->Attach();
    auto presenter = std::make_unique<console::HeadlessPresenter>();
    presenter->PushKeys({console::key::kEnter});  // for the port's error window
    // Set anew for each case with its own queued key. It must be in place before WAGA_INIT, which
    // brings up the error window itself.
    console::SetPresenter(std::move(presenter));
    EXPECT_NE(app::WAGA_INIT(1), 0);
    transcript->Close();
    // Takes the trace off while transcript is still alive; the object is destroyed at the end of
    // this pass, and nothing may report to it after that.
    app::SetScaleTrace({});
    const std::vector<std::string> lines = Lines(ReadFile("run.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with(c.line_end)) << lines[1];
    std::filesystem::remove("run.txt");
    // The next case makes its own com1. If the dangling link stayed, writing "com1" would follow
    // it to the missing folder and no plain file would come about.
    std::filesystem::remove("com1");
  }
}

TEST_F(TranscriptTest, FileThatCannotBeOpenedIsRefusedWithItsName) {
  std::string error;
  // The folder is missing and Open does not make it.
  EXPECT_FALSE(Transcript::Open("missing-folder/run.txt", "1", &error));
  EXPECT_NE(error.find("missing-folder/run.txt"), std::string::npos) << error;
}

TEST_F(TranscriptTest, FailedWriteIsReportedOnceAndTheRunGoesOn) {
  std::string error;
  std::unique_ptr<Transcript> transcript = Transcript::Open("run.txt", "1", &error);
  ASSERT_TRUE(transcript);
  platform::fault_injection::Fault fault;
  fault.call = platform::fault_injection::Call::kWrite;
  // Write 1 is the header and passes; write 2, the first to carry notes, fails as on a full disk.
  fault.nth = 2;
  fault.times = 0;
  fault.native_error = ENOSPC;
  platform::fault_injection::Arm(fault);
  // Noting goes on after the failure. The caller gets no error here and learns of it from
  // TakeFailure.
  for (int i = 0; i < 50; ++i) transcript->Note("line " + std::to_string(i));
  transcript->Close();
  const std::string failure = transcript->TakeFailure();
  EXPECT_NE(failure.find("writing the transcript failed"), std::string::npos) << failure;
  // TakeFailure hands the message over and clears it, so a caller may ask repeatedly without
  // reporting the same failure twice.
  EXPECT_EQ(transcript->TakeFailure(), "");  // once
  // The header went out; the failed line and everything after it were given up, not retried.
  EXPECT_EQ(Lines(ReadFile("run.txt")).size(), 1u);
  // One write for the header and one that failed: the rest of the fifty notes caused no further
  // attempt.
  EXPECT_EQ(platform::fault_injection::CallsOf(platform::fault_injection::Call::kWrite), 2);
}

// The transcript's writer is started this way: a signal for the process must reach the main
// thread's waits, never the helper.
TEST(SignalsBlockedTest, ThreadStartedUnderItTakesNoSignalAndTheCallerGetsItsMaskBack) {
  sigset_t before;
  // With no new set given, pthread_sigmask changes nothing and just reports the current mask; its
  // first argument is then ignored.
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  // A precondition: if SIGTERM were blocked from the start, the checks below would say nothing
  // about the guard.
  ASSERT_EQ(sigismember(&before, SIGTERM), 0);
  bool blocked_in_helper = false;
  std::thread helper;
  {
    // A new thread inherits the mask its creator has at that moment, so the guard must be alive
    // when std::thread is constructed. It may end before the helper runs, because the helper has
    // its own copy of the mask.
    const platform::SignalsBlocked blocked;
    helper = std::thread([&] {
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      blocked_in_helper = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGWINCH) == 1 &&
                          sigismember(&mask, SIGINT) == 1;
    });
  }
  // The flag is a plain bool, so it may be read only after join, which orders the helper's write
  // before the read.
  helper.join();
  EXPECT_TRUE(blocked_in_helper);
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(sigismember(&after, SIGTERM), 0);
  EXPECT_EQ(sigismember(&after, SIGWINCH), 0);
}

class UnattendedConsoleTest : public ::testing::Test {
 protected:
  // The presenter is shared by the whole console, so each test starts with a new one that has no
  // text from an earlier test.
  void SetUp() override { console::SetPresenter(std::make_unique<UnattendedPresenter>()); }
};

TEST_F(UnattendedConsoleTest, NoticeIsTakenAtOnceAndAWaitForAKeyIsRefusedWithTheScreensText) {
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  console::OKNO_("Problem z plikiem: libramat.dbf");  // a notice of up to a second
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(
      testing::internal::GetCapturedStderr().find("scaletest: Problem z plikiem: libramat.dbf"),
      std::string::npos);
  // The reference: the notice's own second; it is closed long before.
  EXPECT_LT(took, std::chrono::milliseconds(500));

  console::WriteAt(7, 5, "Can't connect with 127.0.0.1: Connection failed");
  try {
    // A limit of 0 means waiting until a key comes, which nobody can press here, so the call
    // throws. The 0.2 in the next test is a limit and runs out normally.
    console::WaitKey(0);
    FAIL() << "a wait for a key came back";
  } catch (const UnattendedPresenter::KeyWaitRefused& refused) {
    // Exactly one line: the notice that was closed above must leave nothing behind in the text of
    // the refusal.
    ASSERT_EQ(refused.lines.size(), 1u);
    EXPECT_EQ(refused.lines[0], "Can't connect with 127.0.0.1: Connection failed");
  }
}

TEST_F(UnattendedConsoleTest, PauseWithoutAWindowTakesItsTime) {
  const auto start = std::chrono::steady_clock::now();
  // The result 0 stands for no key. Nothing has been written to the screen here, so the pause is
  // not cut short as the notice's was.
  EXPECT_EQ(console::WaitKey(0.2), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

// The library's questions when no one is there: what would wait for a key ends the run with the
// window's own text, whole; what would only be shown for a while is said once on standard error.
class UnattendedOperatorTest : public ::testing::Test {
 protected:
  // SetOperator takes a plain pointer and returns the one it replaces. The fixture keeps
  // ownership, so TearDown must put the old one back before operator_ is destroyed.
  void SetUp() override { previous_ = platform::SetOperator(operator_.get()); }
  void TearDown() override { platform::SetOperator(previous_); }

  const std::unique_ptr<platform::Operator> operator_ = NewUnattendedOperator();
  platform::Operator* previous_ = nullptr;
  testing_support::ScopedWorkDir dir_;
};

TEST_F(UnattendedOperatorTest, QuestionThatWouldWaitForAKeyIsRefusedWithItsText) {
  // 19 + 90 + 9 = 118 characters, which the refusal must carry uncut.
  const std::string long_line = "Can't connect with " + std::string(90, 'h') + ": Timeout";
  struct Case {
    const char* name;
    std::function<void()> ask;
    std::vector<std::string> lines;
  };
  // The first two cases go through library functions and reach the operator installed in SetUp;
  // the last two call it directly. Either way the refusal holds the window's lines from top to
  // bottom.
  const Case cases[] = {
      {"a setting the configuration lacks",
       [] { config::GETCFGVALUE("COM3_ADDR"); },
       {"==============================", "Testerze sprawdz parametr  COM3_ADDR"}},
      {"a port number beyond the table",
       [] { seriallink::COM_INIT(12, 9600, "N", 8, 1); },
       {"za duzy port inicjowany           12"}},
      {"lines wider than the screen, a control byte",
       [&] {
         operator_->ShowAt(7, 5, long_line);
         // The row keeps this apart from the line above, and the column adds no blanks in front.
         // The escape byte turns into a space, which with the space after it makes the two in
         // "Press  a key".
         operator_->ShowAt(8, 5, "Press\x1b a key");
         operator_->WaitKey();
       },
       {long_line, "Press  a key"}},
      {"an error's choice",
       [&] { operator_->ChooseAfterError("Error DBFNTX/1001  Open error: x.dbf", true, true); },
       {"Error DBFNTX/1001  Open error: x.dbf"}},
  };
  for (const Case& c : cases) {
    try {
      c.ask();
      // ADD_FAILURE does not leave the function as FAIL would, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": came back";
    } catch (const KeyWaitRefused& refused) {
      EXPECT_EQ(refused.lines, c.lines) << c.name;
    }
  }
}

TEST_F(UnattendedOperatorTest, LinesOfARefusedWaitAreNotCarriedIntoTheNext) {
  operator_->SayLine({"first", "window"});
  // This refusal carries off both lines. The second wait has had nothing said before it, so its
  // list must be empty.
  EXPECT_THROW(operator_->WaitKey(), KeyWaitRefused);
  try {
    operator_->WaitKey();
    FAIL() << "a wait for a key came back";
  } catch (const KeyWaitRefused& refused) {
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(refused.lines.empty()) << refused.lines.front();
  }
}

// A notice stands only while something is tried again: another station in the way for a moment
// is no problem of the run, so it is not said (one that lasts ends in a message of its own).
TEST_F(UnattendedOperatorTest, StandingNoticeEndsThePauseAndIsNotSaid) {
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  // KeepMessageArea and RestoreMessageArea come in pairs and nest. This one is matched by the call
  // after the timing, and the notice stands until then.
  operator_->KeepMessageArea();
  operator_->ShowNotice("Otwieram plik libramat.dbf");
  operator_->Pause(1.0);
  operator_->KeepMessageArea();  // nested: the outer notice stands again after the inner
  operator_->RestoreMessageArea();
  operator_->Pause(1.0);
  operator_->ShowMessage("Plik strukt.dbf niedostepny");
  // The same message a second time: the exact comparison below allows it on standard error once,
  // and the notice not at all.
  operator_->ShowMessage("Plik strukt.dbf niedostepny");
  const auto took = std::chrono::steady_clock::now() - start;
  operator_->RestoreMessageArea();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "scaletest: Plik strukt.dbf niedostepny\n");
  // The reference: one pause's own second; both ended long before.
  EXPECT_LT(took, std::chrono::milliseconds(500));

  // With the notice taken away, a pause takes its time and says nothing.
  testing::internal::CaptureStderr();
  const auto pause_start = std::chrono::steady_clock::now();
  operator_->Pause(0.2);
  EXPECT_GE(std::chrono::steady_clock::now() - pause_start, std::chrono::milliseconds(200));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace app
