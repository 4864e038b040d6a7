/*
 * Supplies the window, hand-moved clock, buffer setter and virtual pad device that DirectInput
 * tests share. The clock is one process-wide value read through the callback that startTestClock
 * installs, so time stands still between calls to advanceTestClock. That callback stays installed
 * until stopTestClock runs.
 */
#include "platform/dinput8_testing.h"

#include "platform/win32.h"

#include <cstring>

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
    // The lambda runs on the first call only, and a null result is kept as well, so a failed
    // creation is not tried again.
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
    // The value is set before the callback goes in, so the layer cannot read an older time.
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
    // DIPH_DEVICE addresses the device as a whole, which is why the object field is 0.
    p.diph = {sizeof p, sizeof p.diph, 0, DIPH_DEVICE};
    p.dwData = records;
    return device->SetProperty(DIPROP_BUFFERSIZE, &p.diph);
}

IDirectInputDevice8A* plugInPad(HWND window, int* pad)
{
    *pad = script::attachPad();
    void* created = nullptr;
    if (*pad <= 0 || FAILED(DirectInput8Create(GetModuleHandle(nullptr), DIRECTINPUT_VERSION,
                                               IID_IDirectInput8A, &created, nullptr)))
        return nullptr;
    IDirectInput8A* di = static_cast<IDirectInput8A*>(created);
    struct Found
    {
        GUID instance;
        bool any;
    } found = {{}, false};
    // The last one listed is the one just plugged in.
    di->EnumDevices(
        DI8DEVCLASS_GAMECTRL,
        [](const DIDEVICEINSTANCEA* d, void* ref) -> BOOL
        {
            Found* f = static_cast<Found*>(ref);
            if (std::strcmp(d->tszProductName, "Virtual game controller") == 0)
                *f = {d->guidInstance, true};
            return DIENUM_CONTINUE;
        },
        &found, DIEDFL_ATTACHEDONLY);
    IDirectInputDevice8A* device = nullptr;
    if (found.any && FAILED(di->CreateDevice(found.instance, &device, nullptr)))
        device = nullptr;
    // The device holds on without this interface, so it is released on the failing path and the
    // good one alike.
    di->Release();
    if (device == nullptr)
        return nullptr;
    if (window != nullptr)
        device->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    setBufferSize(device, 512);
    return device;
}

} // namespace testing
} // namespace platform
