// Scenes, the lazy buffer and format bindings, the indexed draw with its
// counters, lazy material switching, and buffer creation.
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"

#include <new>

namespace
{

// Vertices the device reads for n primitives, shared ones counted again: 4 triangles take 12 as a
// list but 6 as a strip or fan. Zero is handled first, or a strip of nothing would count 1 or 2.
uint32_t verticesOf(D3DPRIMITIVETYPE type, uint32_t n)
{
    if (n == 0)
        return 0;
    switch (type)
    {
        case D3DPT_POINTLIST:
            return n;
        case D3DPT_LINELIST:
            return 2 * n;
        case D3DPT_LINESTRIP:
            return n + 1;
        case D3DPT_TRIANGLELIST:
            return 3 * n;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            return n + 2;
        default:
            return 0;
    }
}

} // namespace

void CRenderer::beginScene()
{
    // Restarts the frame-rate clock at the first scene, so that loading time before it does not
    // drag the average down.
    if (m_firstScene)
    {
        m_firstScene = false;
        m_frameRateClock = GetTickCount();
    }
    m_primitivesThisFrame = 0;
    m_verticesThisFrame = 0;
    if (m_device)
        m_device->BeginScene();
}

void CRenderer::endScene()
{
    if (m_device)
        m_device->EndScene();
}

// Only notes the buffer; drawIndexed binds it. The vertex format is not marked dirty here, so when
// drawing without a shader, call setVertexShader with null after switching to a buffer of another
// format.
void CRenderer::setVertexBuffer(CVertexBuffer* buffer)
{
    if (buffer == m_vertexBuffer)
        return;
    m_vertexBuffer = buffer;
    m_vertexBufferDirty = true;
}

void CRenderer::setVertexShader(IVertexShader* shader)
{
    // Null is never skipped: it stands for the vertex buffer's own format, which may have changed
    // since the last draw.
    if (shader && shader == m_vertexShader)
        return;
    m_vertexShader = shader;
    m_vertexShaderDirty = true;
}

void CRenderer::setIndexBuffer(CIndexBuffer* buffer)
{
    if (buffer == m_indexBuffer)
        return;
    m_indexBuffer = buffer;
    m_indexBufferDirty = true;
}

// Sends whichever bindings changed since the last draw, then draws. Without a device or either
// buffer it does nothing and counts nothing.
void CRenderer::drawIndexed(uint32_t startIndex, uint32_t primitiveCount, D3DPRIMITIVETYPE type)
{
    if (!m_device || !m_vertexBuffer || !m_indexBuffer)
        return;
    if (m_vertexBufferDirty)
    {
        m_device->SetStreamSource(0, m_vertexBuffer->getBuffer(), m_vertexBuffer->getStride());
        m_vertexBufferDirty = false;
    }
    if (m_vertexShaderDirty)
    {
        // Both a shader handle and a fixed vertex format go through this one call.
        m_device->SetVertexShader(m_vertexShader ? m_vertexShader->getHandle()
                                                 : m_vertexBuffer->getFvf());
        m_vertexShaderDirty = false;
    }
    if (m_indexBufferDirty)
    {
        m_device->SetIndices(m_indexBuffer->getBuffer(), 0);
        m_indexBufferDirty = false;
    }
    m_primitivesThisFrame += primitiveCount;
    m_verticesThisFrame += verticesOf(type, primitiveCount);
    m_device->DrawIndexedPrimitive(type, 0, m_vertexBuffer->getVertexCount(), startIndex,
                                   primitiveCount);
}

// Switches materials with as few state changes as possible. Using, releasing and again using the
// same material neither restores nor applies anything, because its states were left on the device.
void CRenderer::useMaterial(CMaterial* material)
{
    if (material != m_currentMaterial)
    {
        // The restore must come before the new material's apply, or it would overwrite what that
        // one sets.
        if (m_materialReleased && m_currentMaterial)
            m_currentMaterial->restore(this);
        m_currentMaterial = material;
        if (material)
            material->apply(this);
    }
    m_materialReleased = false;
}

// Only marks the material as released; its states stay until another is used. On a second release
// in a row, the one still pending is restored and the new one takes its place as pending.
void CRenderer::releaseMaterial(CMaterial* material)
{
    if (m_materialReleased)
    {
        if (m_currentMaterial)
            m_currentMaterial->restore(this);
        m_currentMaterial = material;
        return;
    }
    m_materialReleased = true;
    m_currentMaterial = material;
}

