// The simulated scale set to one speed and line format: what a receiver at other settings makes of
// its bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/scalesim/scale_simulator.h"

namespace scalesim {
namespace {

std::string Bytes(const std::vector<TimedByte>& received) {
  std::string bytes;
  for (const TimedByte& timed : received) bytes.push_back(timed.byte);
  return bytes;
}

TEST(ReceivedAsTest, EqualSpeedsDeliverTheBytesAtTheirStopBits) {
  const std::string sent = "S S      12.345 kg\r\n";
  for (const int baud : {1200, 2400, 4800, 9600}) {
    const std::vector<TimedByte> received = ReceivedAs(sent, baud, baud);
    EXPECT_EQ(Bytes(received), sent) << baud;
    ASSERT_EQ(received.size(), sent.size());
    // The stop bit of byte i is sampled 9.5 bits into its frame of ten.
    EXPECT_NEAR(static_cast<double>(received.back().at_us),
                (static_cast<double>(sent.size() - 1) * 10 + 9.5) * 1e6 / baud, 1.0);
  }
}

TEST(ReceivedAsTest, FasterReceiverSeesZerosAndHighBitBytes) {
  // 0x00 at 1200 is low for nine of the sender's bits: one byte with a missing stop bit (zero),
  // then a high line and nothing more.
  EXPECT_EQ(Bytes(ReceivedAs(std::string(1, '\0'), 1200, 9600)), std::string(1, '\0'));
  // 0xFF at 1200: the start bit spans eight receiver bits, so seven data bits read low and the
  // last high.
  EXPECT_EQ(Bytes(ReceivedAs("\xff", 1200, 9600)), "\x80");
}

TEST(ReceivedAsTest, EveryOtherOfTheFourSpeedsGarblesAWeightLine) {
  const std::string sent = "S S      12.345 kg\r\n";
  const int speeds[] = {1200, 2400, 4800, 9600};
  for (const int scale : speeds) {
    for (const int port : speeds) {
      if (scale == port) continue;
      const std::string received = Bytes(ReceivedAs(sent, scale, port));
      EXPECT_FALSE(received.empty()) << scale << " " << port;
      EXPECT_NE(received, sent) << scale << " " << port;
      EXPECT_EQ(received.find("kg\r\n"), std::string::npos) << scale << " " << port;
    }
  }
}

platform::SerialLineSettings Line(const char* format, int32_t baud = 9600) {
  std::optional<platform::SerialLineSettings> line = ParseLineFormat(format);
  EXPECT_TRUE(line) << format;
  line->baud_rate = baud;
  return *line;
}

int Ones(unsigned char byte) {
  int ones = 0;
  for (; byte != 0; byte >>= 1) ones += byte & 1;
  return ones;
}

// Each byte of the text as a receiver at the other format takes it: computed here bit by bit
// from what the line carries, independently of the model.
std::string EachByte(const std::string& text, char (*as)(unsigned char)) {
  std::string result;
  for (const char c : text) result.push_back(as(static_cast<unsigned char>(c)));
  return result;
}

TEST(ReceivedAsTest, OtherLineFormatsAtTheSameSpeed) {
  const std::string sent = "S S      12.345 kg\r\n";
  struct Case {
    const char* scale;
    const char* port;
    std::string received;
  };
  const Case cases[] = {
      {"7E1", "7E1", sent},
      {"7O1", "7O1", sent},
      {"7E2", "7E1", sent},  // a second stop bit is idle line to the receiver
      // 8N1 reads the parity bit as an eighth data bit.
      {"7E1", "8N1",
       EachByte(sent, [](unsigned char b) { return static_cast<char>(b | (Ones(b) % 2) << 7); })},
      {"7O1", "8N1",
       EachByte(sent,
                [](unsigned char b) { return static_cast<char>(b | (1 - Ones(b) % 2) << 7); })},
      // 7E1 reads the eighth data bit (0 in ASCII) as the parity bit, and checks it.
      {"8N1", "7E1",
       EachByte(sent,
                [](unsigned char b) { return Ones(b) % 2 == 0 ? static_cast<char>(b) : '\0'; })},
      {"8N1", "7O1",
       EachByte(sent,
                [](unsigned char b) { return Ones(b) % 2 == 1 ? static_cast<char>(b) : '\0'; })},
      {"7O1", "7E1", std::string(sent.size(), '\0')},  // every parity fails
      {"7E1", "7O1", std::string(sent.size(), '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bytes(ReceivedAs(sent, Line(c.scale), Line(c.port))), c.received)
        << c.scale << " read at " << c.port;
  }
}

TEST(ReceivedAsTest, OtherFormatsGarbleAWeightLineAtEachSpeed) {
  const std::string sent = "S S      12.345 kg\r\n";
  const char* formats[] = {"8N1", "7E1", "7O1"};
  for (const int baud : {1200, 9600}) {
    for (const char* scale : formats) {
      for (const char* port : formats) {
        const std::string received = Bytes(ReceivedAs(sent, Line(scale, baud), Line(port, baud)));
        EXPECT_EQ(received == sent, std::string(scale) == port) << scale << " " << port;
      }
    }
  }
}

TEST(ParseLineFormatTest, DataBitsParityStopBits) {
  EXPECT_EQ(ParseLineFormat("8N1"),
            (platform::SerialLineSettings{9600, 8, platform::kParityNone, platform::kOneStopBit}));
  EXPECT_EQ(ParseLineFormat("7E2"),
            (platform::SerialLineSettings{9600, 7, platform::kParityEven, platform::kTwoStopBits}));
  EXPECT_EQ(ParseLineFormat("5O1")->parity, platform::kParityOdd);
  EXPECT_EQ(ParseLineFormat("8M1")->parity, platform::kParityMark);
  for (const char* wrong : {"", "9N1", "4N1", "8X1", "8N3", "8N", "8n1", "8N1 "}) {
    EXPECT_FALSE(ParseLineFormat(wrong)) << wrong;
  }
}

}  // namespace
}  // namespace scalesim
