/*
 * Starts Direct3D, lists the adapters with their display modes, opens the window with its device,
 * and then serves each frame by clearing, presenting and pumping messages. The calls build on each
 * other: create makes the object, initDirect3D fills the adapter table, and openWindow picks a
 * mode from it and hands over to createWindow, which in turn calls createDevice. Window messages
 * reach the object through a pointer kept in the window's user data and go to the event handler
 * first. The m_inactive flag links the two sides: handleMessage sets it on activation changes and
 * pumpMessages waits on it.
 */
#include "render/renderer.h"

#include "math/matrix.h"
#include "math/transform.h"
#include "render/texture.h"
#include "system/log.h"

#include <cmath>
#include <cstring>
#include <new>

CRenderer* g_renderer = nullptr;

namespace
{

// Registration and every CreateWindowEx call must use this same name, or the window cannot be
// created.
const char* const WINDOW_CLASS = "RealTime Orvane";

// Stands in when the application gives no handler; lives until the process ends.
CWindowEventHandler& defaultHandler()
{
    // Constructed on the first call, so it costs nothing while applications bring their own
    // handler.
    static CWindowEventHandler handler;
    return handler;
}

// A NaN fails the comparison and comes back unchanged, so findBestMode can still detect it in the
// summed distance.
float absf(float v)
{
    return v < 0.0f ? -v : v;
}

// The Win32 error codes the window calls set, for the log.
const char* win32ErrorText(DWORD error)
{
    switch (error)
    {
        case ERROR_SUCCESS:
            return "no error code";
        case ERROR_INVALID_PARAMETER:
            return "invalid parameter";
        case ERROR_MOD_NOT_FOUND:
            return "module not found";
        case ERROR_INVALID_WINDOW_HANDLE:
            return "invalid window handle";
        case ERROR_TLW_WITH_WSCHILD:
            return "a child window without a parent";
        case ERROR_CANNOT_FIND_WND_CLASS:
            return "window class not found";
        case ERROR_CLASS_ALREADY_EXISTS:
            return "window class already registered";
        default:
            return "unknown error";
    }
}

// Codes outside the list are still identifiable, because logD3dFailure prints the number beside
// the text.
const char* d3dErrorText(HRESULT result)
{
    switch (result)
    {
        case D3DERR_INVALIDCALL:
            return "D3DERR_INVALIDCALL";
        case D3DERR_NOTAVAILABLE:
            return "D3DERR_NOTAVAILABLE";
        case D3DERR_OUTOFVIDEOMEMORY:
            return "D3DERR_OUTOFVIDEOMEMORY";
        default:
            return "unknown result";
    }
}

// A failed Win32 call and the last error it left.
void logWin32Failure(const char* call)
{
    // Read before anything else: a later system call, even one made while logging, could overwrite
    // the thread's last error.
    const DWORD error = GetLastError();
    logError("Renderer: %s failed: error %lu (%s)\n", call, static_cast<unsigned long>(error),
             win32ErrorText(error));
}

void logD3dFailure(const char* call, HRESULT result)
{
    // The cast through 32 bits drops the sign of the HRESULT, so a failure prints as eight hex
    // digits even where long is wider.
    logError("Renderer: %s failed: 0x%08lX (%s)\n", call,
             static_cast<unsigned long>(static_cast<uint32_t>(result)), d3dErrorText(result));
}

} // namespace

// initDirect3D stores this in every mode record. A mode with depth 0 stays in the list, but in
// findBestMode a request for 32 bits then costs it 32 points.
uint32_t formatBits(D3DFORMAT format)
{
    switch (format)
    {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_X8L8V8U8:
        case D3DFMT_Q8W8V8U8:
        case D3DFMT_V16U16:
        case D3DFMT_W11V11U10:
            return 32;
        case D3DFMT_R8G8B8:
            return 24;
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8R3G3B2:
        case D3DFMT_X4R4G4B4:
        case D3DFMT_A8P8:
        case D3DFMT_A8L8:
        case D3DFMT_V8U8:
        case D3DFMT_L6V5U5:
            return 16;
        case D3DFMT_R3G3B2:
        case D3DFMT_A8:
        case D3DFMT_P8:
        case D3DFMT_L8:
        case D3DFMT_A4L4:
            return 8;
        default:
            return 0;
    }
}

