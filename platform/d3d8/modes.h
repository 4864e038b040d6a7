// The adapter's fixed records: its mode list, desktop mode and caps. They are
// known before any GL context exists, so they are fixed or come from SDL's
// display list, never from GL.
#pragma once

#include "platform/d3d8.h"

#include <vector>

namespace platform
{
namespace d3d8
{

// A display mode as SDL reports it: its pixel format as SDL's enum value.
struct SdlMode
{
    int width;
    int height;
    int refresh;
    uint32_t sdlFormat;
};

// D3DFMT_UNKNOWN for a format no display mode of the platform has.
D3DFORMAT displayFormat(uint32_t sdlFormat);

// Drops modes with a zero side or an unknown format (a 0 x 0 mode would
// make any aspect comparison NaN), adds 640x480, 800x600 and 1024x768 at
// 60 Hz in 16 and 32 bits, and sorts by width, height, bits and refresh
// without duplicates, so the list has the same order on every run.
std::vector<D3DDISPLAYMODE> buildModeList(const std::vector<SdlMode>& sdlModes);

// The desktop: SDL's size and rate (1024 x 768 at 60 Hz where it has none),
// always as X8R8G8B8.
D3DDISPLAYMODE desktopMode(const SdlMode* sdlDesktop);

D3DCAPS8 adapterCaps(UINT adapter);

} // namespace d3d8
} // namespace platform
