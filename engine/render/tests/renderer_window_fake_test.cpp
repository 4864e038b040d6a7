// The renderer's window and its messages against the recording device.
#include "renderer_fake_fixture.h"

// Without waiting, a call handles at most one queued message and returns true, also when the queue
// is empty. The quit message is what makes it return false.
TEST_F(Renderer, PumpMessagesQuitAndOneMessagePerCall)
{
    CRecordingHandler handler;
    ASSERT_TRUE(open(WINDOW_HIDDEN, 0, &handler));
    HWND w = m_renderer->getWindow();
    handler.calls.clear();
    EXPECT_TRUE(m_renderer->pumpMessages(false)); // nothing pending
    PostMessage(w, WM_KEYDOWN, 'A', 0);
    PostMessage(w, WM_KEYDOWN, 'B', 0);
    // Windows hands out a quit request after the messages already posted, so both keys come before
    // it.
    PostQuitMessage(0);
    EXPECT_TRUE(m_renderer->pumpMessages(false));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(65)"}));
    EXPECT_TRUE(m_renderer->pumpMessages(false));
    EXPECT_FALSE(m_renderer->pumpMessages(false));
    // The call before took the quit message out of the queue, so this one finds nothing and
    // returns true again.
    EXPECT_TRUE(m_renderer->pumpMessages(false));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(65)", "onKeyDown(66)"}));
}

