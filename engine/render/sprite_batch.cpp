/*
 * Collects textured screen rectangles and draws them with as few calls as their order allows.
 * Setting or adding a quad changes only memory and marks the batch as not filled; the next draw
 * rebuilds the vertices in a memory copy, moves them to the device buffer and then issues one call
 * for each run of neighbouring quads with the same texture. The index buffer is written once by
 * init, since the corner pattern never changes. init has to succeed before quads can be added, and
 * it refuses a batch that is already set up.
 */
#include "render/material.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

CSpriteBatch::CSpriteBatch()
    : m_count(0), m_capacity(0), m_quads(nullptr), m_vertexBuffer(nullptr), m_indexBuffer(nullptr),
      m_vertexCopy(nullptr), m_material(nullptr), m_externalMaterial(false), m_filled(false),
      m_coloured(false)
{
}

CSpriteBatch::~CSpriteBatch()
{
    releaseAll();
}

// Also serves as the clean-up for a half-finished init, so every member may still be null here. A
// material passed in by the caller is forgotten, not deleted.
void CSpriteBatch::releaseAll()
{
    delete m_vertexBuffer;
    m_vertexBuffer = nullptr;
    delete m_indexBuffer;
    m_indexBuffer = nullptr;
    delete m_vertexCopy;
    m_vertexCopy = nullptr;
    if (!m_externalMaterial)
        delete m_material;
    m_material = nullptr;
    m_externalMaterial = false;
    if (m_quads)
    {
        // Runs over the capacity, not the count, because init allocates every quad up front. Slots
        // that init did not reach are null from calloc, which free accepts.
        for (uint32_t i = 0; i < m_capacity; ++i)
            std::free(m_quads[i]);
        std::free(m_quads);
    }
    m_quads = nullptr;
    m_count = 0;
    m_capacity = 0;
    m_filled = false;
    m_coloured = false;
}

