// The text console, the sprite batch, banks and fonts on the recording
// device: buffers, locks, draws, materials and what the buffers hold.
#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/console_font.h"
#include "render/font.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/sprite.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"
#include "testing/render_testing.h"
#include "twod_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace fixtures;
using platform::CFakeD3D8;

namespace
{

// Each test runs against a hidden 640 x 480 renderer opened on the recording device. The call list
// is emptied after the opening, so a test sees the calls it causes itself. Whatever a test makes
// must be freed before TearDown counts the live objects.
class TwodFake : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fake.install();
        // A fatal assertion in the helper returns from the helper alone; this macro makes SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(render_testing::openHiddenRenderer(640, 480, 0));
        m_renderer = g_renderer;
        m_fake.calls.clear();
    }

    void TearDown() override
    {
        render_testing::closeRenderer();
        EXPECT_EQ(m_fake.liveObjects(), 0);
        m_fake.uninstall();
    }

    std::vector<std::string> calls(const std::string& prefix) const
    {
        return m_fake.callsStartingWith(prefix);
    }

    uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset)
    {
        uint32_t v;
        std::memcpy(&v, &bytes[offset], 4);
        return v;
    }
    uint16_t shortAt(const std::vector<uint8_t>& bytes, size_t offset)
    {
        uint16_t v;
        std::memcpy(&v, &bytes[offset], 2);
        return v;
    }
    std::vector<float> floats(const std::vector<uint8_t>& bytes, size_t offset, size_t n)
    {
        std::vector<float> out(n);
        std::memcpy(out.data(), &bytes[offset], 4 * n);
        return out;
    }
    const std::vector<uint8_t>& bytesOf(CVertexBuffer* vb)
    {
        const std::vector<uint8_t>* b = m_fake.bufferBytes(vb->getBuffer());
        EXPECT_NE(b, nullptr);
        // ASSERT_NE needs a function that returns void, so a missing buffer is reported with
        // EXPECT_NE and an empty vector is returned. Being static, it keeps the returned reference
        // valid.
        static const std::vector<uint8_t> none;
        return b ? *b : none;
    }
    const std::vector<uint8_t>& bytesOf(CIndexBuffer* ib)
    {
        const std::vector<uint8_t>* b = m_fake.bufferBytes(ib->getBuffer());
        EXPECT_NE(b, nullptr);
        static const std::vector<uint8_t> none;
        return b ? *b : none;
    }

    CFakeD3D8 m_fake;
    CRenderer* m_renderer = nullptr;
};

using Entries = std::vector<std::vector<uint32_t>>;

// Keeps the material's own order, so comparing two lists also checks the order in which the states
// are held.
Entries renderEntries(const CMaterial* m)
{
    Entries out;
    for (const auto& e : m->getRenderStates())
        out.push_back({e.state, e.value});
    return out;
}

Entries stageEntries(const CMaterial* m)
{
    Entries out;
    for (const auto& e : m->getStageStates())
        out.push_back({e.stage, e.type, e.value});
    return out;
}

// ---- text console -----------------------------------------------------------

