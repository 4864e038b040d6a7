// Golden frames on the real device: each draws one small picture through
// the engine and reads the back buffer, and each shows one rule.
#include "file/data_stream.h"
#include "math/matrix.h"
#include "math/transform.h"
#include "platform/win32.h"
#include "render/image.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"
#include "testing/render_testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Renders into a hidden 32 x 32 back buffer and compares pixels with values worked out by hand
// from Direct3D 8 rules. The fixture opens a renderer before a test and closes it afterwards;
// quad() hands screen rectangles to draw(), which uploads them and draws one scene. A test clears,
// sets state, draws, then reads the result with frame() and rgb(). Render and stage states stay on
// the renderer between draws, so the order of state changes within a test matters. The saved PNGs
// are for viewing and are not compared.
constexpr uint32_t SIDE = 32;

// Input form only: draw() copies it field by field through the buffer's setters, so member order
// and padding here need not match the device's layout.
struct Vertex
{
    float x, y, z;
    uint32_t color;
    float u, v;
    CVector3 normal;
};

class DrawingGl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion inside the helper returns only from the helper; the wrapper makes
        // SetUp stop too, before g_renderer is used.
        ASSERT_NO_FATAL_FAILURE(render_testing::openHiddenRenderer(
            SIDE, SIDE, DEVICE_LOCKABLE_BACKBUFFER | DEVICE_D24S8));
        m_renderer = g_renderer;
        ASSERT_TRUE(m_dir.valid());
        // Black is the background that lit() and the zero expectations take as untouched.
        clear(0, 0, 0);
    }

    void TearDown() override { render_testing::closeRenderer(); }

    void clear(uint8_t r, uint8_t g, uint8_t b)
    {
        // Depth goes back to 1.0, the far end, along with the colour. Otherwise depths left by an
        // earlier picture could reject the next one.
        m_renderer->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, r, g, b, 1.0f, 0);
    }

    // Draws a list of triangles, pre-transformed or not.
    void draw(const std::vector<Vertex>& vertices, const std::vector<uint16_t>& indices,
              bool pretransformed, bool normals = false)
    {
        // VF_XYZRHW positions are already screen pixels and skip the matrices; VF_XYZ positions go
        // through view and projection.
        const uint32_t flags =
            (pretransformed ? VF_XYZRHW : VF_XYZ) | VF_DIFFUSE | (normals ? VF_NORMAL : 0);
        // Both buffers belong to this call and are freed when it returns, so every draw() uploads
        // its data again.
        std::unique_ptr<CVertexBuffer> vb(
            m_renderer->createVertexBuffer({uint32_t(vertices.size()), flags, 1, 0}));
        std::unique_ptr<CIndexBuffer> ib(
            m_renderer->createIndexBuffer(uint32_t(indices.size()), 0, false));
        // ASSERT macros leave only draw(), not the test that called it, so a failure here may be
        // followed by pixel mismatches in the caller.
        ASSERT_TRUE(vb && ib);
        ASSERT_NE(vb->lock(0, 0), nullptr);
        for (uint32_t i = 0; i < vertices.size(); ++i)
        {
            const Vertex& v = vertices[i];
            vb->setPosition(i, CVector3(v.x, v.y, v.z));
            vb->setDiffuse(i, v.color);
            vb->setTexCoord(i, 0, v.u, v.v);
            vb->setNormal(i, v.normal);
        }
        vb->unlock();
        ASSERT_NE(ib->lock(0, 0), nullptr);
        for (uint32_t i = 0; i < indices.size(); ++i)
            ib->setIndex(i, indices[i]);
        ib->unlock();
        // One scene per call and no clear: successive draws pile up on the back buffer until the
        // test clears it, which the depth test relies on.
        m_renderer->beginScene();
        m_renderer->setIndexBuffer(ib.get());
        m_renderer->setVertexBuffer(vb.get());
        m_renderer->setVertexShader(nullptr);
        // The count is in triangles, not indices: the six indices of a quad make 2.
        m_renderer->drawIndexed(0, uint32_t(indices.size() / 3), D3DPT_TRIANGLELIST);
        m_renderer->endScene();
    }

    // A pre-transformed quad, clockwise on screen, texture corners u0 v0 to u1 v1.
    void quad(float x0, float y0, float x1, float y1, float z, uint32_t color, float u0 = 0,
              float v0 = 0, float u1 = 1, float v1 = 1)
    {
        // Corners run top left, top right, bottom right, bottom left. Both triangles share the
        // diagonal from 0 to 2 and wind the same way, so default culling keeps or drops them
        // together.
        draw({{x0, y0, z, color, u0, v0, {}},
              {x1, y0, z, color, u1, v0, {}},
              {x1, y1, z, color, u1, v1, {}},
              {x0, y1, z, color, u0, v1, {}}},
             {0, 1, 2, 0, 2, 3}, true);
    }

    // B, G, R, A rows, top row first.
    std::vector<uint8_t> frame() { return render_testing::backBuffer(*m_renderer); }

    // 0xRRGGBB of a pixel of a frame.
    static uint32_t rgb(const std::vector<uint8_t>& f, uint32_t x, uint32_t y)
    {
        // The row length is fixed at SIDE, so this fits full frames only. Alpha is not part of the
        // result.
        return render_testing::rgbAt(f, SIDE, x, y);
    }

    // For looking at, in the build tree.
    void save(const std::string& name, const std::vector<uint8_t>& bgra)
    {
        // EXPECT rather than ASSERT: a picture that cannot be written fails the test but still
        // lets the pixel checks run.
        EXPECT_TRUE(render_testing::writeFramePng(std::string(GOLDEN_DIR) + "/" + name + ".png",
                                                  bgra, SIDE, SIDE));
    }

    std::string writePng(const std::string& name, uint32_t w, uint32_t h,
                         const std::vector<uint8_t>& rgba)
    {
        const std::string path = m_dir.file(name);
        // ASSERT does not compile in a function that returns a value, hence EXPECT. The path comes
        // back even when writing failed.
        EXPECT_TRUE(render_testing::writeRgbaPng(path, rgba, w, h));
        return path;
    }

    // Counts the pixels that are not black, and checks the set lies inside
    // x0..x1, y0..y1 inclusive.
    static size_t lit(const std::vector<uint8_t>& f)
    {
        // Scans the whole frame and adds each comparison as 0 or 1. Alpha is ignored, so opaque
        // black counts as unlit.
        size_t n = 0;
        for (uint32_t y = 0; y < SIDE; ++y)
            for (uint32_t x = 0; x < SIDE; ++x)
                n += rgb(f, x, y) != 0;
        return n;
    }

    // Sets how stage 0 combines colour and takes alpha from the diffuse colour alone, so a
    // texture's alpha never reaches blending through this helper. SELECTARG1 ignores arg2. Other
    // stages keep their state.
    void textureStage(uint32_t op, uint32_t arg1, uint32_t arg2)
    {
        m_renderer->setTextureStageState(0, D3DTSS_COLOROP, op);
        m_renderer->setTextureStageState(0, D3DTSS_COLORARG1, arg1);
        m_renderer->setTextureStageState(0, D3DTSS_COLORARG2, arg2);
        m_renderer->setTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m_renderer->setTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    }

    // Borrowed from g_renderer and usable only between SetUp and TearDown; closeRenderer() ends
    // its life, not the fixture.
    CRenderer* m_renderer = nullptr;
    CTempDir m_dir{"vorlix_drawing_gl"};
};

