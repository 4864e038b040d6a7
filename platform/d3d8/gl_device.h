// The device over an OpenGL compatibility context on an SDL window.
#pragma once

#include "platform/d3d8.h"

struct SDL_Window;

namespace platform
{
namespace d3d8
{

// Makes a GL context on the window (made with SDL_WINDOW_OPENGL) and a back
// buffer of exactly the present parameters' size. Fills the parameters'
// implied values (a windowed size of 0, a count of 0, an unknown format) as
// the device uses them.
HRESULT createGlDevice(SDL_Window* window, const D3DDISPLAYMODE& desktop, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device);

} // namespace d3d8
} // namespace platform