// SPRITE_COLOR and SPRITE_DYNAMIC shape the buffers in every case, while the filter and blend
// flags count only when the batch makes its own material. A material passed in must outlive its
// use here.
bool CSpriteBatch::init(uint32_t capacity, uint32_t flags, CMaterial* material)
{
    // A failed init leaves nothing behind, so only a batch in use refuses.
    if (m_quads || !g_renderer || capacity == 0 || capacity > MAX_QUADS)
        return false;
    m_capacity = capacity;

    // The indices are 16 bits wide, so the highest vertex number, 4 * capacity - 1, has to stay
    // within 65535.
    m_indexBuffer = g_renderer->createIndexBuffer(6 * capacity, VF_WRITEONLY, false);
    if (!m_indexBuffer || !m_indexBuffer->lock(0, 6 * capacity))
    {
        releaseAll();
        return false;
    }
    for (uint32_t q = 0; q < capacity; ++q)
    {
        // Two triangles share the diagonal from corner 0 to corner 2. Quad 1 has v = 4 and i = 6,
        // so indices 6 to 11 become 4, 5, 6, 4, 6, 7.
        const uint32_t v = 4 * q, i = 6 * q;
        m_indexBuffer->setIndex(i, v);
        m_indexBuffer->setIndex(i + 1, v + 1);
        m_indexBuffer->setIndex(i + 2, v + 2);
        m_indexBuffer->setIndex(i + 3, v);
        m_indexBuffer->setIndex(i + 4, v + 2);
        m_indexBuffer->setIndex(i + 5, v + 3);
    }
    m_indexBuffer->unlock();

    m_coloured = (flags & SPRITE_COLOR) != 0;
    // XYZRHW positions are already in screen pixels, so no transform touches them.
    uint32_t format = VF_XYZRHW | VF_WRITEONLY;
    if (m_coloured)
        format |= VF_DIFFUSE;
    if (flags & SPRITE_DYNAMIC)
        format |= VF_DYNAMIC;
    m_vertexBuffer = g_renderer->createVertexBuffer({4 * capacity, format, 1, 0});
    // The memory copy needs the device buffer's format, because fillVertices moves whole vertices
    // with a single memcpy: 28 bytes each with colour, 24 without.
    m_vertexCopy = new (std::nothrow) CVertexArray();
    if (!m_vertexBuffer || !m_vertexCopy || !m_vertexCopy->create(4 * capacity, format, 1, 0))
    {
        releaseAll();
        return false;
    }

    if (material)
    {
        m_material = material;
        m_externalMaterial = true;
    }
    else
    {
        m_material = new (std::nothrow) CMaterial();
        if (!m_material)
        {
            releaseAll();
            return false;
        }
        // With depth testing and culling off, quads paint in the order they were added, and a
        // mirrored rectangle still shows.
        m_material->addRenderState(D3DRS_ZENABLE, 0);
        m_material->addRenderState(D3DRS_CULLMODE, 1);
        // Anisotropic wins if both filter flags are set; with neither, the filter is point
        // sampling.
        const uint32_t filter = (flags & SPRITE_ANISOTROPIC) ? 3 : (flags & SPRITE_LINEAR) ? 2 : 1;
        m_material->addStageState(0, D3DTSS_MINFILTER, filter);
        m_material->addStageState(0, D3DTSS_MAGFILTER, filter);
        if (flags & SPRITE_BLEND)
        {
            // Ordinary alpha blending: source times its alpha plus destination times one minus
            // that alpha.
            m_material->addRenderState(D3DRS_ALPHABLENDENABLE, 1);
            m_material->addRenderState(D3DRS_BLENDOP, 1);
            m_material->addRenderState(D3DRS_SRCBLEND, 5);
            m_material->addRenderState(D3DRS_DESTBLEND, 6);
        }
        m_material->addStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, 2);
        if (m_coloured)
        {
            // Multiplies the texture by the vertex colour, so white leaves it unchanged.
            m_material->addStageState(0, D3DTSS_COLORARG2, 0);
            m_material->addStageState(0, D3DTSS_COLOROP, 4);
            m_material->addStageState(0, D3DTSS_ALPHAARG2, 0);
            m_material->addStageState(0, D3DTSS_ALPHAOP, 4);
        }
        else
        {
            // Without vertex colours, the texture's colour and alpha are taken as they are.
            m_material->addStageState(0, D3DTSS_COLOROP, 2);
            m_material->addStageState(0, D3DTSS_ALPHAOP, 2);
        }
    }

    m_quads = static_cast<CSpriteQuad**>(std::calloc(capacity, sizeof(CSpriteQuad*)));
    if (!m_quads)
    {
        releaseAll();
        return false;
    }
    for (uint32_t i = 0; i < capacity; ++i)
    {
        CSpriteQuad* quad = static_cast<CSpriteQuad*>(std::calloc(1, sizeof(CSpriteQuad)));
        if (!quad)
        {
            releaseAll();
            return false;
        }
        // White keeps the texture's own colours for quads placed by setSprite, which sets no
        // colour.
        for (Color& c : quad->colors)
            c = 0xFFFFFFFF;
        m_quads[i] = quad;
    }
    return true;
}

// Leaves m_filled false if either lock fails, so draw skips this time and tries again on its next
// call.
void CSpriteBatch::fillVertices()
{
    // A lock of length zero would mean the whole buffer, so an empty batch counts as filled
    // without locking.
    if (m_count == 0)
    {
        m_filled = true;
        return;
    }
    const uint32_t vertices = 4 * m_count;
    if (!m_vertexCopy->lock(0, vertices))
        return;
    for (uint32_t q = 0; q < m_count; ++q)
    {
        const CSpriteQuad& quad = *m_quads[q];
        const uint32_t v = 4 * q;
        // The corners run top left, top right, bottom right, bottom left. The texture coordinates
        // below must keep the same order.
        m_vertexCopy->setPosition(v, CVector3(quad.x0, quad.y0, 1.0f));
        m_vertexCopy->setPosition(v + 1, CVector3(quad.x1, quad.y0, 1.0f));
        m_vertexCopy->setPosition(v + 2, CVector3(quad.x1, quad.y1, 1.0f));
        m_vertexCopy->setPosition(v + 3, CVector3(quad.x0, quad.y1, 1.0f));
        if (m_coloured)
            for (uint32_t n = 0; n < 4; ++n)
                m_vertexCopy->setDiffuse(v + n, quad.colors[n]);
        const CSprite& s = quad.sprite;
        m_vertexCopy->setTexCoord(v, 0, s.u0, s.v0);
        m_vertexCopy->setTexCoord(v + 1, 0, s.u1, s.v0);
        m_vertexCopy->setTexCoord(v + 2, 0, s.u1, s.v1);
        m_vertexCopy->setTexCoord(v + 3, 0, s.u0, s.v1);
    }
    uint8_t* target = m_vertexBuffer->lock(0, vertices);
    if (target)
        std::memcpy(target, m_vertexCopy->getBuffer(),
                    size_t(vertices) * m_vertexCopy->getStride());
    m_vertexBuffer->unlock();
    m_vertexCopy->unlock();
    m_filled = target != nullptr;
}