TEST_F(TwodFake, ConsoleSetUpBuffersFontAndMaterials)
{
    // The grid follows from the display mode: cells of 8 x 16 give 640 / 8 = 80 columns and 480 /
    // 16 = 30 rows.
    m_renderer->initTextConsole();
    const CTextGrid& grid = m_renderer->getTextGrid();
    ASSERT_TRUE(grid.hasGrid());
    EXPECT_EQ(grid.columns(), 80u);
    EXPECT_EQ(grid.rows(), 30u);
    // The font: 256 x 128 R5G6B5, one level, managed.
    EXPECT_EQ(calls("CreateTexture"),
              (std::vector<std::string>{"CreateTexture(256, 128, 1, 0x0, 23, 1)"}));
    // 4 vertices of 24 bytes per cell, write-only, managed; 6 16-bit indices
    // per cell in the default pool.
    EXPECT_EQ(calls("CreateVertexBuffer"),
              (std::vector<std::string>{"CreateVertexBuffer(230400, 0x8, 0x104, 1)"}));
    // 80 x 30 = 2,400 cells: 2,400 x 4 x 24 = 230,400 bytes of vertices and 2,400 x 6 x 2 = 28,800
    // bytes of indices.
    EXPECT_EQ(calls("CreateIndexBuffer"),
              (std::vector<std::string>{"CreateIndexBuffer(28800, 0x8, 101, 0)"}));

    // The font texture holds every glyph bit: white lit, black unlit.
    UINT pitch = 0;
    const std::vector<uint8_t>* texels =
        m_fake.textureLevel(m_renderer->getTextFontTexture()->getTexture(), 0, &pitch);
    ASSERT_NE(texels, nullptr);
    // Mismatches are counted and checked once, since a check per texel could print 32,768
    // failures.
    uint32_t wrong = 0;
    for (uint32_t c = 0; c < 256; ++c)
        for (uint32_t r = 0; r < 16; ++r)
            for (uint32_t b = 0; b < 8; ++b)
            {
                // The texture holds 32 glyphs a row, each 8 x 16. 'A' is 65, so it starts at x =
                // (65 % 32) x 8 = 8 and y = (65 / 32) x 16 = 32.
                const uint32_t x = (c % 32) * 8 + b, y = (c / 32) * 16 + r;
                // A glyph has 16 bytes, one per row, with the leftmost pixel in the highest bit.
                const bool lit = (g_consoleFont8x16[16 * c + r] >> (7 - b)) & 1;
                wrong += shortAt(*texels, y * pitch + 2 * x) != (lit ? 0xFFFF : 0);
            }
    EXPECT_EQ(wrong, 0u);

    const Entries stage = {{0, D3DTSS_TEXTURETRANSFORMFLAGS, 2},
                           {0, D3DTSS_COLOROP, 4},
                           {0, D3DTSS_ALPHAOP, 4},
                           {0, D3DTSS_COLORARG1, 2},
                           {0, D3DTSS_COLORARG2, 0},
                           {0, D3DTSS_ALPHAARG1, 2},
                           {0, D3DTSS_ALPHAARG2, 0},
                           {0, D3DTSS_MINFILTER, 1},
                           {0, D3DTSS_MAGFILTER, 1}};
    for (bool blended : {false, true})
    {
        const CMaterial* m = m_renderer->getTextMaterial(blended);
        ASSERT_NE(m, nullptr);
        Entries render = {{D3DRS_CULLMODE, 1}, {D3DRS_ZENABLE, 0}};
        if (blended)
            render.insert(render.end(), {{D3DRS_ALPHABLENDENABLE, 1},
                                         {D3DRS_BLENDOP, 1},
                                         {D3DRS_SRCBLEND, 3},
                                         {D3DRS_DESTBLEND, 4}});
        EXPECT_EQ(renderEntries(m), render) << blended;
        EXPECT_EQ(stageEntries(m), stage) << blended;
        ASSERT_EQ(m->getTextures().size(), 1u);
        EXPECT_EQ(m->getTextures()[0].texture, m_renderer->getTextFontTexture());
    }

    // Indices: two triangles per cell; the last cell's too.
    const std::vector<uint8_t>& indices = bytesOf(m_renderer->getTextIndexBuffer());
    for (uint32_t k : {0u, 1u, 2399u})
    {
        std::vector<uint32_t> got;
        for (uint32_t i = 0; i < 6; ++i)
            got.push_back(shortAt(indices, (6 * k + i) * 2));
        EXPECT_EQ(
            got, (std::vector<uint32_t>{4 * k, 4 * k + 1, 4 * k + 2, 4 * k, 4 * k + 2, 4 * k + 3}));
    }
}

TEST_F(TwodFake, ConsoleRepeatedSetUpFreesTheOldBuffers)
{
    m_renderer->setupTextConsole(10, 4);
    // The first set-up has made the font and the materials, so from here the number stays the same
    // as long as each set-up frees the buffers it replaces.
    const int live = m_fake.liveObjects();
    CVertexBuffer* firstVertices = m_renderer->getTextVertexBuffer();
    ASSERT_NE(firstVertices, nullptr);
    for (int i = 0; i < 3; ++i)
    {
        // Printing makes the grid dirty, so the check for a clean grid below would fail if the old
        // text were kept.
        m_renderer->printText(0, 0, "x");
        m_renderer->setupTextConsole(10, 4);
        EXPECT_EQ(m_fake.liveObjects(), live);
        // Each set-up starts empty.
        EXPECT_TRUE(m_renderer->getTextGrid().clean());
    }
    m_renderer->setupTextConsole(100, 37);
    EXPECT_EQ(m_renderer->getTextGrid().cellCount(), 3700u);
    EXPECT_EQ(m_fake.liveObjects(), live);
    // The font and the materials are made once.
    EXPECT_EQ(calls("CreateTexture").size(), 1u);
    m_renderer->releaseTextConsole();
    EXPECT_FALSE(m_renderer->getTextGrid().hasGrid());
    EXPECT_EQ(m_renderer->getTextVertexBuffer(), nullptr);
    // Release drops the vertex buffer and the index buffer, hence 2 fewer; the font texture stays.
    EXPECT_EQ(m_fake.liveObjects(), live - 2);
}

TEST_F(TwodFake, ConsoleCellsStayWithin16BitIndices)
{
    // 16-bit indices reach 65,535, which leaves 65,535 / 4 = 16,383 whole cells. The columns are
    // kept and the rows are cut to 81, giving 16,200 cells.
    m_renderer->setupTextConsole(200, 200);
    const CTextGrid& grid = m_renderer->getTextGrid();
    ASSERT_TRUE(grid.hasGrid());
    EXPECT_EQ(grid.columns(), 200u);
    EXPECT_EQ(grid.rows(), 81u); // 16,383 / 200
    const std::vector<uint8_t>& indices = bytesOf(m_renderer->getTextIndexBuffer());
    ASSERT_EQ(indices.size(), size_t(grid.cellCount()) * 12);
    uint16_t highest = 0;
    for (size_t i = 0; i < indices.size(); i += 2)
        highest = std::max(highest, shortAt(indices, i));
    EXPECT_EQ(highest, 4 * grid.cellCount() - 1);
    EXPECT_LT(highest, 0xFFFF);
}

