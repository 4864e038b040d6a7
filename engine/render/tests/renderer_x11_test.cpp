// The renderer's window on a real X server (a private Xvfb for this process).
#include "platform/win32.h"
#include "platform/x11_testing.h"
#include "render/renderer.h"
#include "render/vertex_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{

// Each test runs against a server started just for it, with a 1024 x 768 screen that leaves room
// for the 640 x 480 window.
class RendererX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(platform::testing::startXvfb(1024, 768, &error)) << error;
    }
    void TearDown() override
    {
        // The order matters: a window class can be unregistered only when no window uses it, so
        // the renderer goes first, and the server stops last.
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        platform::testing::stopXvfb();
    }
};

// Counts the pixels whose colour differs from the given one, reading four bytes per pixel in the
// order blue, green, red and ignoring the fourth. An empty buffer gives 0, so the caller must
// check the picture's size as well.
size_t countOther(const std::vector<uint8_t>& p, uint8_t b, uint8_t g, uint8_t r)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 < p.size(); i += 4)
        if (p[i] != b || p[i + 1] != g || p[i + 2] != r)
            ++n;
    return n;
}

// Pumps until the X server shows the window.
bool waitViewable(CRenderer& r, HWND w)
{
    // The wait is capped at three seconds. The window is asked once more after the loop, so one
    // that appears just at the deadline still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!platform::testing::xWindowViewable(w) && std::chrono::steady_clock::now() < deadline)
    {
        r.pumpMessages(false);
        Sleep(10);
    }
    return platform::testing::xWindowViewable(w);
}

} // namespace

TEST_F(RendererX11, FramedWindowShowsTheClearColourAfterPresent)
{
    CRenderer* r = CRenderer::create();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->initDirect3D());
    ASSERT_TRUE(r->openWindow(640, 480, 32, WINDOW_FRAMED, false, DEVICE_D24S8, nullptr, 60));
    HWND w = r->getWindow();

    // Until the X server maps the window, it holds no pixels of it.
    ASSERT_TRUE(waitViewable(*r, w));
    int cw = 0;
    int ch = 0;
    ASSERT_TRUE(platform::testing::xWindowSize(w, cw, ch));
    EXPECT_EQ(cw, 640);
    EXPECT_EQ(ch, 480);

    // Neither colour reads the same with red and blue swapped, and the second differs from the
    // first, so a wrong channel order or a frame left over from the first round would show.
    for (const auto& colour : {std::vector<uint8_t>{255, 128, 0}, std::vector<uint8_t>{0, 64, 200}})
    {
        r->clearColor(colour[0], colour[1], colour[2]);
        r->present();
        std::vector<uint8_t> shot;
        int sw = 0;
        int sh = 0;
        ASSERT_TRUE(platform::testing::readXWindow(w, shot, sw, sh));
        EXPECT_EQ(sw, 640);
        EXPECT_EQ(sh, 480);
        // The bytes in the picture start with blue, hence the reversed colour order here.
        EXPECT_EQ(countOther(shot, colour[2], colour[1], colour[0]), 0u);
    }
}

TEST_F(RendererX11, WindowShowsTheFrameTheRightWayUp)
{
    CRenderer* r = CRenderer::create();
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->initDirect3D());
    ASSERT_TRUE(r->openWindow(640, 480, 32, WINDOW_FRAMED, false, DEVICE_D24S8, nullptr, 60));
    HWND w = r->getWindow();
    ASSERT_TRUE(waitViewable(*r, w));

    // A green quad near the top left, drawn pre-transformed, and a blue
    // rectangle cleared near the bottom right, over red.
    std::unique_ptr<CVertexBuffer> vb(r->createVertexBuffer({4, VF_XYZRHW | VF_DIFFUSE, 0, 0}));
    std::unique_ptr<CIndexBuffer> ib(r->createIndexBuffer(6, 0, false));
    ASSERT_TRUE(vb && ib);
    ASSERT_NE(vb->lock(0, 0), nullptr);
    // Screen pixels, clockwise from the top left corner: a quad 100 wide and 40 high.
    const float corners[4][2] = {{10, 20}, {110, 20}, {110, 60}, {10, 60}};
    for (uint32_t i = 0; i < 4; ++i)
    {
        vb->setPosition(i, CVector3(corners[i][0], corners[i][1], 0.5f));
        vb->setDiffuse(i, 0xFF00FF00);
    }
    vb->unlock();
    ASSERT_NE(ib->lock(0, 0), nullptr);
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (uint32_t i = 0; i < 6; ++i)
        ib->setIndex(i, indices[i]);
    ib->unlock();
    r->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 255, 0, 0, 1.0f, 0);
    r->beginScene();
    r->setIndexBuffer(ib.get());
    r->setVertexBuffer(vb.get());
    r->setVertexShader(nullptr);
    r->drawIndexed(0, 2, D3DPT_TRIANGLELIST);
    r->endScene();
    // The right and bottom edges are exclusive, so this fills x 500 to 599 and y 400 to 459. The
    // clear has to come before present to be part of the same frame.
    const D3DRECT box = {500, 400, 600, 460};
    ASSERT_EQ(r->getDevice()->Clear(1, &box, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    r->present();

    std::vector<uint8_t> shot;
    int sw = 0;
    int sh = 0;
    ASSERT_TRUE(platform::testing::readXWindow(w, shot, sw, sh));
    ASSERT_EQ(sw, 640);
    ASSERT_EQ(sh, 480);
    size_t wrong = 0;
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
        {
            // Expected colours are 0xRRGGBB. Were the frame upside down, the green quad would sit
            // at y 420 to 459 instead of 20 to 59.
            uint32_t expected = 0xFF0000;
            if (x >= 10 && x < 110 && y >= 20 && y < 60)
                expected = 0x00FF00;
            else if (x >= 500 && x < 600 && y >= 400 && y < 460)
                expected = 0x0000FF;
            const uint8_t* p = &shot[(size_t(y) * size_t(sw) + size_t(x)) * 4];
            const uint32_t got = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            // The count goes up only on a difference, and just the first one is reported with its
            // place, so a wholly wrong frame doesn't flood the log.
            if (got != expected && wrong++ == 0)
                ADD_FAILURE() << "first difference at " << x << ", " << y << ": " << std::hex << got
                              << " for " << expected;
        }
    EXPECT_EQ(wrong, 0u);
}
