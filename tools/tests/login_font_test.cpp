// login.ovf read by the layout of font files: "OVF ", body size, name,
// glyph count, image count, compressed table of 48-byte glyphs, then one
// "FTEX" chunk holding a PNG per image.
#include "data_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{

// One entry of the table, without the three values readFont skips: twelve four-byte fields make
// the 48 bytes on disk.
struct CGlyphRecord
{
    float advance;
    int32_t width, height, image;
    float u0, v0, u1, v1;
    uint32_t visible;
};

struct CFontFile
{
    std::string name;
    std::vector<CGlyphRecord> glyphs;
    std::vector<CPicture> pictures;
};

// Checks the layout while it reads. A failed ASSERT returns from this function at once with the
// font partly filled; gtest then skips the test body, because the failure happened during SetUp,
// so the tests can rely on 256 glyphs and at least one picture.
void readFont(CFontFile& font)
{
    const Bytes file = readFile(dataPath("login.ovf"));
    CReader r(file);
    ASSERT_EQ(r.tag(), "OVF ");
    // The stored size leaves out the tag and the size field themselves, four bytes each.
    EXPECT_EQ(size_t(r.i32()) + 8, file.size());
    font.name = r.str();
    const int32_t glyphCount = r.i32();
    const int32_t imageCount = r.i32();
    const Bytes table = r.block();
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(glyphCount, 256);
    ASSERT_GE(imageCount, 1);
    ASSERT_EQ(table.size(), size_t(glyphCount) * 48);
    CReader t(table);
    for (int32_t i = 0; i < glyphCount; ++i)
    {
        CGlyphRecord g;
        g.advance = t.f32();
        // These three values are not tested, but they must be read to reach the width.
        t.u32();
        t.u32();
        t.u32();
        g.width = t.i32();
        g.height = t.i32();
        g.image = t.i32();
        g.u0 = t.f32();
        g.v0 = t.f32();
        g.u1 = t.f32();
        g.v1 = t.f32();
        g.visible = t.u32();
        font.glyphs.push_back(g);
    }
    ASSERT_TRUE(t.ok);
    for (int32_t i = 0; i < imageCount; ++i)
    {
        ASSERT_EQ(r.tag(), "FTEX");
        const int32_t size = r.i32();
        ASSERT_TRUE(r.ok && size > 0 && r.has(size_t(size)));
        CPicture p;
        ASSERT_TRUE(decodePng(&file[r.pos], size_t(size), p));
        font.pictures.push_back(p);
        // The PNG was decoded straight from the file's bytes, so the reader is moved by hand; the
        // has() check above keeps this inside the file.
        r.pos += size_t(size);
    }
    EXPECT_EQ(r.pos, file.size());
}

class LoginFont : public ::testing::Test
{
protected:
    void SetUp() override { readFont(m_font); }

    struct CBox
    {
        int x0, y0, x1, y1;
    };
    // The glyph's quad in whole texels, with x1 and y1 one past the last. Rounding absorbs float
    // error: a product of 16.9999 is column 17, where a plain cast would give 16. g.image must be
    // a valid picture index.
    CBox box(const CGlyphRecord& g) const
    {
        const CPicture& p = m_font.pictures[size_t(g.image)];
        return {int(std::lround(g.u0 * p.width)), int(std::lround(g.v0 * p.height)),
                int(std::lround(g.u1 * p.width)), int(std::lround(g.v1 * p.height))};
    }
    // Rightmost lit column of a glyph, relative to its quad; -1 when none.
    int inkRight(const CGlyphRecord& g) const
    {
        const CBox b = box(g);
        int right = -1;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x)
                if (m_font.pictures[size_t(g.image)].at(x, y)[3])
                    right = std::max(right, x - b.x0);
        return right;
    }

    CFontFile m_font;
};

} // namespace

TEST_F(LoginFont, PicturesArePowersOfTwo)
{
    EXPECT_FALSE(m_font.name.empty());
    for (const CPicture& p : m_font.pictures)
    {
        EXPECT_TRUE(isPowerOfTwo(p.width));
        EXPECT_TRUE(isPowerOfTwo(p.height));
    }
}