TEST_F(TwodFake, ConsoleSetUpFailuresLeaveItOff)
{
    // The font texture is made by the first set-up and kept.
    m_renderer->setupTextConsole(80, 30);
    m_renderer->releaseTextConsole();
    // The font outlives the release, so a failed set-up has to bring the count back to this number
    // and not to zero.
    const int kept = m_fake.liveObjects();
    for (const char* failing : {"CreateVertexBuffer", "CreateIndexBuffer", "Lock"})
    {
        // The named call fails until the list is cleared. Each name stops the set-up at a
        // different stage: no vertex buffer, no index buffer, or buffers that cannot be filled.
        m_fake.failing = {failing};
        m_renderer->setupTextConsole(80, 30);
        EXPECT_FALSE(m_renderer->getTextGrid().hasGrid()) << failing;
        EXPECT_EQ(m_renderer->getTextVertexBuffer(), nullptr) << failing;
        EXPECT_EQ(m_renderer->getTextIndexBuffer(), nullptr) << failing;
        m_fake.failing.clear();
        m_fake.calls.clear();
        // Printing and drawing are allowed while the console is off and draw nothing, so a caller
        // need not ask whether the set-up worked.
        m_renderer->printText(0, 0, "text");
        m_renderer->beginScene();
        m_renderer->drawText(true);
        m_renderer->endScene();
        EXPECT_TRUE(calls("DrawIndexedPrimitive").empty()) << failing;
        EXPECT_EQ(m_fake.liveObjects(), kept) << failing;
    }
    m_fake.failing = {"CreateTexture"};
    m_renderer->setupTextConsole(80, 30);
    EXPECT_TRUE(m_renderer->getTextGrid().hasGrid()); // the font was already made
}

TEST_F(TwodFake, ConsoleWithoutItsFontStaysOff)
{
    m_fake.failing = {"CreateTexture"};
    m_renderer->initTextConsole();
    EXPECT_FALSE(m_renderer->getTextGrid().hasGrid());
    EXPECT_EQ(m_renderer->getTextFontTexture(), nullptr);
    m_fake.failing.clear();
    // The failure is not remembered: once textures can be made again, the same call makes the font
    // and the grid.
    m_renderer->initTextConsole();
    EXPECT_TRUE(m_renderer->getTextGrid().hasGrid());
}

TEST_F(TwodFake, ConsoleVerticesSitHalfAPixelUpAndLeft)
{
    m_renderer->initTextConsole();
    // Column 78 leaves room for two characters, so 'a' and 'b' end row 0 and the rest goes on in
    // row 1. The carriage return does not act as a control character here: it takes cell (0, 1) as
    // glyph 13, which puts 0xDB at (1, 1).
    m_renderer->printText(78, 0, "ab\r\xdb");
    m_renderer->beginScene();
    m_renderer->drawText(true);
    m_renderer->endScene();
    const std::vector<uint8_t>& v = bytesOf(m_renderer->getTextVertexBuffer());
    struct Cell
    {
        uint32_t column, row;
        uint8_t glyph;
    };
    for (const Cell& c : {Cell{78, 0, 'a'}, Cell{79, 0, 'b'}, Cell{0, 1, 13}, Cell{1, 1, 0xDB}})
    {
        const size_t k = c.row * 80 + c.column;
        // Direct3D 8 has pixel centres at whole coordinates, so a quad shifted by half a pixel
        // maps one texel to one pixel. Column 78 of row 0 starts at x = 623.5, y = -0.5.
        const float x = 8.0f * c.column - 0.5f, y = 16.0f * c.row - 0.5f;
        // 'a' is 97, which is column 1 and row 3 of the font texture, so u = 8 / 256 and t = 48 /
        // 128.
        const float u = (c.glyph % 32) * 8 / 256.0f, t = (c.glyph / 32) * 16 / 128.0f;
        const float corners[4][4] = {{x, y, u, t},
                                     {x + 8, y, u + 1 / 32.0f, t},
                                     {x + 8, y + 16, u + 1 / 32.0f, t + 1 / 8.0f},
                                     {x, y + 16, u, t + 1 / 8.0f}};
        for (size_t n = 0; n < 4; ++n)
        {
            const size_t at = (4 * k + n) * 24;
            // A vertex is six floats: x and y, two values of 1, then the texture coordinates. A
            // float holds all of these numbers exactly, so they can be compared for equality.
            EXPECT_EQ(floats(v, at, 6), (std::vector<float>{corners[n][0], corners[n][1], 1.0f,
                                                            1.0f, corners[n][2], corners[n][3]}))
                << "cell " << k << " corner " << n;
        }
    }
}

