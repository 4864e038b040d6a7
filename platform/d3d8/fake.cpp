/*
 * Imitates Direct3D in memory and logs the calls made on it as text, without drawing anything.
 * Once a recorder is installed, Direct3DCreate8 goes through fakeFactory to an object that makes
 * the device, which in turn makes textures and buffers. They share the recorder: its settings
 * decide which calls fail and what the adapters report, and it receives the log and a copy of the
 * state that was set. Objects may outlive the recorder; they are then cut loose, log nothing and
 * can create nothing more.
 */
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
    // Registers with the recorder so that its destructor can reach this object through orphan. The
    // owner may be null, and the object then works without a log. The count starts at one, for the
    // creator.
    CFakeObject(CFakeD3D8* owner, const std::string& label) : m_owner(owner), m_label(label)
    {
        if (m_owner)
            m_owner->attach(this);
    }
    // Virtual because release deletes through this base class while the object is really a
    // surface, texture, buffer or device.
    virtual ~CFakeObject()
    {
        if (m_owner)
            m_owner->detach(this);
    }
    // Called while the recorder is being destroyed. From here on the object must not touch it, so
    // every use of m_owner needs a null check first.
    void orphan() { m_owner = nullptr; }

protected:
    ULONG addRef()
    {
        record("AddRef(" + m_label + ")");
        return ++m_refs;
    }
    // Logs before counting down, since m_label is gone once the last reference deletes the object.
    // The count is returned from a local for the same reason.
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

// The attribute lets the compiler check the arguments against the format string. Text beyond 255
// characters is cut off, so very long labels shorten the log entry.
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
        // The call stands first in the condition so that it is logged even when the argument is
        // bad. The same order is used in most methods below; turning it round would drop entries
        // from the log.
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
        // Each lock clears the pixels again, so nothing written under an earlier lock survives. A
        // pixel takes four bytes whatever the format: a 640 by 480 surface gets a pitch of 2560
        // and 1228800 bytes. The rectangle is ignored and the pointer is to the first pixel.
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

// Bytes per pixel, from which the texture pitch and storage are worked out. A format not listed
// counts as four bytes, so a narrower one needs its own case.
UINT formatBytes(D3DFORMAT format)
{
    switch (format)
    {
        case D3DFMT_L8:
        case D3DFMT_A8:
        case D3DFMT_P8:
        case D3DFMT_R3G3B2:
        case D3DFMT_A4L4:
            return 1;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8L8:
        case D3DFMT_X4R4G4B4:
        case D3DFMT_A8R3G3B2:
        case D3DFMT_A8P8:
            return 2;
        case D3DFMT_R8G8B8:
            return 3;
        default:
            return 4;
    }
}

// Side length of a mip level: halved per level, rounded down and never below 1. For a 64 by 16
// texture, level 5 gives 64 >> 5 = 2 and 16 >> 5 = 0, raised to 1. Shifting a 32-bit value by 32
// or more is undefined, hence the test on level.
UINT levelSide(UINT side, UINT level)
{
    const UINT s = level < 32 ? side >> level : 0;
    return s ? s : 1;
}

