// Text on a screenshot told by the glyphs the program draws it with: the
// HUD's sprite font (letters and digits of hud.ovs) and the screens' bitmap
// font (login.ovf), rendered from their texels the way the device does and
// compared pixel for pixel.
#ifndef VORLIX_CLIENT_TESTS_GLYPH_TEXT_H
#define VORLIX_CLIENT_TESTS_GLYPH_TEXT_H

#include "client_process.h"

#include <cstdint>
#include <string>
#include <vector>

// A rectangle of texels in a font's picture.
struct CGlyphRect
{
	int X = 0, Y = 0, W = 0, H = 0;
	bool valid() const { return W > 0 && H > 0; }
};

class CGlyphFont
{
public:
	// The HUD's sprite font: sprite 6 + letter, 32 + digit, 22 pixels apart.
	static const CGlyphFont &sprites();
	// The login and connect screens' font: a glyph per byte, its advance and
	// the engine's extra pixel after a visible one.
	static const CGlyphFont &login();
	// Any sprite of hud.ovs (the gauge 0, the marker 1).
	static CGlyphRect hudSprite(int index);

	bool valid() const { return m_Width > 0; }
	// The quads a text gives at (x, y): each with the glyph's rectangle.
	struct CQuad
	{
		float X, Y;
		CGlyphRect Rect;
	};
	std::vector<CQuad> layout(const std::string &text, float x, float y) const;
	// B, G, R, A of a texel.
	const uint8_t *texel(int x, int y) const { return &m_Bgra[(size_t(y) * m_Width + x) * 4]; }

private:
	int m_Width = 0, m_Height = 0;
	std::vector<uint8_t> m_Bgra;
	CGlyphRect m_Glyphs[256];
	float m_Advance[256] = {};
	bool m_SpriteFont = false;
	std::vector<CGlyphRect> m_Sprites;
	bool loadPicture(const std::string &file, long offset);
	void loadSprites();
	void loadLogin();
};

// How a text's quads compare with the screen: every opaque texel must be the
// texel times the tint, as the device modulates it (alpha 255 leaves the
// blend exact); no other pixel of the quads may have the tint's colour.
struct CTextMatch
{
	int Opaque = 0;  // opaque texels compared
	int Wrong = 0;   // of them, pixels of another colour
	int Strays = 0;  // tint-coloured pixels where the texel is clear
	bool matches() const { return Opaque > 0 && Wrong == 0 && Strays == 0; }
};

// A tint of 0 takes the colour of the first opaque texel's pixel, which
// must then be an opaque grey (the login screen's pulse).
CTextMatch matchText(const CScreen &screen, const CGlyphFont &font, const std::string &text, float x, float y,
                     uint32_t tint);
// The pixels of one sprite rectangle of hud.ovs drawn white at (x, y): the
// opaque texels' pixels that are not white.
CTextMatch matchSprite(const CScreen &screen, int sprite, float x, float y);

// The sprite font's centred x of a text (22 pixels a character).
float centredSpriteX(const std::string &text);

// A screenshot as a PNG-convertible PPM next to the test's files, to look at.
void keepScreen(const CScreen &screen, const std::string &path);

#endif
