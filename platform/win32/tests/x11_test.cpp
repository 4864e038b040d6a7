// The layer on a real X server (a private Xvfb per test process).
#include "platform/win32.h"
#include "platform/win32_sdl.h"
#include "platform/x11_testing.h"
#include "recorder.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>

namespace
{

// Runs the window calls against a real X server and compares the server's view with the layer's.
// The fixture starts the server before the recorder and stops it after the recorder is gone. A
// test shows a window, pumps messages until the server reports it viewable, then reads its size or
// pixels from X. The wait is needed because a window appears on the server some time after the
// show request.
class X11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        // A failure here skips the test body, and the recorder is made only once there is a server
        // for SDL to connect to.
        ASSERT_TRUE(platform::testing::startXvfb(1024, 768, &error)) << error;
        rec = std::make_unique<Recorder>();
    }
    void TearDown() override
    {
        // Must go first, while the server that holds its windows still runs.
        rec.reset();
        platform::testing::stopXvfb();
    }

    // Pumps messages until the X server shows the window (2 s at most).
    bool pumpUntilViewable(HWND window)
    {
        // A steady clock keeps the limit at two seconds even if the system time is changed.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < deadline)
        {
            MSG msg;
            // Empties the queue before each look at the server, so that the layer keeps up with
            // its events.
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            if (platform::testing::xWindowViewable(window))
                return true;
            // Gives the server time to act and keeps the loop from spinning.
            Sleep(10);
        }
        return false;
    }

    // A pointer, so that SetUp and TearDown decide when the recorder lives.
    std::unique_ptr<Recorder> rec;
};

} // namespace

TEST_F(X11, FramedWindowHasAClientAreaOfExactlyTheModeSize)
{
    // The engine's framed window for a 640 x 480 mode.
    const int width = 640 + 2 * GetSystemMetrics(SM_CXDLGFRAME);
    const int height = 480 + 2 * GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
    HWND w =
        CreateWindowEx(0, Recorder::kClass, "", WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT, width,
                       height, GetDesktopWindow(), nullptr, GetModuleHandle(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    // With another driver there would be no X window to ask about.
    EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "x11");
    EXPECT_FALSE(platform::testing::xWindowViewable(w)); // created hidden
    ShowWindow(w, SW_SHOWDEFAULT);
    UpdateWindow(w);
    ASSERT_TRUE(pumpUntilViewable(w));

    int xWidth = 0;
    int xHeight = 0;
    ASSERT_TRUE(platform::testing::xWindowSize(w, xWidth, xHeight));
    EXPECT_EQ(xWidth, 640);
    EXPECT_EQ(xHeight, 480);
    RECT r{};
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 480);
    // Every size the procedure heard of was the mode's.
    for (const auto& m : rec->log)
    {
        // Checks the value of each WM_SIZE but not how many there are.
        if (m.message == WM_SIZE)
        {
            EXPECT_EQ(m.lParam, MAKELPARAM(640, 480));
        }
    }
    EXPECT_TRUE(DestroyWindow(w));
}

TEST_F(X11, ChildCorrectionAndHiddenWindowOnTheServer)
{
    HWND child = rec->create(WS_CHILD, 640, 480, WS_EX_CLIENTEDGE);
    // Style 0 is also what framed windows use, so only the missing ShowWindow call keeps this one
    // hidden.
    HWND hidden = rec->create(0, 320, 240);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(hidden, nullptr);
    RECT r{};
    ASSERT_TRUE(GetClientRect(child, &r));
    ASSERT_TRUE(MoveWindow(child, 0, 0, 2 * 640 - r.right, 2 * 480 - r.bottom, FALSE));
    ShowWindow(child, SW_SHOWDEFAULT);
    ASSERT_TRUE(pumpUntilViewable(child));
    int width = 0;
    int height = 0;
    ASSERT_TRUE(platform::testing::xWindowSize(child, width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // A window that is never shown is never mapped.
    EXPECT_FALSE(platform::testing::xWindowViewable(hidden));
    // The server knows the size of a window even when it is not mapped.
    ASSERT_TRUE(platform::testing::xWindowSize(hidden, width, height));
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
}

TEST_F(X11, ScreenReadGivesWhatTheServerShows)
{
    HWND w = rec->create(0, 64, 32);
    ASSERT_NE(w, nullptr);
    ShowWindow(w, SW_SHOWDEFAULT);
    ASSERT_TRUE(pumpUntilViewable(w));
    // Paint the left half (255, 128, 0) and the right half (0, 0, 255) with X itself.
    ASSERT_TRUE(platform::testing::fillXRect(w, 0, 0, 32, 32, 0xFF8000));
    // Starts at x = 32, right where the first rectangle ends. The colour is written as 0xRRGGBB.
    ASSERT_TRUE(platform::testing::fillXRect(w, 32, 0, 32, 32, 0x0000FF));

    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    ASSERT_TRUE(platform::testing::readXWindow(w, pixels, width, height));
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // Four bytes a pixel and no padding between rows: pixel (33, 1) starts at (1 * 64 +
            // 33) * 4 = 388.
            const uint8_t* p = &pixels[size_t(y * width + x) * 4];
            const bool left = x < 32;
            // The bytes come as blue, green, red, alpha, so 0xFF8000 reads 0, 128, 255, 255.
            ASSERT_EQ(p[0], left ? 0 : 255) << x << "," << y;
            ASSERT_EQ(p[1], left ? 128 : 0) << x << "," << y;
            ASSERT_EQ(p[2], left ? 255 : 0) << x << "," << y;
            ASSERT_EQ(p[3], 255);
        }
}
