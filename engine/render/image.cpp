/*
 * Decodes PNG and JPEG streams into one malloc'd pixel block, and also creates blank pictures and
 * resized copies. Each reader pairs a decode function, which holds the setjmp point for library
 * errors, with a CImage method that owns the state struct and cleans up after success or failure
 * alike. Pixels pass to the image only once decoding has fully succeeded. The colour layouts are
 * blue first unless a PNG request asks for red first. Every operation that yields pixels limits
 * both sides to MAX_SIDE.
 */
#include "render/image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
// jpeglib.h needs stdio first; jerror.h needs jpeglib.h.
#include <jerror.h>
#include <png.h>

#include "file/data_stream.h"
#include "file/file_system.h"

namespace
{

// The limit also bounds the allocations: 8192 x 8192 at 4 bytes per pixel is 268435456 bytes.
bool sideAllowed(uint32_t side)
{
    return side > 0 && side <= CImage::MAX_SIDE;
}

// ---- PNG ---------------------------------------------------------------------

// Silent: an error jumps straight back into the reader (libpng's own
// handler would print first), a warning is ignored.
void pngIgnoreError(png_structp png, png_const_charp)
{
    // libpng requires that its error handler does not return; control lands at the setjmp in
    // decodePng, which then returns false.
    png_longjmp(png, 1);
}
void pngIgnoreWarning(png_structp, png_const_charp) {}

void pngReadFromStream(png_structp png, png_bytep data, png_size_t length)
{
    IDataStream* stream = static_cast<IDataStream*>(png_get_io_ptr(png));
    // IDataStream moves int32 counts; libpng asks for size_t ones.
    while (length > 0)
    {
        // The cap of 2^30 fits an int32: a request for 0x50000000 bytes is read as 0x40000000 and
        // then 0x10000000. The callback has no return value, so a short read is reported through
        // png_error, which leaves by the jump.
        const int32_t part = length > 0x40000000 ? 0x40000000 : int32_t(length);
        if (stream->read(data, part) != part)
            png_error(png, "Read Error");
        data += part;
        length -= size_t(part);
    }
}

// Everything the PNG reader allocates, so that a jump out of libpng can
// still free it. Filled through a reference, so stores are in memory when
// libpng jumps.
struct PngRead
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep* rows = nullptr;
    // Passes to the image on success and is freed by loadPNG on failure; rows only point into it
    // and are freed either way.
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
};

// The format a PNG colour type and request give, or 0 when refused.
uint32_t pngFormat(int colorType, uint32_t request)
{
    // The request matters for RGB and RGBA files alone. Grey and palette files have a fixed result
    // whatever the caller asked for.
    switch (colorType)
    {
        case PNG_COLOR_TYPE_GRAY:
            return IMAGE_L8;
        case PNG_COLOR_TYPE_PALETTE:
            return IMAGE_X8R8G8B8;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return IMAGE_A8L8;
        case PNG_COLOR_TYPE_RGB:
        case PNG_COLOR_TYPE_RGB_ALPHA:
        {
            if (request == 0)
                return colorType == PNG_COLOR_TYPE_RGB ? IMAGE_X8R8G8B8 : IMAGE_A8R8G8B8;
            // Only the colour layouts this reader can lay out are accepted.
            const uint32_t layout = request & ~uint32_t(IMAGE_RGB_ORDER);
            // The order bit is masked for the test but kept in the result: 0x120 is checked as
            // 0x20 and returned as 0x120, so decodePng still sees it. A 16-bit request is refused.
            if (layout == IMAGE_R8G8B8 || layout == IMAGE_X8R8G8B8 || layout == IMAGE_A8R8G8B8)
                return request;
            return 0;
        }
        default:
            return 0;
    }
}

