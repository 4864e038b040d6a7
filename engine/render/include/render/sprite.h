// Screen-space quads drawn in runs of one texture, and the sprite records
// (texture rectangles) that a ".ovs" bank holds with its picture.
#pragma once

#include "render/color.h"
#include "render/image.h"

#include <cstdint>

class CTexture;
class CMaterial;
class CVertexBuffer;
class CIndexBuffer;
class CVertexArray;

// Flags of CSpriteBatch::init.
enum
{
    SPRITE_BLEND = 1,
    SPRITE_LINEAR = 2,
    SPRITE_ANISOTROPIC = 4,
    SPRITE_DYNAMIC = 8,
    SPRITE_COLOR = 0x10,
};

// Left, top, right, bottom texture coordinates and the texture they refer
// to. In files the record is 20 bytes with the texture slot ignored.
struct CSprite
{
    float u0;
    float v0;
    float u1;
    float v1;
    CTexture* texture;
};

struct CSpriteQuad
{
    float x0;
    float y0;
    float x1;
    float y1;
    CSprite sprite;
    Color colors[4]; // top-left, top-right, bottom-right, bottom-left
};

class CSpriteBatch
{
public:
    // Quads address their vertices with 16-bit indices.
    static constexpr uint32_t MAX_QUADS = 16384;

    CSpriteBatch();
    CSpriteBatch(const CSpriteBatch&) = delete;
    CSpriteBatch& operator=(const CSpriteBatch&) = delete;
    virtual ~CSpriteBatch();

    // Once per batch; false for a capacity of 0 or over MAX_QUADS, a second
    // call, or anything that cannot be created (the batch is then empty).
    bool init(uint32_t capacity, uint32_t flags, CMaterial* material);

    // A quad of the sprite's size in texels at (x, y); the index used, or the
    // capacity when nothing was added (full, no sprite, no texture).
    uint32_t addSprite(const CSprite* sprite, float x, float y, Color color);
    // The sprite stretched over rect {x0, y0, x1, y1}.
    uint32_t addQuad(const CSprite* sprite, const float rect[4], Color color);
    // Replaces quad index, or appends it when index is the count.
    void setSprite(uint32_t index, const CSprite* sprite, const float rect[4]);
    void draw();
    void clear();

    uint32_t getCount() const { return m_count; }
    uint32_t getCapacity() const { return m_capacity; }
    const CSpriteQuad* getQuad(uint32_t index) const
    {
        return m_quads && index < m_count ? m_quads[index] : nullptr;
    }
    CMaterial* getMaterial() const { return m_material; }
    CVertexBuffer* getVertexBuffer() const { return m_vertexBuffer; }
    CIndexBuffer* getIndexBuffer() const { return m_indexBuffer; }

private:
    uint32_t add(const CSprite* sprite, const float rect[4], Color color);
    void fillVertices();
    void releaseAll();

    uint32_t m_count;
    uint32_t m_capacity;
    CSpriteQuad** m_quads;
    CVertexBuffer* m_vertexBuffer;
    CIndexBuffer* m_indexBuffer;
    CVertexArray* m_vertexCopy;
    CMaterial* m_material;
    bool m_externalMaterial;
    bool m_filled;
    bool m_coloured;
};

class CSpriteBank
{
public:
    static constexpr uint32_t RECORD_BYTES = 20;

    CSpriteBank();
    CSpriteBank(const CSpriteBank&) = delete;
    CSpriteBank& operator=(const CSpriteBank&) = delete;
    virtual ~CSpriteBank();

    // Reads the bank through the file registry; with keepImage the picture
    // stays in memory, with createTexture it becomes the sprites' texture.
    bool load(const char* fileName, bool createTexture, bool keepImage);
    bool createTexture();
    // Null without a table or for an index past it.
    CSprite* getSprite(uint32_t index);

    const char* getImageName() const { return m_imageName; }
    int32_t getImageOffset() const { return m_imageOffset; }
    uint32_t getSpriteCount() const { return m_spriteCount; }
    const void* getSecondTable() const { return m_secondTable; }
    uint32_t getSecondTableSize() const { return m_secondTableSize; }
    CTexture* getTexture() const { return m_texture; }
    const CImage& getImage() const { return m_image; }

private:
    void releaseAll();
    bool readPicture(CImage& image);

    char m_imageName[260];
    int32_t m_imageOffset;
    uint32_t m_spriteCount;
    CSprite* m_sprites;
    void* m_secondTable;
    uint32_t m_secondTableSize;
    CTexture* m_texture;
    CImage m_image;
};