CRenderer* CRenderer::create()
{
    // One renderer per process: a second would orphan the first.
    if (g_renderer)
    {
        logError("Renderer: a renderer exists already\n");
        return nullptr;
    }
    // Only the object is made here; Direct3D and the window need initDirect3D and openWindow
    // afterwards, in that order.
    g_renderer = new (std::nothrow) CRenderer();
    if (!g_renderer)
        logError("Renderer: out of memory\n");
    return g_renderer;
}

void CRenderer::release()
{
    if (g_renderer)
        delete g_renderer;
    // Cleared after the delete, so code that runs during destruction still finds the renderer
    // through this pointer.
    g_renderer = nullptr;
}

// The three binding flags start dirty so that the first draw sends its bindings even when they
// equal the initial null. Nothing here touches Direct3D or the window, so construction cannot fail
// halfway.
CRenderer::CRenderer()
    : m_window(nullptr), m_frameCount(0), m_frameRateClock(0), m_firstScene(true),
      m_framesPerSecond(0.0f), m_primitivesThisFrame(0), m_verticesThisFrame(0), m_windowKind(0),
      m_displayMode(), m_adapter(), m_device(nullptr), m_eventHandler(nullptr),
      m_vertexBuffer(nullptr), m_vertexBufferDirty(true), m_vertexShader(nullptr),
      m_vertexShaderDirty(true), m_indexBuffer(nullptr), m_indexBufferDirty(true),
      m_currentMaterial(nullptr), m_materialReleased(false), m_d3d(nullptr), m_adapters(nullptr),
      m_adapterCount(0), m_inactive(false)
{
    std::memset(m_renderStates, 0, sizeof(m_renderStates));
    // The zeros in the value caches are not device values. With the known flags false, a first
    // request to set a state to 0 is not mistaken for a repeat.
    std::memset(m_renderStateKnown, 0, sizeof(m_renderStateKnown));
    std::memset(m_stageStates, 0, sizeof(m_stageStates));
    std::memset(m_stageStateKnown, 0, sizeof(m_stageStateKnown));
    for (uint32_t i = 0; i < STAGES; ++i)
    {
        m_textures[i] = nullptr;
        m_textureKnown[i] = false;
    }
}

// Tears down in reverse order of dependence: console resources and back-buffer surfaces before the
// device, the device before the window it presents to, and the Direct3D object after its device.
// Each step tolerates a null member, so a renderer whose set-up stopped early is destroyed the
// same way.
CRenderer::~CRenderer()
{
    destroyTextConsole();
    m_backBuffer.release();
    if (m_device)
        m_device->Release();
    m_device = nullptr;
    if (m_window)
    {
        // The handler may already be gone with the application: the
        // destruction messages must not reach it.
        SetWindowLongPtr(m_window, GWLP_USERDATA, 0);
        DestroyWindow(m_window);
    }
    m_window = nullptr;
    if (m_d3d)
        m_d3d->Release();
    m_d3d = nullptr;
    ShowCursor(TRUE);
    // The count is non-zero only when the table was allocated, and a modes pointer may be null,
    // which delete[] accepts. m_adapter holds a copy of one of these pointers and must not free
    // it.
    for (uint32_t i = 0; i < m_adapterCount; ++i)
        delete[] m_adapters[i].modes;
    delete[] m_adapters;
    m_adapters = nullptr;
    m_adapterCount = 0;
    // Loaded textures stay valid until the process ends.
    m_textureList.clear();
}

