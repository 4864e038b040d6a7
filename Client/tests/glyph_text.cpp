/*
 * Works out which pixels a drawn text should have produced and counts where a screenshot differs.
 * Each font is loaded once from a data file: the engine's own loaders give the glyph rectangles,
 * and the picture is read separately as raw texels. A text then becomes a list of quads, and every
 * quad is compared with the screen texel by texel. A font that fails to load keeps no glyphs, so
 * its texts yield no quads and never count as a match.
 */
#include "glyph_text.h"

#include "file/data_stream.h"
#include "file/file_system.h"
#include "render/font.h"
#include "render/image.h"
#include "render/sprite.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{

// Letters and digits follow one another in the bank: 'c' is sprite 6 + 2 = 8 and '7' is 32 + 7 =
// 39.
const int SpriteLetterA = 6;
const int SpriteDigit0 = 32;
// centredSpriteX() counts with the same 22 pixels; the two must change together.
const float SpriteStep = 22;

std::string dataFile(const char *name)
{
	return std::string(VORLIX_DATA_DIR) + "/" + name;
}

// Rounds the edges and not the size, so neighbouring rectangles stay flush. With w = 256, u from
// 0.125 to 0.25 gives X = 32 and W = 32.
CGlyphRect rectOf(float u0, float v0, float u1, float v1, int w, int h)
{
	CGlyphRect r;
	r.X = int(std::lround(u0 * w));
	r.Y = int(std::lround(v0 * h));
	r.W = int(std::lround(u1 * w)) - r.X;
	r.H = int(std::lround(v1 * h)) - r.Y;
	return r;
}

}  // namespace

// The offset is where the PNG starts inside a larger file. On failure the font's size and texels
// stay untouched.
bool CGlyphFont::loadPicture(const std::string &file, long offset)
{
	IDataStream *stream = CFileSystemList::open(file.c_str(), STREAM_READ);
	if (!stream)
		return false;
	CImage image;
	// The seek must come first, and the format is checked because texel() steps four bytes a
	// texel.
	bool ok =
	    stream->seek(int32_t(offset), 0) && image.loadPNG(stream, IMAGE_A8R8G8B8) && image.format() == IMAGE_A8R8G8B8;
	delete stream;
	if (!ok)
		return false;
	m_Width = int(image.width());
	m_Height = int(image.height());
	m_Bgra.assign(image.pixels(), image.pixels() + image.byteSize());
	return true;
}

void CGlyphFont::loadSprites()
{
	m_SpriteFont = true;
	CSpriteBank bank;
	// The bank's own tables; its picture is read here from the offset it names.
	const std::string file = dataFile("hud.ovs");
	if (!bank.load(file.c_str(), false, false) || !loadPicture(file, bank.getImageOffset()))
		return;
	for (uint32_t i = 0; i < bank.getSpriteCount(); ++i)
	{
		const CSprite *s = bank.getSprite(i);
		// Every sprite is kept, even an empty one, because the position in this list is the
		// sprite's number.
		m_Sprites.push_back(rectOf(s->u0, s->v0, s->u1, s->v1, m_Width, m_Height));
	}
	// A bank too short for a character leaves its rectangle empty: layout() then draws nothing but
	// still moves on.
	for (int c = 'a'; c <= 'z'; ++c)
		if (SpriteLetterA + c - 'a' < int(m_Sprites.size()))
			m_Glyphs[c] = m_Sprites[SpriteLetterA + c - 'a'];
	for (int c = '0'; c <= '9'; ++c)
		if (SpriteDigit0 + c - '0' < int(m_Sprites.size()))
			m_Glyphs[c] = m_Sprites[SpriteDigit0 + c - '0'];
}

void CGlyphFont::loadLogin()
{
	const std::string file = dataFile("login.ovf");
	CFont font;
	// Without a renderer the font keeps its glyph table and no texture.
	if (!font.load(file.c_str()))
		return;
	std::ifstream in(file, std::ios::binary);
	std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// The font's one picture is the PNG in its picture chunk.
	size_t png = bytes.find("\x89PNG\r\n\x1a\n");
	if (png == std::string::npos || !loadPicture(file, long(png)))
		return;
	for (uint32_t c = 0; c < font.getGlyphCount() && c < 256; ++c)
	{
		const CGlyph *g = font.getGlyph(c);
		// Set for glyphs without pixels too, so that a space moves the pen.
		m_Advance[c] = g->advance;
		if (g->width > 0 && g->height > 0)
		{
			m_Glyphs[c] = rectOf(g->sprite.u0, g->sprite.v0, g->sprite.u1, g->sprite.v1, m_Width, m_Height);
			// The quad is the glyph's size; its texels map one to one.
			m_Glyphs[c].W = g->width;
			m_Glyphs[c].H = g->height;
		}
	}
}

const CGlyphFont &CGlyphFont::sprites()
{
	// The lambda fills the font before it becomes const; the static runs it once, at the first
	// call.
	static const CGlyphFont font = []
	{
		CGlyphFont f;
		f.loadSprites();
		return f;
	}();
	return font;
}

const CGlyphFont &CGlyphFont::login()
{
	static const CGlyphFont font = []
	{
		CGlyphFont f;
		f.loadLogin();
		return f;
	}();
	return font;
}

