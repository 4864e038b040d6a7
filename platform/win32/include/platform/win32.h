// The Win32 calls the engine and the client make for their window, messages,
// cursor, message box, clocks and sleep, over SDL2. Our own declarations:
// only the names and values that the code above this layer uses.
//
// Sent messages (creation, size, activation, close, destroy) reach the window
// procedure at once, inside the call that causes them; posted messages (keys,
// characters, WM_QUIT) wait in the queue until PeekMessage or GetMessage.
// All calls belong to the thread that created the windows; nothing is locked.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>

typedef WORD ATOM;
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

union LARGE_INTEGER
{
    struct
    {
        DWORD LowPart;
        LONG HighPart;
    };
    LONGLONG QuadPart;
};

// Message parameter helpers.
#define LOWORD(l) (WORD(uintptr_t(l) & 0xFFFF))
#define HIWORD(l) (WORD((uintptr_t(l) >> 16) & 0xFFFF))
#define MAKELPARAM(lo, hi) (LPARAM(DWORD(WORD(lo)) | (DWORD(WORD(hi)) << 16)))
#define MAKEWPARAM(lo, hi) (WPARAM(DWORD(WORD(lo)) | (DWORD(WORD(hi)) << 16)))
#define MAKEINTRESOURCE(i) (LPCSTR(uintptr_t(WORD(i))))

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NCCREATE = 0x0081;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_USER = 0x0400;

// WM_ACTIVATE: low word of wParam.
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;
constexpr WORD WA_CLICKACTIVE = 2;

// WM_SIZE: wParam.
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SETCURSOR: low word of lParam (hit-test code).
constexpr WORD HTCLIENT = 1;

// Class styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_OWNDC = 0x0020;
constexpr UINT CS_CLASSDC = 0x0040;

// Window styles and extended styles.
constexpr DWORD WS_OVERLAPPED = 0x00000000u;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_SYSMENU = 0x00080000u;
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200u;
constexpr int CW_USEDEFAULT = int(0x80000000u);

// ShowWindow commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

// PeekMessage.
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// Window data indices. The user data is pointer-sized, so only the
// pointer-sized accessors exist.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int GWLP_USERDATA = -21;
constexpr int GWL_USERDATA = GWLP_USERDATA;

// GetSystemMetrics. Frames and captions measure 0 here: window sizes are
// client sizes, so every kind of window gets exactly the size it asks for.
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CXBORDER = 5;
constexpr int SM_CYBORDER = 6;
constexpr int SM_CXDLGFRAME = 7;
constexpr int SM_CYDLGFRAME = 8;
constexpr int SM_CXFIXEDFRAME = SM_CXDLGFRAME;
constexpr int SM_CYFIXEDFRAME = SM_CYDLGFRAME;
constexpr int SM_CXFRAME = 32;
constexpr int SM_CYFRAME = 33;
constexpr int SM_CXEDGE = 45;
constexpr int SM_CYEDGE = 46;

// Standard cursors for LoadCursor with a null instance.
#define IDC_ARROW MAKEINTRESOURCE(32512)
#define IDC_IBEAM MAKEINTRESOURCE(32513)
#define IDC_WAIT MAKEINTRESOURCE(32514)
#define IDC_CROSS MAKEINTRESOURCE(32515)
#define IDC_HAND MAKEINTRESOURCE(32649)

// MessageBox types and results.
constexpr UINT MB_OK = 0x00000000u;
constexpr UINT MB_OKCANCEL = 0x00000001u;
constexpr UINT MB_ICONERROR = 0x00000010u;
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONWARNING = 0x00000030u;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
constexpr UINT MB_ICONINFORMATION = 0x00000040u;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Last-error codes the layer sets.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
constexpr DWORD ERROR_INVALID_INDEX = 1413;
constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;

// cbSize must be sizeof(WNDCLASSEX).
struct WNDCLASSEX
{
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};

// WM_NCCREATE and WM_CREATE carry a pointer to this in lParam.
struct CREATESTRUCT
{
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};

