/*
 * Loads a bitmap font from an "OVF " chunk and turns formatted text into sprite quads. Loading
 * first clears the font, then reads the name, the two counts and a compressed glyph table,
 * followed by one "FTEX" chunk per picture. Glyphs are tied to textures only after all pictures
 * have been tried, because the table comes before them. The font owns both arrays and the
 * textures, while each glyph sprite merely borrows its texture pointer. Drawing indexes the table
 * by byte value.
 */
#include "render/font.h"

#include "file/data_stream.h"
#include "file/file_system.h"
#include "render/renderer.h"
#include "render/texture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

uint32_t wordAt(const uint8_t* p)
{
    // Widening each byte before the shift keeps a high top byte out of the sign bit of an int.
    // Reading bytewise also lets p have any alignment.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float floatAt(const uint8_t* p)
{
    // Copying the bits avoids an aliasing violation: bytes 00 00 80 3F give 0x3F800000, which is
    // 1.0.
    const uint32_t bits = wordAt(p);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// The smallest "FTEX" chunk: its tag and size.
constexpr int32_t MIN_PICTURE_BYTES = 8;

} // namespace

CFont::CFont()
    : m_name(), m_scale(1.0f), m_color(0xFFFFFFFF), m_glyphCount(0), m_glyphs(nullptr),
      m_imageCount(0), m_textures(nullptr)
{
}

CFont::~CFont()
{
    releaseAll();
}

void CFont::releaseAll()
{
    // The textures must go while the count and array still stand. Slots whose picture failed are
    // null, which delete accepts. Scale and colour are left alone, so they survive a reload.
    for (uint32_t i = 0; i < m_imageCount; ++i)
        delete m_textures[i];
    std::free(m_textures);
    m_textures = nullptr;
    m_imageCount = 0;
    std::free(m_glyphs);
    m_glyphs = nullptr;
    m_glyphCount = 0;
    m_name[0] = '\0';
}

bool CFont::load(const char* fileName)
{
    if (!fileName)
        return false;
    IDataStream* stream = CFileSystemList::open(fileName, STREAM_READ);
    if (!stream)
        return false;
    const bool ok = loadStream(stream);
    stream->close();
    delete stream;
    return ok;
}

bool CFont::loadStream(IDataStream* stream)
{
    releaseAll();
    if (!stream)
        return false;
    ChunkHeader header;
    stream->readChunkHeader(&header);
    if (stream->failed() || stream->eof() || header.tag != makeTag("OVF "))
        return false;

    stream->readString(m_name, sizeof(m_name));
    const uint32_t glyphCount = uint32_t(stream->readInt());
    const uint32_t imageCount = uint32_t(stream->readInt());
    void* raw = nullptr;
    uint32_t rawSize = 0;
    // The products are 64-bit because the counts come from the file: 0x10000000 glyphs times 48
    // would wrap to 0 in 32 bits and match an empty table.
    if (stream->failed() || !stream->readCompressed(&raw, &rawSize) ||
        uint64_t(rawSize) != uint64_t(glyphCount) * RECORD_BYTES ||
        // Every picture is a chunk of its own: a count the rest of the file
        // cannot hold is not believed.
        uint64_t(imageCount) * MIN_PICTURE_BYTES > uint64_t(stream->chunkRemaining()))
    {
        std::free(raw);
        releaseAll();
        return false;
    }

    // A zero count still asks for one element, since calloc may return null for zero and that
    // would look like a failure. Zeroed texture slots also mean "no picture" until one is created.
    CGlyph* glyphs = static_cast<CGlyph*>(std::calloc(glyphCount ? glyphCount : 1, sizeof(CGlyph)));
    CTexture** textures =
        static_cast<CTexture**>(std::calloc(imageCount ? imageCount : 1, sizeof(CTexture*)));
    if (!glyphs || !textures)
    {
        std::free(raw);
        std::free(glyphs);
        std::free(textures);
        releaseAll();
        return false;
    }
    // Field by field: the file's 4-byte texture slot only says "visible".
    const uint8_t* p = static_cast<const uint8_t*>(raw);
    std::vector<bool> visible(glyphCount);
    for (uint32_t i = 0; i < glyphCount; ++i, p += RECORD_BYTES)
    {
        CGlyph& g = glyphs[i];
        g.advance = floatAt(p);
        for (int k = 0; k < 3; ++k)
            g.unused[k] = wordAt(p + 4 + 4 * k);
        g.width = int32_t(wordAt(p + 16));
        g.height = int32_t(wordAt(p + 20));
        g.imageIndex = int32_t(wordAt(p + 24));
        g.sprite.u0 = floatAt(p + 28);
        g.sprite.v0 = floatAt(p + 32);
        g.sprite.u1 = floatAt(p + 36);
        g.sprite.v1 = floatAt(p + 40);
        g.sprite.texture = nullptr;
        visible[i] = wordAt(p + 44) != 0;
    }
    std::free(raw);
    // From here the members own both arrays, so releaseAll can free them.
    m_glyphs = glyphs;
    m_glyphCount = glyphCount;
    m_textures = textures;
    m_imageCount = imageCount;

    for (uint32_t i = 0; i < imageCount; ++i)
    {
        ChunkHeader picture;
        stream->readChunkHeader(&picture);
        // A damaged or foreign header ends the picture loop, not the load: the remaining textures
        // stay null and the font is still usable.
        if (stream->failed() || picture.tag != makeTag("FTEX"))
            break;
        CImage image;
        stream->pushChunkLimit(picture.end);
        const bool read = image.loadPNG(stream, 0);
        stream->popChunkLimit();
        if (read && g_renderer)
            m_textures[i] = g_renderer->createTexture(&image, 1);
        // A bad picture is this picture's loss; the next one starts at the
        // chunk's end all the same.
        stream->clearFailed();
        if (!stream->skipChunk(&picture))
            break;
    }

    for (uint32_t i = 0; i < glyphCount; ++i)
    {
        CGlyph& g = m_glyphs[i];
        if (visible[i] && g.imageIndex >= 0 && uint32_t(g.imageIndex) < imageCount)
            g.sprite.texture = m_textures[g.imageIndex];
    }
    return true;
}

float CFont::printf(CSpriteBatch* batch, float x, float y, const char* format, ...)
{
    if (!format)
        return x;
    char text[MAX_TEXT + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n <= 0)
        return x;
    for (const char* c = text; *c; ++c)
    {
        // Going through unsigned char keeps bytes from 0x80 up as 128 to 255 instead of negative
        // values where char is signed.
        const uint32_t index = static_cast<unsigned char>(*c);
        // A byte the table does not cover draws nothing and takes no room.
        if (index >= m_glyphCount)
            continue;
        const CGlyph& g = m_glyphs[index];
        if (g.sprite.texture)
        {
            const float rect[4] = {x, y, x + float(g.width) * m_scale,
                                   y + float(g.height) * m_scale};
            if (batch)
                batch->addQuad(&g.sprite, rect, m_color);
            // A drawn glyph gets one extra pixel that is not scaled: advance 9 at scale 2 moves x
            // by 19, but by 18 without a texture. This happens with a null batch too, so such a
            // call measures the text.
            x += g.advance * m_scale + 1.0f;
        }
        else
            x += g.advance * m_scale;
    }
    return x;
}
