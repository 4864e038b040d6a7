// Window classes and windows over SDL windows.
#include "platform/win32.h"
#include "platform/win32_sdl.h"
#include "win32_state.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

namespace platform
{
namespace win32
{
namespace
{

// The part of a registration the layer keeps. CreateWindowEx copies name, procedure and cursor
// into each new window, so windows hold no pointer into the class table and its entries may move.
struct WindowClass
{
    std::string name;
    WNDPROC proc = nullptr;
    HCURSOR cursor = nullptr;
    ATOM atom = 0;
};

// Handles are never reused, so a stale handle finds nothing.
constexpr uintptr_t kDesktopHandle = 0x10;
// Lies above kDesktopHandle, so no created window gets the desktop's handle and findWindow never
// finds the desktop.
constexpr uintptr_t kFirstHandle = 0x100;

struct State
{
    std::vector<WindowClass> classes;
    // Each window is a heap object of its own: a pointer from findWindow survives growth of this
    // table and ends only when forget() removes that window.
    std::vector<std::unique_ptr<Window>> windows;
    uintptr_t nextHandle = kFirstHandle;
    // RegisterClassEx hands out 0xC000 first, then 0xC001 and so on; its 0 means failure.
    ATOM nextAtom = 0xC000;
    // May be null. setActiveWindow stores it unchecked, so keyWindow looks it up before use.
    HWND active = nullptr;
};

// Built on the first call, so code running during static initialization can already use it.
State& state()
{
    static State s;
    return s;
}

// Compares without regard to case. The test for '\0' comes first so that a shorter b is never read
// past its end. "Edit" against "EDITOR" matches four characters, then b[4] is 'O' and the names
// differ.
bool sameName(const std::string& a, const char* b)
{
    const size_t n = a.size();
    for (size_t i = 0; i < n; ++i)
    {
        if (b[i] == '\0' || std::tolower(static_cast<unsigned char>(a[i])) !=
                                std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return b[n] == '\0';
}

// Class names given as atoms (values below 0x10000) are not supported.
bool validName(LPCSTR name)
{
    // The order matters: name[0] may be read only once null and atom values are ruled out.
    return name != nullptr && reinterpret_cast<uintptr_t>(name) >= 0x10000 && name[0] != '\0';
}

// The result points into the class vector and holds only until a class is added or removed.
WindowClass* findClass(LPCSTR name)
{
    if (!validName(name))
        return nullptr;
    for (auto& c : state().classes)
        if (sameName(c.name, name))
            return &c;
    return nullptr;
}

// Calls the procedure directly, before returning. The procedure may destroy any window, so a
// caller must look its Window up again before touching it after this call. A handle that is not
// live gives 0.
LRESULT send(HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = findWindow(handle);
    if (w == nullptr || w->proc == nullptr)
        return 0;
    return w->proc(handle, message, wParam, lParam);
}

// Removes the window from the table and destroys its SDL window; no messages.
void forget(HWND handle)
{
    auto& windows = state().windows;
    auto it =
        std::find_if(windows.begin(), windows.end(),
                     [handle](const std::unique_ptr<Window>& w) { return w->handle == handle; });
    if (it == windows.end())
        return;
    // Ownership leaves the table first, so lookups already fail for this handle while SDL destroys
    // the window. The Window itself is freed when this function returns.
    std::unique_ptr<Window> w = std::move(*it);
    windows.erase(it);
    if (state().active == handle)
        state().active = nullptr;
    dropPostedMessages(handle);
    if (w->sdl != nullptr)
        SDL_DestroyWindow(w->sdl);
}

// Records the size SDL really gave the window, which may differ from the one asked for.
void refreshSize(Window& w)
{
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(w.sdl, &width, &height);
    w.width = width;
    w.height = height;
}

} // namespace

Window* findWindow(HWND handle)
{
    for (auto& w : state().windows)
        if (w->handle == handle)
            return w.get();
    return nullptr;
}

Window* findWindowBySdlId(Uint32 id)
{
    // SDL gives no window the id 0, and it is also the default of Window::sdlId, so it must match
    // nothing.
    if (id == 0)
        return nullptr;
    for (auto& w : state().windows)
        if (w->sdlId == id)
            return w.get();
    return nullptr;
}

Window* keyWindow()
{
    // A null or stale active handle finds nothing here, and the oldest live window takes over.
    if (Window* w = findWindow(state().active))
        return w;
    return state().windows.empty() ? nullptr : state().windows.front().get();
}

void setActiveWindow(HWND handle)
{
    state().active = handle;
}

void forEachWindow(void (*visit)(HWND handle, void* user), void* user)
{
    // Handles first: a visit may create or destroy windows.
    std::vector<HWND> handles;
    for (auto& w : state().windows)
        handles.push_back(w->handle);
    // A window destroyed by an earlier visit is skipped; one created during the visits is not in
    // the list and waits for the next call.
    for (HWND h : handles)
        if (findWindow(h) != nullptr)
            visit(h, user);
}

bool ensureVideo()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0)
        return true;
    // Closing the last window is a WM_CLOSE like any other, not a quit.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    // Runs only when video has just started. Cursors from an earlier start are dropped before
    // applyCursor sets one for the new video.
    forgetSdlCursors();
    applyCursor();
    return true;
}

} // namespace win32

SDL_Window* sdlWindow(HWND window)
{
    win32::Window* w = win32::findWindow(window);
    return w != nullptr ? w->sdl : nullptr;
}

} // namespace platform

