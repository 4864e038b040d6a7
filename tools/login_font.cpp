// login.ovf: the bitmap font of the login and connect screens.
#include "bytes.h"
#include "canvas.h"
#include "datagen.h"
#include "output.h"
#include "pixel_font.h"
#include "png_writer.h"

namespace
{

constexpr int kSide = 256;
constexpr int kGlyphCount = 256; // indexed by byte value
// Cells of 16 x 32 texels for the characters 32-127, 16 to a row.
constexpr int kCellW = 16, kCellH = 32, kPerRow = 16;
// The quad drawn per glyph; with the engine's extra pixel after each
// visible glyph, the text steps 15 pixels per character.
constexpr int kGlyphW = 14, kGlyphH = 24;
constexpr float kAdvance = 14.0f;
// No extra pixel follows a blank, so its advance includes it: 14 + 1 and 15 both step 15 pixels.
constexpr float kBlankAdvance = 15.0f;
const CStrokeStyle kStyle = {2.5f, 2.5f, 3.0f};

// Gives the top left texel of the quad for c, which must be 32 to 127 to land in the grid. The
// offsets centre the 14 x 24 quad in its 16 x 32 cell, with 1 texel left at each side and 4 above
// and below. 'A' is 65, so index 33, column 1, row 2: x = 17, y = 68.
void cellOrigin(unsigned char c, int& x, int& y)
{
    const int index = int(c) - 32;
    x = (index % kPerRow) * kCellW + 1;
    y = (index / kPerRow) * kCellH + 4;
}

} // namespace

bool writeLoginFont(const std::string& dir)
{
    CCanvas canvas(kSide, kSide);
    std::vector<uint8_t> glyphs;
    // Every code adds one 48-byte record, visible or not: the table is indexed by byte value, so a
    // skipped record would shift all later ones.
    for (int code = 0; code < kGlyphCount; ++code)
    {
        const unsigned char c = static_cast<unsigned char>(code);
        const bool visible = hasGlyph(c);
        int x = 0, y = 0;
        if (visible)
        {
            cellOrigin(c, x, y);
            drawSolidGlyph(canvas, c, float(x) + 0.5f, float(y) + 0.5f, kStyle, kFontRows);
        }
        putF32(glyphs, visible ? kAdvance : kBlankAdvance);
        for (int i = 0; i < 3; ++i)
            putU32(glyphs, 0);
        putI32(glyphs, visible ? kGlyphW : 0);
        putI32(glyphs, visible ? kGlyphH : 0);
        putI32(glyphs, 0); // image index
        const float s = float(kSide);
        // 'A' spans 17 / 256 to 31 / 256 across and 68 / 256 to 92 / 256 down, one texel per pixel
        // of its quad.
        putF32(glyphs, visible ? float(x) / s : 0.0f);
        putF32(glyphs, visible ? float(y) / s : 0.0f);
        putF32(glyphs, visible ? float(x + kGlyphW) / s : 0.0f);
        putF32(glyphs, visible ? float(y + kGlyphH) / s : 0.0f);
        putU32(glyphs, visible ? 1 : 0);
    }
    // Encoded before writeStream is called, so a picture that fails to encode starts no font file.
    std::vector<uint8_t> png;
    if (!encodePng(canvas, true, png))
        return false;

    return writeStream(dir + "/login.ovf",
                       [&](IDataStream* s)
                       {
                           CChunkWriter font(
                               makeTag("OVF "),
                               [&](IDataStream* f)
                               {
                                   f->writeString("login");
                                   f->writeInt(kGlyphCount);
                                   f->writeInt(1);
                                   f->writeCompressed(glyphs.data(), uint32_t(glyphs.size()));
                                   CChunkWriter picture(makeTag("FTEX"),
                                                        [&](IDataStream* p) {
                                                            return p->write(png.data(),
                                                                            int32_t(png.size())) ==
                                                                   int32_t(png.size());
                                                        });
                                   // The table's writes are not checked one by one; failed() is
                                   // asked once after the last.
                                   return picture.writeChunk(f) && !f->failed();
                               });
                           return font.writeChunk(s);
                       });
}
