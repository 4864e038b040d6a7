// The message queue and the pump that turns SDL events into messages.
#include "platform/sdl_events.h"
#include "platform/win32.h"
#include "platform/win32_sdl.h"
#include "recorder.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A queued message cut down to the four fields a test can predict; the time in MSG, for one,
// differs from run to run.
struct Taken
{
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Taken& o) const
    {
        return window == o.window && message == o.message && wParam == o.wParam &&
               lParam == o.lParam;
    }
};

// Lets a failed comparison print readable messages. The message number is in hex, and std::dec
// restores the stream for the parameters.
std::ostream& operator<<(std::ostream& os, const Taken& t)
{
    return os << "{" << t.window << ", 0x" << std::hex << t.message << std::dec << ", " << t.wParam
              << ", " << t.lParam << "}";
}

// Empties the queue through PeekMessage, which also pumps SDL's events. Window procedures can
// therefore run inside this call, and rec.log may grow although the returned list holds only
// posted messages.
std::vector<Taken> takeAll(HWND filter = nullptr, UINT min = 0, UINT max = 0)
{
    std::vector<Taken> out;
    MSG msg;
    while (PeekMessage(&msg, filter, min, max, PM_REMOVE))
    {
        out.push_back({msg.hwnd, msg.message, msg.wParam, msg.lParam});
        // Stopping here leaves anything behind the quit for the next call, so a second takeAll can
        // prove that the quit was last and was taken once.
        if (msg.message == WM_QUIT)
            break;
    }
    return out;
}

// The window is named by its SDL id, as in a real event. For a size change, data1 and data2 are
// the width and height.
SDL_Event windowEvent(HWND window, Uint8 kind, int data1 = 0, int data2 = 0)
{
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = SDL_GetWindowID(platform::sdlWindow(window));
    e.window.event = kind;
    e.window.data1 = data1;
    e.window.data2 = data2;
    return e;
}

SDL_Event keyEvent(HWND window, bool down, SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = 0,
                   Uint8 repeat = 0)
{
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    // A null window gives id 0, as for a key that SDL ties to no window.
    e.key.windowID = window != nullptr ? SDL_GetWindowID(platform::sdlWindow(window)) : 0;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event textEvent(HWND window, const char* text)
{
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(platform::sdlWindow(window));
    // The event starts zeroed and the last byte is left alone, so even text that is cut short
    // stays terminated.
    std::strncpy(e.text.text, text, sizeof(e.text.text) - 1);
    return e;
}

// A window whose events the test pushes; SDL's own pending events are drained first.
class Pump : public ::testing::Test
{
protected:
    // Creating a window causes events and messages of its own. Both the queue and the log are
    // emptied after it, so a test sees only what it pushes.
    void SetUp() override
    {
        window = rec.create(0, 640, 480);
        ASSERT_NE(window, nullptr);
        takeAll();
        rec.log.clear();
    }

    // Takes a copy because SDL_PushEvent wants a pointer it may write through. A result of 1 means
    // queued; 0 would mean that a filter dropped the event.
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

    Recorder rec;
    HWND window = nullptr;
};

// Builds an expected log entry. The user data and creation fields stay zero, which does no harm
// because Received compares only the other four.
Received sent(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Received r{};
    r.window = window;
    r.message = message;
    r.wParam = wParam;
    r.lParam = lParam;
    return r;
}

// A key-up sets bit 31 for the release and bit 30 for a key that was down, with a repeat count of
// 1 in the low bits: 0x80000000 + 0x40000000 + 1.
constexpr LPARAM kKeyUpBits = LPARAM(0xC0000001u);
// Bit 30 alone: the key was already down, which marks a key-down as auto-repeat.
constexpr LPARAM kRepeatBit = LPARAM(0x40000000u);

} // namespace

