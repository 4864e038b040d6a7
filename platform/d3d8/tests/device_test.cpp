// The device over GL on the offscreen driver, through a window of the Win32 layer.
#include "gl_matrix.h"
#include "platform/d3d8.h"
#include "platform/win32.h"

#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

const char* const CLASS_NAME = "d3d8 device test";

// Gives each test a fresh window and Direct3D object. The test creates the device itself, because
// the parameters differ from case to case. TearDown releases whatever m_device still points to, so
// a test that releases the device on its own must set the pointer to null afterwards.
class D3d8Device : public ::testing::Test
{
protected:
    // A failed ASSERT leaves at once and skips the test body, but TearDown still runs, so it may
    // find any of the later pointers null.
    void SetUp() override
    {
        WNDCLASSEX wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = CLASS_NAME;
        ASSERT_NE(RegisterClassEx(&wc), 0);
        // Back buffers asked for with size 0 take their size from this window, and the tests
        // expect exactly 320 x 240 from it.
        m_window = CreateWindowEx(0, CLASS_NAME, "", 0, 0, 0, 320, 240, GetDesktopWindow(), nullptr,
                                  GetModuleHandle(nullptr), nullptr);
        ASSERT_NE(m_window, nullptr);
        m_d3d = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(m_d3d, nullptr);
    }

    void TearDown() override
    {
        // The device goes first, since it was made from the Direct3D object and draws to the
        // window. A count of 0 shows that nothing still holds a reference to it.
        if (m_device)
        {
            EXPECT_EQ(m_device->Release(), 0u);
        }
        if (m_d3d)
        {
            EXPECT_EQ(m_d3d->Release(), 0u);
        }
        if (m_window)
            DestroyWindow(m_window);
        // The next test registers the same name again, so the class has to be gone by then, and
        // its window before it.
        UnregisterClass(CLASS_NAME, nullptr);
    }

    // Width and height stay 0, which asks for the window's client size. Tests that use readBack
    // must pass lockable as true, because a back buffer without the flag refuses LockRect.
    static D3DPRESENT_PARAMETERS windowed(D3DFORMAT depth, bool lockable)
    {
        D3DPRESENT_PARAMETERS pp = {};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_FLIP;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = depth;
        pp.Flags = lockable ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
        return pp;
    }

    // Takes pp by reference because CreateDevice writes the chosen size back into it. m_device
    // should be null before the call: an earlier device would be lost when the pointer is
    // overwritten.
    HRESULT create(D3DPRESENT_PARAMETERS& pp, DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING)
    {
        return m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, behaviour, &pp, &m_device);
    }

    // The back buffer's B, G, R, A bytes, top row first.
    std::vector<uint8_t> readBack(UINT& width, UINT& height)
    {
        // Stays empty when the render target cannot be fetched or locked. In the first case width
        // and height are left untouched as well, so callers start them at 0.
        std::vector<uint8_t> pixels;
        IDirect3DSurface8* surface = nullptr;
        if (m_device->GetRenderTarget(&surface) != D3D_OK)
            return pixels;
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        width = desc.Width;
        height = desc.Height;
        D3DLOCKED_RECT locked;
        if (surface->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK)
        {
            for (UINT y = 0; y < height; ++y)
            {
                // Rows are Pitch bytes apart, which may be more than the width * 4 bytes of pixels
                // in them, so each row is copied on its own to give a tightly packed result.
                const uint8_t* row = static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch;
                pixels.insert(pixels.end(), row, row + width * 4);
            }
            surface->UnlockRect();
        }
        // GetRenderTarget handed out a reference, and it has to be returned on the failed lock
        // path too.
        surface->Release();
        return pixels;
    }

    // Pixels that differ from b, g, r (alpha ignored).
    static size_t countOther(const std::vector<uint8_t>& pixels, uint8_t b, uint8_t g, uint8_t r)
    {
        // An empty vector gives 0, just like a perfect match, so a caller that expects 0 has to
        // check the size first.
        size_t n = 0;
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            if (pixels[i] != b || pixels[i + 1] != g || pixels[i + 2] != r)
                ++n;
        return n;
    }

    // Null means there is nothing to clean up; TearDown tests each of the three.
    HWND m_window = nullptr;
    IDirect3D8* m_d3d = nullptr;
    IDirect3DDevice8* m_device = nullptr;
};

} // namespace

