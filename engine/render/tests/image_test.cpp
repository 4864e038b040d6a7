/*
 * Checks CImage from end to end: PNG and JPEG decoding from a stream, loading by file name,
 * creation and resampling. The decode tests write a picture in memory, wrap its bytes in a
 * CMemoryStream, load it and compare the pixels with an answer found another way. For PNG that
 * answer is computed from the written samples, and for part of the table libpng's simplified
 * reader must agree too. JPEG is lossy, so there the answer is libjpeg's own decode of the same
 * bytes. Most failure tests start from an image that already holds pixels, so a refusal that left
 * the old ones behind would show.
 */
#include "render/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "image_fixtures.h"
#include "testing/memory_stream.h"
#include "testing/temp_dir.h"

using fixtures::Bytes;

namespace
{

// ---- the PNG decode table ------------------------------------------------------

struct PngCase
{
    const char* label;
    int colorType;
    int bitDepth;
    bool paletteAlpha; // tRNS on a palette
    bool colorKey;     // tRNS on grey or RGB
    // Passed to loadPNG as it stands; 0 leaves the choice of layout to the file's colour type.
    uint32_t request;
    uint32_t format; // expected format
};

// At 1, 2 and 4 bits a row takes 13, 26 and 52 bits, so the last byte is partly padding and a
// reader that ran rows together would shift the second row.
constexpr uint32_t W = 13; // odd, so packed rows end inside a byte
constexpr uint32_t H = 11;

// The returned spec serves twice: writePng encodes it, and expectedPixels derives the answer from
// the same samples and palette. Interlacing changes the file but not the expected pixels.
fixtures::PngSpec makeSpec(const PngCase& c, bool interlaced)
{
    fixtures::PngSpec spec;
    spec.width = W;
    spec.height = H;
    spec.colorType = c.colorType;
    spec.bitDepth = c.bitDepth;
    spec.interlaced = interlaced;
    spec.samples = fixtures::patternSamples(W, H, fixtures::pngChannels(c.colorType), c.bitDepth);
    if (c.colorType == PNG_COLOR_TYPE_PALETTE)
    {
        // patternSamples reduces its values modulo 2^bitDepth, so a palette of that many entries
        // covers each index that can occur. At 8 bits the colour formulas exceed 255 and wrap,
        // which is harmless because expectedPixels reads the stored entries.
        const unsigned entries = 1u << c.bitDepth;
        for (unsigned i = 0; i < entries; ++i)
            spec.palette.push_back(
                png_color{uint8_t(i * 7 + 1), uint8_t(255 - i), uint8_t(i * 3 + 100)});
        // The alpha list covers just the first half of the palette: 1 entry of 2, 2 of 4, 8 of 16,
        // 128 of 256. PNG treats the entries past a short tRNS list as opaque, so both kinds occur
        // in one palette.
        if (c.paletteAlpha)
            for (unsigned i = 0; i < (entries + 1) / 2; ++i)
                spec.paletteAlpha.push_back(uint8_t(i * 40));
    }
    // The key is the colour of the first pixel, so at least that pixel matches it. For 8-bit RGB
    // the pattern starts 0, 7, 14. A reader that turned the key into alpha or a different layout
    // would then differ from the table's expected format.
    if (c.colorKey)
    {
        spec.hasColorKey = true;
        spec.colorKey.gray = spec.samples[0];
        spec.colorKey.red = spec.samples[0];
        spec.colorKey.green = c.colorType == PNG_COLOR_TYPE_RGB ? spec.samples[1] : 0;
        spec.colorKey.blue = c.colorType == PNG_COLOR_TYPE_RGB ? spec.samples[2] : 0;
    }
    return spec;
}

// Widens a sample to 8 bits so that the largest value maps to 255: 3 * 0x55 and 15 * 0x11 both
// give 255.
uint8_t to8(uint16_t v, int bitDepth)
{
    switch (bitDepth)
    {
        case 1:
            return v ? 255 : 0;
        case 2:
            return uint8_t(v * 0x55);
        case 4:
            return uint8_t(v * 0x11);
        // The third sample of the 16-bit RGB pattern is 0xF552. Stripping gives 0xF5, while
        // rounding to the nearest 8-bit level (62802 / 257 = 244.4) would give 0xF4, so the two
        // methods can be told apart.
        case 16:
            return uint8_t(v >> 8); // stripped, not rounded
        default:
            return uint8_t(v);
    }
}

// What the reader must produce, computed from the samples that were written.
Bytes expectedPixels(const PngCase& c, const fixtures::PngSpec& spec)
{
    Bytes out;
    const int channels = fixtures::pngChannels(c.colorType);
    // The byte order comes from the request and the layout from the expected format with the order
    // bit masked off, so a red-first row of the table has to carry the bit in both columns.
    const bool rgbOrder = c.request & IMAGE_RGB_ORDER;
    const uint32_t layout = c.format & ~uint32_t(IMAGE_RGB_ORDER);
    for (size_t p = 0; p < size_t(W) * H; ++p)
    {
        const uint16_t* s = &spec.samples[p * channels];
        uint8_t r = 0, g = 0, b = 0, a = 255;
        switch (c.colorType)
        {
            // Grey files ignore the request, so these cases push their bytes and continue with the
            // next pixel, skipping the channel ordering below the switch.
            case PNG_COLOR_TYPE_GRAY:
                out.push_back(to8(s[0], c.bitDepth));
                continue;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                out.push_back(to8(s[0], c.bitDepth));
                out.push_back(to8(s[1], c.bitDepth));
                continue;
            // Palette colours are 8-bit whatever the index depth, so to8 is not applied. The tRNS
            // alpha is left out on purpose: the expected layout is X8R8G8B8 with or without it.
            case PNG_COLOR_TYPE_PALETTE:
                r = spec.palette[s[0]].red;
                g = spec.palette[s[0]].green;
                b = spec.palette[s[0]].blue;
                break;
            case PNG_COLOR_TYPE_RGB:
                r = to8(s[0], c.bitDepth);
                g = to8(s[1], c.bitDepth);
                b = to8(s[2], c.bitDepth);
                break;
            default:
                r = to8(s[0], c.bitDepth);
                g = to8(s[1], c.bitDepth);
                b = to8(s[2], c.bitDepth);
                a = to8(s[3], c.bitDepth);
                break;
        }
        // Without alpha in the format the picture is opaque: filler 0.
        const uint8_t fourth = (layout & IMAGE_ALPHA) ? a : 0;
        if (rgbOrder)
        {
            // With red first the filler and the alpha sit at opposite ends: X8R8G8B8 gives 0, r,
            // g, b and A8R8G8B8 gives r, g, b, a. The 24-bit layout has neither.
            if (layout == IMAGE_X8R8G8B8)
                out.push_back(fourth);
            out.insert(out.end(), {r, g, b});
            if (layout == IMAGE_A8R8G8B8)
                out.push_back(fourth);
        }
        else
        {
            // With blue first the fourth byte is last for both 32-bit layouts, which makes the
            // pixel read as 0xAARRGGBB on a little-endian machine.
            out.insert(out.end(), {b, g, r});
            if (layout != IMAGE_R8G8B8)
                out.push_back(fourth);
        }
    }
    return out;
}

// A second opinion from libpng's simplified reader for 8-bit and packed
// files, converted to the engine's layouts.
bool simplifiedDecode(const Bytes& file, uint32_t format, Bytes& out)
{
    // libpng expects the control structure zeroed and its version set before the first call.
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return false;
    // The begin call fills in the file's own format, so the wanted one is set after it. It must
    // also come before PNG_IMAGE_SIZE, which depends on it: 13 x 11 pixels of BGRA take 572 bytes.
    image.format = format == IMAGE_L8     ? PNG_FORMAT_GRAY
                   : format == IMAGE_A8L8 ? PNG_FORMAT_GA
                                          : PNG_FORMAT_BGRA;
    out.assign(PNG_IMAGE_SIZE(image), 0);
    // A row stride of 0 asks for rows packed without gaps, as in the engine's pixel block.
    if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr))
        return false;
    // libpng puts alpha in byte 3, either 255 or a value from tRNS, where the engine's opaque
    // layout has filler 0.
    if (format == IMAGE_X8R8G8B8)
        for (size_t i = 3; i < out.size(); i += 4)
            out[i] = 0;
    return true;
}