TEST_F(Renderer, PumpMessagesWaitsWhileInactive)
{
    CRecordingHandler handler;
    ASSERT_TRUE(open(WINDOW_HIDDEN, 0, &handler));
    HWND w = m_renderer->getWindow();
    handler.calls.clear();
    SendMessage(w, WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_TRUE(m_renderer->isInactive());

    // Without waiting: one message, even while inactive.
    PostMessage(w, WM_KEYDOWN, 'C', 0);
    // 'D' stays in the queue after the single call below and is the first message the waiting call
    // handles.
    PostMessage(w, WM_KEYDOWN, 'D', 0);
    EXPECT_TRUE(m_renderer->pumpMessages(false));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(67)"}));
    handler.calls.clear();

    // Waiting: every message until the window is active again, then one more.
    PostMessage(w, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    PostMessage(w, WM_KEYDOWN, 'E', 0);
    PostMessage(w, WM_KEYDOWN, 'F', 0);
    // The queue holds D, the activation, E and F. D is handled while the window is inactive, the
    // activation ends the wait, and E is the one further message. F stays for the next call.
    EXPECT_TRUE(m_renderer->pumpMessages(true));
    EXPECT_FALSE(m_renderer->isInactive());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(68)", "onKeyDown(69)"}));
    handler.calls.clear();
    EXPECT_TRUE(m_renderer->pumpMessages(true));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(70)"}));

    // The quit message ends the wait although the window stays inactive.
    SendMessage(w, WM_ACTIVATE, WA_INACTIVE, 0);
    handler.calls.clear();
    PostMessage(w, WM_KEYDOWN, 'G', 0);
    PostQuitMessage(0);
    EXPECT_FALSE(m_renderer->pumpMessages(true));
    EXPECT_TRUE(m_renderer->isInactive());
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(71)"}));
}

TEST_F(Renderer, DestructorOrder)
{
    auto* handler = new CRecordingHandler;
    ASSERT_TRUE(open(WINDOW_FULLSCREEN, 0, handler));
    handler->messages.clear();
    HWND w = m_renderer->getWindow();
    // ShowCursor changes the display count and returns the new value. Raising it and subtracting 1
    // gives the count as it was, and the ShowCursor(FALSE) that follows puts it back: with a count
    // of -1 the call returns 0, which gives -1.
    const int hiddenCount = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);

    std::vector<std::string> seen;
    // The window and the cursor are looked at during each release, because the order of these
    // steps could not be told from the state left at the end.
    m_fake.onCall = [&](const std::string& call)
    {
        if (call.rfind("Release(", 0) != 0)
            return;
        const int cursor = ShowCursor(TRUE) - 1;
        ShowCursor(FALSE);
        seen.push_back(call + (IsWindow(w) ? " window" : " no window") +
                       (cursor == hiddenCount ? " hidden" : " shown"));
    };
    m_fake.calls.clear();
    CRenderer::release();
    // The lambda holds references to this function's locals, so it is detached before they go out
    // of scope.
    m_fake.onCall = nullptr;
    // The window outlives the device and is gone before d3d is released. The cursor is still
    // hidden at that last release and comes back after it.
    const std::vector<std::string> expected = {
        "Release(backbuffer) window hidden",
        "Release(depth) window hidden",
        "Release(device) window hidden",
        // The device lets go of its own references as it goes.
        "Release(backbuffer) window hidden",
        "Release(depth) window hidden",
        "Release(d3d) no window hidden",
    };
    EXPECT_EQ(seen, expected);
    // The application's handler may be gone by then: destruction never reaches it.
    EXPECT_TRUE(handler->messages.empty());
    delete handler;
    // The display count has gone up by exactly one over the release.
    EXPECT_EQ(ShowCursor(TRUE) - 1, hiddenCount + 1);
    ShowCursor(FALSE);
    EXPECT_EQ(m_fake.liveObjects(), 0);
}

// Each kind's window as the platform shows it. The child's client area is
// the mode's size even where the platform's edge takes room inside it.
TEST_F(Renderer, EachWindowKindIsMadeAndShownAsItsKindAsks)
{
    struct
    {
        const char* what;
        int kind;
        LONG_PTR style, exStyle;
        bool visible;
        int cursorHides;               // how many more times the cursor is hidden
        int clientWidth, clientHeight; // 0: the platform's (full screen covers the desktop)
    } cases[] = {
        {"full screen", WINDOW_FULLSCREEN, WS_POPUP, WS_EX_TOPMOST, true, 1, 0, 0},
        {"framed", WINDOW_FRAMED, WS_OVERLAPPED, 0, true, 0, 640, 480},
        {"child", WINDOW_CHILD, WS_CHILD, WS_EX_CLIENTEDGE, true, 0, 640, 480},
        {"hidden", WINDOW_HIDDEN, 0, 0, false, 0, 640, 480},
    };
    // With an edge of 2, a child window made at 640 x 480 would lose client area to it, so the
    // child row passes when the renderer allows for the edge. The setting belongs to the platform,
    // not to the fixture, and is put back to 0 after the loop.
    platform::setWin32ClientEdge(2);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each row needs a new renderer, so the fixture is taken down and set up by hand. The
        // framework's own SetUp and TearDown pair with the first and the last of these.
        TearDown();
        SetUp();
        // This counts hides, not the display count: a count of n gives 1 - (n + 1) = -n, so 0
        // means no hides and -1 means one.
        const int hiddenBefore = 1 - ShowCursor(TRUE);
        ShowCursor(FALSE);
        ASSERT_TRUE(open(c.kind));
        const HWND w = m_renderer->getWindow();
        EXPECT_EQ(GetWindowLongPtr(w, GWL_STYLE) & ~LONG_PTR(WS_VISIBLE), c.style);
        EXPECT_EQ(GetWindowLongPtr(w, GWL_EXSTYLE), c.exStyle);
        EXPECT_EQ(IsWindowVisible(w) != FALSE, c.visible);
        const int hiddenAfter = 1 - ShowCursor(TRUE);
        ShowCursor(FALSE);
        EXPECT_EQ(hiddenAfter - hiddenBefore, c.cursorHides);
        RECT client;
        ASSERT_TRUE(GetClientRect(w, &client));
        if (c.clientWidth != 0)
        {
            EXPECT_EQ(client.right - client.left, c.clientWidth);
            EXPECT_EQ(client.bottom - client.top, c.clientHeight);
        }
        // The renderer does not give the cursor back: this test does.
        for (int i = 0; i < c.cursorHides; ++i)
            ShowCursor(TRUE);
    }
    platform::setWin32ClientEdge(0);
}

