// The renderer's window on a real X server (a private Xvfb for this process).
#include "platform/win32.h"
#include "platform/x11_testing.h"
#include "render/renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace
{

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
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        platform::testing::stopXvfb();
    }
};

size_t countOther(const std::vector<uint8_t>& p, uint8_t b, uint8_t g, uint8_t r)
{
    size_t n = 0;
    for (size_t i = 0; i + 3 < p.size(); i += 4)
        if (p[i] != b || p[i + 1] != g || p[i + 2] != r)
            ++n;
    return n;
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!platform::testing::xWindowViewable(w) && std::chrono::steady_clock::now() < deadline)
    {
        r->pumpMessages(false);
        Sleep(10);
    }
    ASSERT_TRUE(platform::testing::xWindowViewable(w));
    int cw = 0;
    int ch = 0;
    ASSERT_TRUE(platform::testing::xWindowSize(w, cw, ch));
    EXPECT_EQ(cw, 640);
    EXPECT_EQ(ch, 480);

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
        EXPECT_EQ(countOther(shot, colour[2], colour[1], colour[0]), 0u);
    }
}
