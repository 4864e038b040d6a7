#include "platform/d3d8_fake.h"

#include "states.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform
{

// A fake's reference count and its tie to the recorder, which may go first.
class CFakeObject
{
public:
    CFakeObject(CFakeD3D8* owner, const std::string& label) : m_owner(owner), m_label(label)
    {
        if (m_owner)
            m_owner->attach(this);
    }
    virtual ~CFakeObject()
    {
        if (m_owner)
            m_owner->detach(this);
    }
    void orphan() { m_owner = nullptr; }

protected:
    ULONG addRef()
    {
        record("AddRef(" + m_label + ")");
        return ++m_refs;
    }
    ULONG release()
    {
        record("Release(" + m_label + ")");
        const ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }
    void record(const std::string& call)
    {
        if (m_owner)
            m_owner->record(call);
    }
    // Records the call; true when it is to fail.
    bool call(const char* method, const std::string& args = "")
    {
        record(args.empty() ? std::string(method) : std::string(method) + "(" + args + ")");
        return m_owner && m_owner->fails(method);
    }

    CFakeD3D8* m_owner;
    std::string m_label;
    ULONG m_refs = 1;
};

namespace
{

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

class CFakeSurface final : public IDirect3DSurface8, public CFakeObject
{
public:
    CFakeSurface(CFakeD3D8* owner, const std::string& label, UINT width, UINT height,
                 D3DFORMAT format)
        : CFakeObject(owner, label), m_width(width), m_height(height), m_format(format)
    {
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override
    {
        if (call("GetDesc", m_label) || !desc)
            return D3DERR_INVALIDCALL;
        std::memset(desc, 0, sizeof(*desc));
        desc->Format = m_format;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Width = m_width;
        desc->Height = m_height;
        return D3D_OK;
    }
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT*, DWORD flags) override
    {
        if (call("LockRect", format("%s, 0x%x", m_label.c_str(), unsigned(flags))) || !locked)
            return D3DERR_INVALIDCALL;
        m_pixels.assign(size_t(m_width) * m_height * 4, 0);
        locked->Pitch = INT(m_width * 4);
        locked->pBits = m_pixels.data();
        return D3D_OK;
    }
    HRESULT UnlockRect() override
    {
        return call("UnlockRect", m_label) ? D3DERR_INVALIDCALL : D3D_OK;
    }

private:
    UINT m_width;
    UINT m_height;
    D3DFORMAT m_format;
    std::vector<uint8_t> m_pixels;
};

class CFakeTexture final : public IDirect3DTexture8, public CFakeObject
{
public:
    CFakeTexture(CFakeD3D8* owner, const std::string& label, UINT width, UINT height,
                 D3DFORMAT format)
        : CFakeObject(owner, label), m_width(width), m_height(height), m_format(format)
    {
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    DWORD GetLevelCount() override { return 1; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override
    {
        if (call("GetLevelDesc", format("%s, %u", m_label.c_str(), level)) || level != 0 || !desc)
            return D3DERR_INVALIDCALL;
        std::memset(desc, 0, sizeof(*desc));
        desc->Format = m_format;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Pool = D3DPOOL_MANAGED;
        desc->Width = m_width;
        desc->Height = m_height;
        return D3D_OK;
    }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override
    {
        if (call("GetSurfaceLevel", format("%s, %u", m_label.c_str(), level)) || level != 0 ||
            !surface)
            return D3DERR_INVALIDCALL;
        *surface = new CFakeSurface(m_owner, m_label + ".level0", m_width, m_height, m_format);
        return D3D_OK;
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT*, DWORD flags) override
    {
        if (call("LockRect", format("%s, %u, 0x%x", m_label.c_str(), level, unsigned(flags))) ||
            level != 0 || !locked)
            return D3DERR_INVALIDCALL;
        m_pixels.assign(size_t(m_width) * m_height * 4, 0);
        locked->Pitch = INT(m_width * 4);
        locked->pBits = m_pixels.data();
        return D3D_OK;
    }
    HRESULT UnlockRect(UINT level) override
    {
        return call("UnlockRect", format("%s, %u", m_label.c_str(), level)) ? D3DERR_INVALIDCALL
                                                                            : D3D_OK;
    }
    const std::string& label() const { return m_label; }

private:
    UINT m_width;
    UINT m_height;
    D3DFORMAT m_format;
    std::vector<uint8_t> m_pixels;
};

std::string textureLabel(IDirect3DBaseTexture8* texture)
{
    if (!texture)
        return "null";
    if (auto* fake = dynamic_cast<CFakeTexture*>(texture))
        return fake->label();
    return "texture";
}

class CFakeDevice final : public IDirect3DDevice8, public CFakeObject
{
public:
    CFakeDevice(CFakeD3D8* owner, const D3DPRESENT_PARAMETERS& params)
        : CFakeObject(owner, "device"), m_params(params)
    {
        d3d8::defaultStates(m_states, params.EnableAutoDepthStencil != FALSE);
        m_backBuffer = new CFakeSurface(owner, "backbuffer", params.BackBufferWidth,
                                        params.BackBufferHeight, params.BackBufferFormat);
        if (params.EnableAutoDepthStencil)
            m_depth = new CFakeSurface(owner, "depth", params.BackBufferWidth,
                                       params.BackBufferHeight, params.AutoDepthStencilFormat);
    }
    ~CFakeDevice() override
    {
        for (IDirect3DBaseTexture8* t : m_textures)
            if (t)
                t->Release();
        if (m_backBuffer)
            m_backBuffer->Release();
        if (m_depth)
            m_depth->Release();
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }

    HRESULT TestCooperativeLevel() override
    {
        return call("TestCooperativeLevel") ? D3DERR_INVALIDCALL : D3D_OK;
    }
    HRESULT GetRenderTarget(IDirect3DSurface8** surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (call("GetRenderTarget"))
            return D3DERR_INVALIDCALL;
        m_backBuffer->AddRef();
        *surface = m_backBuffer;
        return D3D_OK;
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (call("GetDepthStencilSurface") || !m_depth)
            return D3DERR_INVALIDCALL;
        m_depth->AddRef();
        *surface = m_depth;
        return D3D_OK;
    }
    HRESULT Clear(DWORD count, const D3DRECT*, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override
    {
        return call("Clear", format("%u, %u, 0x%08x, %g, %u", unsigned(count), unsigned(flags),
                                    unsigned(color), double(z), unsigned(stencil)))
                   ? D3DERR_INVALIDCALL
                   : D3D_OK;
    }
    HRESULT Present(const RECT* s, const RECT* d, HWND w, const void* r) override
    {
        const bool nulls = !s && !d && !w && !r;
        return call("Present", nulls ? "" : "non-null") ? D3DERR_INVALIDCALL : D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override
    {
        if (call("SetTransform", format("%u", unsigned(type))) || !matrix ||
            !d3d8::validTransform(type))
            return D3DERR_INVALIDCALL;
        if (m_owner)
            m_owner->transforms[type] = *matrix;
        m_transforms[type] = *matrix;
        return D3D_OK;
    }
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override
    {
        if (call("GetTransform", format("%u", unsigned(type))) || !matrix ||
            !d3d8::validTransform(type))
            return D3DERR_INVALIDCALL;
        auto it = m_transforms.find(type);
        if (it == m_transforms.end())
        {
            std::memset(matrix, 0, sizeof(*matrix));
            matrix->_11 = matrix->_22 = matrix->_33 = matrix->_44 = 1.0f;
        }
        else
        {
            *matrix = it->second;
        }
        return D3D_OK;
    }
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        if (call("SetRenderState", format("%u, %u", unsigned(state), unsigned(value))) ||
            !d3d8::validRenderState(state))
            return D3DERR_INVALIDCALL;
        m_states.render[state] = value;
        if (m_owner)
            m_owner->renderStates[state] = value;
        return D3D_OK;
    }
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override
    {
        if (call("GetRenderState", format("%u", unsigned(state))) || !value ||
            !d3d8::validRenderState(state))
            return D3DERR_INVALIDCALL;
        *value = m_states.render[state];
        return D3D_OK;
    }
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
    {
        if (call("SetTextureStageState",
                 format("%u, %u, %u", unsigned(stage), unsigned(type), unsigned(value))) ||
            !d3d8::validStageState(stage, type))
            return D3DERR_INVALIDCALL;
        m_states.stage[stage][type] = value;
        if (m_owner)
            m_owner->stageStates[{stage, type}] = value;
        return D3D_OK;
    }
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override
    {
        if (call("GetTextureStageState", format("%u, %u", unsigned(stage), unsigned(type))) ||
            !value || !d3d8::validStageState(stage, type))
            return D3DERR_INVALIDCALL;
        *value = m_states.stage[stage][type];
        return D3D_OK;
    }
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override
    {
        if (call("SetTexture", format("%u, %s", unsigned(stage), textureLabel(texture).c_str())) ||
            stage >= D3D_MAX_TEXTURE_STAGES)
            return D3DERR_INVALIDCALL;
        if (texture)
            texture->AddRef();
        if (m_textures[stage])
            m_textures[stage]->Release();
        m_textures[stage] = texture;
        if (m_owner)
            m_owner->textures[stage] = texture;
        return D3D_OK;
    }
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override
    {
        if (call("GetTexture", format("%u", unsigned(stage))) || !texture ||
            stage >= D3D_MAX_TEXTURE_STAGES)
            return D3DERR_INVALIDCALL;
        *texture = m_textures[stage];
        if (*texture)
            (*texture)->AddRef();
        return D3D_OK;
    }

private:
    D3DPRESENT_PARAMETERS m_params;
    d3d8::DeviceStates m_states;
    std::map<uint32_t, D3DMATRIX> m_transforms;
    IDirect3DBaseTexture8* m_textures[D3D_MAX_TEXTURE_STAGES] = {};
    CFakeSurface* m_backBuffer = nullptr;
    CFakeSurface* m_depth = nullptr;
};

class CFakeDirect3D final : public IDirect3D8, public CFakeObject
{
public:
    explicit CFakeDirect3D(CFakeD3D8* owner) : CFakeObject(owner, "d3d") {}
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }

    UINT GetAdapterCount() override
    {
        call("GetAdapterCount");
        return m_owner ? UINT(m_owner->adapters.size()) : 0;
    }
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER8* id) override
    {
        if (call("GetAdapterIdentifier", format("%u, %u", adapter, unsigned(flags))) || !id ||
            !valid(adapter))
            return D3DERR_INVALIDCALL;
        std::memset(id, 0, sizeof(*id));
        std::snprintf(id->Driver, sizeof(id->Driver), "fake");
        std::snprintf(id->Description, sizeof(id->Description), "%s",
                      m_owner->adapters[adapter].description.c_str());
        return D3D_OK;
    }
    UINT GetAdapterModeCount(UINT adapter) override
    {
        call("GetAdapterModeCount", format("%u", adapter));
        return valid(adapter) ? UINT(m_owner->adapters[adapter].modes.size()) : 0;
    }
    HRESULT EnumAdapterModes(UINT adapter, UINT mode, D3DDISPLAYMODE* out) override
    {
        if (call("EnumAdapterModes", format("%u, %u", adapter, mode)) || !out || !valid(adapter) ||
            mode >= m_owner->adapters[adapter].modes.size())
            return D3DERR_INVALIDCALL;
        *out = m_owner->adapters[adapter].modes[mode];
        return D3D_OK;
    }
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* out) override
    {
        if (call("GetAdapterDisplayMode", format("%u", adapter)) || !out || !valid(adapter))
            return D3DERR_INVALIDCALL;
        *out = m_owner->adapters[adapter].desktop;
        return D3D_OK;
    }
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS8* caps) override
    {
        if (call("GetDeviceCaps", format("%u, %u", adapter, unsigned(type))) || !caps ||
            !valid(adapter) || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        *caps = m_owner->adapters[adapter].caps;
        return D3D_OK;
    }
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND window, DWORD behaviour,
                         D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device) override
    {
        const bool failing = call(
            "CreateDevice", format("%u, %u, 0x%x", adapter, unsigned(type), unsigned(behaviour)));
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = nullptr;
        if (m_owner)
            m_owner->behaviourTried.push_back(behaviour);
        if (failing || !params || !valid(adapter) || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        for (DWORD flag : m_owner->failingBehaviour)
            if (behaviour & flag)
                return D3DERR_NOTAVAILABLE;
        // As the caller gave them, before the implied values are filled in.
        m_owner->presentParams = *params;
        if (params->Windowed)
        {
            if (params->BackBufferWidth == 0)
                params->BackBufferWidth = m_owner->windowWidth;
            if (params->BackBufferHeight == 0)
                params->BackBufferHeight = m_owner->windowHeight;
        }
        if (params->BackBufferCount == 0)
            params->BackBufferCount = 1;
        m_owner->behaviour = behaviour;
        m_owner->window = window;
        *device = new CFakeDevice(m_owner, *params);
        return D3D_OK;
    }

private:
    bool valid(UINT adapter) const { return m_owner && adapter < m_owner->adapters.size(); }
};

CFakeD3D8* g_installed = nullptr;

IDirect3D8* fakeFactory(UINT sdkVersion, void* user)
{
    CFakeD3D8* fake = static_cast<CFakeD3D8*>(user);
    fake->record(format("Direct3DCreate8(%u)", sdkVersion));
    if (fake->failCreate || sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    return new CFakeDirect3D(fake);
}

} // namespace

CFakeD3D8::CFakeD3D8()
{
    Adapter a;
    a.description = "Fake adapter";
    a.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8}};
    std::memset(&a.caps, 0, sizeof(a.caps));
    a.caps.DeviceType = D3DDEVTYPE_HAL;
    a.caps.MaxSimultaneousTextures = 8;
    a.caps.MaxTextureBlendStages = 8;
    a.desktop = {1024, 768, 60, D3DFMT_X8R8G8B8};
    adapters.push_back(a);
}

CFakeD3D8::~CFakeD3D8()
{
    uninstall();
    for (CFakeObject* o : m_live)
        o->orphan();
}

void CFakeD3D8::install()
{
    if (g_installed && g_installed != this)
        g_installed->m_installed = false;
    setDirect3DFactory(fakeFactory, this);
    g_installed = this;
    m_installed = true;
}

void CFakeD3D8::uninstall()
{
    if (m_installed && g_installed == this)
    {
        setDirect3DFactory(nullptr, nullptr);
        g_installed = nullptr;
    }
    m_installed = false;
}

std::vector<std::string> CFakeD3D8::callsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

IDirect3DTexture8* CFakeD3D8::createTexture(const std::string& label, UINT width, UINT height,
                                            D3DFORMAT format)
{
    return new CFakeTexture(this, label, width, height, format);
}

void CFakeD3D8::record(const std::string& call)
{
    calls.push_back(call);
    if (onCall)
        onCall(call);
}

} // namespace platform