TEST_F(D3d8Device, WindowedBackBufferTakesTheClientSizeAndStartsBlack)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D24S8, true);
    ASSERT_EQ(create(pp), D3D_OK);
    // The parameters went in with size 0 and come back with the size the device settled on.
    EXPECT_EQ(pp.BackBufferWidth, 320u);
    EXPECT_EQ(pp.BackBufferHeight, 240u);
    UINT w = 0;
    UINT h = 0;
    const std::vector<uint8_t> pixels = readBack(w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);
    // Must come before the colour check, which an empty read would pass.
    ASSERT_EQ(pixels.size(), size_t(320 * 240 * 4));
    EXPECT_EQ(countOther(pixels, 0, 0, 0), 0u);
}

TEST_F(D3d8Device, BackBufferHasExactlyTheRequestedSize)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, true);
    // Differs from the 320 x 240 window in both directions, so a buffer that took the window's
    // size would be noticed.
    pp.BackBufferWidth = 100;
    pp.BackBufferHeight = 50;
    ASSERT_EQ(create(pp), D3D_OK);
    UINT w = 0;
    UINT h = 0;
    // The call fills w and h, which the next two lines then check.
    EXPECT_EQ(readBack(w, h).size(), size_t(100 * 50 * 4));
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 50u);
    // The automatic depth buffer must follow the back buffer's size, not the window's, and keep
    // the requested format.
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(m_device->GetDepthStencilSurface(&depth), D3D_OK);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(depth->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_D16);
    EXPECT_EQ(desc.Width, 100u);
    D3DLOCKED_RECT locked;
    // D3DFMT_D16 is not a lockable depth format; D3DFMT_D16_LOCKABLE is the one meant for that.
    EXPECT_NE(depth->LockRect(&locked, nullptr, 0), D3D_OK);
    depth->Release();
}

TEST_F(D3d8Device, ClearIgnoresTheWriteMasksAndReadsAsBgr)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D24S8, true);
    ASSERT_EQ(create(pp), D3D_OK);
    // With mask 0 no drawing may change a colour, yet a clear must still fill the whole target.
    // The 0xF round shows the same result with writing enabled.
    for (DWORD mask : {DWORD(0xF), DWORD(0)})
    {
        ASSERT_EQ(m_device->SetRenderState(D3DRS_COLORWRITEENABLE, mask), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE), D3D_OK);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                                  0x00FF8000, 1.0f, 0),
                  D3D_OK);
        UINT w = 0;
        UINT h = 0;
        const std::vector<uint8_t> pixels = readBack(w, h);
        ASSERT_FALSE(pixels.empty());
        // 0x00FF8000 is red 255, green 128 and blue 0, and lies in memory as the bytes 0, 128,
        // 255.
        EXPECT_EQ(countOther(pixels, 0, 128, 255), 0u) << "mask " << mask;
        // The clear puts the state's mask back.
        GLboolean color[4];
        // Asks GL itself, not the device's record: the clear has to open the mask for its own
        // work, and leaving it open would let later draws write colours the state forbids.
        glGetBooleanv(GL_COLOR_WRITEMASK, color);
        EXPECT_EQ(color[0] != 0, mask != 0);
        // Back to black, so the second round cannot pass on the colour left by the first.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    }
}

TEST_F(D3d8Device, RectangleClearCountsRowsFromTheTop)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, true);
    ASSERT_EQ(create(pp), D3D_OK);
    // The fields are x1, y1, x2, y2 with the right and bottom edges outside: 10 columns by 5 rows.
    // GL counts rows from the bottom, so without a flip the blue would land in rows 235 to 239.
    const D3DRECT top = {10, 0, 20, 5};
    ASSERT_EQ(m_device->Clear(1, &top, D3DCLEAR_TARGET, 0x000000FF, 1.0f, 0), D3D_OK);
    UINT w = 0;
    UINT h = 0;
    const std::vector<uint8_t> pixels = readBack(w, h);
    ASSERT_EQ(w, 320u);
    size_t blue = 0;
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
        {
            // Byte 0 of a pixel is blue, the only channel this clear sets.
            const uint8_t* p = &pixels[(y * w + x) * 4];
            const bool inside = x >= 10 && x < 20 && y < 5;
            EXPECT_EQ(p[0], inside ? 255 : 0) << x << "," << y;
            blue += p[0] == 255;
        }
    // 10 * 5 pixels, counted apart from the position check above.
    EXPECT_EQ(blue, 50u);
}

