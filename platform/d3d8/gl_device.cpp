#include "gl_device.h"

#include "gl_matrix.h"
#include "states.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform
{
namespace d3d8
{
namespace
{

// The GL entry points above 1.1, fetched once a context exists.
struct GlFunctions
{
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage;
    PFNGLBLITFRAMEBUFFERPROC blitFramebuffer;
    PFNGLWINDOWPOS2IPROC windowPos2i;

    bool load()
    {
        bool ok = true;
        const auto get = [&ok](auto& fn, const char* name)
        {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(
                SDL_GL_GetProcAddress(name));
            ok = ok && fn != nullptr;
        };
        get(genFramebuffers, "glGenFramebuffers");
        get(deleteFramebuffers, "glDeleteFramebuffers");
        get(bindFramebuffer, "glBindFramebuffer");
        get(framebufferRenderbuffer, "glFramebufferRenderbuffer");
        get(checkFramebufferStatus, "glCheckFramebufferStatus");
        get(genRenderbuffers, "glGenRenderbuffers");
        get(deleteRenderbuffers, "glDeleteRenderbuffers");
        get(bindRenderbuffer, "glBindRenderbuffer");
        get(renderbufferStorage, "glRenderbufferStorage");
        get(blitFramebuffer, "glBlitFramebuffer");
        get(windowPos2i, "glWindowPos2i");
        return ok;
    }
};

// How a colour format is stored and read back.
struct ColorFormat
{
    GLenum internal;
    GLenum format;
    GLenum type;
    int bytes;
};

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
            out = {GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2};
            return true;
        default:
            return false;
    }
}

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

class CGlDevice;

// The back buffer or the depth buffer. Owned by its device, which holds one
// reference; once the device is gone the surface makes no GL call.
class CGlSurface final : public IDirect3DSurface8
{
public:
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
    DWORD m_lockFlags = 0;
    RECT m_lockRect = {};
    std::vector<uint8_t> m_shadow;
};

class CGlDevice final : public IDirect3DDevice8
{
public:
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
        ColorFormat cf = {};
        if (!colorFormat(m_params.BackBufferFormat, cf))
            return false;
        const GLsizei w = GLsizei(m_params.BackBufferWidth);
        const GLsizei h = GLsizei(m_params.BackBufferHeight);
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
            if (m_hasStencil)
                m_gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                             m_depthBuffer);
        }
        m_gl.bindRenderbuffer(GL_RENDERBUFFER, 0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        if (m_gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return false;
        glViewport(0, 0, w, h);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

        m_backBuffer = new CGlSurface(this, m_params.BackBufferWidth, m_params.BackBufferHeight,
                                      m_params.BackBufferFormat, true,
                                      (m_params.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
        if (m_params.EnableAutoDepthStencil)
            m_depth = new CGlSurface(this, m_params.BackBufferWidth, m_params.BackBufferHeight,
                                     m_params.AutoDepthStencilFormat, false, false);

        for (uint32_t s = 0; s < D3DRS_COUNT; ++s)
            applyRenderState(s, m_states.render[s]);
        applyTransforms();
        // Present's swap interval; a window has no retrace of its own to wait for.
        SDL_GL_SetSwapInterval(!m_params.Windowed && m_params.FullScreen_PresentationInterval ==
                                                         D3DPRESENT_INTERVAL_ONE
                                   ? 1
                                   : 0);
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

    HRESULT TestCooperativeLevel() override { return D3D_OK; }

    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }
    HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL,
                          IDirect3DTexture8** texture) override
    {
        if (texture)
            *texture = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer8** b) override
    {
        if (b)
            *b = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer8** b) override
    {
        if (b)
            *b = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer8*, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }
    HRESULT SetVertexShader(DWORD) override { return D3D_OK; }
    HRESULT SetIndices(IDirect3DIndexBuffer8*, UINT) override { return D3DERR_INVALIDCALL; }
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, UINT, UINT, UINT, UINT) override
    {
        return D3DERR_INVALIDCALL;
    }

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
        if (!m_depth)
            return D3DERR_NOTAVAILABLE;
        m_depth->AddRef();
        return D3D_OK;
    }

    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override
    {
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
            glClearColor(float((color >> 16) & 0xFF) / 255.0f, float((color >> 8) & 0xFF) / 255.0f,
                         float(color & 0xFF) / 255.0f, float(color >> 24) / 255.0f);
        }
        if (flags & D3DCLEAR_ZBUFFER)
        {
            mask |= GL_DEPTH_BUFFER_BIT;
            glClearDepth(std::min(1.0f, std::max(0.0f, z)));
        }
        if (flags & D3DCLEAR_STENCIL)
        {
            mask |= GL_STENCIL_BUFFER_BIT;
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
                const GLint x1 = std::max<GLint>(0, rects[i].x1);
                const GLint y1 = std::max<GLint>(0, rects[i].y1);
                const GLint x2 = std::min<GLint>(w, rects[i].x2);
                const GLint y2 = std::min<GLint>(h, rects[i].y2);
                if (x2 <= x1 || y2 <= y1)
                    continue;
                // Rectangles count rows from the top, GL from the bottom.
                glScissor(x1, h - y2, x2 - x1, y2 - y1);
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
        if (sourceRect || destRect || destWindow || dirtyRegion)
            return D3DERR_INVALIDCALL;
        makeCurrent();
        int ww = 0;
        int wh = 0;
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
            const GLint sw = GLint(bw * scale + 0.5);
            const GLint sh = GLint(bh * scale + 0.5);
            x0 = (ww - sw) / 2;
            y0 = (wh - sh) / 2;
            x1 = x0 + sw;
            y1 = y0 + sh;
        }
        m_gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glDrawBuffer(GL_BACK);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (x0 != 0 || y0 != 0 || x1 != ww || y1 != wh)
        {
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        const bool same = x1 - x0 == bw && y1 - y0 == bh;
        m_gl.blitFramebuffer(0, 0, bw, bh, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT,
                             same ? GL_NEAREST : GL_LINEAR);
        SDL_GL_SwapWindow(m_window);
        m_gl.bindFramebuffer(GL_FRAMEBUFFER, m_fbo);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        applyRenderState(D3DRS_COLORWRITEENABLE, m_states.render[D3DRS_COLORWRITEENABLE]);
        // Never lost.
        return D3D_OK;
    }

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override
    {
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
        if (*texture)
            (*texture)->AddRef();
        return D3D_OK;
    }

    // For the surfaces.
    void makeCurrent()
    {
        if (SDL_GL_GetCurrentContext() != m_context)
            SDL_GL_MakeCurrent(m_window, m_context);
    }
    const GlFunctions& gl() const { return m_gl; }
    GLuint framebuffer() const { return m_fbo; }

