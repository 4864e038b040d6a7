#include "platform/win32.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
std::vector<UINT> g_log;

LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    g_log.push_back(message);
    return DefWindowProc(window, message, wParam, lParam);
}
} // namespace

TEST(Win32Window, CreationMessagesArriveBeforeCreateReturns)
{
    g_log.clear();
    WNDCLASSEX wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "smoke";
    ASSERT_NE(RegisterClassEx(&wc), 0);
    HWND window = CreateWindowEx(0, "smoke", "", 0, 0, 0, 640, 480, GetDesktopWindow(), nullptr,
                                 GetModuleHandle(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(g_log, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE}));
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClass("smoke", nullptr));
}
