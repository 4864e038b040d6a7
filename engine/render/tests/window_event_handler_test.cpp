/*
 * Checks the handler's defaults: closing posts a quit, the specific events return 1, raw messages
 * return 0, and the owner pointer comes back as it was set. The tests work on the calling thread's
 * real message queue, so takeQuit empties it to see what a handler posted.
 */
#include "render/window.h"

#include <gtest/gtest.h>

namespace
{

// Takes every pending message; returns the WM_QUIT exit code or -1.
int takeQuit()
{
    int code = -1;
    MSG msg;
    // PeekMessage returns nonzero for WM_QUIT too, unlike GetMessage, so only an empty queue ends
    // the loop.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_QUIT)
            code = int(msg.wParam);
    return code;
}

} // namespace

TEST(WindowEventHandler, DefaultCloseReturnsOneAndPostsQuitWithCodeZero)
{
    CWindowEventHandler handler;
    PostQuitMessage(7); // a later quit replaces the code
    EXPECT_EQ(handler.onClose(), 1);
    EXPECT_EQ(takeQuit(), 0);
    // The first takeQuit removed the quit, so nothing is left.
    EXPECT_EQ(takeQuit(), -1);
}

TEST(WindowEventHandler, DefaultsHandleKeysCharsAndSizesButNoOtherMessage)
{
    CWindowEventHandler handler;
    EXPECT_EQ(handler.onKeyDown(0x41), 1);
    EXPECT_EQ(handler.onChar('a'), 1);
    EXPECT_EQ(handler.onSize(int(SIZE_RESTORED), 640, 480), 1);
    for (UINT message : {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_ACTIVATE, WM_CLOSE, WM_SETCURSOR,
                         WM_KEYDOWN, WM_CHAR, WM_DESTROY})
        EXPECT_EQ(handler.onMessage(message, 0, 0), 0) << message;
    EXPECT_EQ(takeQuit(), -1);
}

TEST(WindowEventHandler, OwnerIsNullUntilSet)
{
    CWindowEventHandler handler;
    EXPECT_EQ(handler.getRenderer(), nullptr);
    // The address only serves as a distinct non-null value; it is compared, not dereferenced.
    auto* renderer = reinterpret_cast<CRenderer*>(&handler);
    handler.setRenderer(renderer);
    EXPECT_EQ(handler.getRenderer(), renderer);
}
