/*
 * Implements a Direct3D 8 device on an OpenGL compatibility context, drawing into an offscreen
 * framebuffer that Present blits to the window. createGlDevice checks the parameters, makes the
 * context and hands it to CGlDevice, which owns it from then on. Textures, buffers and surfaces
 * keep a plain pointer back to the device; its destructor cuts these pointers, so objects the
 * application still holds make no GL call afterwards. Most setters just record state, and
 * DrawIndexedPrimitive turns the recorded states, textures and buffers into GL state for each
 * draw.
 */
#include "gl_device.h"

#include "gl_functions.h"
#include "gl_matrix.h"
#include "gl_pipeline.h"
#include "states.h"

#include <SDL.h>
#include <SDL_opengl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace platform
{
namespace d3d8
{
namespace
{

// How a colour format is stored and read back.
struct ColorFormat
{
    GLenum internal;
    GLenum format;
    GLenum type;
    int bytes;
};

// GL_BGRA with GL_UNSIGNED_BYTE matches a 32-bit Direct3D colour as a little-endian machine stores
// it: 0xFF112233 lies in memory as 33 22 11 FF, blue first. For a format that cannot be a back
// buffer it returns false and leaves out untouched.
bool colorFormat(D3DFORMAT f, ColorFormat& out)
{
    switch (f)
    {
        case D3DFMT_X8R8G8B8:
            out = {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
            return true;
        case D3DFMT_A8R8G8B8:
            out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
            return true;
        case D3DFMT_R5G6B5:
            out = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
            return true;
        case D3DFMT_X1R5G5B5:
            // The _REV type puts the first component, blue, in the lowest five bits and the unused
            // bit on top, as X1R5G5B5 has it.
            out = {GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2};
            return true;
        default:
            return false;
    }
}

// Also tells whether the format carries stencil bits; of these only D24S8 does, and init then
// attaches the same renderbuffer for stencil too. On a refused format stencil is still set to
// false, while internal is not written.
bool depthFormat(D3DFORMAT f, GLenum& internal, bool& stencil)
{
    stencil = false;
    switch (f)
    {
        case D3DFMT_D16:
            internal = GL_DEPTH_COMPONENT16;
            return true;
        case D3DFMT_D24X8:
            internal = GL_DEPTH_COMPONENT24;
            return true;
        case D3DFMT_D32:
            internal = GL_DEPTH_COMPONENT32;
            return true;
        case D3DFMT_D24S8:
            internal = GL_DEPTH24_STENCIL8;
            stencil = true;
            return true;
        default:
            return false;
    }
}

// Declared early because the resources below point to their device. Their methods that call into
// it are defined after its body.
class CGlDevice;

// How a texture format is uploaded.
struct TextureFormat
{
    GLenum internal;
    GLenum format;
    GLenum type;
    UINT bytes;
};

// A format outside this table makes CreateTexture fail; nothing is converted to a neighbouring
// format.
bool textureFormat(D3DFORMAT f, TextureFormat& out)
{
    switch (f)
    {
        case D3DFMT_X8R8G8B8:
            // The filler byte is not alpha: an opaque image stays opaque.
            out = {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
            return true;
        case D3DFMT_A8R8G8B8:
            out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4};
            return true;
        case D3DFMT_L8:
            // A sample of this format has the stored value in red, green and blue, and alpha 1.
            out = {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1};
            return true;
        case D3DFMT_A8L8:
            // The low byte of an A8L8 texel is the luminance and the high byte the alpha, which is
            // the order GL reads the pair in on a little-endian machine.
            out = {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2};
            return true;
        case D3DFMT_A8:
            out = {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE, 1};
            return true;
        case D3DFMT_R5G6B5:
            out = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2};
            return true;
        default:
            return false;
    }
}

// The software rasteriser bins each frame into memory it allocates while
// drawing and frees once the frame is rasterised, at present. With glibc's
// default trimming those pages go back to the system at every present and
// are faulted in again by the next frame's draws: about half of a 640 x 480
// frame. Keeping the freed top of the heap lets the next frame reuse it.
void keepFreedHeap()
{
#ifdef __GLIBC__
    // 64 << 20 is 64 MiB: glibc gives the top of the heap back once more than that lies free
    // there. The setting holds for the whole process, not just for this device.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

// Halves a side once per level and never goes below 1: side 64 at level 3 gives 8, side 4 at level
// 5 gives 1. The test against 32 is needed because shifting a 32-bit value by 32 or more is
// undefined.
UINT levelSide(UINT side, UINT level)
{
    const UINT s = level < 32 ? side >> level : 0;
    return s ? s : 1;
}

// What the device made and must cut loose when it goes first.
class CGlResource
{
public:
    virtual ~CGlResource() = default;
    // Called by the device's destructor. The object may live on after it, but must no longer reach
    // the device.
    virtual void detach() = 0;
};

// Keeps a copy of each level in memory; locks hand out that copy and UnlockRect uploads it.
// Reading a level therefore needs no GL call, and locking still works after the device is gone.
class CGlTexture final : public IDirect3DTexture8, public CGlResource
{
public:
    CGlTexture(CGlDevice* owner, UINT width, UINT height, UINT levels, D3DFORMAT format,
               const TextureFormat& tf, GLuint name);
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
        // The pool passed to CreateTexture is not kept: a level reports the managed pool whatever
        // was asked for.
        desc->Pool = D3DPOOL_MANAGED;
        desc->Width = levelSide(m_width, level);
        desc->Height = levelSide(m_height, level);
        desc->Size = UINT(m_shadow[level].size());
        return D3D_OK;
    }
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface8** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override
    {
        // The result is cleared first, so a refused lock leaves a null pointer rather than the
        // caller's old one.
        if (locked)
        {
            locked->pBits = nullptr;
            locked->Pitch = 0;
        }
        // One lock at a time for the whole texture: while level 0 is locked, locking level 1 fails
        // too.
        if (!locked || level >= m_levels || m_lockedLevel >= 0)
            return D3DERR_INVALIDCALL;
        const UINT w = levelSide(m_width, level);
        const UINT h = levelSide(m_height, level);
        // Rows are packed without padding, which relies on the unpack alignment of 1 that init
        // sets.
        const size_t pitch = size_t(w) * m_tf.bytes;
        size_t offset = 0;
        if (rect)
        {
            // An empty or reversed rectangle is refused, as is one that reaches outside the level.
            if (rect->left < 0 || rect->top < 0 || rect->right > LONG(w) ||
                rect->bottom > LONG(h) || rect->left >= rect->right || rect->top >= rect->bottom)
                return D3DERR_INVALIDCALL;
            // Level 1 of a 256-wide, 4-byte texture has 128 texels a row, so the pitch is 512; a
            // rectangle at left 8, top 2 starts at 2 * 512 + 8 * 4 = 1056.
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
    // Not a counted reference; null once the device is gone.
    CGlDevice* m_owner;
    UINT m_width;
    UINT m_height;
    UINT m_levels;
    D3DFORMAT m_format;
    TextureFormat m_tf;
    GLuint m_name;
    // The level now locked, or -1 for none.
    int m_lockedLevel = -1;
    // The flags of the open lock; UnlockRect looks here to see whether there is anything to
    // upload.
    DWORD m_lockFlags = 0;
    // One image per level, sized in the constructor and never resized, so a locked pointer holds
    // as long as the texture lives.
    std::vector<std::vector<uint8_t>> m_shadow;
};

// A texture level as a surface: only its description.
class CGlLevelSurface final : public IDirect3DSurface8
{
public:
    // Takes a reference on the texture, so a level surface keeps its texture alive even after the
    // application has released it.
    CGlLevelSurface(IDirect3DTexture8* texture, UINT level) : m_texture(texture), m_level(level)
    {
        m_texture->AddRef();
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0)
        {
            // May destroy the texture if this was its last reference, so nothing may use m_texture
            // afterwards.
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
        // Locks go through to the texture and share its single lock with direct calls on it.
        return m_texture->LockRect(m_level, locked, rect, flags);
    }
    HRESULT UnlockRect() override { return m_texture->UnlockRect(m_level); }

private:
    ~CGlLevelSurface() = default;
    ULONG m_refs = 1;
    IDirect3DTexture8* m_texture;
    UINT m_level;
};

HRESULT CGlTexture::GetSurfaceLevel(UINT level, IDirect3DSurface8** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (level >= m_levels)
        return D3DERR_INVALIDCALL;
    *surface = new CGlLevelSurface(this, level);
    return D3D_OK;
}

// Vertex and index buffers: the bytes in memory; draws read them from there.
template <class TInterface>
class CGlBuffer final : public TInterface, public CGlResource
{
public:
    // The bytes start as zeros. Creating a buffer makes no GL object, so this needs no current
    // context.
    CGlBuffer(CGlDevice* owner, UINT length, DWORD format)
        : m_owner(owner), m_bytes(length, 0), m_format(format)
    {
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;
    HRESULT Lock(UINT offset, UINT size, BYTE** data, DWORD) override
    {
        if (!data)
            return D3DERR_INVALIDCALL;
        *data = nullptr;
        // The sum is made in 64 bits: offset 16 with size 0xFFFFFFF0 would wrap to 0 in 32 bits
        // and pass. A size of 0 passes too and gives a pointer at offset.
        if (offset > m_bytes.size() || uint64_t(offset) + size > m_bytes.size())
            return D3DERR_INVALIDCALL;
        // A second lock before Unlock succeeds as well, and one Unlock then ends both.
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
    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    // The FVF of a vertex buffer, the index format of an index buffer.
    DWORD format() const { return m_format; }

private:
    ~CGlBuffer() override;

    ULONG m_refs = 1;
    CGlDevice* m_owner;
    // The size is fixed at creation, so pointers from Lock stay good while the buffer lives, and
    // draws can give GL addresses inside it.
    std::vector<uint8_t> m_bytes;
    DWORD m_format;
    bool m_locked = false;
};

using CGlVertexBuffer = CGlBuffer<IDirect3DVertexBuffer8>;
using CGlIndexBuffer = CGlBuffer<IDirect3DIndexBuffer8>;

// Where the parts of a vertex lie, from its FVF.
struct VertexLayout
{
    // Stays false when the FVF has no known position type or too many texture sets; the other
    // fields must not be used then.
    bool valid = false;
    bool pretransformed = false;
    UINT stride = 0;
    // Byte offsets from the start of a vertex, meaningful only when the matching flag below is
    // true.
    UINT normal = 0, diffuse = 0, specular = 0;
    bool hasNormal = false, hasDiffuse = false, hasSpecular = false;
    UINT sets = 0;
    UINT texCoord[8] = {};
};

// Walks the parts in the order an FVF vertex stores them, with offset as the running sum. Position
// XYZ with normal, diffuse and one texture set gives the normal at 12, diffuse at 24, the set at
// 28 and a stride of 36.
VertexLayout layoutOf(DWORD fvf)
{
    VertexLayout l;
    // The position bits form one enumerated value, not separate flags, so they are compared whole.
    const DWORD position = fvf & D3DFVF_POSITION_MASK;
    UINT offset = 0;
    if (position == D3DFVF_XYZ)
        offset = 12;
    else if (position == D3DFVF_XYZRHW)
    {
        offset = 16;
        l.pretransformed = true;
    }
    else if (position >= D3DFVF_XYZB1 && position <= D3DFVF_XYZB5)
        offset = 12 + 4 * ((position - D3DFVF_XYZ) / 2);
    else
        return l;
    if (fvf & D3DFVF_NORMAL)
    {
        l.hasNormal = true;
        l.normal = offset;
        offset += 12;
    }
    // The point size is stepped over to keep later offsets right; no field records it.
    if (fvf & D3DFVF_PSIZE)
        offset += 4;
    if (fvf & D3DFVF_DIFFUSE)
    {
        l.hasDiffuse = true;
        l.diffuse = offset;
        offset += 4;
    }
    if (fvf & D3DFVF_SPECULAR)
    {
        l.hasSpecular = true;
        l.specular = offset;
        offset += 4;
    }
    l.sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    // The count field is four bits wide and can say up to 15, while texCoord holds 8. Returning
    // here leaves valid false.
    if (l.sets > 8)
        return l;
    // Each set takes two floats, 8 bytes, matching the size of 2 that the draw gives
    // glTexCoordPointer.
    for (UINT i = 0; i < l.sets; ++i, offset += 8)
        l.texCoord[i] = offset;
    l.stride = offset;
    l.valid = true;
    return l;
}

// The back buffer or the depth buffer. Owned by its device, which holds one
// reference; once the device is gone the surface makes no GL call.
class CGlSurface final : public IDirect3DSurface8
{
public:
    // color tells the back buffer from the depth buffer. LockRect refuses a surface unless both
    // color and lockable are set, so the depth surface can be described but not locked.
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
        ColorFormat cf;
        // A 640 x 480 buffer at 4 bytes a pixel reports 1228800. A depth surface reports 0.
        desc->Size = m_color && colorFormat(m_format, cf) ? UINT(cf.bytes) * m_width * m_height : 0;
        return D3D_OK;
    }

    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    void detach() { m_owner = nullptr; }

private:
    ~CGlSurface() override = default;

    ULONG m_refs = 1;
    CGlDevice* m_owner;
    UINT m_width;
    UINT m_height;
    D3DFORMAT m_format;
    bool m_color;
    bool m_lockable;
    bool m_locked = false;
    // Together with m_lockRect this tells UnlockRect what to write back, if anything.
    DWORD m_lockFlags = 0;
    RECT m_lockRect = {};
    // Laid out like the full surface even for a partial lock, so the pitch is the same for any
    // rectangle.
    std::vector<uint8_t> m_shadow;
};

// Records Direct3D state and owns the GL context, the framebuffer and one reference to whatever is
// bound. The context's GL state is shared by all methods, so one that changes a mask or a binding
// for its own use must restore what the others count on.
class CGlDevice final : public IDirect3DDevice8
{
public:
    // Makes no GL call; init does that work and can fail. The context belongs to this object from
    // here on, even if init fails.
    CGlDevice(SDL_Window* window, SDL_GLContext context, const GlFunctions& gl,
              const D3DPRESENT_PARAMETERS& params)
        : m_window(window), m_context(context), m_gl(gl), m_params(params)
    {
        defaultStates(m_states, params.EnableAutoDepthStencil != FALSE);
        for (D3DMATRIX& m : m_transforms)
            m = identityMatrix();
    }

    // The back buffer and its depth buffer; false leaves nothing to undo
    // beyond what the destructor releases.
    bool init()
    {
        // Needs the context current, as createGlDevice leaves it, and runs once before the device
        // is handed out.
        ColorFormat cf = {};
        if (!colorFormat(m_params.BackBufferFormat, cf))
            return false;
        const GLsizei w = GLsizei(m_params.BackBufferWidth);
        const GLsizei h = GLsizei(m_params.BackBufferHeight);
        // Drawing goes to a framebuffer object of the requested size, not to the window, so
        // resizing the window does not change the back buffer. Present does the scaling.
        m_gl.genFramebuffers(1, &m_fbo);
        m_gl.bindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        m_gl.genRenderbuffers(1, &m_colorBuffer);
        m_gl.bindRenderbuffer(GL_RENDERBUFFER, m_colorBuffer);
        m_gl.renderbufferStorage(GL_RENDERBUFFER, cf.internal, w, h);
        m_gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                     m_colorBuffer);
        if (m_params.EnableAutoDepthStencil)
        {
            GLenum internal = 0;
            if (!depthFormat(m_params.AutoDepthStencilFormat, internal, m_hasStencil))
                return false;
            m_gl.genRenderbuffers(1, &m_depthBuffer);
            m_gl.bindRenderbuffer(GL_RENDERBUFFER, m_depthBuffer);
            m_gl.renderbufferStorage(GL_RENDERBUFFER, internal, w, h);
            m_gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                                         m_depthBuffer);
            // Depth and stencil share one packed renderbuffer, so the same name is attached at
            // both points.
            if (m_hasStencil)
                m_gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                             m_depthBuffer);
        }
        m_gl.bindRenderbuffer(GL_RENDERBUFFER, 0);
        // The choice of draw and read buffer is stored with the bound framebuffer object, so it
        // has to follow the bind above.
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        if (m_gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
        glViewport(0, 0, w, h);
        // The copies in memory have no row padding. With GL's default alignment of 4, a one-byte
        // texture level 3 texels wide would be read as 4 bytes a row and come out skewed.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

        // The single reference a new surface starts with is the device's own; GetRenderTarget adds
        // one for its caller.
        m_backBuffer = new CGlSurface(this, m_params.BackBufferWidth, m_params.BackBufferHeight,
                                      m_params.BackBufferFormat, true,
                                      (m_params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
        if (m_params.EnableAutoDepthStencil)
            m_depth = new CGlSurface(this, m_params.BackBufferWidth, m_params.BackBufferHeight,
                                     m_params.AutoDepthStencilFormat, false, false);

        // What a stage without a texture reads.
        glGenTextures(1, &m_black);
        glBindTexture(GL_TEXTURE_2D, m_black);
        const uint8_t black[4] = {0, 0, 0, 255};
        // With one level and no mip filter, this 1 x 1 texture counts as complete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
        m_gl.genSamplers(GLsizei(D3D_MAX_TEXTURE_STAGES), m_samplers);

        // Visits every state, though applyRenderState acts on the three write masks alone; the
        // others wait for a draw.
        for (uint32_t s = 0; s < D3DRS_COUNT; ++s)
            applyRenderState(s, m_states.render[s]);
        applyTransforms();
        // Present's swap interval: full screen by its interval, a window by
        // the copy-at-retrace swap effect.
        const bool vsync =
            m_params.Windowed ? m_params.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC
                              : m_params.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_ONE;
        SDL_GL_SetSwapInterval(vsync ? 1 : 0);
        // An error GL has recorded up to here, such as storage it could not allocate, makes
        // creation fail. The destructor then frees whatever was made.
        return glGetError() == GL_NO_ERROR;
    }

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        const ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

    // The device is never reported as lost, here or by Present, so an application does not enter
    // its recovery path.
    HRESULT TestCooperativeLevel() override { return D3D_OK; }

    // Scenes are not tracked: draws and clears are accepted outside a BeginScene and EndScene pair
    // as well.
    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD, D3DFORMAT format, D3DPOOL,
                          IDirect3DTexture8** texture) override
    {
        if (!texture)
            return D3DERR_INVALIDCALL;
        *texture = nullptr;
        TextureFormat tf;
        if (width == 0 || height == 0 || width > 8192 || height > 8192 ||
            !textureFormat(format, tf))
            return D3DERR_INVALIDCALL;
        // Counts the levels down to 1 x 1 by the longer side: 256 x 64 gives 9, for 256, 128 and
        // so on to 1. The 8192 limit above keeps the count at 14 or less, so the shift stays in
        // range.
        UINT most = 1;
        while ((width >> most) || (height >> most))
            ++most;
        // Asking for 0 levels means the full chain.
        if (levels == 0)
            levels = most;
        if (levels > most)
            return D3DERR_INVALIDCALL;
        makeCurrent();
        GLuint name = 0;
        glGenTextures(1, &name);
        // The texture's constructor uploads to whatever is bound, so this bind must come before
        // it.
        glBindTexture(GL_TEXTURE_2D, name);
        // Without it a one-level texture under a mip filter is incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
        CGlTexture* t = new CGlTexture(this, width, height, levels, format, tf, name);
        // From here until the texture's destructor calls forget, the device can detach it.
        m_resources.insert(t);
        *texture = t;
        // The storage was allocated by the constructor above. If GL has recorded an error,
        // dropping the one reference deletes the GL name and takes the texture out of m_resources.
        return glGetError() == GL_NO_ERROR
                   ? D3D_OK
                   : (t->Release(), *texture = nullptr, D3DERR_OUTOFVIDEOMEMORY);
    }

    HRESULT CreateVertexBuffer(UINT length, DWORD, DWORD fvf, D3DPOOL,
                               IDirect3DVertexBuffer8** buffer) override
    {
        if (!buffer)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        if (length == 0)
            return D3DERR_INVALIDCALL;
        CGlVertexBuffer* b = new CGlVertexBuffer(this, length, fvf);
        m_resources.insert(b);
        *buffer = b;
        return D3D_OK;
    }

    HRESULT CreateIndexBuffer(UINT length, DWORD, D3DFORMAT format, D3DPOOL,
                              IDirect3DIndexBuffer8** buffer) override
    {
        if (!buffer)
            return D3DERR_INVALIDCALL;
        *buffer = nullptr;
        // Any other format gives size 0 and is refused before the remainder is taken. A length
        // must hold whole indices: 7 bytes of 16-bit indices fail.
        const UINT size = format == D3DFMT_INDEX32 ? 4 : format == D3DFMT_INDEX16 ? 2 : 0;
        if (length == 0 || size == 0 || length % size != 0)
            return D3DERR_INVALIDCALL;
        CGlIndexBuffer* b = new CGlIndexBuffer(this, length, format);
        m_resources.insert(b);
        *buffer = b;
        return D3D_OK;
    }

    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override
    {
        // The cast gives null for a buffer of another class, which the next test tells apart from
        // a null argument. Null is allowed and unbinds the stream; stream 0 is the only one.
        CGlVertexBuffer* b = dynamic_cast<CGlVertexBuffer*>(buffer);
        if (stream != 0 || (buffer && !b))
            return D3DERR_INVALIDCALL;
        hold(m_stream, b);
        // Checked against the vertex layout at draw time, since the FVF may be set after the
        // stream.
        m_stride = stride;
        return D3D_OK;
    }

    HRESULT SetVertexShader(DWORD handle) override
    {
        // A handle is taken as an FVF code; one that layoutOf cannot read is refused and the old
        // FVF stays in force.
        if (!layoutOf(handle).valid)
            return D3DERR_INVALIDCALL;
        m_fvf = handle;
        return D3D_OK;
    }

    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) override
    {
        CGlIndexBuffer* b = dynamic_cast<CGlIndexBuffer*>(buffer);
        if (buffer && !b)
            return D3DERR_INVALIDCALL;
        // Null unbinds the indices, after which draws are refused.
        hold(m_indices, b);
        m_baseVertex = baseVertexIndex;
        return D3D_OK;
    }

    // Checks all arguments and each index first, then sets up GL from the recorded state and draws
    // straight from the buffers' memory. A refused draw returns before the first GL call and so
    // changes nothing.
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                 UINT startIndex, UINT primitiveCount) override
    {
        // Indexed by the Direct3D primitive type, whose values run from 1 to 6; entry 0 just fills
        // the gap.
        static const GLenum modes[] = {0,
                                       GL_POINTS,
                                       GL_LINES,
                                       GL_LINE_STRIP,
                                       GL_TRIANGLES,
                                       GL_TRIANGLE_STRIP,
                                       GL_TRIANGLE_FAN};
        if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN || !m_stream || !m_indices)
            return D3DERR_INVALIDCALL;
        // m_fvf starts at 0, which names no position, so a draw before the first SetVertexShader
        // is refused here.
        const VertexLayout layout = layoutOf(m_fvf);
        // A stride shorter than the layout would make vertices overlap the next one. Since a valid
        // layout has at least 12 bytes, this also rules out a division by zero below.
        if (!layout.valid || m_stride < layout.stride)
            return D3DERR_INVALIDCALL;
        if (primitiveCount == 0)
            return D3D_OK;
        // 64 bits keep the products exact: 1431655766 triangles need 4294967298 indices, which
        // would wrap to 2 in 32 bits and slip past the check below.
        uint64_t count = 0;
        switch (type)
        {
            case D3DPT_POINTLIST:
                count = primitiveCount;
                break;
            case D3DPT_LINELIST:
                count = 2ull * primitiveCount;
                break;
            case D3DPT_LINESTRIP:
                count = uint64_t(primitiveCount) + 1;
                break;
            case D3DPT_TRIANGLELIST:
                count = 3ull * primitiveCount;
                break;
            default:
                // A strip or fan takes three indices for the first triangle and one for each
                // further one: 10 triangles need 12.
                count = uint64_t(primitiveCount) + 2;
                break;
        }
        // Nothing may read outside the buffers' memory.
        const bool use32 = m_indices->format() == D3DFMT_INDEX32;
        const UINT indexSize = use32 ? 4 : 2;
        const std::vector<uint8_t>& indexBytes = m_indices->bytes();
        if (uint64_t(startIndex) + count > indexBytes.size() / indexSize)
            return D3DERR_INVALIDCALL;
        const std::vector<uint8_t>& vertexBytes = m_stream->bytes();
        // Counts whole vertices: 1000 bytes at a stride of 32 give 31, and the last 8 bytes are
        // not used.
        const uint64_t available = vertexBytes.size() / m_stride;
        const uint64_t limit = std::min<uint64_t>(available, uint64_t(minIndex) + vertexCount);
        const uint8_t* indices = indexBytes.data() + size_t(startIndex) * indexSize;
        uint64_t highest = 0;
        // GL does not check indices against client memory, so each one is looked at here. One bad
        // index refuses the whole draw.
        for (uint64_t i = 0; i < count; ++i)
        {
            uint32_t index;
            if (use32)
                std::memcpy(&index, indices + i * 4, 4);
            else
            {
                uint16_t v;
                // memcpy reads the index out of the byte array without assuming alignment or a
                // stored type.
                std::memcpy(&v, indices + i * 2, 2);
                index = v;
            }
            const uint64_t vertex = uint64_t(index) + m_baseVertex;
            if (vertex < minIndex || vertex >= limit)
                return D3DERR_INVALIDCALL;
            // Tells litColors how many vertices it has to cover.
            highest = std::max(highest, vertex);
        }

        makeCurrent();
        DrawSetup setup;
        setup.pretransformed = layout.pretransformed;
        setup.width = m_params.BackBufferWidth;
        setup.height = m_params.BackBufferHeight;
        setup.transforms = m_transforms;
        setup.blackTexture = m_black;
        setup.samplers = m_samplers;
        // An empty stage casts to null and is skipped, so its entry keeps what DrawSetup starts
        // with.
        for (UINT u = 0; u < D3D_MAX_TEXTURE_STAGES; ++u)
            if (CGlTexture* t = dynamic_cast<CGlTexture*>(m_textures[u]))
                setup.textures[u] = {t->name(), t->GetLevelCount()};
        applyRenderStates(m_gl, m_states, layout.pretransformed);
        applyMatrices(setup);
        // The number of stages in use; coordinate arrays are switched on below that number and off
        // from it upwards.
        const uint32_t stages = applyStages(m_gl, m_states, setup);

        // The base vertex is added to the pointers, so the indices go to GL unchanged. With base
        // 100 and stride 32 the arrays start at byte 3200. That lies inside the buffer, because
        // the loop above found at least one valid vertex at or after the base.
        const uint8_t* base = vertexBytes.data() + size_t(m_baseVertex) * m_stride;
        glEnableClientState(GL_VERTEX_ARRAY);
        glVertexPointer(3, GL_FLOAT, GLsizei(m_stride), base);
        if (layout.hasNormal)
        {
            glEnableClientState(GL_NORMAL_ARRAY);
            glNormalPointer(GL_FLOAT, GLsizei(m_stride), base + layout.normal);
        }
        else
        {
            glDisableClientState(GL_NORMAL_ARRAY);
            // The current normal, like the current colour below, is set on each draw without the
            // array: a draw that used the array leaves the current value undefined.
            glNormal3f(0.0f, 0.0f, 0.0f);
        }
        // Declared out here because glDrawElements reads from it: it must live until that call
        // returns.
        std::vector<uint8_t> lit;
        const bool lighting = m_states.render[D3DRS_LIGHTING] != 0 && !layout.pretransformed;
        if (lighting)
        {
            // One colour for each vertex from the base to the highest used: base 100 and highest
            // 131 give 32. Entry 0 belongs to the base vertex, as in the other arrays.
            lit = litColors(layout, base, size_t(highest - m_baseVertex) + 1);
            glEnableClientState(GL_COLOR_ARRAY);
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, 4, lit.data());
        }
        else if (layout.hasDiffuse)
        {
            glEnableClientState(GL_COLOR_ARRAY);
            // GL_BGRA as the size makes GL take the four bytes in the order a Direct3D colour has
            // in memory.
            glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(m_stride), base + layout.diffuse);
        }
        else
        {
            glDisableClientState(GL_COLOR_ARRAY);
            // Vertices without a diffuse colour count as opaque white.
            glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        }
        // Without a specular colour (or lit, with no lights) nothing is added.
        const bool specular =
            m_states.render[D3DRS_SPECULARENABLE] != 0 && layout.hasSpecular && !lighting;
        enableFlag(GL_COLOR_SUM, specular);
        if (specular)
        {
            glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
            m_gl.secondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, GLsizei(m_stride),
                                       base + layout.specular);
        }
        else
        {
            glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
        }
        for (uint32_t u = 0; u < D3D_MAX_TEXTURE_STAGES; ++u)
        {
            m_gl.clientActiveTexture(GL_TEXTURE0 + u);
            // The low 16 bits name the vertex's coordinate set; the bits above hold flags, so they
            // are masked off before the comparison.
            const UINT set = m_states.stage[u][D3DTSS_TEXCOORDINDEX] & 0xFFFF;
            if (u < stages && set < layout.sets)
            {
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                glTexCoordPointer(2, GL_FLOAT, GLsizei(m_stride), base + layout.texCoord[set]);
            }
            else
            {
                // An array left on from an earlier draw would still point into that draw's buffer,
                // which may have been freed since.
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            }
        }
        // Puts the client unit back to 0, so later coordinate array calls start from a known unit.
        m_gl.clientActiveTexture(GL_TEXTURE0);

        // GL has read the client arrays when this returns, so the application may change or
        // release its buffers right after. The cast keeps the value: a buffer under 4 GiB holds at
        // most 0x7FFFFFFF 16-bit indices.
        glDrawElements(modes[type], GLsizei(count), use32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                       indices);
        return D3D_OK;
    }

    // For the resources.
    void forget(CGlResource* resource) { m_resources.erase(resource); }

    HRESULT GetRenderTarget(IDirect3DSurface8** surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        m_backBuffer->AddRef();
        *surface = m_backBuffer;
        return D3D_OK;
    }

    HRESULT GetDepthStencilSurface(IDirect3DSurface8** surface) override
    {
        if (!surface)
            return D3DERR_INVALIDCALL;
        *surface = m_depth;
        // Without a depth buffer the caller gets a null pointer along with the error.
        if (!m_depth)
            return D3DERR_NOTAVAILABLE;
        m_depth->AddRef();
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override
    {
        // A count and a rectangle list must come together or not at all. Flag bits beyond the
        // three known ones are refused.
        if ((count != 0) != (rects != nullptr) || flags == 0 ||
            (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0)
            return D3DERR_INVALIDCALL;
        if ((flags & D3DCLEAR_ZBUFFER) && !m_depth)
            return D3DERR_INVALIDCALL;
        if ((flags & D3DCLEAR_STENCIL) && !m_hasStencil)
            return D3DERR_INVALIDCALL;
        makeCurrent();

        GLbitfield mask = 0;
        if (flags & D3DCLEAR_TARGET)
        {
            mask |= GL_COLOR_BUFFER_BIT;
            // A Direct3D colour holds alpha in the top byte, then red, green and blue: 0x80FF0000
            // clears to full red with alpha 128 / 255.
            glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                         float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
        }
        if (flags & D3DCLEAR_ZBUFFER)
        {
            mask |= GL_DEPTH_BUFFER_BIT;
            // A depth outside 0 to 1 is clamped, not refused.
            glClearDepth(std::min(1.0f, std::max(0.0f, z)));
        }
        if (flags & D3DCLEAR_STENCIL)
        {
            mask |= GL_STENCIL_BUFFER_BIT;
            // The one stencil format depthFormat accepts has 8 bits.
            glClearStencil(GLint(stencil & 0xFF));
        }

        // A clear ignores every write mask and the scissor: set them for the
        // clear alone, then put back what the states asked for.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        const GLint w = GLint(m_params.BackBufferWidth);
        const GLint h = GLint(m_params.BackBufferHeight);
        if (count == 0)
        {
            glDisable(GL_SCISSOR_TEST);
            glClear(mask);
        }
        else
        {
            glEnable(GL_SCISSOR_TEST);
            for (DWORD i = 0; i < count; ++i)
            {
                // Each rectangle is cut to the buffer: one from x -10 to 50 clears columns 0 to
                // 49. One with nothing left is skipped, as glScissor rejects a negative size.
                const GLint x1 = std::max<GLint>(0, rects[i].x1);
                const GLint y1 = std::max<GLint>(0, rects[i].y1);
                const GLint x2 = std::min<GLint>(w, rects[i].x2);
                const GLint y2 = std::min<GLint>(h, rects[i].y2);
                if (x2 <= x1 || y2 <= y1)
                    continue;
                // Row 0 of the buffer is the top row (see init).
                glScissor(x1, y1, x2 - x1, y2 - y1);
                glClear(mask);
            }
            glDisable(GL_SCISSOR_TEST);
        }
        applyRenderState(D3DRS_COLORWRITEENABLE, m_states.render[D3DRS_COLORWRITEENABLE]);
        applyRenderState(D3DRS_ZWRITEENABLE, m_states.render[D3DRS_ZWRITEENABLE]);
        applyRenderState(D3DRS_STENCILWRITEMASK, m_states.render[D3DRS_STENCILWRITEMASK]);
        return D3D_OK;
    }

    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                    const void* dirtyRegion) override
    {
        // Partial presents and other target windows are not offered: the whole back buffer goes to
        // the device's own window.
        if (sourceRect || destRect || destWindow || dirtyRegion)
            return D3DERR_INVALIDCALL;
        makeCurrent();
        int ww = 0;
        int wh = 0;
        // Measured in pixels on each present, so a resized window or a high-density display is
        // followed. In a window the picture is stretched over this whole area.
        SDL_GL_GetDrawableSize(m_window, &ww, &wh);
        const GLint bw = GLint(m_params.BackBufferWidth);
        const GLint bh = GLint(m_params.BackBufferHeight);
        GLint x0 = 0;
        GLint y0 = 0;
        GLint x1 = ww;
        GLint y1 = wh;
        if (!m_params.Windowed && ww > 0 && wh > 0)
        {
            // Full screen covers the desktop: keep the mode's shape, bars around it.
            const double scale = std::min(double(ww) / bw, double(wh) / bh);
            // A 640 x 480 mode on 1920 x 1080 has ratios 3 and 2.25; the smaller gives 1440 x
            // 1080, starting at x 240 with a bar of 240 on each side. Adding 0.5 rounds to the
            // nearest pixel.
            const GLint sw = GLint(bw * scale + 0.5);
            const GLint sh = GLint(bh * scale + 0.5);
            x0 = (ww - sw) / 2;
            y0 = (wh - sh) / 2;
            x1 = x0 + sw;
            y1 = y0 + sh;
        }
        // Moves just the drawing side to the window. m_fbo stays bound for reading, and that is
        // where the blit takes its pixels.
        m_gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDrawBuffer(GL_BACK);
        // The scissor would cut both the clear and the blit, and a colour mask left by the
        // application would hold back the clear.
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (x0 != 0 || y0 != 0 || x1 != ww || y1 != wh)
        {
            // Cleared on each present, because the window's back buffer has undefined contents
            // after a swap.
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        // Sizes that match are copied pixel for pixel; any other size is smoothed.
        const bool same = x1 - x0 == bw && y1 - y0 == bh;
        // The back buffer's row 0 is the top row: the window's is the bottom one.
        m_gl.blitFramebuffer(0, 0, bw, bh, x0, y1, x1, y0, GL_COLOR_BUFFER_BIT,
                             same ? GL_NEAREST : GL_LINEAR);
        SDL_GL_SwapWindow(m_window);
        // Binds the offscreen buffer for drawing again. Without it the next frame would be drawn
        // straight into the window.
        m_gl.bindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        applyRenderState(D3DRS_COLORWRITEENABLE, m_states.render[D3DRS_COLORWRITEENABLE]);
        // Never lost.
        return D3D_OK;
    }

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override
    {
        // A negative slot means a transform type the device does not keep.
        const int slot = transformSlot(type);
        if (slot < 0 || !matrix)
            return D3DERR_INVALIDCALL;
        m_transforms[slot] = *matrix;
        if (type == D3DTS_WORLD || type == D3DTS_VIEW || type == D3DTS_PROJECTION)
        {
            makeCurrent();
            applyTransforms();
        }
        // Texture matrices depend on the bound vertex sets: drawing applies them.
        return D3D_OK;
    }

    HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override
    {
        const int slot = transformSlot(type);
        if (slot < 0 || !matrix)
            return D3DERR_INVALIDCALL;
        *matrix = m_transforms[slot];
        return D3D_OK;
    }

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
    {
        if (!validRenderState(state))
            return D3DERR_INVALIDCALL;
        // A bad value is refused before it is stored, so GetRenderState and later draws still see
        // the last good one.
        if (!validRenderStateValue(state, value))
        {
            logOnce(("render-" + std::to_string(state)).c_str(),
                    ("a render state value outside its table is ignored (state " +
                     std::to_string(state) + ")")
                        .c_str());
            return D3DERR_INVALIDCALL;
        }
        m_states.render[state] = value;
        makeCurrent();
        applyRenderState(state, value);
        return D3D_OK;
    }

    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override
    {
        if (!validRenderState(state) || !value)
            return D3DERR_INVALIDCALL;
        *value = m_states.render[state];
        return D3D_OK;
    }

    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override
    {
        if (!validStageState(stage, type))
            return D3DERR_INVALIDCALL;
        if (!validStageStateValue(type, value))
        {
            logOnce(("stage-" + std::to_string(type)).c_str(),
                    ("a stage state value outside its table is ignored (type " +
                     std::to_string(type) + ")")
                        .c_str());
            return D3DERR_INVALIDCALL;
        }
        // Combiner and sampler states take effect when drawing.
        m_states.stage[stage][type] = value;
        return D3D_OK;
    }

    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override
    {
        if (!validStageState(stage, type) || !value)
            return D3DERR_INVALIDCALL;
        *value = m_states.stage[stage][type];
        return D3D_OK;
    }

    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override
    {
        if (stage >= D3D_MAX_TEXTURE_STAGES)
            return D3DERR_INVALIDCALL;
        // The new texture gains its reference before the old one loses it; in the other order,
        // setting the same texture again could destroy it in between.
        if (texture)
            texture->AddRef();
        if (m_textures[stage])
            m_textures[stage]->Release();
        m_textures[stage] = texture;
        return D3D_OK;
    }

    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override
    {
        if (stage >= D3D_MAX_TEXTURE_STAGES || !texture)
            return D3DERR_INVALIDCALL;
        *texture = m_textures[stage];
        // The caller gets a reference of its own to release. An empty stage gives null and still
        // succeeds.
        if (*texture)
            (*texture)->AddRef();
        return D3D_OK;
    }

    // For the surfaces.
    void makeCurrent()
    {
        // Another device or the application may have made its own context current since the last
        // call. Asking first avoids a needless switch.
        if (SDL_GL_GetCurrentContext() != m_context)
            SDL_GL_MakeCurrent(m_window, m_context);
    }
    const GlFunctions& gl() const { return m_gl; }
    GLuint framebuffer() const { return m_fbo; }

private:
    // The order matters: bound objects go first, while the context lives, then the remaining ones
    // are detached, and the context is deleted last. Also runs after a failed init, so each part
    // is tested before it is freed.
    ~CGlDevice() override
    {
        makeCurrent();
        for (IDirect3DBaseTexture8*& t : m_textures)
        {
            if (t)
                t->Release();
            t = nullptr;
        }
        // These releases can destroy a buffer, which then calls forget and changes m_resources.
        // They must therefore be done before the loop over that set. The type is spelled out
        // because nullptr alone does not tell the template what T is.
        hold<CGlVertexBuffer>(m_stream, nullptr);
        hold<CGlIndexBuffer>(m_indices, nullptr);
        // What the application still holds outlives the context: cut it loose.
        for (CGlResource* r : m_resources)
            r->detach();
        m_resources.clear();
        if (m_black)
            glDeleteTextures(1, &m_black);
        // The samplers are generated in one call, so the first name stands for all of them.
        if (m_samplers[0])
            m_gl.deleteSamplers(GLsizei(D3D_MAX_TEXTURE_STAGES), m_samplers);
        if (m_fbo)
        {
            m_gl.bindFramebuffer(GL_FRAMEBUFFER, 0);
            m_gl.deleteFramebuffers(1, &m_fbo);
        }
        if (m_colorBuffer)
            m_gl.deleteRenderbuffers(1, &m_colorBuffer);
        if (m_depthBuffer)
            m_gl.deleteRenderbuffers(1, &m_depthBuffer);
        for (CGlSurface* s : {m_backBuffer, m_depth})
        {
            if (s)
            {
                // Detached first, since the application may hold references that keep the surface
                // alive after this Release.
                s->detach();
                s->Release();
            }
        }
        SDL_GL_MakeCurrent(m_window, nullptr);
        SDL_GL_DeleteContext(m_context);
    }

    template <class T>
    void hold(T*& slot, T* object)
    {
        // AddRef comes before Release so that binding the object already in the slot cannot
        // destroy it.
        if (object)
            object->AddRef();
        if (slot)
            slot->Release();
        slot = object;
    }

    static void enableFlag(GLenum cap, bool on)
    {
        if (on)
            glEnable(cap);
        else
            glDisable(cap);
    }

    // With no lights the lit colour is emissive + ambient x the ambient
    // source; alpha comes from the diffuse source. Materials are never set,
    // so the material's own colours are 0.
    std::vector<uint8_t> litColors(const VertexLayout& layout, const uint8_t* base, size_t n) const
    {
        const DWORD* r = m_states.render;
        // Picks the vertex colour a material source names. Gives 0 when vertex colours are off,
        // when the vertex lacks that colour, or when the source is the material.
        const auto source = [&](DWORD which, size_t i) -> DWORD
        {
            DWORD c = 0;
            if (!r[D3DRS_COLORVERTEX])
                return 0;
            if (which == D3DMCS_COLOR1 && layout.hasDiffuse)
                std::memcpy(&c, base + i * m_stride + layout.diffuse, 4);
            else if (which == D3DMCS_COLOR2 && layout.hasSpecular)
                std::memcpy(&c, base + i * m_stride + layout.specular, 4);
            return c;
        };
        std::vector<uint8_t> out(n * 4);
        const DWORD ambient = r[D3DRS_AMBIENT];
        for (size_t i = 0; i < n; ++i)
        {
            const DWORD a = source(r[D3DRS_AMBIENTMATERIALSOURCE], i);
            const DWORD e = source(r[D3DRS_EMISSIVEMATERIALSOURCE], i);
            const DWORD d = source(r[D3DRS_DIFFUSEMATERIALSOURCE], i);
            for (int k = 0; k < 3; ++k)
            {
                const unsigned shift = unsigned(8 * k);
                // Adding 127 before the division by 255 rounds to nearest, and the sum is capped
                // at 255. Ambient 128 with source 255 gives 32767 / 255 = 128; with an emissive
                // part of 200 that makes 328, stored as 255.
                const unsigned v =
                    ((e >> shift) & 0xFF) +
                    (((ambient >> shift) & 0xFF) * ((a >> shift) & 0xFF) + 127) / 255;
                out[i * 4 + size_t(k)] = uint8_t(v > 255 ? 255 : v);
            }
            // k runs over blue, green and red in memory order, which leaves byte 3 for alpha, the
            // GL_BGRA layout the draw declares.
            out[i * 4 + 3] = uint8_t(d >> 24);
        }
        return out;
    }

    void applyRenderState(uint32_t state, DWORD value)
    {
        // The write masks act at once (a clear restores them); the rest of the
        // pipeline state is set up when drawing.
        switch (state)
        {
            case D3DRS_COLORWRITEENABLE:
                glColorMask((value & D3DCOLORWRITEENABLE_RED) != 0,
                            (value & D3DCOLORWRITEENABLE_GREEN) != 0,
                            (value & D3DCOLORWRITEENABLE_BLUE) != 0,
                            (value & D3DCOLORWRITEENABLE_ALPHA) != 0);
                break;
            case D3DRS_ZWRITEENABLE:
                glDepthMask(value ? GL_TRUE : GL_FALSE);
                break;
            case D3DRS_STENCILWRITEMASK:
                glStencilMask(GLuint(value));
                break;
            default:
                break;
        }
    }

    void applyTransforms()
    {
        // World comes before view because Direct3D multiplies row vectors from the left.
        const D3DMATRIX modelView = multiply(m_transforms[transformSlot(D3DTS_WORLD)],
                                             m_transforms[transformSlot(D3DTS_VIEW)]);
        const D3DMATRIX projection =
            topRowFirst(glProjection(m_transforms[transformSlot(D3DTS_PROJECTION)],
                                     m_params.BackBufferWidth, m_params.BackBufferHeight));
        glMatrixMode(GL_PROJECTION);
        // Direct3D stores rows and uses row vectors, GL reads columns and uses column vectors. The
        // two differences cancel out, so the 16 floats load without a transpose.
        glLoadMatrixf(&projection.m[0][0]);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(&modelView.m[0][0]);
    }

    ULONG m_refs = 1;
    SDL_Window* m_window;
    SDL_GLContext m_context;
    GlFunctions m_gl;
    // The parameters after createGlDevice has filled in defaults, so the back buffer size here is
    // the real one.
    D3DPRESENT_PARAMETERS m_params;
    GLuint m_fbo = 0;
    GLuint m_colorBuffer = 0;
    GLuint m_depthBuffer = 0;
    bool m_hasStencil = false;
    // The device holds one reference to each of these; m_depth stays null without an automatic
    // depth buffer.
    CGlSurface* m_backBuffer = nullptr;
    CGlSurface* m_depth = nullptr;
    DeviceStates m_states;
    D3DMATRIX m_transforms[TRANSFORM_SLOTS];
    // Each entry that is not null holds a reference, as do m_stream and m_indices.
    IDirect3DBaseTexture8* m_textures[D3D_MAX_TEXTURE_STAGES] = {};
    CGlVertexBuffer* m_stream = nullptr;
    UINT m_stride = 0;
    CGlIndexBuffer* m_indices = nullptr;
    UINT m_baseVertex = 0;
    DWORD m_fvf = 0;
    GLuint m_black = 0;
    GLuint m_samplers[D3D_MAX_TEXTURE_STAGES] = {};
    // Not references, just the live textures and buffers to detach. Each takes itself out through
    // forget when it is destroyed first.
    std::set<CGlResource*> m_resources;
};

// Expects the context current and name bound to GL_TEXTURE_2D, as CreateTexture arranges. It
// allocates each level, in GL and in memory, filled with zeros.
CGlTexture::CGlTexture(CGlDevice* owner, UINT width, UINT height, UINT levels, D3DFORMAT format,
                       const TextureFormat& tf, GLuint name)
    : m_owner(owner), m_width(width), m_height(height), m_levels(levels), m_format(format),
      m_tf(tf), m_name(name)
{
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
        // The last Release may come while another context is current, where the same number could
        // name a different texture.
        m_owner->makeCurrent();
        glDeleteTextures(1, &m_name);
        m_owner->forget(this);
    }
}