// With request 0 the file's type decides: RGB and palette give X8R8G8B8 even with transparency,
// RGBA gives A8R8G8B8, grey gives L8 and grey with alpha gives A8L8. The colour key and palette
// alpha rows pin down that tRNS does not change the layout.
const PngCase PNG_CASES[] = {
    {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false, false, 0, IMAGE_X8R8G8B8},
    {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false, false, 0, IMAGE_X8R8G8B8},
    {"rgb 8 colour key", PNG_COLOR_TYPE_RGB, 8, false, true, 0, IMAGE_X8R8G8B8},
    {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, 0, IMAGE_A8R8G8B8},
    {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false, 0, IMAGE_A8R8G8B8},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, false, 0, IMAGE_X8R8G8B8},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false, false, 0, IMAGE_X8R8G8B8},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, false, 0, IMAGE_X8R8G8B8},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false, false, 0, IMAGE_X8R8G8B8},
    {"palette 1 tRNS", PNG_COLOR_TYPE_PALETTE, 1, true, false, 0, IMAGE_X8R8G8B8},
    {"palette 2 tRNS", PNG_COLOR_TYPE_PALETTE, 2, true, false, 0, IMAGE_X8R8G8B8},
    {"palette 4 tRNS", PNG_COLOR_TYPE_PALETTE, 4, true, false, 0, IMAGE_X8R8G8B8},
    {"palette 8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, false, 0, IMAGE_X8R8G8B8},
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, false, 0, IMAGE_L8},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, false, 0, IMAGE_L8},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false, false, 0, IMAGE_L8},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, false, 0, IMAGE_L8},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false, false, 0, IMAGE_L8},
    {"grey 2 colour key", PNG_COLOR_TYPE_GRAY, 2, false, true, 0, IMAGE_L8},
    {"grey 8 colour key", PNG_COLOR_TYPE_GRAY, 8, false, true, 0, IMAGE_L8},
    {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, 0, IMAGE_A8L8},
    {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, 0, IMAGE_A8L8},
    // Requests, honoured by RGB and RGBA files only.
    {"grey ignores request", PNG_COLOR_TYPE_GRAY, 8, false, false, IMAGE_A8R8G8B8, IMAGE_L8},
    {"palette ignores request", PNG_COLOR_TYPE_PALETTE, 4, false, false, IMAGE_R8G8B8,
     IMAGE_X8R8G8B8},
    {"rgb as R8G8B8", PNG_COLOR_TYPE_RGB, 8, false, false, IMAGE_R8G8B8, IMAGE_R8G8B8},
    {"rgb 16 as R8G8B8", PNG_COLOR_TYPE_RGB, 16, false, false, IMAGE_R8G8B8, IMAGE_R8G8B8},
    {"rgb colour key as R8G8B8", PNG_COLOR_TYPE_RGB, 8, false, true, IMAGE_R8G8B8, IMAGE_R8G8B8},
    {"rgb as A8R8G8B8", PNG_COLOR_TYPE_RGB, 8, false, false, IMAGE_A8R8G8B8, IMAGE_A8R8G8B8},
    {"rgba as X8R8G8B8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, IMAGE_X8R8G8B8, IMAGE_X8R8G8B8},
    {"rgb red first", PNG_COLOR_TYPE_RGB, 8, false, false, IMAGE_RGB_ORDER | IMAGE_X8R8G8B8,
     IMAGE_RGB_ORDER | IMAGE_X8R8G8B8},
    {"rgb red first 24", PNG_COLOR_TYPE_RGB, 8, false, false, IMAGE_RGB_ORDER | IMAGE_R8G8B8,
     IMAGE_RGB_ORDER | IMAGE_R8G8B8},
    {"rgba red first", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, IMAGE_RGB_ORDER | IMAGE_A8R8G8B8,
     IMAGE_RGB_ORDER | IMAGE_A8R8G8B8},
};

