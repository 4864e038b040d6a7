// The render-state, stage-state and texture caches, their defaults, and the
// transforms in the device's terms.
#include "math/matrix.h"
#include "math/transform.h"
#include "render/renderer.h"
#include "render/texture.h"

#include <cstring>

namespace
{

// Passes a float through the device's integer state interface unchanged: the bits are copied, not
// the value converted. 1.0f becomes 0x3F800000, where a cast would give 1 and the device would
// read a tiny number.
uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// One row of the default tables. The state number serves both as the device's argument and as the
// index into the cache arrays.
struct StateValue
{
    uint32_t state;
    uint32_t value;
};

// setDefaultStates indexes the cache with these numbers without a range check, so each must stay
// below D3DRS_COUNT. States the device reads as floats must go through floatBits. A state left out
// of the table stays unknown to the cache, and its first setRenderState is then sent whatever its
// value.
const StateValue DEFAULT_RENDER_STATES[] = {
    {D3DRS_ZENABLE, D3DZB_TRUE},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_ZBIAS, 0},
    {D3DRS_ZFUNC, D3DCMP_LESS},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_LIGHTING, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_FOGCOLOR, 0x00FF00FF},
    {D3DRS_FOGSTART, floatBits(0.0f)},
    {D3DRS_FOGEND, floatBits(0.0f)},
    {D3DRS_FOGDENSITY, floatBits(0.0f)},
    {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_CLIPPING, FALSE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_MULTISAMPLEANTIALIAS, FALSE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_EDGEANTIALIAS, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_LINEPATTERN, 0},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_POINTSIZE, floatBits(1.0f)},
    {D3DRS_POINTSIZE_MIN, floatBits(1.0f)},
    {D3DRS_POINTSIZE_MAX, floatBits(1.0f)},
    {D3DRS_POINTSPRITEENABLE, FALSE},
    {D3DRS_POINTSCALEENABLE, FALSE},
    {D3DRS_POINTSCALE_A, floatBits(1.0f)},
    {D3DRS_POINTSCALE_B, floatBits(0.0f)},
    {D3DRS_POINTSCALE_C, floatBits(0.0f)},
    {D3DRS_COLORWRITEENABLE, 15},
    {D3DRS_TWEENFACTOR, floatBits(0.0f)},
    {D3DRS_PATCHEDGESTYLE, D3DPATCHEDGE_DISCRETE},
    {D3DRS_PATCHSEGMENTS, floatBits(0.0f)},
    {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_AMBIENT, 0},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_TEXTUREFACTOR, 0},
    {D3DRS_NORMALIZENORMALS, FALSE},
};

// Applied alike to each stage in use. With both operations disabled no stage contributes until one
// is switched on, and with a coordinate index of 0 they all read the first texture coordinate set.
// The two-coordinate transform flag makes the texture matrices count, which is why createDevice
// loads them too.
const StateValue DEFAULT_STAGE_STATES[] = {
    {D3DTSS_TEXCOORDINDEX, 0},
    {D3DTSS_COLOROP, D3DTOP_DISABLE},
    {D3DTSS_COLORARG1, D3DTA_TEXTURE},
    {D3DTSS_COLORARG2, D3DTA_DIFFUSE},
    {D3DTSS_ALPHAOP, D3DTOP_DISABLE},
    {D3DTSS_ALPHAARG1, D3DTA_TEXTURE},
    {D3DTSS_ALPHAARG2, D3DTA_DIFFUSE},
    {D3DTSS_BUMPENVMAT00, 0},
    {D3DTSS_BUMPENVMAT01, 0},
    {D3DTSS_BUMPENVMAT10, 0},
    {D3DTSS_BUMPENVMAT11, 0},
    {D3DTSS_ADDRESSU, D3DTADDRESS_WRAP},
    {D3DTSS_ADDRESSV, D3DTADDRESS_WRAP},
    {D3DTSS_ADDRESSW, D3DTADDRESS_WRAP},
    {D3DTSS_BORDERCOLOR, 0},
    {D3DTSS_MAGFILTER, D3DTEXF_LINEAR},
    {D3DTSS_MINFILTER, D3DTEXF_LINEAR},
    {D3DTSS_MIPFILTER, D3DTEXF_LINEAR},
    {D3DTSS_MIPMAPLODBIAS, floatBits(-1.0f)},
    {D3DTSS_MAXMIPLEVEL, 0},
    {D3DTSS_MAXANISOTROPY, 1},
    {D3DTSS_BUMPENVLSCALE, 0},
    {D3DTSS_BUMPENVLOFFSET, 0},
    {D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2},
};

} // namespace

// Clamps the adapter's figure to 1..STAGES. Caps that could not be read are zero and give 1, while
// a card reporting more than STAGES gives STAGES, so loops over the result stay inside the cache
// arrays.
uint32_t CRenderer::stageCount() const
{
    const uint32_t n = m_adapter.caps.MaxSimultaneousTextures;
    if (n < 1)
        return 1;
    return n > STAGES ? STAGES : n;
}

// Writes caches and device together, bypassing the setters and their skip test, so both agree
// afterwards. Stages from stageCount up to STAGES are left alone and stay unknown.
void CRenderer::setDefaultStates()
{
    if (!m_device)
        return;
    // Sent whatever the caches hold: the device's own defaults differ.
    for (const StateValue& s : DEFAULT_RENDER_STATES)
    {
        m_renderStates[s.state] = s.value;
        m_renderStateKnown[s.state] = true;
        m_device->SetRenderState(D3DRENDERSTATETYPE(s.state), s.value);
    }
    const uint32_t stages = stageCount();
    for (uint32_t stage = 0; stage < stages; ++stage)
    {
        for (const StateValue& s : DEFAULT_STAGE_STATES)
        {
            m_stageStates[stage][s.state] = s.value;
            m_stageStateKnown[stage][s.state] = true;
            m_device->SetTextureStageState(stage, D3DTEXTURESTAGESTATETYPE(s.state), s.value);
        }
        // Recorded as known to be empty, so a later setTexture with null on this stage is skipped.
        m_textures[stage] = nullptr;
        m_textureKnown[stage] = true;
        m_device->SetTexture(stage, nullptr);
    }
}

