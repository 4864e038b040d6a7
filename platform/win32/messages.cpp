// The message queue and the pump that turns SDL events into messages.
#include "platform/sdl_events.h"
#include "platform/win32.h"
#include "win32_state.h"

#include <deque>

namespace platform
{
namespace win32
{
namespace
{

// Turns SDL input and window events into Win32 messages and hands them out through the usual peek,
// get and dispatch calls. Key and text events are posted to one process-wide queue and reach a
// window procedure when the caller's loop dispatches them. Close, focus, size and cursor events
// skip the queue: drainSdlEvents calls the procedure directly, so window procedures can run inside
// PeekMessage and GetMessage. Quitting is a flag beside the queue, reported when no posted message
// fits the request. Handles are looked up again on use, because a procedure may destroy its window
// at any point.
struct Queue
{
    // Oldest first. A filtered PeekMessage may take an entry from the middle, and the rest keep
    // their order.
    std::deque<MSG> posted;
    // A flag, not a queue entry, so dropPostedMessages cannot remove a pending quit. It stays set
    // until PeekMessage returns WM_QUIT with PM_REMOVE.
    bool quit = false;
    int exitCode = 0;
};

// Built on first use, so there is no dependence on the initialisation order of other globals.
Queue& queue()
{
    static Queue q;
    return q;
}

// Does not check the handle; callers do that first. A null window is allowed and makes a message
// that belongs to no window. The time is stamped here, when the message is queued, not when it is
// fetched.
void post(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG m{};
    m.hwnd = window;
    m.message = message;
    m.wParam = wParam;
    m.lParam = lParam;
    m.time = messageTime();
    queue().posted.push_back(m);
}

// Calls the procedure at once and returns its result, bypassing the queue. The handle is looked up
// on each call, so a message for a window that has since been destroyed gives 0. The procedure may
// destroy the window, so a Window pointer obtained before this call must not be used after it.
LRESULT sendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window* w = findWindow(window);
    if (w == nullptr || w->proc == nullptr)
        return 0;
    return w->proc(window, message, wParam, lParam);
}

// Virtual-key codes.
constexpr WPARAM VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                 VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14,
                 VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23,
                 VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
                 VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_LWIN = 0x5B,
                 VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A,
                 VK_ADD = 0x6B, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F,
                 VK_F1 = 0x70, VK_F10 = 0x79, VK_F13 = 0x7C, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91,
                 VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC, VK_OEM_MINUS = 0xBD,
                 VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
                 VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE, VK_OEM_102 = 0xE2;

// Letters and digits follow the layout (the key's symbol), the rest the
// physical key; 0 for a key without a virtual-key code.
WPARAM virtualKey(const SDL_Keysym& key)
{
    // The symbol is tried first so that letters follow the layout: on a French keyboard the key in
    // the US Q position gives SDLK_a and so 'A'. SDL's letter symbols are lower case while
    // virtual-key codes are the upper-case ASCII values.
    if (key.sym >= SDLK_a && key.sym <= SDLK_z)
        return WPARAM('A' + (key.sym - SDLK_a));
    if (key.sym >= SDLK_0 && key.sym <= SDLK_9)
        return WPARAM('0' + (key.sym - SDLK_0));
    const SDL_Scancode s = key.scancode;
    // Reached when the layout puts neither a Latin letter nor a digit on the key, as on a Cyrillic
    // layout. The key then counts as the one in the same place on a US keyboard, which keeps
    // shortcuts working. The same goes below for a French digit row, whose unshifted symbols are
    // mostly punctuation.
    if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
        return WPARAM('A' + (s - SDL_SCANCODE_A));
    // SDL numbers the digit scancodes 1 to 9 and then 0, so 0 cannot join this range and has its
    // own case in the switch. The keypad digits are split the same way.
    if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9)
        return WPARAM('1' + (s - SDL_SCANCODE_1));
    // Both code sets are consecutive here: F5 is 4 past F1, giving 0x70 + 4 = 0x74. SDL's
    // scancodes for F13 to F24 do not follow on from F12, hence the second range.
    if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12)
        return VK_F1 + (s - SDL_SCANCODE_F1);
    if (s >= SDL_SCANCODE_F13 && s <= SDL_SCANCODE_F24)
        return VK_F13 + (s - SDL_SCANCODE_F13);
    // Keypad 7 is 6 past keypad 1, giving 0x60 + 1 + 6 = 0x67. Num Lock is not looked at, so the
    // digit code is used in either state.
    if (s >= SDL_SCANCODE_KP_1 && s <= SDL_SCANCODE_KP_9)
        return VK_NUMPAD0 + 1 + (s - SDL_SCANCODE_KP_1);
    switch (s)
    {
        case SDL_SCANCODE_0:
            return '0';
        case SDL_SCANCODE_KP_0:
            return VK_NUMPAD0;
        case SDL_SCANCODE_RETURN:
        // Both Enter keys share one code, as do the left and right Shift, Control and Alt keys
        // below; a receiver cannot tell the sides apart from the code.
        case SDL_SCANCODE_KP_ENTER:
            return VK_RETURN;
        case SDL_SCANCODE_ESCAPE:
            return VK_ESCAPE;
        case SDL_SCANCODE_BACKSPACE:
            return VK_BACK;
        case SDL_SCANCODE_TAB:
            return VK_TAB;
        case SDL_SCANCODE_SPACE:
            return VK_SPACE;
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
            return VK_SHIFT;
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL:
            return VK_CONTROL;
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
            return VK_MENU;
        case SDL_SCANCODE_LGUI:
            return VK_LWIN;
        case SDL_SCANCODE_RGUI:
            return VK_RWIN;
        case SDL_SCANCODE_APPLICATION:
            return VK_APPS;
        case SDL_SCANCODE_PAUSE:
            return VK_PAUSE;
        case SDL_SCANCODE_CAPSLOCK:
            return VK_CAPITAL;
        case SDL_SCANCODE_PAGEUP:
            return VK_PRIOR;
        case SDL_SCANCODE_PAGEDOWN:
            return VK_NEXT;
        case SDL_SCANCODE_END:
            return VK_END;
        case SDL_SCANCODE_HOME:
            return VK_HOME;
        case SDL_SCANCODE_LEFT:
            return VK_LEFT;
        case SDL_SCANCODE_UP:
            return VK_UP;
        case SDL_SCANCODE_RIGHT:
            return VK_RIGHT;
        case SDL_SCANCODE_DOWN:
            return VK_DOWN;
        case SDL_SCANCODE_PRINTSCREEN:
            return VK_SNAPSHOT;
        case SDL_SCANCODE_INSERT:
            return VK_INSERT;
        case SDL_SCANCODE_DELETE:
            return VK_DELETE;
        case SDL_SCANCODE_KP_MULTIPLY:
            return VK_MULTIPLY;
        case SDL_SCANCODE_KP_PLUS:
            return VK_ADD;
        case SDL_SCANCODE_KP_MINUS:
            return VK_SUBTRACT;
        case SDL_SCANCODE_KP_PERIOD:
            return VK_DECIMAL;
        case SDL_SCANCODE_KP_DIVIDE:
            return VK_DIVIDE;
        case SDL_SCANCODE_NUMLOCKCLEAR:
            return VK_NUMLOCK;
        case SDL_SCANCODE_SCROLLLOCK:
            return VK_SCROLL;
        case SDL_SCANCODE_SEMICOLON:
            return VK_OEM_1;
        case SDL_SCANCODE_EQUALS:
            return VK_OEM_PLUS;
        case SDL_SCANCODE_COMMA:
            return VK_OEM_COMMA;
        case SDL_SCANCODE_MINUS:
            return VK_OEM_MINUS;
        case SDL_SCANCODE_PERIOD:
            return VK_OEM_PERIOD;
        case SDL_SCANCODE_SLASH:
            return VK_OEM_2;
        case SDL_SCANCODE_GRAVE:
            return VK_OEM_3;
        case SDL_SCANCODE_LEFTBRACKET:
            return VK_OEM_4;
        case SDL_SCANCODE_BACKSLASH:
            return VK_OEM_5;
        case SDL_SCANCODE_RIGHTBRACKET:
            return VK_OEM_6;
        case SDL_SCANCODE_APOSTROPHE:
            return VK_OEM_7;
        case SDL_SCANCODE_NONUSBACKSLASH:
            return VK_OEM_102;
        default:
            return 0;
    }
}

