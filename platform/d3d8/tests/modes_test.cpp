/*
 * Checks the pure helpers for display modes and matrices with literal values, then the real
 * Direct3D object on top of them. The mode tests feed SDL modes to buildModeList and desktopMode
 * and compare whole results, order included. The object test expects the same fixed list back
 * through the adapter calls, which holds when SDL runs on its offscreen driver. The matrix tests
 * push points through the results instead of comparing elements, so they pin down the row-vector
 * convention.
 */
#include "gl_matrix.h"
#include "modes.h"
#include "platform/d3d8.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using platform::d3d8::buildModeList;
using platform::d3d8::SdlMode;

// Has to stand at global scope: the == of std::vector finds it by argument-dependent lookup on
// D3DDISPLAYMODE, which would not look inside the unnamed namespace below.
bool operator==(const D3DDISPLAYMODE& a, const D3DDISPLAYMODE& b)
{
    return a.Width == b.Width && a.Height == b.Height && a.RefreshRate == b.RefreshRate &&
           a.Format == b.Format;
}

namespace
{

// The order matters, since the tests compare position by position: size ascending, and within a
// size the 16-bit format before the 32-bit one.
const std::vector<D3DDISPLAYMODE> fixedModes = {
    {640, 480, 60, D3DFMT_R5G6B5},  {640, 480, 60, D3DFMT_X8R8G8B8},
    {800, 600, 60, D3DFMT_R5G6B5},  {800, 600, 60, D3DFMT_X8R8G8B8},
    {1024, 768, 60, D3DFMT_R5G6B5}, {1024, 768, 60, D3DFMT_X8R8G8B8},
};

} // namespace

TEST(D3d8Modes, OffscreenZeroModeIsDroppedLeavingTheFixedList)
{
    // What SDL's offscreen driver reports: one 0 x 0 mode of unknown format.
    EXPECT_TRUE(buildModeList({{0, 0, 0, SDL_PIXELFORMAT_UNKNOWN}}) == fixedModes);
    EXPECT_TRUE(buildModeList({}) == fixedModes);
}

TEST(D3d8Modes, FilteredSortedAndWithoutDuplicates)
{
    const std::vector<SdlMode> sdl = {
        {1280, 1024, 75, SDL_PIXELFORMAT_RGB888},
        {640, 0, 60, SDL_PIXELFORMAT_RGB888},   // a zero side
        {800, 600, 60, SDL_PIXELFORMAT_INDEX8}, // a format no mode has
        {640, 480, 60, SDL_PIXELFORMAT_RGB888}, // already in the fixed list
        {640, 480, 75, SDL_PIXELFORMAT_RGB565},
        {1280, 1024, 60, SDL_PIXELFORMAT_RGB888},
    };
    // Sorted by width, height, format and then refresh rate, which is why 640 x 480 at 75 Hz in
    // R5G6B5 precedes 60 Hz in X8R8G8B8. Three of the six inputs drop out, and the other three
    // join the six fixed modes to make nine.
    std::vector<D3DDISPLAYMODE> expected = {
        {640, 480, 60, D3DFMT_R5G6B5},     {640, 480, 75, D3DFMT_R5G6B5},
        {640, 480, 60, D3DFMT_X8R8G8B8},   {800, 600, 60, D3DFMT_R5G6B5},
        {800, 600, 60, D3DFMT_X8R8G8B8},   {1024, 768, 60, D3DFMT_R5G6B5},
        {1024, 768, 60, D3DFMT_X8R8G8B8},  {1280, 1024, 60, D3DFMT_X8R8G8B8},
        {1280, 1024, 75, D3DFMT_X8R8G8B8},
    };
    EXPECT_TRUE(buildModeList(sdl) == expected);
}

TEST(D3d8Modes, DesktopIsAlwaysX8R8G8B8)
{
    // A refresh rate of 0 means unknown and becomes 60; the 16-bit source format is replaced as
    // well.
    const SdlMode sdl = {1920, 1080, 0, SDL_PIXELFORMAT_RGB565};
    const D3DDISPLAYMODE d = platform::d3d8::desktopMode(&sdl);
    EXPECT_EQ(d.Width, 1920u);
    EXPECT_EQ(d.Height, 1080u);
    EXPECT_EQ(d.RefreshRate, 60u);
    EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
    // With no usable size the desktop falls back to 1024 x 768, a size that is also in the fixed
    // list.
    const SdlMode none = {0, 0, 0, SDL_PIXELFORMAT_UNKNOWN};
    EXPECT_TRUE(platform::d3d8::desktopMode(&none) ==
                (D3DDISPLAYMODE{1024, 768, 60, D3DFMT_X8R8G8B8}));
}

