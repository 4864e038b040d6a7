#pragma once

// PNG and JPEG fixtures written in memory by libpng's and libjpeg's own
// writers, and libjpeg's own decode of a JPEG, for the image tests.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace fixtures
{

using Bytes = std::vector<unsigned char>;

struct PngSpec
{
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    bool interlaced = false;
    // Channel values of each pixel, row after row, each below 2^bitDepth;
    // palette indices for a palette image.
    std::vector<uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha; // tRNS of a palette image
    bool hasColorKey = false;           // tRNS of a grey or RGB image
    png_color_16 colorKey = {};
};

inline int pngChannels(int colorType)
{
    switch (colorType)
    {
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_PALETTE:
            return 1;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB:
            return 3;
        default:
            return 4;
    }
}

inline void pngAppend(png_structp png, png_bytep data, png_size_t length)
{
    Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

inline void pngFlushNothing(png_structp) {}

// Packs the samples at the fixture's bit depth (big-endian, most significant bits
// first) and writes them with libpng; empty on failure.
inline Bytes writePng(const PngSpec& spec)
{
    const int channels = pngChannels(spec.colorType);
    const size_t rowBits = size_t(spec.width) * channels * spec.bitDepth;
    std::vector<Bytes> rows(spec.height, Bytes((rowBits + 7) / 8, 0));
    for (uint32_t y = 0; y < spec.height; ++y)
    {
        for (uint32_t i = 0; i < spec.width * channels; ++i)
        {
            const uint16_t v = spec.samples[size_t(y) * spec.width * channels + i];
            Bytes& row = rows[y];
            if (spec.bitDepth == 16)
            {
                row[2 * i] = uint8_t(v >> 8);
                row[2 * i + 1] = uint8_t(v);
            }
            else
            {
                const size_t bit = size_t(i) * spec.bitDepth;
                row[bit / 8] |= uint8_t(v << (8 - spec.bitDepth - bit % 8));
            }
        }
    }

    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows)
        pointers.push_back(row.data());
    if (!info || setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, pngAppend, pngFlushNothing);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty())
        png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
    if (!spec.paletteAlpha.empty())
        png_set_tRNS(png, info, spec.paletteAlpha.data(), int(spec.paletteAlpha.size()), nullptr);
    if (spec.hasColorKey)
        png_set_tRNS(png, info, nullptr, 0, &spec.colorKey);
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Samples that exercise every bit of each channel: the low byte of 16-bit
// samples differs from the high one, so stripping and rounding disagree.
inline std::vector<uint16_t> patternSamples(uint32_t width, uint32_t height, int channels,
                                            int bitDepth)
{
    std::vector<uint16_t> samples;
    const uint32_t limit = 1u << bitDepth;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const uint32_t v = bitDepth == 16
                                       ? x * 7919u + y * 104729u + uint32_t(c) * 31337u + 0x80u
                                       : x * 3u + y * 5u + uint32_t(c) * 7u + x * y;
                samples.push_back(uint16_t(v % limit));
            }
    return samples;
}

// ---- JPEG ----------------------------------------------------------------------

struct JpegJump
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

inline void jpegJumpOut(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegJump*>(cinfo->err)->jump, 1);
}

inline void jpegQuiet(j_common_ptr) {}

struct JpegSpec
{
    uint32_t width = 0;
    uint32_t height = 0;
    J_COLOR_SPACE space = JCS_RGB; // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
    bool progressive = false;
    size_t appBytes = 0; // an APP1 segment of this many bytes, to be skipped
};

// A picture with edges and gradients, written by libjpeg.
inline Bytes writeJpeg(const JpegSpec& spec)
{
    const int components = spec.space == JCS_GRAYSCALE ? 1 : spec.space == JCS_CMYK ? 4 : 3;
    Bytes pixels(size_t(spec.width) * spec.height * components);
    for (uint32_t y = 0; y < spec.height; ++y)
        for (uint32_t x = 0; x < spec.width; ++x)
            for (int c = 0; c < components; ++c)
                pixels[(size_t(y) * spec.width + x) * components + c] =
                    uint8_t(((x / 5 + y / 3) % 2 ? 200 : 30) + (x * 2 + c * 40) % 50);

    jpeg_compress_struct cinfo;
    JpegJump err;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegJumpOut;
    if (setjmp(err.jump))
    {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = spec.width;
    cinfo.image_height = spec.height;
    cinfo.input_components = components;
    cinfo.in_color_space = spec.space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (spec.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (spec.appBytes)
    {
        Bytes app(spec.appBytes);
        for (size_t i = 0; i < app.size(); ++i)
            app[i] = uint8_t(i * 13);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app.data(), unsigned(app.size()));
    }
    while (cinfo.next_scanline < cinfo.image_height)
    {
        JSAMPROW row = &pixels[size_t(cinfo.next_scanline) * spec.width * components];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

struct JpegDecoded
{
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0;
    Bytes pixels; // RGB or grey, as libjpeg's defaults give them
};

// libjpeg's own decode from memory with its default settings.
inline JpegDecoded decodeJpeg(const Bytes& data)
{
    JpegDecoded result;
    jpeg_decompress_struct cinfo;
    JpegJump err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jpegJumpOut;
    err.pub.output_message = jpegQuiet;
    if (setjmp(err.jump))
    {
        jpeg_destroy_decompress(&cinfo);
        result.ok = false;
        return result;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    result.width = cinfo.output_width;
    result.height = cinfo.output_height;
    result.components = cinfo.output_components;
    result.pixels.resize(size_t(result.width) * result.height * result.components);
    while (cinfo.output_scanline < cinfo.output_height)
    {
        JSAMPROW row =
            &result.pixels[size_t(cinfo.output_scanline) * result.width * result.components];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    result.ok = true;
    return result;
}

// The JPEG with every marker segment of the given code removed from the
// header (the segments before the first scan).
inline Bytes withoutSegments(const Bytes& data, unsigned char marker)
{
    Bytes out(data.begin(), data.begin() + 2);
    size_t at = 2;
    while (at + 4 <= data.size() && data[at] == 0xFF && data[at + 1] != 0xDA)
    {
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        const size_t end = at + 2 + length;
        if (data[at + 1] != marker)
            out.insert(out.end(), data.begin() + at, data.begin() + end);
        at = end;
    }
    out.insert(out.end(), data.begin() + at, data.end());
    return out;
}

} // namespace fixtures
