/*
 * Moves pixels between memory and OpenGL when a caller locks and unlocks textures and the colour
 * buffer. A texture's memory copy is the source: locking hands out a pointer into it and unlocking
 * uploads the level. The colour surface works the other way round: locking reads the framebuffer
 * into memory and unlocking draws the rectangle back. Objects delete themselves when their count
 * reaches 0, and those holding a device pointer test it before any GL work, because detach clears
 * it.
 */
#include "gl_resources.h"

#include "gl_device_class.h"

#include <cstring>

namespace platform
{
namespace d3d8
{
namespace
{

// A texture level as a surface: only its description.
class CGlLevelSurface final : public IDirect3DSurface8
{
public:
    CGlLevelSurface(IDirect3DTexture8* texture, UINT level) : m_texture(texture), m_level(level)
    {
        // The surface keeps its texture alive, so a caller may release the texture first and still
        // use the level.
        m_texture->AddRef();
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is copied because the member no longer exists after delete this.
        const ULONG refs = --m_refs;
        if (refs == 0)
        {
            m_texture->Release();
            delete this;
        }
        return refs;
    }
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override
    {
        return m_texture->GetLevelDesc(m_level, desc);
    }
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override
    {
        // The lock is the texture's own, so while it is held no other level can be locked, through
        // this surface or any other.
        return m_texture->LockRect(m_level, locked, rect, flags);
    }
    HRESULT UnlockRect() override { return m_texture->UnlockRect(m_level); }

private:
    ~CGlLevelSurface() = default;
    ULONG m_refs = 1;
    IDirect3DTexture8* m_texture;
    UINT m_level;
};

} // namespace

UINT levelSide(UINT side, UINT level)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the test. A 64x16 texture at level
    // 5 gives 2 and 0, and the 0 becomes 1.
    const UINT s = level < 32 ? side >> level : 0;
    return s ? s : 1;
}

HRESULT CGlTexture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface)
{
    // The result is nulled before the level is checked, so a bad level leaves null behind. The new
    // surface starts with one reference, which belongs to the caller.
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (level >= m_levels)
        return D3DERR_INVALIDCALL;
    *surface = new CGlLevelSurface(this, level);
    return D3D_OK;
}

CGlTexture::CGlTexture(CGlDevice* owner, UINT width, UINT height, UINT levels, D3DFORMAT format,
                       const PixelFormat& tf, GLuint name)
    : m_owner(owner), m_width(width), m_height(height), m_levels(levels), m_format(format),
      m_tf(tf), m_name(name)
{
    // glTexImage2D fills whatever texture is bound, so name must be bound in the current context
    // before construction. Each level starts as zero bytes, in memory and in GL alike.
    for (UINT i = 0; i < levels; ++i)
    {
        const UINT w = levelSide(width, i);
        const UINT h = levelSide(height, i);
        m_shadow.emplace_back(size_t(w) * h * tf.bytes, 0);
        glTexImage2D(GL_TEXTURE_2D, GLint(i), GLint(tf.internal), GLsizei(w), GLsizei(h), 0,
                     tf.format, tf.type, m_shadow.back().data());
    }
}

ULONG CGlTexture::Release()
{
    const ULONG refs = --m_refs;
    if (refs == 0)
        delete this;
    return refs;
}

CGlTexture::~CGlTexture()
{
    // Once the device is gone, so is the context and every name in it.
    if (m_owner)
    {
        // Texture names belong to a context, so the device's must be current before the delete.
        m_owner->makeCurrent();
        glDeleteTextures(1, &m_name);
        m_owner->forget(this);
    }
}

HRESULT CGlTexture::UnlockRect(UINT level)
{
    // The sign test comes first: cast to UINT, the unlocked value -1 would equal level 0xFFFFFFFF.
    if (m_lockedLevel < 0 || UINT(m_lockedLevel) != level)
        return D3DERR_INVALIDCALL;
    // Cleared before the early return, so a read-only or detached unlock still frees the texture
    // for the next lock.
    m_lockedLevel = -1;
    if (!m_owner || (m_lockFlags & D3DLOCK_READONLY))
        return D3D_OK;
    m_owner->makeCurrent();
    glBindTexture(GL_TEXTURE_2D, m_name);
    // The whole level is sent even if only a rectangle was locked. The memory copy is complete, so
    // the other texels keep their values.
    glTexSubImage2D(GL_TEXTURE_2D, GLint(level), 0, 0, GLsizei(levelSide(m_width, level)),
                    GLsizei(levelSide(m_height, level)), m_tf.format, m_tf.type,
                    m_shadow[level].data());
    return D3D_OK;
}

