// The renderer's text console: the built-in font's texture, two materials,
// a static vertex buffer with the cells' positions and the runs drawn.
#include "render/console_font.h"
#include "render/image.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace
{

constexpr uint32_t CELL_WIDTH = 8;
constexpr uint32_t CELL_HEIGHT = 16;
constexpr uint32_t FONT_TEXTURE_WIDTH = 256;
constexpr uint32_t FONT_TEXTURE_HEIGHT = 128;
// This gives 256 / 8 = 32 glyphs per row, and 128 / 16 = 8 rows of them, so the texture has room
// for 256 glyphs, one for each byte value.
constexpr uint32_t GLYPHS_PER_ROW = FONT_TEXTURE_WIDTH / CELL_WIDTH;

// Half a pixel up and left of the cell's corner: with the device's pixel
// centres, point sampling then hits every texel at its centre.
constexpr float TEXEL_ALIGN = 0.5f;

// Returns null when the allocation fails. The caller owns the material and must keep the font
// texture alive as long as it.
CTextureMaterial* makeTextMaterial(CTexture* font, bool blended)
{
    CTextureMaterial* m = new (std::nothrow) CTextureMaterial(font, 0);
    if (!m)
        return nullptr;
    m->addRenderState(D3DRS_CULLMODE, 1);
    m->addRenderState(D3DRS_ZENABLE, 0);
    m->addStageState(0, D3DTSS_MINFILTER, 1);
    m->addStageState(0, D3DTSS_MAGFILTER, 1);
    if (blended)
    {
        // The source is weighted by its own colour and the target by the inverse of it, so a black
        // texel leaves the picture behind it and a white one replaces it. No alpha channel is
        // needed, which suits the R5G6B5 font.
        m->addRenderState(D3DRS_ALPHABLENDENABLE, 1);
        m->addRenderState(D3DRS_BLENDOP, 1);
        m->addRenderState(D3DRS_SRCBLEND, 3);
        m->addRenderState(D3DRS_DESTBLEND, 4);
    }
    return m;
}

} // namespace

// The division drops partial cells at the right and bottom: a 640 by 480 back buffer gives 80
// columns and 30 rows.
void CRenderer::initTextConsole()
{
    setupTextConsole(m_backBuffer.getWidth() / CELL_WIDTH, m_backBuffer.getHeight() / CELL_HEIGHT);
}

// Unpacks the font, one bit per pixel, into a 16-bit image and makes the texture from it. Glyph 65
// goes to column 65 % 32 = 1 and row 65 / 32 = 2, so its corner is at pixel (8, 32); drawText must
// use the same arrangement.
bool CRenderer::createTextFont()
{
    CImage image;
    if (!image.create(FONT_TEXTURE_WIDTH, FONT_TEXTURE_HEIGHT, IMAGE_R5G6B5))
        return false;
    uint8_t* pixels = image.pixels();
    for (uint32_t c = 0; c < CONSOLE_FONT_GLYPHS; ++c)
    {
        const uint32_t left = (c % GLYPHS_PER_ROW) * CELL_WIDTH;
        const uint32_t top = (c / GLYPHS_PER_ROW) * CELL_HEIGHT;
        for (uint32_t r = 0; r < CELL_HEIGHT; ++r)
        {
            const uint8_t bits = g_consoleFont8x16[c * CONSOLE_FONT_GLYPH_BYTES + r];
            // Two bytes per texel, with the rows following each other without padding.
            uint8_t* row = pixels + ((top + r) * FONT_TEXTURE_WIDTH + left) * 2;
            for (uint32_t b = 0; b < CELL_WIDTH; ++b)
            {
                // The highest bit is the leftmost pixel. Both bytes of a texel get the same value,
                // all ones or all zeros, so it is pure white or black.
                const uint8_t value = (bits & (0x80 >> b)) ? 0xFF : 0;
                row[2 * b] = value;
                row[2 * b + 1] = value;
            }
        }
    }
    m_textFontTexture = createTexture(&image, 1);
    return m_textFontTexture != nullptr;
}

