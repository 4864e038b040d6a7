/*
 * Lays out vertices and indices and gives system-memory arrays and Direct3D 8 buffers one way to
 * be filled. A set of component flags, texture set count and weight count becomes a stride, an FVF
 * code and per-component byte offsets, which have to agree with each other. The caller locks a
 * range, writes through the setters with indices relative to the first locked element, then
 * unlocks. The setters share the locked pointer and count, so a write outside a lock or past its
 * range does nothing.
 */
#include "render/vertex_buffer.h"

#include "render/renderer.h"

#include <cstdlib>
#include <cstring>

namespace
{

uint32_t clampSets(uint32_t sets)
{
    return sets > VF_MAX_TEXTURE_SETS ? VF_MAX_TEXTURE_SETS : sets;
}

uint32_t clampWeights(uint32_t weights)
{
    return weights > VF_MAX_WEIGHTS ? VF_MAX_WEIGHTS : weights;
}

} // namespace

// Adds up component sizes in the order setFormat assigns offsets; a component added to one must be
// added to the other, and to vertexFvf. For example, VF_XYZ, VF_NORMAL and VF_DIFFUSE with one
// texture set and no weights give 12 + 12 + 4 + 8 = 36 bytes.
uint32_t vertexStride(uint32_t flags, uint32_t sets, uint32_t weights)
{
    uint32_t stride = 0;
    // VF_XYZ wins when both position flags are set; vertexFvf and setFormat make the same choice.
    if (flags & VF_XYZ)
        stride += 12;
    else if (flags & VF_XYZRHW)
        stride += 16;
    stride += 4 * clampWeights(weights);
    if (flags & VF_NORMAL)
        stride += 12;
    if (flags & VF_PSIZE)
        stride += 4;
    if (flags & VF_DIFFUSE)
        stride += 4;
    if (flags & VF_SPECULAR)
        stride += 4;
    return stride + 8 * clampSets(sets);
}

uint32_t vertexFvf(uint32_t flags, uint32_t sets, uint32_t weights)
{
    // Indexed by the weight count, since Direct3D encodes blend weights as part of the position
    // type; the clamp bounds the index.
    static const uint32_t BLEND[] = {D3DFVF_XYZ,   D3DFVF_XYZB1, D3DFVF_XYZB2,
                                     D3DFVF_XYZB3, D3DFVF_XYZB4, D3DFVF_XYZB5};
    uint32_t fvf = 0;
    if (flags & VF_XYZ)
        fvf |= BLEND[clampWeights(weights)];
    else if (flags & VF_XYZRHW)
        fvf |= D3DFVF_XYZRHW;
    if (flags & VF_NORMAL)
        fvf |= D3DFVF_NORMAL;
    if (flags & VF_PSIZE)
        fvf |= D3DFVF_PSIZE;
    if (flags & VF_DIFFUSE)
        fvf |= D3DFVF_DIFFUSE;
    if (flags & VF_SPECULAR)
        fvf |= D3DFVF_SPECULAR;
    // The texture count is a number in its own bit field, not a flag: two sets add 0x200. With no
    // size bits set, each set is two floats, matching the 8 bytes in the stride.
    return fvf | (clampSets(sets) << D3DFVF_TEXCOUNT_SHIFT);
}

IVertexArray::IVertexArray()
    : m_locked(nullptr), m_firstLocked(0), m_lockedCount(0), m_flags(0), m_stride(0),
      m_positionOffset(0), m_weightOffsets(), m_normalOffset(0), m_pointSizeOffset(0),
      m_diffuseOffset(0), m_specularOffset(0), m_texCoordOffsets(), m_textureSetCount(0),
      m_vertexCount(0), m_weightCount(0)
{
}

// Counts are clamped first, so the stride computed here equals vertexStride for the same
// arguments, which CVertexArray::create relies on for its allocation size.
void IVertexArray::setFormat(uint32_t flags, uint32_t sets, uint32_t weights, uint32_t vertexCount)
{
    sets = clampSets(sets);
    weights = clampWeights(weights);
    m_flags = flags;
    m_textureSetCount = sets;
    m_weightCount = weights;
    m_vertexCount = vertexCount;
    // An absent component keeps offset 0, which is also where the position lies. The setters
    // therefore test the flags or the set count, never the offset.
    m_positionOffset = m_normalOffset = m_pointSizeOffset = m_diffuseOffset = m_specularOffset = 0;
    std::memset(m_weightOffsets, 0, sizeof(m_weightOffsets));
    std::memset(m_texCoordOffsets, 0, sizeof(m_texCoordOffsets));

    uint32_t stride = 0;
    if (flags & VF_XYZ)
        stride += 12;
    else if (flags & VF_XYZRHW)
        stride += 16;
    // Weights sit directly after the position, as the FVF vertex order demands. With VF_XYZ and
    // two weights they land at 12 and 16, and a normal would follow at 20.
    for (uint32_t w = 0; w < weights; ++w, stride += 4)
        m_weightOffsets[w] = stride;
    if (flags & VF_NORMAL)
    {
        m_normalOffset = stride;
        stride += 12;
    }
    if (flags & VF_PSIZE)
    {
        m_pointSizeOffset = stride;
        stride += 4;
    }
    if (flags & VF_DIFFUSE)
    {
        m_diffuseOffset = stride;
        stride += 4;
    }
    if (flags & VF_SPECULAR)
    {
        m_specularOffset = stride;
        stride += 4;
    }
    for (uint32_t s = 0; s < sets; ++s, stride += 8)
        m_texCoordOffsets[s] = stride;
    m_stride = stride;
}