class CFakeTexture final : public IDirect3DTexture8, public CFakeObject
{
public:
    CFakeTexture(CFakeD3D8* owner, const std::string& label, UINT width, UINT height,
                 D3DFORMAT format, UINT levels = 1)
        : CFakeObject(owner, label), m_width(width), m_height(height), m_format(format),
          m_levels(levels)
    {
        // Each level gets its own zeroed block. A 4 by 4 texture with four bytes per pixel and
        // three levels takes 64, 16 and 4 bytes. The blocks are not resized later, so pointers
        // from LockRect last as long as the texture and its contents stay from lock to lock.
        for (UINT i = 0; i < levels; ++i)
            m_pixels.emplace_back(size_t(pitch(i)) * levelSide(height, i), 0);
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    DWORD GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override
    {
        if (call("GetLevelDesc", format("%s, %u", m_label.c_str(), level)) || level >= m_levels ||
            !desc)
            return D3DERR_INVALIDCALL;
        std::memset(desc, 0, sizeof(*desc));
        desc->Format = m_format;
        desc->Type = D3DRTYPE_SURFACE;
        // The pool is reported as managed whatever pool CreateTexture was given, since the texture
        // does not keep that argument.
        desc->Pool = D3DPOOL_MANAGED;
        desc->Width = levelSide(m_width, level);
        desc->Height = levelSide(m_height, level);
        return D3D_OK;
    }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override
    {
        // A null out pointer is refused before anything is logged; with a valid one the result is
        // cleared before the call can fail.
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (call("GetSurfaceLevel", format("%s, %u", m_label.c_str(), level)) || level >= m_levels)
            return D3DERR_INVALIDCALL;
        *surface =
            new CFakeSurface(m_owner, m_label + ".level" + std::to_string(level),
                             levelSide(m_width, level), levelSide(m_height, level), m_format);
        return D3D_OK;
    }
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT*, DWORD flags) override
    {
        // Cleared ahead of the checks, so a failed lock leaves a null pointer and not a stale one.
        // The rectangle is ignored on success too: pBits is the start of the level.
        if (locked)
        {
            locked->pBits = nullptr;
            locked->Pitch = 0;
        }
        if (call("LockRect", format("%s, %u, 0x%x", m_label.c_str(), level, unsigned(flags))) ||
            level >= m_levels || !locked)
            return D3DERR_INVALIDCALL;
        locked->Pitch = INT(pitch(level));
        locked->pBits = m_pixels[level].data();
        return D3D_OK;
    }
    HRESULT UnlockRect(UINT level) override
    {
        return call("UnlockRect", format("%s, %u", m_label.c_str(), level)) || level >= m_levels
                   ? D3DERR_INVALIDCALL
                   : D3D_OK;
    }
    const std::string& label() const { return m_label; }
    // Bytes in one row, without alignment padding: a level 3 pixels wide in a three-byte format
    // has a pitch of 9.
    UINT pitch(UINT level) const { return levelSide(m_width, level) * formatBytes(m_format); }
    const std::vector<uint8_t>* level(UINT i) const
    {
        return i < m_levels ? &m_pixels[i] : nullptr;
    }

private:
    UINT m_width;
    UINT m_height;
    D3DFORMAT m_format;
    UINT m_levels;
    std::vector<std::vector<uint8_t>> m_pixels;
};

