#pragma once

// The text console's built-in font: the VGA 8 x 16 font in code page 437
// order, embedded at build time from the system's PSF1 console font.
// Glyph c is bytes 16c to 16c + 15, one byte per row from the top, the
// most significant bit the leftmost pixel.

constexpr unsigned CONSOLE_FONT_GLYPHS = 256;
constexpr unsigned CONSOLE_FONT_GLYPH_BYTES = 16;

extern const unsigned char g_consoleFont8x16[CONSOLE_FONT_GLYPHS * CONSOLE_FONT_GLYPH_BYTES];