TEST(ImagePng, DecodeTableMatchesTheWrittenSamples)
{
    for (const PngCase& c : PNG_CASES)
    {
        for (bool interlaced : {false, true})
        {
            SCOPED_TRACE(std::string(c.label) + (interlaced ? " interlaced" : ""));
            const fixtures::PngSpec spec = makeSpec(c, interlaced);
            const Bytes file = fixtures::writePng(spec);
            // writePng reports failure by an empty result, so a broken fixture stops the test here
            // and is not mistaken for a reader error.
            ASSERT_FALSE(file.empty());

            CMemoryStream stream(file);
            CImage image;
            ASSERT_TRUE(image.loadPNG(&stream, c.request));
            EXPECT_TRUE(image.valid());
            EXPECT_EQ(image.width(), W);
            EXPECT_EQ(image.height(), H);
            EXPECT_EQ(image.format(), c.format);
            const Bytes expected = expectedPixels(c, spec);
            // The sizes are compared first, so a wrong layout shows as a plain size mismatch
            // before the pixel comparison.
            ASSERT_EQ(image.byteSize(), expected.size());
            EXPECT_EQ(Bytes(image.pixels(), image.pixels() + image.byteSize()), expected);

            // The simplified reader is consulted just where it must agree. It has its own
            // conversion for 16-bit files, simplifiedDecode does not cover the requested layouts,
            // and it would composite the keyed pixels of a grey image when asked for grey without
            // alpha, while the engine keeps their raw value.
            if (c.request == 0 && c.bitDepth <= 8 &&
                !(c.colorKey && c.colorType == PNG_COLOR_TYPE_GRAY))
            {
                Bytes oracle;
                ASSERT_TRUE(simplifiedDecode(file, c.format, oracle));
                EXPECT_EQ(Bytes(image.pixels(), image.pixels() + image.byteSize()), oracle);
            }
        }
    }
}