TEST(D3d8Object, OffscreenAdapterModesAndCaps)
{
    EXPECT_EQ(Direct3DCreate8(219), nullptr);
    IDirect3D8* d3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    ASSERT_EQ(d3d->GetAdapterCount(), 1u);

    D3DADAPTER_IDENTIFIER8 id;
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, D3DENUM_NO_WHQL_LEVEL, &id), D3D_OK);
    EXPECT_GT(std::strlen(id.Description), 0u);
    EXPECT_LT(std::strlen(id.Description), 256u);
    EXPECT_NE(d3d->GetAdapterIdentifier(1, 0, &id), D3D_OK);

    ASSERT_EQ(d3d->GetAdapterModeCount(0), UINT(fixedModes.size()));
    EXPECT_EQ(d3d->GetAdapterModeCount(1), 0u);
    for (UINT i = 0; i < fixedModes.size(); ++i)
    {
        D3DDISPLAYMODE m;
        ASSERT_EQ(d3d->EnumAdapterModes(0, i, &m), D3D_OK);
        EXPECT_TRUE(m == fixedModes[i]) << i;
    }
    D3DDISPLAYMODE m;
    // The index one past the end must fail, because callers may enumerate until an error instead
    // of asking for the count.
    EXPECT_NE(d3d->EnumAdapterModes(0, UINT(fixedModes.size()), &m), D3D_OK);

    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &m), D3D_OK);
    EXPECT_TRUE(m == (D3DDISPLAYMODE{1024, 768, 60, D3DFMT_X8R8G8B8}));

    D3DCAPS8 caps;
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_NE(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_NE(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), D3D_OK);

    // Starts as a non-null dummy so that the null check below proves the failing CreateDevice
    // wrote to the output.
    IDirect3DDevice8* device = reinterpret_cast<IDirect3DDevice8*>(1);
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    // Not a window of the Win32 layer.
    EXPECT_NE(d3d->CreateDevice(0, D3DDEVTYPE_HAL, reinterpret_cast<HWND>(12345),
                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3D_OK);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(d3d->Release(), 0u);
}

namespace
{

// p * m for a row vector p.
void transform(const D3DMATRIX& m, const float p[4], float out[4])
{
    for (int c = 0; c < 4; ++c)
        out[c] = p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + p[3] * m.m[3][c];
}

} // namespace

TEST(D3d8Matrix, ProductAppliesTheLeftMatrixFirst)
{
    D3DMATRIX translate = platform::d3d8::identityMatrix();
    translate._41 = 5.0f;
    D3DMATRIX scale = platform::d3d8::identityMatrix();
    scale._11 = 2.0f;
    const float p[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    float out[4];
    // Translating first gives (1 + 5) * 2 = 12; the opposite order would give 1 * 2 + 5 = 7, so
    // the result tells the two apart.
    transform(platform::d3d8::multiply(translate, scale), p, out);
    EXPECT_FLOAT_EQ(out[0], 12.0f); // (1 + 5) * 2
}

TEST(D3d8Matrix, ProjectionKeepsDepthAndMovesHalfAPixel)
{
    // A device-style projection: depth 0 at z = 1, 1 at z = 11 (w = z).
    D3DMATRIX proj = {};
    proj._11 = 1.0f;
    proj._22 = 1.0f;
    proj._33 = 1.1f;
    proj._34 = 1.0f;
    proj._43 = -1.1f;
    // Normalised coordinates span 2 units over 640 pixels, so half a pixel is 1/640 across and
    // 1/480 down, and down is negative y in GL.
    const D3DMATRIX gl = platform::d3d8::glProjection(proj, 640, 480);
    struct Case
    {
        // The device depth is 1.1 - 1.1 / z: 0 at z = 1, 1 at z = 11 and about 0.917 at z = 6,
        // which shows that the curve between the ends is kept too.
        float z, deviceDepth;
    } cases[] = {{1.0f, 0.0f}, {11.0f, 1.0f}, {6.0f, 1.1f - 1.1f / 6.0f}};
    for (const Case& c : cases)
    {
        const float p[4] = {0.0f, 0.0f, c.z, 1.0f};
        float d[4];
        float g[4];
        transform(proj, p, d);
        transform(gl, p, g);
        EXPECT_NEAR(d[2] / d[3], c.deviceDepth, 1e-5f);
        // GL's window depth (ndc + 1) / 2 equals the device's depth.
        EXPECT_NEAR((g[2] / g[3] + 1.0f) / 2.0f, c.deviceDepth, 1e-5f) << c.z;
        // The centre moves right and down by half a pixel of 640 x 480.
        EXPECT_NEAR(g[0] / g[3], 1.0f / 640.0f, 1e-6f);
        EXPECT_NEAR(g[1] / g[3], -1.0f / 480.0f, 1e-6f);
    }
}
