#include "render/material.h"
#include "scene/mesh.h"

// Group materials through the material's own reference form. A material
// that does not load costs its group the material, not the mesh: the
// reader steps over its chunk and clears the stream's error flag.

bool readMaterialReference(IDataStream* stream, CMaterial** out)
{
    if (out)
        *out = nullptr;
    if (!stream || stream->failed())
        return false;
    const int32_t start = stream->tell();
    const int32_t id = stream->readInt();
    if (stream->failed() || start < 0)
        return false;
    if (id == 0)
        return true;
    ChunkHeader header;
    if (stream->readChunkHeader(&header) < 0)
        return false;
    if (header.tag != makeTag("MATE"))
        return stream->skipChunk(&header);
    // The material reads the id and the chunk itself, so that it keeps the id.
    if (!stream->seek(start, 0))
        return false;
    CMaterial* material = CMaterial::readReference(stream);
    if (material)
    {
        if (out)
            *out = material;
        else
            delete material;
        return true;
    }
    // A failed body: the frame was sound, so the stream can go on after it.
    if (stream->tell() != header.end && !stream->seek(header.end, 0))
        return false;
    stream->clearFailed();
    return true;
}

bool writeMaterialReference(IDataStream* stream, CMaterial* material)
{
    return CMaterial::writeReference(stream, material);
}

void destroyMaterial(CMaterial* material)
{
    delete material;
}
