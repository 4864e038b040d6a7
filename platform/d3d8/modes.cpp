/*
 * Turns SDL's display modes into the mode list, desktop mode and caps that a Direct3D adapter
 * reports. Each SDL pixel format is mapped to a D3D format first, and that result decides whether
 * the mode is kept. The kept modes are joined with a fixed set, then sorted and stripped of
 * duplicates. No state is held between calls.
 */
#include "modes.h"

#include <SDL.h>

#include <algorithm>
#include <tuple>

namespace platform
{
namespace d3d8
{
namespace
{

// Any format not named here counts as 32 bits, D3DFMT_UNKNOWN too, so unknown formats have to be
// dropped before this is used as a sort key.
uint32_t formatBits(D3DFORMAT format)
{
    return format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 ? 16 : 32;
}

} // namespace

D3DFORMAT displayFormat(uint32_t sdlFormat)
{
    switch (sdlFormat)
    {
        case SDL_PIXELFORMAT_RGB888:
        case SDL_PIXELFORMAT_ARGB8888:
            return D3DFMT_X8R8G8B8;
        case SDL_PIXELFORMAT_RGB565:
            return D3DFMT_R5G6B5;
        case SDL_PIXELFORMAT_RGB555:
            return D3DFMT_X1R5G5B5;
        default:
            return D3DFMT_UNKNOWN;
    }
}

std::vector<D3DDISPLAYMODE> buildModeList(const std::vector<SdlMode>& sdlModes)
{
    std::vector<D3DDISPLAYMODE> modes;
    for (const SdlMode& m : sdlModes)
    {
        const D3DFORMAT format = displayFormat(m.sdlFormat);
        // A refresh of 0 passes, but a negative one would turn into a huge UINT.
        if (m.width <= 0 || m.height <= 0 || m.refresh < 0 || format == D3DFMT_UNKNOWN)
            continue;
        modes.push_back({UINT(m.width), UINT(m.height), UINT(m.refresh), format});
    }
    static const UINT fixedSizes[][2] = {{640, 480}, {800, 600}, {1024, 768}};
    for (const auto& size : fixedSizes)
    {
        modes.push_back({size[0], size[1], 60, D3DFMT_R5G6B5});
        modes.push_back({size[0], size[1], 60, D3DFMT_X8R8G8B8});
    }
    // The format itself comes last, so R5G6B5 and X1R5G5B5 of one size and rate, both 16 bits,
    // stay two entries in a settled order.
    const auto key = [](const D3DDISPLAYMODE& m)
    {
        return std::make_tuple(m.Width, m.Height, formatBits(m.Format), m.RefreshRate,
                               uint32_t(m.Format));
    };
    std::sort(modes.begin(), modes.end(),
              [&](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b) { return key(a) < key(b); });
    // std::unique only drops equal neighbours, so it relies on the sort above using the same key.
    modes.erase(std::unique(modes.begin(), modes.end(),
                            [&](const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b)
                            { return key(a) == key(b); }),
                modes.end());
    return modes;
}

D3DDISPLAYMODE desktopMode(const SdlMode* sdlDesktop)
{
    D3DDISPLAYMODE mode = {1024, 768, 60, D3DFMT_X8R8G8B8};
    if (sdlDesktop && sdlDesktop->width > 0 && sdlDesktop->height > 0)
    {
        mode.Width = UINT(sdlDesktop->width);
        mode.Height = UINT(sdlDesktop->height);
        // A rate of 0 keeps the default: 1920 x 1080 at 0 becomes 1920 x 1080 at 60.
        if (sdlDesktop->refresh > 0)
            mode.RefreshRate = UINT(sdlDesktop->refresh);
    }
    return mode;
}

D3DCAPS8 adapterCaps(UINT adapter)
{
    D3DCAPS8 caps = {};
    caps.DeviceType = D3DDEVTYPE_HAL;
    caps.AdapterOrdinal = adapter;
    caps.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    caps.MaxTextureWidth = 8192;
    caps.MaxTextureHeight = 8192;
    // llvmpipe has 8 texture units.
    caps.MaxTextureBlendStages = D3D_MAX_TEXTURE_STAGES;
    caps.MaxSimultaneousTextures = D3D_MAX_TEXTURE_STAGES;
    caps.MaxActiveLights = 8;
    caps.MaxPrimitiveCount = 0xFFFFF;
    caps.MaxVertexIndex = 0xFFFFFF;
    caps.MaxStreams = 1;
    return caps;
}

} // namespace d3d8
} // namespace platform