TEST_F(TwodFake, ConsoleDrawsRunsAndLocksOnlyWhenChanged)
{
    m_renderer->initTextConsole();
    m_renderer->printText(78, 0, "abcd");    // cells 78 to 81: one run over the row end
    // The newline moves below row 29, the last one, so "lost" has no cell and is dropped. 'z' is
    // in cell 29 x 80 = 2,320.
    m_renderer->printText(0, 29, "z\nlost"); // cell 2320 only
    m_fake.calls.clear();
    m_renderer->beginScene();
    m_renderer->drawText(true);
    m_renderer->endScene();
    // Only the runs' vertices reach the buffer.
    EXPECT_EQ(calls("Lock(vb"), (std::vector<std::string>{"Lock(vb1, 7488, 384, 0x0)",
                                                          "Lock(vb1, 222720, 96, 0x0)"}));
    // A run starts at index cell x 6 and draws two triangles per cell: cell 78 gives 468 and four
    // cells give 8 triangles, cell 2,320 gives 13,920 and 2. The locks above use 96 bytes a cell:
    // 78 x 96 = 7,488. 9,600 is the vertex count of the whole buffer.
    EXPECT_EQ(calls("DrawIndexedPrimitive"),
              (std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 9600, 468, 8)",
                                        "DrawIndexedPrimitive(4, 0, 9600, 13920, 2)"}));
    EXPECT_EQ(m_renderer->getPrimitivesThisFrame(), 10u);

    // Unchanged: drawn again without a lock.
    m_fake.calls.clear();
    m_renderer->beginScene();
    m_renderer->drawText(false);
    m_renderer->endScene();
    EXPECT_TRUE(calls("Lock").empty());
    EXPECT_EQ(calls("DrawIndexedPrimitive").size(), 2u);
    EXPECT_EQ(m_renderer->getCurrentMaterial(), m_renderer->getTextMaterial(false));

    // Cleared: nothing drawn, the material left as it was.
    m_renderer->clearText();
    m_fake.calls.clear();
    m_renderer->beginScene();
    m_renderer->drawText(true);
    m_renderer->endScene();
    EXPECT_TRUE(calls("DrawIndexedPrimitive").empty());
    EXPECT_TRUE(calls("Lock").empty());
    EXPECT_EQ(m_renderer->getCurrentMaterial(), m_renderer->getTextMaterial(false));
}

// ---- sprite batch -----------------------------------------------------------

class TwodBatch : public TwodFake
{
protected:
    void SetUp() override
    {
        TwodFake::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the textures would be created on a renderer that may not exist.
        if (HasFatalFailure())
            return;
        CImage image;
        ASSERT_TRUE(image.create(256, 64, IMAGE_A8R8G8B8));
        m_a = m_renderer->createTexture(&image, 1);
        m_b = m_renderer->createTexture(&image, 1);
        ASSERT_NE(m_a, nullptr);
        ASSERT_NE(m_b, nullptr);
        m_fake.calls.clear();
    }
    void TearDown() override
    {
        // The textures go before the base TearDown, which closes the renderer and expects no live
        // objects. Both pointers start as null, so deleting them does nothing when SetUp stopped
        // early.
        delete m_a;
        delete m_b;
        TwodFake::TearDown();
    }
    CTexture* m_a = nullptr;
    CTexture* m_b = nullptr;
};