TEST_F(D3d8Device, ClearRefusesBuffersTheDeviceHasNot)
{
    // D16 has depth but no stencil bits, so a depth clear works and a stencil clear is refused.
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
    ASSERT_EQ(create(pp), D3D_OK);
    EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    EXPECT_NE(m_device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3D_OK);
    // A count of 1 promises a rectangle, but the pointer is null.
    EXPECT_NE(m_device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    // Not lockable: the back buffer cannot be read.
    IDirect3DSurface8* surface = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(&surface), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_NE(surface->LockRect(&locked, nullptr, 0), D3D_OK);
    surface->Release();
}

TEST_F(D3d8Device, WrittenPixelsSurviveUnlock)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, true);
    ASSERT_EQ(create(pp), D3D_OK);
    IDirect3DSurface8* surface = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(&surface), D3D_OK);
    // Left 5, top 2, right 7, bottom 3, with right and bottom outside: the two pixels (5, 2) and
    // (6, 2). They share one row, so the 8 bytes can be copied without regard to the pitch.
    const RECT r = {5, 2, 7, 3};
    D3DLOCKED_RECT locked;
    ASSERT_EQ(surface->LockRect(&locked, &r, 0), D3D_OK);
    // For a partial lock pBits points at the rectangle's own first pixel, not at the start of the
    // surface.
    uint8_t* p = static_cast<uint8_t*>(locked.pBits);
    const uint8_t pixel[8] = {1, 2, 3, 255, 40, 50, 60, 255};
    std::memcpy(p, pixel, 8);
    EXPECT_NE(surface->LockRect(&locked, nullptr, 0), D3D_OK); // already locked
    ASSERT_EQ(surface->UnlockRect(), D3D_OK);
    surface->Release();
    UINT w = 0;
    UINT h = 0;
    const std::vector<uint8_t> pixels = readBack(w, h);
    // Pixel (5, 2) starts at byte (2 * 320 + 5) * 4 = 2580. Three bytes are compared because the
    // fourth is the unused X of X8R8G8B8.
    EXPECT_EQ(std::memcmp(&pixels[(2 * w + 5) * 4], pixel, 3), 0);
    EXPECT_EQ(std::memcmp(&pixels[(2 * w + 6) * 4], pixel + 4, 3), 0);
    // Exactly the two written pixels differ from black, so the unlock wrote back nothing outside
    // the rectangle.
    EXPECT_EQ(countOther(pixels, 0, 0, 0), 2u);
}

TEST_F(D3d8Device, PresentSucceedsEveryTime)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
    ASSERT_EQ(create(pp), D3D_OK);
    // Null arguments present the whole back buffer to the device's own window. Repeating it takes
    // the device past its single back buffer.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
}

TEST_F(D3d8Device, CreationRefusesBadParameters)
{
    // Each case starts from parameters that are otherwise accepted and spoils one thing, either
    // the behaviour flags or one field through edit, so a refusal can be traced to that one cause.
    // The lambdas capture nothing, which lets them convert to plain function pointers.
    struct Case
    {
        const char* what;
        DWORD behaviour;
        void (*edit)(D3DPRESENT_PARAMETERS&);
    } cases[] = {
        {"no vertex processing", 0, [](D3DPRESENT_PARAMETERS&) {}},
        {"two kinds of processing",
         D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS&) {}},
        {"stencil-less lockable depth", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_D16_LOCKABLE; }},
        {"a palette back buffer", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_P8; }},
        {"four back buffers", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 4; }},
        {"full screen of size 0", D3DCREATE_HARDWARE_VERTEXPROCESSING,
         [](D3DPRESENT_PARAMETERS& p) { p.Windowed = FALSE; }},
    };
    for (const Case& c : cases)
    {
        // Made anew for each case, so neither an earlier edit nor a value written back by
        // CreateDevice carries over.
        D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
        c.edit(pp);
        EXPECT_NE(create(pp, c.behaviour), D3D_OK) << c.what;
        // A failed creation must leave the pointer null, or TearDown would call Release on it.
        EXPECT_EQ(m_device, nullptr) << c.what;
    }
    // Every single kind is accepted.
    for (DWORD flag : {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING,
                       D3DCREATE_HARDWARE_VERTEXPROCESSING})
    {
        D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
        ASSERT_EQ(create(pp, flag), D3D_OK) << flag;
        // Released inside the loop, so each kind is tried with no other device alive.
        EXPECT_EQ(m_device->Release(), 0u);
        // Keeps TearDown from releasing the device a second time after the last round.
        m_device = nullptr;
    }
}