TEST(ImagePng, FirstPixelReadsAsXRGB)
{
    fixtures::PngSpec spec;
    spec.width = 2;
    spec.height = 1;
    // The spec's defaults are 8-bit RGB, so these are two pixels. The first is stored as the bytes
    // 56 34 12 00, which a little-endian load turns into 0x00123456.
    spec.samples = {0x12, 0x34, 0x56, 1, 2, 3};
    CMemoryStream stream(fixtures::writePng(spec));
    CImage image;
    ASSERT_TRUE(image.loadPNG(&stream, 0));
    uint32_t first = 0;
    std::memcpy(&first, image.pixels(), 4); // the test machine is little-endian
    EXPECT_EQ(first, 0x00123456u);
}

TEST(ImagePng, RefusedRequestsFail)
{
    fixtures::PngSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.samples = fixtures::patternSamples(3, 2, 3, 8);
    const Bytes file = fixtures::writePng(spec);
    // An RGB file refuses a layout it cannot be given, whereas grey and palette files ignore the
    // request. The order bit alone is refused too, since it names no layout. The casts give the
    // list a single element type, which the range loop needs to deduce it.
    for (uint32_t request : {uint32_t(IMAGE_L8), uint32_t(IMAGE_R5G6B5), uint32_t(IMAGE_A8L8),
                             uint32_t(IMAGE_A8), uint32_t(IMAGE_RGB_ORDER), 0x1234u})
    {
        SCOPED_TRACE(request);
        CMemoryStream stream(file);
        CImage image;
        EXPECT_FALSE(image.loadPNG(&stream, request));
        EXPECT_FALSE(image.valid());
        EXPECT_EQ(image.pixels(), nullptr);
    }
}

// Bad data: the reader fails, the image is invalid without pixels, and what
// it allocated is freed (the sanitizer build checks for leaks).
TEST(ImagePng, BadDataFailsCleanly)
{
    fixtures::PngSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    spec.samples = fixtures::patternSamples(40, 30, 4, 8);
    const Bytes good = fixtures::writePng(spec);
    // The 8-byte signature, the chunk's length and type (4 bytes each) and the 13 bytes of header
    // data put the first CRC byte at 8 + 4 + 4 + 13 = 29.
    Bytes badCrc = good;
    badCrc[29] ^= 0x01; // the IHDR CRC

    // A single row at 1 bit per pixel keeps the file small although its width is one past the cap.
    fixtures::PngSpec huge;
    huge.width = CImage::MAX_SIDE + 1;
    huge.height = 1;
    huge.colorType = PNG_COLOR_TYPE_GRAY;
    huge.bitDepth = 1;
    huge.samples.assign(huge.width, 1);

    Bytes garbage(300);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 151 + 7);

    // The cuts land in different stages: 5 bytes is inside the 8-byte signature, and 20 is inside
    // the header, just after the width. Dropping the last 12 bytes removes exactly the empty end
    // chunk (length, type, CRC), so a PNG with all its pixel data but no end chunk must fail as
    // well.
    const struct
    {
        const char* label;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"short signature", Bytes(good.begin(), good.begin() + 5)},
        {"signature only", Bytes(good.begin(), good.begin() + 8)},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20)},
        {"cut in the pixels", Bytes(good.begin(), good.begin() + good.size() / 2)},
        {"cut before the end chunk", Bytes(good.begin(), good.end() - 12)},
        {"bad header CRC", badCrc},
        {"side over the cap", fixtures::writePng(huge)},
        {"garbage", garbage},
        {"a JPEG", fixtures::writeJpeg({16, 16, JCS_RGB, false, 0})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        CMemoryStream stream(c.data);
        CImage image;
        // The image holds pixels before the load, so the checks below also prove that a failed
        // load drops the earlier contents.
        ASSERT_TRUE(image.create(4, 4, 0));
        EXPECT_FALSE(image.loadPNG(&stream, 0));
        EXPECT_FALSE(image.valid());
        EXPECT_EQ(image.pixels(), nullptr);
    }
}