TEST(Win32Queue, PostedMessagesComeInOrderAndQuitComesLast)
{
    Recorder rec;
    HWND w = rec.create(0, 10, 10);
    ASSERT_NE(w, nullptr);
    // Clears what creation left in the queue, so that the list compared below starts with the
    // test's own first message.
    takeAll();
    rec.log.clear();
    ASSERT_TRUE(PostMessage(w, WM_USER + 1, 1, 10));
    ASSERT_TRUE(PostMessage(nullptr, WM_USER + 2, 2, 20)); // a thread message
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessage(w, WM_USER + 3, 3, 30)); // posted after the quit, taken before it
    const std::vector<Taken> expected = {
        {w, WM_USER + 1, 1, 10},
        {nullptr, WM_USER + 2, 2, 20},
        {w, WM_USER + 3, 3, 30},
        {nullptr, WM_QUIT, 3, 0},
    };
    // The quit carries its exit code, 3, in wParam and belongs to no window.
    EXPECT_EQ(takeAll(), expected);
    EXPECT_TRUE(takeAll().empty()); // the quit is taken once
    EXPECT_TRUE(rec.log.empty());   // posted messages reach nobody until dispatched
}

TEST(Win32Queue, PeekWithoutRemoveAndFilters)
{
    Recorder rec;
    HWND a = rec.create(0, 10, 10);
    HWND b = rec.create(0, 10, 10);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    takeAll();
    PostMessage(a, WM_KEYDOWN, 1, 0);
    PostMessage(b, WM_CHAR, 2, 0);
    PostMessage(a, WM_USER, 3, 0);
    MSG msg;
    // Two peeks without removal must return the same first message, which shows that neither
    // consumed it.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u); // still there

    // The filters take messages from the middle of the queue. After these two calls only the
    // WM_KEYDOWN for the first window is left, and the quit check below relies on it.
    EXPECT_EQ(takeAll(b), (std::vector<Taken>{{b, WM_CHAR, 2, 0}}));
    // Equal bounds select a single message number.
    EXPECT_EQ(takeAll(nullptr, WM_USER, WM_USER), (std::vector<Taken>{{a, WM_USER, 3, 0}}));
    PostQuitMessage(0);
    // The quit passes any filter, but only after the matching messages.
    EXPECT_EQ(takeAll(nullptr, WM_KEYDOWN, WM_KEYDOWN),
              (std::vector<Taken>{{a, WM_KEYDOWN, 1, 0}, {nullptr, WM_QUIT, 0, 0}}));

    EXPECT_FALSE(PeekMessage(nullptr, nullptr, 0, 0, PM_REMOVE));
    ASSERT_TRUE(DestroyWindow(b));
    // FALSE alone could mean an empty queue; the error code tells a dead window handle apart from
    // that.
    EXPECT_FALSE(PeekMessage(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Win32Queue, DispatchCallsTheWindowProcedureWithTheMessage)
{
    Recorder rec;
    HWND w = rec.create(0, 10, 10);
    ASSERT_NE(w, nullptr);
    takeAll();
    rec.log.clear();
    // The recorder answers 42 in place of the default handling, so the value proves that the
    // procedure's result travels back through DispatchMessage.
    rec.results[WM_USER] = 42;
    MSG msg{};
    msg.hwnd = w;
    msg.message = WM_USER;
    msg.wParam = 7;
    msg.lParam = -8;
    // WM_USER is no key message, so there is nothing to translate.
    EXPECT_FALSE(TranslateMessage(&msg));
    EXPECT_EQ(DispatchMessage(&msg), 42);
    ASSERT_EQ(rec.log.size(), 1u);
    EXPECT_EQ(rec.log[0], sent(w, WM_USER, 7, -8));

    // Messages without a window, and the quit message, reach no procedure.
    msg.hwnd = nullptr;
    EXPECT_EQ(DispatchMessage(&msg), 0);
    msg.message = WM_QUIT;
    EXPECT_EQ(DispatchMessage(&msg), 0);
    EXPECT_EQ(DispatchMessage(nullptr), 0);
    EXPECT_EQ(rec.log.size(), 1u);
    // Comes after the last look at the log because this call does reach the procedure and adds an
    // entry.
    EXPECT_EQ(SendMessage(w, WM_USER, 1, 2), 42);
}

TEST(Win32Queue, GetMessageWaitsAndEndsWithQuit)
{
    Recorder rec;
    HWND w = rec.create(0, 10, 10);
    ASSERT_NE(w, nullptr);
    takeAll();
    MSG msg;
    // An unusable argument gives -1, which is neither a message nor the quit. A loop that tests
    // only for non-zero would take it for a message.
    EXPECT_EQ(GetMessage(nullptr, nullptr, 0, 0), -1);
    PostMessage(w, WM_USER, 0, 0);
    PostQuitMessage(9);
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 1);
    EXPECT_EQ(msg.message, WM_USER);
    // The quit is still written to msg although the result is 0, so the exit code can be read from
    // it.
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 9u);

    // Nothing queued: it waits for the next event, here a key from another thread.
    SDL_Event key = keyEvent(w, true, SDL_SCANCODE_Q, SDLK_q);
    std::thread later(
        [key]() mutable
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            SDL_PushEvent(&key);
        });
    const auto start = std::chrono::steady_clock::now();
    const BOOL got = GetMessage(&msg, nullptr, 0, 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    later.join();
    EXPECT_EQ(got, 1);
    EXPECT_EQ(msg.message, WM_KEYDOWN);
    EXPECT_EQ(msg.wParam, WPARAM('Q'));
    // The bound is below the 100 ms sleep because the thread may begin sleeping before start is
    // read.
    EXPECT_GE(waited, std::chrono::milliseconds(90));
}

