/*
 * Creates the pseudo-terminals that stand for scales and collects what arrives on them.
 */
#include "tests/support/scale_lines.h"

#include <gtest/gtest.h>

namespace testing_support {

platform::PseudoTerminal& ScaleLines::Add(const std::string& name) {
  // Held by pointer, so references returned earlier stay valid when the vector grows.
  ptys_.push_back(std::make_unique<platform::PseudoTerminal>());
  platform::PseudoTerminal& pty = *ptys_.back();
  EXPECT_TRUE(pty.Create()) << "errno " << pty.error();
  EXPECT_EQ(pty.LinkAs(name), 0);
  return pty;
}

std::string ScaleLines::Received(platform::PseudoTerminal& pty, int wait_ms) {
  std::string out;
  char buffer[512];
  int64_t n;
  // Each read gets the full wait_ms again.
  while ((n = pty.Read(buffer, sizeof(buffer), wait_ms)) > 0) {
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace testing_support