// Here i counts from the start of the lock: after lock(10, ...), i = 2 addresses vertex 12. Null
// tells the setter to skip the write.
uint8_t* IVertexArray::at(uint32_t i, uint32_t offset) const
{
    if (!m_locked || i >= m_lockedCount)
        return nullptr;
    return m_locked + size_t(i) * m_stride + offset;
}

void IVertexArray::setPosition(uint32_t i, const CVector3& p)
{
    if (!(m_flags & (VF_XYZ | VF_XYZRHW)))
        return;
    uint8_t* d = at(i, m_positionOffset);
    if (!d)
        return;
    const float v[4] = {p.x, p.y, p.z, 1.0f};
    // Untransformed positions take three floats; transformed ones also take the fourth, an rhw of
    // 1.
    std::memcpy(d, v, (m_flags & VF_XYZ) ? 12 : 16);
}

void IVertexArray::setNormal(uint32_t i, const CVector3& n)
{
    uint8_t* d = (m_flags & VF_NORMAL) ? at(i, m_normalOffset) : nullptr;
    if (!d)
        return;
    const float v[3] = {n.x, n.y, n.z};
    std::memcpy(d, v, sizeof(v));
}

void IVertexArray::setDiffuse(uint32_t i, uint32_t argb)
{
    uint8_t* d = (m_flags & VF_DIFFUSE) ? at(i, m_diffuseOffset) : nullptr;
    if (d)
        std::memcpy(d, &argb, 4);
}

void IVertexArray::setSpecular(uint32_t i, uint32_t argb)
{
    uint8_t* d = (m_flags & VF_SPECULAR) ? at(i, m_specularOffset) : nullptr;
    if (d)
        std::memcpy(d, &argb, 4);
}

void IVertexArray::setTexCoord(uint32_t i, uint32_t set, float u, float v)
{
    // The set is checked before it indexes the offset table, whose used entries end at
    // m_textureSetCount.
    uint8_t* d = set < m_textureSetCount ? at(i, m_texCoordOffsets[set]) : nullptr;
    if (!d)
        return;
    const float uv[2] = {u, v};
    std::memcpy(d, uv, sizeof(uv));
}

// ---------------------------------------------------------------------------

CVertexArray::CVertexArray() : m_buffer(nullptr) {}

CVertexArray::~CVertexArray()
{
    std::free(m_buffer);
}

bool CVertexArray::create(uint32_t vertexCount, uint32_t flags, uint32_t sets, uint32_t weights)
{
    // An array is created once; a second call fails and leaves the existing storage alone.
    if (m_buffer)
        return false;
    // Multiplied in 64 bits so that a large request is refused rather than wrapped: 36 bytes times
    // 200,000,000 vertices is 7.2 billion, above UINT32_MAX.
    const uint64_t bytes = uint64_t(vertexStride(flags, sets, weights)) * vertexCount;
    if (bytes > UINT32_MAX)
        return false;
    // Memory starts zeroed. An empty array still gets one byte, so a non-null m_buffer marks it as
    // created.
    m_buffer = static_cast<uint8_t*>(std::calloc(bytes ? size_t(bytes) : 1, 1));
    if (!m_buffer)
        return false;
    setFormat(flags, sets, weights, vertexCount);
    return true;
}

// The count is ignored: the lock reaches to the end of the array. Locking at exactly m_vertexCount
// succeeds with zero writable vertices.
uint8_t* CVertexArray::lock(uint32_t first, uint32_t)
{
    m_firstLocked = first;
    if (!m_buffer || first > m_vertexCount)
    {
        m_locked = nullptr;
        m_lockedCount = 0;
        return nullptr;
    }
    m_locked = m_buffer + size_t(first) * m_stride;
    m_lockedCount = m_vertexCount - first;
    return m_locked;
}

void CVertexArray::unlock()
{
    m_locked = nullptr;
    m_lockedCount = 0;
}

// ---------------------------------------------------------------------------

CVertexBuffer::CVertexBuffer(IDirect3DVertexBuffer8* buffer, uint32_t flags, uint32_t sets,
                             uint32_t weights, uint32_t fvf, uint32_t vertexCount, bool dynamic)
    : m_dynamic(dynamic), m_buffer(buffer), m_fvf(fvf)
{
    setFormat(flags, sets, weights, vertexCount);
}

