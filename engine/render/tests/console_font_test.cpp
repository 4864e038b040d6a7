#include "render/console_font.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

namespace
{

// Glyphs lie one after another, one byte per row with the leftmost pixel in the top bit. With 16
// rows, 'A' (65) starts at byte 1040.
const unsigned char* glyph(unsigned c)
{
    return g_consoleFont8x16 + c * CONSOLE_FONT_GLYPH_BYTES;
}

int litPixels(unsigned c)
{
    int lit = 0;
    for (unsigned row = 0; row < CONSOLE_FONT_GLYPH_BYTES; ++row)
        lit += __builtin_popcount(glyph(c)[row]);
    return lit;
}

// In the PC character set, 0x20 is the space and 0xDB the solid block, so an offset or inverted
// table shows up at once.
TEST(ConsoleFont, BlankAndFullGlyphs)
{
    EXPECT_EQ(litPixels(0x00), 0);
    EXPECT_EQ(litPixels(0x20), 0);
    for (unsigned row = 0; row < CONSOLE_FONT_GLYPH_BYTES; ++row)
        EXPECT_EQ(glyph(0xDB)[row], 0xFF) << "row " << row;
}

TEST(ConsoleFont, LetterAIsAnUprightSymmetricShape)
{
    // An empty glyph would pass the symmetry check below, so a minimum of lit pixels is asked for
    // first.
    ASSERT_GT(litPixels('A'), 20);
    EXPECT_NE(std::vector<unsigned char>(glyph('A'), glyph('A') + 16),
              std::vector<unsigned char>(glyph('B'), glyph('B') + 16));
    // Mirror-symmetric about the middle of its seven left columns; the
    // eighth column is the gap between characters.
    int first = -1, last = -1;
    for (int row = 0; row < 16; ++row)
    {
        const unsigned bits = glyph('A')[row];
        EXPECT_EQ(bits & 1u, 0u) << "row " << row;
        unsigned mirrored = 0;
        // Column 0 swaps with column 6 and column 3 stays put. A row of 0x38 lights columns 2, 3
        // and 4 and mirrors to itself, while 0x80 would become 0x02 and fail.
        for (int col = 0; col < 7; ++col)
            if (bits & (0x80u >> col))
                mirrored |= 0x80u >> (6 - col);
        EXPECT_EQ(bits, mirrored) << "row " << row;
        if (bits)
        {
            if (first < 0)
                first = row;
            last = row;
        }
    }
    // A pointed top, a wide bottom, and room below the baseline.
    ASSERT_GE(first, 0);
    EXPECT_LT(__builtin_popcount(glyph('A')[first]), __builtin_popcount(glyph('A')[last]));
    EXPECT_LT(last, 15);
}

TEST(ConsoleFont, MatchesTheInstalledFontFile)
{
    gzFile in = gzopen(CONSOLE_FONT_FILE, "rb");
    ASSERT_NE(in, nullptr);
    // Four header bytes and 256 glyphs of 16 bytes. Anything after them in the file, such as a
    // Unicode table, is not read.
    std::vector<unsigned char> data(4 + 4096);
    const int got = gzread(in, data.data(), unsigned(data.size()));
    gzclose(in);
    ASSERT_EQ(got, int(data.size()));
    EXPECT_EQ(std::vector<unsigned char>(data.begin() + 4, data.end()),
              std::vector<unsigned char>(g_consoleFont8x16, g_consoleFont8x16 + 4096));
}

// The build-time tool refuses anything but a 256-glyph 8 x 16 PSF1 font,
// with a message naming the file, and writes no output then.
class EmbedTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.valid());
        m_dir = m_temp.path();
    }
    void writeGz(const std::vector<unsigned char>& data)
    {
        gzFile out = gzopen((m_dir + "/font.psf.gz").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        if (!data.empty())
            gzwrite(out, data.data(), unsigned(data.size()));
        gzclose(out);
    }
    // Exit status of the tool on the font, with its messages in log.
    int run(const std::string& font, std::string& log)
    {
        const std::string command = std::string("'") + EMBED_CONSOLE_FONT_TOOL + "' '" + font +
                                    "' '" + m_dir + "/out.cpp' 2>'" + m_dir + "/log.txt'";
        const int status = std::system(command.c_str());
        log.clear();
        if (std::FILE* f = std::fopen((m_dir + "/log.txt").c_str(), "r"))
        {
            char buffer[512];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
                log.append(buffer, n);
            std::fclose(f);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool outputExists() const { return access((m_dir + "/out.cpp").c_str(), F_OK) == 0; }

    CTempDir m_temp{"vorlix_font"};
    std::string m_dir;
};

// Builds a PSF1 font: two magic bytes, the mode, the glyph height, then bytes counting 0 to 255
// over and over, so that a glyph's place can be told from its content.
std::vector<unsigned char> psf1(unsigned char mode, unsigned char height, size_t glyphBytes)
{
    std::vector<unsigned char> data = {0x36, 0x04, mode, height};
    for (size_t i = 0; i < glyphBytes; ++i)
        data.push_back(uint8_t(i));
    return data;
}

TEST_F(EmbedTool, WritesTheGlyphsOfAGoodFont)
{
    // Mode 0x02 announces a Unicode table. The tool has to accept it and still take only the 4096
    // glyph bytes.
    std::vector<unsigned char> font = psf1(0x02, 16, 4096);
    font.insert(font.end(), {0x41, 0x00, 0xFF, 0xFF}); // a Unicode table follows
    writeGz(font);
    std::string log;
    ASSERT_EQ(run(m_dir + "/font.psf.gz", log), 0) << log;
    ASSERT_TRUE(outputExists());
    std::FILE* f = std::fopen((m_dir + "/out.cpp").c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    EXPECT_NE(text.find("g_consoleFont8x16"), std::string::npos);
    // Glyph 0x10 starts at byte 256 of the pattern, whose low byte is 0.
    EXPECT_NE(
        text.find(
            "0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, "
            "0x0E, 0x0F, // 0x10"),
        std::string::npos);
}

TEST_F(EmbedTool, RefusesMissingAndMalformedFonts)
{
    const struct
    {
        const char* label;
        std::vector<unsigned char> data;
        const char* message;
    } cases[] = {
        {"empty", {}, "bad magic"},
        {"not a font", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, "bad magic"},
        {"512 glyphs", psf1(0x01, 16, 8192), "512 glyphs"},
        {"8 x 8 glyphs", psf1(0x00, 8, 2048), "not 16 bytes"},
        {"truncated", psf1(0x00, 16, 4000), "truncated"},
    };
    std::string log;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        writeGz(c.data);
        EXPECT_NE(run(m_dir + "/font.psf.gz", log), 0);
        EXPECT_NE(log.find("font.psf.gz"), std::string::npos) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // The directory is shared by all the cases, so output written by one would make the later
        // ones fail too.
        EXPECT_FALSE(outputExists());
    }
    EXPECT_NE(run(m_dir + "/missing.psf.gz", log), 0);
    EXPECT_NE(log.find("console-data"), std::string::npos) << log;
    EXPECT_FALSE(outputExists());
}

} // namespace
