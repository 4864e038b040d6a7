// Vertex layouts and the vertex and index containers: plain memory arrays
// and the device's buffers, written through typed setters relative to the
// start of the current lock.
#pragma once

#include "math/vector.h"
#include "platform/d3d8.h"

#include <cstdint>

// What a vertex holds, and how its device buffer is used.
enum
{
    VF_XYZ = 1,          // position, 3 floats
    VF_XYZRHW = 2,       // pre-transformed position x, y, z, rhw (without VF_XYZ)
    VF_DIFFUSE = 4,      // diffuse colour, 0xAARRGGBB
    VF_SPECULAR = 8,     // specular colour, 0xAARRGGBB
    VF_NORMAL = 0x10,    // normal, 3 floats
    VF_WRITEONLY = 0x20, // write-only buffer
    VF_DYNAMIC = 0x40,   // dynamic buffer: default pool, discarding locks
    VF_POINTS = 0x80,    // point-sprite buffer
    VF_PSIZE = 0x100,    // point size, 1 float
};

constexpr uint32_t VF_MAX_WEIGHTS = 5;
constexpr uint32_t VF_MAX_TEXTURE_SETS = 8;

// The request for a new device vertex buffer.
struct CVertexFormat
{
    uint32_t vertexCount;
    uint32_t flags;
    uint32_t textureSets; // 0 to 8
    uint32_t weights;     // 0 to 5
};

// Bytes per vertex of a layout; counts above the limits are clamped to them.
uint32_t vertexStride(uint32_t flags, uint32_t sets, uint32_t weights);
// The device's flexible vertex format for a layout.
uint32_t vertexFvf(uint32_t flags, uint32_t sets, uint32_t weights);

class IVertexArray
{
public:
    IVertexArray();
    virtual ~IVertexArray() {}
    // The address of vertex first, or null when the lock fails.
    virtual uint8_t* lock(uint32_t first, uint32_t count) = 0;
    virtual void unlock() = 0;

    // Computes stride and offsets; the set count is cut to 8, weights to 5.
    void setFormat(uint32_t flags, uint32_t sets, uint32_t weights, uint32_t vertexCount);

    // Vertex i from the first locked one. Without a lock nothing is written;
    // an element the layout lacks is not written either.
    void setPosition(uint32_t i, const CVector3& p);
    void setNormal(uint32_t i, const CVector3& n);
    void setDiffuse(uint32_t i, uint32_t argb);
    void setSpecular(uint32_t i, uint32_t argb);
    void setTexCoord(uint32_t i, uint32_t set, float u, float v);

    uint8_t* getLocked() const { return m_locked; }
    uint32_t getFirstLocked() const { return m_firstLocked; }
    uint32_t getFlags() const { return m_flags; }
    uint32_t getStride() const { return m_stride; }
    uint32_t getPositionOffset() const { return m_positionOffset; }
    uint32_t getWeightOffset(uint32_t w) const
    {
        return w < VF_MAX_WEIGHTS ? m_weightOffsets[w] : 0;
    }
    uint32_t getNormalOffset() const { return m_normalOffset; }
    uint32_t getPointSizeOffset() const { return m_pointSizeOffset; }
    uint32_t getDiffuseOffset() const { return m_diffuseOffset; }
    uint32_t getSpecularOffset() const { return m_specularOffset; }
    uint32_t getTexCoordOffset(uint32_t set) const
    {
        return set < VF_MAX_TEXTURE_SETS ? m_texCoordOffsets[set] : 0;
    }
    uint32_t getVertexCount() const { return m_vertexCount; }

protected:
    // Where element offset of vertex i goes, or null without a lock or past
    // the locked range.
    uint8_t* at(uint32_t i, uint32_t offset) const;