TEST_F(TwodBatch, InitBuffersAndMaterialPerFlag)
{
    struct Case
    {
        uint32_t flags;
        std::string vertexBuffer;
        Entries render;
        Entries stage;
    };
    const Entries noBlend = {{D3DRS_ZENABLE, 0}, {D3DRS_CULLMODE, 1}};
    const Entries blend = {{D3DRS_ZENABLE, 0}, {D3DRS_CULLMODE, 1}, {D3DRS_ALPHABLENDENABLE, 1},
                           {D3DRS_BLENDOP, 1}, {D3DRS_SRCBLEND, 5}, {D3DRS_DESTBLEND, 6}};
    auto stage = [](uint32_t filter, bool coloured)
    {
        Entries e = {{0, D3DTSS_MINFILTER, filter},
                     {0, D3DTSS_MAGFILTER, filter},
                     {0, D3DTSS_TEXTURETRANSFORMFLAGS, 2}};
        if (coloured)
            e.insert(e.end(), {{0, D3DTSS_COLORARG2, 0},
                               {0, D3DTSS_COLOROP, 4},
                               {0, D3DTSS_ALPHAARG2, 0},
                               {0, D3DTSS_ALPHAOP, 4}});
        else
            e.insert(e.end(), {{0, D3DTSS_COLOROP, 2}, {0, D3DTSS_ALPHAOP, 2}});
        return e;
    };
    // The sizes are for 10 quads: 10 x 4 x 24 = 960 bytes, or 10 x 4 x 28 = 1,120 with the 4 bytes
    // of colour per vertex. The dynamic flag changes both usage and pool. With linear and
    // anisotropic set together, the anisotropic filter is used.
    const std::vector<Case> cases = {
        {0, "CreateVertexBuffer(960, 0x8, 0x104, 1)", noBlend, stage(1, false)},
        {SPRITE_BLEND | SPRITE_COLOR, "CreateVertexBuffer(1120, 0x8, 0x144, 1)", blend,
         stage(1, true)},
        {SPRITE_LINEAR, "CreateVertexBuffer(960, 0x8, 0x104, 1)", noBlend, stage(2, false)},
        {SPRITE_LINEAR | SPRITE_ANISOTROPIC, "CreateVertexBuffer(960, 0x8, 0x104, 1)", noBlend,
         stage(3, false)},
        {SPRITE_DYNAMIC | SPRITE_COLOR, "CreateVertexBuffer(1120, 0x208, 0x144, 0)", noBlend,
         stage(1, true)},
    };
    for (const Case& c : cases)
    {
        m_fake.calls.clear();
        CSpriteBatch batch;
        ASSERT_TRUE(batch.init(10, c.flags, nullptr)) << c.flags;
        EXPECT_EQ(calls("CreateIndexBuffer"),
                  (std::vector<std::string>{"CreateIndexBuffer(120, 0x8, 101, 0)"}))
            << c.flags;
        EXPECT_EQ(calls("CreateVertexBuffer"), (std::vector<std::string>{c.vertexBuffer}))
            << c.flags;
        EXPECT_EQ(renderEntries(batch.getMaterial()), c.render) << c.flags;
        EXPECT_EQ(stageEntries(batch.getMaterial()), c.stage) << c.flags;
        const std::vector<uint8_t>& ib = bytesOf(batch.getIndexBuffer());
        const uint32_t corners[6] = {0, 1, 2, 0, 2, 3};
        for (uint32_t q : {0u, 9u})
            for (uint32_t i = 0; i < 6; ++i)
                EXPECT_EQ(shortAt(ib, (6 * q + i) * 2), 4 * q + corners[i]);
    }
    // A caller's material is used and not owned.
    CMaterial own;
    {
        CSpriteBatch batch;
        ASSERT_TRUE(batch.init(4, SPRITE_BLEND, &own));
        EXPECT_EQ(batch.getMaterial(), &own);
        EXPECT_FALSE(batch.init(4, 0, nullptr)); // once only
    }
    // SPRITE_BLEND was passed above, yet no state was added here: the flags fill a material the
    // batch makes itself and leave a caller's alone.
    EXPECT_TRUE(own.getRenderStates().empty());
}

TEST_F(TwodBatch, CapacityLimitsAndFailedInit)
{
    {
        CSpriteBatch batch;
        EXPECT_FALSE(batch.init(0, 0, nullptr));
        // 16,384 quads x 4 = 65,536 vertices, numbered 0 to 65,535, which is as far as 16-bit
        // indices reach. One more quad is refused.
        EXPECT_FALSE(batch.init(CSpriteBatch::MAX_QUADS + 1, 0, nullptr));
        ASSERT_TRUE(batch.init(CSpriteBatch::MAX_QUADS, 0, nullptr));
        // The last quad's last index is the highest 16-bit vertex number.
        EXPECT_EQ(shortAt(bytesOf(batch.getIndexBuffer()), (6 * 16384 - 1) * 2), 65535);
    }
    // Counted after the large batch above has gone out of scope. Each batch in the loop also frees
    // its buffers at the end of its pass, so the same number holds for the next name.
    const int live = m_fake.liveObjects();
    for (const char* failing : {"CreateIndexBuffer", "CreateVertexBuffer", "Lock"})
    {
        CSpriteBatch batch;
        m_fake.failing = {failing};
        EXPECT_FALSE(batch.init(8, SPRITE_COLOR, nullptr)) << failing;
        m_fake.failing.clear();
        // Nothing half-made is kept (and so nothing is freed twice later).
        EXPECT_EQ(batch.getIndexBuffer(), nullptr) << failing;
        EXPECT_EQ(batch.getVertexBuffer(), nullptr) << failing;
        EXPECT_EQ(batch.getMaterial(), nullptr) << failing;
        EXPECT_EQ(batch.getCapacity(), 0u) << failing;
        EXPECT_EQ(m_fake.liveObjects(), live) << failing;
        CSprite s = {0, 0, 1, 1, m_a};
        // The sprite itself could be drawn, so the refusal comes from the batch: its capacity is
        // 0, and returning the capacity means that nothing was added.
        EXPECT_EQ(batch.addSprite(&s, 0, 0, 0xFFFFFFFF), 0u) << failing;
        batch.draw();
        // After the failure the batch can still be set up.
        EXPECT_TRUE(batch.init(8, SPRITE_COLOR, nullptr)) << failing;
    }
}