// Fills m_adapters once. Trouble with one adapter's identity, caps or modes leaves that record
// partly empty and does not fail the call; only a missing Direct3D object or adapter table does.
bool CRenderer::initDirect3D()
{
    if (m_d3d)
    {
        logError("Renderer: Direct3D is initialised already\n");
        return false;
    }
    m_d3d = Direct3DCreate8(D3D_SDK_VERSION);
    if (!m_d3d)
    {
        logWin32Failure("Direct3DCreate8");
        return false;
    }
    const uint32_t count = m_d3d->GetAdapterCount();
    // No adapter still counts as success here; openWindow is the call that refuses to go on.
    if (count == 0)
        return true;
    m_adapters = new (std::nothrow) CAdapterInfo[count];
    if (!m_adapters)
    {
        logError("Renderer: out of memory for %u adapters\n", count);
        return false;
    }
    // Set only after the allocation succeeded: getAdapter, findBestMode and the destructor index
    // the table by this count alone.
    m_adapterCount = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        CAdapterInfo& a = m_adapters[i];
        // Gives the record a null mode list, a mode count of 0 and an empty description, so the
        // early continues below leave it valid.
        std::memset(&a, 0, sizeof(a));
        a.index = int32_t(i);
        D3DADAPTER_IDENTIFIER8 id;
        // The flag skips the driver's WHQL signature check, which can take noticeable time.
        if (SUCCEEDED(m_d3d->GetAdapterIdentifier(i, D3DENUM_NO_WHQL_LEVEL, &id)))
        {
            std::strncpy(a.description, id.Description, sizeof(a.description) - 1);
            // strncpy writes no terminator when the source fills the space.
            a.description[sizeof(a.description) - 1] = '\0';
        }
        // Unknown caps read as zero; the stage count is clamped where it is used.
        if (FAILED(m_d3d->GetDeviceCaps(i, D3DDEVTYPE_HAL, &a.caps)))
            std::memset(&a.caps, 0, sizeof(a.caps));
        const uint32_t modes = m_d3d->GetAdapterModeCount(i);
        if (modes == 0)
            continue;
        a.modes = new (std::nothrow) CDisplayMode[modes];
        if (!a.modes)
            continue;
        for (uint32_t j = 0; j < modes; ++j)
        {
            D3DDISPLAYMODE dm;
            if (FAILED(m_d3d->EnumAdapterModes(i, j, &dm)))
                continue;
            // Modes are packed: a failed query leaves no gap. If the second of three fails, the
            // others land at 0 and 1 and modeCount ends at 2, with room for three allocated.
            CDisplayMode& m = a.modes[a.modeCount];
            // The position in this list, which differs from Direct3D's own number j once a mode
            // was skipped.
            m.index = a.modeCount;
            m.width = dm.Width;
            m.height = dm.Height;
            m.refresh = dm.RefreshRate;
            m.format = dm.Format;
            m.bits = formatBits(dm.Format);
            ++a.modeCount;
        }
    }
    return true;
}

const CAdapterInfo* CRenderer::getAdapter(uint32_t index) const
{
    return index < m_adapterCount ? &m_adapters[index] : nullptr;
}

// Scores each mode by weighted differences and takes the lowest; on a tie the earlier mode wins.
// For 1024 x 768, 32 bits, 60 Hz, the same size at 16 bits scores 16, while 1152 x 864 at 32 bits
// scores 3 * 128 + 2 * 96 = 576, so size outweighs depth. The pointer returned leads into the
// renderer's own table.
CDisplayMode* CRenderer::findBestMode(uint32_t adapter, uint32_t width, uint32_t height,
                                      uint32_t bits, uint32_t refresh)
{
    if (adapter >= m_adapterCount || m_adapters[adapter].modeCount == 0)
        return nullptr;
    const CAdapterInfo& a = m_adapters[adapter];
    const float w = float(width);
    const float h = float(height);
    const float b = float(bits);
    const float r = float(refresh);
    // A height of 0 does not trap in floating point: it gives infinity, or NaN when the width is 0
    // too, and both flow into the distances below.
    const float aspect = w / h;
    CDisplayMode* best = nullptr;
    float bestDistance = 0.0f;
    for (uint32_t i = 0; i < a.modeCount; ++i)
    {
        CDisplayMode& m = a.modes[i];
        // The aspect term is small beside the pixel terms: 4:3 against 16:9 adds only about 1.8,
        // so it mainly separates modes that are otherwise close.
        const float distance = 4.0f * absf(aspect - float(m.width) / float(m.height)) +
                               absf(b - float(m.bits)) + absf(r - float(m.refresh)) +
                               2.0f * absf(h - float(m.height)) + 3.0f * absf(w - float(m.width));
        // A NaN distance (a side of 0) would beat nothing yet win as the first.
        if (std::isnan(distance))
            continue;
        if (!best || distance < bestDistance)
        {
            best = &m;
            bestDistance = distance;
        }
    }
    // The fallback applies when every distance was NaN, as for a request of 0 x 0. The list is
    // known to hold at least one mode here.
    return best ? best : &a.modes[0];
}