void CSpriteBatch::draw()
{
    if (!m_quads || !g_renderer)
        return;
    if (!m_filled)
        fillVertices();
    if (!m_filled)
        return; // the device buffer would show stale quads
    g_renderer->useMaterial(m_material);
    g_renderer->setIndexBuffer(m_indexBuffer);
    g_renderer->setVertexBuffer(m_vertexBuffer);
    g_renderer->setVertexShader(nullptr);
    // Textures A, A, B give drawIndexed(0, 4) and then drawIndexed(12, 2). Only neighbours are
    // merged: sorting by texture would change which quad covers which.
    for (uint32_t j = 0; j < m_count;)
    {
        CTexture* texture = m_quads[j]->sprite.texture;
        uint32_t i = j + 1;
        while (i < m_count && m_quads[i]->sprite.texture == texture)
            ++i;
        g_renderer->setTexture(0, texture);
        g_renderer->drawIndexed(6 * j, 2 * (i - j), D3DPT_TRIANGLELIST);
        j = i;
    }
    g_renderer->releaseMaterial(m_material);
}

// An index equal to the count appends, and a larger one is refused so that no unset quad lies
// between drawn ones. The sprite is copied with its texture pointer, so later changes to the
// original do not reach the quad. Colours stay as the slot last had them.
void CSpriteBatch::setSprite(uint32_t index, const CSprite* sprite, const float rect[4])
{
    if (!m_quads || !sprite || !rect || index >= m_capacity || index > m_count)
        return;
    CSpriteQuad* quad = m_quads[index];
    quad->x0 = rect[0];
    quad->y0 = rect[1];
    quad->x1 = rect[2];
    quad->y1 = rect[3];
    quad->sprite = *sprite;
    if (index == m_count)
        ++m_count;
    m_filled = false;
}

// Failure is reported as m_capacity, which is never a valid index, so callers compare the result
// with the capacity and not with zero.
uint32_t CSpriteBatch::add(const CSprite* sprite, const float rect[4], Color color)
{
    // Nothing to draw with: no quad, rather than one sampling whatever
    // texture the stage holds.
    if (!m_quads || m_count >= m_capacity || !sprite || !sprite->texture)
        return m_capacity;
    const uint32_t index = m_count;
    setSprite(index, sprite, rect);
    for (Color& c : m_quads[index]->colors)
        c = color;
    return index;
}

uint32_t CSpriteBatch::addSprite(const CSprite* sprite, float x, float y, Color color)
{
    if (!sprite || !sprite->texture)
        return m_capacity;
    // Draws at the texture's own scale: on a 256-pixel-wide texture, u from 0.25 to 0.5 covers 256
    // * 0.25 = 64 pixels.
    const float width = float(sprite->texture->getWidth());
    const float height = float(sprite->texture->getHeight());
    const float rect[4] = {x, y, x + width * (sprite->u1 - sprite->u0),
                           y + height * (sprite->v1 - sprite->v0)};
    return add(sprite, rect, color);
}

uint32_t CSpriteBatch::addQuad(const CSprite* sprite, const float rect[4], Color color)
{
    // setSprite would ignore a null rect, yet add would still return an index, so it is stopped
    // here.
    if (!rect)
        return m_capacity;
    return add(sprite, rect, color);
}

// The quads stay allocated for reuse. m_filled need not change, as draw loops over no quads and
// the next setSprite resets it.
void CSpriteBatch::clear()
{
    m_count = 0;
}
