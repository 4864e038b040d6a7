// The renderer against the recording device: real windows of the Win32 layer
// (offscreen), a fake Direct3D underneath.
#include "math/matrix.h"
#include "math/transform.h"
#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "system/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

using platform::CFakeD3D8;

namespace
{

// Builds the strings that are compared with the device's recorded calls, so the format must match
// the fake's spelling exactly. Values are unsigned: a negative int cast by a caller prints as a
// large number.
std::string text(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), fmt, a, b, c);
    return buffer;
}

// Gives the float's bit pattern, which is how Direct3D 8 takes float-valued states through a
// DWORD. 1.0f becomes 0x3F800000 and -0.0f becomes 0x80000000; memcpy avoids the undefined
// behaviour of a pointer cast.
uint32_t bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// Time in nanoseconds. testClock takes no argument, so the value it returns has to live outside
// it; a test moves time forward by adding to this variable.
uint64_t g_nowNs = 0;
uint64_t testClock()
{
    return g_nowNs;
}

// Records what reaches it; suppresses one chosen message.
class CRecordingHandler : public CWindowEventHandler
{
public:
    std::vector<std::string> calls;
    std::vector<UINT> messages;
    // Not owned, and it must outlive the messages sent to this handler. Pointed at the fake's call
    // list, it puts window messages and device calls into one sequence whose order can be
    // compared.
    std::vector<std::string>* shared = nullptr; // also writes messages here
    // The default 0 is WM_NULL, which these tests do not send, so by default onMessage answers 0
    // to everything they do send.
    UINT suppress = 0;
    int result = 7;

    int onClose() override
    {
        calls.push_back("onClose");
        return 0;
    }
    int onKeyDown(int key) override
    {
        calls.push_back(text("onKeyDown(%u)", unsigned(key)));
        return result;
    }
    int onChar(int c) override
    {
        calls.push_back(text("onChar(%u)", unsigned(c)));
        return result;
    }
    int onSize(int type, int w, int h) override
    {
        calls.push_back(text("onSize(%u, %u, %u)", unsigned(type), unsigned(w), unsigned(h)));
        return result;
    }
    int onMessage(unsigned message, WPARAM, LPARAM) override
    {
        messages.push_back(message);
        if (shared)
            shared->push_back(text("message 0x%x", message));
        // Nonzero means the message is dealt with: the renderer then returns 1 for it and skips
        // both the specific virtual and its own handling, as MessageRoutingTable checks.
        return message == suppress ? 1 : 0;
    }
};

class Renderer : public ::testing::Test
{
protected:
    // The fake is installed before the renderer exists, so that Direct3D creation is already
    // redirected when a test calls initDirect3D. A failed ASSERT here makes gtest skip the test
    // body, so the bodies can use m_renderer unchecked.
    void SetUp() override
    {
        m_fake.install();
        m_renderer = CRenderer::create();
        ASSERT_NE(m_renderer, nullptr);
        ASSERT_EQ(g_renderer, m_renderer);
    }

    // The order matters: the renderer goes first, while the fake it holds objects from is still
    // installed and before its window class is removed, because a class with a live window cannot
    // be unregistered.
    void TearDown() override
    {
        CRenderer::release();
        EXPECT_EQ(g_renderer, nullptr);
        // The class is never unregistered by the renderer; each test starts afresh.
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
        }
        m_fake.uninstall();
        platform::setWin32Clock(nullptr);
    }

    // The bits parameter hides the free function bits inside this method. Tests that change the
    // fake's adapters must do so before calling this, because initDirect3D is what reads them.
    bool open(int kind = WINDOW_HIDDEN, uint32_t flags = 0, CWindowEventHandler* handler = nullptr,
              uint32_t bits = 32)
    {
        return m_renderer->initDirect3D() &&
               m_renderer->openWindow(640, 480, bits, kind, false, flags, handler, 60);
    }

    // A missing call yields calls.size(). A check of the form EXPECT_LT(indexOf(x), indexOf(y))
    // therefore proves that x was made, but on its own it still passes when y was not.
    size_t indexOf(const std::string& call) const
    {
        return size_t(std::find(m_fake.calls.begin(), m_fake.calls.end(), call) -
                      m_fake.calls.begin());
    }

    CFakeD3D8 m_fake;
    CRenderer* m_renderer = nullptr;
};

} // namespace

// Depth counts the unused X bits as well, so X1R5G5B5 is 16 and X8R8G8B8 is 32. Depth-stencil
// formats, index formats and the unlisted number 31 give 0, which callers see as "unknown depth".
TEST(RendererFormats, BitsPerFormat)
{
    const struct
    {
        D3DFORMAT format;
        uint32_t bits;
    } cases[] = {
        {D3DFMT_A8R8G8B8, 32}, {D3DFMT_X8R8G8B8, 32},  {D3DFMT_X8L8V8U8, 32}, {D3DFMT_Q8W8V8U8, 32},
        {D3DFMT_V16U16, 32},   {D3DFMT_W11V11U10, 32}, {D3DFMT_R8G8B8, 24},   {D3DFMT_R5G6B5, 16},
        {D3DFMT_X1R5G5B5, 16}, {D3DFMT_A1R5G5B5, 16},  {D3DFMT_A4R4G4B4, 16}, {D3DFMT_A8R3G3B2, 16},
        {D3DFMT_X4R4G4B4, 16}, {D3DFMT_A8P8, 16},      {D3DFMT_A8L8, 16},     {D3DFMT_V8U8, 16},
        {D3DFMT_L6V5U5, 16},   {D3DFMT_R3G3B2, 8},     {D3DFMT_A8, 8},        {D3DFMT_P8, 8},
        {D3DFMT_L8, 8},        {D3DFMT_A4L4, 8},       {D3DFMT_UNKNOWN, 0},   {D3DFMT_D24S8, 0},
        {D3DFMT_D16, 0},       {D3DFMT_INDEX16, 0},    {D3DFORMAT(31), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatBits(c.format), c.bits) << c.format;
}

// A second create while one renderer lives returns null and must leave g_renderer on the first.
// This is why tests that need a new renderer release the old one before they create it.
TEST_F(Renderer, OneRendererAtATime)
{
    EXPECT_EQ(CRenderer::create(), nullptr);
    EXPECT_EQ(g_renderer, m_renderer);
}

TEST_F(Renderer, InitDirect3DRecordsAdaptersOnceAndFailsWithoutDirect3D)
{
    // Set before initDirect3D, which copies the modes into the renderer's own records. Format 99
    // is one that formatBits does not know: the mode is still listed, with 0 bits, rather than
    // dropped.
    m_fake.adapters[0].modes = {{640, 480, 60, D3DFMT_R5G6B5}, {1024, 768, 85, D3DFORMAT(99)}};
    m_fake.adapters[0].caps.MaxSimultaneousTextures = 4;
    ASSERT_TRUE(m_renderer->initDirect3D());
    // The refused second call must not append the adapters again, so the count below stays at 1.
    EXPECT_FALSE(m_renderer->initDirect3D());
    ASSERT_EQ(m_renderer->getAdapterCount(), 1u);
    const CAdapterInfo* a = m_renderer->getAdapter(0);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->description, "Fake adapter");
    EXPECT_EQ(a->caps.MaxSimultaneousTextures, 4u);
    ASSERT_EQ(a->modeCount, 2u);
    EXPECT_EQ(a->modes[1].index, 1u);
    EXPECT_EQ(a->modes[1].width, 1024u);
    EXPECT_EQ(a->modes[1].refresh, 85u);
    EXPECT_EQ(a->modes[0].bits, 16u);
    EXPECT_EQ(a->modes[1].bits, 0u);
    EXPECT_EQ(m_renderer->getAdapter(1), nullptr);
    // Creation has to be the very first call recorded; for the two queries below only their
    // presence matters, not their place.
    EXPECT_EQ(m_fake.calls[0], "Direct3DCreate8(220)");
    EXPECT_EQ(indexOf("GetAdapterIdentifier(0, 2)") < m_fake.calls.size(), true);
    EXPECT_EQ(indexOf("GetDeviceCaps(0, 1)") < m_fake.calls.size(), true);

    // The failure needs a new renderer, since the old one already holds Direct3D and would refuse
    // for that reason instead. openWindow must then also return false rather than use a Direct3D
    // object that was not created.
    CRenderer::release();
    m_fake.failCreate = true;
    m_renderer = CRenderer::create();
    ASSERT_NE(m_renderer, nullptr);
    EXPECT_FALSE(m_renderer->initDirect3D());
    EXPECT_FALSE(m_renderer->openWindow(640, 480, 32, WINDOW_HIDDEN, false, 0, nullptr, 60));
}