template <class TInterface>
ULONG CGlBuffer<TInterface>::Release()
{
    const ULONG refs = --m_refs;
    if (refs == 0)
        delete this;
    return refs;
}

template <class TInterface>
CGlBuffer<TInterface>::~CGlBuffer()
{
    // Takes the buffer off the device's books, so the device does not later detach a dead object.
    if (m_owner)
        m_owner->forget(this);
}

HRESULT CGlSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    PixelFormat cf;
    // colorFormat comes last because it also fills cf, which everything below relies on. Depth
    // surfaces and a second lock are refused here.
    if (!locked || !m_owner || !m_color || !m_lockable || m_locked || !colorFormat(m_format, cf))
        return D3DERR_INVALIDCALL;
    RECT r = {0, 0, LONG(m_width), LONG(m_height)};
    if (rect)
    {
        if (rect->left < 0 || rect->top < 0 || rect->right > LONG(m_width) ||
            rect->bottom > LONG(m_height) || rect->left >= rect->right || rect->top >= rect->bottom)
            return D3DERR_INVALIDCALL;
        r = *rect;
    }
    const size_t pitch = size_t(m_width) * size_t(cf.bytes);
    // Bytes outside the rectangle stay zero. They never reach the framebuffer, since unlocking
    // draws only the rectangle.
    m_shadow.assign(pitch * m_height, 0);
    const GLsizei w = r.right - r.left;
    const GLsizei h = r.bottom - r.top;
    std::vector<uint8_t> rows(size_t(w) * size_t(cf.bytes) * size_t(h));

    m_owner->makeCurrent();
    m_owner->gl().bindFramebuffer(GL_READ_FRAMEBUFFER, m_owner->framebuffer());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // The buffer's row 0 is the surface's top row.
    glReadPixels(r.left, r.top, w, h, cf.format, cf.type, rows.data());
    const size_t rowBytes = size_t(w) * size_t(cf.bytes);
    // Spreads the packed rows over full-width ones. With 640 pixels of 4 bytes the pitch is 2560,
    // so for a rectangle at left 10, top 20 the first row lands at 20 * 2560 + 40 = 51240.
    for (GLsizei y = 0; y < h; ++y)
        std::memcpy(&m_shadow[size_t(r.top + y) * pitch + size_t(r.left) * size_t(cf.bytes)],
                    &rows[size_t(y) * rowBytes], rowBytes);

    m_locked = true;
    m_lockFlags = flags;
    m_lockRect = r;
    locked->Pitch = INT(pitch);
    locked->pBits = &m_shadow[size_t(r.top) * pitch + size_t(r.left) * size_t(cf.bytes)];
    return D3D_OK;
}

HRESULT CGlSurface::UnlockRect()
{
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    m_locked = false;
    PixelFormat cf;
    if (!m_owner || (m_lockFlags & D3DLOCK_READONLY) || !colorFormat(m_format, cf))
        return D3D_OK;
    const RECT& r = m_lockRect;
    const size_t pitch = size_t(m_width) * size_t(cf.bytes);
    m_owner->makeCurrent();
    // Write the rectangle back, top row first, with nothing of the pipeline
    // between the pixels and the buffer.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // Pixel store settings are client state, which glPushAttrib does not save, so they need their
    // own push and pop.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FOG);
    glDisable(GL_DITHER);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // Rows in the memory copy have no padding, and the row length makes GL step by the full
    // surface width although only the rectangle is drawn.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(m_width));
    // glDrawPixels makes fragments that would be textured like any others, so every unit is
    // switched off.
    for (GLenum unit = 0; unit < D3D_MAX_TEXTURE_STAGES; ++unit)
    {
        m_owner->gl().activeTexture(GL_TEXTURE0 + unit);
        glDisable(GL_TEXTURE_2D);
    }
    m_owner->gl().activeTexture(GL_TEXTURE0);
    glDisable(GL_COLOR_SUM);
    glPixelZoom(1.0f, 1.0f);
    // Sets the raster position in window coordinates, past the matrices and clipping that
    // glRasterPos would go through.
    m_owner->gl().windowPos2i(r.left, r.top);
    glDrawPixels(r.right - r.left, r.bottom - r.top, cf.format, cf.type,
                 &m_shadow[size_t(r.top) * pitch + size_t(r.left) * size_t(cf.bytes)]);
    glPopClientAttrib();
    glPopAttrib();
    return D3D_OK;
}

// The template's Release and destructor are defined in this file, so both interfaces must be
// instantiated here for other files to link.
template class CGlBuffer<IDirect3DVertexBuffer8>;
template class CGlBuffer<IDirect3DIndexBuffer8>;

} // namespace d3d8
} // namespace platform