TEST_F(LoginFont, PrintableAsciiIsDrawnAtItsTexelSize)
{
    for (int c = 33; c < 127; ++c)
    {
        SCOPED_TRACE(char(c));
        const CGlyphRecord& g = m_font.glyphs[size_t(c)];
        ASSERT_NE(g.visible, 0u);
        ASSERT_GE(g.image, 0);
        ASSERT_LT(size_t(g.image), m_font.pictures.size());
        const CPicture& p = m_font.pictures[size_t(g.image)];
        EXPECT_GE(g.u0, 0.0f);
        EXPECT_GE(g.v0, 0.0f);
        EXPECT_LE(g.u1, 1.0f);
        EXPECT_LE(g.v1, 1.0f);
        EXPECT_NEAR((g.u1 - g.u0) * p.width, float(g.width), 1e-3f);
        EXPECT_NEAR((g.v1 - g.v0) * p.height, float(g.height), 1e-3f);
        EXPECT_GT(g.height, 0);
        EXPECT_LE(g.height, 28);
        EXPECT_NEAR(g.advance, 14.0f, 1.0f);
    }
}

TEST_F(LoginFont, BlanksAndUndesignedBytesAdvanceWithoutAPicture)
{
    for (int c = 0; c < 256; ++c)
    {
        // Codes 33 to 126 are the drawn ones; the space, 32, is tested here among the blanks.
        if (c >= 33 && c < 127)
            continue;
        SCOPED_TRACE(c);
        EXPECT_EQ(m_font.glyphs[size_t(c)].visible, 0u);
        EXPECT_GT(m_font.glyphs[size_t(c)].advance, 0.0f); // no two characters on one spot
    }
}

TEST_F(LoginFont, GlyphsAreWhiteOpaqueDistinctAndInsideTheirQuads)
{
    std::set<std::vector<bool>> shapes;
    // One flag per texel of each picture, set where a glyph's quad covers it; the last loop uses
    // it to find lit texels outside all quads.
    std::vector<std::vector<bool>> claimed;
    for (const CPicture& p : m_font.pictures)
        claimed.emplace_back(size_t(p.width) * size_t(p.height), false);
    for (int c = 33; c < 127; ++c)
    {
        const CGlyphRecord& g = m_font.glyphs[size_t(c)];
        const CPicture& p = m_font.pictures[size_t(g.image)];
        const CBox b = box(g);
        std::vector<bool> shape;
        int lit = 0;
        for (int y = b.y0; y < b.y1; ++y)
            for (int x = b.x0; x < b.x1; ++x)
            {
                claimed[size_t(g.image)][size_t(y) * size_t(p.width) + size_t(x)] = true;
                const uint8_t* px = p.at(x, y);
                shape.push_back(px[3] != 0);
                if (px[3])
                {
                    ++lit;
                    EXPECT_EQ(px[3], 255) << char(c);
                    // The AND is 255 only when all three channels are.
                    EXPECT_EQ(px[0] & px[1] & px[2], 255) << char(c);
                }
            }
        EXPECT_GT(lit, 0) << char(c);
        shapes.insert(shape);
    }
    // A set drops duplicates, so two glyphs with the same pattern would leave fewer than 94
    // shapes.
    EXPECT_EQ(shapes.size(), size_t(127 - 33));
    // No stroke is cut off by its quad: every lit texel belongs to a glyph.
    for (size_t i = 0; i < m_font.pictures.size(); ++i)
    {
        const CPicture& p = m_font.pictures[i];
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                if (p.at(x, y)[3])
                {
                    ASSERT_TRUE(claimed[i][size_t(y) * size_t(p.width) + size_t(x)])
                        << "texel " << x << "," << y;
                }
    }
}

TEST_F(LoginFont, LabelsEndBeforeTheFieldsTheLoginScreenPlacesAfterThem)
{
    // The login screen draws "LOGIN:" from x 232 and "PASSWORD:" from 188.5,
    // both fields from 320.5; each visible glyph is followed by one pixel.
    struct
    {
        const char* text;
        float x;
    } labels[] = {{"LOGIN:", 232.0f}, {"PASSWORD:", 188.5f}};
    for (const auto& label : labels)
    {
        // x is where the next glyph starts, ink where the last visible one really ends. With
        // advances of 14, the colon of "LOGIN:" starts at 232 + 5 * 15 = 307, so its ink may reach
        // 13 columns before passing 320.5; the one of "PASSWORD:" starts at 188.5 + 8 * 15 = 308.5
        // and may reach 12.
        float x = label.x, ink = label.x;
        for (const char* p = label.text; *p; ++p)
        {
            const CGlyphRecord& g = m_font.glyphs[static_cast<unsigned char>(*p)];
            if (g.visible)
            {
                ink = x + float(inkRight(g) + 1);
                x += g.advance + 1.0f;
            }
            else
                x += g.advance;
        }
        EXPECT_LE(ink, 320.5f) << label.text;
        // The lower bound catches a label that ends too far from its field, for example when no
        // glyph is visible and ink keeps its start value.
        EXPECT_GT(ink, 300.0f) << label.text;
    }
}
