/*
 * Fills a table with the values a new device starts from and maps transform types to table slots.
 * The table is cleared first and then only the states with a nonzero or noteworthy default are
 * written, so the order matters. Float states are stored as their bit patterns in the same DWORD
 * slots as the integer ones.
 */
#include "states.h"

#include <cstring>

namespace platform
{
namespace d3d8
{
namespace
{

// Copies the bits and does not convert the value: 1.0f becomes 0x3F800000, where a cast would give
// 1.
DWORD floatBits(float f)
{
    DWORD d;
    std::memcpy(&d, &f, sizeof(d));
    return d;
}

} // namespace

void defaultStates(DeviceStates& s, bool autoDepth)
{
    // States not named below keep this 0, such as D3DRS_ALPHABLENDENABLE, which is therefore off.
    std::memset(&s, 0, sizeof(s));
    DWORD* r = s.render;
    r[D3DRS_ZENABLE] = autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
    r[D3DRS_FILLMODE] = D3DFILL_SOLID;
    r[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    r[D3DRS_ZWRITEENABLE] = TRUE;
    r[D3DRS_LASTPIXEL] = TRUE;
    r[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    r[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    r[D3DRS_CULLMODE] = D3DCULL_CCW;
    r[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    r[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    r[D3DRS_FOGSTART] = floatBits(0.0f);
    r[D3DRS_FOGEND] = floatBits(1.0f);
    r[D3DRS_FOGDENSITY] = floatBits(1.0f);
    r[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    r[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    r[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    r[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    r[D3DRS_STENCILMASK] = 0xFFFFFFFFu;
    r[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
    r[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    r[D3DRS_CLIPPING] = TRUE;
    r[D3DRS_LIGHTING] = TRUE;
    r[D3DRS_COLORVERTEX] = TRUE;
    r[D3DRS_LOCALVIEWER] = TRUE;
    r[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    r[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    r[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    r[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    r[D3DRS_POINTSIZE] = floatBits(1.0f);
    r[D3DRS_POINTSIZE_MIN] = floatBits(0.0f);
    r[D3DRS_POINTSCALE_A] = floatBits(1.0f);
    r[D3DRS_POINTSCALE_B] = floatBits(0.0f);
    r[D3DRS_POINTSCALE_C] = floatBits(0.0f);
    r[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    r[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
    r[D3DRS_PATCHSEGMENTS] = floatBits(1.0f);
    r[D3DRS_POINTSIZE_MAX] = floatBits(64.0f);
    r[D3DRS_COLORWRITEENABLE] = 0xF;
    r[D3DRS_TWEENFACTOR] = floatBits(0.0f);
    r[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    r[D3DRS_POSITIONORDER] = 1;

    for (DWORD i = 0; i < D3D_MAX_TEXTURE_STAGES; ++i)
    {
        DWORD* t = s.stage[i];
        // Only stage 0 is active at the start; the disabled colour operation of stage 1 ends the
        // chain there.
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage reads the texture coordinate set of its own number.
        t[D3DTSS_TEXCOORDINDEX] = i;
        t[D3DTSS_ADDRESSU] = D3DTADDRESS_WRAP;
        t[D3DTSS_ADDRESSV] = D3DTADDRESS_WRAP;
        t[D3DTSS_ADDRESSW] = D3DTADDRESS_WRAP;
        t[D3DTSS_MAGFILTER] = D3DTEXF_POINT;
        t[D3DTSS_MINFILTER] = D3DTEXF_POINT;
        t[D3DTSS_MIPFILTER] = D3DTEXF_NONE;
        t[D3DTSS_MAXANISOTROPY] = 1;
        t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        t[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
}

// Asks transformSlot, so the accepted types and the types with a slot cannot drift apart.
bool validTransform(uint32_t type)
{
    return transformSlot(type) >= 0;
}

int transformSlot(uint32_t type)
{
    if (type == D3DTS_WORLD)
        return 0;
    if (type == D3DTS_VIEW)
        return 1;
    if (type == D3DTS_PROJECTION)
        return 2;
    // TEXTURE3 gives 3 + 3 = 6 and TEXTURE7 gives 10, the last of the 11 slots.
    if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7)
        return 3 + int(type - D3DTS_TEXTURE0);
    // Not an index: callers must check for it before they touch a table.
    return -1;
}

} // namespace d3d8
} // namespace platform
