#include "gl_device.h"

#include "gl_device_class.h"
#include "gl_matrix.h"
#include "gl_pipeline.h"

#include <SDL.h>
#include <SDL_opengl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>

namespace platform
{
namespace d3d8
{
namespace
{

// The software rasteriser bins each frame into memory it allocates while
// drawing and frees once the frame is rasterised, at present. With glibc's
// default trimming those pages go back to the system at every present and
// are faulted in again by the next frame's draws: about half of a 640 x 480
// frame. Keeping the freed top of the heap lets the next frame reuse it.
void keepFreedHeap()
{
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace

CGlDevice::CGlDevice(SDL_Window* window, SDL_GLContext context, const GlFunctions& gl,
                     const D3DPRESENT_PARAMETERS& params)
    : m_window(window), m_context(context), m_gl(gl), m_params(params)
{
    defaultStates(m_states, params.EnableAutoDepthStencil != FALSE);
    for (D3DMATRIX& m : m_transforms)
        m = identityMatrix();
}

bool CGlDevice::init()
{
    PixelFormat cf = {};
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
    const GLenum status = m_gl.checkFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
    {
        logGlFailure("the back buffer's framebuffer", "status " + glErrorText(status));
        return false;
    }
    glViewport(0, 0, w, h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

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
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, black);
    m_gl.genSamplers(GLsizei(D3D_MAX_TEXTURE_STAGES), m_samplers);

    for (uint32_t s = 0; s < D3DRS_COUNT; ++s)
        applyRenderState(s, m_states.render[s]);
    applyTransforms();
    // Present's swap interval: full screen by its interval, a window by
    // the copy-at-retrace swap effect.
    const bool vsync = m_params.Windowed
                           ? m_params.SwapEffect == D3DSWAPEFFECT_COPY_VSYNC
                           : m_params.FullScreen_PresentationInterval == D3DPRESENT_INTERVAL_ONE;
    SDL_GL_SetSwapInterval(vsync ? 1 : 0);
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        logGlFailure("the device's set-up", glErrorText(error));
    return error == GL_NO_ERROR;
}

ULONG CGlDevice::Release()
{
    const ULONG refs = --m_refs;
    if (refs == 0)
        delete this;
    return refs;
}

CGlDevice::~CGlDevice()
{
    makeCurrent();
    for (IDirect3DBaseTexture8*& t : m_textures)
    {
        if (t)
            t->Release();
        t = nullptr;
    }
    hold<CGlVertexBuffer>(m_stream, nullptr);
    hold<CGlIndexBuffer>(m_indices, nullptr);
    // What the application still holds outlives the context: cut it loose.
    for (CGlResource* r : m_resources)
        r->detach();
    m_resources.clear();
    if (m_black)
        glDeleteTextures(1, &m_black);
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
            s->detach();
            s->Release();
        }
    }
    SDL_GL_MakeCurrent(m_window, nullptr);
    SDL_GL_DeleteContext(m_context);
}

HRESULT CGlDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD, D3DFORMAT format,
                                 D3DPOOL, IDirect3DTexture8** texture)
{
    if (!texture)
        return D3DERR_INVALIDCALL;
    *texture = nullptr;
    PixelFormat tf;
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || !textureFormat(format, tf))
        return D3DERR_INVALIDCALL;
    UINT most = 1;
    while ((width >> most) || (height >> most))
        ++most;
    if (levels == 0)
        levels = most;
    if (levels > most)
        return D3DERR_INVALIDCALL;
    makeCurrent();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Without it a one-level texture under a mip filter is incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, GLint(levels - 1));
    CGlTexture* t = new CGlTexture(this, width, height, levels, format, tf, name);
    m_resources.insert(t);
    *texture = t;
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR)
        return D3D_OK;
    logGlFailure("glTexImage2D of " + std::to_string(width) + " x " + std::to_string(height),
                 glErrorText(error));
    t->Release();
    *texture = nullptr;
    return D3DERR_OUTOFVIDEOMEMORY;
}

HRESULT CGlDevice::CreateVertexBuffer(UINT length, DWORD, DWORD fvf, D3DPOOL,
                                      IDirect3DVertexBuffer8** buffer)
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

HRESULT CGlDevice::CreateIndexBuffer(UINT length, DWORD, D3DFORMAT format, D3DPOOL,
                                     IDirect3DIndexBuffer8** buffer)
{
    if (!buffer)
        return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    const UINT size = format == D3DFMT_INDEX32 ? 4 : format == D3DFMT_INDEX16 ? 2 : 0;
    if (length == 0 || size == 0 || length % size != 0)
        return D3DERR_INVALIDCALL;
    CGlIndexBuffer* b = new CGlIndexBuffer(this, length, format);
    m_resources.insert(b);
    *buffer = b;
    return D3D_OK;
}

HRESULT CGlDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride)
{
    CGlVertexBuffer* b = dynamic_cast<CGlVertexBuffer*>(buffer);
    if (stream != 0 || (buffer && !b))
        return D3DERR_INVALIDCALL;
    hold(m_stream, b);
    m_stride = stride;
    return D3D_OK;
}

HRESULT CGlDevice::SetVertexShader(DWORD handle)
{
    if (!layoutOf(handle).valid)
        return D3DERR_INVALIDCALL;
    m_fvf = handle;
    return D3D_OK;
}

