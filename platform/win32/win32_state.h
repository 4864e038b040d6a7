// The layer's own state, shared by its sources: the class table, the live
// windows and the posted-message queue.
#pragma once

#include "platform/win32.h"

#include <SDL.h>

#include <string>

namespace platform
{
namespace win32
{

struct Window
{
    HWND handle = nullptr;
    SDL_Window* sdl = nullptr;
    Uint32 sdlId = 0;
    WNDPROC proc = nullptr;
    std::string className;
    LONG_PTR userData = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    HCURSOR classCursor = nullptr;
    int width = 0;
    int height = 0;
    bool visible = false;
    bool needsPaint = false;
    bool destroying = false;
};

// The client size of a window whose SDL window has the given size.
void clientFromWindow(const Window& w, int& width, int& height);

// Null for a handle that is not a live window.
Window* findWindow(HWND handle);
Window* findWindowBySdlId(Uint32 id);
// The window that keys without a window id go to: the last activated one,
// else the first live one; null when there is none.
Window* keyWindow();
void setActiveWindow(HWND handle);
// Every live window, in creation order.
void forEachWindow(void (*visit)(HWND handle, void* user), void* user);

// Starts SDL video once per process; false when it cannot start.
bool ensureVideo();

// Turns pending SDL events into sent and posted messages.
void drainSdlEvents();
void dropPostedMessages(HWND handle);

DWORD messageTime();
void applyCursor();
// SDL's cursors die with its video; a new start makes new ones.
void forgetSdlCursors();

// Logs an SDL call that failed with the reason SDL gives.
void logSdlFailure(const char* call);

} // namespace win32
} // namespace platform
