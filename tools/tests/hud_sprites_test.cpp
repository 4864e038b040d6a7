// hud.ovs read by the layout of sprite bank files: "SPRB", body size, image
// name, image offset, sprite count, compressed table of 20-byte sprites, a
// second compressed block; the picture is a PNG at the offset.
#include "data_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{

struct CSpriteRecord
{
    float u0, v0, u1, v1;
};

struct CBank
{
    std::string name;
    int32_t offset = 0;
    std::vector<CSpriteRecord> sprites;
    CPicture picture;
};

void readBank(CBank& bank)
{
    const Bytes file = readFile(dataPath("hud.ovs"));
    CReader r(file);
    ASSERT_EQ(r.tag(), "SPRB");
    const int32_t body = r.i32();
    EXPECT_EQ(size_t(body) + 8, file.size()); // the chunk covers the picture too
    bank.name = r.str();
    bank.offset = r.i32();
    const int32_t count = r.i32();
    const Bytes table = r.block();
    r.block(); // the second block: any valid block
    ASSERT_TRUE(r.ok);
    ASSERT_GE(count, 43);
    ASSERT_EQ(table.size(), size_t(count) * 20);
    CReader t(table);
    for (int32_t i = 0; i < count; ++i)
    {
        CSpriteRecord s;
        s.u0 = t.f32();
        s.v0 = t.f32();
        s.u1 = t.f32();
        s.v1 = t.f32();
        t.u32(); // the texture's place
        bank.sprites.push_back(s);
    }
    ASSERT_TRUE(t.ok);
    // The picture starts at the offset, right after the tables.
    EXPECT_EQ(size_t(bank.offset), r.pos);
    ASSERT_GT(bank.offset, 0);
    ASSERT_LT(size_t(bank.offset), file.size());
    ASSERT_TRUE(
        decodePng(&file[size_t(bank.offset)], file.size() - size_t(bank.offset), bank.picture));
}

struct CTexels
{
    int x0, y0, x1, y1;
};

CTexels texels(const CBank& bank, const CSpriteRecord& s)
{
    const float w = float(bank.picture.width), h = float(bank.picture.height);
    return {int(std::lround(s.u0 * w)), int(std::lround(s.v0 * h)), int(std::lround(s.u1 * w)),
            int(std::lround(s.v1 * h))};
}

class HudSprites : public ::testing::Test
{
protected:
    void SetUp() override { readBank(m_bank); }
    CBank m_bank;
};

} // namespace

TEST_F(HudSprites, BankEmbedsItsPowerOfTwoPicture)
{
    EXPECT_EQ(m_bank.name, "hud.ovs");
    EXPECT_TRUE(isPowerOfTwo(m_bank.picture.width));
    EXPECT_TRUE(isPowerOfTwo(m_bank.picture.height));
}

TEST_F(HudSprites, SpritesHaveTheirTexelSizes)
{
    ASSERT_GE(m_bank.sprites.size(), 43u);
    for (size_t i = 0; i < m_bank.sprites.size(); ++i)
    {
        if (i >= 2 && i <= 5)
            continue; // unused
        SCOPED_TRACE(i);
        const CSpriteRecord& s = m_bank.sprites[i];
        EXPECT_GE(s.u0, 0.0f);
        EXPECT_GE(s.v0, 0.0f);
        EXPECT_LT(s.u0, s.u1);
        EXPECT_LT(s.v0, s.v1);
        EXPECT_LE(s.u1, 1.0f);
        EXPECT_LE(s.v1, 1.0f);
        // Drawn at their texel size: whole texels, so point sampling is exact.
        const float w = (s.u1 - s.u0) * float(m_bank.picture.width);
        const float h = (s.v1 - s.v0) * float(m_bank.picture.height);
        EXPECT_NEAR(w, std::round(w), 1e-3f);
        EXPECT_NEAR(h, std::round(h), 1e-3f);
    }
    const CTexels gauge = texels(m_bank, m_bank.sprites[0]);
    EXPECT_EQ(gauge.x1 - gauge.x0, 24);
    EXPECT_EQ(gauge.y1 - gauge.y0, 244);
    const CTexels marker = texels(m_bank, m_bank.sprites[1]);
    EXPECT_EQ(marker.x1 - marker.x0, 20);
    EXPECT_EQ(marker.y1 - marker.y0, 36);
    for (size_t i = 6; i <= 41; ++i)
    {
        const CTexels t = texels(m_bank, m_bank.sprites[i]);
        EXPECT_LE(t.x1 - t.x0, 22) << i; // the sprite font steps 22 pixels
        EXPECT_LE(t.y1 - t.y0, 20) << i;
    }
}