TEST_F(TwodBatch, AddAndSetSprite)
{
    CSpriteBatch batch;
    // Three is both the capacity and the answer for "not added", so a 3 returned below is a
    // refusal.
    ASSERT_TRUE(batch.init(3, SPRITE_COLOR, nullptr));
    const CSprite half = {0.0f, 0.25f, 0.5f, 0.75f, m_a};
    // Texel size: 256 x 64 texture, half its width and height.
    EXPECT_EQ(batch.addSprite(&half, 10, 20, 0xFF00FF00), 0u);
    const CSpriteQuad* q = batch.getQuad(0);
    ASSERT_NE(q, nullptr);
    // The width is (0.5 - 0) x 256 = 128 and the height (0.75 - 0.25) x 64 = 32, added to the
    // position (10, 20).
    EXPECT_EQ(std::vector<float>({q->x0, q->y0, q->x1, q->y1}),
              std::vector<float>({10, 20, 138, 52}));
    EXPECT_EQ(q->sprite.texture, m_a);
    for (Color c : q->colors)
        EXPECT_EQ(c, 0xFF00FF00u);

    // Nothing to draw with adds nothing.
    const CSprite untextured = {0, 0, 1, 1, nullptr};
    const float rect[4] = {1, 2, 3, 4};
    EXPECT_EQ(batch.addSprite(nullptr, 0, 0, 0), 3u);
    EXPECT_EQ(batch.addSprite(&untextured, 0, 0, 0), 3u);
    EXPECT_EQ(batch.addQuad(&untextured, rect, 0), 3u);
    EXPECT_EQ(batch.addQuad(&half, nullptr, 0), 3u);
    EXPECT_EQ(batch.getCount(), 1u);

    EXPECT_EQ(batch.addQuad(&half, rect, 0x12345678), 1u);
    // setSprite: past the count changes nothing, below it replaces.
    const CSprite other = {0.5f, 0.5f, 1.0f, 1.0f, m_b};
    const float elsewhere[4] = {5, 6, 7, 8};
    // There are two quads, so index 3 would leave a gap at 2 and is ignored.
    batch.setSprite(3, &other, elsewhere);
    EXPECT_EQ(batch.getCount(), 2u);
    batch.setSprite(0, &other, elsewhere);
    EXPECT_EQ(batch.getCount(), 2u);
    EXPECT_EQ(batch.getQuad(0)->sprite.texture, m_b);
    EXPECT_EQ(batch.getQuad(0)->x1, 7.0f);
    EXPECT_EQ(batch.getQuad(0)->colors[2], 0xFF00FF00u); // setSprite keeps the colours
    // An index equal to the count appends a quad as long as there is room.
    batch.setSprite(2, &other, elsewhere);
    EXPECT_EQ(batch.getCount(), 3u);
    // Full: nothing added, the capacity returned.
    EXPECT_EQ(batch.addQuad(&half, rect, 0), 3u);
    EXPECT_EQ(batch.getCount(), 3u);
    // Index 3 equals the count again, but it is also the capacity, so nothing is appended.
    batch.setSprite(3, &other, elsewhere);
    EXPECT_EQ(batch.getCount(), 3u);
    batch.clear();
    EXPECT_EQ(batch.getCount(), 0u);
    EXPECT_EQ(batch.addQuad(&half, rect, 0), 0u);
}

TEST_F(TwodBatch, DrawsOneRunPerTexture)
{
    CSpriteBatch batch;
    // 8 quads have 32 vertices, the number in each draw call below. Four quads are used, so the
    // lock covers 4 x 4 x 28 = 448 bytes.
    ASSERT_TRUE(batch.init(8, SPRITE_BLEND | SPRITE_COLOR, nullptr));
    const float rect[4] = {0, 0, 1, 1};
    const CSprite a = {0, 0, 1, 1, m_a}, b = {0, 0, 1, 1, m_b};
    // The last sprite uses the first texture again but is not merged with the first two: quads are
    // drawn in the order they were added, and moving one could change what covers what.
    for (const CSprite* s : {&a, &a, &b, &a})
        batch.addQuad(s, rect, 0xFFFFFFFF);
    m_fake.calls.clear();
    m_renderer->beginScene();
    batch.draw();
    m_renderer->endScene();
    std::vector<std::string> order;
    for (const std::string& c : m_fake.calls)
        if (c.rfind("SetTexture(0", 0) == 0 || c.rfind("DrawIndexedPrimitive", 0) == 0)
            order.push_back(c);
    // Two quads are 12 indices and 4 triangles, so the second run starts at index 12 and the
    // third, one quad later, at 18.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "SetTexture(0, tex1)", "DrawIndexedPrimitive(4, 0, 32, 0, 4)",
                         "SetTexture(0, tex2)", "DrawIndexedPrimitive(4, 0, 32, 12, 2)",
                         "SetTexture(0, tex1)", "DrawIndexedPrimitive(4, 0, 32, 18, 2)"}));
    // The vertices went in once, over the quads in use only.
    EXPECT_EQ(calls("Lock(vb"), (std::vector<std::string>{"Lock(vb1, 0, 448, 0x0)"}));
    EXPECT_EQ(m_renderer->getCurrentMaterial(), batch.getMaterial());
    m_fake.calls.clear();
    batch.draw();
    EXPECT_TRUE(calls("Lock").empty());
}