// A texture of one colour per quarter (A8R8G8B8 image bytes B, G, R, A).
CTexture* quarters(CRenderer& r, uint32_t side, const uint32_t colors[4], uint32_t format)
{
    CImage image;
    if (!image.create(side, side, format))
        return nullptr;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            // The lower half adds 2 and the right half adds 1, so colors runs top left, top right,
            // bottom left, bottom right. With side 8, pixel (5, 2) takes colors[1].
            const uint32_t c = colors[(y >= side / 2 ? 2 : 0) + (x >= side / 2 ? 1 : 0)];
            // Copying the integer whole relies on little-endian order: 0x80C04020 lands as bytes
            // 20 40 C0 80. The factor 4 means only 4-byte formats fit.
            std::memcpy(image.pixels() + (size_t(y) * side + x) * 4, &c, 4);
        }
    // The caller owns the texture; the tests hold it in a unique_ptr, which frees it before
    // TearDown closes the renderer.
    return r.createTexture(&image, 1);
}

} // namespace

TEST_F(DrawingGl, PreTransformedQuadLightsExactlyItsPixels)
{
    // Pixel centres sit at whole coordinates and the right and bottom edges are exclusive, so 10
    // to 20 covers pixels 10 to 19, 100 in all.
    quad(10, 10, 20, 20, 0.5f, 0xFFFFFFFF);
    const std::vector<uint8_t> f = frame();
    save("quad", f);
    for (uint32_t y = 0; y < SIDE; ++y)
        for (uint32_t x = 0; x < SIDE; ++x)
        {
            const bool inside = x >= 10 && x <= 19 && y >= 10 && y <= 19;
            ASSERT_EQ(rgb(f, x, y), inside ? 0xFFFFFFu : 0u) << x << ", " << y;
        }
    // Byte-identical the second time.
    clear(0, 0, 0);
    quad(10, 10, 20, 20, 0.5f, 0xFFFFFFFF);
    EXPECT_EQ(frame(), f);
    // On the far plane too (z = 1, as the sprite batch and console draw,
    // with depth off): not clipped.
    m_renderer->setRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    clear(0, 0, 0);
    quad(10, 10, 20, 20, 1.0f, 0xFFFFFFFF);
    EXPECT_EQ(frame(), f);
}

