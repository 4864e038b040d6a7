// Hand-built mesh chunks for the mesh tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "scene/mesh.h"
#include "scene_bytes.h"
#include "testing/memory_stream.h"

// Vertex i lies at (i, 2i, 1), so a test can check any element: vertex 2 is (2, 4, 1). Each takes
// 12 bytes after the 4-byte count, which makes positions(3) a 40-byte body behind 8 bytes of tag
// and size.
inline Bytes positions(int32_t count)
{
    Body b;
    b.i32(count);
    for (int32_t i = 0; i < count; ++i)
        b.fs({float(i), float(2 * i), 1});
    return chunk("MDPO", b.bytes);
}

inline Bytes normals(int32_t count)
{
    Body b;
    b.i32(count);
    for (int32_t i = 0; i < count; ++i)
        b.fs({0, 0, 1});
    return chunk("MDNO", b.bytes);
}

// The set byte sits between the count and the values. u stays 0.5 while v equals the vertex index,
// so a shifted array shows up in v.
inline Bytes texCoords(int32_t count, uint8_t set)
{
    Body b;
    b.i32(count).u8(set);
    for (int32_t i = 0; i < count; ++i)
        b.fs({0.5f, float(i)});
    return chunk("MDTC", b.bytes);
}

// Colour i is 0xff102030 + i, so vertex 2 reads 0xff102032. The flag byte is stored as given,
// whatever its value.
inline Bytes colors(int32_t count, uint8_t diffuse)
{
    Body b;
    b.i32(count).u8(diffuse);
    for (int32_t i = 0; i < count; ++i)
        b.i32(int32_t(0xff102030u + uint32_t(i)));
    return chunk("MDCO", b.bytes);
}

inline Bytes indices(std::initializer_list<uint16_t> values)
{
    Body b;
    b.i32(int32_t(values.size()));
    for (uint16_t v : values)
        b.u16(v);
    return chunk("MDIN", b.bytes);
}

struct Group
{
    Group(int32_t s, int32_t c, int32_t t, int32_t id = 0, Bytes m = {})
        : start(s), count(c), type(t), materialId(id), material(std::move(m))
    {
    }
    int32_t start, count, type;
    int32_t materialId;
    Bytes material; // the chunk after a non-zero id
};

// A material chunk is expected only behind a non-zero id, so a Group with id 0 drops whatever
// material it holds.
inline Bytes primitives(const std::vector<Group>& groups)
{
    Body b;
    b.i32(int32_t(groups.size()));
    for (const Group& g : groups)
    {
        b.i32(g.start).i32(g.count).i32(g.type).i32(g.materialId);
        if (g.materialId)
            b.raw(g.material);
    }
    return chunk("MDPR", b.bytes);
}

// Both counts are written even for empty lists; a body without the second one does not load.
inline Bytes meshBody(const std::vector<Bytes>& channels, const std::vector<Bytes>& further = {})
{
    Body b;
    b.i32(int32_t(channels.size()));
    for (const Bytes& c : channels)
        b.raw(c);
    b.i32(int32_t(further.size()));
    for (const Bytes& c : further)
        b.raw(c);
    return b.bytes;
}

inline Bytes meshChunk(const std::vector<Bytes>& channels, const std::vector<Bytes>& further = {})
{
    return chunk("MESH", meshBody(channels, further));
}

// The position is checked whether or not the load succeeds: a mesh that fails must still leave the
// stream at the end of its chunk.
inline bool readMesh(CMesh& mesh, const Bytes& file)
{
    CMemoryStream stream(file);
    const bool ok = mesh.readChunk(&stream);
    EXPECT_EQ(stream.tell(), int32_t(file.size()));
    return ok;
}

// A "MATE" body whose one texture entry has an empty name: such a material
// never loads.
inline Bytes badMaterial()
{
    Body b;
    b.i32(1).i32(22).i32(1); // CULLMODE none
    b.i32(0);
    b.i32(1).i32(0).str("");
    b.i32(0);
    return chunk("MATE", b.bytes);
}
