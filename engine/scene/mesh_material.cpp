#include "scene/mesh.h"

// Group materials. This build has no material class yet, so no group can
// hold one: a reference is stepped over and its group draws with the mesh's
// default material.

bool readMaterialReference(IDataStream* stream, CMaterial** out)
{
    if (out)
        *out = nullptr;
    if (!stream)
        return false;
    const int32_t id = stream->readInt();
    if (stream->failed())
        return false;
    if (id == 0)
        return true;
    ChunkHeader header;
    if (stream->readChunkHeader(&header) < 0)
        return false;
    return stream->skipChunk(&header);
}

bool writeMaterialReference(IDataStream* stream, CMaterial* material)
{
    if (!stream)
        return false;
    if (material)
    {
        stream->setFailed();
        return false;
    }
    return stream->writeInt(0);
}

void destroyMaterial(CMaterial*) {}