// The characters Win32 makes from keys that SDL gives no text for.
WPARAM controlCharacter(WPARAM vk)
{
    // Takes the virtual-key code, not the SDL key, so keypad Enter gives 13 as well. A result of 0
    // means that no WM_CHAR is to be posted.
    switch (vk)
    {
        case VK_RETURN:
            return 13;
        case VK_BACK:
            return 8;
        case VK_TAB:
            return 9;
        case VK_ESCAPE:
            return 27;
        default:
            return 0;
    }
}

// An event with window id 0 names no window and goes to keyWindow(). A nonzero id that is not
// found gives null instead, so input meant for a window already gone does not land in another one.
Window* eventWindow(Uint32 windowId)
{
    if (Window* w = findWindowBySdlId(windowId))
        return w;
    return windowId == 0 ? keyWindow() : nullptr;
}

// Posts one key message and, for the few keys in controlCharacter, a WM_CHAR right behind it.
// Printable characters arrive through onText instead, so posting them here too would double them.
// Keys without a virtual-key code are dropped.
void onKey(const SDL_KeyboardEvent& key)
{
    Window* w = eventWindow(key.windowID);
    const WPARAM vk = virtualKey(key.keysym);
    if (w == nullptr || vk == 0)
        return;
    const bool down = key.state == SDL_PRESSED;
    // Alt combinations and F10 are system keys, as on Win32.
    const bool system = (key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU || vk == VK_F10;
    // Repeat count 1; bit 30 the previous state, bit 31 the transition.
    LPARAM lParam = 1;
    // A release sets bits 30 and 31, since the key was down and is now going up. A first press
    // leaves lParam at 1, and an auto-repeated press adds bit 30 alone, giving 0x40000001.
    if (!down)
        lParam |= LPARAM(3u) << 30;
    else if (key.repeat != 0)
        lParam |= LPARAM(1u) << 30;
    const UINT message =
        down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    post(w->handle, message, vk, lParam);
    // Releases make no character, and neither do system keys: Alt+Enter posts WM_SYSKEYDOWN
    // without a carriage return. An auto-repeated Backspace posts another 8 each time.
    if (down && !system)
        if (const WPARAM c = controlCharacter(vk))
            post(w->handle, WM_CHAR, c, lParam);
}

// Posts one WM_CHAR per code point, in text order. Code points above 0xFFFF are sent whole in
// wParam, not as a surrogate pair, so a receiver must not cut wParam to 16 bits.
void onText(const SDL_TextInputEvent& text)
{
    Window* w = eventWindow(text.windowID);
    if (w == nullptr)
        return;
    const HWND handle = w->handle;
    // UTF-8 to code points; a malformed byte is skipped.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.text);
    while (*p != 0)
    {
        uint32_t cp = 0;
        int extra = 0;
        // The lead byte's high bits give the number of continuation bytes, and its low bits start
        // the code point. For the euro sign, E2 82 AC, the lead gives 2 with 2 bytes to follow;
        // adding 6 bits from each gives 0x82 and then 0x20AC.
        if (*p < 0x80)
            cp = *p;
        else if ((*p & 0xE0) == 0xC0)
            cp = *p & 0x1F, extra = 1;
        else if ((*p & 0xF0) == 0xE0)
            cp = *p & 0x0F, extra = 2;
        else if ((*p & 0xF8) == 0xF0)
            cp = *p & 0x07, extra = 3;
        else
        {
            ++p;
            continue;
        }
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i, ++p)
        {
            // The terminating zero is not a continuation byte either, so a sequence cut off by the
            // end of the text stops here without reading past it. The pointer stays on the
            // offending byte, which the outer loop then examines as a possible lead.
            if ((*p & 0xC0) != 0x80)
            {
                ok = false;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (ok)
            post(handle, WM_CHAR, WPARAM(cp), 1);
    }
}

// Has the shape forEachWindow calls; the second argument is unused. WM_CLOSE is a request, and the
// window's procedure decides whether to destroy the window.
void closeWindow(HWND handle, void*)
{
    sendTo(handle, WM_CLOSE, 0, 0);
}

void onWindowEvent(const SDL_WindowEvent& e)
{
    // Unlike input, window events have no fallback: one for an unknown window is ignored.
    Window* w = findWindowBySdlId(e.windowID);
    if (w == nullptr)
        return;
    const HWND handle = w->handle;
    switch (e.event)
    {
        case SDL_WINDOWEVENT_CLOSE:
            sendTo(handle, WM_CLOSE, 0, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // The active window is recorded before the procedure runs, so its WM_ACTIVATE handler
            // already finds the new state.
            setActiveWindow(handle);
            sendTo(handle, WM_ACTIVATE, WA_ACTIVE, 0);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            sendTo(handle, WM_ACTIVATE, WA_INACTIVE, 0);
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // MoveWindow has already told the procedure about its own changes.
            {
                int width = e.data1;
                int height = e.data2;
                // The event carries SDL's window size, while the stored size and WM_SIZE are in
                // client units, so it is converted before the comparison.
                clientFromWindow(*w, width, height);
                if (width != w->width || height != w->height)
                {
                    // Stored before the send, because the procedure may resize or destroy the
                    // window. If 800x600 is stored, another 800x600 event sends nothing, while
                    // 1024x768 is stored and sent once.
                    w->width = width;
                    w->height = height;
                    sendTo(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
                }
            }
            break;
        case SDL_WINDOWEVENT_MINIMIZED:
            sendTo(handle, WM_SIZE, SIZE_MINIMIZED, 0);
            break;
        case SDL_WINDOWEVENT_ENTER:
            // Lets the procedure choose the cursor as soon as the pointer enters. The low word of
            // lParam is the hit-test area and the high word the mouse message behind the request.
            sendTo(handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(handle),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            // Only marks the window; no paint message is posted or sent here.
            w->needsPaint = true;
            break;
        default:
            break;
    }
}

void onEvent(const SDL_Event& e)
{
    switch (e.type)
    {
        case SDL_QUIT:
            // A request to end the application becomes WM_CLOSE for each window, not a WM_QUIT.
            // The loop ends when the program itself calls PostQuitMessage.
            forEachWindow(closeWindow, nullptr);
            break;
        case SDL_WINDOWEVENT:
            onWindowEvent(e.window);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            onKey(e.key);
            break;
        case SDL_TEXTINPUT:
            onText(e.text);
            break;
        case SDL_MOUSEMOTION:
            if (Window* w = eventWindow(e.motion.windowID))
                sendTo(w->handle, WM_SETCURSOR, reinterpret_cast<WPARAM>(w->handle),
                       MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
            break;
        default:
            break;
    }
}

// A null window accepts messages for all windows and those for none. The range is inclusive, and 0
// to 0 means no range.
bool matches(const MSG& m, HWND window, UINT filterMin, UINT filterMax)
{
    if (window != nullptr && m.hwnd != window)
        return false;
    if (filterMin == 0 && filterMax == 0)
        return true;
    return m.message >= filterMin && m.message <= filterMax;
}

} // namespace

void drainSdlEvents()
{
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0)
        return;
    // A local, so a procedure that pumps messages itself while an event is handled drains into its
    // own copy. The outer loop then goes on with whatever is left.
    SDL_Event e;
    while (SDL_PollEvent(&e) == 1)
    {
        // Other listeners see each event before it becomes a message, and whether or not it has a
        // Win32 counterpart.
        dispatchSdlEvent(e);
        onEvent(e);
    }
}

void dropPostedMessages(HWND handle)
{
    auto& posted = queue().posted;
    // erase returns the next valid iterator; advancing the old one after an erase would be
    // undefined.
    for (auto it = posted.begin(); it != posted.end();)
        it = it->hwnd == handle ? posted.erase(it) : it + 1;
}

} // namespace win32
} // namespace platform

using platform::win32::findWindow;
using platform::win32::queue;

// A null window is accepted and queues a message that a peek without a window can fetch, but that
// DispatchMessage ignores.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window != nullptr && findWindow(window) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    platform::win32::post(window, message, wParam, lParam);
    return TRUE;
}

// Returns at once, and messages already posted are still delivered first. A second call before
// WM_QUIT is fetched replaces the exit code.
void PostQuitMessage(int exitCode)
{
    queue().quit = true;
    queue().exitCode = exitCode;
}

BOOL PeekMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (msg == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (window != nullptr && findWindow(window) == nullptr)
    {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Must come before the search: it queues new input, and the procedures it runs may post or
    // drop messages, which would invalidate an iterator into the queue.
    platform::win32::drainSdlEvents();
    auto& q = queue();
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it)
    {
        if (!platform::win32::matches(*it, window, filterMin, filterMax))
            continue;
        *msg = *it;
        // Without PM_REMOVE the message stays in place and the next matching peek returns it
        // again.
        if ((removeFlags & PM_REMOVE) != 0)
            q.posted.erase(it);
        return TRUE;
    }
    // The quit message waits until nothing else is posted; filters do not hold it back.
    if (q.quit)
    {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = WPARAM(q.exitCode);
        msg->time = platform::win32::messageTime();
        if ((removeFlags & PM_REMOVE) != 0)
            q.quit = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax)
{
    // Returns -1 on an error, which a loop testing for nonzero takes for a message; callers need
    // to test for greater than 0.
    if (msg == nullptr || (window != nullptr && findWindow(window) == nullptr))
    {
        SetLastError(msg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    for (;;)
    {
        if (PeekMessage(msg, window, filterMin, filterMax, PM_REMOVE))
            return msg->message == WM_QUIT ? 0 : 1;
        // A window destroyed while waiting would otherwise be waited on forever.
        if (window != nullptr && findWindow(window) == nullptr)
        {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return -1;
        }
        // The null pointer leaves the event in SDL's queue for the next PeekMessage to drain. The
        // 50 ms limit makes the loop look again at posted messages, the quit flag and the window
        // even when no event comes. Without SDL events there is nothing to wait on, so it sleeps
        // briefly.
        if (SDL_WasInit(SDL_INIT_EVENTS) != 0)
            SDL_WaitEventTimeout(nullptr, 50);
        else
            SDL_Delay(10);
    }
}

// Posts nothing, since onKey and onText have already queued the characters. It just reports
// whether the message is a key message, so calling it or leaving it out does not change what
// arrives.
BOOL TranslateMessage(const MSG* msg)
{
    if (msg == nullptr)
        return FALSE;
    switch (msg->message)
    {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT DispatchMessage(const MSG* msg)
{
    if (msg == nullptr || msg->hwnd == nullptr)
        return 0;
    return platform::win32::sendTo(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}