// Turns the engine's three axis rows and position into the device's 4x4 matrix for row vectors,
// with the translation in the last row. A view transform describes where the camera stands, so its
// inverse is sent, taking world positions into camera space.
void CRenderer::setMatrix(D3DTRANSFORMSTATETYPE type, const CTransform& transform)
{
    if (!m_device)
        return;
    // Works on a copy: the view case replaces it with the inverse, and the caller's transform is
    // const.
    CTransform t = transform;
    if (type == D3DTS_VIEW)
        transform.getInverse(t);
    t.fill();
    const float* r0 = &t.m[0];
    const float* r1 = &t.m[3];
    const float* r2 = &t.m[6];
    const float* p = t.pos;
    D3DMATRIX m;
    if (type == D3DTS_VIEW)
    {
        // Camera space is x right, y forward, z up; the device's view space
        // is x right, y up, z into the screen: (x, y, z) -> (x, z, -y).
        const float rows[4][4] = {{r0[0], r0[2], -r0[1], 0.0f},
                                  {r1[0], r1[2], -r1[1], 0.0f},
                                  {r2[0], r2[2], -r2[1], 0.0f},
                                  {p[0], p[2], -p[1], 1.0f}};
        // Each row had its columns reordered, which reorders the result: a point 5 units ahead of
        // the camera, (0, 5, 0), comes out as (0, 0, -5). The sign is made up for by
        // setTransformRaw, which negates the z row of the projection.
        std::memcpy(m.m, rows, sizeof(rows));
    }
    else
    {
        // World and texture matrices keep the engine's axes; only the fourth column is added, so
        // that translation applies to points.
        const float rows[4][4] = {{r0[0], r0[1], r0[2], 0.0f},
                                  {r1[0], r1[1], r1[2], 0.0f},
                                  {r2[0], r2[1], r2[2], 0.0f},
                                  {p[0], p[1], p[2], 1.0f}};
        std::memcpy(m.m, rows, sizeof(rows));
    }
    m_device->SetTransform(type, &m);
}

// Sends a full 4x4 matrix with its third row negated. The device multiplies row vectors, so that
// row is what the incoming z is scaled by, and negating it equals flipping z first. For a
// projection this undoes the negative depth that setMatrix gives points in front of the camera.
void CRenderer::setTransformRaw(D3DTRANSFORMSTATETYPE type, const CMatrix4x4& matrix)
{
    if (!m_device)
        return;
    D3DMATRIX m;
    std::memcpy(m.m, matrix.m, sizeof(m.m));
    for (int c = 0; c < 4; ++c)
        m.m[2][c] = -m.m[2][c];
    m_device->SetTransform(type, &m);
}

// Forwards a state only when it differs from the last one sent. This holds only while state
// changes go through the renderer: a direct call on the device leaves the cache stale.
void CRenderer::setRenderState(D3DRENDERSTATETYPE state, uint32_t value)
{
    // State numbers come from material files: never index past the cache.
    if (uint32_t(state) >= D3DRS_COUNT || !m_device)
        return;
    // The known flag matters because the cache starts zeroed: without it, a first request for 0
    // would look already set and never reach the device.
    if (m_renderStateKnown[state] && m_renderStates[state] == value)
        return;
    m_renderStates[state] = value;
    m_renderStateKnown[state] = true;
    m_device->SetRenderState(state, value);
}

// Answers from the cache, without asking the device. A 0 can mean a real 0, a state not set yet or
// a number out of range.
uint32_t CRenderer::getRenderState(D3DRENDERSTATETYPE state) const
{
    return uint32_t(state) < D3DRS_COUNT ? m_renderStates[state] : 0;
}

// Same skip rule as setRenderState, kept per stage. The limit here is STAGES, the size of the
// cache, and not stageCount.
void CRenderer::setTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type, uint32_t value)
{
    if (stage >= STAGES || uint32_t(type) >= D3DTSS_COUNT || !m_device)
        return;
    if (m_stageStateKnown[stage][type] && m_stageStates[stage][type] == value)
        return;
    m_stageStates[stage][type] = value;
    m_stageStateKnown[stage][type] = true;
    m_device->SetTextureStageState(stage, type, value);
}

// Reads the cache only, with 0 for a stage or type out of range and for one not set yet.
uint32_t CRenderer::getTextureStageState(uint32_t stage, D3DTEXTURESTAGESTATETYPE type) const
{
    if (stage >= STAGES || uint32_t(type) >= D3DTSS_COUNT)
        return 0;
    return m_stageStates[stage][type];
}

// Compares wrapper pointers, and the cache owns no texture. forgetTexture must therefore clear a
// dying texture's stages: a new one allocated at the same address would otherwise pass for already
// bound.
void CRenderer::setTexture(uint32_t stage, CTexture* texture)
{
    if (stage >= STAGES || !m_device)
        return;
    if (m_textureKnown[stage] && m_textures[stage] == texture)
        return;
    m_textures[stage] = texture;
    m_textureKnown[stage] = true;
    m_device->SetTexture(stage, texture ? texture->getTexture() : nullptr);
}

// Null means either an empty stage or one out of range. The pointer is borrowed.
CTexture* CRenderer::getTexture(uint32_t stage) const
{
    return stage < STAGES ? m_textures[stage] : nullptr;
}