TEST_F(D3d8Device, StatesAreRecordedAndOutOfRangeNumbersRefused)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
    ASSERT_EQ(create(pp), D3D_OK);
    DWORD v = 0;
    // The first reads happen before any set and so see the starting values. ZENABLE is TRUE
    // because windowed asks for an automatic depth buffer.
    ASSERT_EQ(m_device->GetRenderState(D3DRS_LIGHTING, &v), D3D_OK);
    EXPECT_EQ(v, DWORD(TRUE));
    ASSERT_EQ(m_device->GetRenderState(D3DRS_ZENABLE, &v), D3D_OK);
    EXPECT_EQ(v, DWORD(D3DZB_TRUE));
    ASSERT_EQ(m_device->SetRenderState(D3DRS_FOGCOLOR, 0x00FF00FF), D3D_OK);
    ASSERT_EQ(m_device->GetRenderState(D3DRS_FOGCOLOR, &v), D3D_OK);
    EXPECT_EQ(v, 0x00FF00FFu);
    EXPECT_NE(m_device->SetRenderState(D3DRENDERSTATETYPE(173), 1), D3D_OK);

    // Only stage 0 starts active; stage 1 is disabled.
    ASSERT_EQ(m_device->GetTextureStageState(0, D3DTSS_COLOROP, &v), D3D_OK);
    EXPECT_EQ(v, DWORD(D3DTOP_MODULATE));
    ASSERT_EQ(m_device->GetTextureStageState(1, D3DTSS_COLOROP, &v), D3D_OK);
    EXPECT_EQ(v, DWORD(D3DTOP_DISABLE));
    ASSERT_EQ(m_device->SetTextureStageState(7, D3DTSS_RESULTARG, D3DTA_TEMP), D3D_OK);
    ASSERT_EQ(m_device->GetTextureStageState(7, D3DTSS_RESULTARG, &v), D3D_OK);
    EXPECT_EQ(v, DWORD(D3DTA_TEMP));
    // Stages run from 0 to 7 and types from 1 to D3DTSS_RESULTARG, which is 28. These three calls
    // step just outside: stage 8, type 29 and type 0.
    EXPECT_NE(m_device->SetTextureStageState(8, D3DTSS_COLOROP, 1), D3D_OK);
    EXPECT_NE(m_device->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(29), 1), D3D_OK);
    EXPECT_NE(m_device->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(0), 1), D3D_OK);

    EXPECT_EQ(m_device->SetTexture(7, nullptr), D3D_OK);
    EXPECT_NE(m_device->SetTexture(8, nullptr), D3D_OK);
    // A value that is not null beforehand, so the null below proves that GetTexture wrote it. The
    // pointer is never followed.
    IDirect3DBaseTexture8* t = reinterpret_cast<IDirect3DBaseTexture8*>(1);
    ASSERT_EQ(m_device->GetTexture(0, &t), D3D_OK);
    EXPECT_EQ(t, nullptr);
}