TEST(ImagePng, ReadsFromTheStreamPosition)
{
    fixtures::PngSpec spec;
    spec.width = 5;
    spec.height = 4;
    spec.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
    // The first pixel is grey 0 with alpha 7, two different values, so swapped channels would be
    // noticed.
    spec.samples = fixtures::patternSamples(5, 4, 2, 8);
    const Bytes png = fixtures::writePng(spec);
    Bytes container = {'F', 'T', 'E', 'X', 0, 0, 0, 0};
    container.insert(container.end(), png.begin(), png.end());
    CMemoryStream stream(container);
    // Leaves the stream at the PNG signature behind the 8 prefix bytes. A loader that rewound to
    // the start would meet the prefix and fail.
    ASSERT_TRUE(stream.seek(8, 0));
    CImage image;
    ASSERT_TRUE(image.loadPNG(&stream, 0));
    EXPECT_EQ(image.format(), uint32_t(IMAGE_A8L8));
    EXPECT_EQ(image.pixels()[0], spec.samples[0]); // luminance first
    EXPECT_EQ(image.pixels()[1], spec.samples[1]);
}

TEST(ImagePng, NullStreamFails)
{
    CImage image;
    EXPECT_FALSE(image.loadPNG(nullptr, 0));
    EXPECT_FALSE(image.loadJPEG(nullptr, 0));
    EXPECT_FALSE(image.valid());
}

// ---- JPEG ----------------------------------------------------------------------

// The engine's layout of libjpeg's own decode: grey as is, RGB as B, G, R, 0.
Bytes engineLayout(const fixtures::JpegDecoded& d)
{
    if (d.components == 1)
        return d.pixels;
    Bytes out;
    // Takes whole triples, so 10, 20, 30 becomes 30, 20, 10, 0; an empty decode gives an empty
    // result.
    for (size_t i = 0; i + 2 < d.pixels.size(); i += 3)
        out.insert(out.end(), {d.pixels[i + 2], d.pixels[i + 1], d.pixels[i], 0});
    return out;
}