// Can be called again for a new size: the grid and buffers are rebuilt, while the font texture and
// materials are made once and kept. On failure no grid remains, so printText and drawText do
// nothing.
void CRenderer::setupTextConsole(uint32_t columns, uint32_t rows)
{
    releaseTextConsole();
    if (!m_device)
        return;
    if (!m_textFontTexture && !createTextFont())
        return;
    if (!m_textOpaqueMaterial &&
        !(m_textOpaqueMaterial = makeTextMaterial(m_textFontTexture, false)))
        return;
    if (!m_textBlendedMaterial &&
        !(m_textBlendedMaterial = makeTextMaterial(m_textFontTexture, true)))
        return;

    // The grid decides the final size: rows are cut to what 16-bit indices
    // reach. It is freed again below when a buffer fails.
    if (!m_textGrid.setup(columns, rows))
        return;
    // Everything below is sized by the grid's own numbers, because the requested rows may have
    // been cut.
    columns = m_textGrid.columns();
    rows = m_textGrid.rows();
    const uint32_t cells = m_textGrid.cellCount();

    m_textVertexBuffer = createVertexBuffer({4 * cells, VF_XYZRHW | VF_WRITEONLY, 1, 0});
    // The device buffer is write-only, so this copy in plain memory keeps the positions. drawText
    // adds texture coordinates to it and sends whole vertices from it.
    m_textVertexCopy = new (std::nothrow) CVertexArray();
    if (!m_textVertexBuffer || !m_textVertexCopy ||
        !m_textVertexCopy->create(4 * cells, VF_XYZRHW, 1, 0) ||
        !m_textVertexCopy->lock(0, 4 * cells))
    {
        releaseTextConsole();
        return;
    }
    for (uint32_t row = 0; row < rows; ++row)
        for (uint32_t column = 0; column < columns; ++column)
        {
            // Four corners per cell, clockwise from the top left, already in screen pixels. The
            // cell at column 2, row 1 spans 15.5 to 23.5 across and 15.5 to 31.5 down. Only the
            // copy is filled here; the device buffer gets its vertices in drawText.
            const uint32_t v = 4 * (row * columns + column);
            const float x0 = float(CELL_WIDTH * column) - TEXEL_ALIGN;
            const float y0 = float(CELL_HEIGHT * row) - TEXEL_ALIGN;
            const float x1 = x0 + float(CELL_WIDTH), y1 = y0 + float(CELL_HEIGHT);
            m_textVertexCopy->setPosition(v, CVector3(x0, y0, 1.0f));
            m_textVertexCopy->setPosition(v + 1, CVector3(x1, y0, 1.0f));
            m_textVertexCopy->setPosition(v + 2, CVector3(x1, y1, 1.0f));
            m_textVertexCopy->setPosition(v + 3, CVector3(x0, y1, 1.0f));
        }
    m_textVertexCopy->unlock();

    m_textIndexBuffer = createIndexBuffer(6 * cells, VF_WRITEONLY, false);
    if (!m_textIndexBuffer || !m_textIndexBuffer->lock(0, 6 * cells))
    {
        releaseTextConsole();
        return;
    }
    for (uint32_t k = 0; k < cells; ++k)
    {
        // Two triangles share the diagonal from top left to bottom right; cell 1 gets the indices
        // 4, 5, 6 and 4, 6, 7. As cells follow each other in order, a run of cells is one unbroken
        // range of indices.
        const uint32_t v = 4 * k, i = 6 * k;
        m_textIndexBuffer->setIndex(i, v);
        m_textIndexBuffer->setIndex(i + 1, v + 1);
        m_textIndexBuffer->setIndex(i + 2, v + 2);
        m_textIndexBuffer->setIndex(i + 3, v);
        m_textIndexBuffer->setIndex(i + 4, v + 2);
        m_textIndexBuffer->setIndex(i + 5, v + 3);
    }
    m_textIndexBuffer->unlock();
}

// Also cleans up after a half-finished setup and may be repeated, since the pointers are cleared
// and deleting null does nothing. The font texture and materials stay for the next setup.
void CRenderer::releaseTextConsole()
{
    m_textGrid.release();
    delete m_textVertexBuffer;
    m_textVertexBuffer = nullptr;
    delete m_textIndexBuffer;
    m_textIndexBuffer = nullptr;
    delete m_textVertexCopy;
    m_textVertexCopy = nullptr;
}