struct MSG
{
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

// Errors.
DWORD GetLastError();
void SetLastError(DWORD error);

// The program's own module for a null name; null (ERROR_MOD_NOT_FOUND) otherwise.
HMODULE GetModuleHandle(LPCSTR moduleName);

// The desktop's size for SM_CXSCREEN / SM_CYSCREEN; 0 for every frame,
// border and caption size.
int GetSystemMetrics(int index);

// Window classes: a table per process by name (case-insensitive). A second
// registration of a name fails with ERROR_CLASS_ALREADY_EXISTS until the
// class is unregistered, which fails while windows of the class exist.
ATOM RegisterClassEx(const WNDCLASSEX* windowClass);
BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);

// Every window starts hidden (WS_VISIBLE shows it before returning) and has a
// client area of exactly width x height. WS_POPUP becomes a desktop full-screen
// window, WS_CHILD a borderless one at (x, y), anything else a decorated one.
// WM_NCCREATE, WM_CREATE and WM_SIZE reach the window procedure before this
// returns; WM_NCCREATE returning 0 or WM_CREATE returning -1 fails the call.
HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                    LPVOID param);
// Sends WM_DESTROY and WM_NCDESTROY, then destroys the window: an owner whose
// handler may already be gone clears GWLP_USERDATA before calling this.
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL IsWindowVisible(HWND window);
// Returns whether the window was visible before; sends WM_SHOWWINDOW.
BOOL ShowWindow(HWND window, int command);
// Sends WM_PAINT when the window was shown and has not been painted since.
BOOL UpdateWindow(HWND window);
// The desktop: a parent for top-level windows, not a window of this layer.
HWND GetDesktopWindow();
BOOL GetClientRect(HWND window, RECT* rect);
// Sizes are client sizes (frames measure 0); sends WM_SIZE when the size changes.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);

// The title bar's text.
BOOL SetWindowText(HWND window, LPCSTR text);
// Copies at most size - 1 characters and a terminating zero; the length copied.
int GetWindowText(HWND window, LPSTR text, int size);

LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND window, int index);

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window procedure at once.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT (wParam = exitCode) comes after every message already posted.
void PostQuitMessage(int exitCode);

// Both drain every pending SDL event first: each is offered to the SDL event
// listeners, then window events are sent to the window procedure (close and
// SDL quit as WM_CLOSE, focus as WM_ACTIVATE, size as WM_SIZE, mouse enter
// and motion as WM_SETCURSOR) and keys are posted as WM_KEYDOWN / WM_KEYUP
// (virtual-key codes) and WM_CHAR. Then at most one posted message is taken.
// A null window and 0, 0 filters take every message.
BOOL PeekMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits for a message: > 0 for a message, 0 for WM_QUIT, -1 on a bad argument.
BOOL GetMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
// Characters are already posted as WM_CHAR: makes nothing.
BOOL TranslateMessage(const MSG* msg);
// Calls the window procedure of msg->hwnd; 0 for a message without a window.
LRESULT DispatchMessage(const MSG* msg);

// Cursors: the cursor shows while the display count is >= 0 and the current
// cursor is not null.
HCURSOR LoadCursor(HINSTANCE instance, LPCSTR cursorName);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();
// Returns the new display count.
int ShowCursor(BOOL show);

// Shows an SDL message box when there is a display; otherwise, and always when
// VORLIX_MESSAGE_BOX=stderr is set, writes "caption: text" to stderr. IDOK.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Milliseconds of the monotonic clock, wrapping at 2^32.
DWORD GetTickCount();
// Nanoseconds of the monotonic clock; the frequency is 1e9.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
void Sleep(DWORD milliseconds);

namespace platform
{

// For tests: a clock in nanoseconds that replaces the monotonic clock behind
// GetTickCount and the performance counter. Null restores the real clock.
using Win32Clock = uint64_t (*)();
void setWin32Clock(Win32Clock clock);

} // namespace platform