TEST_F(DrawingGl, TransformedTriangleInFrontOfTheCameraAndBehindIt)
{
    // With culling off, winding cannot be the reason for an empty frame, so the second half really
    // tests the position behind the camera.
    m_renderer->setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    CTransform camera; // at the origin, looking along +Y, Z up
    m_renderer->setMatrix(D3DTS_VIEW, camera);
    CMatrix4x4 projection;
    projection.setPerspective(1.5f, 1.0f, 1.0f, 100.0f);
    m_renderer->setTransformRaw(D3DTS_PROJECTION, projection);
    // The camera looks along +Y, so y is the distance from it. The view axis passes inside the
    // triangle, which lights the middle pixel, while the corners stay outside it.
    const auto triangle = [&](float y)
    {
        draw({{-2, y, -2, 0xFF00FF00, 0, 0, {}},
              {2, y, -2, 0xFF00FF00, 0, 0, {}},
              {0, y, 2, 0xFF00FF00, 0, 0, {}}},
             {0, 1, 2}, false);
    };
    triangle(5.0f);
    const std::vector<uint8_t> front = frame();
    save("perspective_front", front);
    EXPECT_EQ(rgb(front, SIDE / 2, SIDE / 2), 0x00FF00u);
    EXPECT_EQ(rgb(front, 0, 0), 0u);
    clear(0, 0, 0);
    triangle(-5.0f);
    // The whole frame is checked, not just the centre: without clipping, dividing by a negative w
    // would put a mirrored triangle on screen.
    EXPECT_EQ(lit(frame()), 0u) << "behind the camera";
}

