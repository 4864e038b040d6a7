/*
 * Checks an indexed draw against the bound buffers, then issues it through fixed-function GL.
 * Validation works on the CPU copies of the index and vertex data and comes first, so a rejected
 * draw changes no GL state. DrawIndexedPrimitive hands the range found by checkDrawRange to the
 * binding step, together with the active stage count that applyDrawStates returns. The GL arrays
 * point straight into the stream's bytes, or into a colour buffer computed for lighting, so that
 * memory must stay in place until glDrawElements returns.
 */
#include "gl_device_class.h"
#include "gl_pipeline.h"

#include <algorithm>
#include <cstring>

namespace platform
{
namespace d3d8
{
namespace
{

// How many indices the primitives read.
uint64_t indexCount(D3DPRIMITIVETYPE type, UINT primitiveCount)
{
    // The sums are 64-bit so a huge count cannot wrap past the range check: 1431655766 triangles
    // would need 2 indices in 32 bits.
    switch (type)
    {
        case D3DPT_POINTLIST:
            return primitiveCount;
        case D3DPT_LINELIST:
            return 2ull * primitiveCount;
        case D3DPT_LINESTRIP:
            return uint64_t(primitiveCount) + 1;
        case D3DPT_TRIANGLELIST:
            return 3ull * primitiveCount;
        default:
            // Strips and fans: the first triangle takes three indices and each later one adds one,
            // so 4 triangles read 6.
            return uint64_t(primitiveCount) + 2;
    }
}

} // namespace

HRESULT CGlDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                        UINT startIndex, UINT primitiveCount)
{
    // Indexed by the D3D type, whose values start at 1; slot 0 only pads, and the range test below
    // keeps the lookup inside the table.
    static const GLenum modes[] = {
        0, GL_POINTS, GL_LINES, GL_LINE_STRIP, GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN};
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !m_stream || !m_indices)
        return D3DERR_INVALIDCALL;
    const VertexLayout layout = layoutOf(m_fvf);
    // A valid layout is at least 12 bytes long, so this also rules out a zero m_stride before
    // checkDrawRange divides by it.
    if (!layout.valid || m_stride < layout.stride)
        return D3DERR_INVALIDCALL;
    // Must stay ahead of the range check, because indexCount gives 2 for an empty strip, not 0.
    if (primitiveCount == 0)
        return D3D_OK;
    DrawRange range;
    if (!checkDrawRange(type, minIndex, vertexCount, startIndex, primitiveCount, range))
        return D3DERR_INVALIDCALL;

    makeCurrent();
    const uint32_t stages = applyDrawStates(layout);
    // Declared here and not in bindVertexArrays because GL keeps only the pointer and reads the
    // colours during glDrawElements.
    std::vector<uint8_t> lit;
    bindVertexArrays(layout, range.highest, stages, lit);
    glDrawElements(modes[type], GLsizei(range.count),
                   range.use32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, range.indices);
    return D3D_OK;
}

bool CGlDevice::checkDrawRange(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                               UINT startIndex, UINT primitiveCount, DrawRange& range) const
{
    const uint64_t count = indexCount(type, primitiveCount);
    const bool use32 = m_indices->format() == D3DFMT_INDEX32;
    const UINT indexSize = use32 ? 4 : 2;
    const std::vector<uint8_t>& indexBytes = m_indices->bytes();
    if (uint64_t(startIndex) + count > indexBytes.size() / indexSize)
        return false;
    const uint64_t available = m_stream->bytes().size() / m_stride;
    // A vertex must lie both in the stream and below the end of the range the caller declared.
    const uint64_t limit = std::min<uint64_t>(available, uint64_t(minIndex) + vertexCount);
    const uint8_t* indices = indexBytes.data() + size_t(startIndex) * indexSize;
    uint64_t highest = 0;
    for (uint64_t i = 0; i < count; ++i)
    {
        uint32_t index;
        if (use32)
            std::memcpy(&index, indices + i * 4, 4);
        else
        {
            uint16_t v;
            std::memcpy(&v, indices + i * 2, 2);
            index = v;
        }
        // Widened before adding, so a large index plus the base cannot wrap round to a small
        // vertex number that passes.
        const uint64_t vertex = uint64_t(index) + m_baseVertex;
        if (vertex < minIndex || vertex >= limit)
            return false;
        highest = std::max(highest, vertex);
    }
    range.count = count;
    range.use32 = use32;
    range.indices = indices;
    range.highest = highest;
    return true;
}

