// The renderer against the recording device: real windows of the Win32 layer
// (offscreen), a fake Direct3D underneath; a handler that records what
// reaches it.
#pragma once

#include "math/matrix.h"
#include "math/transform.h"
#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/renderer.h"
#include "render/texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using platform::CFakeD3D8;

// Extra arguments that the format does not name are evaluated and ignored, so one helper serves
// one, two or three values. The result is cut at 127 characters to leave room for the terminator.
inline std::string text(const char* fmt, unsigned a, unsigned b = 0, unsigned c = 0)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), fmt, a, b, c);
    return buffer;
}

// Records what reaches it; suppresses one chosen message.
class CRecordingHandler : public CWindowEventHandler
{
public:
    std::vector<std::string> calls;
    std::vector<UINT> messages;
    std::vector<std::string>* shared = nullptr; // also writes messages here
    UINT suppress = 0;
    // Returned by the key, character and size handlers. An unusual nonzero value lets a test see
    // that a message's result came from here.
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
        return message == suppress ? 1 : 0;
    }
};

class Renderer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_fake.install();
        m_renderer = CRenderer::create();
        ASSERT_NE(m_renderer, nullptr);
        ASSERT_EQ(g_renderer, m_renderer);
    }

    void TearDown() override
    {
        CRenderer::release();
        EXPECT_EQ(g_renderer, nullptr);
        // The class is never unregistered by the renderer; each test starts afresh.
        UnregisterClass("RealTime Orvane", GetModuleHandle(nullptr));
        MSG msg;
        // Empties the thread's queue, a pending quit included, so nothing posted by one test is
        // pumped by the next.
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
        {
        }
        m_fake.uninstall();
        platform::setWin32Clock(nullptr);
    }

    // Works once for each renderer: initDirect3D returns false on a second call, and && then skips
    // openWindow. The mode is always 640 x 480 at 60 Hz and not exact.
    bool open(int kind = WINDOW_HIDDEN, uint32_t flags = 0, CWindowEventHandler* handler = nullptr,
              uint32_t bits = 32)
    {
        return m_renderer->initDirect3D() &&
               m_renderer->openWindow(640, 480, bits, kind, false, flags, handler, 60);
    }

    // Gives the position of the first equal call, or calls.size() when there is none, so "absent"
    // compares greater than the position of any recorded call.
    size_t indexOf(const std::string& call) const
    {
        return size_t(std::find(m_fake.calls.begin(), m_fake.calls.end(), call) -
                      m_fake.calls.begin());
    }

    CFakeD3D8 m_fake;
    CRenderer* m_renderer = nullptr;
};