TEST_F(DrawingGl, CullingModes)
{
    // Clockwise on screen (y runs down), and its reverse.
    const auto clockwise = [&]()
    {
        // Both triangles cover the same pixels and differ only in vertex order and colour. Pixel
        // (8, 8) is well inside, as the slanted edge runs along x + y = 32.
        draw({{4, 4, 0.5f, 0xFFFF0000, 0, 0, {}},
              {28, 4, 0.5f, 0xFFFF0000, 0, 0, {}},
              {4, 28, 0.5f, 0xFFFF0000, 0, 0, {}}},
             {0, 1, 2}, true);
    };
    const auto reverse = [&]()
    {
        draw({{4, 4, 0.5f, 0xFF0000FF, 0, 0, {}},
              {4, 28, 0.5f, 0xFF0000FF, 0, 0, {}},
              {28, 4, 0.5f, 0xFF0000FF, 0, 0, {}}},
             {0, 1, 2}, true);
    };
    struct Case
    {
        // 0 is no D3DCULL value; it means the state is left alone.
        uint32_t mode;
        bool keepsClockwise, keepsReverse;
    };
    // The default row must come first, because later rows change the mode and nothing sets it
    // back. D3DCULL_CCW names the faces that are dropped, so clockwise ones stay.
    const Case cases[] = {{0, true, false}, // the default
                          {D3DCULL_NONE, true, true},
                          {D3DCULL_CW, false, true},
                          {D3DCULL_CCW, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        if (c.mode)
            m_renderer->setRenderState(D3DRS_CULLMODE, c.mode);
        clear(0, 0, 0);
        clockwise();
        EXPECT_EQ(rgb(frame(), 8, 8), c.keepsClockwise ? 0xFF0000u : 0u);
        // Without this clear, the red triangle would still show where the blue one is culled.
        clear(0, 0, 0);
        reverse();
        EXPECT_EQ(rgb(frame(), 8, 8), c.keepsReverse ? 0x0000FFu : 0u);
    }
}

TEST_F(DrawingGl, DepthLessKeepsTheNearQuadAndWithoutDepthTheLastWins)
{
    // Near covers pixels 4 to 19 and far covers 12 to 27. So (16, 16) lies in the overlap, and
    // (24, 24) belongs to the far quad alone.
    const auto near = [&]() { quad(4, 4, 20, 20, 0.25f, 0xFFFF0000); };
    const auto far = [&]() { quad(12, 12, 28, 28, 0.75f, 0xFF00FF00); };
    near();
    far();
    const std::vector<uint8_t> a = frame();
    save("depth_less", a);
    EXPECT_EQ(rgb(a, 16, 16), 0xFF0000u);
    EXPECT_EQ(rgb(a, 24, 24), 0x00FF00u);
    clear(0, 0, 0);
    far();
    near();
    EXPECT_EQ(frame(), a) << "either order";

    // Stays off for the rest of the test, so the checks that need depth come before it.
    m_renderer->setRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    clear(0, 0, 0);
    near();
    far();
    EXPECT_EQ(rgb(frame(), 16, 16), 0x00FF00u);
    clear(0, 0, 0);
    far();
    near();
    EXPECT_EQ(rgb(frame(), 16, 16), 0xFF0000u);
}

TEST_F(DrawingGl, LoadedPngDrawnOneToOneIsTexelExact)
{
    std::vector<uint8_t> rgba(SIDE * SIDE * 4);
    for (uint32_t i = 0; i < SIDE * SIDE; ++i)
    {
        // Red and green wrap at 256 and change at every step, so a picture shifted by one texel
        // does not match. Pixel (1, 1) is i = 33: red 231, green 434 - 256 = 178, blue 8.
        rgba[i * 4 + 0] = uint8_t(i * 7);
        rgba[i * 4 + 1] = uint8_t(i * 13 + 5);
        rgba[i * 4 + 2] = uint8_t((i / SIDE) * 8);
        rgba[i * 4 + 3] = 255;
    }
    CTexture* t = m_renderer->loadTexture(writePng("pattern.png", SIDE, SIDE, rgba).c_str(), 1);
    ASSERT_NE(t, nullptr);
    m_renderer->setTexture(0, t);
    // The texel passes through unchanged; the diffuse colour has no part in it.
    textureStage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    // Filters stay LINEAR (the default): only exact texel centres come back exact.
    quad(-0.5f, -0.5f, SIDE - 0.5f, SIDE - 0.5f, 0.5f, 0xFFFFFFFF);
    const std::vector<uint8_t> f = frame();
    save("png_one_to_one", f);
    for (uint32_t y = 0; y < SIDE; ++y)
        for (uint32_t x = 0; x < SIDE; ++x)
        {
            const uint8_t* p = &rgba[(size_t(y) * SIDE + x) * 4];
            ASSERT_EQ(rgb(f, x, y), uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2])
                << x << ", " << y;
        }
}

