// What the device makes: textures, vertex and index buffers, and its back
// and depth buffers. Each keeps a memory copy of its bytes; once the device
// is gone a resource makes no GL call.
#pragma once

#include "gl_formats.h"
#include "platform/d3d8.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform
{
namespace d3d8
{

// Pointers are all this header needs; the bodies that call the device are in the .cpp, where the
// class is complete.
class CGlDevice;

// Side of a mip level: halved per level, rounded down, and never below 1.
UINT levelSide(UINT side, UINT level);

// What the device made and must cut loose when it goes first.
class CGlResource
{
public:
    virtual ~CGlResource() = default;
    // Clears the owner pointer. The resource may live on while callers hold references, and its
    // destructor then leaves the device alone.
    virtual void detach() = 0;
};

class CGlTexture final : public IDirect3DTexture8, public CGlResource
{
public:
    // The texture takes over name and deletes it in its destructor, unless the device has gone
    // first.
    CGlTexture(CGlDevice* owner, UINT width, UINT height, UINT levels, D3DFORMAT format,
               const PixelFormat& tf, GLuint name);
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    DWORD GetLevelCount() override { return m_levels; }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override
    {
        if (level >= m_levels || !desc)
            return D3DERR_INVALIDCALL;
        std::memset(desc, 0, sizeof(*desc));
        desc->Format = m_format;
        desc->Type = D3DRTYPE_SURFACE;
        // Fixed: the constructor is not told of any pool.
        desc->Pool = D3DPOOL_MANAGED;
        desc->Width = levelSide(m_width, level);
        desc->Height = levelSide(m_height, level);
        // Every level has an entry in the memory copy, so the check on level above also guards
        // this index.
        desc->Size = UINT(m_shadow[level].size());
        return D3D_OK;
    }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override
    {
        // Cleared before any check, so a refused lock leaves a null pointer rather than an old
        // one.
        if (locked)
        {
            locked->pBits = nullptr;
            locked->Pitch = 0;
        }
        // One level at a time may be locked, because a single m_lockedLevel records it for
        // UnlockRect.
        if (!locked || level >= m_levels || m_lockedLevel >= 0)
            return D3DERR_INVALIDCALL;
        const UINT w = levelSide(m_width, level);
        const UINT h = levelSide(m_height, level);
        const size_t pitch = size_t(w) * m_tf.bytes;
        size_t offset = 0;
        if (rect)
        {
            // The rectangle must be non-empty and lie inside the level; right and bottom are
            // exclusive, so they may equal the sides.
            if (rect->left < 0 || rect->top < 0 || rect->right > LONG(w) ||
                rect->bottom > LONG(h) || rect->left >= rect->right || rect->top >= rect->bottom)
                return D3DERR_INVALIDCALL;
            // The pitch stays that of the full level. At 256 texels of 4 bytes it is 1024, so left
            // 8, top 2 gives 2 * 1024 + 32 = 2080.
            offset = size_t(rect->top) * pitch + size_t(rect->left) * m_tf.bytes;
        }
        m_lockedLevel = int(level);
        m_lockFlags = flags;
        locked->Pitch = INT(pitch);
        locked->pBits = m_shadow[level].data() + offset;
        return D3D_OK;
    }
    HRESULT UnlockRect(UINT level) override;

    void detach() override { m_owner = nullptr; }
    GLuint name() const { return m_name; }

private:
    ~CGlTexture() override;

    ULONG m_refs = 1;
    // Not a counted reference; null once detached.
    CGlDevice* m_owner;
    UINT m_width;
    UINT m_height;
    UINT m_levels;
    D3DFORMAT m_format;
    PixelFormat m_tf;
    GLuint m_name;
    // -1 when nothing is locked.
    int m_lockedLevel = -1;
    // Kept from the lock because UnlockRect skips the upload when D3DLOCK_READONLY was given.
    DWORD m_lockFlags = 0;
    // One tightly packed block per level. The blocks are not resized after construction, so a
    // locked pointer stays valid while the texture lives.
    std::vector<std::vector<uint8_t>> m_shadow;
};

// Vertex and index buffers: the bytes in memory; draws read them from there.
template <class TInterface>
class CGlBuffer final : public TInterface, public CGlResource
{
public:
    CGlBuffer(CGlDevice* owner, UINT length, DWORD format)
        : m_owner(owner), m_bytes(length, 0), m_format(format)
    {
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    // The flags are ignored, since the bytes are in memory and there is nothing to wait for or
    // upload.
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD) override
    {
        if (!data)
            return D3DERR_INVALIDCALL;
        *data = nullptr;
        // The sum is made in 64 bits so that it cannot wrap: offset 16 with size 0xFFFFFFF8 would
        // come to 8 in 32 bits and pass. A size of 0 passes for any offset up to the end.
        if (offset > m_bytes.size() || uint64_t(offset) + size > m_bytes.size())
            return D3DERR_INVALIDCALL;
        m_locked = true;
        *data = m_bytes.data() + offset;
        return D3D_OK;
    }
    HRESULT Unlock() override
    {
        if (!m_locked)
            return D3DERR_INVALIDCALL;
        m_locked = false;
        return D3D_OK;
    }
    void detach() override { m_owner = nullptr; }
    // A view of the live bytes, so a draw sees whatever was last written through Lock.
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    // The FVF of a vertex buffer, the index format of an index buffer.
    DWORD format() const { return m_format; }

private:
    // Private, so a buffer can only go through Release and cannot be made on the stack.
    ~CGlBuffer() override;

    ULONG m_refs = 1;
    CGlDevice* m_owner;
    std::vector<uint8_t> m_bytes;
    DWORD m_format;
    bool m_locked = false;
};

using CGlVertexBuffer = CGlBuffer<IDirect3DVertexBuffer8>;
using CGlIndexBuffer = CGlBuffer<IDirect3DIndexBuffer8>;

// Keeps other files from instantiating the template themselves; the one copy is in
// gl_resources.cpp.
extern template class CGlBuffer<IDirect3DVertexBuffer8>;
extern template class CGlBuffer<IDirect3DIndexBuffer8>;

// The back buffer or the depth buffer. Owned by its device, which holds one
// reference; once the device is gone the surface makes no GL call.
class CGlSurface final : public IDirect3DSurface8
{
public:
    // color tells the back buffer from the depth buffer. Only a surface with both color and
    // lockable set can be locked.
    CGlSurface(CGlDevice* owner, UINT width, UINT height, D3DFORMAT format, bool color,
               bool lockable)
        : m_owner(owner), m_width(width), m_height(height), m_format(format), m_color(color),
          m_lockable(lockable)
    {
    }

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    HRESULT GetDesc(D3DSURFACE_DESC* desc) override
    {
        if (!desc)
            return D3DERR_INVALIDCALL;
        std::memset(desc, 0, sizeof(*desc));
        desc->Format = m_format;
        desc->Type = D3DRTYPE_SURFACE;
        desc->Pool = D3DPOOL_DEFAULT;
        desc->MultiSampleType = D3DMULTISAMPLE_NONE;
        desc->Width = m_width;
        desc->Height = m_height;
        PixelFormat cf;
        // A depth surface, or a format colorFormat does not know, reports 0 bytes. A 640x480
        // surface of 4 bytes a pixel reports 1228800.
        desc->Size = m_color && colorFormat(m_format, cf) ? UINT(cf.bytes) * m_width * m_height : 0;
        return D3D_OK;
    }

    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    void detach() { m_owner = nullptr; }

private:
    // Unlike textures and buffers, the surface does not call the device when it goes.
    ~CGlSurface() override = default;

    ULONG m_refs = 1;
    CGlDevice* m_owner;
    UINT m_width;
    UINT m_height;
    D3DFORMAT m_format;
    bool m_color;
    bool m_lockable;
    bool m_locked = false;
    DWORD m_lockFlags = 0;
    // The rectangle as locked, which UnlockRect needs to know what to draw back.
    RECT m_lockRect = {};
    // Empty until the first lock; each lock refills it, so an earlier lock's pointer must not be
    // used again.
    std::vector<uint8_t> m_shadow;
};

} // namespace d3d8
} // namespace platform