TEST_F(D3d8Device, TransformsReachGlAsModelViewAndProjection)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
    ASSERT_EQ(create(pp), D3D_OK);
    // World moves by (1, 2, 3) and view doubles x. Vectors are rows here, so world applies first
    // and the product's translation is (2, 2, 3). The opposite order would leave x at 1, which is
    // how a swapped product shows.
    D3DMATRIX world = platform::d3d8::identityMatrix();
    world._41 = 1.0f;
    world._42 = 2.0f;
    world._43 = 3.0f;
    D3DMATRIX view = platform::d3d8::identityMatrix();
    view._11 = 2.0f;
    D3DMATRIX proj = platform::d3d8::identityMatrix();
    proj._33 = 0.5f;
    ASSERT_EQ(m_device->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &proj), D3D_OK);
    // Type 4 lies between PROJECTION, which is 3, and TEXTURE0, which is 16, and names no
    // transform.
    EXPECT_NE(m_device->SetTransform(D3DTRANSFORMSTATETYPE(4), &world), D3D_OK);
    ASSERT_EQ(m_device->SetTransform(D3DTS_TEXTURE7, &view), D3D_OK);

    D3DMATRIX back;
    // Read back byte for byte: the device has to keep what the caller set, whatever form it hands
    // to GL.
    ASSERT_EQ(m_device->GetTransform(D3DTS_WORLD, &back), D3D_OK);
    EXPECT_EQ(std::memcmp(&back, &world, sizeof(back)), 0);
    ASSERT_EQ(m_device->GetTransform(D3DTS_TEXTURE7, &back), D3D_OK);
    EXPECT_EQ(std::memcmp(&back, &view, sizeof(back)), 0);

    float mv[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    // GL has one matrix where the device has two, so world and view arrive multiplied. Rows of a
    // row-vector matrix lie in memory just as columns of GL's do, so the 16 floats are compared in
    // order without a transpose.
    const D3DMATRIX expected = platform::d3d8::multiply(world, view);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(mv[i], (&expected.m[0][0])[i]) << i;
    // The translation went through the view's x scale: GL's column-major
    // element 12 is the device's _41.
    EXPECT_FLOAT_EQ(mv[12], 2.0f);
    float p[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    // Unlike the model view, the projection reaches GL changed. The expected matrix is built with
    // the same helpers and the back buffer's 320 x 240, so this checks that the device applies
    // them, not that their arithmetic is right.
    const D3DMATRIX glProj =
        platform::d3d8::topRowFirst(platform::d3d8::glProjection(proj, 320, 240));
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(p[i], (&glProj.m[0][0])[i]) << i;
}

TEST_F(D3d8Device, SurfacesOutliveTheirDeviceWithoutGl)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D24S8, true);
    ASSERT_EQ(create(pp), D3D_OK);
    IDirect3DSurface8* surface = nullptr;
    ASSERT_EQ(m_device->GetRenderTarget(&surface), D3D_OK);
    // The count is 0 although a surface is still held: surfaces do not keep their device alive.
    EXPECT_EQ(m_device->Release(), 0u);
    m_device = nullptr;
    D3DLOCKED_RECT locked;
    // The buffer was created lockable, so the refusal comes from the device being gone. The
    // description needs no device and can still be read.
    EXPECT_NE(surface->LockRect(&locked, nullptr, 0), D3D_OK);
    D3DSURFACE_DESC desc;
    EXPECT_EQ(surface->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(surface->Release(), 0u);
}