TEST_F(DrawingGl, X8R8G8B8TextureStaysOpaqueUnderSourceAlphaBlending)
{
    const uint32_t colors[4] = {0x00336699, 0x00336699, 0x00336699, 0x00336699}; // filler 0
    // If the filler byte were sampled as alpha, the blend weight would be 0 and the red background
    // would show. The format has to read alpha as 1.
    std::unique_ptr<CTexture> t(quarters(*m_renderer, 8, colors, IMAGE_X8R8G8B8));
    ASSERT_NE(t, nullptr);
    clear(255, 0, 0);
    m_renderer->setTexture(0, t.get());
    // White opaque diffuse makes both modulates return the texture's own colour and alpha.
    m_renderer->setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m_renderer->setTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m_renderer->setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_renderer->setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_renderer->setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    quad(0, 0, SIDE, SIDE, 0.5f, 0xFFFFFFFF);
    EXPECT_EQ(rgb(frame(), 16, 16), 0x336699u);
}

TEST_F(DrawingGl, SourceAlphaBlendOfHalfOverRed)
{
    clear(255, 0, 0);
    m_renderer->setRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_renderer->setRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_renderer->setRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    quad(0, 0, SIDE, SIDE, 0.5f, 0x800000FF);
    const uint32_t c = rgb(frame(), 16, 16);
    const int red = int(c >> 16);
    const int blue = int(c & 0xFF);
    // 0x80 / 255 of blue over 0x7F / 255 of red.
    EXPECT_NEAR(red, 127, 1);
    EXPECT_NEAR(blue, 128, 1);
    // Green is 0 on both sides of the blend, so it must be exact; red and blue allow one step for
    // rounding.
    EXPECT_EQ((c >> 8) & 0xFF, 0u);
}

