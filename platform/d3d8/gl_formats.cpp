/*
 * Translates D3D surface and vertex formats into GL enums and byte offsets. Colour and texture
 * lookups share one table whose flags say where a format may be used, while depth formats go
 * through a switch. The vertex side walks the FVF bits in their memory order and adds up offsets.
 * Failure is reported by a false return or by a layout left invalid, so callers must test that
 * before using the results.
 */
#include "gl_formats.h"

namespace platform
{
namespace d3d8
{
namespace
{

struct FormatEntry
{
    D3DFORMAT format;
    PixelFormat pixels;
    bool backBuffer;
    bool texture;
};

// A format can suit one use only: X1R5G5B5 is a back buffer format but no texture, and the
// luminance and alpha formats are the reverse.
const FormatEntry FORMATS[] = {
    // The filler byte is not alpha: an opaque image stays opaque.
    {D3DFMT_X8R8G8B8, {GL_RGB8, GL_BGRA, GL_UNSIGNED_BYTE, 4}, true, true},
    {D3DFMT_A8R8G8B8, {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4}, true, true},
    {D3DFMT_R5G6B5, {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2}, true, true},
    {D3DFMT_X1R5G5B5, {GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2}, true, false},
    {D3DFMT_L8, {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE, 1}, false, true},
    {D3DFMT_A8L8, {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2}, false, true},
    {D3DFMT_A8, {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE, 1}, false, true},
};

} // namespace

bool colorFormat(D3DFORMAT f, PixelFormat& out)
{
    for (const FormatEntry& e : FORMATS)
    {
        if (e.format == f && e.backBuffer)
        {
            out = e.pixels;
            return true;
        }
    }
    // On a miss, out keeps whatever the caller had in it.
    return false;
}

bool textureFormat(D3DFORMAT f, PixelFormat& out)
{
    for (const FormatEntry& e : FORMATS)
    {
        if (e.format == f && e.texture)
        {
            out = e.pixels;
            return true;
        }
    }
    return false;
}

bool depthFormat(D3DFORMAT f, GLenum& internal, bool& stencil)
{
    // Set before the switch, so it is defined even on failure, whereas internal is written only on
    // success.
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

VertexLayout layoutOf(DWORD fvf)
{
    // Starts out invalid, and the early returns leave it so. Example: XYZ, normal, diffuse and one
    // texture set give offsets 12, 24 and 28 and a stride of 36.
    VertexLayout l;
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
    // The count field can hold more than 8, which would run past texCoord in the loop below.
    if (l.sets > 8)
        return l;
    for (UINT i = 0; i < l.sets; ++i, offset += 8)
        l.texCoord[i] = offset;
    l.stride = offset;
    l.valid = true;
    return l;
}

} // namespace d3d8
} // namespace platform
