// Sprite banks and fonts read from files built here and from the generated
// data set, without a renderer: tables, pictures and malformed input.
#include "render/font.h"
#include "render/sprite.h"
#include "twod_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fixtures;

namespace
{

// A record is four floats and a 32-bit value, 20 bytes, so these three make a table of 60 bytes,
// the figure that the malformed sizes and counts below are set against. The last value is nonzero
// in two records so that a loader copying it into the sprite's texture pointer would be caught.
const std::vector<SpriteRecord> kSprites = {
    {0.0f, 0.0f, 0.5f, 0.25f, 0x11223344},
    {0.5f, 0.25f, 1.0f, 1.0f, 0},
    {0.125f, 0.75f, 0.25f, 0.875f, 0xFFFFFFFF},
};

Bytes smallPicture()
{
    // Eight pixels, row by row, as 32-bit values with alpha in the top byte.
    // DecodesRecordsFieldByField reads the first one back, so changing it here means changing it
    // there.
    return rgbaPng(4, 2, {0xFFFF0000, 0x80FFFFFF, 0x00000000, 0xFF00FF00, 1, 2, 3, 4});
}

BankSpec goodBank()
{
    // The valid baseline: tests copy it and change what they are about. Fields left alone keep the
    // fixture's defaults, among them the five-byte second block and the picture embedded in the
    // bank file itself.
    BankSpec spec;
    spec.sprites = kSprites;
    spec.picture = smallPicture();
    return spec;
}

TEST(SpriteBankFile, DecodesRecordsFieldByField)
{
    CBankFile file("bank.ovs");
    file.write(bankBytes(goodBank(), file.path()));
    CSpriteBank bank;
    // The second argument asks for a texture, which cannot succeed here without a renderer. The
    // third keeps the decoded picture, and without it getImage() would be invalid after the load.
    ASSERT_TRUE(bank.load(file.path().c_str(), false, true));
    ASSERT_EQ(bank.getSpriteCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
    {
        const CSprite* s = bank.getSprite(i);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->u0, kSprites[i].u0);
        EXPECT_EQ(s->v0, kSprites[i].v0);
        EXPECT_EQ(s->u1, kSprites[i].u1);
        EXPECT_EQ(s->v1, kSprites[i].v1);
        EXPECT_EQ(s->texture, nullptr); // the file's slot is never a pointer
    }
    // Index 3 equals the count, so it is the first one out of range. 0xFFFFFFFF is what an index
    // of -1 turns into, and would pass a bound check done on signed values.
    EXPECT_EQ(bank.getSprite(3), nullptr);
    EXPECT_EQ(bank.getSprite(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(std::string(bank.getImageName()), file.path());
    // The second block is kept as it is.
    ASSERT_EQ(bank.getSecondTableSize(), 5u);
    const uint8_t* second = static_cast<const uint8_t*>(bank.getSecondTable());
    EXPECT_EQ(Bytes(second, second + 5), (Bytes{1, 2, 3, 4, 5}));
    // The embedded picture, read at its offset.
    const CImage& image = bank.getImage();
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image.width(), 4u);
    EXPECT_EQ(image.height(), 2u);
    EXPECT_EQ(image.format(), uint32_t(IMAGE_A8R8G8B8));
    uint32_t first;
    // The pixels are copied out as bytes, so the test makes no assumption about the alignment of
    // the image's buffer.
    std::memcpy(&first, image.pixels(), 4);
    EXPECT_EQ(first, 0xFFFF0000u);
}

TEST(SpriteBankFile, PictureElsewhereOrMissing)
{
    CBankFile file("bank.ovs");
    // A stand-alone PNG at offset 0.
    BankSpec apart = goodBank();
    apart.embedPicture = false;
    apart.imageName = file.sibling("picture.png");
    apart.imageOffset = 0;
    file.writeAt(apart.imageName, smallPicture());
    file.write(bankBytes(apart, file.path()));
    CSpriteBank bank;
    ASSERT_TRUE(bank.load(file.path().c_str(), false, true));
    EXPECT_TRUE(bank.getImage().valid());
    EXPECT_EQ(bank.getImage().width(), 4u);

    // A picture that is not there only leaves the image invalid...
    apart.imageName = file.sibling("none.png");
    // The bank object still holds the valid picture from the load above, so this also shows that a
    // reload drops the old image when the new one cannot be read.
    file.write(bankBytes(apart, file.path()));
    ASSERT_TRUE(bank.load(file.path().c_str(), false, true));
    EXPECT_FALSE(bank.getImage().valid());
    EXPECT_EQ(bank.getSpriteCount(), 3u);
    // ... as does an offset that does not point at a PNG, or a negative one.
    for (int32_t offset : {3, -8, 0x7FFFFFFF})
    {
        BankSpec bad = goodBank();
        // The picture's name is still the bank file itself, so 3 lands inside the bank's own
        // header, while 0x7FFFFFFF lies far past its end.
        bad.imageOffset = offset;
        file.write(bankBytes(bad, file.path()));
        ASSERT_TRUE(bank.load(file.path().c_str(), false, true)) << offset;
        EXPECT_FALSE(bank.getImage().valid()) << offset;
    }
    // Asked for a texture, a missing picture (or no renderer) fails.
    EXPECT_FALSE(bank.load(file.path().c_str(), true, false));
    EXPECT_FALSE(bank.createTexture());
}

TEST(SpriteBankFile, MalformedBanksFailAndLeaveNothing)
{
    struct Case
    {
        const char* name;
        BankSpec spec;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change)
    {
        // Starting again from goodBank() for every case means that one changed field is the only
        // possible reason for the load to fail.
        BankSpec spec = goodBank();
        change(spec);
        cases.push_back({name, spec});
    };
    add("wrong tag", [](BankSpec& s) { s.tag = "SPRC"; });
    add("font tag", [](BankSpec& s) { s.tag = "OVF "; });
    // Four records would need 80 bytes and the table has 60. The next case needs only 40, and is
    // refused too: the count must match the table exactly, not merely fit in it.
    add("count above the table", [](BankSpec& s) { s.count = 4; });
    add("count below the table", [](BankSpec& s) { s.count = 2; });
    add("huge count", [](BankSpec& s) { s.count = 0x7FFFFFFF; });
    // The mask turns -1 into the unsigned value 0xFFFFFFFF, which is -1 again for a reader that
    // takes the count as signed.
    add("negative count", [](BankSpec& s) { s.count = -1 & 0xFFFFFFFF; });
    // The count is 858993456, still positive as a signed value. Times 20 bytes it gives
    // 17179869120, which does not fit 32 bits: the low half is 0xFFFFFFC0, or -64 when signed.
    add("count whose records wrap 32 bits", [](BankSpec& s) { s.count = 0x40000000 / 5 * 4; });
    add("table raw size that lies", [](BankSpec& s) { s.tableRawSize = 59; });
    // 40 bytes is exactly two records, so checking for a whole number of records would not notice
    // it. Only comparing with the count of three does.
    add("table short of a record", [](BankSpec& s) { s.tableRawSize = 40; });

    CBankFile file("bank.ovs");
    CSpriteBank bank;
    for (const Case& c : cases)
    {
        // A good bank is loaded before each bad one. Otherwise the zero count and null pointers
        // expected below could simply be left from the previous failure.
        file.write(bankBytes(goodBank(), file.path()));
        ASSERT_TRUE(bank.load(file.path().c_str(), false, true)) << c.name;
        file.write(bankBytes(c.spec, file.path()));
        EXPECT_FALSE(bank.load(file.path().c_str(), false, true)) << c.name;
        // The previous bank's tables went before the reload.
        EXPECT_EQ(bank.getSpriteCount(), 0u) << c.name;
        EXPECT_EQ(bank.getSprite(0), nullptr) << c.name;
        EXPECT_EQ(bank.getSecondTable(), nullptr) << c.name;
        EXPECT_FALSE(bank.getImage().valid()) << c.name;
    }
    EXPECT_FALSE(bank.load(file.sibling("missing.ovs").c_str(), false, false));
    EXPECT_FALSE(bank.load(nullptr, false, false));
}

TEST(SpriteBankFile, EveryTruncationFailsCleanly)
{
    CBankFile file("bank.ovs");
    BankSpec spec = goodBank();
    // With an embedded picture, a cut inside the picture would lose only the image and the load
    // would still succeed. Keeping the picture out makes the tables the end of the file, so any
    // missing byte must fail.
    spec.embedPicture = false;
    spec.imageName = file.sibling("none.png");
    spec.imageOffset = 0;
    const Bytes whole = bankBytes(spec, file.path());
    CSpriteBank bank;
    for (size_t cut = 0; cut < whole.size(); ++cut)
    {
        file.write(Bytes(whole.begin(), whole.begin() + long(cut)));
        EXPECT_FALSE(bank.load(file.path().c_str(), false, true)) << cut;
        EXPECT_EQ(bank.getSprite(0), nullptr) << cut;
    }
    // The uncut bytes must load, or the failures above might have come from something other than
    // the cutting.
    file.write(whole);
    EXPECT_TRUE(bank.load(file.path().c_str(), false, true));
}

TEST(SpriteBankFile, ReloadReplacesTables)
{
    CBankFile file("bank.ovs");
    file.write(bankBytes(goodBank(), file.path()));
    CSpriteBank bank;
    ASSERT_TRUE(bank.load(file.path().c_str(), false, true));
    BankSpec one = goodBank();
    one.sprites = {{0.25f, 0.25f, 0.75f, 0.75f}};
    one.second = {};
    file.write(bankBytes(one, file.path()));
    // The picture is embedded and readable here, so the invalid image expected below comes from
    // the third argument alone.
    ASSERT_TRUE(bank.load(file.path().c_str(), false, false));
    EXPECT_EQ(bank.getSpriteCount(), 1u);
    EXPECT_EQ(bank.getSprite(0)->u0, 0.25f);
    EXPECT_EQ(bank.getSprite(1), nullptr);
    EXPECT_EQ(bank.getSecondTableSize(), 0u);
    EXPECT_FALSE(bank.getImage().valid()); // not kept this time
}

// The bank names its picture "hud.ovs", relative to where the client runs.
class CInDirectory
{
public:
    explicit CInDirectory(const char* dir)
    {
        // The old directory is saved before moving. If getcwd() fails, for instance because the
        // path does not fit the buffer, chdir() is not tried and m_moved stays false.
        if (getcwd(m_old, sizeof(m_old)) && chdir(dir) == 0)
            m_moved = true;
    }
    ~CInDirectory()
    {
        // The working directory belongs to the whole process, so carrying on in the wrong one
        // would upset later tests that use relative paths.
        if (m_moved && chdir(m_old) != 0)
            std::abort();
    }
    // The constructor cannot report failure, so callers must check this before relying on relative
    // names.
    bool moved() const { return m_moved; }

private:
    char m_old[4096] = {};
    bool m_moved = false;
};

TEST(SpriteBankFile, GeneratedHudBank)
{
    // This must stay alive until the load is done, because both the bank and the picture it names
    // are found relative to the working directory.
    CInDirectory in(VORLIX_DATA_DIR);
    ASSERT_TRUE(in.moved());
    CSpriteBank bank;
    ASSERT_TRUE(bank.load("hud.ovs", false, true));
    ASSERT_GE(bank.getSpriteCount(), 43u);
    // Together with the check above this pins the count at exactly 43: with one sprite more, index
    // 43 would exist.
    EXPECT_EQ(bank.getSprite(43), nullptr);
    ASSERT_TRUE(bank.getImage().valid());
    EXPECT_EQ(bank.getImage().width(), 256u);
    EXPECT_EQ(bank.getImage().height(), 256u);
    // The gauge's rectangle, in texels.
    const CSprite* gauge = bank.getSprite(0);
    // Coordinates are fractions of the 256-texel picture, so 4 texels is stored as 0.015625.
    // Multiples of 1/256 are exact in a float, which is why plain equality works. The gauge spans
    // 4 to 28 across and 4 to 248 down.
    EXPECT_EQ(gauge->u0 * 256, 4.0f);
    EXPECT_EQ(gauge->v0 * 256, 4.0f);
    EXPECT_EQ((gauge->u1 - gauge->u0) * 256, 24.0f);
    EXPECT_EQ((gauge->v1 - gauge->v0) * 256, 244.0f);
}

// ---- fonts ------------------------------------------------------------------

FontSpec goodFont()
{
    FontSpec spec;
    spec.glyphs.resize(256);
    for (int c = 0; c < 256; ++c)
        spec.glyphs[size_t(c)].advance = 4.0f; // invisible by default
    GlyphRecord a;
    // The numbers differ from one another and from the other glyphs' advance of 4, so fields read
    // in the wrong order show up in the decode test.
    a.advance = 9.0f;
    a.width = 8;
    a.height = 12;
    // Image indices start at 0, so this is the second of the two pictures added below.
    a.image = 1;
    a.u0 = 0.0f;
    a.v0 = 0.5f;
    a.u1 = 0.5f;
    a.v1 = 1.0f;
    a.visible = 7;
    spec.glyphs['A'] = a;
    spec.pictures = {smallPicture(), smallPicture()};
    return spec;
}

TEST(FontFile, DecodesRecordsFieldByField)
{
    CMemoryStream stream(fontBytes(goodFont()));
    CFont font;
    ASSERT_TRUE(font.loadStream(&stream));
    EXPECT_EQ(std::string(font.getName()), "test font");
    ASSERT_EQ(font.getGlyphCount(), 256u);
    EXPECT_EQ(font.getImageCount(), 2u);
    const CGlyph* a = font.getGlyph('A');
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->advance, 9.0f);
    EXPECT_EQ(a->width, 8);
    EXPECT_EQ(a->height, 12);
    EXPECT_EQ(a->imageIndex, 1);
    // goodFont() does not set this field; the value comes from the fixtures and must pass through
    // the loader unchanged.
    EXPECT_EQ(a->unused[0], 0xDEADBEEFu);
    EXPECT_EQ(a->sprite.u0, 0.0f);
    EXPECT_EQ(a->sprite.v0, 0.5f);
    EXPECT_EQ(a->sprite.u1, 0.5f);
    EXPECT_EQ(a->sprite.v1, 1.0f);
    // No renderer: the pictures make no textures, and no file value
    // becomes a pointer.
    EXPECT_EQ(a->sprite.texture, nullptr);
    EXPECT_EQ(font.getGlyph(256), nullptr);
}

TEST(FontFile, MalformedFontsFailAndLeaveNothing)
{
    struct Case
    {
        const char* name;
        FontSpec spec;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change)
    {
        FontSpec spec = goodFont();
        change(spec);
        cases.push_back({name, spec});
    };
    // This differs from the font tag used in the bank test only in its fourth character, so
    // comparing three would let it through.
    add("wrong tag", [](FontSpec& s) { s.tag = "OVF_"; });
    add("bank tag", [](FontSpec& s) { s.tag = "SPRB"; });
    add("glyph count above the table", [](FontSpec& s) { s.glyphCount = 257; });
    add("glyph count below the table", [](FontSpec& s) { s.glyphCount = 255; });
    add("huge glyph count", [](FontSpec& s) { s.glyphCount = 0x7FFFFFFF; });
    // 0x55555556 records of 48 bytes come to 68719476768 bytes, which wraps to just 32 in 32 bits.
    // A size check on the wrapped product would see a tiny table and accept it.
    add("glyph records that wrap 32 bits", [](FontSpec& s) { s.glyphCount = 0x55555556; });
    // One byte less than the 12288 that 256 records of 48 bytes take.
    add("table raw size that lies", [](FontSpec& s) { s.tableRawSize = 256 * 48 - 1; });
    add("huge image count", [](FontSpec& s) { s.imageCount = 0x7FFFFFFF; });
    add("negative image count", [](FontSpec& s) { s.imageCount = 0xFFFFFFFF; });
    // A count that the file cannot back up fails the whole font, unlike the unreadable pictures in
    // the next test, which leave the glyphs usable.
    add("more images than the file holds", [](FontSpec& s) { s.imageCount = 1000; });

    CFont font;
    for (const Case& c : cases)
    {
        CMemoryStream good(fontBytes(goodFont()));
        ASSERT_TRUE(font.loadStream(&good)) << c.name;
        CMemoryStream bad(fontBytes(c.spec));
        EXPECT_FALSE(font.loadStream(&bad)) << c.name;
        EXPECT_EQ(font.getGlyphCount(), 0u) << c.name;
        EXPECT_EQ(font.getImageCount(), 0u) << c.name;
        EXPECT_EQ(font.getGlyph(0), nullptr) << c.name;
    }
    EXPECT_FALSE(font.loadStream(nullptr));
    EXPECT_FALSE(font.load("/nonexistent/vorlix.ovf"));
}

TEST(FontFile, MissingAndBadPicturesStillLoad)
{
    struct Case
    {
        const char* name;
        FontSpec spec;
    };
    std::vector<Case> cases;
    FontSpec fewer = goodFont();
    fewer.imageCount = 3; // room for it: the next case's bytes follow
    fewer.pictures.push_back({});
    fewer.pictureTag = "FTEX";
    cases.push_back({"an empty picture chunk", fewer});
    FontSpec otherTag = goodFont();
    otherTag.pictureTag = "XTEX";
    cases.push_back({"pictures under another tag", otherTag});
    FontSpec notPng = goodFont();
    // 64 bytes that lack the PNG signature. The second picture stays valid, so good and bad ones
    // are mixed in one font.
    notPng.pictures[0] = Bytes(64, 0x55);
    cases.push_back({"a picture that is no PNG", notPng});
    FontSpec none = goodFont();
    none.pictures.clear();
    cases.push_back({"no pictures at all", none});
    for (const Case& c : cases)
    {
        CMemoryStream stream(fontBytes(c.spec));
        // A new font for each case, so the 256 glyphs can only come from this load.
        CFont font;
        EXPECT_TRUE(font.loadStream(&stream)) << c.name;
        EXPECT_EQ(font.getGlyphCount(), 256u) << c.name;
    }
}

TEST(FontFile, EveryTruncationFailsOrLoadsCleanly)
{
    const Bytes whole = fontBytes(goodFont());
    CFont font;
    // Where loading begins to succeed is not pinned down. What is checked is that there is no
    // state in between: either all 256 glyphs are there or none can be fetched.
    for (size_t cut = 0; cut < whole.size(); ++cut)
    {
        CMemoryStream stream(Bytes(whole.begin(), whole.begin() + long(cut)));
        // The header and the table are needed; cut pictures are only lost.
        if (font.loadStream(&stream))
            EXPECT_EQ(font.getGlyphCount(), 256u) << cut;
        else
            EXPECT_EQ(font.getGlyph(0), nullptr) << cut;
    }
}

TEST(FontFile, GeneratedLoginFont)
{
    CFont font;
    // The font is opened by its full path, so this test needs no change of directory, unlike the
    // one for the HUD bank.
    const std::string path = std::string(VORLIX_DATA_DIR) + "/login.ovf";
    ASSERT_TRUE(font.load(path.c_str()));
    EXPECT_EQ(std::string(font.getName()), "login");
    EXPECT_EQ(font.getGlyphCount(), 256u);
    EXPECT_EQ(font.getImageCount(), 1u);
    EXPECT_GT(font.getGlyph('A')->width, 0);
    // A space has nothing to draw but must still move the pen, hence zero width with a positive
    // advance.
    EXPECT_EQ(font.getGlyph(' ')->width, 0);
    EXPECT_GT(font.getGlyph(' ')->advance, 0.0f);
}

} // namespace
