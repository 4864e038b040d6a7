// For the other platform layers only, never the engine: the SDL window behind
// a window handle, so the Direct3D layer can make its GL context on it.
#pragma once

#include "platform/win32_types.h"

struct SDL_Window;

namespace platform
{

// Null for a handle that is not a live window of the Win32 layer.
SDL_Window* sdlWindow(HWND window);

} // namespace platform