private:
    ~CGlDevice() override
    {
        for (IDirect3DBaseTexture8*& t : m_textures)
        {
            if (t)
                t->Release();
            t = nullptr;
        }
        makeCurrent();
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
                s->detach();
                s->Release();
            }
        }
        SDL_GL_MakeCurrent(m_window, nullptr);
        SDL_GL_DeleteContext(m_context);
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
        const D3DMATRIX modelView = multiply(m_transforms[transformSlot(D3DTS_WORLD)],
                                             m_transforms[transformSlot(D3DTS_VIEW)]);
        const D3DMATRIX projection =
            glProjection(m_transforms[transformSlot(D3DTS_PROJECTION)], m_params.BackBufferWidth,
                         m_params.BackBufferHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(&projection.m[0][0]);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(&modelView.m[0][0]);
    }

    ULONG m_refs = 1;
    SDL_Window* m_window;
    SDL_GLContext m_context;
    GlFunctions m_gl;
    D3DPRESENT_PARAMETERS m_params;
    GLuint m_fbo = 0;
    GLuint m_colorBuffer = 0;
    GLuint m_depthBuffer = 0;
    bool m_hasStencil = false;
    CGlSurface* m_backBuffer = nullptr;
    CGlSurface* m_depth = nullptr;
    DeviceStates m_states;
    D3DMATRIX m_transforms[TRANSFORM_SLOTS];
    IDirect3DBaseTexture8* m_textures[D3D_MAX_TEXTURE_STAGES] = {};
};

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
    m_shadow.assign(pitch * m_height, 0);
    const GLsizei w = r.right - r.left;
    const GLsizei h = r.bottom - r.top;
    std::vector<uint8_t> rows(size_t(w) * size_t(cf.bytes) * size_t(h));

    m_owner->makeCurrent();
    m_owner->gl().bindFramebuffer(GL_READ_FRAMEBUFFER, m_owner->framebuffer());
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(r.left, GLint(m_height) - r.bottom, w, h, cf.format, cf.type, rows.data());
    // GL's rows run bottom up; the surface's top row comes first.
    const size_t rowBytes = size_t(w) * size_t(cf.bytes);
    for (GLsizei y = 0; y < h; ++y)
        std::memcpy(&m_shadow[size_t(r.top + y) * pitch + size_t(r.left) * size_t(cf.bytes)],
                    &rows[size_t(h - 1 - y) * rowBytes], rowBytes);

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
    if (!m_owner || (m_lockFlags & D3DLOCK_READONLY) || !colorFormat(m_format, cf))
        return D3D_OK;
    const RECT& r = m_lockRect;
    const size_t pitch = size_t(m_width) * size_t(cf.bytes);
    m_owner->makeCurrent();
    // Write the rectangle back, top row first, with nothing of the pipeline
    // between the pixels and the buffer.
    glPushAttrib(GL_ALL_ATTRIB_BITS);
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
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(m_width));
    glPixelZoom(1.0f, -1.0f);
    m_owner->gl().windowPos2i(r.left, GLint(m_height) - r.top);
    glDrawPixels(r.right - r.left, r.bottom - r.top, cf.format, cf.type,
                 &m_shadow[size_t(r.top) * pitch + size_t(r.left) * size_t(cf.bytes)]);
    glPopClientAttrib();
    glPopAttrib();
    return D3D_OK;
}

} // namespace

HRESULT createGlDevice(SDL_Window* window, const D3DDISPLAYMODE& desktop, DWORD behaviour,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice8** device)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    const DWORD processing =
        behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                     D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one kind of vertex processing.
    if (!window || !params || processing == 0 || (processing & (processing - 1)) != 0)
        return D3DERR_INVALIDCALL;
    D3DPRESENT_PARAMETERS p = *params;
    if (p.BackBufferCount > 3 || p.MultiSampleType != D3DMULTISAMPLE_NONE ||
        p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY_VSYNC)
        return D3DERR_INVALIDCALL;
    if (p.BackBufferCount == 0)
        p.BackBufferCount = 1;
    if (p.Windowed)
    {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(window, &w, &h);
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
    GLenum depthInternal;
    bool stencil;
    if (p.EnableAutoDepthStencil && !depthFormat(p.AutoDepthStencilFormat, depthInternal, stencil))
        return D3DERR_INVALIDCALL;

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
        return D3DERR_NOTAVAILABLE;
    GlFunctions gl;
    if (!gl.load())
    {
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(context);
        return D3DERR_NOTAVAILABLE;
    }
    CGlDevice* created = new CGlDevice(window, context, gl, p);
    if (!created->init())
    {
        created->Release();
        return D3DERR_NOTAVAILABLE;
    }
    *params = p;
    *device = created;
    return D3D_OK;
}

} // namespace d3d8
} // namespace platform