TEST_F(Renderer, FindBestModeTable)
{
    // 0: a side of 0 must not win through a NaN aspect.
    m_fake.adapters[0].modes = {
        {0, 0, 0, D3DFMT_X8R8G8B8},      {640, 480, 75, D3DFMT_X8R8G8B8},
        {800, 600, 60, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_R5G6B5},
        {640, 480, 60, D3DFMT_X8R8G8B8}, {640, 480, 60, D3DFMT_X8R8G8B8},
        {1600, 1200, 60, D3DFORMAT(99)},
    };
    // Adapter 1 is a copy of adapter 0 with its modes removed, to tell "an adapter without modes"
    // from "no such adapter"; both give null. It has to be in place before initDirect3D runs.
    m_fake.adapters.push_back(m_fake.adapters[0]);
    m_fake.adapters[1].modes.clear();
    ASSERT_TRUE(m_renderer->initDirect3D());
    // Worked rows: for 72 Hz, mode 1 at 75 is 3 away and modes 4 and 5 at 60 are 12 away, so 1
    // wins. For 60 Hz, modes 4 and 5 tie and the lower index is kept. For 1600 x 1200 with 0 bits,
    // mode 6 matches because its unknown format is recorded as 0 bits.
    const struct
    {
        const char* what;
        uint32_t adapter, width, height, bits, refresh;
        int expected; // mode index, -1 for none
    } cases[] = {
        {"exact match, the earlier of two equal modes", 0, 640, 480, 32, 60, 4},
        {"nearest refresh", 0, 640, 480, 32, 72, 1},
        {"the bits decide", 0, 640, 480, 16, 60, 3},
        {"a format of unknown depth is still chosen when nearest", 0, 1600, 1200, 0, 60, 6},
        {"a request with a height of 0 picks the first usable mode", 0, 640, 0, 32, 60, 1},
        {"no modes", 1, 640, 480, 32, 60, -1},
        {"no such adapter", 2, 640, 480, 32, 60, -1},
    };
    for (const auto& c : cases)
    {
        CDisplayMode* m = m_renderer->findBestMode(c.adapter, c.width, c.height, c.bits, c.refresh);
        if (c.expected < 0)
        {
            EXPECT_EQ(m, nullptr) << c.what;
        }
        else
        {
            // ASSERT rather than EXPECT, because the next line dereferences the pointer.
            ASSERT_NE(m, nullptr) << c.what;
            EXPECT_EQ(m->index, uint32_t(c.expected)) << c.what;
        }
    }
}

// With no exact match, size outweighs refresh: 640 x 480 at 75 Hz is taken for a request of 640 x
// 480 at 60 Hz, although the 800 x 600 mode has the requested rate.
TEST_F(Renderer, FindBestModeOfThePartExample)
{
    m_fake.adapters[0].modes = {{640, 480, 75, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}};
    ASSERT_TRUE(m_renderer->initDirect3D());
    CDisplayMode* m = m_renderer->findBestMode(0, 640, 480, 32, 60);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->refresh, 75u);
}

// Each refusal has to come before anything is built: afterwards there is no window and no attempt
// at a device. Only one argument or precondition is wrong in each row, so the refusal can be
// traced to it.
TEST_F(Renderer, OpenWindowRefusals)
{
    const struct
    {
        const char* what;
        bool init;
        bool noModes;
        uint32_t bits;
        int kind;
        // With exact set, the size, bits and refresh must all be those of a listed mode. The only
        // listed mode is 640 x 480, 32 bits, 60 Hz, so asking for 75 Hz or for 16 bits fails.
        bool exact;
        uint32_t refresh;
    } cases[] = {
        {"Direct3D not initialised", false, false, 32, WINDOW_HIDDEN, false, 60},
        {"a window with 15 bits", true, false, 15, WINDOW_FRAMED, false, 60},
        {"a window with 8 bits", true, false, 8, WINDOW_HIDDEN, false, 60},
        {"a child with 0 bits", true, false, 0, WINDOW_CHILD, false, 60},
        {"full screen, exact mode at an unlisted refresh", true, false, 32, WINDOW_FULLSCREEN, true,
         75},
        {"full screen, exact mode at unlisted bits", true, false, 16, WINDOW_FULLSCREEN, true, 60},
        {"full screen without modes", true, true, 32, WINDOW_FULLSCREEN, false, 60},
        {"window kind 4", true, false, 32, 4, false, 60},
        {"window kind -1", true, false, 32, -1, false, 60},
    };
    for (const auto& c : cases)
    {
        // Every row needs a fresh renderer, because initDirect3D succeeds only once on each and
        // only one renderer may exist. The class is unregistered too, so that a leftover
        // registration cannot be what makes openWindow fail.
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        // Drops the calls of earlier rows, so that the CreateDevice check below speaks for this
        // row alone.
        m_fake.calls.clear();
        m_fake.adapters[0].modes = {{640, 480, 60, D3DFMT_X8R8G8B8}};
        if (c.noModes)
            m_fake.adapters[0].modes.clear();
        m_renderer = CRenderer::create();
        ASSERT_NE(m_renderer, nullptr);
        // The first row skips initialisation on purpose: its arguments are otherwise valid, so the
        // refusal can only come from the absent Direct3D.
        if (c.init)
        {
            ASSERT_TRUE(m_renderer->initDirect3D());
        }
        EXPECT_FALSE(
            m_renderer->openWindow(640, 480, c.bits, c.kind, c.exact, 0, nullptr, c.refresh))
            << c.what;
        EXPECT_EQ(m_renderer->getWindow(), nullptr) << c.what;
        EXPECT_TRUE(m_fake.callsStartingWith("CreateDevice").empty()) << c.what;
    }
    // The exact mode that is listed opens.
    CRenderer::release();
    // The positive counterpart of the table: the same size, bits and exact flag with the listed 60
    // Hz succeed, which shows that the exact rows fail for their values and not for being exact.
    UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
    m_renderer = CRenderer::create();
    ASSERT_TRUE(m_renderer->initDirect3D());
    EXPECT_TRUE(m_renderer->openWindow(640, 480, 32, WINDOW_FULLSCREEN, true, 0, nullptr, 60));
}