bool decodePng(PngRead& r, IDataStream* stream, uint32_t request)
{
    // Must precede the libpng calls below, since any of them may jump here. Nothing is freed at
    // this point: the pointers are in r, and loadPNG releases them.
    if (setjmp(png_jmpbuf(r.png)))
        return false;

    png_set_user_limits(r.png, CImage::MAX_SIDE, CImage::MAX_SIDE);
    png_set_read_fn(r.png, stream, pngReadFromStream);
    // loadPNG has already consumed the signature, so libpng must start at the first chunk instead
    // of looking for those eight bytes again.
    png_set_sig_bytes(r.png, 8);
    png_read_info(r.png, r.info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    png_get_IHDR(r.png, r.info, &width, &height, &bitDepth, &colorType, &interlace, nullptr,
                 nullptr);
    if (!sideAllowed(width) || !sideAllowed(height))
        return false;
    const uint32_t format = pngFormat(colorType, request);
    if (format == 0)
        return false;

    // The formats here hold 8 bits per channel, so 16-bit samples lose their low byte.
    png_set_strip_16(r.png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_expand(r.png);
    // Packed grey would leave rows shorter than one byte per pixel.
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(r.png);
    if ((format & 0xFF) > 16)
    {
        // Palette indices become RGB and tRNS data becomes an alpha channel, which gives the steps
        // below true colour samples to work on.
        png_set_expand(r.png);
        // A format without alpha stays opaque: transparency from tRNS or an
        // alpha channel would otherwise land where the filler belongs.
        if (!(format & IMAGE_ALPHA))
            png_set_strip_alpha(r.png);
        const bool filler = (format & IMAGE_ALPHA) || (format & 0xFF) == 32;
        // An added alpha byte is opaque; a plain filler is 0.
        const png_uint_32 fillerValue = (format & IMAGE_ALPHA) ? 0xFF : 0;
        // With request 0 an RGB pixel 10, 20, 30 is stored as 30, 20, 10, 0. libpng adds a filler
        // only to pixels without alpha, so an RGBA file keeps its own alpha values.
        if (!(format & IMAGE_RGB_ORDER))
        {
            png_set_bgr(r.png);
            if (filler)
                png_set_filler(r.png, fillerValue, PNG_FILLER_AFTER);
        }
        else if (filler)
        {
            png_set_filler(r.png, fillerValue, PNG_FILLER_BEFORE);
        }
    }
    png_set_interlace_handling(r.png);
    // All transformations must be set before this call, which recomputes the row size from them. A
    // row of 100 pixels then takes 400 bytes in a 32-bit format and 300 in a 24-bit one.
    png_read_update_info(r.png, r.info);

    const size_t rowBytes = png_get_rowbytes(r.png, r.info);
    // The rows must be exactly the layout the format promises.
    if (rowBytes != size_t(width) * CImage::bytesPerPixel(format))
        return false;

    // Both blocks are stored in r at once, so a later jump cannot lose them.
    r.pixels = static_cast<uint8_t*>(std::malloc(rowBytes * height));
    r.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    if (!r.pixels || !r.rows)
        return false;
    for (png_uint_32 i = 0; i < height; ++i)
        r.rows[i] = r.pixels + size_t(i) * rowBytes;

    png_read_image(r.png, r.rows);
    // Reads on to the end of the PNG. An error here still jumps out, so damage behind the pixel
    // data fails the whole picture.
    png_read_end(r.png, nullptr);
    r.width = width;
    r.height = height;
    r.format = format;
    return true;
}

// ---- JPEG --------------------------------------------------------------------

constexpr size_t JPEG_INPUT_BYTES = 4096;

struct JpegSource
{
    // Must stay the first member: libjpeg knows only a pointer to this part, and the callbacks
    // cast it back to JpegSource.
    jpeg_source_mgr pub;
    IDataStream* stream;
    JOCTET* buffer;
    // Tells an empty stream, which is an error, from one that ends partway through, which is
    // tolerated.
    boolean startOfFile;
};

struct JpegError
{
    // First for the same reason: jpegErrorExit casts cinfo->err back to reach the jump buffer.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr cinfo)
{
    // libjpeg does not expect error_exit to return, so this goes back to the setjmp in decodeJpeg.
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Nothing is printed: callers report failure in their own words.
void jpegOutputMessage(j_common_ptr) {}

void jpegInitSource(j_decompress_ptr cinfo)
{
    reinterpret_cast<JpegSource*>(cinfo->src)->startOfFile = TRUE;
}

boolean jpegFillInputBuffer(j_decompress_ptr cinfo)
{
    JpegSource* src = reinterpret_cast<JpegSource*>(cinfo->src);
    // A count below 4096 is normal near the end of the data; only zero or less is treated as the
    // end.
    int32_t bytes = src->stream->read(src->buffer, int32_t(JPEG_INPUT_BYTES));
    if (bytes <= 0)
    {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        // Truncated data: end the image here so the decoded part is kept.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // A made-up end-of-image marker takes the place of the missing data. Further calls at the
        // end supply it again, so libjpeg never waits for more input.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        bytes = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = size_t(bytes);
    src->startOfFile = FALSE;
    return TRUE;
}

void jpegSkipInputData(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr* src = cinfo->src;
    // A skip may span several buffers: with 1000 bytes buffered, skipping 10000 refills three
    // times and then steps 808 bytes into the last full one, leaving 3288. The refill result needs
    // no check because jpegFillInputBuffer returns TRUE or jumps.
    while (size_t(count) > src->bytes_in_buffer)
    {
        count -= long(src->bytes_in_buffer);
        src->fill_input_buffer(cinfo);
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= size_t(count);
}

// Bytes buffered beyond the image are not handed back, so the stream may end up past the end of
// the JPEG.
void jpegTermSource(j_decompress_ptr) {}

// Lives in loadJPEG's frame, so its pointers are still reachable after a jump has ended
// decodeJpeg.
struct JpegRead
{
    jpeg_decompress_struct cinfo;
    JpegError error;
    uint8_t* row = nullptr;
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
};

bool decodeJpeg(JpegRead& r, IDataStream* stream)
{
    // Set before the decompressor is created, because creation itself can raise an error.
    if (setjmp(r.error.jump))
        return false;

    jpeg_create_decompress(&r.cinfo);
    if (!r.cinfo.src)
    {
        // The permanent pool belongs to the decompressor, so jpeg_destroy_decompress frees both
        // the source and its buffer.
        JpegSource* src = static_cast<JpegSource*>((*r.cinfo.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&r.cinfo), JPOOL_PERMANENT, sizeof(JpegSource)));
        src->buffer = static_cast<JOCTET*>((*r.cinfo.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&r.cinfo), JPOOL_PERMANENT, JPEG_INPUT_BYTES));
        r.cinfo.src = &src->pub;
    }
    JpegSource* src = reinterpret_cast<JpegSource*>(r.cinfo.src);
    src->pub.init_source = jpegInitSource;
    src->pub.fill_input_buffer = jpegFillInputBuffer;
    src->pub.skip_input_data = jpegSkipInputData;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = jpegTermSource;
    // An empty buffer makes libjpeg call jpegFillInputBuffer for its first byte.
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    src->stream = stream;
    src->startOfFile = TRUE;

    if (jpeg_read_header(&r.cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    uint32_t components = 0;
    uint32_t format = 0;
    // jpeg_read_header has picked a default output space from the file. Grey and RGB are taken as
    // they are; any other, such as CMYK, is refused.
    if (r.cinfo.out_color_space == JCS_GRAYSCALE)
    {
        components = 1;
        format = IMAGE_L8;
    }
    else if (r.cinfo.out_color_space == JCS_RGB)
    {
        components = 3;
        format = IMAGE_X8R8G8B8;
    }
    else
    {
        return false;
    }
    const uint32_t width = r.cinfo.image_width;
    const uint32_t height = r.cinfo.image_height;
    if (!sideAllowed(width) || !sideAllowed(height))
        return false;

    const uint32_t bpp = CImage::bytesPerPixel(format);
    // One decoded line is held apart from the picture because colour comes out as 3 bytes per
    // pixel but is stored as 4.
    r.row = static_cast<uint8_t*>(std::malloc(size_t(width) * components));
    r.pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * height * bpp));
    if (!r.row || !r.pixels)
        return false;

    jpeg_start_decompress(&r.cinfo);
    // The buffers were sized from the header, so the real output must match before a line is
    // written into them.
    if (r.cinfo.output_width != width || r.cinfo.output_height != height ||
        uint32_t(r.cinfo.output_components) != components)
        return false;
    while (r.cinfo.output_scanline < r.cinfo.output_height)
    {
        // Taken before the read, which advances output_scanline to the next line.
        const size_t y = r.cinfo.output_scanline;
        JSAMPROW line = r.row;
        if (jpeg_read_scanlines(&r.cinfo, &line, 1) != 1)
            return false;
        uint8_t* out = r.pixels + y * width * bpp;
        if (components == 1)
        {
            std::memcpy(out, r.row, width);
        }
        else
        {
            const uint8_t* in = r.row;
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 4)
            {
                // libjpeg delivers red first: 10, 20, 30 becomes 30, 20, 10 and a zero filler.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = 0;
            }
        }
    }
    jpeg_finish_decompress(&r.cinfo);
    r.width = width;
    r.height = height;
    r.format = format;
    return true;
}

} // namespace

CImage::~CImage()
{
    release();
}

void CImage::release()
{
    // The name, sides and format keep their old values, so valid() must be asked before they are
    // relied on.
    std::free(m_pixels);
    m_pixels = nullptr;
    m_valid = false;
}

bool CImage::load(const char* fileName, uint32_t formatRequest)
{
    release();
    if (!fileName)
        return false;
    // Names longer than 63 characters are cut. The name is set before anything is opened and stays
    // even if loading fails.
    std::snprintf(m_name, sizeof(m_name), "%s", fileName);

    IDataStream* stream = CFileSystemList::open(fileName, STREAM_READ);
    if (stream)
    {
        const bool ok = loadPNG(stream, formatRequest);
        stream->close();
        delete stream;
        if (ok)
            return true;
    }
    // A fresh stream: the PNG attempt consumed the signature bytes.
    stream = CFileSystemList::open(fileName, STREAM_READ);
    if (!stream)
        return false;
    const bool ok = loadJPEG(stream, formatRequest);
    stream->close();
    delete stream;
    return ok;
}

bool CImage::loadPNG(IDataStream* stream, uint32_t formatRequest)
{
    release();
    if (!stream)
        return false;

    png_byte signature[8];
    // Checked before any libpng state exists, so a file of another type is turned away with
    // nothing to clean up.
    if (stream->read(signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
        return false;

    PngRead r;
    r.png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngIgnoreError, pngIgnoreWarning);
    if (!r.png)
        return false;
    r.info = png_create_info_struct(r.png);
    if (!r.info)
    {
        png_destroy_read_struct(&r.png, nullptr, nullptr);
        return false;
    }

    const bool ok = decodePng(r, stream, formatRequest);
    // Frees libpng's own state only; the row table and pixels came from malloc and are handled
    // separately.
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    std::free(r.rows);
    if (!ok)
    {
        std::free(r.pixels);
        return false;
    }
    // Ownership moves to the image here, and release frees the block later.
    m_pixels = r.pixels;
    m_width = r.width;
    m_height = r.height;
    m_format = r.format;
    m_valid = true;
    return true;
}

bool CImage::loadJPEG(IDataStream* stream, uint32_t /*formatRequest*/)
{
    release();
    if (!stream)
        return false;

    JpegRead r;
    // With the struct zeroed, jpeg_destroy_decompress has no stray memory manager pointer to
    // follow if creation fails early.
    std::memset(&r.cinfo, 0, sizeof(r.cinfo));
    // The error handler must be in place before the decompressor is created. jpeg_std_error fills
    // in every default, so the two replacements have to come after it.
    r.cinfo.err = jpeg_std_error(&r.error.pub);
    r.error.pub.error_exit = jpegErrorExit;
    r.error.pub.output_message = jpegOutputMessage;

    const bool ok = decodeJpeg(r, stream);
    jpeg_destroy_decompress(&r.cinfo);
    std::free(r.row);
    if (!ok)
    {
        std::free(r.pixels);
        return false;
    }
    m_pixels = r.pixels;
    m_width = r.width;
    m_height = r.height;
    m_format = r.format;
    m_valid = true;
    return true;
}

bool CImage::create(uint32_t width, uint32_t height, uint32_t format)
{
    release();
    if (format == 0)
        format = IMAGE_A8R8G8B8;
    // A format code can also fail by having no pixel size: IMAGE_RGB_ORDER alone gives (0x100 >>
    // 3) & 0x1F, which is 0.
    if (!sideAllowed(width) || !sideAllowed(height) || bytesPerPixel(format) == 0)
        return false;
    m_pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * height * bytesPerPixel(format)));
    if (!m_pixels)
        return false;
    m_width = width;
    m_height = height;
    m_format = format;
    m_valid = true;
    return true;
}

bool CImage::resample(const CImage& source, uint32_t width, uint32_t height)
{
    if (!source.m_valid || !source.m_pixels)
        return false;
    const uint32_t format = source.m_format ? source.m_format : uint32_t(IMAGE_A8R8G8B8);
    const size_t bpp = bytesPerPixel(format);
    if (!sideAllowed(width) || !sideAllowed(height) || bpp == 0)
        return false;

    // The new block is filled before the old one goes: source may be *this.
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * height * bpp));
    if (!pixels)
    {
        // Running out of memory empties this image, whereas the refusals above leave it unchanged.
        release();
        return false;
    }
    const size_t sourceRow = size_t(source.m_width) * bpp;
    uint8_t* out = pixels;
    for (uint32_t i = 0; i < height; ++i)
    {
        // Rounding down keeps the index below the source height: shrinking 4 rows to 2 takes rows
        // 0 and 2, and growing 2 to 4 takes 0, 0, 1, 1. Columns are chosen the same way.
        const size_t sy = size_t(source.m_height) * i / height;
        const uint8_t* in = source.m_pixels + sy * sourceRow;
        for (uint32_t j = 0; j < width; ++j, out += bpp)
        {
            const size_t sx = size_t(source.m_width) * j / width;
            std::memcpy(out, in + sx * bpp, bpp);
        }
    }
    // Source is not read after this point, so freeing the old pixels is fine even when both are
    // the same image.
    release();
    m_pixels = pixels;
    m_width = width;
    m_height = height;
    m_format = format;
    m_valid = true;
    return true;
}
