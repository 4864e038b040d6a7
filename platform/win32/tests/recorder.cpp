/*
 * Routes the class's messages through the static current pointer to the live Recorder, which logs
 * them, calls onReceive and then answers from results or DefWindowProc. The constructor sets the
 * pointer before any window can exist. The destructor clears it last, so messages sent while
 * windows are destroyed still reach the log.
 */
#include "recorder.h"

#include <cstdlib>

Recorder* Recorder::current = nullptr;

Recorder::Recorder()
{
    current = this;
    WNDCLASSEX wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_CLASSDC;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandle(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kClass;
    if (RegisterClassEx(&wc) == 0)
        std::abort(); // a class left over by an earlier test
}

Recorder::~Recorder()
{
    for (HWND w : m_created)
        if (IsWindow(w))
        {
            SetWindowLongPtr(w, GWLP_USERDATA, 0);
            DestroyWindow(w);
        }
    MSG msg;
    // Keeps leftover messages, or a pending quit, from reaching the next test.
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
    {
    }
    // Win32 refuses this while a window of the class exists.
    UnregisterClass(kClass, GetModuleHandle(nullptr));
    current = nullptr;
}

HWND Recorder::create(DWORD style, int width, int height, DWORD exStyle, void* param, int x, int y)
{
    HWND w = CreateWindowEx(exStyle, kClass, "", style, x, y, width, height, GetDesktopWindow(),
                            nullptr, GetModuleHandle(nullptr), param);
    if (w != nullptr)
        m_created.push_back(w);
    return w;
}

std::vector<UINT> Recorder::messages() const
{
    std::vector<UINT> out;
    for (const auto& r : log)
        out.push_back(r.message);
    return out;
}

std::vector<UINT> Recorder::messagesFor(UINT only) const
{
    std::vector<UINT> out;
    for (const auto& r : log)
        if (r.message == only)
            out.push_back(r.message);
    return out;
}

LRESULT CALLBACK Recorder::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Recorder* self = current;
    if (self == nullptr)
        return DefWindowProc(window, message, wParam, lParam);
    if (message == WM_NCCREATE && self->keepCreateParam)
    {
        const auto* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        // Stored before logging, so the WM_NCCREATE entry already shows it.
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    CREATESTRUCT create{};
    if (message == WM_NCCREATE || message == WM_CREATE)
        create = *reinterpret_cast<const CREATESTRUCT*>(lParam);
    self->log.push_back(
        {window, message, wParam, lParam, GetWindowLongPtr(window, GWLP_USERDATA), create});
    if (self->onReceive != nullptr)
        self->onReceive(*self, window, message);
    // Looked up after onReceive, which may change it. A hit also skips the default action, such as
    // destroying on WM_CLOSE.
    auto it = self->results.find(message);
    if (it != self->results.end())
        return it->second;
    return DefWindowProc(window, message, wParam, lParam);
}
