// For tests that need a real X server: a private Xvfb per test process, and
// reads of what the X server holds for a window of the Win32 layer.
#pragma once

#include "platform/win32_types.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform
{
namespace testing
{

// Starts Xvfb on a display number it picks itself (so parallel tests never
// collide) and points SDL's video at it (DISPLAY, SDL_VIDEODRIVER=x11).
// SDL's video must not be running. False, with the reason, when it fails.
bool startXvfb(int width, int height, std::string* error = nullptr);
// Quits SDL's video, then ends the server. Destroy the windows first.
void stopXvfb();

// The size of the window's client area as the X server has it.
bool xWindowSize(HWND window, int& width, int& height);
// Whether the X server shows the window (mapped and viewable).
bool xWindowViewable(HWND window);
// The window's client area as the X server holds it: B, G, R, A rows,
// top row first, alpha 255.
bool readXWindow(HWND window, std::vector<uint8_t>& bgra, int& width, int& height);
// Paints a rectangle of the window with X itself, colour 0xRRGGBB.
bool fillXRect(HWND window, int x, int y, int width, int height, uint32_t rgb);

} // namespace testing
} // namespace platform
