// The per-group part of drawing a mesh, written over the renderer type so
// that the order of material switches and draws stands on its own.
#pragma once

#include <vector>

#include "platform/d3d8.h"
#include "scene/mesh.h"

// Each group with the override material if set, else its own, else the
// default; the extra material on top. The renderer's material switch is
// lazy, so consecutive groups with one material apply it once.
template <typename TRenderer>
void drawGroups(TRenderer& renderer, const std::vector<CPrimitiveGroup>& groups,
                CMaterial* overrideMaterial, CMaterial* defaultMaterial, CMaterial* extraMaterial)
{
    for (const CPrimitiveGroup& g : groups)
    {
        CMaterial* m = overrideMaterial ? overrideMaterial
                       : g.material     ? g.material
                                        : defaultMaterial;
        if (m)
            renderer.useMaterial(m);
        if (extraMaterial)
            renderer.useMaterial(extraMaterial);
        renderer.drawIndexed(uint32_t(g.start), uint32_t(g.count), D3DPRIMITIVETYPE(g.type));
        if (extraMaterial)
            renderer.releaseMaterial(extraMaterial);
        if (m)
            renderer.releaseMaterial(m);
    }
}