TEST_F(D3d8Device, BuffersLockInsideThemselvesAndDrawsReadOnlyWhatIsThere)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
    ASSERT_EQ(create(pp), D3D_OK);
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    // A buffer of 0 bytes is refused and the output pointer stays null.
    EXPECT_NE(m_device->CreateVertexBuffer(0, 0, D3DFVF_XYZRHW, D3DPOOL_MANAGED, &vb), D3D_OK);
    EXPECT_EQ(vb, nullptr);
    // XYZRHW is four floats, 16 bytes a vertex, so this holds 4 vertices in 64 bytes; the index
    // buffer holds 6 indices of 2 bytes.
    ASSERT_EQ(m_device->CreateVertexBuffer(4 * 16, 0, D3DFVF_XYZRHW, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(m_device->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);

    struct Lock
    {
        UINT offset, size;
        bool ok;
    };
    // Size 0 locks from the offset to the end. 16 + 48 = 64 just fits, 49 is one byte too many and
    // offset 65 starts past the end. In the last case 0xFFFFFFF0 + 32 wraps round to 16 in 32
    // bits, so a check that merely adds the two would let it through.
    for (const Lock& l : {Lock{0, 0, true}, Lock{16, 48, true}, Lock{16, 0, true},
                          Lock{16, 49, false}, Lock{65, 0, false}, Lock{0xFFFFFFF0u, 32, false}})
    {
        // Not null beforehand, so a refused lock has to clear the pointer to pass.
        BYTE* data = reinterpret_cast<BYTE*>(1);
        EXPECT_EQ(vb->Lock(l.offset, l.size, &data, 0) == D3D_OK, l.ok)
            << l.offset << " " << l.size;
        EXPECT_EQ(data != nullptr, l.ok);
        if (l.ok)
            vb->Unlock();
    }

    BYTE* v = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &v, 0), D3D_OK);
    const float corners[4][4] = {
        {0, 0, 0.5f, 1}, {8, 0, 0.5f, 1}, {8, 8, 0.5f, 1}, {0, 8, 0.5f, 1}};
    std::memcpy(v, corners, sizeof(corners));
    vb->Unlock();
    BYTE* i = nullptr;
    ASSERT_EQ(ib->Lock(0, 0, &i, 0), D3D_OK);
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 4}; // the last names vertex 4 of 4
    std::memcpy(i, indices, sizeof(indices));
    ib->Unlock();
    // Shows that a draw without a stream, vertex format or indices is an error and not a crash.
    // The three calls after it supply them.
    EXPECT_NE(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 1), D3D_OK)
        << "nothing bound yet";
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 16), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZRHW), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(ib, 0), D3D_OK);

    struct Draw
    {
        D3DPRIMITIVETYPE type;
        UINT minIndex, vertices, start, count;
        bool ok;
    };
    // A triangle list reads 3 indices per primitive, a strip or fan count + 2 and a line strip
    // count + 1. For 0xFFFFFFFF lines that last sum wraps to 0 in 32 bits, which must not pass as
    // an empty draw. A count of 0 is accepted and draws nothing.
    const Draw draws[] = {
        {D3DPT_TRIANGLELIST, 0, 4, 0, 1, true},
        {D3DPT_TRIANGLELIST, 0, 4, 0, 2, false}, // index 4 is past the buffer
        {D3DPT_TRIANGLELIST, 0, 3, 0, 1, true},  // 0, 1, 2 within three vertices
        {D3DPT_TRIANGLELIST, 1, 3, 0, 1, false}, // index 0 under the minimum
        {D3DPT_TRIANGLELIST, 0, 4, 4, 1, false}, // indices 4..6 past 6 indices
        {D3DPT_TRIANGLESTRIP, 0, 4, 0, 2, true}, // 0, 1, 2, 0
        {D3DPT_TRIANGLEFAN, 0, 4, 0, 5, false},  // 7 indices of 6
        {D3DPT_LINESTRIP, 0, 4, 0, 0xFFFFFFFFu, false},
        {D3DPRIMITIVETYPE(7), 0, 4, 0, 1, false},
        {D3DPT_POINTLIST, 0, 4, 0, 0, true},
    };
    for (const Draw& d : draws)
        EXPECT_EQ(m_device->DrawIndexedPrimitive(d.type, d.minIndex, d.vertices, d.start,
                                                 d.count) == D3D_OK,
                  d.ok)
            << int(d.type) << " " << d.start << " " << d.count;
    // Only the base changes, from 0 to 1; buffer and indices stay as they were.
    ASSERT_EQ(m_device->SetIndices(ib, 1), D3D_OK);
    // The base vertex is added to every index: 0, 1, 2 name vertices 1 to 3;
    // 0, 2, 0 after them name 1, 3, 1, and 2, 0, 4 reach vertex 5.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 1), D3D_OK);
    EXPECT_NE(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 3, 1), D3D_OK);
    EXPECT_NE(m_device->SetVertexShader(0x1), D3D_OK) << "no position";

    // The device holds its own references to bound buffers, so they must be unbound before the
    // Release calls below can return 0.
    ASSERT_EQ(m_device->SetStreamSource(0, nullptr, 0), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(nullptr, 0), D3D_OK);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
}

