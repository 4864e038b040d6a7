// The engine's one renderer: the Direct3D object and device, the adapters
// with their display modes, the window, and the render-state caches.
#pragma once

#include "platform/d3d8.h"
#include "platform/win32.h"
#include "render/render_target.h"
#include "render/text_grid.h"
#include "render/window.h"

#include <cstdint>
#include <string>
#include <vector>

class CTexture;
class CTransform;
class CMatrix4x4;
class CVertexBuffer;
class CIndexBuffer;
class CMaterial;
class CTextureMaterial;
class CVertexArray;
class CImage;
struct CVertexFormat;

// A programmable vertex shader: its first operation gives the device handle.
// The engine has none of its own; every caller binds null (the FVF).
class IVertexShader
{
public:
    virtual DWORD getHandle() = 0;
    virtual ~IVertexShader() {}
};

// Device flags of CRenderer::openWindow. DEVICE_VSYNC acts in full screen
// only; DEVICE_WINDOW_VSYNC asks a window's presents to wait for the
// vertical retrace too, where the driver offers it.
enum
{
    DEVICE_VSYNC = 1,
    DEVICE_LOCKABLE_BACKBUFFER = 2,
    DEVICE_D24S8 = 4,
    DEVICE_SOFTWARE_VERTICES = 8,
    DEVICE_MIXED_VERTICES = 0x10,
    DEVICE_TWO_BACKBUFFERS = 0x20,
    DEVICE_WINDOW_VSYNC = 0x40,
};

struct CDisplayMode
{
    uint32_t index; // position in its adapter's list
    uint32_t width;
    uint32_t height;
    uint32_t bits; // from the format; 0 for a format without a known depth
    uint32_t refresh;
    D3DFORMAT format;
};

struct CAdapterInfo
{
    int32_t index;
    char description[256];
    CDisplayMode* modes; // owned by the renderer
    uint32_t modeCount;
    D3DCAPS8 caps; // of the HAL device
};

// Bits per pixel of a display format; 0 for a format outside the table.
uint32_t formatBits(D3DFORMAT format);

class CRenderer
{
public:
    // The one renderer, stored in g_renderer. Null when allocation fails or
    // a renderer already exists.
    static CRenderer* create();
    // Destroys g_renderer, if any, and clears it.
    static void release();

    virtual ~CRenderer();

    // The Direct3D object and the adapter and mode records. False when
    // called again or when there is no Direct3D.
    bool initDirect3D();
    // The adapter's mode nearest to the request; null when the adapter does
    // not exist or has no modes.
    CDisplayMode* findBestMode(uint32_t adapter, uint32_t width, uint32_t height, uint32_t bits,
                               uint32_t refresh);
    // Chooses the mode on adapter 0, creates the window and the device.
    bool openWindow(uint32_t width, uint32_t height, uint32_t bits, int windowKind, bool exactMode,
                    uint32_t deviceFlags, CWindowEventHandler* handler, uint32_t refresh);

    // One clear of the whole target; the colour's alpha is 0.
    void clear(uint32_t flags, uint8_t r, uint8_t g, uint8_t b, float z, uint32_t stencil);
    void clearColor(uint8_t r, uint8_t g, uint8_t b);
    void clearZ(float z);
    // Counts the frame, updates the frame rate at most every 500 ms, presents.
    void present();
    // Handles pending window messages (waiting while the window is inactive
    // when asked); false once the quit message was seen.
    bool pumpMessages(bool waitWhenInactive);

    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // Converts an engine transform; VIEW is inverted and re-axed.
    void setMatrix(D3DTRANSFORMSTATETYPE type, const CTransform& transform);
    // The 16 floats with the third row negated (the projection).
    void setTransformRaw(D3DTRANSFORMSTATETYPE type, const CMatrix4x4& matrix);

