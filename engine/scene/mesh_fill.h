// How each channel kind writes its elements into the compiled arrays.
// Written over the array types so that the writing does not depend on how
// the arrays are stored; the channels' fill calls it with the renderer's.
#pragma once

#include <vector>

#include "scene/mesh.h"

// Writes vertex i and index i relative to the locks; a null array takes
// nothing. Channels of other kinds write nothing.
template <typename TVertices, typename TIndices>
void fillChannel(const IMeshChannel& channel, TVertices* vertices, TIndices* indices,
                 std::vector<CPrimitiveGroup>& groups)
{
    if (const auto* c = dynamic_cast<const CMeshPositions*>(&channel))
    {
        for (uint32_t i = 0; vertices && i < c->count(); ++i)
            vertices->setPosition(i, c->data()[i]);
    }
    else if (const auto* c = dynamic_cast<const CMeshNormals*>(&channel))
    {
        for (uint32_t i = 0; vertices && i < c->count(); ++i)
            vertices->setNormal(i, c->data()[i]);
    }
    else if (const auto* c = dynamic_cast<const CMeshTexCoords*>(&channel))
    {
        for (uint32_t i = 0; vertices && i < c->count(); ++i)
            vertices->setTexCoord(i, c->set(), c->data()[i].u, c->data()[i].v);
    }
    else if (const auto* c = dynamic_cast<const CMeshColors*>(&channel))
    {
        for (uint32_t i = 0; vertices && i < c->count(); ++i)
        {
            if (c->isDiffuse())
                vertices->setDiffuse(i, c->data()[i]);
            else
                vertices->setSpecular(i, c->data()[i]);
        }
    }
    else if (const auto* c = dynamic_cast<const CMeshIndices*>(&channel))
    {
        for (uint32_t i = 0; indices && i < c->count(); ++i)
            indices->setIndex(i, c->data()[i]);
    }
    else if (const auto* c = dynamic_cast<const CMeshPrimitives*>(&channel))
    {
        groups.insert(groups.end(), c->groups().begin(), c->groups().end());
    }
}