TEST_F(D3d8Device, TexturesCheckTheirLevelsAndUnknownStateValuesAreIgnored)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
    ASSERT_EQ(create(pp), D3D_OK);
    IDirect3DTexture8* t = nullptr;
    // The widths 64, 32, 16, 8, 4, 2 and 1 make 7 levels, so an eighth has no size left.
    EXPECT_NE(m_device->CreateTexture(64, 16, 8, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK)
        << "64 x 16 has 7 levels";
    EXPECT_NE(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(64, 16, 7, 0, D3DFMT_L8, D3DPOOL_MANAGED, &t), D3D_OK);
    EXPECT_EQ(t->GetLevelCount(), 7u);
    D3DSURFACE_DESC desc;
    // 64 >> 6 is 1 but 16 >> 6 is 0, and each side is held at 1 or more.
    ASSERT_EQ(t->GetLevelDesc(6, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 1u) << "never 0";
    EXPECT_EQ(desc.Height, 1u);
    D3DLOCKED_RECT locked;
    // Level 4 is 64 >> 4 = 4 pixels wide and L8 takes one byte a pixel, hence the pitch of 4.
    ASSERT_EQ(t->LockRect(4, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(locked.Pitch, 4);
    EXPECT_NE(t->LockRect(3, &locked, nullptr, 0), D3D_OK) << "one lock at a time";
    // Only the level that was locked can be unlocked, and this refused call must leave the lock on
    // level 4 in place for the next one.
    EXPECT_NE(t->UnlockRect(3), D3D_OK);
    EXPECT_EQ(t->UnlockRect(4), D3D_OK);
    // Levels are numbered 0 to 6.
    EXPECT_NE(t->LockRect(7, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(t->Release(), 0u);

    DWORD value = 0;
    // NONE differs from the starting value CCW, so the read below can tell a value that was kept
    // from one reset to the default.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    EXPECT_NE(m_device->SetRenderState(D3DRS_CULLMODE, 9), D3D_OK);
    ASSERT_EQ(m_device->GetRenderState(D3DRS_CULLMODE, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DCULL_NONE)) << "the unknown value was ignored";
    // Texture operations end at 26 and address modes begin at 1, so both values are just outside
    // their range.
    EXPECT_NE(m_device->SetTextureStageState(0, D3DTSS_COLOROP, 27), D3D_OK);
    EXPECT_NE(m_device->SetTextureStageState(0, D3DTSS_ADDRESSU, 0), D3D_OK);
    EXPECT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADDSMOOTH), D3D_OK)
        << "known, drawn as MODULATE";
}

TEST_F(D3d8Device, TexturesAndBuffersOutliveTheirDeviceWithoutGl)
{
    D3DPRESENT_PARAMETERS pp = windowed(D3DFMT_D16, false);
    ASSERT_EQ(create(pp), D3D_OK);
    IDirect3DTexture8* bound = nullptr;
    IDirect3DTexture8* locked = nullptr;
    IDirect3DVertexBuffer8* vb = nullptr;
    IDirect3DIndexBuffer8* ib = nullptr;
    // The two textures play different parts: one is bound to the device when it ends, the other
    // has a level locked at that moment.
    ASSERT_EQ(m_device->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &bound),
              D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(8, 8, 2, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &locked),
              D3D_OK);
    ASSERT_EQ(m_device->CreateVertexBuffer(64, 0, D3DFVF_XYZRHW, D3DPOOL_MANAGED, &vb), D3D_OK);
    ASSERT_EQ(m_device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib), D3D_OK);
    // Bound ones are held by the device too; a level stays locked across its end.
    ASSERT_EQ(m_device->SetTexture(0, bound), D3D_OK);
    ASSERT_EQ(m_device->SetStreamSource(0, vb, 16), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(ib, 0), D3D_OK);
    D3DLOCKED_RECT rect;
    ASSERT_EQ(locked->LockRect(0, &rect, nullptr, 0), D3D_OK);
    IDirect3DSurface8* level = nullptr;
    // A level's surface is held as well, to be locked once the device is gone.
    ASSERT_EQ(bound->GetSurfaceLevel(0, &level), D3D_OK);

    // The device gives up the references it took through SetTexture, SetStreamSource and
    // SetIndices, while those of the test remain.
    EXPECT_EQ(m_device->Release(), 0u);
    m_device = nullptr;

    // The device's memory is gone: nothing below may reach it (the sanitizer
    // build sees any access) or a context that no longer exists.
    std::memset(rect.pBits, 0x55, size_t(rect.Pitch) * 8);
    // The lock began under the device and ends without it, so the unlock has to succeed without
    // sending the pixels to GL.
    EXPECT_EQ(locked->UnlockRect(0), D3D_OK);
    // Unlike the back buffer, a texture level can still be locked now, and so can the vertex
    // buffer below.
    ASSERT_EQ(level->LockRect(&rect, nullptr, 0), D3D_OK);
    EXPECT_EQ(level->UnlockRect(), D3D_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    EXPECT_EQ(vb->Unlock(), D3D_OK);
    // Each of these is the last reference. A count above 0 for bound, vb or ib would mean the
    // device kept its own when it ended.
    EXPECT_EQ(level->Release(), 0u);
    EXPECT_EQ(bound->Release(), 0u);
    EXPECT_EQ(locked->Release(), 0u);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(ib->Release(), 0u);
}