using platform::win32::findClass;
using platform::win32::findWindow;
using platform::win32::send;
using platform::win32::state;
using platform::win32::Window;

ATOM RegisterClassEx(const WNDCLASSEX* windowClass)
{
    if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEX) ||
        windowClass->lpfnWndProc == nullptr ||
        !platform::win32::validName(windowClass->lpszClassName))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (findClass(windowClass->lpszClassName) != nullptr)
    {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    platform::win32::WindowClass c;
    // The name is copied, so the caller's string need not outlive the call.
    c.name = windowClass->lpszClassName;
    c.proc = windowClass->lpfnWndProc;
    c.cursor = windowClass->hCursor;
    c.atom = state().nextAtom++;
    state().classes.push_back(c);
    return c.atom;
}

BOOL UnregisterClass(LPCSTR className, HINSTANCE)
{
    auto* c = findClass(className);
    if (c == nullptr)
    {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // Windows know their class by name only, so the names are compared. The class stays while even
    // one window of it lives.
    for (auto& w : state().windows)
        if (platform::win32::sameName(w->className, className))
        {
            SetLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    auto& classes = state().classes;
    // c points into the vector's own storage, so the subtraction gives its index: 2 for the third
    // class.
    classes.erase(classes.begin() + (c - classes.data()));
    return TRUE;
}

HWND GetDesktopWindow()
{
    // This handle is not in the window table. CreateWindowEx accepts it as a parent, while
    // IsWindow and the calls that act on a window treat it as no window.
    return reinterpret_cast<HWND>(platform::win32::kDesktopHandle);
}

// Checks the arguments, makes a hidden SDL window, enters it in the table, then sends WM_NCCREATE,
// WM_CREATE and WM_SIZE before showing it if asked. The procedure can refuse or destroy the window
// at each message, so liveness is checked after each and null returned if it is gone.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param)
{
    // Points into the class table, so it may be used only until the first message: the procedure
    // could register a class and move the entries.
    const auto* c = findClass(className);
    if (c == nullptr)
    {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (parent != nullptr && parent != GetDesktopWindow() && findWindow(parent) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if ((style & WS_CHILD) != 0 && parent == nullptr)
    {
        SetLastError(ERROR_TLW_WITH_WSCHILD);
        return nullptr;
    }
    if (!platform::win32::ensureVideo())
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    // A default width replaces the height too, whatever height was passed.
    if (width == CW_USEDEFAULT)
    {
        width = 640;
        height = 480;
    }
    // A width of -5 becomes 0 here and 1 in the SDL call; refreshSize later records what SDL made
    // of it.
    width = std::max(width, 0);
    height = std::max(height, 0);
    const bool popup = (style & WS_POPUP) != 0;
    const bool child = (style & WS_CHILD) != 0;
    int sdlX = x == CW_USEDEFAULT ? int(SDL_WINDOWPOS_UNDEFINED) : x;
    // As in Win32, a default x makes y meaningless, so x is tested here as well.
    int sdlY = x == CW_USEDEFAULT ? int(SDL_WINDOWPOS_UNDEFINED) : y;
    // ShowWindow makes popups cover the desktop, so their requested position goes only into the
    // CREATESTRUCT.
    if (popup)
        sdlX = sdlY = 0;

    // Hidden until ShowWindow: framed and never-shown windows share style 0.
    // Full screen is applied when the window is shown.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (popup || child)
        flags |= SDL_WINDOW_BORDERLESS;
    const char* title = windowName != nullptr ? windowName : "";
    SDL_Window* sdl = SDL_CreateWindow(title, sdlX, sdlY, std::max(width, 1), std::max(height, 1),
                                       flags | SDL_WINDOW_OPENGL);
    if (sdl == nullptr) // no GL: the window still works, the device will fail
        sdl = SDL_CreateWindow(title, sdlX, sdlY, std::max(width, 1), std::max(height, 1), flags);
    if (sdl == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }

    auto w = std::make_unique<Window>();
    // Handles count up by one, 0x100, 0x101 and on.
    const HWND handle = reinterpret_cast<HWND>(state().nextHandle++);
    w->handle = handle;
    w->sdl = sdl;
    w->sdlId = SDL_GetWindowID(sdl);
    w->proc = c->proc;
    w->className = c->name;
    // The stored style gains WS_VISIBLE only when ShowWindow really shows the window. The request
    // itself is read from the style argument at the end.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->classCursor = c->cursor;
    platform::win32::refreshSize(*w);
    Window& win = *w;
    // The window must be in the table before the first message: send() finds the procedure there,
    // and the procedure may set user data during WM_NCCREATE. win stays valid, since only the
    // owning pointer moves.
    state().windows.push_back(std::move(w));

    CREATESTRUCT cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    // The size is the real one from SDL, while position and style are passed on as requested, so x
    // may still be CW_USEDEFAULT.
    cs.cx = win.width;
    cs.cy = win.height;
    cs.x = x;
    cs.y = y;
    cs.style = LONG(style);
    cs.lpszName = title;
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    const LPARAM csParam = reinterpret_cast<LPARAM>(&cs);

    // Zero refuses the window. It then gets WM_NCDESTROY but no WM_DESTROY, as it never reached
    // WM_CREATE.
    if (send(handle, WM_NCCREATE, 0, csParam) == 0)
    {
        if (findWindow(handle) != nullptr)
        {
            send(handle, WM_NCDESTROY, 0, 0);
            platform::win32::forget(handle);
        }
        return nullptr;
    }
    // The procedure may have destroyed the window from inside a message.
    if (findWindow(handle) == nullptr)
        return nullptr;
    // Here -1 refuses, and the window goes through the full DestroyWindow sequence.
    if (send(handle, WM_CREATE, 0, csParam) == -1)
    {
        DestroyWindow(handle);
        return nullptr;
    }
    if (findWindow(handle) == nullptr)
        return nullptr;
    // Looked up again so that WM_SIZE carries the present size, even if the procedure moved the
    // window during WM_CREATE. The width is the low word: 640 by 480 gives 0x01E00280.
    Window* now = findWindow(handle);
    send(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(now->width, now->height));
    if (findWindow(handle) == nullptr)
        return nullptr;
    if ((style & WS_VISIBLE) != 0)
        ShowWindow(handle, SW_SHOW);
    // ShowWindow sends WM_SHOWWINDOW, whose handler may also have destroyed the window.
    return findWindow(handle) != nullptr ? handle : nullptr;
}

BOOL DestroyWindow(HWND window)
{
    Window* w = findWindow(window);
    if (w == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // A procedure that calls DestroyWindow again from WM_DESTROY ends here, so the messages are
    // sent once and the outer call finishes the work.
    if (w->destroying)
        return TRUE;
    w->destroying = true;
    if (w->visible)
    {
        SDL_HideWindow(w->sdl);
        w->visible = false;
    }
    // The window stays in the table during both messages, so the procedure can still read its user
    // data. forget() must come last, and w is not used after these calls.
    send(window, WM_DESTROY, 0, 0);
    send(window, WM_NCDESTROY, 0, 0);
    platform::win32::forget(window);
    return TRUE;
}

BOOL IsWindow(HWND window)
{
    return findWindow(window) != nullptr ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window)
{
    Window* w = findWindow(window);
    return w != nullptr && w->visible ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call worked; FALSE can mean
// either a hidden window or a bad handle.
BOOL ShowWindow(HWND window, int command)
{
    Window* w = findWindow(window);
    if (w == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const BOOL wasVisible = w->visible ? TRUE : FALSE;
    if (command == SW_HIDE)
    {
        if (w->visible)
        {
            // Sent while the window is still visible. The handler may destroy it, hence the new
            // lookup.
            send(window, WM_SHOWWINDOW, FALSE, 0);
            if ((w = findWindow(window)) == nullptr)
                return wasVisible;
            SDL_HideWindow(w->sdl);
            w->visible = false;
            w->style &= ~WS_VISIBLE;
        }
        return wasVisible;
    }
    if (!w->visible)
    {
        send(window, WM_SHOWWINDOW, TRUE, 0);
        if ((w = findWindow(window)) == nullptr)
            return wasVisible;
        SDL_ShowWindow(w->sdl);
        if ((w->style & WS_POPUP) != 0)
            SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
        w->visible = true;
        // Makes the next UpdateWindow send WM_PAINT.
        w->needsPaint = true;
        w->style |= WS_VISIBLE;
    }
    // Reached by windows already visible too. A hidden window given SW_MINIMIZE is first shown,
    // then minimized.
    switch (command)
    {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
            SDL_MinimizeWindow(w->sdl);
            break;
        case SW_SHOWMAXIMIZED:
            SDL_MaximizeWindow(w->sdl);
            break;
        case SW_RESTORE:
            SDL_RestoreWindow(w->sdl);
            break;
        default:
            break;
    }
    return wasVisible;
}

BOOL UpdateWindow(HWND window)
{
    Window* w = findWindow(window);
    if (w == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (w->visible && w->needsPaint)
    {
        // Cleared before sending, so an UpdateWindow from inside the WM_PAINT handler does not
        // send another, and because w may be gone afterwards.
        w->needsPaint = false;
        send(window, WM_PAINT, 0, 0);
    }
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect)
{
    Window* w = findWindow(window);
    if (w == nullptr || rect == nullptr)
    {
        SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    rect->left = 0;
    rect->top = 0;
    // The recorded size is returned without asking SDL.
    rect->right = w->width;
    rect->bottom = w->height;
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL)
{
    Window* w = findWindow(window);
    if (w == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SDL_SetWindowPosition(w->sdl, x, y);
    SDL_SetWindowSize(w->sdl, std::max(width, 1), std::max(height, 1));
    const int oldWidth = w->width;
    const int oldHeight = w->height;
    platform::win32::refreshSize(*w);
    // Compares what SDL reports, not what was requested: a pure move, or a resize that SDL did not
    // carry out, sends no WM_SIZE.
    if (w->width != oldWidth || w->height != oldHeight)
        send(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->width, w->height));
    return TRUE;
}

BOOL SetWindowText(HWND window, LPCSTR text)
{
    Window* w = findWindow(window);
    if (w == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SDL_SetWindowTitle(w->sdl, text != nullptr ? text : "");
    return TRUE;
}

int GetWindowText(HWND window, LPSTR text, int size)
{
    Window* w = findWindow(window);
    if (w == nullptr || text == nullptr || size <= 0)
    {
        SetLastError(w == nullptr ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::string title = SDL_GetWindowTitle(w->sdl);
    // Leaves room for the terminator: "Hello" with size 4 is cut to "Hel" and the result is 3.
    const size_t n = std::min(title.size(), size_t(size - 1));
    title.copy(text, n);
    text[n] = '\0';
    return int(n);
}

LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value)
{
    Window* w = findWindow(window);
    if (w == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR old = 0;
    switch (index)
    {
        case GWLP_USERDATA:
            old = w->userData;
            w->userData = value;
            break;
        case GWLP_WNDPROC:
            // A null procedure is refused, so a live window keeps one to call.
            if (value == 0)
            {
                SetLastError(ERROR_INVALID_PARAMETER);
                return 0;
            }
            old = reinterpret_cast<LONG_PTR>(w->proc);
            w->proc = reinterpret_cast<WNDPROC>(value);
            break;
        case GWL_STYLE:
            old = LONG_PTR(w->style);
            // Changes only the stored bits; the SDL window and the visible flag stay as they are.
            w->style = DWORD(value);
            break;
        case GWL_EXSTYLE:
            old = LONG_PTR(w->exStyle);
            w->exStyle = DWORD(value);
            break;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
    // An old value of 0 looks like a failure, so the last error is cleared for the caller to tell
    // them apart.
    SetLastError(ERROR_SUCCESS);
    return old;
}

LONG_PTR GetWindowLongPtr(HWND window, int index)
{
    Window* w = findWindow(window);
    if (w == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index)
    {
        case GWLP_USERDATA:
            return w->userData;
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(w->proc);
        case GWL_STYLE:
            return LONG_PTR(w->style);
        case GWL_EXSTYLE:
            return LONG_PTR(w->exStyle);
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM, LPARAM)
{
    switch (message)
    {
        case WM_NCCREATE:
            // Must not be 0, or CreateWindowEx would give the window up.
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SETCURSOR:
            if (Window* w = findWindow(window))
            {
                if (w->classCursor != nullptr)
                    SetCursor(w->classCursor);
                return TRUE;
            }
            return FALSE;
        default:
            return 0;
    }
}

// Unlike send(), sets the last error for a dead handle, since 0 may also be the procedure's own
// result.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (findWindow(window) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return send(window, message, wParam, lParam);
}