// Releasing the renderer leaves its window class registered. Without an UnregisterClass in
// between, the second renderer fails when it registers the class again, before it tries for a
// device.
TEST_F(Renderer, SecondWindowInOneProcessFailsAtTheClass)
{
    ASSERT_TRUE(open());
    CRenderer::release();
    m_renderer = CRenderer::create();
    ASSERT_TRUE(m_renderer->initDirect3D());
    // The first window has already recorded a CreateDevice; without clearing, the check at the end
    // would find that one.
    m_fake.calls.clear();
    EXPECT_FALSE(m_renderer->openWindow(640, 480, 32, WINDOW_HIDDEN, false, 0, nullptr, 60));
    EXPECT_TRUE(m_fake.callsStartingWith("CreateDevice").empty());
}

TEST_F(Renderer, PresentParametersPerFlag)
{
    m_fake.adapters[0].modes = {{640, 480, 60, D3DFMT_X8R8G8B8}};
    // The desktop format differs from that of the only mode, so BackBufferFormat shows its source:
    // X8R8G8B8 comes from the chosen mode in full screen, R5G6B5 from the desktop in a window.
    m_fake.adapters[0].desktop = {1024, 768, 60, D3DFMT_R5G6B5};
    const struct
    {
        int kind;
        uint32_t flags;
        UINT width, height;
        D3DFORMAT format;
        BOOL windowed;
        UINT refresh, interval;
        DWORD presentFlags;
        UINT count;
        D3DFORMAT depth;
        // Rows that leave this out expect D3DSWAPEFFECT_FLIP; only the window with
        // DEVICE_WINDOW_VSYNC names another value. It is the last member so that the other rows
        // can end before it.
        D3DSWAPEFFECT swap = D3DSWAPEFFECT_FLIP;
    } cases[] = {
        {WINDOW_FULLSCREEN, 0, 640, 480, D3DFMT_X8R8G8B8, FALSE, 60, D3DPRESENT_INTERVAL_IMMEDIATE,
         0, 1, D3DFMT_D16},
        {WINDOW_FULLSCREEN, DEVICE_VSYNC, 640, 480, D3DFMT_X8R8G8B8, FALSE, 60,
         D3DPRESENT_INTERVAL_ONE, 0, 1, D3DFMT_D16},
        {WINDOW_FULLSCREEN, DEVICE_LOCKABLE_BACKBUFFER, 640, 480, D3DFMT_X8R8G8B8, FALSE, 60,
         D3DPRESENT_INTERVAL_IMMEDIATE, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, 1, D3DFMT_D16},
        {WINDOW_FULLSCREEN, DEVICE_D24S8, 640, 480, D3DFMT_X8R8G8B8, FALSE, 60,
         D3DPRESENT_INTERVAL_IMMEDIATE, 0, 1, D3DFMT_D24S8},
        {WINDOW_FULLSCREEN, DEVICE_TWO_BACKBUFFERS, 640, 480, D3DFMT_X8R8G8B8, FALSE, 60,
         D3DPRESENT_INTERVAL_IMMEDIATE, 0, 2, D3DFMT_D16},
        // Windows: the desktop's format whatever the bits, size from the window.
        {WINDOW_HIDDEN, 0, 0, 0, D3DFMT_R5G6B5, TRUE, 0, 0, 0, 1, D3DFMT_D16},
        {WINDOW_HIDDEN, DEVICE_VSYNC, 0, 0, D3DFMT_R5G6B5, TRUE, 0, 0, 0, 1, D3DFMT_D16},
        {WINDOW_HIDDEN, DEVICE_LOCKABLE_BACKBUFFER | DEVICE_D24S8 | DEVICE_TWO_BACKBUFFERS, 0, 0,
         D3DFMT_R5G6B5, TRUE, 0, 0, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, 2, D3DFMT_D24S8},
        // A window asked to wait for the retrace copies at it; full screen keeps its interval.
        {WINDOW_HIDDEN, DEVICE_WINDOW_VSYNC, 0, 0, D3DFMT_R5G6B5, TRUE, 0, 0, 0, 1, D3DFMT_D16,
         D3DSWAPEFFECT_COPY_VSYNC},
        {WINDOW_FULLSCREEN, DEVICE_VSYNC | DEVICE_WINDOW_VSYNC, 640, 480, D3DFMT_X8R8G8B8, FALSE,
         60, D3DPRESENT_INTERVAL_ONE, 0, 1, D3DFMT_D16},
    };
    for (const auto& c : cases)
    {
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        m_renderer = CRenderer::create();
        // Windows ask for 24 bits, a depth that neither the desktop nor the mode has. Getting
        // R5G6B5 all the same shows that the argument does not choose a window's format.
        ASSERT_TRUE(open(c.kind, c.flags, nullptr, c.kind == WINDOW_FULLSCREEN ? 32 : 24))
            << c.kind << " " << c.flags;
        // Refers to the parameters the fake kept from the latest CreateDevice. The size 0 x 0
        // expected for windows tells Direct3D to use the window's client area, and a refresh of 0
        // is what it requires when windowed.
        const D3DPRESENT_PARAMETERS& p = m_fake.presentParams;
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " flags " << c.flags);
        EXPECT_EQ(p.BackBufferWidth, c.width);
        EXPECT_EQ(p.BackBufferHeight, c.height);
        EXPECT_EQ(p.BackBufferFormat, c.format);
        EXPECT_EQ(p.Windowed, c.windowed);
        EXPECT_EQ(p.FullScreen_RefreshRateInHz, c.refresh);
        EXPECT_EQ(p.FullScreen_PresentationInterval, c.interval);
        EXPECT_EQ(p.Flags, c.presentFlags);
        EXPECT_EQ(p.BackBufferCount, c.count);
        EXPECT_EQ(p.AutoDepthStencilFormat, c.depth);
        EXPECT_EQ(p.EnableAutoDepthStencil, TRUE);
        EXPECT_EQ(p.SwapEffect, c.swap);
        EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);
        EXPECT_EQ(m_fake.window, m_renderer->getWindow());
        // The renderer's own display mode has to agree with the format the device was created
        // with, in a window as well as in full screen.
        EXPECT_EQ(m_renderer->getDisplayMode().format, c.format);
    }
}