TEST_F(HudSprites, SpritesAreWhiteAndLitPixelsOpaque)
{
    // White everywhere they show, so the HUD's colours tint them exactly;
    // the marker and the glyphs have no half-transparent edge.
    for (size_t i = 0; i <= 42; ++i)
    {
        if (i >= 2 && i <= 5)
            continue;
        SCOPED_TRACE(i);
        const CTexels t = texels(m_bank, m_bank.sprites[i]);
        int lit = 0;
        for (int y = t.y0; y < t.y1; ++y)
            for (int x = t.x0; x < t.x1; ++x)
            {
                const uint8_t* p = m_bank.picture.at(x, y);
                if (p[3] == 0)
                    continue;
                EXPECT_EQ(p[0], 255);
                EXPECT_EQ(p[1], 255);
                EXPECT_EQ(p[2], 255);
                if (i != 0)
                {
                    EXPECT_EQ(p[3], 255);
                }
                if (p[3] == 255)
                    ++lit;
            }
        EXPECT_GT(lit, 10);
    }
}

TEST_F(HudSprites, LettersAndDigitsAreAllDifferent)
{
    std::set<std::vector<bool>> shapes;
    for (size_t i = 6; i <= 41; ++i)
    {
        const CTexels t = texels(m_bank, m_bank.sprites[i]);
        std::vector<bool> shape;
        for (int y = t.y0; y < t.y1; ++y)
            for (int x = t.x0; x < t.x1; ++x)
                shape.push_back(m_bank.picture.at(x, y)[3] != 0);
        shapes.insert(shape);
    }
    EXPECT_EQ(shapes.size(), 36u);
}

TEST_F(HudSprites, MarkerPointsFromItsCentreRowAndTheGaugeMarksItsEnds)
{
    // The marker's centre runs over the gauge's first to last row, so its
    // tip sits on its middle row and the gauge shows both ends.
    const CTexels m = texels(m_bank, m_bank.sprites[1]);
    int tipX = -1;
    std::vector<int> tipRows;
    for (int y = m.y0; y < m.y1; ++y)
        for (int x = m.x0; x < m.x1; ++x)
            if (m_bank.picture.at(x, y)[3] == 255)
            {
                if (x > tipX)
                {
                    tipX = x;
                    tipRows.clear();
                }
                if (x == tipX)
                    tipRows.push_back(y - m.y0);
            }
    ASSERT_FALSE(tipRows.empty());
    EXPECT_EQ(tipX, m.x1 - 1);
    const double middle = (tipRows.front() + tipRows.back() + 1) / 2.0;
    EXPECT_NEAR(middle, 18.0, 1.0);

    const CTexels g = texels(m_bank, m_bank.sprites[0]);
    for (int y : {g.y0, g.y1 - 1})
    {
        int lit = 0;
        for (int x = g.x0; x < g.x1; ++x)
            lit += m_bank.picture.at(x, y)[3] == 255;
        EXPECT_GE(lit, 20) << "row " << y;
    }
}

TEST_F(HudSprites, ChatBandIsOpaqueWithInsetCoordinates)
{
    // Stretched over 400 x 64 pixels: every texel it covers and its
    // neighbours are opaque, so no filtering reaches a clear texel.
    const CTexels t = texels(m_bank, m_bank.sprites[42]);
    for (int y = t.y0 - 1; y <= t.y1; ++y)
        for (int x = t.x0 - 1; x <= t.x1; ++x)
            ASSERT_EQ(m_bank.picture.at(x, y)[3], 255) << x << "," << y;
}