HRESULT CGlTexture::UnlockRect(UINT level)
{
    // Just the level that was locked can be unlocked; a wrong level leaves the lock open.
    if (m_lockedLevel < 0 || UINT(m_lockedLevel) != level)
        return D3DERR_INVALIDCALL;
    m_lockedLevel = -1;
    // A read-only lock has nothing to upload, and without a device there is nowhere to upload to;
    // both still end the lock.
    if (!m_owner || (m_lockFlags & D3DLOCK_READONLY))
        return D3D_OK;
    m_owner->makeCurrent();
    glBindTexture(GL_TEXTURE_2D, m_name);
    // Uploads the whole level even if a part was locked. The copy in memory is complete, so the
    // texels around the rectangle stay as they were.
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
    // There is no GL object to free; the buffer just has to leave the device's set, or the device
    // would later detach freed memory.
    if (m_owner)
        m_owner->forget(this);
}

// Reads the wanted pixels back from the framebuffer into m_shadow and hands out a pointer to the
// rectangle's corner. Refused for the depth surface, for a back buffer made without the lockable
// flag, while a lock is open, and once the device is gone.
HRESULT CGlSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags)
{
    ColorFormat cf;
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
    // Bytes outside the locked rectangle are zeros, not the buffer's pixels; UnlockRect does not
    // write them back.
    m_shadow.assign(pitch * m_height, 0);
    const GLsizei w = r.right - r.left;
    const GLsizei h = r.bottom - r.top;
    // Holds just the rectangle, row after row without padding. That fits glReadPixels because init
    // sets the pack alignment to 1.
    std::vector<uint8_t> rows(size_t(w) * size_t(cf.bytes) * size_t(h));

    m_owner->makeCurrent();
    m_owner->gl().bindFramebuffer(GL_READ_FRAMEBUFFER, m_owner->framebuffer());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // The buffer's row 0 is the surface's top row.
    glReadPixels(r.left, r.top, w, h, cf.format, cf.type, rows.data());
    const size_t rowBytes = size_t(w) * size_t(cf.bytes);
    // Spreads the packed rows out to the surface's full pitch. In a 640-wide, 4-byte surface, a
    // rectangle at left 10, top 2 starts at 2 * 2560 + 40 = 5160.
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
    ColorFormat cf;
    // A read-only lock writes nothing back. If the device went away during the lock, the pixels
    // are dropped and the call still succeeds.
    if (!m_owner || (m_lockFlags & D3DLOCK_READONLY) || !colorFormat(m_format, cf))
        return D3D_OK;
    const RECT& r = m_lockRect;
    const size_t pitch = size_t(m_width) * size_t(cf.bytes);
    m_owner->makeCurrent();
    // Write the rectangle back, top row first, with nothing of the pipeline
    // between the pixels and the buffer.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // Pixel store settings are client state, which glPushAttrib does not save. Without this the
    // row length set below would skew later texture uploads.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_FOG);
    glDisable(GL_DITHER);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The source rows are a full surface width apart, even when the rectangle is narrower.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(m_width));
    for (GLenum unit = 0; unit < D3D_MAX_TEXTURE_STAGES; ++unit)
    {
        // glDrawPixels makes fragments that go through texturing like any others, so each unit is
        // switched off for the write.
        m_owner->gl().activeTexture(GL_TEXTURE0 + unit);
        glDisable(GL_TEXTURE_2D);
    }
    m_owner->gl().activeTexture(GL_TEXTURE0);
    glDisable(GL_COLOR_SUM);
    glPixelZoom(1.0f, 1.0f);
    // Sets the raster position in window coordinates, past the matrices and clipping. The
    // surface's top is row 0 of the buffer, so no flip is needed.
    m_owner->gl().windowPos2i(r.left, r.top);
    glDrawPixels(r.right - r.left, r.bottom - r.top, cf.format, cf.type,
                 &m_shadow[size_t(r.top) * pitch + size_t(r.left) * size_t(cf.bytes)]);
    // Both pops undo the changes above, including the colour mask, active unit and raster
    // position, so the states the device recorded hold again.
    glPopClientAttrib();
    glPopAttrib();
    return D3D_OK;
}

} // namespace

