/*
 * Supplies the default answers to window events, 1 from the specific ones and 0 from onMessage;
 * closing also posts a quit to the thread's message queue.
 */
#include "render/window.h"

CWindowEventHandler::CWindowEventHandler() : m_owner(nullptr) {}

CWindowEventHandler::~CWindowEventHandler() {}

int CWindowEventHandler::onClose()
{
    PostQuitMessage(0);
    return 1;
}

int CWindowEventHandler::onKeyDown(int)
{
    return 1;
}

int CWindowEventHandler::onChar(int)
{
    return 1;
}

int CWindowEventHandler::onSize(int, int, int)
{
    return 1;
}

int CWindowEventHandler::onMessage(unsigned, WPARAM, LPARAM)
{
    return 0;
}

void CWindowEventHandler::setRenderer(CRenderer* renderer)
{
    // Just the pointer is kept; the destructor does not delete it.
    m_owner = renderer;
}

CRenderer* CWindowEventHandler::getRenderer() const
{
    return m_owner;
}