// Full screen needs a mode from the adapter's list; the other kinds take the requested size as it
// is, and exactMode has no effect on them.
bool CRenderer::openWindow(uint32_t width, uint32_t height, uint32_t bits, int windowKind,
                           bool exactMode, uint32_t deviceFlags, CWindowEventHandler* handler,
                           uint32_t refresh)
{
    if (m_adapterCount == 0 || !m_adapters)
    {
        logError("Renderer: no adapter to open a display on\n");
        return false;
    }
    if (windowKind != WINDOW_FULLSCREEN)
    {
        if (bits != 16 && bits != 24 && bits != 32)
        {
            logError("Renderer: a window of %u bits per pixel\n", bits);
            return false;
        }
        // The format is a placeholder that createDevice replaces with the desktop's. The record
        // may live on the stack because createWindow copies it.
        CDisplayMode mode = {0, width, height, bits, refresh, D3DFMT_UNKNOWN};
        return createWindow(&m_adapters[0], &mode, windowKind, deviceFlags, handler);
    }
    CDisplayMode* chosen = nullptr;
    if (exactMode)
    {
        const CAdapterInfo& a = m_adapters[0];
        // Stops at the first match. Modes can agree in all four numbers and differ in format, such
        // as the two 16-bit layouts R5G6B5 and X1R5G5B5; list order decides between them.
        for (uint32_t i = 0; i < a.modeCount && !chosen; ++i)
        {
            CDisplayMode& m = a.modes[i];
            if (m.width == width && m.height == height && m.bits == bits && m.refresh == refresh)
                chosen = &m;
        }
    }
    else
    {
        chosen = findBestMode(0, width, height, bits, refresh);
    }
    if (!chosen)
    {
        logError("Renderer: no display mode for %u x %u, %u bits, %u Hz%s\n", width, height, bits,
                 refresh, exactMode ? " exactly" : "");
        return false;
    }
    return createWindow(&m_adapters[0], chosen, WINDOW_FULLSCREEN, deviceFlags, handler);
}

