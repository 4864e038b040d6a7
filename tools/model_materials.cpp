#include "model_materials.h"

#include "render/material.h"
#include "render/texture.h"

#include <map>
#include <memory>
#include <string>

namespace
{

// Direct3D 8's numbers, as material chunks store them.
enum
{
    RS_ZENABLE = 7,
    RS_ZWRITEENABLE = 14,
    RS_ALPHABLENDENABLE = 27,
    RS_CULLMODE = 22,
    RS_LIGHTING = 137,
    TSS_COLOROP = 1,
    TSS_COLORARG1 = 2,
    TSS_COLORARG2 = 3,
    TSS_ALPHAOP = 4,
    TSS_ALPHAARG1 = 5,
    TSS_ALPHAARG2 = 6,
    TSS_TEXCOORDINDEX = 11,
    TSS_ADDRESSU = 13,
    TSS_ADDRESSV = 14,
    CULL_NONE = 1,
    CULL_CCW = 3,
    TOP_DISABLE = 1,
    TOP_SELECTARG2 = 3,
    TOP_MODULATE = 4,
    TOP_MODULATE2X = 5,
    TOP_ADD = 7,
    TA_DIFFUSE = 0,
    TA_TEXTURE = 2,
    TADDRESS_WRAP = 1,
    TADDRESS_CLAMP = 3
};

// Materials store only a texture's name; one named texture object per
// file serves every material of the run.
CTexture* namedTexture(const char* name)
{
    static std::map<std::string, std::unique_ptr<CTexture>> textures;
    std::unique_ptr<CTexture>& t = textures[name];
    if (!t)
    {
        t = std::make_unique<CTexture>();
        t->setName(name);
    }
    return t.get();
}

// Every state a scenery group relies on is set, so nothing that an earlier
// material left behind shows: unlit, depth-tested, opaque, one textured
// stage modulated by the vertex colour.
CMaterial* sceneryMaterial(const char* texture, uint32_t colorOp, bool depthWrite, uint32_t cull,
                           uint32_t address = TADDRESS_WRAP)
{
    CMaterial* m = new CMaterial;
    m->addRenderState(RS_LIGHTING, 0);
    m->addRenderState(RS_ZENABLE, 1);
    m->addRenderState(RS_ZWRITEENABLE, depthWrite ? 1 : 0);
    m->addRenderState(RS_CULLMODE, cull);
    m->addRenderState(RS_ALPHABLENDENABLE, 0);
    m->addStageState(0, TSS_COLOROP, colorOp);
    m->addStageState(0, TSS_COLORARG1, TA_TEXTURE);
    m->addStageState(0, TSS_COLORARG2, TA_DIFFUSE);
    m->addStageState(0, TSS_ALPHAOP, TOP_SELECTARG2);
    m->addStageState(0, TSS_ALPHAARG1, TA_TEXTURE);
    m->addStageState(0, TSS_ALPHAARG2, TA_DIFFUSE);
    m->addStageState(0, TSS_TEXCOORDINDEX, 0);
    m->addStageState(0, TSS_ADDRESSU, address);
    m->addStageState(0, TSS_ADDRESSV, address);
    m->addStageState(1, TSS_COLOROP, TOP_DISABLE);
    m->addStageState(1, TSS_ALPHAOP, TOP_DISABLE);
    m->addTexture(0, namedTexture(texture));
    return m;
}

} // namespace

CMaterial* makeLevelMaterial()
{
    // The ball texture's white with its stripes, tinted by the box colours.
    return sceneryMaterial("ptexsphere.png", TOP_MODULATE, true, CULL_CCW);
}

CMaterial* makeWaterMaterial()
{
    // The dark tiled background, brightened.
    return sceneryMaterial("back.png", TOP_MODULATE2X, true, CULL_CCW);
}

CMaterial* makeSkyMaterial()
{
    // Seen from inside and drawn first: everything else draws over it. The
    // highlight texture is added to the colours as the sun; its dark edges
    // stretch over the rest of the sky.
    return sceneryMaterial("ptexspec.png", TOP_ADD, false, CULL_NONE, TADDRESS_CLAMP);
}

CMaterial* makeCoreMaterial()
{
    return sceneryMaterial("ptexsphere.png", TOP_MODULATE, true, CULL_CCW);
}