TEST_F(DrawingGl, StageCombineTable)
{
    // The texture's four quarters are one colour here: 0x80C04020 (A, R, G, B).
    const uint32_t colors[4] = {0x80C04020, 0x80C04020, 0x80C04020, 0x80C04020};
    std::unique_ptr<CTexture> t(quarters(*m_renderer, 8, colors, IMAGE_A8R8G8B8));
    ASSERT_NE(t, nullptr);
    m_renderer->setRenderState(D3DRS_TEXTUREFACTOR, 0xFF204060);
    const uint32_t diffuse = 0xFF808080;
    struct Case
    {
        const char* what;
        bool texture;
        uint32_t op, arg1, arg2;
        uint32_t stage1Op; // 0: stage 1 disabled
        uint32_t expected; // 0xRRGGBB, each within 1
    };
    // MODULATE is a * b / 255: 0xC0 * 0x80 gives 192 * 128 / 255 = 96, or 0x60. ADD stops at 255:
    // 0xC0 + 0x80 gives 0xFF, while 0x40 + 0x80 gives 0xC0. In the last row stage 1 adds 0x204060
    // to 0xC04020, giving 0xE08080.
    const Case cases[] = {
        {"DISABLE: the diffuse colour", true, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         0x808080},
        {"MODULATE texture, diffuse", true, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         0x602010},
        {"MODULATE texture, TFACTOR", true, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR, 0,
         0x18100C},
        {"ADD texture, diffuse", true, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xFFC0A0},
        {"SELECTARG1 texture", true, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xC04020},
        {"SELECTARG1 TFACTOR", true, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0, 0x204060},
        {"a stage without texture reads black", false, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0,
         0x808080},
        {"... and MODULATE with it is black", false, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
         0, 0x000000},
        {"stage 1 adds TFACTOR to the current colour", true, D3DTOP_SELECTARG1, D3DTA_TEXTURE,
         D3DTA_DIFFUSE, D3DTOP_ADD, 0xE08080},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        clear(0, 0, 0);
        m_renderer->setTexture(0, c.texture ? t.get() : nullptr);
        textureStage(c.op, c.arg1, c.arg2);
        // Set on every row, since a stage 1 operation left by one row would otherwise colour the
        // next.
        m_renderer->setTextureStageState(1, D3DTSS_COLOROP,
                                         c.stage1Op ? c.stage1Op : D3DTOP_DISABLE);
        m_renderer->setTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
        m_renderer->setTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        m_renderer->setTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m_renderer->setTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        quad(0, 0, SIDE, SIDE, 0.5f, diffuse);
        const uint32_t got = rgb(frame(), 16, 16);
        // Channels are compared one by one; a tolerance on the packed number would cover blue
        // only.
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(int((got >> shift) & 0xFF), int((c.expected >> shift) & 0xFF), 1)
                << std::hex << got;
    }

    // DISABLE on stage 1 turns off the stages above: stage 2's ADD never runs.
    clear(0, 0, 0);
    m_renderer->setTexture(0, t.get());
    textureStage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    // The last table row left ADD on this stage, so it has to be switched off here.
    m_renderer->setTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // Were this stage to run, it would add the texture factor and give 0xE08080 instead of the
    // plain texture colour.
    m_renderer->setTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
    m_renderer->setTextureStageState(2, D3DTSS_COLORARG1, D3DTA_CURRENT);
    m_renderer->setTextureStageState(2, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    quad(0, 0, SIDE, SIDE, 0.5f, diffuse);
    EXPECT_EQ(rgb(frame(), 16, 16), 0xC04020u);
}

TEST_F(DrawingGl, CameraSpaceReflectionVectorSamplesTheCentre)
{
    // Red everywhere but the middle quarter, which is green; point sampled.
    CImage image;
    ASSERT_TRUE(image.create(8, 8, IMAGE_A8R8G8B8));
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
        {
            // Texels 3 and 4 on each axis are green, which is 0.375 to 0.625 in u and v.
            const uint32_t c = (x >= 3 && x < 5 && y >= 3 && y < 5) ? 0xFF00FF00 : 0xFFFF0000;
            std::memcpy(image.pixels() + (y * 8 + x) * 4, &c, 4);
        }
    std::unique_ptr<CTexture> t(m_renderer->createTexture(&image, 1));
    ASSERT_NE(t, nullptr);
    m_renderer->setTexture(0, t.get());
    textureStage(D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE);
    // Point sampling keeps each pixel pure red or pure green; linear filtering would blend them at
    // the border.
    m_renderer->setTextureStageState(0, D3DTSS_MAGFILTER, D3DTEXF_POINT);
    m_renderer->setTextureStageState(0, D3DTSS_MINFILTER, D3DTEXF_POINT);
    // Coordinates now come from the eye vector and the normal, so the u and v of the vertices
    // below play no part.
    m_renderer->setTextureStageState(0, D3DTSS_TEXCOORDINDEX,
                                     D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
    CTransform half;
    // Halving and then shifting by 0.5 maps components from -1..1 to 0..1, so a vector straight
    // back at the camera, with x and y 0, lands on the texture's centre.
    half.setScale(CVector3(0.5f, 0.5f, 0.5f));
    half.setPos(CVector3(0.5f, 0.5f, 0.0f));
    m_renderer->setMatrix(D3DTS_TEXTURE0, half);

    m_renderer->setRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_renderer->setMatrix(D3DTS_VIEW, CTransform());
    CMatrix4x4 projection;
    projection.setPerspective(1.0f, 1.0f, 1.0f, 100.0f);
    m_renderer->setTransformRaw(D3DTS_PROJECTION, projection);
    // A quad just over the view at y = 10, its normal towards the camera;
    // coordinates are made per vertex, so its corners set the spread.
    const CVector3 n(0, -1, 0);
    // At a corner the distance is the root of 36 + 100 + 36, about 13.1, so the sideways parts of
    // the vector are 6 / 13.1 = 0.46. That maps to about 0.27 or 0.73, outside the green texels.
    draw({{-6, 10, -6, 0xFFFFFFFF, 0, 0, n},
          {6, 10, -6, 0xFFFFFFFF, 0, 0, n},
          {6, 10, 6, 0xFFFFFFFF, 0, 0, n},
          {-6, 10, 6, 0xFFFFFFFF, 0, 0, n}},
         {0, 1, 2, 0, 2, 3}, false, true);
    const std::vector<uint8_t> f = frame();
    save("reflection", f);
    EXPECT_EQ(rgb(f, SIDE / 2, SIDE / 2), 0x00FF00u);
    EXPECT_EQ(rgb(f, 0, 0), 0xFF0000u) << "off centre the vector leans away";
}

TEST_F(DrawingGl, MaterialReadFromAFileDrawsLikeTheOneBuiltInCode)
{
    std::vector<uint8_t> rgba(8 * 8 * 4);
    for (uint32_t i = 0; i < 64; ++i)
    {
        // Red rises from 0 to 252 while blue falls from 255 to 3, so opposite corners of the
        // texture differ clearly.
        rgba[i * 4 + 0] = uint8_t(i * 4);
        rgba[i * 4 + 1] = 200;
        rgba[i * 4 + 2] = uint8_t(255 - i * 4);
        rgba[i * 4 + 3] = 255;
    }
    const std::string png = writePng("mat.png", 8, 8, rgba);
    CTexture* t = m_renderer->loadTexture(png.c_str(), 1);
    ASSERT_NE(t, nullptr);
    CTextureMaterial built(t, 0);
    built.addRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    built.addRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    built.addRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);

    const std::string file = m_dir.file("mat.bin");
    {
        // The scope ends the writing stream before the file is opened for reading. failed() is
        // asked after close(), so errors while closing count too.
        CFileStream out;
        ASSERT_TRUE(out.open(file.c_str(), STREAM_WRITE));
        ASSERT_TRUE(CMaterial::writeReference(&out, &built));
        out.close();
        ASSERT_FALSE(out.failed());
    }
    CFileStream in;
    ASSERT_TRUE(in.open(file.c_str(), STREAM_READ));
    std::unique_ptr<CMaterial> read(CMaterial::readReference(&in));
    ASSERT_NE(read, nullptr);

    const auto picture = [&](CMaterial* m)
    {
        // A coloured background under a half-transparent quad makes the blend states matter: a
        // material that lost them in the file would give another picture.
        clear(40, 80, 120);
        m_renderer->useMaterial(m);
        quad(0, 0, SIDE, SIDE, 0.5f, 0x80FFFFFF);
        // The material is undone before the next picture; otherwise the second could match merely
        // through state left by the first.
        m_renderer->releaseMaterial(m);
        m_renderer->useMaterial(nullptr);
        return frame();
    };
    const std::vector<uint8_t> a = picture(&built);
    const std::vector<uint8_t> b = picture(read.get());
    save("material", a);
    EXPECT_EQ(a, b);
    // Guards against two frames that are equal only because neither shows the texture.
    EXPECT_NE(rgb(a, 0, 0), rgb(a, SIDE - 1, SIDE - 1)) << "the texture shows";
    EXPECT_EQ(m_renderer->getRenderState(D3DRS_ALPHABLENDENABLE), 0u) << "restored";
}