// Binds the handler, registers the class, creates the window, then the device, and shows the
// window last. A failure on the way leaves what was already made in the members, for the
// destructor to free.
bool CRenderer::createWindow(CAdapterInfo* adapter, CDisplayMode* mode, int windowKind,
                             uint32_t deviceFlags, CWindowEventHandler* handler)
{
    if (!adapter || !mode)
    {
        logError("Renderer: a window without an adapter or a display mode\n");
        return false;
    }
    m_windowKind = windowKind;
    m_displayMode = *mode;
    // A shallow copy: its modes pointer still refers to the list owned by m_adapters.
    m_adapter = *adapter;

    // Creation already sends messages: the handler must be bound first.
    m_eventHandler = handler ? handler : &defaultHandler();
    m_eventHandler->setRenderer(this);

    HINSTANCE instance = GetModuleHandle(nullptr);
    WNDCLASSEX wc;
    std::memset(&wc, 0, sizeof(wc));
    // RegisterClassEx rejects a structure whose size field is not set.
    wc.cbSize = sizeof(wc);
    wc.style = CS_CLASSDC;
    wc.lpfnWndProc = &CRenderer::windowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = WINDOW_CLASS;
    if (!RegisterClassEx(&wc))
    {
        logWin32Failure("RegisterClassEx");
        return false;
    }

    const int w = int(mode->width);
    const int h = int(mode->height);
    HWND window = nullptr;
    switch (windowKind)
    {
        case WINDOW_FULLSCREEN:
            // The last argument, here and in the other kinds, reaches windowProc with WM_NCCREATE
            // and is how the window finds its renderer.
            window = CreateWindowEx(WS_EX_TOPMOST, WINDOW_CLASS, "", WS_POPUP, 0, 0, w, h,
                                    GetDesktopWindow(), nullptr, instance, this);
            break;
        case WINDOW_FRAMED:
            // CreateWindowEx takes the outer size, so borders and caption are added to the client
            // size. With a 3-pixel frame and a 19-pixel caption, 640 x 480 becomes 646 x 505.
            window = CreateWindowEx(0, WINDOW_CLASS, "", WS_OVERLAPPED, CW_USEDEFAULT,
                                    CW_USEDEFAULT, w + 2 * GetSystemMetrics(SM_CXDLGFRAME),
                                    h + 2 * GetSystemMetrics(SM_CYDLGFRAME) +
                                        GetSystemMetrics(SM_CYCAPTION),
                                    GetDesktopWindow(), nullptr, instance, this);
            break;
        case WINDOW_CHILD:
            window = CreateWindowEx(WS_EX_CLIENTEDGE, WINDOW_CLASS, "", WS_CHILD, 0, 0, w, h,
                                    GetDesktopWindow(), nullptr, instance, this);
            // Measures what the sunken edge took from the client area and enlarges the window by
            // that much. If 640 pixels leave a client width of 636, the new width is 2 * 640 - 636
            // = 644.
            if (window)
            {
                RECT client;
                if (GetClientRect(window, &client))
                    MoveWindow(window, 0, 0, 2 * w - (client.right - client.left),
                               2 * h - (client.bottom - client.top), FALSE);
            }
            break;
        // Stays invisible, but the device still needs a window handle to be created on.
        case WINDOW_HIDDEN:
            window = CreateWindowEx(0, WINDOW_CLASS, "", 0, 0, 0, w, h, GetDesktopWindow(), nullptr,
                                    instance, this);
            break;
        default:
            logError("Renderer: window kind %d\n", windowKind);
            return false;
    }
    if (!window)
    {
        logWin32Failure("CreateWindowEx");
        return false;
    }
    // Messages sent during creation arrive while this member is still null, so handleMessage works
    // with the window passed to it.
    m_window = window;

    if (!createDevice(deviceFlags))
        return false;
    // Shown only once the device exists, so a failed device never flashes an empty window.
    if (windowKind != WINDOW_HIDDEN)
    {
        ShowWindow(m_window, SW_SHOWDEFAULT);
        UpdateWindow(m_window);
    }
    // ShowCursor keeps a counter; the destructor's call raises it again.
    if (windowKind == WINDOW_FULLSCREEN)
        ShowCursor(FALSE);
    // Puts one black frame on the window before the application draws.
    clearColor(0, 0, 0);
    present();
    return true;
}

// Win32 calls a plain function, so the object is looked up in the window's user data. That slot is
// empty before WM_NCCREATE and after the destructor clears it; messages in both periods get
// default handling.
LRESULT CALLBACK CRenderer::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CRenderer* renderer = reinterpret_cast<CRenderer*>(GetWindowLongPtr(window, GWLP_USERDATA));
    if (!renderer)
    {
        if (message != WM_NCCREATE)
            return DefWindowProc(window, message, wParam, lParam);
        const CREATESTRUCT* cs = reinterpret_cast<const CREATESTRUCT*>(lParam);
        renderer = cs ? static_cast<CRenderer*>(cs->lpCreateParams) : nullptr;
        if (!renderer)
            return DefWindowProc(window, message, wParam, lParam);
        // From now on messages go straight to the object. WM_NCCREATE is passed on too, and its
        // answer must be non-zero or Windows abandons the window; both the default procedure and a
        // handled message satisfy that.
        SetWindowLongPtr(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(renderer));
    }
    return renderer->handleMessage(window, message, wParam, lParam);
}

