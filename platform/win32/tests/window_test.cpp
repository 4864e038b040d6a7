// Window classes, creation, user data, showing, moving and destruction.
#include "platform/win32.h"
#include "platform/win32_sdl.h"
#include "recorder.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{

// Drives the window calls and checks their results, the last error and the exact order of messages
// the window procedure receives. Windows mostly come from a Recorder, which logs each message
// along with the user data and creation parameters seen at that moment. The log keeps growing, so
// a test clears it just before the step it wants to look at. Tests that unregister the recorder's
// class register the name again, because the recorder unregisters it at its end.
const std::vector<UINT> kCreation = {WM_NCCREATE, WM_CREATE, WM_SIZE};

// One row of styles with the SDL flags they must lead to. Flags in neither mask go unchecked, such
// as SDL_WINDOW_OPENGL, which depends on whether a GL window could be made.
struct KindCase
{
    const char* name;
    DWORD exStyle;
    DWORD style;
    Uint32 sdlFlagsSet;   // flags the SDL window must have once shown
    Uint32 sdlFlagsClear; // flags it must not have
};

// The engine's four window kinds, as styles.
const KindCase kKinds[] = {
    {"full screen", WS_EX_TOPMOST, WS_POPUP, SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN_DESKTOP,
     0},
    {"framed", 0, WS_OVERLAPPED, 0, SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN},
    {"child", WS_EX_CLIENTEDGE, WS_CHILD, SDL_WINDOW_BORDERLESS, SDL_WINDOW_FULLSCREEN},
    {"hidden", 0, 0, 0, SDL_WINDOW_BORDERLESS | SDL_WINDOW_FULLSCREEN},
};

} // namespace

TEST(Win32Window, EveryKindSendsCreationMessagesBeforeReturningAndStartsHidden)
{
    for (const auto& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        // A new recorder for each kind starts with an empty log, so the fixed indexes below hold.
        Recorder rec;
        // Only its address matters, as a recognisable pointer to follow through creation.
        int param = 0;
        HWND w = rec.create(kind.style, 640, 480, kind.exStyle, &param);
        ASSERT_NE(w, nullptr);
        // Stops the test on a mismatch, since the lines below index the first three entries.
        ASSERT_EQ(rec.messages(), kCreation);
        // WM_NCCREATE and WM_CREATE carry the creation parameters.
        for (int i = 0; i < 2; ++i)
        {
            // Reads the recorder's own copy, because the struct CreateWindowEx passes is a local
            // that is gone by now.
            const CREATESTRUCT* cs = &rec.log[i].create;
            EXPECT_EQ(cs->lpCreateParams, &param);
            EXPECT_EQ(cs->cx, 640);
            EXPECT_EQ(cs->cy, 480);
            // The field is a signed LONG and WS_POPUP is its top bit, so it is cast back before
            // comparing.
            EXPECT_EQ(DWORD(cs->style), kind.style);
            EXPECT_EQ(cs->dwExStyle, kind.exStyle);
            EXPECT_EQ(std::string(cs->lpszClass), Recorder::kClass);
        }
        EXPECT_EQ(rec.log[2].wParam, SIZE_RESTORED);
        // The width is in the low word and the height in the high word.
        EXPECT_EQ(rec.log[2].lParam, MAKELPARAM(640, 480));
        // The user data stored at WM_NCCREATE is already there for WM_CREATE.
        EXPECT_EQ(rec.log[1].userData, reinterpret_cast<LONG_PTR>(&param));

        SDL_Window* sdl = platform::sdlWindow(w);
        ASSERT_NE(sdl, nullptr);
        EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN, 0u);
        EXPECT_FALSE(IsWindowVisible(w));
        // Filled with -1 so that zeros in left and top prove that the call wrote them.
        RECT r{-1, -1, -1, -1};
        ASSERT_TRUE(GetClientRect(w, &r));
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.right, 640);
        EXPECT_EQ(r.bottom, 480);

        // The result is the earlier visibility, not success, so the first show returns FALSE.
        EXPECT_FALSE(ShowWindow(w, SW_SHOWDEFAULT));
        EXPECT_TRUE(IsWindowVisible(w));
        const Uint32 flags = SDL_GetWindowFlags(sdl);
        EXPECT_EQ(flags & SDL_WINDOW_HIDDEN, 0u);
        // Compared with the whole mask, because SDL_WINDOW_FULLSCREEN_DESKTOP is more than one bit
        // and a non-zero test would accept just a part of it.
        EXPECT_EQ(flags & kind.sdlFlagsSet, kind.sdlFlagsSet);
        EXPECT_EQ(flags & kind.sdlFlagsClear, 0u);
    }
}