// The renderer steps down from hardware to mixed to software vertex processing and starts where
// the flags say. It does not step up: with DEVICE_MIXED_VERTICES hardware is not tried, and with
// the software flag, alone or combined with the mixed one, software is the only attempt.
TEST_F(Renderer, VertexProcessingFallbacks)
{
    const DWORD HW = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    const DWORD MX = D3DCREATE_MIXED_VERTEXPROCESSING;
    const DWORD SW = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    const struct
    {
        uint32_t flags;
        std::set<DWORD> failing;
        // The exact sequence of attempts, so a repeated or skipped one fails the test. With HW and
        // MX failing it is HW, MX, SW, and the device opens with SW.
        std::vector<DWORD> tried;
        bool opens;
    } cases[] = {
        {0, {}, {HW}, true},
        {0, {HW}, {HW, MX}, true},
        {0, {HW, MX}, {HW, MX, SW}, true},
        {0, {HW, MX, SW}, {HW, MX, SW}, false},
        {DEVICE_MIXED_VERTICES, {}, {MX}, true},
        {DEVICE_MIXED_VERTICES, {MX}, {MX, SW}, true},
        {DEVICE_MIXED_VERTICES, {MX, SW}, {MX, SW}, false},
        {DEVICE_SOFTWARE_VERTICES, {}, {SW}, true},
        {DEVICE_SOFTWARE_VERTICES, {SW}, {SW}, false},
        {DEVICE_SOFTWARE_VERTICES | DEVICE_MIXED_VERTICES, {}, {SW}, true},
    };
    for (const auto& c : cases)
    {
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        m_renderer = CRenderer::create();
        // Assigned before open, since the fake consults it when a device is created. The list of
        // attempts is cleared because the fake lives through all the rows.
        m_fake.failingBehaviour = c.failing;
        m_fake.behaviourTried.clear();
        m_fake.calls.clear();
        EXPECT_EQ(open(WINDOW_HIDDEN, c.flags), c.opens) << c.flags;
        EXPECT_EQ(m_fake.behaviourTried, c.tried) << c.flags;
        if (c.opens)
        {
            EXPECT_NE(m_renderer->getDevice(), nullptr);
            // The first attempt that succeeds ends the search, so the device's behaviour is the
            // last one tried.
            EXPECT_EQ(m_fake.behaviour, c.tried.back());
        }
        else
        {
            // The window stays, unshown, until the renderer goes.
            EXPECT_EQ(m_renderer->getDevice(), nullptr);
            EXPECT_TRUE(IsWindow(m_renderer->getWindow()));
            EXPECT_TRUE(m_fake.callsStartingWith("Present").empty());
        }
    }
}

namespace
{

// Collects the log as one string, so that a sequence of lines can be compared at once. It copies
// the text and ignores the other two arguments.
struct CLogLines : ILogDisplayer
{
    std::string text;
    void display(const char* line, bool, int32_t) override { text += line; }
};

} // namespace

TEST_F(Renderer, EveryFailureOnTheWayToADisplayLogsTheCallAndItsReason)
{
    const struct
    {
        const char* what;
        // Runs after the fake has been reset and before the renderer is created. Only the failure
        // belonging to its row is in force.
        std::function<void(CFakeD3D8&)> setup;
        int kind;
        uint32_t bits;
        bool exact;
        uint32_t refresh;
        // The expected start of the log. A prefix is enough where the rest varies, as with the
        // error number after Direct3DCreate8. For the failing device it holds three lines, one for
        // each kind of vertex processing in the order tried.
        std::string logged;
    } cases[] = {
        {"no Direct3D", [](CFakeD3D8& f) { f.failCreate = true; }, WINDOW_HIDDEN, 32, false, 60,
         "Renderer: Direct3DCreate8 failed: error "},
        {"a window of 15 bits", [](CFakeD3D8&) {}, WINDOW_FRAMED, 15, false, 60,
         "Renderer: a window of 15 bits per pixel\n"},
        {"no exact mode", [](CFakeD3D8&) {}, WINDOW_FULLSCREEN, 32, true, 75,
         "Renderer: no display mode for 640 x 480, 32 bits, 75 Hz exactly\n"},
        {"a window kind of 4", [](CFakeD3D8&) {}, 4, 32, false, 60, "Renderer: window kind 4\n"},
        {"no desktop mode", [](CFakeD3D8& f) { f.failing = {"GetAdapterDisplayMode"}; },
         WINDOW_HIDDEN, 32, false, 60,
         "Renderer: GetAdapterDisplayMode failed: 0x8876086C (D3DERR_INVALIDCALL)\n"},
        {"no device", [](CFakeD3D8& f) { f.failing = {"CreateDevice"}; }, WINDOW_HIDDEN, 32, false,
         60,
         "Renderer: CreateDevice (hardware vertex processing) failed: 0x8876086C "
         "(D3DERR_INVALIDCALL)\n"
         "Renderer: CreateDevice (mixed vertex processing) failed: 0x8876086C "
         "(D3DERR_INVALIDCALL)\n"
         "Renderer: CreateDevice (software vertex processing) failed: 0x8876086C "
         "(D3DERR_INVALIDCALL)\n"},
        {"no back buffer", [](CFakeD3D8& f) { f.failing = {"GetRenderTarget"}; }, WINDOW_HIDDEN, 32,
         false, 60, "Renderer: the device has no render target\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        // The fake is shared by all the rows, so a failure set by an earlier one would otherwise
        // stop this one at the wrong call.
        m_fake.failCreate = false;
        m_fake.failing.clear();
        m_fake.adapters[0].modes = {{640, 480, 60, D3DFMT_X8R8G8B8}};
        c.setup(m_fake);
        m_renderer = CRenderer::create();
        CLogLines log;
        addLogDisplayer(&log);
        EXPECT_FALSE(
            m_renderer->initDirect3D() &&
            m_renderer->openWindow(640, 480, c.bits, c.kind, c.exact, 0, nullptr, c.refresh));
        // The displayer is a local of this iteration, so it is taken off the log's list before it
        // goes out of scope.
        removeLogDisplayer(&log);
        // Compares only as many characters as the row expects. A shorter log makes substr return
        // what there is, which then differs, so a missing line fails the check.
        EXPECT_EQ(log.text.substr(0, c.logged.size()), c.logged);
    }
    // A second window in the process: the class's registration, with its reason.
    m_fake.failing.clear();
    CRenderer::release();
    UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
    m_renderer = CRenderer::create();
    // This window only serves to register the class. It is opened before the displayer is added,
    // so the log below holds nothing but the second attempt.
    ASSERT_TRUE(open());
    CRenderer::release();
    m_renderer = CRenderer::create();
    CLogLines log;
    addLogDisplayer(&log);
    EXPECT_FALSE(open());
    removeLogDisplayer(&log);
    EXPECT_EQ(log.text,
              "Renderer: RegisterClassEx failed: error 1410 (window class already registered)\n");
}

// The device itself is created here and one of its surfaces is refused afterwards. The renderer
// then has to give back the device and whatever it took from it, leaving a null device and a
// single live object.
TEST_F(Renderer, MissingBackBufferFailsTheDevice)
{
    m_fake.failing = {"GetDepthStencilSurface"};
    EXPECT_FALSE(open());
    EXPECT_EQ(m_renderer->getDevice(), nullptr);
    EXPECT_EQ(m_fake.liveObjects(), 1); // the Direct3D object only
}

namespace
{

// Compares exactly and element by element. Since -0.0f equals 0.0f, zeros that were negated on the
// way to the device still match a plain 0 in the expected rows.
void expectMatrix(const D3DMATRIX& m, const float (&rows)[4][4], const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r][c], rows[r][c]) << what << " [" << r << "][" << c << "]";
}