// Checks and completes the parameters before it touches GL. On success the caller's params receive
// the values in use and the caller owns one reference to the device; on failure params is left
// alone.
HRESULT createGlDevice(SDL_Window* window, const D3DDISPLAYMODE& desktop, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    // A value with one bit set becomes 0 when ANDed with itself minus one. Software and hardware
    // together, 0x60 & 0x5F, leave 0x40 and are refused.
    const DWORD processing =
        behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                     D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one kind of vertex processing.
    if (!window || !params || processing == 0 || (processing & (processing - 1)) != 0)
        return D3DERR_INVALIDCALL;
    // Works on a copy, so a refused call does not leave half-filled parameters behind.
    D3DPRESENT_PARAMETERS p = *params;
    if (p.BackBufferCount > 3 || p.MultiSampleType != D3DMULTISAMPLE_NONE ||
        p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY_VSYNC)
        return D3DERR_INVALIDCALL;
    if (p.BackBufferCount == 0)
        p.BackBufferCount = 1;
    // Only a windowed device may leave size and format open. Full screen has to name them, and a 0
    // there is refused below.
    if (p.Windowed)
    {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(window, &w, &h);
        // At least 1, so a window with no area still gets a usable back buffer.
        if (p.BackBufferWidth == 0)
            p.BackBufferWidth = UINT(std::max(w, 1));
        if (p.BackBufferHeight == 0)
            p.BackBufferHeight = UINT(std::max(h, 1));
        if (p.BackBufferFormat == D3DFMT_UNKNOWN)
            p.BackBufferFormat = desktop.Format;
    }
    ColorFormat cf;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > 8192 ||
        p.BackBufferHeight > 8192 || !colorFormat(p.BackBufferFormat, cf))
        return D3DERR_INVALIDCALL;
    // Filled here just to test the format; init looks it up again for its own use.
    GLenum depthInternal;
    bool stencil;
    if (p.EnableAutoDepthStencil && !depthFormat(p.AutoDepthStencilFormat, depthInternal, stencil))
        return D3DERR_INVALIDCALL;

    keepFreedHeap();
    // Must be set before the context is made. The code relies on client arrays, glPushAttrib and
    // glDrawPixels, which a core profile does not have.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
        return D3DERR_NOTAVAILABLE;
    GlFunctions gl;
    // SDL leaves a new context current, which the loading here and init below both build on.
    if (!gl.load())
    {
        // No device owns the context yet, so it has to be deleted by hand here.
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
        return D3DERR_NOTAVAILABLE;
    }
    CGlDevice* created = new CGlDevice(window, context, gl, p);
    if (!created->init())
    {
        // The device owns the context by now: its destructor deletes it, and a second delete here
        // would free it twice.
        created->Release();
        return D3DERR_NOTAVAILABLE;
    }
    *params = p;
    *device = created;
    return D3D_OK;
}

} // namespace d3d8
} // namespace platform