// The materials go before the font texture they were made with.
void CRenderer::destroyTextConsole()
{
    releaseTextConsole();
    delete m_textBlendedMaterial;
    m_textBlendedMaterial = nullptr;
    delete m_textOpaqueMaterial;
    m_textOpaqueMaterial = nullptr;
    delete m_textFontTexture;
    m_textFontTexture = nullptr;
}

// Printed text stays on screen from one drawText to the next until it is cleared here or
// overwritten.
void CRenderer::clearText()
{
    m_textGrid.clear();
}

void CRenderer::printText(uint32_t column, uint32_t row, const char* format, ...)
{
    if (!m_textGrid.hasGrid())
        return;
    va_list args;
    va_start(args, format);
    m_textGrid.vprintf(column, row, format, args);
    va_end(args);
}

// Works in two passes over the runs of non-empty cells: the first uploads their vertices if the
// grid is dirty, the second draws them. Empty cells cost neither uploads nor triangles.
void CRenderer::drawText(bool blended)
{
    if (!m_textGrid.hasGrid() || m_textGrid.clean())
        return;
    uint32_t first = 0, end = 0;
    if (m_textGrid.dirty())
    {
        const uint32_t stride = m_textVertexCopy->getStride();
        for (uint32_t from = 0; m_textGrid.nextRun(from, &first, &end); from = end)
        {
            // A failed lock returns before the dirty flag is reset, so the next call tries the
            // upload again.
            const uint32_t vertices = 4 * (end - first);
            if (!m_textVertexCopy->lock(4 * first, vertices))
                return;
            for (uint32_t k = first; k < end; ++k)
            {
                const uint32_t c = m_textGrid.cellAt(k);
                // For 'A', code 65, this gives u = 8 / 256 = 0.03125 and v = 32 / 128 = 0.25.
                const float u = float((c % GLYPHS_PER_ROW) * CELL_WIDTH) / FONT_TEXTURE_WIDTH;
                const float v = float((c / GLYPHS_PER_ROW) * CELL_HEIGHT) / FONT_TEXTURE_HEIGHT;
                const float du = float(CELL_WIDTH) / FONT_TEXTURE_WIDTH;
                const float dv = float(CELL_HEIGHT) / FONT_TEXTURE_HEIGHT;
                // Setters count from the first locked vertex, not from the start of the buffer.
                const uint32_t i = 4 * (k - first);
                m_textVertexCopy->setTexCoord(i, 0, u, v);
                m_textVertexCopy->setTexCoord(i + 1, 0, u + du, v);
                m_textVertexCopy->setTexCoord(i + 2, 0, u + du, v + dv);
                m_textVertexCopy->setTexCoord(i + 3, 0, u, v + dv);
            }
            m_textVertexCopy->unlock();
            // Locking the copy again yields the address of the run's first vertex, the same place
            // the device buffer is locked at.
            const uint8_t* source = m_textVertexCopy->lock(4 * first, vertices);
            uint8_t* target = m_textVertexBuffer->lock(4 * first, vertices);
            if (source && target)
                std::memcpy(target, source, size_t(vertices) * stride);
            m_textVertexBuffer->unlock();
            m_textVertexCopy->unlock();
            if (!target)
                return;
        }
        m_textGrid.setDirty(false);
    }

    setIndexBuffer(m_textIndexBuffer);
    setVertexBuffer(m_textVertexBuffer);
    setVertexShader(nullptr);
    CMaterial* material = blended ? m_textBlendedMaterial : m_textOpaqueMaterial;
    useMaterial(material);
    // Six indices and two triangles per cell: a run from cell 3 up to, but not including, 8 starts
    // at index 18 and draws 10 triangles.
    for (uint32_t from = 0; m_textGrid.nextRun(from, &first, &end); from = end)
        drawIndexed(6 * first, 2 * (end - first), D3DPT_TRIANGLELIST);
    releaseMaterial(material);
}