const float IDENTITY[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

} // namespace

TEST_F(Renderer, TransformsCreateDeviceLeaves)
{
    ASSERT_TRUE(open());
    // World, view, projection and the eight texture matrices make 11, so nothing beyond these may
    // have been sent while opening.
    ASSERT_EQ(m_fake.transforms.size(), 11u);
    expectMatrix(m_fake.transforms[D3DTS_WORLD], IDENTITY, "world");
    // The engine's Z axis becomes the second column, its -Y the third.
    const float view[4][4] = {{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}};
    expectMatrix(m_fake.transforms[D3DTS_VIEW], view, "view");
    const float zero[4][4] = {};
    // No perspective has been set yet, and the projection that reaches the device is all zeros
    // rather than an identity. Callers have to set one before they draw through it.
    expectMatrix(m_fake.transforms[D3DTS_PROJECTION], zero, "projection");
    for (uint32_t t = D3DTS_TEXTURE0; t <= D3DTS_TEXTURE7; ++t)
        expectMatrix(m_fake.transforms[t], IDENTITY, "texture");
    // Sent after the default states.
    EXPECT_LT(indexOf("SetRenderState(7, 1)"), indexOf("SetTransform(256)"));
}

TEST_F(Renderer, ViewAndProjectionConventions)
{
    ASSERT_TRUE(open());
    // A camera at (1, 2, 3) looking along +Y with Z up.
    CTransform camera;
    // The target lies 10 units along +Y from the position, which makes it the point the camera
    // faces; it is used again below as the point to project.
    camera.lookAt(CVector3(1, 2, 3), CVector3(1, 12, 3), CVector3(0, 0, 1));
    m_renderer->setMatrix(D3DTS_VIEW, camera);
    const D3DMATRIX& v = m_fake.transforms[D3DTS_VIEW];
    // A point 10 ahead of the camera lies at view depth -10.
    const float p[4] = {1, 12, 3, 1};
    float q[4];
    // Direct3D multiplies a row vector by the matrix: each result is the dot product of the point
    // with one column, and the translation stands in the fourth row.
    for (int c = 0; c < 4; ++c)
        q[c] = p[0] * v.m[0][c] + p[1] * v.m[1][c] + p[2] * v.m[2][c] + p[3] * v.m[3][c];
    EXPECT_NEAR(q[0], 0.0f, 1e-5f);
    EXPECT_NEAR(q[1], 0.0f, 1e-5f);
    EXPECT_NEAR(q[2], -10.0f, 1e-5f);
    EXPECT_NEAR(q[3], 1.0f, 1e-6f);
    // A point above the camera is up in view space.
    const float up[4] = {1, 2, 4, 1};
    // Only the second column, view-space y, is needed. The last term leaves out the factor up[3]
    // because it is 1. The point is one unit above the camera, hence 1.
    EXPECT_NEAR(up[0] * v.m[0][1] + up[1] * v.m[1][1] + up[2] * v.m[2][1] + v.m[3][1], 1.0f, 1e-5f);

    // The negated third row turns the -Z forward into positive depth.
    CMatrix4x4 perspective;
    perspective.setPerspective(1.5f, 4.0f / 3.0f, 1.0f, 100.0f);
    m_renderer->setTransformRaw(D3DTS_PROJECTION, perspective);
    const D3DMATRIX& pr = m_fake.transforms[D3DTS_PROJECTION];
    // Only the projection's third row changes sign: element 8 + c of the engine's flat array is
    // row 2, column c. Row 3 passes unchanged, which the check of element 14 confirms.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(pr.m[2][c], -perspective.m[8 + c]);
    EXPECT_EQ(pr.m[3][2], perspective.m[14]);
    float clip[4];
    for (int c = 0; c < 4; ++c)
        clip[c] = q[0] * pr.m[0][c] + q[1] * pr.m[1][c] + q[2] * pr.m[2][c] + q[3] * pr.m[3][c];
    // With view z at -10 the negated row yields a positive w. After the division the depth lies
    // between 0 and 1, Direct3D's visible range, as it should for a point 10 away when 1 and 100
    // were given as the depth limits.
    EXPECT_GT(clip[3], 0.0f);
    EXPECT_GT(clip[2] / clip[3], 0.0f);
    EXPECT_LT(clip[2] / clip[3], 1.0f);

    // Other types go through as they are.
    CTransform world;
    // The translation reaches the device in the fourth row with its signs and axes untouched; the
    // swap of axes is for the view alone.
    world.setPos(CVector3(4, 5, 6));
    m_renderer->setMatrix(D3DTS_WORLD, world);
    const float moved[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {4, 5, 6, 1}};
    expectMatrix(m_fake.transforms[D3DTS_WORLD], moved, "world");
}

TEST_F(Renderer, ClearCalls)
{
    ASSERT_TRUE(open());
    // The window's first frame: black target only, presented once.
    const size_t device = indexOf("CreateDevice(0, 1, 0x40)");
    const size_t first = indexOf("Clear(0, 1, 0x00000000, 0, 0)");
    EXPECT_LT(device, first);
    // Present must follow the clear immediately, so the window shows black before any of the
    // application's drawing.
    EXPECT_EQ(m_fake.calls[first + 1], "Present");
    m_fake.calls.clear();
    m_renderer->clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 1, 2, 3, 1.0f, 0);
    m_renderer->clear(D3DCLEAR_STENCIL, 0, 0, 0, 0.25f, 9);
    m_renderer->clearColor(255, 128, 0);
    m_renderer->clearZ(0.5f);
    // Colour is packed as 0x00RRGGBB: 1, 2, 3 give 0x00010203 and 255, 128, 0 give 0x00ff8000. The
    // flags add up, target 1 and depth 2 making 3. Comparing the whole list also proves that no
    // other device call was made.
    const std::vector<std::string> expected = {
        "Clear(0, 3, 0x00010203, 1, 0)",
        "Clear(0, 4, 0x00000000, 0.25, 9)",
        "Clear(0, 1, 0x00ff8000, 0, 0)",
        "Clear(0, 2, 0x00000000, 0.5, 0)",
    };
    EXPECT_EQ(m_fake.calls, expected);
}

