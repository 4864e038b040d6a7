// The engine's window: its kinds and the event handler that receives its
// messages. The renderer creates the window and routes every message of it
// to the handler; applications derive from the handler and override what
// they need.
#pragma once

#include "platform/win32.h"

class CRenderer;

// The window kinds of CRenderer::openWindow; any other value fails.
enum
{
    WINDOW_FULLSCREEN = 0,
    WINDOW_FRAMED = 1,
    WINDOW_CHILD = 2,
    WINDOW_HIDDEN = 3,
};

class CWindowEventHandler
{
public:
    CWindowEventHandler();
    virtual ~CWindowEventHandler();

    // Posts the quit message (exit code 0) and returns 1.
    virtual int onClose();
    virtual int onKeyDown(int virtualKey);
    virtual int onChar(int character);
    virtual int onSize(int sizeType, int width, int height);
    // Non-zero: the message is handled and the engine does nothing else with it.
    virtual int onMessage(unsigned message, WPARAM wParam, LPARAM lParam);

    void setRenderer(CRenderer* renderer);
    CRenderer* getRenderer() const;

private:
    CRenderer* m_owner;
};
