// Key codes returned by key waits. Character keys return their 8-bit code (32-255).
#pragma once

namespace console::key {

// Key waits return 0 when no key came, so no real key may use it.
constexpr int kNone = 0;
constexpr int kHome = 1;
constexpr int kCtrlRight = 2;
constexpr int kPgDn = 3;
constexpr int kRight = 4;
constexpr int kUp = 5;
constexpr int kEnd = 6;
constexpr int kDel = 7;
constexpr int kBackspace = 8;
constexpr int kTab = 9;
constexpr int kEnter = 13;
constexpr int kPgUp = 18;
constexpr int kLeft = 19;
constexpr int kCtrlT = 20;
constexpr int kCtrlU = 21;
constexpr int kIns = 22;
constexpr int kCtrlW = 23;
constexpr int kDown = 24;
constexpr int kCtrlY = 25;
constexpr int kCtrlLeft = 26;
constexpr int kEsc = 27;
constexpr int kCtrlHome = 29;
// Lies within the character range 32-255; code that accepts typed characters must rule it out
// first.
constexpr int kCtrlBackspace = 127;
// Above 255, so it cannot clash with a character code.
constexpr int kShiftTab = 271;

}  // namespace console::key