TEST_F(Renderer, FrameRateAcrossTheTickWrap)
{
    // 300 ms before the 32-bit millisecond count wraps.
    g_nowNs = (uint64_t(1) << 32) * 1000000u - 300u * 1000000u;
    // The clock is replaced before the window opens, because opening presents a frame and that
    // present starts the interval measured below.
    platform::setWin32Clock(testClock);
    ASSERT_TRUE(open());
    // The window's own present restarted the clock (elapsed since 0 was huge).
    EXPECT_GT(m_renderer->getFramesPerSecond(), 0.0f);
    const struct
    {
        uint32_t advanceMs;
        // -1 marks a step after which the rate must still be the previous one. The rate is worked
        // out anew once at least 500 ms have passed, not at every present.
        float fps; // after the present
    } steps[] = {
        {100, -1},
        {150, -1},             // 250 ms: not yet
        {249, -1},             // 499 ms, across the wrap
        {1, 4000.0f / 500.0f}, // 4 frames in 500 ms
        {1000, 1.0f},          // 1 frame in 1000 ms
        {499, -1},
    };
    float last = m_renderer->getFramesPerSecond();
    // Trace: 100 + 150 + 249 = 499 ms leave the rate alone, and 1 ms more makes 500 ms with 4
    // presents, so 8 frames per second. The count wraps 300 ms in, between the second and third
    // present; unsigned 32-bit subtraction still gives the right elapsed time.
    for (const auto& s : steps)
    {
        g_nowNs += uint64_t(s.advanceMs) * 1000000u;
        m_renderer->present();
        if (s.fps < 0)
        {
            EXPECT_EQ(m_renderer->getFramesPerSecond(), last) << s.advanceMs;
        }
        else
        {
            EXPECT_FLOAT_EQ(m_renderer->getFramesPerSecond(), s.fps) << s.advanceMs;
            last = s.fps;
        }
    }
    // The steps add up to 1999 ms, 300 of them before the wrap, so the count ends at 1699.
    EXPECT_LT(GetTickCount(), 2000u); // the count did wrap
}

TEST_F(Renderer, PumpMessagesQuitAndOneMessagePerCall)
{
    CRecordingHandler handler;
    ASSERT_TRUE(open(WINDOW_HIDDEN, 0, &handler));
    HWND w = m_renderer->getWindow();
    // Opening the window already sent messages to the handler; they are dropped so that only the
    // posted keys are compared.
    handler.calls.clear();
    EXPECT_TRUE(m_renderer->pumpMessages(false)); // nothing pending
    PostMessage(w, WM_KEYDOWN, 'A', 0);
    PostMessage(w, WM_KEYDOWN, 'B', 0);
    // The quit is reported after both keys although all three were pending at the first pump. It
    // makes exactly one call return false; the next call finds an empty queue and returns true
    // again.
    PostQuitMessage(0);
    EXPECT_TRUE(m_renderer->pumpMessages(false));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(65)"}));
    EXPECT_TRUE(m_renderer->pumpMessages(false));
    EXPECT_FALSE(m_renderer->pumpMessages(false));
    EXPECT_TRUE(m_renderer->pumpMessages(false));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(65)", "onKeyDown(66)"}));
}

TEST_F(Renderer, PumpMessagesWaitsWhileInactive)
{
    CRecordingHandler handler;
    ASSERT_TRUE(open(WINDOW_HIDDEN, 0, &handler));
    HWND w = m_renderer->getWindow();
    handler.calls.clear();
    // Sent rather than posted: it runs in the window procedure at once and takes no place in the
    // queue, so the window is already inactive at the next line.
    SendMessage(w, WM_ACTIVATE, WA_INACTIVE, 0);
    ASSERT_TRUE(m_renderer->isInactive());

    // Without waiting: one message, even while inactive.
    PostMessage(w, WM_KEYDOWN, 'C', 0);
    PostMessage(w, WM_KEYDOWN, 'D', 0);
    EXPECT_TRUE(m_renderer->pumpMessages(false));
    EXPECT_EQ(handler.calls, (std::vector<std::string>{"onKeyDown(67)"}));
    handler.calls.clear();

    // Waiting: every message until the window is active again, then one more.
    PostMessage(w, WM_ACTIVATE, WA_CLICKACTIVE, 0);
    PostMessage(w, WM_KEYDOWN, 'E', 0);
    PostMessage(w, WM_KEYDOWN, 'F', 0);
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
    // Allocated separately so that the test decides when it dies: it stays alive through the
    // release, where it can prove that no message arrived, and is deleted after that.
    auto* handler = new CRecordingHandler;
    ASSERT_TRUE(open(WINDOW_FULLSCREEN, 0, handler));
    // Creation did reach the handler. Clearing here makes the later check for emptiness speak only
    // of destruction.
    handler->messages.clear();
    HWND w = m_renderer->getWindow();
    // ShowCursor returns the count after its change, so raising it and subtracting 1 reads the
    // present value; the call after it restores the count. Full screen has hidden the cursor by
    // now, so this is the count while hidden.
    const int hiddenCount = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);

    std::vector<std::string> seen;
    // Runs on every call the fake records and notes, for releases only, whether the window still
    // exists and the cursor is still hidden. It captures locals by reference, so it is taken off
    // again as soon as the renderer is gone.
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
    m_fake.onCall = nullptr;
    // The window has to outlive the device that draws into it and is destroyed before the Direct3D
    // object is released. The cursor is shown again only after the last release.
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
    // The renderer gives back exactly the one ShowCursor(FALSE) it made, so the count is one
    // higher than while hidden. The test undoes its own probe on the next line.
    EXPECT_EQ(ShowCursor(TRUE) - 1, hiddenCount + 1);
    ShowCursor(FALSE);
    EXPECT_EQ(m_fake.liveObjects(), 0);
}