TEST_F(Renderer, CreationMessagesReachTheHandlerBeforeCreateWindowReturns)
{
    CRecordingHandler handler;
    // Messages and device calls go into one list, so their positions can be compared.
    handler.shared = &m_fake.calls;
    ASSERT_TRUE(open(WINDOW_HIDDEN, 0, &handler));
    EXPECT_EQ(handler.getRenderer(), m_renderer);
    const size_t device = indexOf("CreateDevice(0, 1, 0x40)");
    // 0x81, 0x1 and 0x5 are WM_NCCREATE, WM_CREATE and WM_SIZE.
    EXPECT_LT(indexOf("message 0x81"), indexOf("message 0x1"));
    EXPECT_LT(indexOf("message 0x1"), indexOf("message 0x5"));
    EXPECT_LT(indexOf("message 0x5"), device);
    ASSERT_GE(handler.messages.size(), 3u);
    EXPECT_EQ(handler.messages[0], WM_NCCREATE);
}

TEST_F(Renderer, MessageRoutingTable)
{
    CRecordingHandler handler;
    ASSERT_TRUE(open(WINDOW_HIDDEN, 0, &handler));
    HWND w = m_renderer->getWindow();
    HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    const struct
    {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        LRESULT result;          // when not suppressed
        const char* handlerCall; // the virtual that runs, or ""
    } cases[] = {
        {WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(320, 200), 7, "onSize(2, 320, 200)"},
        {WM_ACTIVATE, WA_INACTIVE, 0, 0, ""},
        {WM_CLOSE, 0, 0, 0, "onClose"},
        {WM_SETCURSOR, 0, HTCLIENT, 1, ""},
        {WM_KEYDOWN, 'K', 0, 7, "onKeyDown(75)"},
        {WM_CHAR, 'k', 0, 7, "onChar(107)"},
        {WM_USER, 0, 0, 0, ""},
    };
    for (const auto& c : cases)
    {
        for (bool suppressed : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << c.message
                                            << (suppressed ? " suppressed" : ""));
            // Puts back the active state and the arrow that the pass before may have changed. The
            // handler's suppress still has its earlier value here; it is 0 after the unsuppressed
            // WM_ACTIVATE pass, so this activation takes effect.
            SendMessage(w, WM_ACTIVATE, WA_ACTIVE, 0);
            SetCursor(arrow);
            handler.calls.clear();
            handler.messages.clear();
            handler.suppress = suppressed ? c.message : 0;
            const LRESULT result = SendMessage(w, c.message, c.wParam, c.lParam);
            EXPECT_EQ(handler.messages, (std::vector<UINT>{c.message}));
            if (suppressed)
            {
                // A suppressed message returns 1 and goes no further: no virtual runs, and neither
                // the active state nor the cursor changes.
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(handler.calls.empty());
                EXPECT_FALSE(m_renderer->isInactive());
                EXPECT_EQ(GetCursor(), arrow);
            }
            else
            {
                EXPECT_EQ(result, c.result);
                const std::vector<std::string> calls = *c.handlerCall
                                                           ? std::vector<std::string>{c.handlerCall}
                                                           : std::vector<std::string>{};
                EXPECT_EQ(handler.calls, calls);
                EXPECT_EQ(m_renderer->isInactive(), c.message == WM_ACTIVATE);
                EXPECT_EQ(GetCursor(), c.message == WM_SETCURSOR ? nullptr : arrow);
            }
            // Closing never destroys the window.
            EXPECT_TRUE(IsWindow(w));
        }
    }
}

TEST_F(Renderer, DefaultHandlerCloseQuitsAndKeepsTheWindow)
{
    ASSERT_TRUE(open());
    HWND w = m_renderer->getWindow();
    // No handler was passed to open. Closing then returns 1, keeps the window and requests the
    // quit that the next pumpMessages reports as false.
    EXPECT_EQ(SendMessage(w, WM_CLOSE, 0, 0), 1);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_FALSE(m_renderer->pumpMessages(false));
    SendMessage(w, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(m_renderer->isInactive());
    EXPECT_EQ(SendMessage(w, WM_KEYDOWN, 'A', 0), 1);
}
