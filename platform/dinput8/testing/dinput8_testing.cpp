/*
 * Gives input tests a window to bind devices to and a Win32 clock that stands still until they
 * move it, which makes time stamps predictable.
 */
#include "platform/dinput8_testing.h"

#include "platform/win32.h"

namespace platform
{
namespace testing
{

namespace
{

uint64_t g_nowNs = 0;

uint64_t testClock()
{
    return g_nowNs;
}

LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    return DefWindowProc(w, m, wp, lp);
}

} // namespace

HWND inputTestWindow()
{
    // Runs on the first call only, so the class is registered once; a null from a failed creation
    // is kept as well.
    static HWND window = []
    {
        WNDCLASSEX wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = plainProc;
        wc.lpszClassName = "dinput8_testing";
        RegisterClassEx(&wc);
        return CreateWindowEx(0, "dinput8_testing", "", WS_OVERLAPPED, 0, 0, 64, 64, nullptr,
                              nullptr, GetModuleHandle(nullptr), nullptr);
    }();
    return window;
}

void startTestClock(uint64_t nowNs)
{
    // Set before the swap, so the first reading is already nowNs.
    g_nowNs = nowNs;
    setWin32Clock(testClock);
}

void advanceTestClock(uint64_t ns)
{
    g_nowNs += ns;
}

uint64_t testClockNow()
{
    return g_nowNs;
}

void stopTestClock()
{
    setWin32Clock(nullptr);
}

HRESULT setBufferSize(IDirectInputDevice8A* device, DWORD records)
{
    DIPROPDWORD p{};
    p.diph = {sizeof p, sizeof p.diph, 0, DIPH_DEVICE};
    p.dwData = records;
    return device->SetProperty(DIPROP_BUFFERSIZE, &p.diph);
}

} // namespace testing
} // namespace platform
