// Real X key events, sent by xdotool to the focused engine window on a
// private Xvfb, read through the Win32 pump and the DirectInput layer.
#include "input/input.h"
#include "platform/x11_testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

namespace
{

const char* const kTitle = "VorlixInputX11";

LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProc(w, m, wp, lp);
}

class X11Input : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(platform::testing::startXvfb(800, 600, &error)) << error;
        platform::script::reset();
        static bool registered = false;
        if (!registered)
        {
            WNDCLASSEX wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = plainProc;
            wc.lpszClassName = "engine_input_x11";
            registered = RegisterClassEx(&wc) != 0;
        }
        window = CreateWindowEx(0, "engine_input_x11", kTitle, WS_OVERLAPPED | WS_VISIBLE, 0, 0,
                                320, 240, nullptr, nullptr, GetModuleHandle(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(pumpUntil([this] { return platform::testing::xWindowViewable(window); }));
        keyboard = manager.getKeyboard(window, false);
        ASSERT_NE(keyboard, nullptr);
    }
    void TearDown() override
    {
        delete keyboard;
        if (window)
            DestroyWindow(window);
        platform::testing::stopXvfb();
        platform::script::reset();
    }

    // Pumps messages and updates the keyboard until done() holds (5 s at most).
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
            if (keyboard != nullptr && keyboard->update())
                typed += keyboard->getTypedText();
            if (done())
                return true;
            Sleep(5);
        }
        return false;
    }

    // Focuses the window with X itself, then runs the xdotool commands in
    // the background while the test pumps.
    void xdotool(const std::string& commands)
    {
        const std::string line = std::string("xdotool search --sync --name '^") + kTitle +
                                 "$' windowfocus --sync %1 " + commands + " &";
        ASSERT_EQ(std::system(line.c_str()), 0);
    }

    CInputManager manager;
    HWND window = nullptr;
    CKeyboard* keyboard = nullptr;
    std::string typed;
};

TEST_F(X11Input, TypedHelloAndReturnArriveAsText)
{
    // Each key is held 80 ms, as a hand would: the state read sees it down.
    std::string keys;
    for (const char* k : {"h", "e", "l", "l", "o", "Return"})
        keys += std::string("keydown ") + k + " sleep 0.08 keyup " + k + " sleep 0.05 ";
    xdotool(keys);
    EXPECT_TRUE(pumpUntil([this] { return typed.size() >= 6; })) << "typed: " << typed;
    EXPECT_EQ(typed, "hello\r");
}

TEST_F(X11Input, KeyFlagsFollowPressesAndReleases)
{
    xdotool("keydown shift keydown Up");
    EXPECT_TRUE(pumpUntil(
        [this] { return keyboard->isKeyDown(DIK_LSHIFT) && keyboard->isKeyDown(DIK_UP); }));
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    EXPECT_FALSE(keyboard->isKeyDown(DIK_DOWN));
    xdotool("keyup Up");
    EXPECT_TRUE(pumpUntil([this] { return !keyboard->isKeyDown(DIK_UP); }));
    EXPECT_TRUE(keyboard->isKeyDown(DIK_LSHIFT));
    xdotool("keyup shift");
    EXPECT_TRUE(pumpUntil([this] { return !keyboard->isKeyDown(DIK_LSHIFT); }));
    EXPECT_EQ(keyboard->getKeysDown(), 0u);
}

} // namespace