// The comparison is exact, so it holds just as long as the engine decodes with the same transform
// and chroma upsampling settings as libjpeg's defaults.
TEST(ImageJpeg, DecodesAsTheLibraryDoes)
{
    // 37 x 29 is no multiple of the 8-pixel JPEG block (5 pixels are left over each way), so the
    // padding at the right and bottom edges must be cropped.
    const struct
    {
        const char* label;
        fixtures::JpegSpec spec;
        uint32_t format;
    } cases[] = {
        {"colour", {37, 29, JCS_RGB, false, 0}, IMAGE_X8R8G8B8},
        {"grey", {37, 29, JCS_GRAYSCALE, false, 0}, IMAGE_L8},
        {"progressive colour", {64, 48, JCS_RGB, true, 0}, IMAGE_X8R8G8B8},
        // The application segment is longer than the input buffer: skipped across refills.
        {"colour with a long skipped segment", {40, 24, JCS_RGB, false, 20000}, IMAGE_X8R8G8B8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        const Bytes file = fixtures::writeJpeg(c.spec);
        ASSERT_FALSE(file.empty());
        const fixtures::JpegDecoded oracle = fixtures::decodeJpeg(file);
        ASSERT_TRUE(oracle.ok);

        CMemoryStream stream(file);
        CImage image;
        ASSERT_TRUE(image.loadJPEG(&stream, 0));
        EXPECT_TRUE(image.valid());
        EXPECT_EQ(image.width(), c.spec.width);
        EXPECT_EQ(image.height(), c.spec.height);
        EXPECT_EQ(image.format(), c.format);
        EXPECT_EQ(Bytes(image.pixels(), image.pixels() + image.byteSize()), engineLayout(oracle));
    }
}

// Unlike a PNG without its end chunk, a JPEG cut in its scan data still loads, and the missing
// part has whatever libjpeg fills in.
TEST(ImageJpeg, TruncatedDataKeepsWhatWasDecoded)
{
    const Bytes file = fixtures::writeJpeg({48, 64, JCS_RGB, false, 0});
    const Bytes cut(file.begin(), file.begin() + file.size() * 2 / 3);
    // libjpeg's memory source ends a short input with the same fake marker.
    const fixtures::JpegDecoded oracle = fixtures::decodeJpeg(cut);
    ASSERT_TRUE(oracle.ok);
    CMemoryStream stream(cut);
    CImage image;
    ASSERT_TRUE(image.loadJPEG(&stream, 0));
    EXPECT_EQ(Bytes(image.pixels(), image.pixels() + image.byteSize()), engineLayout(oracle));
    // The top rows, well before the cut, match the whole file's decode.
    const Bytes whole = engineLayout(fixtures::decodeJpeg(file));
    // 48 pixels of 4 bytes by 8 rows is 1536 bytes. Matching the oracle alone would also hold if
    // both decodes had lost the entire picture; this shows that real content survived.
    const size_t top = size_t(48) * 4 * 8;
    EXPECT_EQ(Bytes(image.pixels(), image.pixels() + top),
              Bytes(whole.begin(), whole.begin() + top));
}

TEST(ImageJpeg, BadDataFailsCleanly)
{
    const Bytes colour = fixtures::writeJpeg({32, 32, JCS_RGB, false, 0});
    fixtures::PngSpec png;
    png.width = 2;
    png.height = 2;
    png.samples = fixtures::patternSamples(2, 2, 3, 8);
    Bytes garbage(500);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 77 + 3);

    // Both shortened files end before the first scan, so there is no picture to keep and the load
    // must fail, in contrast to the truncation test. The CMYK file is well formed but has no
    // engine layout here, and is refused for that.
    const struct
    {
        const char* label;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"cmyk", fixtures::writeJpeg({16, 16, JCS_CMYK, false, 0})},
        {"start marker only", Bytes(colour.begin(), colour.begin() + 2)},
        {"cut in the header", Bytes(colour.begin(), colour.begin() + 100)},
        // The missing tables are found only after the pixels are allocated.
        {"no quantisation tables", fixtures::withoutSegments(colour, 0xDB)},
        {"side over the cap",
         fixtures::writeJpeg({CImage::MAX_SIDE + 1, 8, JCS_GRAYSCALE, false, 0})},
        {"garbage", garbage},
        {"a PNG", fixtures::writePng(png)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // A fixture writer that failed would return no bytes, and the load would then be refused
        // for the wrong reason. Just the case meant to be empty may be so.
        ASSERT_TRUE(c.data.size() > 0 || std::string(c.label) == "empty");
        CMemoryStream stream(c.data);
        CImage image;
        ASSERT_TRUE(image.create(4, 4, 0));
        EXPECT_FALSE(image.loadJPEG(&stream, 0));
        EXPECT_FALSE(image.valid());
        EXPECT_EQ(image.pixels(), nullptr);
    }
}

// ---- load through the file registry -------------------------------------------

class ImageLoad : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(m_dir.valid()); }
    std::string write(const std::string& name, const Bytes& data)
    {
        const std::string path = m_dir.file(name);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT is used since the ASSERT macros return without a value and cannot stand in a
        // function that returns a string. The null check below takes over the job of stopping.
        EXPECT_NE(f, nullptr);
        if (f)
        {
            // Opening with "wb" has already created an empty file, so for empty data there is
            // nothing to write, and a possibly null data pointer is not handed to fwrite.
            if (!data.empty())
                std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
        return path;
    }

    // GoogleTest constructs a new fixture object for each test, so this object serves a single
    // test.
    CTempDir m_dir{"vorlix_image"};
};

TEST_F(ImageLoad, PngAndJpegByName)
{
    fixtures::PngSpec spec;
    spec.width = 6;
    spec.height = 5;
    spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    spec.samples = fixtures::patternSamples(6, 5, 4, 8);
    const std::string pngPath = write("sprite.png", fixtures::writePng(spec));
    const Bytes jpeg = fixtures::writeJpeg({20, 12, JCS_RGB, false, 0});
    // A JPEG under a PNG name: the PNG attempt fails on the signature and
    // the JPEG attempt reads a fresh stream.
    const std::string jpegPath = write("back.png", jpeg);

    CImage image;
    ASSERT_TRUE(image.load(pngPath.c_str(), 0));
    // Comparing with the full path relies on it fitting in 63 characters, since the stored name is
    // cut there; the directory and file names have to stay short.
    EXPECT_STREQ(image.name(), pngPath.c_str());
    EXPECT_EQ(image.format(), uint32_t(IMAGE_A8R8G8B8));
    EXPECT_EQ(image.width(), 6u);

    // Loading into the same object must replace the name, format and pixels of the sprite.
    ASSERT_TRUE(image.load(jpegPath.c_str(), 0));
    EXPECT_STREQ(image.name(), jpegPath.c_str());
    EXPECT_EQ(image.format(), uint32_t(IMAGE_X8R8G8B8));
    EXPECT_EQ(Bytes(image.pixels(), image.pixels() + image.byteSize()),
              engineLayout(fixtures::decodeJpeg(jpeg)));
}