// To be called while the material still exists, since restore runs on it. A pointer left behind
// would be used by the next switch.
void CRenderer::forgetMaterial(CMaterial* material)
{
    if (!material || material != m_currentMaterial)
        return;
    // Its states are still on the device: put back what it replaced.
    material->restore(this);
    m_currentMaterial = nullptr;
    m_materialReleased = false;
}

void CRenderer::forgetTexture(CTexture* texture)
{
    if (!texture)
        return;
    // Goes through all stages because one texture may be bound to several.
    for (uint32_t stage = 0; stage < STAGES; ++stage)
    {
        if (m_textures[stage] != texture)
            continue;
        m_textures[stage] = nullptr;
        // The device holds a reference to the texture until it is replaced.
        if (m_device)
            m_device->SetTexture(stage, nullptr);
    }
    // Erasing moves the next entry into position i, so i advances only when nothing was removed.
    for (size_t i = 0; i < m_textureList.size();)
    {
        if (m_textureList[i].texture == texture)
            m_textureList.erase(m_textureList.begin() + long(i));
        else
            ++i;
    }
}

void CRenderer::forgetVertexBuffer(CVertexBuffer* buffer)
{
    if (!buffer || buffer != m_vertexBuffer)
        return;
    m_vertexBuffer = nullptr;
    m_vertexBufferDirty = true;
    // The format in use may have come from this buffer, so it is sent again with the next one.
    m_vertexShaderDirty = true;
    if (m_device)
        m_device->SetStreamSource(0, nullptr, 0);
}

// Drops the binding if this buffer is the current one; drawIndexed then does nothing until another
// is set.
void CRenderer::forgetIndexBuffer(CIndexBuffer* buffer)
{
    if (!buffer || buffer != m_indexBuffer)
        return;
    m_indexBuffer = nullptr;
    m_indexBufferDirty = true;
    if (m_device)
        m_device->SetIndices(nullptr, 0);
}

CVertexBuffer* CRenderer::createVertexBuffer(CVertexFormat format)
{
    if (!m_device)
        return nullptr;
    const uint32_t fvf = vertexFvf(format.flags, format.textureSets, format.weights);
    // Multiplied in 64 bits so that the check below can see an overflow: 32 bytes times 134217728
    // vertices is 2^32, which would wrap to 0 in 32 bits.
    const uint64_t bytes =
        uint64_t(vertexStride(format.flags, format.textureSets, format.weights)) *
        format.vertexCount;
    if (bytes == 0 || bytes > UINT32_MAX)
        return nullptr;
    DWORD usage = 0;
    if (format.flags & VF_WRITEONLY)
        usage |= D3DUSAGE_WRITEONLY;
    if (format.flags & VF_DYNAMIC)
        usage |= D3DUSAGE_DYNAMIC;
    if (format.flags & VF_POINTS)
        usage |= D3DUSAGE_POINTS;
    // Direct3D 8 does not allow dynamic buffers in the managed pool, so those go to the default
    // pool.
    const bool dynamic = (format.flags & VF_DYNAMIC) != 0;
    IDirect3DVertexBuffer8* buffer = nullptr;
    if (FAILED(m_device->CreateVertexBuffer(
            UINT(bytes), usage, fvf, dynamic ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &buffer)) ||
        !buffer)
        return nullptr;
    CVertexBuffer* vb = new (std::nothrow) CVertexBuffer(
        buffer, format.flags, format.textureSets, format.weights, fvf, format.vertexCount, dynamic);
    // With no wrapper to hold it, the device buffer would leak.
    if (!vb)
        buffer->Release();
    return vb;
}

// Indices take 2 or 4 bytes; the 2-byte kind reaches no further than vertex 65535. A count of 0 is
// refused, and the caller receives the new wrapper.
CIndexBuffer* CRenderer::createIndexBuffer(uint32_t count, uint32_t flags, bool use32)
{
    if (!m_device)
        return nullptr;
    const uint64_t bytes = uint64_t(count) * (use32 ? 4 : 2);
    if (bytes == 0 || bytes > UINT32_MAX)
        return nullptr;
    DWORD usage = 0;
    if (flags & VF_WRITEONLY)
        usage |= D3DUSAGE_WRITEONLY;
    if (flags & VF_DYNAMIC)
        usage |= D3DUSAGE_DYNAMIC;
    IDirect3DIndexBuffer8* buffer = nullptr;
    if (m_device->CreateIndexBuffer(UINT(bytes), usage, use32 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                    D3DPOOL_DEFAULT, &buffer) != D3D_OK ||
        !buffer)
        return nullptr;
    CIndexBuffer* ib = new (std::nothrow) CIndexBuffer(buffer, count, use32);
    if (!ib)
        buffer->Release();
    return ib;
}
