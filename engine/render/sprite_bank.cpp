/*
 * Reads a bank of sprite rectangles from a tagged chunk file and ties them all to one texture made
 * from a PNG picture. Loading first empties the bank, then reads the records, and only then, if
 * asked, the picture and the texture. The picture is found again through the stored image name and
 * offset, so a texture can also be made later without keeping the pixels. The bank owns the
 * records, the second table, the image and the texture, and the sprites merely point at that
 * texture.
 */
#include "file/data_stream.h"
#include "file/file_system.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "render/texture.h"

#include <cstdlib>
#include <cstring>

namespace
{

// Builds the bits from little-endian bytes whatever the host's order, and copies them to avoid
// alignment and aliasing trouble. Bytes 00 00 80 3F give 0x3F800000, which is 1.0.
float floatAt(const uint8_t* p)
{
    uint32_t bits =
        uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

} // namespace

CSpriteBank::CSpriteBank()
    : m_imageName(), m_imageOffset(0), m_spriteCount(0), m_sprites(nullptr), m_secondTable(nullptr),
      m_secondTableSize(0), m_texture(nullptr)
{
}

CSpriteBank::~CSpriteBank()
{
    releaseAll();
}

void CSpriteBank::releaseAll()
{
    std::free(m_sprites);
    m_sprites = nullptr;
    m_spriteCount = 0;
    std::free(m_secondTable);
    m_secondTable = nullptr;
    m_secondTableSize = 0;
    delete m_texture;
    m_texture = nullptr;
    m_image.release();
    m_imageName[0] = '\0';
    m_imageOffset = 0;
}

// Returns false with an empty bank if the records cannot be read. If only the texture fails, it
// also returns false, but the sprites stay loaded with null textures.
bool CSpriteBank::load(const char* fileName, bool createTexture, bool keepImage)
{
    releaseAll();
    if (!fileName)
        return false;
    IDataStream* stream = CFileSystemList::open(fileName, STREAM_READ);
    if (!stream)
        return false;

    bool ok = false;
    ChunkHeader header;
    stream->readChunkHeader(&header);
    if (!stream->failed() && !stream->eof() && header.tag == makeTag("SPRB"))
    {
        stream->readString(m_imageName, sizeof(m_imageName));
        const int32_t offset = stream->readInt();
        const uint32_t count = uint32_t(stream->readInt());
        void* raw = nullptr;
        uint32_t rawSize = 0;
        void* second = nullptr;
        uint32_t secondSize = 0;
        // The product is taken in 64 bits so that a huge count cannot wrap round to match a small
        // rawSize. The loop below relies on this check to stay inside raw.
        if (!stream->failed() && stream->readCompressed(&raw, &rawSize) &&
            uint64_t(rawSize) == uint64_t(count) * RECORD_BYTES &&
            stream->readCompressed(&second, &secondSize))
        {
            // Field by field: the file's 4-byte texture slot is no pointer.
            CSprite* sprites =
                static_cast<CSprite*>(std::malloc(count ? size_t(count) * sizeof(CSprite) : 1));
            if (sprites)
            {
                const uint8_t* p = static_cast<const uint8_t*>(raw);
                for (uint32_t i = 0; i < count; ++i, p += RECORD_BYTES)
                {
                    sprites[i].u0 = floatAt(p);
                    sprites[i].v0 = floatAt(p + 4);
                    sprites[i].u1 = floatAt(p + 8);
                    sprites[i].v1 = floatAt(p + 12);
                    sprites[i].texture = nullptr;
                }
                m_sprites = sprites;
                m_spriteCount = count;
                m_secondTable = second;
                m_secondTableSize = secondSize;
                m_imageOffset = offset;
                // The member owns the table now; clearing the local pointer keeps the free below
                // from releasing it.
                second = nullptr;
                ok = true;
            }
        }
        std::free(raw);
        std::free(second);
    }

    if (!ok)
    {
        delete stream;
        releaseAll();
        return false;
    }
    // A picture that cannot be kept does not fail the load; createTexture will try to read it
    // again.
    if (keepImage && !readPicture(m_image))
        m_image.release();
    bool result = true;
    if (createTexture)
        result = this->createTexture();
    delete stream;
    return result;
}

bool CSpriteBank::readPicture(CImage& image)
{
    IDataStream* stream = CFileSystemList::open(m_imageName, STREAM_READ);
    if (!stream)
        return false;
    const bool ok =
        m_imageOffset >= 0 && stream->seek(m_imageOffset, 0) && image.loadPNG(stream, 0);
    delete stream;
    return ok;
}

bool CSpriteBank::createTexture()
{
    if (!g_renderer || !m_sprites)
        return false;
    CTexture* texture = nullptr;
    if (m_image.valid())
        texture = g_renderer->createTexture(&m_image, 1);
    else
    {
        CImage image;
        if (!readPicture(image))
            return false;
        texture = g_renderer->createTexture(&image, 1);
    }
    if (!texture)
        return false;
    // The old texture goes only once its replacement exists, so a failed call leaves the sprites
    // as they were.
    delete m_texture;
    m_texture = texture;
    for (uint32_t i = 0; i < m_spriteCount; ++i)
        m_sprites[i].texture = texture;
    return true;
}

// The pointer leads into m_sprites and is valid only until the next load or releaseAll.
CSprite* CSpriteBank::getSprite(uint32_t index)
{
    return m_sprites && index < m_spriteCount ? &m_sprites[index] : nullptr;
}