CGlyphRect CGlyphFont::hudSprite(int index)
{
	const CGlyphFont &f = sprites();
	return index >= 0 && index < int(f.m_Sprites.size()) ? f.m_Sprites[index] : CGlyphRect();
}

// With the sprite font "A b" at x = 10 gives quads at 10 and 54, the space taking its 22 pixels as
// well.
std::vector<CGlyphFont::CQuad> CGlyphFont::layout(const std::string &text, float x, float y) const
{
	std::vector<CQuad> quads;
	for (char ch : text)
	{
		// A plain char may be negative above 0x7F and would index before the table.
		unsigned char c = (unsigned char)ch;
		if (m_SpriteFont)
		{
			if (c >= 'A' && c <= 'Z')
				c = (unsigned char)(c - 'A' + 'a');
			if (m_Glyphs[c].valid())
				quads.push_back({x, y, m_Glyphs[c]});
			x += SpriteStep;
		}
		else if (m_Glyphs[c].valid())
		{
			quads.push_back({x, y, m_Glyphs[c]});
			x += m_Advance[c] + 1;
		}
		else
			x += m_Advance[c];
	}
	return quads;
}

namespace
{

const uint8_t *pixelAt(const CScreen &s, int x, int y)
{
	return &s.Rgb[(size_t(y) * s.Width + x) * 3];
}

// Pixel centres lie on whole coordinates, as on the device the program
// draws with: a quad from x0 covers the pixels x0 <= p < x0 + w, pixel p
// showing texel floor(p - x0).
CTextMatch matchQuads(const CScreen &screen, const CGlyphFont &font, const std::vector<CGlyphFont::CQuad> &quads,
                      uint32_t tint)
{
	CTextMatch m;
	bool tintKnown = tint != 0;
	uint8_t want[3] = {uint8_t(tint >> 16), uint8_t(tint >> 8), uint8_t(tint)};
	for (const CGlyphFont::CQuad &q : quads)
	{
		// For X = 10.5 and a width of 22 the pixels are 11 to 32, showing texels 0 to 21.
		const int px0 = int(std::ceil(q.X)), py0 = int(std::ceil(q.Y));
		for (int py = py0; py < q.Y + q.Rect.H; ++py)
			for (int px = px0; px < q.X + q.Rect.W; ++px)
			{
				// Parts off the screen are skipped, not counted as wrong; a text wholly outside
				// compares nothing and so does not match.
				if (px < 0 || py < 0 || px >= screen.Width || py >= screen.Height)
					continue;
				const int tx = q.Rect.X + int(std::floor(px - q.X));
				const int ty = q.Rect.Y + int(std::floor(py - q.Y));
				const uint8_t *t = font.texel(tx, ty);
				const uint8_t *p = pixelAt(screen, px, py);
				// Half-transparent texels fall through both branches, since their pixel depends on
				// what lies behind.
				if (t[3] == 255)
				{
					if (!tintKnown)
					{
						// An opaque grey of the pulse's range.
						if (p[0] != p[1] || p[1] != p[2] || p[0] < 192)
						{
							++m.Opaque;
							++m.Wrong;
							continue;
						}
						want[0] = want[1] = want[2] = p[0];
						tintKnown = true;
					}
					++m.Opaque;
					// The texel's colour modulated by the tint, rounded as
					// the device's 8-bit arithmetic does.
					for (int k = 0; k < 3; ++k)
					{
						// Texels are stored B, G, R and the screen R, G, B, hence the reversed
						// index.
						const int texelColour = t[2 - k];
						// Adding 127 rounds to the nearest: 200 * 200 = 40000 gives 157, where
						// plain division would give 156.
						const int expected = (texelColour * want[k] + 127) / 255;
						if (p[k] != expected)
						{
							++m.Wrong;
							// One wrong channel is enough; a pixel counts once.
							break;
						}
					}
				}
				else if (t[3] == 0 && tintKnown && p[0] == want[0] && p[1] == want[1] && p[2] == want[2])
					++m.Strays;
			}
	}
	return m;
}

}  // namespace

CTextMatch matchText(const CScreen &screen, const CGlyphFont &font, const std::string &text, float x, float y,
                     uint32_t tint)
{
	return matchQuads(screen, font, font.layout(text, x, y), tint & 0xffffff);
}

CTextMatch matchSprite(const CScreen &screen, int sprite, float x, float y)
{
	CGlyphRect r = CGlyphFont::hudSprite(sprite);
	if (!r.valid())
		return CTextMatch();
	return matchQuads(screen, CGlyphFont::sprites(), {{x, y, r}}, 0xffffff);
}

float centredSpriteX(const std::string &text)
{
	// "abc" gives (640 - 66) / 2 + 0.5 = 287.5. The size is made signed first, so 30 characters
	// give -9.5 instead of wrapping round.
	return float((640 - 22 * int(text.size())) / 2) + 0.5f;
}

void keepScreen(const CScreen &screen, const std::string &path)
{
	FILE *f = std::fopen(path.c_str(), "wb");
	if (!f)
		return;
	// A P6 file is this header followed by plain R, G, B bytes, which is how the screen already
	// holds them.
	std::fprintf(f, "P6\n%d %d\n255\n", screen.Width, screen.Height);
	std::fwrite(screen.Rgb.data(), 1, screen.Rgb.size(), f);
	std::fclose(f);
}