TEST_F(TwodBatch, VertexCornersColoursAndUVs)
{
    for (bool coloured : {true, false})
    {
        CSpriteBatch batch;
        ASSERT_TRUE(batch.init(4, coloured ? SPRITE_COLOR : 0, nullptr));
        const CSprite s = {0.125f, 0.25f, 0.5f, 0.75f, m_a};
        // The rectangle reaches the vertices as given: the batch adds no half-pixel shift as the
        // console does, so 10.5 stays 10.5.
        const float rect[4] = {10.5f, 20.5f, 30.5f, 60.5f};
        batch.addQuad(&s, rect, 0x11223344);
        batch.addQuad(&s, rect, 0x55667788);
        m_renderer->beginScene();
        batch.draw();
        m_renderer->endScene();
        const std::vector<uint8_t>& v = bytesOf(batch.getVertexBuffer());
        // The position takes 16 bytes. A colour adds 4 bytes at offset 16, which moves the texture
        // coordinates to 20 and makes the stride 28.
        const size_t stride = coloured ? 28 : 24, uv = coloured ? 20 : 16;
        const float corner[4][4] = {{10.5f, 20.5f, 0.125f, 0.25f},
                                    {30.5f, 20.5f, 0.5f, 0.25f},
                                    {30.5f, 60.5f, 0.5f, 0.75f},
                                    {10.5f, 60.5f, 0.125f, 0.75f}};
        for (size_t n = 0; n < 8; ++n)
        {
            const size_t at = n * stride;
            EXPECT_EQ(floats(v, at, 4),
                      (std::vector<float>{corner[n % 4][0], corner[n % 4][1], 1.0f, 1.0f}))
                << coloured << n;
            EXPECT_EQ(floats(v, at + uv, 2),
                      (std::vector<float>{corner[n % 4][2], corner[n % 4][3]}))
                << coloured << n;
            if (coloured)
            {
                EXPECT_EQ(wordAt(v, at + 16), n < 4 ? 0x11223344u : 0x55667788u) << n;
            }
        }
    }
}

// ---- banks and fonts with textures ------------------------------------------

TEST_F(TwodFake, BankTextureReachesEverySprite)
{
    CBankFile file("bank.ovs");
    BankSpec spec;
    spec.sprites = {{0, 0, 0.5f, 0.5f}, {0.5f, 0.5f, 1, 1}};
    spec.picture = rgbaPng(4, 4, std::vector<uint32_t>(16, 0xFF808080));
    file.write(bankBytes(spec, file.path()));
    for (bool keep : {false, true})
    {
        CSpriteBank bank;
        ASSERT_TRUE(bank.load(file.path().c_str(), true, keep)) << keep;
        ASSERT_NE(bank.getTexture(), nullptr);
        EXPECT_EQ(bank.getTexture()->getWidth(), 4u);
        EXPECT_EQ(bank.getSprite(0)->texture, bank.getTexture());
        EXPECT_EQ(bank.getSprite(1)->texture, bank.getTexture());
        EXPECT_EQ(bank.getImage().valid(), keep);
    }
    // A picture that is not a power of two makes no texture.
    spec.picture = rgbaPng(3, 4, std::vector<uint32_t>(12, 0xFF808080));
    file.write(bankBytes(spec, file.path()));
    CSpriteBank bank;
    // The load reports failure, but the bank still holds its sprites, so the first one can be read
    // and has no texture.
    EXPECT_FALSE(bank.load(file.path().c_str(), true, false));
    EXPECT_EQ(bank.getSprite(0)->texture, nullptr);
}

// Glyph c covers the slice from c / 256 to (c + 1) / 256 of the picture, so a quad's u0 tells
// which glyph was drawn. The four characters changed after the loop are glyphs with nothing to
// draw.
FontSpec printFont()
{
    FontSpec spec;
    spec.glyphs.resize(256);
    for (int c = 0; c < 256; ++c)
    {
        GlyphRecord& g = spec.glyphs[size_t(c)];
        g.advance = 9;
        g.width = 8;
        g.height = 10;
        g.image = 0;
        g.u0 = float(c) / 256;
        g.v0 = 0;
        g.u1 = float(c + 1) / 256;
        g.v1 = 1;
        g.visible = 1;
    }
    spec.glyphs[' '] = {};
    spec.glyphs[' '].advance = 4;
    spec.glyphs['#'].image = 1; // the second picture, unreadable below
    spec.glyphs['@'].image = 5; // no such picture
    spec.glyphs['$'].image = -1;
    spec.pictures = {rgbaPng(4, 4, std::vector<uint32_t>(16, 0xFFFFFFFF)), Bytes(40, 7)};
    return spec;
}