CVertexBuffer::~CVertexBuffer()
{
    // The renderer compares pointers: a new buffer at this address must not
    // pass for this one.
    if (g_renderer)
        g_renderer->forgetVertexBuffer(this);
    if (m_buffer)
        m_buffer->Release();
}

uint8_t* CVertexBuffer::lock(uint32_t first, uint32_t count)
{
    m_firstLocked = first;
    m_locked = nullptr;
    m_lockedCount = 0;
    // Testing first before subtracting keeps m_vertexCount - first from wrapping; comparing
    // against the remainder avoids overflow in first + count.
    if (!m_buffer || first > m_vertexCount || count > m_vertexCount - first)
        return nullptr;
    BYTE* data = nullptr;
    // The vertex count fits the buffer, whose size was checked at creation.
    if (FAILED(m_buffer->Lock(first * m_stride, count * m_stride, &data,
                              m_dynamic ? D3DLOCK_DISCARD : 0)) ||
        !data)
        return nullptr;
    m_locked = data;
    // A count of 0 stands for everything from first onward. A dynamic buffer is locked with
    // discard, so its earlier contents must not be relied on afterwards.
    m_lockedCount = count ? count : m_vertexCount - first;
    return m_locked;
}

void CVertexBuffer::unlock()
{
    if (m_buffer)
        m_buffer->Unlock();
    m_locked = nullptr;
    m_lockedCount = 0;
}

// ---------------------------------------------------------------------------

IIndexArray::IIndexArray()
    : m_locked(nullptr), m_firstLocked(0), m_lockedCount(0), m_indexCount(0), m_use32(false)
{
}

void IIndexArray::setFormat(uint32_t count, bool use32)
{
    m_indexCount = count;
    m_use32 = use32;
}

void IIndexArray::setIndex(uint32_t i, uint32_t value)
{
    if (!m_locked || i >= m_lockedCount)
        return;
    if (m_use32)
    {
        std::memcpy(m_locked + size_t(i) * 4, &value, 4);
    }
    else
    {
        // 16-bit storage keeps only the low half: 70000 would be stored as 4464, so larger indices
        // need use32.
        const uint16_t v = uint16_t(value);
        std::memcpy(m_locked + size_t(i) * 2, &v, 2);
    }
}

CIndexArray::CIndexArray() : m_buffer(nullptr) {}

CIndexArray::~CIndexArray()
{
    std::free(m_buffer);
}

bool CIndexArray::create(uint32_t count, bool use32)
{
    if (m_buffer)
        return false;
    const uint64_t bytes = uint64_t(count) * (use32 ? 4 : 2);
    if (bytes > UINT32_MAX)
        return false;
    m_buffer = static_cast<uint8_t*>(std::calloc(bytes ? size_t(bytes) : 1, 1));
    if (!m_buffer)
        return false;
    setFormat(count, use32);
    return true;
}

uint8_t* CIndexArray::lock(uint32_t first, uint32_t)
{
    m_firstLocked = first;
    if (!m_buffer || first > m_indexCount)
    {
        m_locked = nullptr;
        m_lockedCount = 0;
        return nullptr;
    }
    m_locked = m_buffer + size_t(first) * getIndexSize();
    m_lockedCount = m_indexCount - first;
    return m_locked;
}

void CIndexArray::unlock()
{
    m_locked = nullptr;
    m_lockedCount = 0;
}

CIndexBuffer::CIndexBuffer(IDirect3DIndexBuffer8* buffer, uint32_t count, bool use32)
    : m_buffer(buffer)
{
    setFormat(count, use32);
}

CIndexBuffer::~CIndexBuffer()
{
    // The renderer drops its reference to this object before the Direct3D buffer is released, for
    // the same reason as in CVertexBuffer.
    if (g_renderer)
        g_renderer->forgetIndexBuffer(this);
    if (m_buffer)
        m_buffer->Release();
}

uint8_t* CIndexBuffer::lock(uint32_t first, uint32_t count)
{
    m_firstLocked = first;
    m_locked = nullptr;
    m_lockedCount = 0;
    if (!m_buffer || first > m_indexCount || count > m_indexCount - first)
        return nullptr;
    const uint32_t size = getIndexSize();
    BYTE* data = nullptr;
    // No discard here, unlike dynamic vertex buffers, so indices outside the written range keep
    // their values.
    if (FAILED(m_buffer->Lock(first * size, count * size, &data, 0)) || !data)
        return nullptr;
    m_locked = data;
    m_lockedCount = count ? count : m_indexCount - first;
    return m_locked;
}

void CIndexBuffer::unlock()
{
    if (m_buffer)
        m_buffer->Unlock();
    m_locked = nullptr;
    m_lockedCount = 0;
}