HRESULT CGlDevice::SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex)
{
    CGlIndexBuffer* b = dynamic_cast<CGlIndexBuffer*>(buffer);
    if (buffer && !b)
        return D3DERR_INVALIDCALL;
    hold(m_indices, b);
    m_baseVertex = baseVertexIndex;
    return D3D_OK;
}

HRESULT CGlDevice::GetRenderTarget(IDirect3DSurface8** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    m_backBuffer->AddRef();
    *surface = m_backBuffer;
    return D3D_OK;
}

HRESULT CGlDevice::GetDepthStencilSurface(IDirect3DSurface8** surface)
{
    if (!surface)
        return D3DERR_INVALIDCALL;
    *surface = m_depth;
    if (!m_depth)
        return D3DERR_NOTAVAILABLE;
    m_depth->AddRef();
    return D3D_OK;
}

HRESULT CGlDevice::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                         DWORD stencil)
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

HRESULT CGlDevice::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                           const void* dirtyRegion)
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
    // The back buffer's row 0 is the top row: the window's is the bottom one.
    m_gl.blitFramebuffer(0, 0, bw, bh, x0, y1, x1, y0, GL_COLOR_BUFFER_BIT,
                         same ? GL_NEAREST : GL_LINEAR);
    SDL_GL_SwapWindow(m_window);
    m_gl.bindFramebuffer(GL_FRAMEBUFFER, m_fbo);
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    applyRenderState(D3DRS_COLORWRITEENABLE, m_states.render[D3DRS_COLORWRITEENABLE]);
    // Never lost.
    return D3D_OK;
}

HRESULT CGlDevice::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix)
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

HRESULT CGlDevice::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix)
{
    const int slot = transformSlot(type);
    if (slot < 0 || !matrix)
        return D3DERR_INVALIDCALL;
    *matrix = m_transforms[slot];
    return D3D_OK;
}

HRESULT CGlDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    if (!validRenderState(state))
        return D3DERR_INVALIDCALL;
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

HRESULT CGlDevice::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value)
{
    if (!validRenderState(state) || !value)
        return D3DERR_INVALIDCALL;
    *value = m_states.render[state];
    return D3D_OK;
}

HRESULT CGlDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    if (!validStageState(stage, type))
        return D3DERR_INVALIDCALL;
    if (!validStageStateValue(type, value))
    {
        logOnce(
            ("stage-" + std::to_string(type)).c_str(),
            ("a stage state value outside its table is ignored (type " + std::to_string(type) + ")")
                .c_str());
        return D3DERR_INVALIDCALL;
    }
    // Combiner and sampler states take effect when drawing.
    m_states.stage[stage][type] = value;
    return D3D_OK;
}

HRESULT CGlDevice::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value)
{
    if (!validStageState(stage, type) || !value)
        return D3DERR_INVALIDCALL;
    *value = m_states.stage[stage][type];
    return D3D_OK;
}

HRESULT CGlDevice::SetTexture(DWORD stage, IDirect3DBaseTexture8* texture)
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

HRESULT CGlDevice::GetTexture(DWORD stage, IDirect3DBaseTexture8** texture)
{
    if (stage >= D3D_MAX_TEXTURE_STAGES || !texture)
        return D3DERR_INVALIDCALL;
    *texture = m_textures[stage];
    if (*texture)
        (*texture)->AddRef();
    return D3D_OK;
}

void CGlDevice::currentFailed()
{
    if (!m_currentFailed)
        logGlFailure("SDL_GL_MakeCurrent", SDL_GetError());
    m_currentFailed = true;
}

void CGlDevice::applyRenderState(uint32_t state, DWORD value)
{
    // The write masks act at once (a clear restores them); the rest of the
    // pipeline state is set up when drawing.
    switch (state)
    {
        case D3DRS_COLORWRITEENABLE:
            glColorMask(
                (value & D3DCOLORWRITEENABLE_RED) != 0, (value & D3DCOLORWRITEENABLE_GREEN) != 0,
                (value & D3DCOLORWRITEENABLE_BLUE) != 0, (value & D3DCOLORWRITEENABLE_ALPHA) != 0);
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

void CGlDevice::applyTransforms()
{
    const D3DMATRIX modelView =
        multiply(m_transforms[transformSlot(D3DTS_WORLD)], m_transforms[transformSlot(D3DTS_VIEW)]);
    const D3DMATRIX projection =
        topRowFirst(glProjection(m_transforms[transformSlot(D3DTS_PROJECTION)],
                                 m_params.BackBufferWidth, m_params.BackBufferHeight));
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(&projection.m[0][0]);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(&modelView.m[0][0]);
}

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
    PixelFormat cf;
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > 8192 ||
        p.BackBufferHeight > 8192 || !colorFormat(p.BackBufferFormat, cf))
        return D3DERR_INVALIDCALL;
    GLenum depthInternal;
    bool stencil;
    if (p.EnableAutoDepthStencil && !depthFormat(p.AutoDepthStencilFormat, depthInternal, stencil))
        return D3DERR_INVALIDCALL;

    keepFreedHeap();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context)
    {
        logGlFailure("SDL_GL_CreateContext", SDL_GetError());
        return D3DERR_NOTAVAILABLE;
    }
    GlFunctions gl;
    const char* missing = "";
    if (!gl.load(&missing))
    {
        logGlFailure(std::string("SDL_GL_GetProcAddress(") + missing + ")", SDL_GetError());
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
