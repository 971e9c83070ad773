// Reply capture timing against the windows that bound it, on real pseudo-terminals. Run by
// scripts/bench in a working directory where scalesim serves com1 (--pace: bytes at 9600 baud)
// and com3 (--reply G=AB: two bytes and no line end); this program plays a third scale on com2
// itself, so that it knows when the last byte of each reply was written. Prints milliseconds as
// JSON:
//   line_end        last byte of "T S       0.000 kg" CR LF written -> CollectReply returned
//   no_line_end     the same reply without CR LF, whole: the capture makes its one more read
//   gap             COM_READ of 3 with 2 bytes waiting: returns when the line stays quiet
//   silent          COM_READ of 1 on a scale that never answers
//   paced           CollectReply of a tare reply paced at 9600 baud (scalesim): duration from
//                   its first byte, and bytes taken
//   tare_1200, tare_9600   WAGA_TARA against a scale paced as a real line at that speed: last
//                   byte written -> the reply line written on row 21, and the bytes it shows
//   pause_9600      the same with the reply paced at 9600 baud but without CR LF: the quiet
//                   pause ends it
//   silent_tare     WAGA_TARA against a scale that never answers: the whole command
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/scale_commands.h"
#include "console/console.h"
#include "platform/pseudo_terminal.h"
#include "seriallink/port_facade.h"
#include "tests/support/headless_presenter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string Json(const std::vector<double>& values) {
  std::string out = "[";
  for (double value : values) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%.3f", out.size() > 1 ? ", " : "", value);
    out += number;
  }
  return out + "]";
}

bool Init(int port) {
  return seriallink::COM_OPEN(port, 1000) && seriallink::COM_INIT(port, 9600, "N", 8, 1);
}

// The scale on com2: waits for a command line and writes the whole reply in one go.
std::vector<double> LastByteToCaptureEnd(platform::PseudoTerminal& pty, const std::string& reply,
                                         int rounds, std::string* captured) {
  std::vector<double> latencies;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point last_byte;
    std::thread scale([&] {
      std::string line;
      char c;
      while (line.empty() || line.back() != '\n') {
        if (pty.Read(&c, 1, 3000) != 1) return;
        line.push_back(c);
      }
      // Noted just before the write: the reader may have the bytes before write() returns.
      last_byte = Clock::now();
      pty.Write(reply.data(), reply.size());
    });
    // As WAGA_TARA does: send, then capture at once.
    seriallink::COM_SEND(2, "T\r\n");
    *captured = app::CollectReply(2);
    const Clock::time_point end = Clock::now();
    scale.join();
    latencies.push_back(Ms(last_byte, end));
  }
  return latencies;
}

int Unexpected(const char* what, const std::string& got) {
  std::fprintf(stderr, "capture_bench: %s: unexpected capture of %zu bytes: ", what, got.size());
  for (const char c : got) std::fprintf(stderr, "%02x ", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  return 1;
}

// Drains whatever a previous round left in the port's input.
void Drain(int port) {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  while (seriallink::COM_COUNT(port) > 0) seriallink::COM_READ(port, 1);
}

// WAGA_TARA with the scale on com2 answering as a real line at `baud` delivers: one byte every
// ten bit times. Records how long after the last byte WAGA_TARA had written its row 21, and how
// many reply bytes that row shows.
void TareAtLineSpeed(platform::PseudoTerminal& pty, const std::string& tare, int baud, int rounds,
                     std::vector<double>* latencies, std::vector<double>* shown) {
  const int64_t byte_us = 10'000'000 / baud;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point last_byte;
    std::thread scale([&] {
      std::string line;
      char c;
      while (line.empty() || line.back() != '\n') {
        if (pty.Read(&c, 1, 3000) != 1) return;
        line.push_back(c);
      }
      int64_t due = platform::MonotonicMicros();
      for (size_t at = 0; at < tare.size(); ++at) {
        due += byte_us;
        if (at + 1 == tare.size()) last_byte = Clock::now();
        pty.Write(&tare[at], 1);
        platform::SleepUntilMicros(due);
      }
    });
    const std::string reply = app::WAGA_TARA(2);
    const Clock::time_point end = Clock::now();
    scale.join();
    latencies->push_back(Ms(last_byte, end));
    // A reply that begins with "T" is captured once: the one row 21 shows.
    shown->push_back(reply.rfind('T', 0) == 0 ? static_cast<double>(reply.size()) : -1);
    Drain(2);
  }
}

}  // namespace