    // Cached state setters: a value equal to the cached one makes no device
    // call. Numbers outside the caches are refused and read as 0 / null.
    void setRenderState(D3DRENDERSTATETYPE state, uint32_t value);
    uint32_t getRenderState(D3DRENDERSTATETYPE state) const;
    void setTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value);
    uint32_t getTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type) const;
    void setTexture(uint32_t stage, CTexture* texture);
    CTexture* getTexture(uint32_t stage) const;

    // Starts a scene and the frame's counters.
    void beginScene();
    void endScene();
    // Lazy bindings: sent to the device by the next drawIndexed.
    void setVertexBuffer(CVertexBuffer* buffer);
    // Null always marks the format dirty: it follows the bound vertex buffer.
    void setVertexShader(IVertexShader* shader);
    void setIndexBuffer(CIndexBuffer* buffer);
    // Sends the pending bindings, counts, draws. Nothing is drawn without a
    // bound vertex and index buffer.
    void drawIndexed(uint32_t startIndex, uint32_t primitiveCount, D3DPRIMITIVETYPE type);
    // Makes a material current, lazily; null means no material.
    void useMaterial(CMaterial* material);
    // Ends a material's use; its states stay set until another is used.
    void releaseMaterial(CMaterial* material);
    CMaterial* getCurrentMaterial() const { return m_currentMaterial; }
    CVertexBuffer* getVertexBuffer() const { return m_vertexBuffer; }
    CIndexBuffer* getIndexBuffer() const { return m_indexBuffer; }

    // Null when the device refuses the buffer or the size overflows.
    CVertexBuffer* createVertexBuffer(CVertexFormat format);
    CIndexBuffer* createIndexBuffer(uint32_t count, uint32_t flags, bool use32);
    // A new texture from an image; the caller owns it. Null on failure.
    CTexture* createTexture(CImage* image, uint32_t mipLevels);
    // The shared texture of that name (compared without regard to case),
    // loaded on first use; null on failure.
    CTexture* loadTexture(const char* name, uint32_t mipLevels);
    // Loaded textures, in creation order.
    uint32_t getTextureCount() const { return uint32_t(m_textureList.size()); }

    // Objects about to be destroyed: the caches and bindings drop them, so
    // that a new object at the same address never passes for the old one.
    void forgetMaterial(CMaterial* material);
    void forgetTexture(CTexture* texture);
    void forgetVertexBuffer(CVertexBuffer* buffer);
    void forgetIndexBuffer(CIndexBuffer* buffer);

    // The text console: a grid of 8 x 16 cells over the back buffer in the
    // built-in VGA font. Set-up failures leave it off; then printing and
    // drawing do nothing.
    void initTextConsole();
    void setupTextConsole(uint32_t columns, uint32_t rows);
    void releaseTextConsole();
    void clearText();
    void printText(uint32_t column, uint32_t row, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Inside a scene: every written cell, over the frame when blended.
    void drawText(bool blended);
    const CTextGrid& getTextGrid() const { return m_textGrid; }
    CTexture* getTextFontTexture() const { return m_textFontTexture; }
    CTextureMaterial* getTextMaterial(bool blended) const
    {
        return blended ? m_textBlendedMaterial : m_textOpaqueMaterial;
    }
    CVertexBuffer* getTextVertexBuffer() const { return m_textVertexBuffer; }
    CIndexBuffer* getTextIndexBuffer() const { return m_textIndexBuffer; }

    IDirect3DDevice8* getDevice() const { return m_device; }
    HWND getWindow() const { return m_window; }
    int getWindowKind() const { return m_windowKind; }
    const CDisplayMode& getDisplayMode() const { return m_displayMode; }
    IRenderTarget* getBackBuffer() { return &m_backBuffer; }
    uint32_t getAdapterCount() const { return m_adapterCount; }
    const CAdapterInfo* getAdapter(uint32_t index) const;
    bool isInactive() const { return m_inactive; }
    float getFramesPerSecond() const { return m_framesPerSecond; }
    uint32_t getPrimitivesThisFrame() const { return m_primitivesThisFrame; }
    uint32_t getVerticesThisFrame() const { return m_verticesThisFrame; }

private:
    CRenderer();
    CRenderer(const CRenderer&) = delete;
    CRenderer& operator=(const CRenderer&) = delete;

    bool createWindow(CAdapterInfo* adapter, CDisplayMode* mode, int windowKind,
                      uint32_t deviceFlags, CWindowEventHandler* handler);
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    bool createDevice(uint32_t deviceFlags);
    void setDefaultStates();
    // The stages the adapter can texture at once, within 1 to 8.
    uint32_t stageCount() const;

    static constexpr uint32_t STAGES = D3D_MAX_TEXTURE_STAGES;

    HWND m_window;
    uint32_t m_frameCount;
    uint32_t m_frameRateClock;
    bool m_firstScene;
    float m_framesPerSecond;
    uint32_t m_primitivesThisFrame;
    uint32_t m_verticesThisFrame;
    int m_windowKind;
    CDisplayMode m_displayMode;
    CAdapterInfo m_adapter;
    IDirect3DDevice8* m_device;
    CWindowEventHandler* m_eventHandler;
    CVertexBuffer* m_vertexBuffer;
    bool m_vertexBufferDirty;
    IVertexShader* m_vertexShader;
    bool m_vertexShaderDirty;
    CIndexBuffer* m_indexBuffer;
    bool m_indexBufferDirty;
    CBackBufferTarget m_backBuffer;
    CMaterial* m_currentMaterial;
    bool m_materialReleased;
    IDirect3D8* m_d3d;
    CAdapterInfo* m_adapters;
    uint32_t m_adapterCount;
    // An entry is known once the defaults or a setter gave it a value; until
    // then the first setter call always reaches the device.
    uint32_t m_renderStates[D3DRS_COUNT];
    bool m_renderStateKnown[D3DRS_COUNT];
    uint32_t m_stageStates[STAGES][D3DTSS_COUNT];
    bool m_stageStateKnown[STAGES][D3DTSS_COUNT];
    CTexture* m_textures[STAGES];
    bool m_textureKnown[STAGES];
    struct LoadedTexture
    {
        std::string name; // the whole name asked for
        CTexture* texture;
    };
    std::vector<LoadedTexture> m_textureList;
    bool m_inactive;

    bool createTextFont();
    void destroyTextConsole();

    // The font texture and the materials are made once and reused by every
    // later set-up.
    CTexture* m_textFontTexture = nullptr;
    CTextureMaterial* m_textOpaqueMaterial = nullptr;
    CTextureMaterial* m_textBlendedMaterial = nullptr;
    CTextGrid m_textGrid;
    CVertexBuffer* m_textVertexBuffer = nullptr;
    CIndexBuffer* m_textIndexBuffer = nullptr;
    CVertexArray* m_textVertexCopy = nullptr;
};

// The engine's one renderer; set by CRenderer::create, cleared by CRenderer::release.
extern CRenderer* g_renderer;
