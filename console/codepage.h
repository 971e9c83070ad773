// The one code-page table between the screen model's 8-bit OEM characters and what a terminal
// shows: CP852 for 0x80-0xFF (the suite's texts are Polish), the classic glyphs for the control
// codes 0x00-0x1F (so CR LF in a scale reply shows as ♪◙ and Esc as ←) and ⌂ for 0x7F. Every
// byte drawn on a terminal passes through here, so no byte from a scale, a file or the network
// ever reaches the terminal raw. Keys typed as Unicode characters map back through the same table.
#pragma once

#include <cstdint>

namespace console {

// The glyph (a Unicode code point) shown for an OEM character.
char32_t GlyphForByte(uint8_t byte);

// The OEM character code (32-255) of a printable glyph typed at the keyboard, or -1 when the code
// page has no such character. Control glyphs (♪, ←, ...) do not map back: they are not typed.
int ByteForGlyph(char32_t glyph);

// The upper-case form of an OEM character: ASCII letters and the Polish pairs of CP852 (Ą/ą, Ć/ć,
// Ę/ę, Ł/ł, Ń/ń, Ó/ó, Ś/ś, Ź/ź, Ż/ż); every other byte as it is.
uint8_t UpperCase(uint8_t byte);

}  // namespace console