TEST(Win32Window, FramedWindowOuterSizeFromMetricsIsItsClientSize)
{
    Recorder rec;
    // The engine's framed window: width + 2 dialog frames, height + 2 frames + caption.
    const int width = 640 + 2 * GetSystemMetrics(SM_CXDLGFRAME);
    const int height = 480 + 2 * GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION);
    HWND w =
        CreateWindowEx(0, Recorder::kClass, "", WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT, width,
                       height, GetDesktopWindow(), nullptr, GetModuleHandle(nullptr), nullptr);
    ASSERT_NE(w, nullptr);
    RECT r{};
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 480);
    // CreateWindowEx takes the outer size as the client size, so the frame metrics must be 0. With
    // a dialog frame of 3 the client area would come out 646 wide instead of 640.
    for (int m : {SM_CXDLGFRAME, SM_CYDLGFRAME, SM_CYCAPTION, SM_CXFRAME, SM_CYFRAME, SM_CXEDGE,
                  SM_CYEDGE, SM_CXBORDER, SM_CYBORDER})
        EXPECT_EQ(GetSystemMetrics(m), 0) << m;
    EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
    EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
    DestroyWindow(w);
}

TEST(Win32Window, ChildCorrectionLeavesTheModeSizeAsClientArea)
{
    Recorder rec;
    HWND w = rec.create(WS_CHILD, 640, 480, WS_EX_CLIENTEDGE);
    ASSERT_NE(w, nullptr);
    RECT r{};
    ASSERT_TRUE(GetClientRect(w, &r));
    // Drops the creation messages, so that the log shows only what MoveWindow sends.
    rec.log.clear();
    // Adds whatever the client area lacks: a width of 636 would ask for 644. Here it is already
    // 640, so the request is 640 again.
    ASSERT_TRUE(MoveWindow(w, 0, 0, 2 * 640 - r.right, 2 * 480 - r.bottom, FALSE));
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 640);
    EXPECT_EQ(r.bottom, 480);
    // Nothing changed, so no WM_SIZE.
    EXPECT_TRUE(rec.log.empty());

    ASSERT_TRUE(MoveWindow(w, 0, 0, 320, 200, TRUE));
    // The repaint argument is TRUE, yet WM_SIZE is the only message.
    ASSERT_EQ(rec.messages(), std::vector<UINT>{WM_SIZE});
    EXPECT_EQ(rec.log[0].lParam, MAKELPARAM(320, 200));
    ASSERT_TRUE(GetClientRect(w, &r));
    EXPECT_EQ(r.right, 320);
    EXPECT_EQ(r.bottom, 200);
}

