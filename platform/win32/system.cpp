// Errors, module, system metrics, cursor, message box, clocks and sleep.
#include "platform/failure_log.h"
#include "platform/win32.h"
#include "platform/win32_sdl.h"
#include "win32_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <string>

namespace
{

// Supplies the Win32 system calls the program needs on top of SDL and POSIX: last error, module
// handle, screen size, cursor, message box, time and sleep. Tick count, performance counter and
// message times come from one nanosecond source, which setWin32Clock can replace. The cursor calls
// change two globals, the chosen handle and the show count, and applyCursor then carries both over
// to SDL. The last error is kept per thread; the cursor state and the clock are shared by the
// process.
thread_local DWORD t_lastError = 0;

// Null means the system's monotonic clock. A replacement must return nanoseconds, as the callers
// scale from that. Sleep does not use it and still waits in real time.
platform::Win32Clock g_clock = nullptr;

uint64_t nowNanoseconds()
{
    if (g_clock != nullptr)
        return g_clock();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened to 64 bits before multiplying, so the seconds do not overflow. 2 s and 5,000,000 ns
    // give 2,005,000,000, which GetTickCount reports as 2005.
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The standard cursors, by resource id; handles are their index + 1.
struct StandardCursor
{
    uintptr_t id;
    SDL_SystemCursor sdlKind;
    // Created by applyCursor when the cursor is first shown, then reused. Null until then and
    // after forgetSdlCursors.
    SDL_Cursor* sdl;
};
StandardCursor g_cursors[] = {
    {32512, SDL_SYSTEM_CURSOR_ARROW, nullptr}, {32513, SDL_SYSTEM_CURSOR_IBEAM, nullptr},
    {32514, SDL_SYSTEM_CURSOR_WAIT, nullptr},  {32515, SDL_SYSTEM_CURSOR_CROSSHAIR, nullptr},
    {32649, SDL_SYSTEM_CURSOR_HAND, nullptr},
};
constexpr size_t kCursorCount = sizeof(g_cursors) / sizeof(g_cursors[0]);

HCURSOR g_cursor = nullptr;
// The cursor can be visible at 0 or above, provided a cursor is set.
int g_cursorCount = 0;

// Null for a null handle and for one outside 1 to kCursorCount, so a made-up handle never indexes
// the table.
StandardCursor* cursorOf(HCURSOR handle)
{
    const uintptr_t i = reinterpret_cast<uintptr_t>(handle);
    return i >= 1 && i <= kCursorCount ? &g_cursors[i - 1] : nullptr;
}

bool isHeadlessDriver(const char* driver)
{
    return driver != nullptr &&
           (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// Decides without starting SDL. The override comes first, then the driver actually running, and
// the environment is consulted only while video is down. An empty display variable counts as
// unset.
bool messageBoxToStderr()
{
    const char* choice = std::getenv("VORLIX_MESSAGE_BOX");
    if (choice != nullptr && std::strcmp(choice, "stderr") == 0)
        return true;
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        return isHeadlessDriver(SDL_GetCurrentVideoDriver());
    if (isHeadlessDriver(std::getenv("SDL_VIDEODRIVER")))
        return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x == nullptr || x[0] == '\0') && (wayland == nullptr || wayland[0] == '\0');
}

} // namespace

namespace platform
{

void setWin32Clock(Win32Clock clock)
{
    g_clock = clock;
}

namespace win32
{

// Clears the pointers without freeing the cursors, so it belongs where SDL has destroyed them, as
// when its video shuts down. A stale pointer would otherwise go to SDL_SetCursor; the next
// applyCursor makes a new one.
void forgetSdlCursors()
{
    for (auto& c : g_cursors)
        c.sdl = nullptr;
}

DWORD messageTime()
{
    return GetTickCount();
}

void applyCursor()
{
    // The choice stays in the globals, so a later call can apply it once video is running.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0)
        return;
    StandardCursor* c = cursorOf(g_cursor);
    const bool visible = g_cursorCount >= 0 && c != nullptr;
    if (visible)
    {
        if (c->sdl == nullptr)
        {
            c->sdl = SDL_CreateSystemCursor(c->sdlKind);
            if (c->sdl == nullptr)
                logSdlFailure("SDL_CreateSystemCursor");
        }
        // If creation failed, SDL's current cursor stays and is still shown; the next call tries
        // again.
        if (c->sdl != nullptr)
            SDL_SetCursor(c->sdl);
    }
    SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

// Call it directly after the failing SDL call, since another SDL call may replace the error text.
void logSdlFailure(const char* call)
{
    logFailure("Win32 over SDL", call, SDL_GetError());
}

} // namespace win32
} // namespace platform

DWORD GetLastError()
{
    return t_lastError;
}

void SetLastError(DWORD error)
{
    t_lastError = error;
}

HMODULE GetModuleHandle(LPCSTR moduleName)
{
    if (moduleName != nullptr)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Its address serves as a unique non-null handle, the same on each call; the content is not
    // used.
    static char s_module;
    return reinterpret_cast<HMODULE>(&s_module);
}

int GetSystemMetrics(int index)
{
    switch (index)
    {
        case SM_CXSCREEN:
        case SM_CYSCREEN:
        {
            SDL_DisplayMode mode{};
            // Asking for the screen size can start SDL's video. A caller must expect 0 when that
            // fails.
            if (!platform::win32::ensureVideo())
                return 0;
            if (SDL_GetDesktopDisplayMode(0, &mode) != 0)
            {
                platform::win32::logSdlFailure("SDL_GetDesktopDisplayMode");
                return 0;
            }
            return index == SM_CXSCREEN ? mode.w : mode.h;
        }
        default:
            // Frames, borders and captions measure 0: sizes are client sizes.
            return 0;
    }
}

HCURSOR LoadCursor(HINSTANCE instance, LPCSTR cursorName)
{
    // The name is a resource number cast to a pointer and is never dereferenced. 32513 is found at
    // index 1 and returns handle 2, which cursorOf maps back to index 1.
    const uintptr_t id = reinterpret_cast<uintptr_t>(cursorName);
    if (instance == nullptr)
        for (size_t i = 0; i < kCursorCount; ++i)
            if (g_cursors[i].id == id)
                return reinterpret_cast<HCURSOR>(i + 1);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

HCURSOR SetCursor(HCURSOR cursor)
{
    const HCURSOR previous = g_cursor;
    // An unknown handle is treated as null, which hides the cursor.
    g_cursor = cursorOf(cursor) != nullptr ? cursor : nullptr;
    platform::win32::applyCursor();
    return previous;
}

HCURSOR GetCursor()
{
    return g_cursor;
}

int ShowCursor(BOOL show)
{
    // Calls nest: two hides from 0 give -2, and two shows are needed before the cursor can
    // reappear.
    g_cursorCount += show ? 1 : -1;
    platform::win32::applyCursor();
    return g_cursorCount;
}

// Always answers IDOK, whatever buttons the type asks for. If SDL cannot show the box, the text
// goes to stderr so that the message is not lost.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    const char* body = text != nullptr ? text : "";
    const char* title = caption != nullptr ? caption : "Error";
    if (!messageBoxToStderr())
    {
        Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
        switch (type & 0xF0u)
        {
            case MB_ICONERROR:
                flags = SDL_MESSAGEBOX_ERROR;
                break;
            case MB_ICONWARNING:
                flags = SDL_MESSAGEBOX_WARNING;
                break;
            default:
                break;
        }
        if (SDL_ShowSimpleMessageBox(flags, title, body, platform::sdlWindow(owner)) == 0)
            return IDOK;
        platform::win32::logSdlFailure("SDL_ShowSimpleMessageBox");
    }
    // Line breaks written for the platform's boxes are "\r\n".
    std::string line = std::string(title) + ": ";
    for (const char* p = body; *p != '\0'; ++p)
        if (*p != '\r' || p[1] != '\n')
            line += *p;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return IDOK;
}

DWORD GetTickCount()
{
    // Wraps to 0 after 2^32 ms, about 49.7 days; compare times by unsigned subtraction, which
    // stays right across the wrap.
    return DWORD(nowNanoseconds() / 1000000u);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr)
        return FALSE;
    count->QuadPart = LONGLONG(nowNanoseconds());
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr)
        return FALSE;
    // Must match the counter's unit: it counts nanoseconds, so there are 1,000,000,000 per second.
    frequency->QuadPart = 1000000000;
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0)
    {
        sched_yield();
        return;
    }
    timespec ts{};
    ts.tv_sec = time_t(milliseconds / 1000u);
    ts.tv_nsec = long(milliseconds % 1000u) * 1000000L;
    // When a signal interrupts the wait, nanosleep writes the remaining time back into ts, so the
    // loop sleeps just the rest. 1500 ms starts as 1 s and 500,000,000 ns.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR)
    {
    }
}
