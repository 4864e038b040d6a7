// The renderer on the real device: GL on SDL's offscreen driver, no X server.
#include "platform/win32.h"
#include "render/renderer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

namespace
{

class RendererGl : public ::testing::Test
{
protected:
    void TearDown() override
    {
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
    }

    // The back buffer's B, G, R, A rows, top row first.
    static bool readBack(CRenderer& r, std::vector<uint8_t>& pixels, uint32_t& w, uint32_t& h)
    {
        IDirect3DSurface8* surface = r.getBackBuffer()->getSurface();
        w = r.getBackBuffer()->getWidth();
        h = r.getBackBuffer()->getHeight();
        D3DLOCKED_RECT locked;
        if (!surface || FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
            return false;
        pixels.clear();
        for (uint32_t y = 0; y < h; ++y)
        {
            const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
            pixels.insert(pixels.end(), row, row + w * 4);
        }
        surface->UnlockRect();
        return true;
    }

    static size_t countOther(const std::vector<uint8_t>& p, uint8_t b, uint8_t g, uint8_t r)
    {
        size_t n = 0;
        for (size_t i = 0; i + 3 < p.size(); i += 4)
            if (p[i] != b || p[i + 1] != g || p[i + 2] != r)
                ++n;
        return n;
    }

    // For looking at: a PNG in the build tree, alpha forced opaque.
    static bool savePng(const std::string& name, std::vector<uint8_t> bgra, uint32_t w, uint32_t h)
    {
        for (size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = 255;
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = PNG_FORMAT_BGRA;
        return png_image_write_to_file(&image, name.c_str(), 0, bgra.data(), 0, nullptr) != 0;
    }
};

} // namespace

TEST_F(RendererGl, HiddenWindowWithLockableD24S8BackBufferClears)
{
    CRenderer* r = CRenderer::create();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->initDirect3D());
    ASSERT_TRUE(r->openWindow(640, 480, 32, WINDOW_HIDDEN, false,
                              DEVICE_LOCKABLE_BACKBUFFER | DEVICE_D24S8, nullptr, 60));
    EXPECT_EQ(r->getDisplayMode().format, D3DFMT_X8R8G8B8);

    std::vector<uint8_t> pixels;
    uint32_t w = 0;
    uint32_t h = 0;
    ASSERT_TRUE(readBack(*r, pixels, w, h));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    ASSERT_EQ(pixels.size(), size_t(640 * 480 * 4));
    EXPECT_EQ(countOther(pixels, 0, 0, 0), 0u);

    r->clearColor(255, 128, 0);
    ASSERT_TRUE(readBack(*r, pixels, w, h));
    EXPECT_EQ(countOther(pixels, 0, 128, 255), 0u);
    EXPECT_TRUE(savePng("renderer_clear_colour.png", pixels, w, h));

    // Write masks do not reach a clear.
    r->setRenderState(D3DRS_COLORWRITEENABLE, 0);
    r->clearColor(10, 20, 30);
    ASSERT_TRUE(readBack(*r, pixels, w, h));
    EXPECT_EQ(countOther(pixels, 30, 20, 10), 0u);
    r->clearZ(1.0f);
    r->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 255, 128, 0, 1.0f, 0);
    r->present();
    ASSERT_TRUE(readBack(*r, pixels, w, h));
    EXPECT_EQ(countOther(pixels, 0, 128, 255), 0u);
}
