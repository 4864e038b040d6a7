// One frame on the real device, read back and compared pixel for pixel with
// a picture computed here from the texels and the console's glyph table: a
// red clear, tinted sprites from a bank with an embedded PNG, text from a
// small font, and the console blended on top.
#include "platform/win32.h"
#include "render/console_font.h"
#include "render/font.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "testing/render_testing.h"
#include "twod_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace fixtures;

namespace
{

constexpr uint32_t W = 640, H = 480;

// The expected frame as 0xAARRGGBB with the alpha unused.
struct CFrame
{
    std::vector<uint32_t> pixels = std::vector<uint32_t>(W * H, 0);
    uint32_t& at(uint32_t x, uint32_t y) { return pixels[y * W + x]; }
};

uint32_t modulate(uint32_t texel, uint32_t tint)
{
    uint32_t out = 0;
    for (int shift : {0, 8, 16, 24})
    {
        const uint32_t a = (texel >> shift) & 0xFF, b = (tint >> shift) & 0xFF;
        // The test's tints are 0 or 255 per channel: exact on any device.
        out |= ((b == 0xFF ? a : 0) & 0xFF) << shift;
    }
    return out;
}

// A point-sampled quad with D3D's pixel centres: pixel (px, py) is covered
// when x0 <= px < x1 and samples the texel under its centre; the texels
// have alpha 0 or 255, so source-alpha blending keeps or replaces.
void drawQuad(CFrame& frame, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
              float v1, const std::vector<uint32_t>& texels, uint32_t tw, uint32_t th,
              uint32_t tint)
{
    for (uint32_t py = 0; py < H; ++py)
        for (uint32_t px = 0; px < W; ++px)
        {
            if (float(px) < x0 || float(px) >= x1 || float(py) < y0 || float(py) >= y1)
                continue;
            const float u = u0 + (u1 - u0) * (float(px) - x0) / (x1 - x0);
            const float v = v0 + (v1 - v0) * (float(py) - y0) / (y1 - y0);
            const uint32_t tx = uint32_t(std::floor(u * float(tw)));
            const uint32_t ty = uint32_t(std::floor(v * float(th)));
            const uint32_t texel = modulate(texels[ty * tw + tx], tint);
            if ((texel >> 24) == 0xFF)
                frame.at(px, py) = texel & 0xFFFFFF;
        }
}

bool savePng(const std::string& name, const std::vector<uint32_t>& argb)
{
    std::vector<uint8_t> rgba;
    for (uint32_t p : argb)
        rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
    return render_testing::writeRgbaPng(name, rgba, W, H);
}

class TwodGl : public ::testing::Test
{
protected:
    void TearDown() override { render_testing::closeRenderer(); }
};

TEST_F(TwodGl, FrameMatchesTheComputedPicture)
{
    CRenderer* r = CRenderer::create();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->initDirect3D());
    ASSERT_TRUE(
        r->openWindow(W, H, 32, WINDOW_HIDDEN, false, DEVICE_LOCKABLE_BACKBUFFER, nullptr, 60));

    // The bank's picture: 16 x 16 texels of distinct colours, some clear.
    std::vector<uint32_t> bankTexels(16 * 16);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            bankTexels[y * 16 + x] = ((x + 2 * y) % 7 == 0 ? 0x00000000u : 0xFF000000u) |
                                     (x * 16 + 8) << 16 | (y * 16 + 4) << 8 | (255 - 8 * x - y);
    CBankFile file("test.ovs");
    BankSpec spec;
    spec.sprites = {{0, 0, 1, 1}, {4 / 16.0f, 2 / 16.0f, 12 / 16.0f, 10 / 16.0f}};
    spec.picture = rgbaPng(16, 16, bankTexels);
    file.write(bankBytes(spec, file.path()));
    CSpriteBank bank;
    ASSERT_TRUE(bank.load(file.path().c_str(), true, false));

    // The font's picture: 'H' an 8 x 8 cell at (0, 0), 'i' 4 x 8 at (8, 0);
    // white where lit, clear elsewhere.
    const char* hRows[8] = {"##....##", "##....##", "##....##", "########",
                            "########", "##....##", "##....##", "##....##"};
    const char* iRows[8] = {".##.", "....", "###.", ".##.", ".##.", ".##.", ".##.", "####"};
    std::vector<uint32_t> fontTexels(32 * 16, 0);
    for (uint32_t y = 0; y < 8; ++y)
    {
        for (uint32_t x = 0; x < 8; ++x)
            fontTexels[y * 32 + x] = hRows[y][x] == '#' ? 0xFFFFFFFF : 0;
        for (uint32_t x = 0; x < 4; ++x)
            fontTexels[y * 32 + 8 + x] = iRows[y][x] == '#' ? 0xFFFFFFFF : 0;
    }
    FontSpec fontSpec;
    fontSpec.glyphs.resize(256);
    fontSpec.glyphs[' '].advance = 3;
    fontSpec.glyphs['H'] = {8, 8, 8, 0, 0, 0, 8 / 32.0f, 8 / 16.0f, 1};
    fontSpec.glyphs['i'] = {4, 4, 8, 0, 8 / 32.0f, 0, 12 / 32.0f, 8 / 16.0f, 1};
    fontSpec.pictures = {rgbaPng(32, 16, fontTexels)};
    CMemoryStream fontStream(fontBytes(fontSpec));
    CFont font;
    ASSERT_TRUE(font.loadStream(&fontStream));

