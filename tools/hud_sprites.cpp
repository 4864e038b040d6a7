// hud.ovs: the HUD's sprite bank with its picture embedded after the tables.
#include "bytes.h"
#include "canvas.h"
#include "datagen.h"
#include "output.h"
#include "pixel_font.h"
#include "png_writer.h"

#include <cmath>

namespace
{

constexpr int kSide = 256;
constexpr int kSpriteCount = 43;

struct CRect
{
    int x, y, w, h;
};

// Where each sprite sits in the bank's picture.
constexpr CRect kGauge = {4, 4, 24, 244};
constexpr CRect kMarker = {32, 4, 20, 36};
constexpr int kCellX = 56, kCellY = 4, kCell = 20, kCellsPerRow = 10;
constexpr CRect kChatPatch = {56, 100, 8, 8};

CRect glyphCell(int index) // 0-25 letters, 26-35 digits
{
    return {kCellX + (index % kCellsPerRow) * kCell, kCellY + (index / kCellsPerRow) * kCell, kCell,
            kCell};
}

void drawGauge(CCanvas& canvas)
{
    const CRect g = kGauge;
    // A faint column in a solid frame, brighter towards the top where the
    // ball flies high.
    for (int y = 0; y < g.h; ++y)
        for (int x = 7; x <= 16; ++x)
        {
            const bool frame = x <= 8 || x >= 15 || y <= 1 || y >= g.h - 2;
            const float a = 0.15f + 0.25f * (1.0f - float(y) / float(g.h));
            canvas.set(g.x + x, g.y + y, 255, 255, 255, frame ? 255 : toByte(a));
        }
    // Ticks every tenth of the range; the end ticks lie on the first and the
    // last row the marker's centre reaches.
    for (int k = 0; k <= 10; ++k)
    {
        const int row = int(std::lround(k * (g.h - 1) / 10.0));
        const bool major = k % 5 == 0;
        const int rows[2] = {row, row + (row == 0 ? 1 : -1)};
        for (int r = 0; r < (major ? 2 : 1); ++r)
            for (int x = 0; x < g.w; ++x)
                if (major || x <= 6 || x >= 17)
                    canvas.set(g.x + x, g.y + rows[r], 255, 255, 255, 255);
    }
}

void drawMarker(CCanvas& canvas)
{
    const CRect m = kMarker;
    // An arrow pointing right at the gauge, its tip on the centre row.
    const float tipX = float(m.w), tipY = float(m.h) * 0.5f;
    auto inside = [&](float px, float py)
    {
        const float x = px - float(m.x), y = py - float(m.y);
        if (x < 1.0f || x > tipX)
            return false;
        // 14 at the base, a blunt 1 at the tip so the last column shows.
        const float half = 1.0f + 13.0f * (tipX - x) / (tipX - 1.0f);
        return std::fabs(y - tipY) <= half;
    };
    canvas.cover(m.x, m.y, m.x + m.w, m.y + m.h, 4, inside,
                 [&](int x, int y, float coverage)
                 {
                     if (coverage >= 0.5f)
                         canvas.set(x, y, 255, 255, 255, 255);
                 });
}

void drawGlyphs(CCanvas& canvas)
{
    const CStrokeStyle style = {3.2f, 2.6f, 3.4f};
    const float w = glyphWidth(style), h = glyphHeight(style, kFontBaseRows);
    const char* text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; text[i]; ++i)
    {
        const CRect cell = glyphCell(i);
        const float x = float(cell.x) + std::floor((float(kCell) - w) * 0.5f);
        const float y = float(cell.y) + (float(kCell) - h) * 0.5f;
        drawSolidGlyph(canvas, static_cast<unsigned char>(text[i]), x, y, style, kFontBaseRows);
    }
}

void putSprite(std::vector<uint8_t>& table, float u0, float v0, float u1, float v1)
{
    putF32(table, u0);
    putF32(table, v0);
    putF32(table, u1);
    putF32(table, v1);
    putU32(table, 0); // the texture pointer's place, ignored in files
}

void putRect(std::vector<uint8_t>& table, const CRect& r)
{
    const float s = float(kSide);
    putSprite(table, float(r.x) / s, float(r.y) / s, float(r.x + r.w) / s, float(r.y + r.h) / s);
}

} // namespace

bool writeHudSprites(const std::string& dir)
{
    CCanvas canvas(kSide, kSide);
    drawGauge(canvas);
    drawMarker(canvas);
    drawGlyphs(canvas);
    for (int y = 0; y < kChatPatch.h; ++y)
        for (int x = 0; x < kChatPatch.w; ++x)
            canvas.set(kChatPatch.x + x, kChatPatch.y + y, 255, 255, 255, 255);
    std::vector<uint8_t> png;
    if (!encodePng(canvas, true, png))
        return false;

    std::vector<uint8_t> table;
    putRect(table, kGauge);
    putRect(table, kMarker);
    // 2-5 are not drawn: empty rectangles on a clear texel.
    for (int i = 2; i < 6; ++i)
        putSprite(table, 254.5f / kSide, 254.5f / kSide, 254.5f / kSide, 254.5f / kSide);
    for (int i = 0; i < 36; ++i)
        putRect(table, glyphCell(i));
    // The chat band is stretched far beyond its size: its UVs stay well
    // inside the patch so no filtering reaches the clear texels around it.
    putRect(table, {kChatPatch.x + 2, kChatPatch.y + 2, kChatPatch.w - 4, kChatPatch.h - 4});
    if (table.size() != size_t(kSpriteCount) * 20)
        return false;

    const std::string name = "hud.ovs";
    return writeStream(dir + "/" + name,
                       [&](IDataStream* s)
                       {
                           CChunkWriter bank(makeTag("SPRB"),
                                             [&](IDataStream* b)
                                             {
                                                 b->writeString(name.c_str());
                                                 const int32_t offsetAt = b->tell();
                                                 b->writeInt(0);
                                                 b->writeInt(kSpriteCount);
                                                 b->writeCompressed(table.data(),
                                                                    uint32_t(table.size()));
                                                 b->writeCompressed(nullptr, 0);
                                                 // The picture follows the tables; its offset is
                                                 // patched in.
                                                 const int32_t imageAt = b->tell();
                                                 b->write(png.data(), int32_t(png.size()));
                                                 const int32_t end = b->tell();
                                                 b->seek(offsetAt, 0);
                                                 b->writeInt(imageAt);
                                                 b->seek(end, 0);
                                                 return !b->failed();
                                             });
                           return bank.writeChunk(s);
                       });
}