TEST(Win32Window, CreationFailsWhenTheProcedureRefuses)
{
    struct Case
    {
        const char* name;
        UINT refused;
        // The reply that counts as a refusal differs: 0 for WM_NCCREATE, -1 for WM_CREATE.
        LRESULT result;
        std::vector<UINT> expected;
    };
    // After a refused WM_NCCREATE only WM_NCDESTROY follows. A refused WM_CREATE goes through
    // DestroyWindow, which sends WM_DESTROY as well.
    const Case cases[] = {
        {"WM_NCCREATE returns 0", WM_NCCREATE, 0, {WM_NCCREATE, WM_NCDESTROY}},
        {"WM_CREATE returns -1", WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recorder rec;
        rec.results[c.refused] = c.result;
        EXPECT_EQ(rec.create(0, 100, 100), nullptr);
        EXPECT_EQ(rec.messages(), c.expected);
        ASSERT_FALSE(rec.log.empty());
        // The handle comes from the log, since the failed creation returned null.
        EXPECT_FALSE(IsWindow(rec.log[0].window));
        // No window of the class is left behind.
        EXPECT_TRUE(UnregisterClass(Recorder::kClass, nullptr));
        WNDCLASSEX again{};
        again.cbSize = sizeof(again);
        again.lpfnWndProc = DefWindowProc;
        again.lpszClassName = Recorder::kClass;
        EXPECT_NE(RegisterClassEx(&again), 0); // the recorder unregisters it
    }
}

TEST(Win32Window, ClassTableRefusesDuplicatesAndBadClasses)
{
    Recorder rec;
    WNDCLASSEX wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = Recorder::kClass;
    // Cleared first, so that the check below cannot pass on an older error.
    SetLastError(0);
    EXPECT_EQ(RegisterClassEx(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // Class names compare without case.
    wc.lpszClassName = "LAYER TEST WINDOW";
    EXPECT_EQ(RegisterClassEx(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

    // Each row breaks one condition of RegisterClassEx and keeps the others valid.
    struct Bad
    {
        const char* name;
        UINT cbSize;
        WNDPROC proc;
        LPCSTR className;
    };
    // cbSize must match the struct exactly. The atom name is a small number in a pointer, so it
    // has to be refused before anything reads through it.
    const Bad bad[] = {
        {"size 48", 48, DefWindowProc, "other"},
        {"no procedure", sizeof(WNDCLASSEX), nullptr, "other"},
        {"no name", sizeof(WNDCLASSEX), DefWindowProc, nullptr},
        {"empty name", sizeof(WNDCLASSEX), DefWindowProc, ""},
        {"atom name", sizeof(WNDCLASSEX), DefWindowProc, MAKEINTRESOURCE(0xC001)},
    };
    for (const auto& b : bad)
    {
        SCOPED_TRACE(b.name);
        WNDCLASSEX c{};
        c.cbSize = b.cbSize;
        c.lpfnWndProc = b.proc;
        c.lpszClassName = b.className;
        // Reset for each row, because the row before leaves the same error code behind.
        SetLastError(0);
        EXPECT_EQ(RegisterClassEx(&c), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_EQ(RegisterClassEx(nullptr), 0);

    // An unknown class makes no window.
    EXPECT_EQ(
        CreateWindowEx(0, "no such class", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
    // A child needs a parent.
    EXPECT_EQ(CreateWindowEx(0, Recorder::kClass, "", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
    // Both creations failed before a window existed, so the procedure heard nothing.
    EXPECT_TRUE(rec.log.empty());

    // A class with windows stays registered.
    HWND w = rec.create(0, 10, 10);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(UnregisterClass(Recorder::kClass, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    // Once its last window is gone the class can be unregistered; a second attempt then finds no
    // class.
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_TRUE(UnregisterClass(Recorder::kClass, nullptr));
    EXPECT_FALSE(UnregisterClass(Recorder::kClass, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
    wc.lpszClassName = Recorder::kClass;
    EXPECT_NE(RegisterClassEx(&wc), 0); // the recorder unregisters it
}

TEST(Win32Window, UserDataHoldsAWholePointer)
{
    Recorder rec;
    // Stops the recorder from storing the creation parameter, so the user data can be seen to
    // start at 0.
    rec.keepCreateParam = false;
    HWND w = rec.create(0, 10, 10);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), 0);
    // Uses the upper 32 bits too, so a slot cut to 32 bits would show.
    const LONG_PTR wide = LONG_PTR(0x7FEDCBA987654321LL);
    // GWL_USERDATA and GWLP_USERDATA reach the same slot, and the result is the value it held
    // before.
    EXPECT_EQ(SetWindowLongPtr(w, GWL_USERDATA, wide), 0);
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), wide);
    EXPECT_EQ(SetWindowLongPtr(w, GWLP_USERDATA, 5), wide);
    EXPECT_EQ(GetWindowLongPtr(w, GWL_STYLE), LONG_PTR(0));
    // A result of 0 can also be a stored value, so the error code is what tells the bad index
    // apart.
    EXPECT_EQ(SetWindowLongPtr(w, 12345, 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_USERDATA), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SetWindowLongPtr(w, GWLP_USERDATA, 1), 0);
}

TEST(Win32Window, ShowHideAndPaint)
{
    Recorder rec;
    HWND w = rec.create(0, 64, 48);
    ASSERT_NE(w, nullptr);
    rec.log.clear();
    // Never shown: nothing to paint.
    EXPECT_TRUE(UpdateWindow(w));
    EXPECT_TRUE(rec.log.empty());

    EXPECT_FALSE(ShowWindow(w, SW_SHOWDEFAULT));
    EXPECT_TRUE(UpdateWindow(w));
    EXPECT_TRUE(UpdateWindow(w)); // painted once only
    // Showing marks the window for painting. The first UpdateWindow clears the mark and sends
    // WM_PAINT, so the second sends nothing.
    EXPECT_EQ(rec.messages(), (std::vector<UINT>{WM_SHOWWINDOW, WM_PAINT}));
    EXPECT_EQ(rec.log[0].wParam, WPARAM(TRUE));
    EXPECT_NE(GetWindowLongPtr(w, GWL_STYLE) & LONG_PTR(WS_VISIBLE), 0);

    rec.log.clear();
    // TRUE means the window was visible before the call; the hide below returns TRUE for the same
    // reason.
    EXPECT_TRUE(ShowWindow(w, SW_SHOW)); // already visible: nothing sent
    EXPECT_TRUE(rec.log.empty());
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(w));
    EXPECT_EQ(rec.messages(), std::vector<UINT>{WM_SHOWWINDOW});
    EXPECT_EQ(rec.log[0].wParam, WPARAM(FALSE));

    // WS_VISIBLE shows the window before CreateWindowEx returns.
    rec.log.clear();
    // A second window on the same recorder. The first is hidden and sends nothing, so the log
    // holds only the new one's messages.
    HWND shown = rec.create(WS_VISIBLE, 64, 48);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(IsWindowVisible(shown));
    // There is no WM_PAINT yet, since that waits for UpdateWindow.
    EXPECT_EQ(rec.messages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_SIZE, WM_SHOWWINDOW}));
}

TEST(Win32Window, DestroySendsItsMessagesThenTheHandleIsDead)
{
    Recorder rec;
    HWND w = rec.create(0, 10, 10);
    ASSERT_NE(w, nullptr);
    // Shown first, to check that destroying a visible window adds no WM_SHOWWINDOW to the
    // sequence.
    ShowWindow(w, SW_SHOW);
    ASSERT_TRUE(PostMessage(w, WM_USER, 1, 2));
    rec.log.clear();
    ASSERT_TRUE(DestroyWindow(w));
    EXPECT_EQ(rec.messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(platform::sdlWindow(w), nullptr);
    // What was posted to it is gone with it.
    MSG msg;
    // Any window's message would match here, so FALSE means that the queue is empty.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));

    rec.log.clear();
    SetLastError(0);
    // From here on each call gets a dead handle and has to fail without reaching the procedure.
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_FALSE(UpdateWindow(w));
    RECT r;
    EXPECT_FALSE(GetClientRect(w, &r));
    EXPECT_FALSE(MoveWindow(w, 0, 0, 1, 1, FALSE));
    EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
    EXPECT_TRUE(rec.log.empty());
    // A handle is never reused.
    HWND next = rec.create(0, 10, 10);
    // Handles come from a counter that only goes up, so an old handle cannot name the new window.
    EXPECT_NE(next, w);
    EXPECT_EQ(platform::sdlWindow(nullptr), nullptr);
    EXPECT_EQ(platform::sdlWindow(GetDesktopWindow()), nullptr);
}

TEST(Win32Window, OwnerThatClearsUserDataFirstIsNotReachedByDestroy)
{
    // The owner pattern: the procedure routes through the user data and does
    // nothing without it; clearing it before DestroyWindow keeps a deleted
    // owner out of WM_DESTROY and WM_NCDESTROY.
    Recorder rec;
    int owner = 0;
    HWND w = rec.create(0, 10, 10, 0, &owner);
    ASSERT_NE(w, nullptr);
    // The last creation message already sees the owner, which proves that the link existed before
    // it is cleared.
    EXPECT_EQ(rec.log.back().userData, reinterpret_cast<LONG_PTR>(&owner));
    rec.log.clear();
    SetWindowLongPtr(w, GWLP_USERDATA, 0);
    ASSERT_TRUE(DestroyWindow(w));
    ASSERT_EQ(rec.messages(), (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));
    // Both messages still arrive, but with no owner to route them to.
    EXPECT_EQ(rec.log[0].userData, 0);
    EXPECT_EQ(rec.log[1].userData, 0);
}

TEST(Win32Window, DestroyFromInsideItsOwnMessages)
{
    // A procedure that destroys the window while it is being created or
    // destroyed must not crash the layer or resurrect the window.
    struct Case
    {
        const char* name;
        UINT trigger;
        // Whether creation still returns a handle. It does not when the window dies during a
        // creation message.
        bool created;
        std::vector<UINT> expected;
    };
    // The nested DestroyWindow in WM_DESTROY returns at once because the window is marked as being
    // destroyed, so no message comes twice.
    const Case cases[] = {
        {"in WM_CREATE", WM_CREATE, false, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
        {"in WM_SIZE", WM_SIZE, false, {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_DESTROY, WM_NCDESTROY}},
        {"in WM_DESTROY",
         WM_DESTROY,
         true,
         {WM_NCCREATE, WM_CREATE, WM_SIZE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recorder rec;
        // The lambda captures nothing but can read a static. A static is initialised just once, so
        // each case assigns it.
        static UINT trigger;
        trigger = c.trigger;
        rec.onReceive = [](Recorder&, HWND window, UINT message)
        {
            if (message == trigger)
                DestroyWindow(window);
        };
        HWND w = rec.create(0, 10, 10);
        EXPECT_EQ(w != nullptr, c.created);
        if (w != nullptr)
        {
            EXPECT_TRUE(DestroyWindow(w));
        }
        EXPECT_EQ(rec.messages(), c.expected);
        // Checked through the logged handle, which is there even when creation returned null.
        EXPECT_FALSE(IsWindow(rec.log[0].window));
    }
}