TEST_F(Renderer, CreationMessagesReachTheHandlerBeforeCreateWindowReturns)
{
    CRecordingHandler handler;
    // Set before open, since the messages of interest arrive during window creation.
    handler.shared = &m_fake.calls;
    ASSERT_TRUE(open(WINDOW_HIDDEN, 0, &handler));
    EXPECT_EQ(handler.getRenderer(), m_renderer);
    const size_t device = indexOf("CreateDevice(0, 1, 0x40)");
    // The numbers are WM_NCCREATE (0x81), WM_CREATE (0x1) and WM_SIZE (0x5). As a missing entry
    // has the largest index, the chain of comparisons also proves that all three arrived, ahead of
    // the device.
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
        // Empty for messages that have no virtual of their own: the handler sees them in onMessage
        // only, and the result is then the renderer's own, such as 1 for WM_SETCURSOR over the
        // client area.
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
            // The WM_ACTIVATE row leaves the window inactive, and WM_SETCURSOR changes the cursor.
            // Both are put back before each run, and before the records are cleared, so this
            // message is not counted.
            SendMessage(w, WM_ACTIVATE, WA_ACTIVE, 0);
            SetCursor(arrow);
            handler.calls.clear();
            handler.messages.clear();
            handler.suppress = suppressed ? c.message : 0;
            const LRESULT result = SendMessage(w, c.message, c.wParam, c.lParam);
            // onMessage sees each message exactly once, suppressed or not, and handling it sends
            // the window no further message.
            EXPECT_EQ(handler.messages, (std::vector<UINT>{c.message}));
            if (suppressed)
            {
                EXPECT_EQ(result, 1);
                EXPECT_TRUE(handler.calls.empty());
                // A suppressed message must have no effect in the renderer either: WM_ACTIVATE
                // does not make the window inactive and WM_SETCURSOR leaves the arrow in place.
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
                // The renderer hides the cursor over the client area by setting it to null; the
                // other messages leave it alone.
                EXPECT_EQ(GetCursor(), c.message == WM_SETCURSOR ? nullptr : arrow);
            }
            // Closing never destroys the window.
            EXPECT_TRUE(IsWindow(w));
        }
    }
}

