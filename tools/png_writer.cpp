/*
 * Packs a canvas into PNG bytes in memory with libpng, then hands them to the shared file writer,
 * so a failed encode never opens the file.
 */
#include "png_writer.h"

#include "output.h"

#include <png.h>

#include <csetjmp>

namespace
{

// libpng calls this repeatedly with pieces of the stream; the io pointer is the output vector.
void appendData(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Memory needs no flush, but passing null would select libpng's default, which treats the io
// pointer as a FILE.
void noFlush(png_structp) {}

} // namespace

bool encodePng(const CCanvas& canvas, bool withAlpha, std::vector<uint8_t>& out)
{
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info)
    {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    const int channels = withAlpha ? 4 : 3;
    // The canvas holds 4 bytes a pixel; without alpha the fourth is skipped, so pixel 2 moves from
    // byte 8 to byte 6.
    std::vector<uint8_t> rows(size_t(canvas.width()) * size_t(canvas.height()) * size_t(channels));
    const std::vector<uint8_t>& src = canvas.pixels();
    for (size_t i = 0, n = size_t(canvas.width()) * size_t(canvas.height()); i < n; ++i)
        for (int c = 0; c < channels; ++c)
            rows[i * size_t(channels) + size_t(c)] = src[i * 4 + size_t(c)];
    std::vector<png_bytep> rowPointers(size_t(canvas.height()));
    for (int y = 0; y < canvas.height(); ++y)
        rowPointers[size_t(y)] = &rows[size_t(y) * size_t(canvas.width()) * size_t(channels)];

    // libpng errors jump back here. The vectors are built before this point so that the jump skips
    // no constructor or destructor of theirs.
    if (setjmp(png_jmpbuf(png)))
    {
        png_destroy_write_struct(&png, &info);
        out.clear();
        return false;
    }
    png_set_write_fn(png, &out, appendData, noFlush);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(canvas.width()), png_uint_32(canvas.height()), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Only the pointers are handed over, so rows and rowPointers must outlive png_write_png.
    png_set_rows(png, info, rowPointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool writePng(const std::string& path, const CCanvas& canvas, bool withAlpha)
{
    std::vector<uint8_t> bytes;
    return encodePng(canvas, withAlpha, bytes) && writeBytes(path, bytes);
}
