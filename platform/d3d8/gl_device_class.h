// The device over an OpenGL compatibility context: its states, the
// resources it made and what it binds.
#pragma once

#include "gl_formats.h"
#include "gl_functions.h"
#include "gl_resources.h"
#include "states.h"

#include <cstdint>
#include <set>
#include <vector>

namespace platform
{
namespace d3d8
{

class CGlDevice final : public IDirect3DDevice8
{
public:
    CGlDevice(SDL_Window* window, SDL_GLContext context, const GlFunctions& gl,
              const D3DPRESENT_PARAMETERS& params);

    // The back buffer and its depth buffer; false leaves nothing to undo
    // beyond what the destructor releases.
    bool init();

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override;

    HRESULT TestCooperativeLevel() override { return D3D_OK; }

    HRESULT BeginScene() override { return D3D_OK; }
    HRESULT EndScene() override { return D3D_OK; }

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD, D3DFORMAT format, D3DPOOL,
                          IDirect3DTexture8** texture) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD, DWORD fvf, D3DPOOL,
                               IDirect3DVertexBuffer8** buffer) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD, D3DFORMAT format, D3DPOOL,
                              IDirect3DIndexBuffer8** buffer) override;

    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer8* buffer, UINT stride) override;
    HRESULT SetVertexShader(DWORD handle) override;
    HRESULT SetIndices(IDirect3DIndexBuffer8* buffer, UINT baseVertexIndex) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                 UINT startIndex, UINT primitiveCount) override;

    // For the resources.
    void forget(CGlResource* resource) { m_resources.erase(resource); }

    HRESULT GetRenderTarget(IDirect3DSurface8** surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface8** surface) override;
    HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                  DWORD stencil) override;
    HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindow,
                    const void* dirtyRegion) override;

    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
    HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture8* texture) override;
    HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture8** texture) override;

    // For the surfaces.
    void makeCurrent()
    {
        if (SDL_GL_GetCurrentContext() != m_context && SDL_GL_MakeCurrent(m_window, m_context) != 0)
            currentFailed();
    }
    const GlFunctions& gl() const { return m_gl; }
    GLuint framebuffer() const { return m_fbo; }

private:
    // The indices a draw reads, once they are known to lie in both buffers.
    struct DrawRange
    {
        uint64_t count = 0;
        bool use32 = false;
        const uint8_t* indices = nullptr;
        uint64_t highest = 0;
    };

    ~CGlDevice() override;

    // Logs the first context switch that fails.
    void currentFailed();

    template <class T>
    void hold(T*& slot, T* object)
    {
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

    // Nothing may read outside the buffers' memory: false when an index
    // lies past the index buffer or names a vertex outside the range.
    bool checkDrawRange(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount, UINT startIndex,
                        UINT primitiveCount, DrawRange& range) const;
    // The states, matrices and stages of a draw; how many stages are on.
    uint32_t applyDrawStates(const VertexLayout& layout);
    // The vertex arrays of the bound stream up to the highest vertex drawn;
    // lit holds the computed colours and must outlive the draw.
    void bindVertexArrays(const VertexLayout& layout, uint64_t highest, uint32_t stages,
                          std::vector<uint8_t>& lit);
    // With no lights the lit colour is emissive + ambient x the ambient
    // source; alpha comes from the diffuse source. Materials are never set,
    // so the material's own colours are 0.
    std::vector<uint8_t> litColors(const VertexLayout& layout, const uint8_t* base, size_t n) const;
    void applyRenderState(uint32_t state, DWORD value);
    void applyTransforms();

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
    CGlVertexBuffer* m_stream = nullptr;
    UINT m_stride = 0;
    CGlIndexBuffer* m_indices = nullptr;
    UINT m_baseVertex = 0;
    DWORD m_fvf = 0;
    GLuint m_black = 0;
    GLuint m_samplers[D3D_MAX_TEXTURE_STAGES] = {};
    std::set<CGlResource*> m_resources;
    bool m_currentFailed = false;
};

} // namespace d3d8
} // namespace platform