// Without a handler of the application's, a close request answers 1 and puts a quit in the queue,
// which the next pump reports as false. The window itself stays until the renderer is released, so
// it can still receive the messages sent below.
TEST_F(Renderer, DefaultHandlerCloseQuitsAndKeepsTheWindow)
{
    ASSERT_TRUE(open());
    HWND w = m_renderer->getWindow();
    EXPECT_EQ(SendMessage(w, WM_CLOSE, 0, 0), 1);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_FALSE(m_renderer->pumpMessages(false));
    SendMessage(w, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(m_renderer->isInactive());
    EXPECT_EQ(SendMessage(w, WM_KEYDOWN, 'A', 0), 1);
}

namespace
{

// Builds the full list of calls for the given number of texture stages: each render state once,
// then for each stage its states and a null texture. Sorted text is returned, so the caller checks
// which calls were made and how often, but not their order.
std::vector<std::string> expectedDefaults(uint32_t stages)
{
    // The renderer's starting states, in raw numbers.
    const uint32_t one = bits(1.0f);
    const uint32_t zero = bits(0.0f);
    const std::vector<std::pair<unsigned, unsigned>> render = {
        {7, 1},           {14, 1},
        {47, 0},          {23, 2},
        {171, 1},         {19, 2},
        {20, 1},          {27, 0},
        {15, 0},          {25, 8},
        {24, 0},          {167, 0},
        {137, 0},         {28, 0},
        {34, 0xFF00FF},   {36, zero},
        {37, zero},       {38, zero},
        {140, 0},         {35, 0},
        {48, 0},          {22, 3},
        {136, 0},         {152, 0},
        {161, 0},         {162, 0xFFFFFFFF},
        {40, 0},          {29, 0},
        {141, 1},         {146, 2},
        {148, 0},         {142, 1},
        {52, 0},          {53, 1},
        {56, 8},          {58, 0xFFFFFFFF},
        {55, 1},          {57, 0},
        {59, 0xFFFFFFFF}, {54, 1},
        {128, 0},         {129, 0},
        {130, 0},         {131, 0},
        {132, 0},         {133, 0},
        {134, 0},         {135, 0},
        {10, 0},          {26, 0},
        {16, 1},          {154, one},
        {155, one},       {166, one},
        {156, 0},         {157, 0},
        {158, one},       {159, zero},
        {160, zero},      {168, 15},
        {170, zero},      {163, 0},
        {164, zero},      {151, 0},
        {8, 3},           {9, 2},
        {139, 0},         {145, 1},
        {147, 2},         {60, 0},
        {143, 0},
    };
    const std::vector<std::pair<unsigned, unsigned>> stage = {
        {11, 0},
        {1, 1},
        {2, 2},
        {3, 0},
        {4, 1},
        {5, 2},
        {6, 0},
        {7, 0},
        {8, 0},
        {9, 0},
        {10, 0},
        {13, 1},
        {14, 1},
        {25, 1},
        {15, 0},
        {16, 2},
        {17, 2},
        {18, 2},
        {19, bits(-1.0f)},
        {20, 0},
        {21, 1},
        {22, 0},
        {23, 0},
        {24, 2},
    };
    std::vector<std::string> out;
    for (const auto& s : render)
        out.push_back(text("SetRenderState(%u, %u)", s.first, s.second));
    for (uint32_t i = 0; i < stages; ++i)
    {
        for (const auto& s : stage)
            out.push_back(text("SetTextureStageState(%u, %u, %u)", i, s.first, s.second));
        out.push_back(text("SetTexture(%u, null)", i));
    }
    // Sorted as text, not by number. That is enough because the recorded calls are sorted the same
    // way; duplicates survive, so a state sent twice would be noticed.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

TEST_F(Renderer, SetDefaultStatesSendsExactlyTheDefaults)
{
    const struct
    {
        uint32_t caps;
        // The stage count is the device's limit held between 1 and 8: a reported 0 still sets up
        // one stage, and 16 sets up eight.
        uint32_t stages;
    } cases[] = {{8, 8}, {2, 2}, {0, 1}, {16, 8}};
    for (const auto& c : cases)
    {
        CRenderer::release();
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        m_renderer = CRenderer::create();
        // Changed before open, whose initDirect3D reads the caps that decide how many stages get
        // defaults.
        m_fake.adapters[0].caps.MaxSimultaneousTextures = c.caps;
        m_fake.calls.clear();
        ASSERT_TRUE(open());
        std::vector<std::string> sent;
        for (const std::string& call : m_fake.calls)
            if (call.rfind("SetRenderState", 0) == 0 ||
                call.rfind("SetTextureStageState", 0) == 0 || call.rfind("SetTexture(", 0) == 0)
                sent.push_back(call);
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, expectedDefaults(c.stages)) << "caps " << c.caps;
        // Equal to the zeroed cache and still sent.
        EXPECT_LT(indexOf("SetRenderState(137, 0)"), m_fake.calls.size());
        // What was sent is also what the cache reports, for render states and, on the next line,
        // for a stage state that holds a float's bits.
        EXPECT_EQ(m_renderer->getRenderState(D3DRS_FOGCOLOR), 0x00FF00FFu);
        EXPECT_EQ(m_renderer->getTextureStageState(0, D3DTSS_MIPMAPLODBIAS), bits(-1.0f));
    }
}

TEST_F(Renderer, CacheSuppression)
{
    // With two stages, stages 2 to 7 can be set but have received no defaults, which the steps on
    // stages 2 and 5 rely on.
    m_fake.adapters[0].caps.MaxSimultaneousTextures = 2;
    ASSERT_TRUE(open());
    IDirect3DTexture8* shared = m_fake.createTexture("shared", 4, 4, D3DFMT_A8R8G8B8);
    shared->AddRef(); // one reference for each engine texture
    CTexture a;
    CTexture b;
    a.setTexture(shared);
    b.setTexture(shared); // two engine textures over one device texture
    m_fake.calls.clear();

    struct Step
    {
        const char* what;
        // A plain function pointer is enough, since the lambdas capture nothing and are given the
        // renderer and both textures as arguments.
        void (*run)(CRenderer&, CTexture&, CTexture&);
        const char* call; // the device call it makes, or ""
    };
    // The order of the steps is part of the test: each one starts from the cache the earlier ones
    // left. LIGHTING starts at 0, so setting 0 sends nothing, the first 1 is sent and the second
    // is not. Values are compared as integers, so a repeated NaN is held back. A state that has
    // had no default is sent once even if its value is 0.
    const Step steps[] = {
        {"LIGHTING 0 after start",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRS_LIGHTING, 0); }, ""},
        {"LIGHTING 1",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRS_LIGHTING, 1); },
         "SetRenderState(137, 1)"},
        {"LIGHTING 1 again",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRS_LIGHTING, 1); }, ""},
        {"FOGSTART -0.0 differs from 0.0 by its bits",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRS_FOGSTART, bits(-0.0f)); },
         "SetRenderState(36, 2147483648)"},
        {"FOGEND NaN",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRS_FOGEND, 0x7FC00000u); },
         "SetRenderState(37, 2143289344)"},
        {"FOGEND the same NaN",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRS_FOGEND, 0x7FC00000u); },
         ""},
        {"a state without a default passes first",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRS_ZVISIBLE, 0); },
         "SetRenderState(30, 0)"},
        {"and is cached after",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRS_ZVISIBLE, 0); }, ""},
        {"render state 173 is refused",
         [](CRenderer& r, CTexture&, CTexture&) { r.setRenderState(D3DRENDERSTATETYPE(173), 1); },
         ""},
        {"COLOROP DISABLE on stage 0",
         [](CRenderer& r, CTexture&, CTexture&)
         { r.setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE); },
         ""},
        {"COLOROP MODULATE on stage 0",
         [](CRenderer& r, CTexture&, CTexture&)
         { r.setTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE); },
         "SetTextureStageState(0, 1, 4)"},
        {"stage type 0 passes first",
         [](CRenderer& r, CTexture&, CTexture&)
         { r.setTextureStageState(0, D3DTEXTURESTAGESTATETYPE(0), 0); },
         "SetTextureStageState(0, 0, 0)"},
        {"stage type 12 passes first",
         [](CRenderer& r, CTexture&, CTexture&)
         { r.setTextureStageState(1, D3DTEXTURESTAGESTATETYPE(12), 0); },
         "SetTextureStageState(1, 12, 0)"},
        {"COLORARG0 passes first",
         [](CRenderer& r, CTexture&, CTexture&) { r.setTextureStageState(0, D3DTSS_COLORARG0, 0); },
         "SetTextureStageState(0, 26, 0)"},
        {"COLORARG0 again",
         [](CRenderer& r, CTexture&, CTexture&) { r.setTextureStageState(0, D3DTSS_COLORARG0, 0); },
         ""},
        {"RESULTARG passes first",
         [](CRenderer& r, CTexture&, CTexture&) { r.setTextureStageState(1, D3DTSS_RESULTARG, 0); },
         "SetTextureStageState(1, 28, 0)"},
        {"a stage beyond the caps passes first",
         [](CRenderer& r, CTexture&, CTexture&)
         { r.setTextureStageState(2, D3DTSS_COLOROP, D3DTOP_DISABLE); },
         "SetTextureStageState(2, 1, 1)"},
        {"stage 8 is refused",
         [](CRenderer& r, CTexture&, CTexture&)
         { r.setTextureStageState(8, D3DTSS_COLOROP, D3DTOP_DISABLE); },
         ""},
        {"stage type 29 is refused",
         [](CRenderer& r, CTexture&, CTexture&)
         { r.setTextureStageState(0, D3DTEXTURESTAGESTATETYPE(29), 1); },
         ""},
        {"null texture on stage 0 after start",
         [](CRenderer& r, CTexture&, CTexture&) { r.setTexture(0, nullptr); }, ""},
        {"texture a", [](CRenderer& r, CTexture& a, CTexture&) { r.setTexture(0, &a); },
         "SetTexture(0, shared)"},
        {"texture a again", [](CRenderer& r, CTexture& a, CTexture&) { r.setTexture(0, &a); }, ""},
        {"texture b over the same device texture",
         [](CRenderer& r, CTexture&, CTexture& b) { r.setTexture(0, &b); },
         "SetTexture(0, shared)"},
        {"null texture on a stage beyond the caps passes first",
         [](CRenderer& r, CTexture&, CTexture&) { r.setTexture(5, nullptr); },
         "SetTexture(5, null)"},
        {"texture stage 8 is refused",
         [](CRenderer& r, CTexture& a, CTexture&) { r.setTexture(8, &a); }, ""},
    };
    for (const Step& s : steps)
    {
        m_fake.calls.clear();
        s.run(*m_renderer, a, b);
        std::vector<std::string> sent;
        // Keeps only the calls that begin with "Set", so other device calls a step may cause do
        // not enter the comparison.
        for (const std::string& call : m_fake.calls)
            if (call.rfind("Set", 0) == 0)
                sent.push_back(call);
        EXPECT_EQ(sent, *s.call ? std::vector<std::string>{s.call} : std::vector<std::string>{})
            << s.what;
    }
    EXPECT_EQ(m_renderer->getRenderState(D3DRS_LIGHTING), 1u);
    // Reading outside the table gives 0, just as writing there is ignored. The value 0xFFFFFFFF
    // checks that a very large number does not slip past the limit as a negative one.
    EXPECT_EQ(m_renderer->getRenderState(D3DRENDERSTATETYPE(173)), 0u);
    EXPECT_EQ(m_renderer->getRenderState(D3DRENDERSTATETYPE(0xFFFFFFFF)), 0u);
    EXPECT_EQ(m_renderer->getTextureStageState(0, D3DTSS_COLOROP), uint32_t(D3DTOP_MODULATE));
    EXPECT_EQ(m_renderer->getTextureStageState(8, D3DTSS_COLOROP), 0u);
    EXPECT_EQ(m_renderer->getTextureStageState(0, D3DTEXTURESTAGESTATETYPE(29)), 0u);
    // The cache identifies textures by engine object and not by device texture. That is why b was
    // sent although a had already bound the same device texture, and why b is what is returned
    // here.
    EXPECT_EQ(m_renderer->getTexture(0), &b);
    EXPECT_EQ(m_renderer->getTexture(8), nullptr);
    // The locals a and b are destroyed at the end of this test, before TearDown releases the
    // renderer; unbinding keeps the renderer from holding a pointer to a destroyed texture.
    m_renderer->setTexture(0, nullptr);
}
