// The renderer on the real device: GL on SDL's offscreen driver, no X server.
#include "platform/win32.h"
#include "render/renderer.h"
#include "testing/render_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using render_testing::countOther;
using render_testing::readBackBuffer;

class RendererGl : public ::testing::Test
{
protected:
    // GoogleTest runs this even when a failed ASSERT leaves the body early, so the renderer is
    // closed on that path too.
    void TearDown() override { render_testing::closeRenderer(); }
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
    ASSERT_TRUE(readBackBuffer(*r, pixels, w, h));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    // Four bytes per pixel, 1228800 in total.
    ASSERT_EQ(pixels.size(), size_t(640 * 480 * 4));
    EXPECT_EQ(countOther(pixels, 0, 0, 0), 0u);

    r->clearColor(255, 128, 0);
    ASSERT_TRUE(readBackBuffer(*r, pixels, w, h));
    // X8R8G8B8 lies in memory as blue, green, red, unused, so red 255, green 128, blue 0 reads
    // back as 0, 128, 255.
    EXPECT_EQ(countOther(pixels, 0, 128, 255), 0u);
    EXPECT_TRUE(render_testing::writeFramePng("renderer_clear_colour.png", pixels, w, h));

    // Write masks do not reach a clear.
    r->setRenderState(D3DRS_COLORWRITEENABLE, 0);
    // The colour must differ from the previous clear, or a masked-out clear would leave the old
    // pixels and still pass.
    r->clearColor(10, 20, 30);
    ASSERT_TRUE(readBackBuffer(*r, pixels, w, h));
    EXPECT_EQ(countOther(pixels, 30, 20, 10), 0u);
    r->clearZ(1.0f);
    // The zero write mask is still set here, so this combined clear has to ignore it as well.
    r->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 255, 128, 0, 1.0f, 0);
    r->present();
    // Reading after present expects the back buffer to keep the cleared colour.
    ASSERT_TRUE(readBackBuffer(*r, pixels, w, h));
    EXPECT_EQ(countOther(pixels, 0, 128, 255), 0u);
}