// A vertex or index buffer: its bytes, locked by range.
template <class TInterface>
class CFakeBuffer final : public TInterface, public CFakeObject
{
public:
    CFakeBuffer(CFakeD3D8* owner, const std::string& label, UINT length)
        : CFakeObject(owner, label), m_bytes(length, 0)
    {
    }
    ULONG AddRef() override { return addRef(); }
    ULONG Release() override { return release(); }
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD flags) override
    {
        if (data)
            *data = nullptr;
        if (call("Lock",
                 format("%s, %u, %u, 0x%x", m_label.c_str(), offset, size, unsigned(flags))) ||
            !data)
            return D3DERR_INVALIDCALL;
        // Added in 64 bits, because 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass the
        // test. With a buffer of 100 bytes, offset 96 and size 4 end at 100 and pass, while size 8
        // ends at 104 and is refused.
        const uint64_t end = uint64_t(offset) + (size ? size : 0);
        if (offset > m_bytes.size() || end > m_bytes.size())
            return D3DERR_INVALIDCALL;
        *data = m_bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override { return call("Unlock", m_label) ? D3DERR_INVALIDCALL : D3D_OK; }
    const std::string& label() const { return m_label; }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

using CFakeVertexBuffer = CFakeBuffer<IDirect3DVertexBuffer8>;
using CFakeIndexBuffer = CFakeBuffer<IDirect3DIndexBuffer8>;

// Name of a buffer for the log. The cast finds out whether the buffer is one of the fakes; another
// implementation of the interface is logged simply as buffer.
template <class T>
std::string labelOf(T* object)
{
    if (!object)
        return "null";
    if (auto* fake = dynamic_cast<CFakeBuffer<T>*>(object))
        return fake->label();
    return "buffer";
}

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
    // Expects parameters whose implied sizes CreateDevice has already filled in, as the back
    // buffer takes its size from them. A depth surface exists only when EnableAutoDepthStencil is
    // set, and the default states depend on the same flag.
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
    // Drops the references the device holds. This runs before the base destructor detaches the
    // device, so these releases still reach the log. Anything the caller also holds lives on.
    ~CFakeDevice() override
    {
        for (IDirect3DBaseTexture8* t : m_textures)
            if (t)
                t->Release();
        // The type is spelled out because it cannot be deduced from nullptr.
        hold<IDirect3DVertexBuffer8>(m_stream, nullptr);
        hold<IDirect3DIndexBuffer8>(m_indices, nullptr);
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
    HRESULT BeginScene() override { return call("BeginScene") ? D3DERR_INVALIDCALL : D3D_OK; }
    HRESULT EndScene() override { return call("EndScene") ? D3DERR_INVALIDCALL : D3D_OK; }
    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT fmt,
                          D3DPOOL pool, IDirect3DTexture8** texture) override
    {
        const bool failing =
            call("CreateTexture", format("%u, %u, %u, 0x%x, %u, %u", width, height, levels,
                                         unsigned(usage), unsigned(fmt), unsigned(pool)));
        if (!texture)
            return D3DERR_INVALIDCALL;
        *texture = nullptr;
        // Length of the full mip chain: counts up until both sides shift to zero. For 256 by 64,
        // 256 >> 8 is still 1 and 256 >> 9 is 0, so most ends at 9, for the widths 256 down to 1.
        UINT most = 1;
        while ((width >> most) || (height >> most))
            ++most;
        // Zero levels asks for the whole chain.
        if (levels == 0)
            levels = most;
        // More levels than the chain has are refused, as are empty sizes and an orphaned device.
        // The label is drawn after this test, so a failed creation uses up no number and the next
        // texture made still follows on.
        if (failing || !m_owner || width == 0 || height == 0 || levels > most)
            return D3DERR_INVALIDCALL;
        *texture = new CFakeTexture(m_owner, m_owner->nextLabel("tex"), width, height, fmt, levels);
        return D3D_OK;
    }
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                               IDirect3DVertexBuffer8** buffer) override
    {
        const bool failing =
            call("CreateVertexBuffer", format("%u, 0x%x, 0x%x, %u", length, unsigned(usage),
                                              unsigned(fvf), unsigned(pool)));
        if (!buffer)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        if (failing || !m_owner || length == 0)
            return D3DERR_INVALIDCALL;
        *buffer = new CFakeVertexBuffer(m_owner, m_owner->nextLabel("vb"), length);
        return D3D_OK;
    }
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                              IDirect3DIndexBuffer8** buffer) override
    {
        const bool failing =
            call("CreateIndexBuffer", format("%u, 0x%x, %u, %u", length, unsigned(usage),
                                             unsigned(fmt), unsigned(pool)));
        if (!buffer)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        // Only the 16-bit and 32-bit index formats are accepted. As with the other creators, the
        // buffer starts zeroed and its first reference goes to the caller.
        if (failing || !m_owner || length == 0 || (fmt != D3DFMT_INDEX16 && fmt != D3DFMT_INDEX32))
            return D3DERR_INVALIDCALL;
        *buffer = new CFakeIndexBuffer(m_owner, m_owner->nextLabel("ib"), length);
        return D3D_OK;
    }
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override
    {
        // The device has a single slot for a vertex buffer, so only stream 0 is accepted; other
        // streams are logged and refused. The stride goes to the log and is not kept.
        if (call("SetStreamSource",
                 format("%u, %s, %u", stream, labelOf(buffer).c_str(), stride)) ||
            stream != 0)
            return D3DERR_INVALIDCALL;
        hold(m_stream, buffer);
        return D3D_OK;
    }
    HRESULT SetVertexShader(DWORD handle) override
    {
        return call("SetVertexShader", format("0x%x", unsigned(handle))) ? D3DERR_INVALIDCALL
                                                                         : D3D_OK;
    }
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT base) override
    {
        if (call("SetIndices", format("%s, %u", labelOf(buffer).c_str(), base)))
            return D3DERR_INVALIDCALL;
        hold(m_indices, buffer);
        return D3D_OK;
    }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                 UINT startIndex, UINT primitiveCount) override
    {
        return call("DrawIndexedPrimitive", format("%u, %u, %u, %u, %u", unsigned(type), minIndex,
                                                   vertexCount, startIndex, primitiveCount))
                   ? D3DERR_INVALIDCALL
                   : D3D_OK;
    }
    HRESULT GetRenderTarget(IDirect3DSurface8** surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        if (call("GetRenderTarget"))
            return D3DERR_INVALIDCALL;
        // The caller gets a reference of its own and must release it. That extra count is logged
        // as well, so AddRef(backbuffer) follows GetRenderTarget in the log.
        m_backBuffer->AddRef();
        *surface = m_backBuffer;
        return D3D_OK;
    }
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = nullptr;
        // Without an automatic depth buffer there is nothing to return, and the call fails with
        // the out pointer null.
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
        // Four null arguments are logged as plain Present, anything else as Present(non-null); the
        // pointer values themselves stay out of the log.
        const bool nulls = !s && !d && !w && !r;
        return call("Present", nulls ? "" : "non-null") ? D3DERR_INVALIDCALL : D3D_OK;
    }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override
    {
        if (call("SetTransform", format("%u", unsigned(type))) || !matrix ||
            !d3d8::validTransform(type))
            return D3DERR_INVALIDCALL;
        // The value is stored twice: the recorder's copy can be read after the device has gone,
        // and the device's own copy answers GetTransform even once the recorder has gone.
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
        // A transform that was never set reads back as the identity matrix.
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
        // Indexed only after validRenderState has accepted the state. The device's table starts
        // from the defaults, whereas this method adds to the recorder's map just the states that
        // were set, so a missing entry there tells that no one set it.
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
        // The stage and type must have passed validStageState, as both are used as indexes here.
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
        // The new texture is counted before the old one is released: if both are the same and the
        // device holds the last reference, the other order would delete it while it is being set.
        // Both steps are logged, so setting tex1 on an empty stage gives SetTexture(0, tex1) and
        // then AddRef(tex1).
        if (texture)
            texture->AddRef();
        if (m_textures[stage])
            m_textures[stage]->Release();
        m_textures[stage] = texture;
        // The recorder's pointer is not counted, so it does not keep the texture alive.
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
        // An empty stage succeeds with null; otherwise the caller receives a reference to release.
        if (*texture)
            (*texture)->AddRef();
        return D3D_OK;
    }