    CSpriteBatch batch;
    ASSERT_TRUE(batch.init(64, SPRITE_BLEND | SPRITE_COLOR, nullptr));
    r->initTextConsole();
    ASSERT_TRUE(r->getTextGrid().hasGrid());

    CFrame expected;
    for (uint32_t& p : expected.pixels)
        p = 0xFF0000;

    // Sprites at .5 coordinates: whole, tinted yellow and cyan, scaled.
    struct Placed
    {
        uint32_t sprite;
        float x, y;
        Color tint;
    };
    const Placed placed[] = {{0, 100.5f, 50.5f, 0xFFFFFFFF},
                             {0, 130.5f, 50.5f, 0xFFFFFF00},
                             {1, 160.5f, 50.5f, 0xFF00FFFF}};
    for (const Placed& p : placed)
    {
        const CSprite* s = bank.getSprite(p.sprite);
        ASSERT_NE(s, nullptr);
        batch.addSprite(s, p.x, p.y, p.tint);
        const float x1 = p.x + 16 * (s->u1 - s->u0), y1 = p.y + 16 * (s->v1 - s->v0);
        drawQuad(expected, p.x, p.y, x1, y1, s->u0, s->v0, s->u1, s->v1, bankTexels, 16, 16,
                 p.tint);
    }
    const CSprite* whole = bank.getSprite(0);
    const float stretched[4] = {200.5f, 40.5f, 232.5f, 72.5f};
    batch.addQuad(whole, stretched, 0xFFFF00FF);
    drawQuad(expected, 200.5f, 40.5f, 232.5f, 72.5f, 0, 0, 1, 1, bankTexels, 16, 16, 0xFFFF00FF);

    // Text from the font, green.
    font.setColor(0xFF00FF00);
    const float end = font.printf(&batch, 300.5f, 60.5f, "Hi iH");
    float x = 300.5f;
    for (char c : std::string("Hi iH"))
    {
        const CGlyph* g = font.getGlyph(uint8_t(c));
        if (g->sprite.texture)
        {
            drawQuad(expected, x, 60.5f, x + float(g->width), 60.5f + float(g->height),
                     g->sprite.u0, g->sprite.v0, g->sprite.u1, g->sprite.v1, fontTexels, 32, 16,
                     0xFF00FF00);
            x += g->advance + 1;
        }
        else
            x += g->advance;
    }
    EXPECT_EQ(end, x);

    r->clearColor(255, 0, 0);
    r->beginScene();
    batch.draw();
    r->endScene();

    // The console in a scene of its own, blended over everything: one cell
    // overlaps the first sprite.
    struct Text
    {
        uint32_t column, row;
        const char* text;
    };
    const Text texts[] = {{2, 20, "A\xdb"}, {5, 20, "Vorlix 0123 \x01\x02"}, {13, 3, "Ag"}};
    r->clearText();
    for (const Text& t : texts)
        r->printText(t.column, t.row, "%s", t.text);
    for (const Text& t : texts)
        for (uint32_t i = 0; t.text[i]; ++i)
        {
            const uint8_t c = uint8_t(t.text[i]);
            for (uint32_t row = 0; row < 16; ++row)
                for (uint32_t b = 0; b < 8; ++b)
                    if ((g_consoleFont8x16[16 * c + row] >> (7 - b)) & 1)
                        expected.at(8 * (t.column + i) + b, 16 * t.row + row) = 0xFFFFFF;
        }
    r->beginScene();
    r->drawText(true);
    r->endScene();

    IDirect3DSurface8* surface = r->getBackBuffer()->getSurface();
    ASSERT_NE(surface, nullptr);
    D3DLOCKED_RECT locked;
    ASSERT_TRUE(SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)));
    std::vector<uint32_t> frame(W * H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
        {
            const uint8_t* p = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch + 4 * x;
            frame[y * W + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
    surface->UnlockRect();
    EXPECT_TRUE(savePng("twod_frame.png", frame));
    EXPECT_TRUE(savePng("twod_frame_expected.png", expected.pixels));

    uint32_t wrong = 0;
    std::string first;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            if (frame[y * W + x] != expected.at(x, y))
            {
                if (wrong++ == 0)
                {
                    char text[96];
                    std::snprintf(text, sizeof(text), "(%u, %u): 0x%06x, expected 0x%06x", x, y,
                                  frame[y * W + x], expected.at(x, y));
                    first = text;
                }
            }
    EXPECT_EQ(wrong, 0u) << "first difference at " << first;

    // 0xDB fills its cell exactly; 'A' is its glyph's bits, white over red.
    for (uint32_t row = 0; row < 16; ++row)
        for (uint32_t b = 0; b < 8; ++b)
        {
            EXPECT_EQ(frame[(320 + row) * W + 24 + b], 0xFFFFFFu) << row << " " << b;
            const bool lit = (g_consoleFont8x16[16 * 'A' + row] >> (7 - b)) & 1;
            EXPECT_EQ(frame[(320 + row) * W + 16 + b], lit ? 0xFFFFFFu : 0xFF0000u)
                << row << " " << b;
        }
    // The cells around the text are untouched red.
    EXPECT_EQ(frame[319 * W + 16], 0xFF0000u);
    EXPECT_EQ(frame[336 * W + 31], 0xFF0000u);
    EXPECT_EQ(frame[320 * W + 15], 0xFF0000u);
}

} // namespace
