// A small mutation fuzzer over both image readers: valid PNG and JPEG files,
// mutated from a fixed seed, go through loadPNG and loadJPEG until a time
// budget runs out. Run under the sanitizers it finds reads and writes out of
// bounds, leaks and undefined behaviour; here it checks that every result
// is consistent.

#include "render/image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include <zlib.h>

#include "image_fixtures.h"
#include "testing/memory_stream.h"

using fixtures::Bytes;

namespace
{

constexpr auto BUDGET = std::chrono::milliseconds(3000); // per test
constexpr int MAX_RUNS = 100000;

std::vector<Bytes> pngSeeds()
{
    std::vector<Bytes> seeds;
    const struct
    {
        int colorType, bitDepth;
        bool interlaced;
    } kinds[] = {
        {PNG_COLOR_TYPE_RGB, 8, false},       {PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
        {PNG_COLOR_TYPE_PALETTE, 4, true},    {PNG_COLOR_TYPE_GRAY, 2, false},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, true}, {PNG_COLOR_TYPE_GRAY, 16, false},
    };
    for (const auto& k : kinds)
    {
        fixtures::PngSpec spec;
        spec.width = 9;
        spec.height = 7;
        spec.colorType = k.colorType;
        spec.bitDepth = k.bitDepth;
        spec.interlaced = k.interlaced;
        spec.samples =
            fixtures::patternSamples(9, 7, fixtures::pngChannels(k.colorType), k.bitDepth);
        if (k.colorType == PNG_COLOR_TYPE_PALETTE)
        {
            for (unsigned i = 0; i < 16; ++i)
                spec.palette.push_back(png_color{uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
            spec.paletteAlpha = {0, 128, 255};
        }
        seeds.push_back(fixtures::writePng(spec));
    }
    return seeds;
}

std::vector<Bytes> jpegSeeds()
{
    return {
        fixtures::writeJpeg({24, 17, JCS_RGB, false, 0}),
        fixtures::writeJpeg({19, 16, JCS_GRAYSCALE, false, 0}),
        fixtures::writeJpeg({32, 24, JCS_RGB, true, 0}),
        fixtures::writeJpeg({16, 16, JCS_RGB, false, 5000}),
    };
}

// Recomputes every chunk CRC, so that mutations get past libpng's checks
// and reach the decoder.
void fixPngCrcs(Bytes& data)
{
    size_t at = 8;
    while (at + 12 <= data.size())
    {
        const size_t length = size_t(data[at]) << 24 | size_t(data[at + 1]) << 16 |
                              size_t(data[at + 2]) << 8 | size_t(data[at + 3]);
        if (length > data.size() - at - 12)
            return;
        const uLong crc = crc32(0, data.data() + at + 4, uInt(length + 4));
        const size_t c = at + 8 + length;
        data[c] = uint8_t(crc >> 24);
        data[c + 1] = uint8_t(crc >> 16);
        data[c + 2] = uint8_t(crc >> 8);
        data[c + 3] = uint8_t(crc);
        at = c + 4;
    }
}

Bytes mutate(const Bytes& seed, std::mt19937& rng, bool png)
{
    Bytes data = seed;
    auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    static const uint8_t interesting[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, 0x10, 0x40};
    const int operations = 1 + int(rng() % 6);
    for (int op = 0; op < operations && !data.empty(); ++op)
    {
        // Headers hold the sizes and layouts: hit them more often.
        const size_t at = rng() % (png ? 2 : 3) == 0
                              ? pick(std::min<size_t>(data.size(), png ? 64 : 200))
                              : pick(data.size());
        switch (rng() % 7)
        {
            case 0:
                data[at] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1:
                data[at] = interesting[rng() % sizeof(interesting)];
                break;
            case 2:
                data[at] = uint8_t(rng());
                break;
            case 3:
            {
                const size_t n = std::min(data.size() - at, 1 + pick(16));
                data.erase(data.begin() + long(at), data.begin() + long(at + n));
                break;
            }
            case 4:
            {
                const size_t from = pick(data.size());
                const size_t n = std::min(data.size() - from, 1 + pick(32));
                Bytes copy(data.begin() + long(from), data.begin() + long(from + n));
                data.insert(data.begin() + long(at), copy.begin(), copy.end());
                break;
            }
            case 5:
                data.resize(at);
                break;
            default:
                for (size_t i = at, end = std::min(data.size(), at + 1 + pick(8)); i < end; ++i)
                    data[i] = uint8_t(rng());
                break;
        }
    }
    // A header of another valid layout over the same data: the decoder then
    // meets too much or too little image data for it.
    if (png && data.size() >= 33 && rng() % 4 == 0)
    {
        static const struct
        {
            uint8_t colorType, bitDepth;
        } layouts[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                       {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
        const auto& layout = layouts[rng() % (sizeof(layouts) / sizeof(layouts[0]))];
        data[16 + 2] = 0;
        data[16 + 3] = uint8_t(1 + rng() % 40); // width
        data[20 + 2] = 0;
        data[20 + 3] = uint8_t(1 + rng() % 40); // height
        data[24] = layout.bitDepth;
        data[25] = layout.colorType;
        data[28] = uint8_t(rng() % 2); // interlace
    }
    if (png && rng() % 4 != 0)
        fixPngCrcs(data);
    return data;
}

// Whatever the reader returns must describe the image it left.
void checkResult(const CImage& image, bool ok)
{
    ASSERT_EQ(ok, image.valid());
    if (!ok)
    {
        ASSERT_EQ(image.pixels(), nullptr);
        return;
    }
    ASSERT_NE(image.pixels(), nullptr);
    ASSERT_GE(image.width(), 1u);
    ASSERT_GE(image.height(), 1u);
    ASSERT_LE(image.width(), CImage::MAX_SIDE);
    ASSERT_LE(image.height(), CImage::MAX_SIDE);
    ASSERT_GT(image.byteSize(), 0u);
    // Touch every byte: the sanitizers catch a block shorter than its size.
    unsigned sum = 0;
    for (size_t i = 0; i < image.byteSize(); ++i)
        sum += image.pixels()[i];
    (void)sum;
}

void fuzz(const std::vector<Bytes>& seeds, bool png, uint32_t seedValue)
{
    for (const Bytes& seed : seeds)
        ASSERT_FALSE(seed.empty());
    std::mt19937 rng(seedValue);
    const auto start = std::chrono::steady_clock::now();
    int runs = 0;
    int decoded = 0;
    CImage image; // reused, so each load also releases the previous one
    while (runs < MAX_RUNS && std::chrono::steady_clock::now() - start < BUDGET)
    {
        const Bytes input = mutate(seeds[rng() % seeds.size()], rng, png);
        {
            CMemoryStream stream(input);
            const bool ok = image.loadPNG(&stream, 0);
            checkResult(image, ok);
            decoded += ok;
        }
        {
            CMemoryStream stream(input);
            const bool ok = image.loadJPEG(&stream, 0);
            checkResult(image, ok);
            decoded += ok;
        }
        if (image.valid() && image.width() > 1)
        {
            CImage level;
            ASSERT_TRUE(level.resample(image, image.width() / 2, image.height() / 2 + 1));
        }
        if (::testing::Test::HasFatalFailure())
            return;
        ++runs;
    }
    ::testing::Test::RecordProperty("runs", runs);
    ::testing::Test::RecordProperty("decoded", decoded);
    std::printf("%d inputs, %d decoded\n", runs, decoded);
    // The mutations are small: some inputs must still decode.
    EXPECT_GT(runs, 50);
    EXPECT_GT(decoded, 0);
}

TEST(ImageFuzz, MutatedPngs)
{
    fuzz(pngSeeds(), true, 0x5eed1u);
}

TEST(ImageFuzz, MutatedJpegs)
{
    fuzz(jpegSeeds(), false, 0x5eed2u);
}

} // namespace