private:
    // Swaps a counted pointer in a slot; either side may be null. Counting the new object first
    // keeps it alive when it is already in the slot.
    template <class T>
    void hold(T*& slot, T* object)
    {
        if (object)
            object->AddRef();
        if (slot)
            slot->Release();
        slot = object;
    }

    IDirect3DVertexBuffer8* m_stream = nullptr;
    IDirect3DIndexBuffer8* m_indices = nullptr;
    D3DPRESENT_PARAMETERS m_params;
    d3d8::DeviceStates m_states;
    std::map<uint32_t, D3DMATRIX> m_transforms;
    // Each filled entry, like m_stream and m_indices, owns one reference, taken when it is set and
    // dropped on replacement or in the destructor.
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
        // Logged only: a count has no error code to return, so a failure set for this method has
        // no effect.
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
        // The description goes through %s so that a percent sign in it is printed as it stands,
        // and it is cut to fit the field.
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
        // Noted before the checks, so the list also holds attempts that are refused. A caller's
        // fallback from one behaviour to the next can be followed there.
        if (m_owner)
            m_owner->behaviourTried.push_back(behaviour);
        if (failing || !params || !valid(adapter) || type != D3DDEVTYPE_HAL)
            return D3DERR_INVALIDCALL;
        // One shared bit is enough to refuse: a listed flag of 0x40 turns down 0x44 as well. The
        // result is D3DERR_NOTAVAILABLE, which sets this case apart from the invalid calls above.
        // m_owner is not null here because valid has tested it.
        for (DWORD flag : m_owner->failingBehaviour)
            if (behaviour & flag)
                return D3DERR_NOTAVAILABLE;
        // As the caller gave them, before the implied values are filled in.
        m_owner->presentParams = *params;
        // Sizes of zero take the recorder's window size, but only in windowed mode; a full-screen
        // request keeps its zeros. The values are written into the caller's structure, so the
        // caller can read the size that was used.
        if (params->Windowed)
        {
            if (params->BackBufferWidth == 0)
                params->BackBufferWidth = m_owner->windowWidth;
            if (params->BackBufferHeight == 0)
                params->BackBufferHeight = m_owner->windowHeight;
        }
        if (params->BackBufferCount == 0)
            params->BackBufferCount = 1;
        // Set only on success, so these hold the last device made, while behaviourTried holds
        // every attempt that came with an out pointer.
        m_owner->behaviour = behaviour;
        m_owner->window = window;
        *device = new CFakeDevice(m_owner, *params);
        return D3D_OK;
    }