LRESULT CRenderer::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_eventHandler)
        return DefWindowProc(window, message, wParam, lParam);
    // The handler can swallow any message, with effects on the engine's own state: if it takes
    // WM_ACTIVATE, m_inactive keeps its old value.
    if (m_eventHandler->onMessage(message, wParam, lParam))
        return 1;
    switch (message)
    {
        case WM_SIZE:
            // The low word is the client width and the high word the height: 0x01E00280 means 640
            // x 480.
            return m_eventHandler->onSize(int(wParam), LOWORD(lParam), HIWORD(lParam));
        case WM_ACTIVATE:
            // Only the low word holds the activation state; the high word tells whether the window
            // is minimised and must not enter the comparison.
            m_inactive = LOWORD(wParam) == WA_INACTIVE;
            return DefWindowProc(window, message, wParam, lParam);
        case WM_CLOSE:
            // Not DefWindowProc: closing must not destroy the window.
            return m_eventHandler->onClose();
        case WM_SETCURSOR:
            // A null cursor hides the pointer over the window, whatever its kind; returning 1
            // keeps Windows from setting the class's arrow again.
            SetCursor(nullptr);
            return 1;
        case WM_KEYDOWN:
            return m_eventHandler->onKeyDown(int(wParam));
        case WM_CHAR:
            return m_eventHandler->onChar(int(wParam));
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

// Builds the presentation parameters, tries the kinds of vertex processing in turn, takes hold of
// the back buffer and depth surface, and sets the starting states and matrices. It relies on
// m_window, m_windowKind, m_displayMode and m_adapter, which createWindow fills first.
bool CRenderer::createDevice(uint32_t deviceFlags)
{
    D3DPRESENT_PARAMETERS pp;
    std::memset(&pp, 0, sizeof(pp));
    pp.Flags = (deviceFlags & DEVICE_LOCKABLE_BACKBUFFER) ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    pp.BackBufferCount = (deviceFlags & DEVICE_TWO_BACKBUFFERS) ? 2 : 1;
    // Direct3D makes and binds the depth buffer itself; GetDepthStencilSurface below picks it up.
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = (deviceFlags & DEVICE_D24S8) ? D3DFMT_D24S8 : D3DFMT_D16;
    const UINT adapter = UINT(m_adapter.index);
    if (m_windowKind == WINDOW_FULLSCREEN)
    {
        pp.BackBufferWidth = m_displayMode.width;
        pp.BackBufferHeight = m_displayMode.height;
        pp.BackBufferFormat = m_displayMode.format;
        pp.Windowed = FALSE;
        pp.FullScreen_RefreshRateInHz = m_displayMode.refresh;
        pp.FullScreen_PresentationInterval =
            (deviceFlags & DEVICE_VSYNC) ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;
    }
    else
    {
        // In a window the back buffer must use the desktop's format. Its width and height stay 0,
        // which makes Direct3D take them from the window's client area.
        D3DDISPLAYMODE desktop;
        const HRESULT result = m_d3d->GetAdapterDisplayMode(adapter, &desktop);
        if (FAILED(result))
        {
            logD3dFailure("GetAdapterDisplayMode", result);
            return false;
        }
        pp.BackBufferFormat = desktop.Format;
        // Keeps the recorded format true to the device; the recorded bits remain those the caller
        // asked for.
        m_displayMode.format = desktop.Format;
        pp.Windowed = TRUE;
        if (deviceFlags & DEVICE_WINDOW_VSYNC)
            pp.SwapEffect = D3DSWAPEFFECT_COPY_VSYNC;
    }

    static const DWORD candidates[] = {D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       D3DCREATE_MIXED_VERTEXPROCESSING,
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING};
    static const char* const candidateCalls[] = {"CreateDevice (hardware vertex processing)",
                                                 "CreateDevice (mixed vertex processing)",
                                                 "CreateDevice (software vertex processing)"};
    // The flags choose where in the list to start, and later entries serve as fallbacks: mixed
    // falls back to software, while software has none. The software flag wins when both are given.
    size_t first = 0;
    if (deviceFlags & DEVICE_SOFTWARE_VERTICES)
        first = 2;
    else if (deviceFlags & DEVICE_MIXED_VERTICES)
        first = 1;
    for (size_t i = first; i < 3 && !m_device; ++i)
    {
        // A failed attempt may have filled in parameters: each starts afresh.
        D3DPRESENT_PARAMETERS attempt = pp;
        IDirect3DDevice8* device = nullptr;
        const HRESULT result = m_d3d->CreateDevice(adapter, D3DDEVTYPE_HAL, m_window, candidates[i],
                                                   &attempt, &device);
        // Setting m_device also ends the loop, so the first kind that works is kept.
        if (SUCCEEDED(result) && device)
            m_device = device;
        else
            logD3dFailure(candidateCalls[i], result);
    }
    if (!m_device)
        return false;

    IDirect3DSurface8* surface = nullptr;
    IDirect3DSurface8* depth = nullptr;
    // Both calls add a reference to the surface they return, which has to be released on every
    // path.
    const bool haveSurface = SUCCEEDED(m_device->GetRenderTarget(&surface)) && surface;
    const bool haveDepth = SUCCEEDED(m_device->GetDepthStencilSurface(&depth)) && depth;
    // Whichever surface was obtained is released before the device, and m_device goes back to null
    // so that later calls see no device.
    if (!haveSurface || !haveDepth)
    {
        logError("Renderer: the device has no %s\n",
                 haveSurface ? "depth buffer" : "render target");
        // Without its back buffer the device cannot be drawn to or measured.
        if (haveSurface)
            surface->Release();
        if (haveDepth)
            depth->Release();
        m_device->Release();
        m_device = nullptr;
        return false;
    }
    m_backBuffer.set(surface, depth);

    setDefaultStates();

    CTransform identity;
    setMatrix(D3DTS_WORLD, identity);
    setMatrix(D3DTS_VIEW, identity);
    CMatrix4x4 zero;
    std::memset(zero.m, 0, sizeof(zero.m));
    // With an all-zero projection, transformed vertices collapse to zero, so callers must set a
    // real one before drawing in 3D.
    setTransformRaw(D3DTS_PROJECTION, zero);
    // Relies on the eight texture transform types having consecutive values.
    for (uint32_t t = D3DTS_TEXTURE0; t <= D3DTS_TEXTURE7; ++t)
        setMatrix(D3DTRANSFORMSTATETYPE(t), identity);
    return true;
}

void CRenderer::clear(uint32_t flags, uint8_t r, uint8_t g, uint8_t b, float z, uint32_t stencil)
{
    // Makes clearing before openWindow, or after a failed one, a harmless no-op.
    if (!m_device)
        return;
    // Packs the colour as 0x00RRGGBB: (255, 128, 0) gives 0x00FF8000.
    const D3DCOLOR color = (D3DCOLOR(r) << 16) | (D3DCOLOR(g) << 8) | D3DCOLOR(b);
    m_device->Clear(0, nullptr, flags, color, z, stencil);
}

void CRenderer::clearColor(uint8_t r, uint8_t g, uint8_t b)
{
    // The depth and stencil values are ignored, since the flags select the colour target alone.
    clear(D3DCLEAR_TARGET, r, g, b, 0.0f, 0);
}

void CRenderer::clearZ(float z)
{
    clear(D3DCLEAR_ZBUFFER, 0, 0, 0, z, 0);
}

// The rate is averaged over at least half a second: 30 calls in 500 ms give 30 / 500 * 1000 = 60.
// The clock starts at 0, so the very first call measures from the system's tick origin and in
// practice just starts the first interval.
void CRenderer::present()
{
    ++m_frameCount;
    const uint32_t now = GetTickCount();
    // Unsigned: correct across the 32-bit wrap of the tick count.
    const uint32_t elapsed = now - m_frameRateClock;
    if (elapsed >= 500)
    {
        m_framesPerSecond = float(m_frameCount) / float(elapsed) * 1000.0f;
        m_frameCount = 0;
        m_frameRateClock = now;
    }
    if (m_device)
        m_device->Present(nullptr, nullptr, nullptr, nullptr);
}

// Handles at most one queued message per call once the window is active, so it has to be called
// every frame to keep up with the queue. Closing runs through here: WM_CLOSE calls onClose, whose
// default posts the quit message that makes a later call return false.
bool CRenderer::pumpMessages(bool waitWhenInactive)
{
    bool quit = false;
    MSG msg;
    // GetMessage blocks, so an inactive application uses no processor time. The dispatched
    // messages include the activation change that clears m_inactive and ends the loop.
    while (m_inactive && waitWhenInactive)
    {
        const BOOL result = GetMessage(&msg, nullptr, 0, 0);
        // On an error the message was not filled in and must not be dispatched.
        if (result == -1)
            continue;
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        // WM_QUIT belongs to no window, so dispatching it above has no effect and it must be
        // recognised here.
        if (msg.message == WM_QUIT)
        {
            quit = true;
            break;
        }
    }
    // Does not wait, so an active application goes on to draw its frame. This also runs after a
    // quit seen in the loop, and nothing here resets that result.
    if (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
        if (msg.message == WM_QUIT)
            quit = true;
    }
    return !quit;
}
