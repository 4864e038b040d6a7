// The Direct3D object over SDL's first display: one adapter with fixed
// records, and devices made on the Win32 layer's windows.
#include "gl_device.h"
#include "gl_pipeline.h"
#include "modes.h"
#include "platform/d3d8.h"
#include "platform/win32_sdl.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace platform
{
namespace
{

// While set, Direct3DCreate8 returns what this function returns and skips its own version check
// and SDL start.
Direct3DFactory g_factory = nullptr;
void* g_factoryUser = nullptr;

constexpr UINT ADAPTER_COUNT = 1;

// Starts with one reference for the caller of Direct3DCreate8 and deletes itself when the count
// reaches 0. The mode list and the desktop mode are read once, in the constructor, so later
// display changes do not show.
class CGlDirect3D8 final : public IDirect3D8
{
public:
    // Needs SDL's video subsystem running; Direct3DCreate8 starts it just before. Failures here
    // are logged, not returned: the object still comes up with whatever modes could be read.
    CGlDirect3D8()
    {
        std::vector<d3d8::SdlMode> sdlModes;
        const int count = SDL_GetNumDisplayModes(0);
        if (count < 0)
            d3d8::logGlFailure("SDL_GetNumDisplayModes", SDL_GetError());
        // After an error count is negative, so the loop does not run and buildModeList gets an
        // empty list.
        for (int i = 0; i < count; ++i)
        {
            SDL_DisplayMode m;
            // A mode SDL cannot describe is left out, so the list may be shorter than count.
            if (SDL_GetDisplayMode(0, i, &m) == 0)
                sdlModes.push_back({m.w, m.h, m.refresh_rate, m.format});
        }
        m_modes = d3d8::buildModeList(sdlModes);
        SDL_DisplayMode desktop;
        if (SDL_GetDesktopDisplayMode(0, &desktop) == 0)
        {
            const d3d8::SdlMode d = {desktop.w, desktop.h, desktop.refresh_rate, desktop.format};
            m_desktop = d3d8::desktopMode(&d);
        }
        else
        {
            d3d8::logGlFailure("SDL_GetDesktopDisplayMode", SDL_GetError());
            m_desktop = d3d8::desktopMode(nullptr);
        }
    }

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    UINT GetAdapterCount() override { return ADAPTER_COUNT; }

    HRESULT GetAdapterIdentifier(UINT adapter, DWORD, D3DADAPTER_IDENTIFIER8* id) override
    {
        if (adapter >= ADAPTER_COUNT || !id)
            return D3DERR_INVALIDCALL;
        std::memset(id, 0, sizeof(*id));
        std::snprintf(id->Driver, sizeof(id->Driver), "opengl");
        std::snprintf(id->Description, sizeof(id->Description), "OpenGL compatibility device");
        return D3D_OK;
    }

    UINT GetAdapterModeCount(UINT adapter) override
    {
        // This is the bound EnumAdapterModes checks: with 20 modes, 0 to 19 are accepted.
        return adapter < ADAPTER_COUNT ? UINT(m_modes.size()) : 0;
    }

    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) override
    {
        if (adapter >= ADAPTER_COUNT || mode >= m_modes.size() || !out)
            return D3DERR_INVALIDCALL;
        *out = m_modes[mode];
        return D3D_OK;
    }

    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override
    {
        if (adapter >= ADAPTER_COUNT || !out)
            return D3DERR_INVALIDCALL;
        *out = m_desktop;
        return D3D_OK;
    }

    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override
    {
        if (adapter >= ADAPTER_COUNT || !caps)
            return D3DERR_INVALIDCALL;
        // HAL is the one device type offered; CreateDevice refuses the others the same way.
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        *caps = d3d8::adapterCaps(adapter);
        return D3D_OK;
    }

    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (adapter >= ADAPTER_COUNT)
            return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL)
            return D3DERR_NOTAVAILABLE;
        // A device window in the parameters wins over the window argument. params may be null
        // here, as createGlDevice refuses that itself.
        HWND target = params && params->hDeviceWindow ? params->hDeviceWindow : window;
        SDL_Window* sdl = sdlWindow(target);
        if (!sdl)
        {
            d3d8::logGlFailure("CreateDevice", "the window handle names no window");
            return D3DERR_INVALIDCALL;
        }
        // The desktop mode goes along because a windowed device that names no back buffer format
        // takes the desktop's.
        return d3d8::createGlDevice(sdl, m_desktop, behaviour, params, device);
    }

private:
    // Balances the SDL_InitSubSystem in Direct3DCreate8, one quit for each object made.
    ~CGlDirect3D8() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

    ULONG m_refs = 1;
    std::vector<D3DDISPLAYMODE> m_modes;
    D3DDISPLAYMODE m_desktop;
};

} // namespace

// A null factory brings the SDL object back.
void setDirect3DFactory(Direct3DFactory factory, void* user)
{
    g_factory = factory;
    g_factoryUser = user;
}

} // namespace platform

IDirect3D8* Direct3DCreate8(UINT sdkVersion)
{
    if (platform::g_factory)
        return platform::g_factory(sdkVersion, platform::g_factoryUser);
    if (sdkVersion != D3D_SDK_VERSION)
    {
        platform::d3d8::logGlFailure("Direct3DCreate8",
                                     "SDK version " + std::to_string(sdkVersion) + " instead of " +
                                         std::to_string(D3D_SDK_VERSION));
        return nullptr;
    }
    // Comes before the object is built, since its constructor asks SDL for modes. On failure no
    // object exists, so no quit is owed.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
    {
        platform::d3d8::logGlFailure("SDL_InitSubSystem(video)", SDL_GetError());
        return nullptr;
    }
    return new platform::CGlDirect3D8();
}