TEST_F(TwodFake, FontTexturesAndPrintf)
{
    CMemoryStream stream(fontBytes(printFont()));
    CFont font;
    // One unreadable picture does not fail the load: its texture stays null, and the glyph that
    // uses it gets none.
    ASSERT_TRUE(font.loadStream(&stream));
    ASSERT_EQ(font.getImageCount(), 2u);
    ASSERT_NE(font.getTexture(0), nullptr);
    EXPECT_EQ(font.getTexture(1), nullptr); // not a PNG
    EXPECT_EQ(font.getGlyph('A')->sprite.texture, font.getTexture(0));
    EXPECT_EQ(font.getGlyph(' ')->sprite.texture, nullptr);
    for (char c : {'#', '@', '$'})
        EXPECT_EQ(font.getGlyph(uint8_t(c))->sprite.texture, nullptr) << c;

    CSpriteBatch batch;
    // 2,000 quads are more than the 1,023 characters printed further down, so the cut seen there
    // is printf's and not a full batch.
    ASSERT_TRUE(batch.init(2000, SPRITE_COLOR, nullptr));
    struct Case
    {
        const char* name;
        float scale;
        float x;
        std::string text;
        float end;
        std::vector<std::vector<float>> quads;
    };
    // A drawn glyph moves on by its advance times the scale, plus 1 that is not scaled: 100 + 9 x
    // 2 + 1 = 119. A glyph without a quad moves on by its advance alone: "#@$" gives 3 x 9 = 27,
    // and "A B" gives 0.5 + 10 + 4 + 10 = 24.5.
    const std::vector<Case> cases = {
        {"scale 2", 2.0f, 100, "A", 119, {{100, 50, 116, 70}}},
        {"a space has no picture", 1.0f, 10, " ", 14, {}},
        {"visible, space, visible",
         1.0f,
         0.5f,
         "A B",
         24.5f,
         {{0.5f, 50, 8.5f, 60}, {14.5f, 50, 22.5f, 60}}},
        {"empty", 1.0f, 7, "", 7, {}},
        {"glyphs whose picture is missing advance only", 1.0f, 0, "#@$", 27, {}},
    };
    for (const Case& c : cases)
    {
        batch.clear();
        font.setScale(c.scale);
        EXPECT_EQ(font.printf(&batch, c.x, 50, "%s", c.text.c_str()), c.end) << c.name;
        ASSERT_EQ(batch.getCount(), c.quads.size()) << c.name;
        for (size_t i = 0; i < c.quads.size(); ++i)
        {
            const CSpriteQuad* q = batch.getQuad(uint32_t(i));
            EXPECT_EQ(std::vector<float>({q->x0, q->y0, q->x1, q->y1}), c.quads[i]) << c.name;
        }
    }
    font.setScale(1.0f);

    // Bytes above 127 use their own glyph.
    batch.clear();
    // 0xE9 is negative where char is signed; it has to be read as 233 to find its glyph, whose u0
    // is 233 / 256.
    font.printf(&batch, 0, 0, "\xe9");
    ASSERT_EQ(batch.getCount(), 1u);
    EXPECT_EQ(batch.getQuad(0)->sprite.u0, 233.0f / 256);

    // 1500 characters are cut to 1023.
    batch.clear();
    const std::string many(1500, 'x');
    EXPECT_EQ(font.printf(&batch, 0, 0, "%s", many.c_str()), 1023 * 10.0f);
    EXPECT_EQ(batch.getCount(), 1023u);

    // Colours apply to all corners of later quads only.
    batch.clear();
    font.setColor(0xFF112233);
    font.printf(&batch, 0, 0, "a");
    // The font holds the colour and a quad takes it when printed, so this change leaves the quad
    // of 'a' as it is.
    font.setColor(0x80445566);
    font.printf(&batch, 0, 0, "b");
    for (Color c : batch.getQuad(0)->colors)
        EXPECT_EQ(c, 0xFF112233u);
    for (Color c : batch.getQuad(1)->colors)
        EXPECT_EQ(c, 0x80445566u);
}

TEST_F(TwodFake, FontGlyphsPastTheTableDrawNothing)
{
    FontSpec spec = printFont();
    spec.glyphs.resize(128);
    CMemoryStream stream(fontBytes(spec));
    CFont font;
    ASSERT_TRUE(font.loadStream(&stream));
    CSpriteBatch batch;
    ASSERT_TRUE(batch.init(16, 0, nullptr));
    // The literal is split because "\xc8b" would be read as one hex escape. Code 200 is past the
    // 128 glyphs and adds neither advance nor quad, so the end is 10 for 'a' plus 10 for 'b'.
    EXPECT_EQ(font.printf(&batch, 0, 0,
                          "a\xc8"
                          "b"),
              20.0f);
    EXPECT_EQ(batch.getCount(), 2u);
}

} // namespace