TEST_F(ImageLoad, FailuresLeaveNoPixels)
{
    const std::string empty = write("empty.png", {});
    const std::string text = write("notes.png", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    for (const std::string& path : {empty, text, m_dir.path() + "/missing.png"})
    {
        SCOPED_TRACE(path);
        CImage image;
        ASSERT_TRUE(image.create(2, 2, 0));
        EXPECT_FALSE(image.load(path.c_str(), 0));
        EXPECT_FALSE(image.valid());
        EXPECT_EQ(image.pixels(), nullptr);
        // The name is recorded even when the load fails, including for a file that does not exist.
        EXPECT_STREQ(image.name(), path.c_str());
    }
    CImage image;
    EXPECT_FALSE(image.load(nullptr, 0));
}

TEST_F(ImageLoad, NameIsCutAt63Characters)
{
    // The 80 letters alone exceed the limit, whatever the directory's length. The file is not
    // created, so the load fails, but the name is still stored.
    const std::string longName = m_dir.path() + "/" + std::string(80, 'n') + ".png";
    CImage image;
    EXPECT_FALSE(image.load(longName.c_str(), 0));
    EXPECT_EQ(std::string(image.name()), longName.substr(0, 63));
}

// ---- create and resample -------------------------------------------------------

TEST(ImageCreate, SizesAndFormats)
{
    CImage image;
    ASSERT_TRUE(image.create(3, 2, 0));
    // Format 0 means A8R8G8B8 here, so 3 x 2 pixels of 4 bytes make 24.
    EXPECT_EQ(image.format(), uint32_t(IMAGE_A8R8G8B8));
    EXPECT_EQ(image.byteSize(), 24u);
    ASSERT_TRUE(image.create(256, 128, IMAGE_R5G6B5));
    // 256 pixels of 2 bytes each.
    EXPECT_EQ(image.rowBytes(), 512u);
    EXPECT_TRUE(image.valid());

    // The height 0xFFFFFFFF would wrap to 0 if 1 were added to it in 32 bits, so the limit has to
    // be checked on the plain value. The first refusal meets the valid R5G6B5 image from above and
    // must clear it.
    const struct
    {
        uint32_t width, height, format;
    } refused[] = {
        {0, 4, 0},
        {4, 0, 0},
        {CImage::MAX_SIDE + 1, 1, IMAGE_L8},
        {1, 0xFFFFFFFFu, IMAGE_L8},
        {4, 4, IMAGE_RGB_ORDER},
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE(testing::Message() << r.width << " x " << r.height << " format " << r.format);
        EXPECT_FALSE(image.create(r.width, r.height, r.format));
        EXPECT_FALSE(image.valid());
        EXPECT_EQ(image.pixels(), nullptr);
    }
}

// An image whose every byte says where it is: byte k of pixel (x, y).
void fillNumbered(CImage& image)
{
    // The values stay distinct while x is below 16, y below 4 and k below 4. The largest image
    // filled here is 4 x 4 with 4 bytes per pixel, whose last byte is 3 * 64 + 3 * 4 + 3 = 207, so
    // nothing wraps.
    const uint32_t bpp = CImage::bytesPerPixel(image.format());
    for (uint32_t y = 0; y < image.height(); ++y)
        for (uint32_t x = 0; x < image.width(); ++x)
            for (uint32_t k = 0; k < bpp; ++k)
                image.pixels()[(size_t(y) * image.width() + x) * bpp + k] =
                    uint8_t(y * 64 + x * 4 + k);
}

TEST(ImageResample, FourByFourToTwoByTwoTakesEvenPixels)
{
    CImage source;
    ASSERT_TRUE(source.create(4, 4, IMAGE_X8R8G8B8));
    fillNumbered(source);
    CImage level;
    ASSERT_TRUE(level.resample(source, 2, 2));
    EXPECT_EQ(level.format(), uint32_t(IMAGE_X8R8G8B8));
    // With 4 bytes per pixel, one 32-bit comparison covers a whole pixel. Target column 1 maps to
    // source column 4 * 1 / 2 = 2, and rows do the same.
    const uint32_t* p = reinterpret_cast<const uint32_t*>(level.pixels());
    const uint32_t* s = reinterpret_cast<const uint32_t*>(source.pixels());
    EXPECT_EQ(p[0], s[0 * 4 + 0]);
    EXPECT_EQ(p[1], s[0 * 4 + 2]);
    EXPECT_EQ(p[2], s[2 * 4 + 0]);
    EXPECT_EQ(p[3], s[2 * 4 + 2]);
}

TEST(ImageResample, EveryFormatByNearestNeighbour)
{
    for (uint32_t format : {uint32_t(IMAGE_L8), uint32_t(IMAGE_R5G6B5), uint32_t(IMAGE_R8G8B8),
                            uint32_t(IMAGE_X8R8G8B8), uint32_t(IMAGE_A8), uint32_t(IMAGE_A8L8),
                            uint32_t(IMAGE_A8R8G8B8)})
    {
        // The sizes mix growing and shrinking per axis, the unchanged 5 x 3 and a single pixel.
        for (auto size : {std::pair<uint32_t, uint32_t>{7, 2}, {2, 5}, {5, 3}, {1, 1}})
        {
            SCOPED_TRACE(testing::Message()
                         << "format " << format << " to " << size.first << " x " << size.second);
            CImage source;
            ASSERT_TRUE(source.create(5, 3, format));
            fillNumbered(source);
            CImage target;
            ASSERT_TRUE(target.resample(source, size.first, size.second));
            EXPECT_EQ(target.format(), format);
            const uint32_t bpp = CImage::bytesPerPixel(format);
            Bytes expected;
            // The expected source position is rounded down, never to the nearest centre: for width
            // 7 the columns 5 * j / 7 are 0, 0, 1, 2, 2, 3, 4, and for height 5 the rows 3 * i / 5
            // are 0, 0, 1, 1, 2. The byte is then rebuilt with fillNumbered's formula.
            for (uint32_t i = 0; i < size.second; ++i)
                for (uint32_t j = 0; j < size.first; ++j)
                    for (uint32_t k = 0; k < bpp; ++k)
                        expected.push_back(
                            uint8_t((3 * i / size.second) * 64 + (5 * j / size.first) * 4 + k));
            EXPECT_EQ(Bytes(target.pixels(), target.pixels() + target.byteSize()), expected);
        }
    }
}

TEST(ImageResample, IntoItself)
{
    CImage image;
    ASSERT_TRUE(image.create(4, 4, IMAGE_A8L8));
    fillNumbered(image);
    // Source and target are one object, so resample must finish reading the old pixels before it
    // releases or overwrites them. With 2 bytes per pixel, the kept pixels (0,0), (2,0), (0,2) and
    // (2,2) start at 0, 8, 128 and 136.
    ASSERT_TRUE(image.resample(image, 2, 2));
    EXPECT_EQ(image.width(), 2u);
    EXPECT_EQ(image.height(), 2u);
    EXPECT_EQ(Bytes(image.pixels(), image.pixels() + image.byteSize()),
              (Bytes{0, 1, 8, 9, 128, 129, 136, 137}));
}

// A refused resample leaves the target as it was, whereas a refused create or a failed load
// empties the image.
TEST(ImageResample, RefusalsChangeNothing)
{
    CImage target;
    ASSERT_TRUE(target.create(3, 3, IMAGE_L8));
    fillNumbered(target);
    // Nothing has been created in it, so it serves as a source without pixels.
    CImage invalid;
    CImage source;
    ASSERT_TRUE(source.create(4, 4, IMAGE_L8));
    for (auto args : {std::tuple<const CImage*, uint32_t, uint32_t>{&invalid, 2, 2},
                      {&source, 0, 2},
                      {&source, 2, 0},
                      {&source, CImage::MAX_SIDE + 1, 1}})
    {
        EXPECT_FALSE(target.resample(*std::get<0>(args), std::get<1>(args), std::get<2>(args)));
        EXPECT_TRUE(target.valid());
        EXPECT_EQ(target.width(), 3u);
        // Index 4 of a 3 x 3 one-byte image is pixel (1, 1), which fillNumbered set to 64 + 4 =
        // 68.
        EXPECT_EQ(target.pixels()[4], uint8_t(64 + 4));
    }
}

} // namespace