int main() {
  console::SetPresenter(std::make_unique<console::HeadlessPresenter>());
  platform::PseudoTerminal pty;
  if (!pty.Create() || pty.LinkAs("com2") != 0) {
    std::fprintf(stderr, "capture_bench: no pseudo-terminal\n");
    return 1;
  }
  if (!Init(1) || !Init(2) || !Init(3)) {
    std::fprintf(stderr, "capture_bench: com1, com2 and com3 must be scales\n");
    return 1;
  }
  const std::string tare = "T S       0.000 kg\r\n";
  std::string captured;
  const std::vector<double> line_end = LastByteToCaptureEnd(pty, tare, 30, &captured);
  if (captured != tare) return Unexpected("line_end", captured);
  const std::string no_end = tare.substr(0, tare.size() - 2);
  const std::vector<double> no_line_end = LastByteToCaptureEnd(pty, no_end, 5, &captured);
  // On a busy machine the window may have closed before the reply came; then the quiet pause
  // ends the capture instead of a read's zero byte.
  if (captured != no_end + std::string(1, '\0') && captured != no_end) {
    return Unexpected("no_line_end", captured);
  }

  std::vector<double> gap;
  for (int i = 0; i < 10; ++i) {
    seriallink::COM_SEND(3, "G\r\n");
    const Clock::time_point asked = Clock::now();
    while (seriallink::COM_COUNT(3) < 2 && Ms(asked, Clock::now()) < 2000) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const Clock::time_point start = Clock::now();
    const std::string got = seriallink::COM_READ(3, 3);
    gap.push_back(Ms(start, Clock::now()));
    if (got != std::string("AB\0", 3)) return Unexpected("gap", got);
  }

  std::vector<double> silent;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    const std::string got = seriallink::COM_READ(2, 1);
    silent.push_back(Ms(start, Clock::now()));
    if (got != std::string(1, '\0')) return Unexpected("silent", got);
  }

  std::vector<double> paced_ms;
  std::vector<double> paced_bytes;
  for (int i = 0; i < 10; ++i) {
    seriallink::COM_SEND(1, "T\r\n");
    // Wait for the first byte, then capture as the application does.
    while (seriallink::COM_COUNT(1) == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    const Clock::time_point start = Clock::now();
    const std::string first = app::CollectReply(1);
    paced_ms.push_back(Ms(start, Clock::now()));
    paced_bytes.push_back(static_cast<double>(first.size()));
    if (first != tare) return Unexpected("paced", first);
  }

  std::vector<double> tare_1200, shown_1200, tare_9600, shown_9600, pause_9600, pause_shown;
  TareAtLineSpeed(pty, tare, 1200, 10, &tare_1200, &shown_1200);
  TareAtLineSpeed(pty, tare, 9600, 20, &tare_9600, &shown_9600);
  TareAtLineSpeed(pty, no_end, 9600, 5, &pause_9600, &pause_shown);

  // Last: nobody reads com2's command lines from here on.
  std::vector<double> silent_tare;
  for (int i = 0; i < 5; ++i) {
    const Clock::time_point start = Clock::now();
    app::WAGA_TARA(2);
    silent_tare.push_back(Ms(start, Clock::now()));
  }

  std::printf(
      "{\"line_end\": %s, \"no_line_end\": %s, \"gap\": %s, \"silent\": %s, \"paced_ms\": %s, "
      "\"paced_bytes\": %s, \"reply_bytes\": %zu, \"tare_1200\": %s, \"shown_1200\": %s, "
      "\"tare_9600\": %s, \"shown_9600\": %s, \"pause_9600\": %s, \"pause_shown\": %s, "
      "\"silent_tare\": %s}\n",
      Json(line_end).c_str(), Json(no_line_end).c_str(), Json(gap).c_str(), Json(silent).c_str(),
      Json(paced_ms).c_str(), Json(paced_bytes).c_str(), tare.size(), Json(tare_1200).c_str(),
      Json(shown_1200).c_str(), Json(tare_9600).c_str(), Json(shown_9600).c_str(),
      Json(pause_9600).c_str(), Json(pause_shown).c_str(), Json(silent_tare).c_str());
  for (int port = 1; port <= 3; ++port) seriallink::COM_CLOSE(port);
  return 0;
}