uint32_t CGlDevice::applyDrawStates(const VertexLayout& layout)
{
    DrawSetup setup;
    setup.pretransformed = layout.pretransformed;
    setup.width = m_params.BackBufferWidth;
    setup.height = m_params.BackBufferHeight;
    setup.transforms = m_transforms;
    setup.blackTexture = m_black;
    setup.samplers = m_samplers;
    // The cast gives null for an unset stage, which leaves that entry of setup.textures as it was
    // constructed.
    for (UINT u = 0; u < D3D_MAX_TEXTURE_STAGES; ++u)
        if (CGlTexture* t = dynamic_cast<CGlTexture*>(m_textures[u]))
            setup.textures[u] = {t->name(), t->GetLevelCount()};
    applyRenderStates(m_gl, m_states, layout.pretransformed);
    applyMatrices(setup);
    return applyStages(m_gl, m_states, setup);
}

void CGlDevice::bindVertexArrays(const VertexLayout& layout, uint64_t highest, uint32_t stages,
                                 std::vector<uint8_t>& lit)
{
    // The base vertex is folded into the pointers, so the indices go to GL unchanged: with base
    // 100, index 5 reads vertex 105.
    const uint8_t* base = m_stream->bytes().data() + size_t(m_baseVertex) * m_stride;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, GLsizei(m_stride), base);
    if (layout.hasNormal)
    {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, GLsizei(m_stride), base + layout.normal);
    }
    else
    {
        glDisableClientState(GL_NORMAL_ARRAY);
        // Drawing with an enabled array leaves GL's current value undefined, so the constant is
        // set again for each draw without the array. The white colour below follows the same rule.
        glNormal3f(0.0f, 0.0f, 0.0f);
    }
    const bool lighting = m_states.render[D3DRS_LIGHTING] != 0 && !layout.pretransformed;
    if (lighting)
    {
        // The colours start at the base vertex, as the other arrays do: base 100 and highest 105
        // need 6 entries. Each vertex number includes the base, so the subtraction cannot go below
        // zero.
        lit = litColors(layout, base, size_t(highest - m_baseVertex) + 1);
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 4, lit.data());
    }
    else if (layout.hasDiffuse)
    {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(m_stride), base + layout.diffuse);
    }
    else
    {
        glDisableClientState(GL_COLOR_ARRAY);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    }
    // Without a specular colour (or lit, with no lights) nothing is added.
    const bool specular =
        m_states.render[D3DRS_SPECULARENABLE] != 0 && layout.hasSpecular && !lighting;
    enableFlag(GL_COLOR_SUM, specular);
    if (specular)
    {
        glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
        m_gl.secondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(m_stride),
                                   base + layout.specular);
    }
    else
    {
        glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    }
    for (uint32_t u = 0; u < D3D_MAX_TEXTURE_STAGES; ++u)
    {
        m_gl.clientActiveTexture(GL_TEXTURE0 + u);
        // The low half picks the vertex's coordinate set, so several stages can share one; the
        // high half is the generation mode, read in applyStages.
        const UINT set = m_states.stage[u][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
        if (u < stages && set < layout.sets)
        {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, GLsizei(m_stride), base + layout.texCoord[set]);
        }
        else
        {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    }
    m_gl.clientActiveTexture(GL_TEXTURE0);
}

std::vector<uint8_t> CGlDevice::litColors(const VertexLayout& layout, const uint8_t* base,
                                          size_t n) const
{
    const DWORD* r = m_states.render;
    // Yields 0 when vertex colours are off, the source is the material, or the vertex lacks that
    // colour.
    const auto source = [&](DWORD which, size_t i) -> DWORD
    {
        DWORD c = 0;
        if (!r[D3DRS_COLORVERTEX])
            return 0;
        if (which == D3DMCS_COLOR1 && layout.hasDiffuse)
            std::memcpy(&c, base + i * m_stride + layout.diffuse, 4);
        else if (which == D3DMCS_COLOR2 && layout.hasSpecular)
            std::memcpy(&c, base + i * m_stride + layout.specular, 4);
        return c;
    };
    std::vector<uint8_t> out(n * 4);
    const DWORD ambient = r[D3DRS_AMBIENT];
    for (size_t i = 0; i < n; ++i)
    {
        const DWORD a = source(r[D3DRS_AMBIENTMATERIALSOURCE], i);
        const DWORD e = source(r[D3DRS_EMISSIVEMATERIALSOURCE], i);
        const DWORD d = source(r[D3DRS_DIFFUSEMATERIALSOURCE], i);
        for (int k = 0; k < 3; ++k)
        {
            const unsigned shift = unsigned(8 * k);
            // Emissive plus ambient times material, rounded to nearest: e 32, ambient 128 and a
            // 255 give 32 + 32767 / 255 = 160. Sums above 255 are clamped, as the cast would wrap
            // them.
            const unsigned v = ((e >> shift) & 0xFF) +
                               (((ambient >> shift) & 0xFF) * ((a >> shift) & 0xFF) + 127) / 255;
            out[i * 4 + size_t(k)] = uint8_t(v > 255 ? 255 : v);
        }
        out[i * 4 + 3] = uint8_t(d >> 24);
    }
    return out;
}

} // namespace d3d8
} // namespace platform
