// A window class whose procedure records every message it receives, for the
// layer's tests. One instance at a time; it unregisters its class and destroys
// what is left when it goes, so tests can run repeatedly in one process.
#pragma once

#include "platform/win32.h"

#include <map>
#include <vector>

struct Received
{
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LONG_PTR userData;   // the window's user data when the message arrived
    CREATESTRUCT create; // a copy for WM_NCCREATE and WM_CREATE, else zero

    bool operator==(const Received& o) const
    {
        return window == o.window && message == o.message && wParam == o.wParam &&
               lParam == o.lParam;
    }
};

class Recorder
{
public:
    static constexpr const char* kClass = "Layer Test Window";

    Recorder();
    ~Recorder();

    // A window of the recorder's class with the desktop as parent.
    HWND create(DWORD style, int width, int height, DWORD exStyle = 0, void* param = nullptr,
                int x = 0, int y = 0);

    std::vector<UINT> messages() const;
    std::vector<UINT> messagesFor(UINT only) const;

    std::vector<Received> log;
    // Results for chosen messages instead of DefWindowProc's.
    std::map<UINT, LRESULT> results;
    // Stores CREATESTRUCT::lpCreateParams in the user data at WM_NCCREATE.
    bool keepCreateParam = true;
    // Called after recording; may act on the window (destroy it, post, ...).
    void (*onReceive)(Recorder& self, HWND window, UINT message) = nullptr;

    static Recorder* current;

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    std::vector<HWND> m_created;
};