    uint8_t* m_locked;
    uint32_t m_firstLocked;
    uint32_t m_lockedCount; // vertices from the first locked one
    uint32_t m_flags;
    uint32_t m_stride;
    uint32_t m_positionOffset;
    uint32_t m_weightOffsets[VF_MAX_WEIGHTS];
    uint32_t m_normalOffset;
    uint32_t m_pointSizeOffset;
    uint32_t m_diffuseOffset;
    uint32_t m_specularOffset;
    uint32_t m_texCoordOffsets[VF_MAX_TEXTURE_SETS];
    uint32_t m_textureSetCount;
    uint32_t m_vertexCount;
    uint32_t m_weightCount;
};

// Vertices in memory, filled first and copied into a device buffer, or kept.
class CVertexArray : public IVertexArray
{
public:
    CVertexArray();
    ~CVertexArray() override;
    // Once per object; false when the size overflows or allocation fails.
    bool create(uint32_t vertexCount, uint32_t flags, uint32_t sets, uint32_t weights);
    // count is not used; a first past the end gives null.
    uint8_t* lock(uint32_t first, uint32_t count) override;
    void unlock() override;
    uint8_t* getBuffer() const { return m_buffer; }

private:
    uint8_t* m_buffer;
};

// A device vertex buffer; made by CRenderer::createVertexBuffer.
class CVertexBuffer : public IVertexArray
{
public:
    // Takes over the buffer's one reference.
    CVertexBuffer(IDirect3DVertexBuffer8* buffer, uint32_t flags, uint32_t sets, uint32_t weights,
                  uint32_t fvf, uint32_t vertexCount, bool dynamic);
    // Unbinds itself from the renderer first.
    ~CVertexBuffer() override;
    // A count of 0 locks to the end; a dynamic buffer discards its contents.
    uint8_t* lock(uint32_t first, uint32_t count) override;
    void unlock() override;

    IDirect3DVertexBuffer8* getBuffer() const { return m_buffer; }
    uint32_t getFvf() const { return m_fvf; }
    bool isDynamic() const { return m_dynamic; }

private:
    CVertexBuffer(const CVertexBuffer&) = delete;
    CVertexBuffer& operator=(const CVertexBuffer&) = delete;

    bool m_dynamic;
    IDirect3DVertexBuffer8* m_buffer;
    uint32_t m_fvf;
};

class IIndexArray
{
public:
    IIndexArray();
    virtual ~IIndexArray() {}
    virtual uint8_t* lock(uint32_t first, uint32_t count) = 0;
    virtual void unlock() = 0;

    void setFormat(uint32_t count, bool use32);
    // Index i from the first locked one, cut to 16 bits for 16-bit indices;
    // nothing is written without a lock.
    void setIndex(uint32_t i, uint32_t value);

    uint8_t* getLocked() const { return m_locked; }
    uint32_t getFirstLocked() const { return m_firstLocked; }
    uint32_t getIndexCount() const { return m_indexCount; }
    bool is32Bit() const { return m_use32; }
    uint32_t getIndexSize() const { return m_use32 ? 4 : 2; }

protected:
    uint8_t* m_locked;
    uint32_t m_firstLocked;
    uint32_t m_lockedCount;
    uint32_t m_indexCount;
    bool m_use32;
};

class CIndexArray : public IIndexArray
{
public:
    CIndexArray();
    ~CIndexArray() override;
    bool create(uint32_t count, bool use32);
    uint8_t* lock(uint32_t first, uint32_t count) override;
    void unlock() override;
    uint8_t* getBuffer() const { return m_buffer; }

private:
    uint8_t* m_buffer;
};

// A device index buffer; made by CRenderer::createIndexBuffer.
class CIndexBuffer : public IIndexArray
{
public:
    CIndexBuffer(IDirect3DIndexBuffer8* buffer, uint32_t count, bool use32);
    // Unbinds itself from the renderer first.
    ~CIndexBuffer() override;
    uint8_t* lock(uint32_t first, uint32_t count) override;
    void unlock() override;
    IDirect3DIndexBuffer8* getBuffer() const { return m_buffer; }

private:
    CIndexBuffer(const CIndexBuffer&) = delete;
    CIndexBuffer& operator=(const CIndexBuffer&) = delete;

    IDirect3DIndexBuffer8* m_buffer;
};