TEST_F(Pump, WindowEventsAreSentDuringThePeekThatDrainsThem)
{
    struct Case
    {
        const char* name;
        SDL_Event event;
        std::vector<Received> sent;
    };
    // WM_SETCURSOR packs the hit area and the mouse message that caused it into lParam, and
    // carries the window in wParam.
    const LPARAM cursorHit = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
    const WPARAM self = reinterpret_cast<WPARAM>(window);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = SDL_GetWindowID(platform::sdlWindow(window));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // The cases share one window and depend on their order. "resized" makes it 800 by 600, so
    // "same size" repeats those numbers and must send nothing, and the client size checked at the
    // end is the one set here.
    const Case cases[] = {
        {"close", windowEvent(window, SDL_WINDOWEVENT_CLOSE), {sent(window, WM_CLOSE, 0, 0)}},
        {"quit", quit, {sent(window, WM_CLOSE, 0, 0)}},
        {"focus lost",
         windowEvent(window, SDL_WINDOWEVENT_FOCUS_LOST),
         {sent(window, WM_ACTIVATE, WA_INACTIVE, 0)}},
        {"focus gained",
         windowEvent(window, SDL_WINDOWEVENT_FOCUS_GAINED),
         {sent(window, WM_ACTIVATE, WA_ACTIVE, 0)}},
        {"resized",
         windowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600),
         {sent(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(800, 600))}},
        {"same size", windowEvent(window, SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600), {}},
        {"minimized",
         windowEvent(window, SDL_WINDOWEVENT_MINIMIZED),
         {sent(window, WM_SIZE, SIZE_MINIMIZED, 0)}},
        {"mouse enters",
         windowEvent(window, SDL_WINDOWEVENT_ENTER),
         {sent(window, WM_SETCURSOR, self, cursorHit)}},
        {"mouse moves", motion, {sent(window, WM_SETCURSOR, self, cursorHit)}},
        {"another window's event", windowEvent(nullptr, SDL_WINDOWEVENT_CLOSE), {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rec.results[WM_CLOSE] = 0; // keep the window
        rec.log.clear();
        push(c.event);
        MSG msg;
        // The peek returns FALSE although the procedure ran: these messages are sent straight to
        // the window while SDL's events are drained, and never enter the queue.
        EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)); // nothing posted
        std::vector<Received> got = rec.log;
        EXPECT_EQ(got, c.sent);
        EXPECT_TRUE(IsWindow(window));
    }
    // A window event that changed the size is what GetClientRect reports.
    RECT r{};
    GetClientRect(window, &r);
    EXPECT_EQ(r.right, 800);
    EXPECT_EQ(r.bottom, 600);
}

