#pragma once

// The engine's in-memory picture: one block of pixels, rows from the top
// down with no gap, filled from PNG or JPEG data by libpng and libjpeg.

#include <cstddef>
#include <cstdint>

class IDataStream;

// Pixel format codes: the low byte is the bits per pixel, bits 3 to 7 the
// bytes per pixel. A 32-bit pixel read as a little-endian uint32 is 0xAARRGGBB.
enum
{
    IMAGE_L8 = 8,            // luminance
    IMAGE_R5G6B5 = 16,       // 16-bit colour
    IMAGE_R8G8B8 = 24,       // blue, green, red
    IMAGE_X8R8G8B8 = 32,     // blue, green, red, filler 0
    IMAGE_RGB_ORDER = 0x100, // a request to the PNG reader only: red first
    IMAGE_ALPHA = 0x200,     // the format has alpha
    IMAGE_A8 = 0x208,        // alpha
    IMAGE_A8L8 = 0x210,      // luminance, alpha
    IMAGE_A8R8G8B8 = 0x220   // blue, green, red, alpha
};

class CImage
{
public:
    // Sides above this are refused by every reader and by create and resample.
    static constexpr uint32_t MAX_SIDE = 8192;

    static uint32_t bytesPerPixel(uint32_t format) { return (format >> 3) & 0x1F; }

    CImage() = default;
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;
    virtual ~CImage();

    // Through the file registry: a PNG first, then a JPEG from a fresh stream.
    bool load(const char* fileName, uint32_t formatRequest);
    // One PNG from the stream's current position. RGB and RGBA files take a
    // non-zero request (a 24- or 32-bit format, optionally IMAGE_RGB_ORDER).
    bool loadPNG(IDataStream* stream, uint32_t formatRequest);
    // One JPEG from the stream's current position; the request is not used.
    bool loadJPEG(IDataStream* stream, uint32_t formatRequest);
    // Pixels allocated and not cleared; format 0 means IMAGE_A8R8G8B8.
    bool create(uint32_t width, uint32_t height, uint32_t format);
    // Nearest-neighbour copy of source at the new size; source may be *this.
    bool resample(const CImage& source, uint32_t width, uint32_t height);
    void release();

    const char* name() const { return m_name; }
    bool valid() const { return m_valid; }
    uint8_t* pixels() { return m_pixels; }
    const uint8_t* pixels() const { return m_pixels; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t format() const { return m_format; }
    size_t rowBytes() const { return size_t(m_width) * bytesPerPixel(m_format); }
    size_t byteSize() const { return rowBytes() * m_height; }

private:
    char m_name[64] = {};
    bool m_valid = false;
    uint8_t* m_pixels = nullptr;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_format = 0;
};
