// The simulated scale set to one speed: what a receiver at another speed makes of its bytes.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace scalesim