private:
    // Tests the recorder before its adapter list. Methods that index adapters must call this
    // first, which also covers an orphaned object.
    bool valid(UINT adapter) const { return m_owner && adapter < m_owner->adapters.size(); }
};

// The recorder that the factory now points to, or null. At most one is installed at a time.
CFakeD3D8* g_installed = nullptr;

// user is the recorder that install passed along. The request is logged even when it is refused,
// either through failCreate or for a wrong SDK version.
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
    // One usable adapter to begin with. The capabilities are zeroed first, so whatever is not set
    // here reads as unsupported or zero. The desktop mode of 1024 by 768 is not among the two
    // listed modes.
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
    // The factory is taken away first, so no new object can be made with a pointer to this
    // recorder. Objects still alive are then orphaned, since their later calls and their
    // destructors would otherwise use it after its end.
    uninstall();
    for (CFakeObject* o : m_live)
        o->orphan();
}

void CFakeD3D8::install()
{
    // Takes over from another recorder, which only loses its flag. If A and then B are installed,
    // destroying A leaves B's factory in place, because A no longer counts as installed.
    // Installing the same one twice changes nothing.
    if (g_installed && g_installed != this)
        g_installed->m_installed = false;
    setDirect3DFactory(fakeFactory, this);
    g_installed = this;
    m_installed = true;
}

void CFakeD3D8::uninstall()
{
    // Only the current recorder may clear the factory; for the others this just resets the flag,
    // and calling it again does no harm.
    if (m_installed && g_installed == this)
    {
        setDirect3DFactory(nullptr, nullptr);
        g_installed = nullptr;
    }
    m_installed = false;
}

// Copies the matching entries in call order. The match is on text alone: SetTexture also finds
// SetTextureStageState entries, while SetTexture( with the bracket finds just the former. An empty
// prefix returns the whole log.
std::vector<std::string> CFakeD3D8::callsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    return out;
}

// Makes a one-level texture without a device and without a log entry. The label is used as given
// and takes no number from nextLabel; the caller owns the first reference.
IDirect3DTexture8* CFakeD3D8::createTexture(const std::string& label, UINT width, UINT height,
                                            D3DFORMAT format)
{
    return new CFakeTexture(this, label, width, height, format);
}

std::string CFakeD3D8::nextLabel(const std::string& kind)
{
    // Each kind counts on its own from 1, as a new map entry starts at zero: tex1, tex2, then vb1.
    return kind + std::to_string(++m_labels[kind]);
}

// Gives the stored bytes of a level without locking or logging. A texture of another
// implementation or another recorder gives null and leaves pitch alone. A level out of range also
// gives null, but pitch is written by then.
const std::vector<uint8_t>* CFakeD3D8::textureLevel(IDirect3DBaseTexture8* texture, UINT level,
                                                    UINT* pitch) const
{
    auto* fake = dynamic_cast<CFakeTexture*>(texture);
    if (!fake || !m_live.count(fake))
        return nullptr;
    if (pitch)
        *pitch = fake->pitch(level);
    return fake->level(level);
}

// Points at the buffer's own storage, so later writes show through it and it ends with the buffer.
// Null for a buffer that does not belong to this recorder.
const std::vector<uint8_t>* CFakeD3D8::bufferBytes(IDirect3DVertexBuffer8* buffer) const
{
    auto* fake = dynamic_cast<CFakeVertexBuffer*>(buffer);
    return fake && m_live.count(fake) ? &fake->bytes() : nullptr;
}

const std::vector<uint8_t>* CFakeD3D8::bufferBytes(IDirect3DIndexBuffer8* buffer) const
{
    auto* fake = dynamic_cast<CFakeIndexBuffer*>(buffer);
    return fake && m_live.count(fake) ? &fake->bytes() : nullptr;
}

void CFakeD3D8::record(const std::string& call)
{
    // Stored before the hook runs, so the hook finds the entry already in calls. It is passed the
    // argument and not the stored element, which stays valid even if the hook changes the list.
    calls.push_back(call);
    if (onCall)
        onCall(call);
}

} // namespace platform