TEST_F(Pump, CloseAndQuitNeverQuitByThemselves)
{
    // With the default handling the close destroys the window; no WM_QUIT appears.
    push(windowEvent(window, SDL_WINDOWEVENT_CLOSE));
    // The close is handled inside this call, down to the window's destruction, and leaves nothing
    // in the queue. A program that wants to end must call PostQuitMessage itself.
    EXPECT_TRUE(takeAll().empty());
    EXPECT_EQ(rec.messages(), (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(window));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // With the window gone there is nothing to close, and even SDL's own quit must not turn into
    // WM_QUIT.
    push(quit);
    EXPECT_TRUE(takeAll().empty());
}

// Letters get their WM_CHAR from SDL's text event, while return, backspace, tab and escape get it
// along with the key-down. The virtual key follows the layout: the key at position Q that types
// "a" is posted as 'A'. Right control becomes the general control key 0x11. F10, and keys pressed
// with Alt, use the WM_SYSKEY messages.
TEST_F(Pump, KeysArePostedAsVirtualKeysAndCharacters)
{
    struct Case
    {
        const char* name;
        std::vector<SDL_Event> events;
        std::vector<Taken> posted;
    };
    const HWND w = window;
    // An lParam of 1 is a first press with repeat count 1. Text is decoded from UTF-8, so C3 A9
    // gives 0xE9 and E2 82 AC gives 0x20AC. In the malformed case C3 lacks its second byte and FF
    // can start nothing; both are dropped, and the "x" and "y" after them survive.
    const Case cases[] = {
        {"letter",
         {keyEvent(w, true, SDL_SCANCODE_A, SDLK_a), textEvent(w, "a"),
          keyEvent(w, false, SDL_SCANCODE_A, SDLK_a)},
         {{w, WM_KEYDOWN, 'A', 1}, {w, WM_CHAR, 'a', 1}, {w, WM_KEYUP, 'A', kKeyUpBits}}},
        {"layout letter", {keyEvent(w, true, SDL_SCANCODE_Q, SDLK_a)}, {{w, WM_KEYDOWN, 'A', 1}}},
        {"auto-repeat",
         {keyEvent(w, true, SDL_SCANCODE_5, SDLK_5, 0, 1)},
         {{w, WM_KEYDOWN, '5', 1 | kRepeatBit}}},
        {"return",
         {keyEvent(w, true, SDL_SCANCODE_RETURN, SDLK_RETURN)},
         {{w, WM_KEYDOWN, 0x0D, 1}, {w, WM_CHAR, 13, 1}}},
        {"backspace, tab, escape",
         {keyEvent(w, true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE),
          keyEvent(w, true, SDL_SCANCODE_TAB, SDLK_TAB),
          keyEvent(w, true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE)},
         {{w, WM_KEYDOWN, 0x08, 1},
          {w, WM_CHAR, 8, 1},
          {w, WM_KEYDOWN, 0x09, 1},
          {w, WM_CHAR, 9, 1},
          {w, WM_KEYDOWN, 0x1B, 1},
          {w, WM_CHAR, 27, 1}}},
        {"arrows and control",
         {keyEvent(w, true, SDL_SCANCODE_LEFT, SDLK_LEFT),
          keyEvent(w, true, SDL_SCANCODE_DOWN, SDLK_DOWN),
          keyEvent(w, true, SDL_SCANCODE_RCTRL, SDLK_RCTRL),
          keyEvent(w, true, SDL_SCANCODE_F5, SDLK_F5)},
         {{w, WM_KEYDOWN, 0x25, 1},
          {w, WM_KEYDOWN, 0x28, 1},
          {w, WM_KEYDOWN, 0x11, 1},
          {w, WM_KEYDOWN, 0x74, 1}}},
        {"system keys",
         {keyEvent(w, true, SDL_SCANCODE_F10, SDLK_F10),
          keyEvent(w, true, SDL_SCANCODE_X, SDLK_x, KMOD_LALT),
          keyEvent(w, false, SDL_SCANCODE_X, SDLK_x, KMOD_LALT)},
         {{w, WM_SYSKEYDOWN, 0x79, 1},
          {w, WM_SYSKEYDOWN, 'X', 1},
          {w, WM_SYSKEYUP, 'X', kKeyUpBits}}},
        {"text beyond ASCII",
         {textEvent(w, "\xC3\xA9\xE2\x82\xAC")},
         {{w, WM_CHAR, 0xE9, 1}, {w, WM_CHAR, 0x20AC, 1}}},
        {"malformed text",
         {textEvent(w, "\xC3x\xFFy")},
         {{w, WM_CHAR, 'x', 1}, {w, WM_CHAR, 'y', 1}}},
        {"a key without a window id goes to the window",
         {keyEvent(nullptr, true, SDL_SCANCODE_B, SDLK_b)},
         {{w, WM_KEYDOWN, 'B', 1}}},
        {"unmapped key", {keyEvent(w, true, SDL_SCANCODE_MUTE, SDLK_MUTE)}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A case's events are all pushed before the queue is read, so the comparison also checks
        // their order.
        for (const auto& e : c.events)
            push(e);
        EXPECT_EQ(takeAll(), c.posted);
        EXPECT_TRUE(rec.log.empty()); // posted, not sent
    }
}

TEST_F(Pump, TranslateMakesNoSecondCharacter)
{
    push(keyEvent(window, true, SDL_SCANCODE_RETURN, SDLK_RETURN));
    MSG msg;
    std::vector<UINT> seen;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        seen.push_back(msg.message);
        // TRUE for the key-down says only that it is a key message. The pump has already posted
        // the WM_CHAR, and a second one from here would show up in both lists below.
        EXPECT_EQ(TranslateMessage(&msg), msg.message == WM_KEYDOWN ? TRUE : FALSE);
        DispatchMessage(&msg);
    }
    EXPECT_EQ(seen, (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
    EXPECT_EQ(rec.messages(), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR}));
}

TEST_F(Pump, ListenersSeeEveryEventBeforeTheWindow)
{
    // Both callbacks are plain function pointers and cannot capture, so they reach the local log
    // through this static, which is set anew on each run.
    static std::vector<std::string>* order;
    std::vector<std::string> log;
    order = &log;
    const auto listener = [](const SDL_Event& e, void*)
    { order->push_back(e.type == SDL_WINDOWEVENT ? "listener window" : "listener key"); };
    platform::addSdlEventListener(listener, nullptr);
    rec.onReceive = [](Recorder&, HWND, UINT message)
    { order->push_back(message == WM_ACTIVATE ? "WM_ACTIVATE" : "other"); };
    push(windowEvent(window, SDL_WINDOWEVENT_FOCUS_LOST));
    push(keyEvent(window, true, SDL_SCANCODE_C, SDLK_c));
    const auto posted = takeAll();
    // The listener writes to a local vector, so it must be gone before the test returns. It is
    // removed with the same function and data it was added with.
    platform::removeSdlEventListener(listener, nullptr);
    // The fixture destroys the window after this body ends, and those messages would otherwise be
    // written to a log that no longer exists.
    rec.onReceive = nullptr;
    // The window event reaches the listener and then the procedure at once. The key is only
    // posted, so no procedure entry follows it.
    EXPECT_EQ(log, (std::vector<std::string>{"listener window", "WM_ACTIVATE", "listener key"}));
    EXPECT_EQ(posted, (std::vector<Taken>{{window, WM_KEYDOWN, 'C', 1}}));
}

TEST_F(Pump, AWindowDestroyedByItsCloseTakesItsPendingKeysWithIt)
{
    // One key is pushed ahead of the close and one behind it. Neither may surface: the first
    // belongs to a window that has since been destroyed, and the second finds no window to go to.
    push(keyEvent(window, true, SDL_SCANCODE_A, SDLK_a));
    push(windowEvent(window, SDL_WINDOWEVENT_CLOSE));
    push(keyEvent(window, true, SDL_SCANCODE_B, SDLK_b));
    EXPECT_TRUE(takeAll().empty());
    EXPECT_FALSE(IsWindow(window));
}
