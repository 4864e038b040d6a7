/*
 * Checks meshes without a render device: hand-built chunks are read into a CMesh, and the tests
 * then look at the layout it works out, the channels it kept, the bytes it saves and what the
 * object factory makes of it. Much of the input is damaged, since a failed load must still leave
 * the stream behind the chunk. The last two parts call fillChannel and drawGroups directly; both
 * take the type they write to as a template parameter, so small recorders replace the renderer's
 * arrays and the renderer itself.
 */
#include "scene/mesh.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../mesh_draw.h"
#include "../mesh_fill.h"
#include "mesh_bytes.h"
#include "testing/memory_stream.h"

namespace
{

// ---- layout ------------------------------------------------------------------------

struct LayoutCase
{
    const char* name;
    std::vector<Bytes> channels;
    bool ok;
    // Compared only when ok is true, so the failing cases leave them at zero.
    uint32_t format = 0, sets = 0, vertexCount = 0, indexCount = 0;
};

TEST(MeshLayout, FromTheChannels)
{
    // Format bits add up: 0x21 with positions alone, 0x10 more for normals, 0x04 for diffuse and
    // 0x08 for specular. The number of sets is the highest set number plus one. A group of n
    // triangles uses 3n indices as a list and n + 2 as a strip or fan, so with three indices a
    // strip of 2 is refused. One triangle starting at -3 would end at 0, within the array, so the
    // start needs a check of its own.
    const LayoutCase cases[] = {
        {"positions and normals", {positions(3), normals(3)}, true, 0x31, 0, 3, 0},
        {"only set 1", {positions(3), texCoords(3, 1)}, true, 0x21, 2, 3, 0},
        {"sets 0 and 1", {positions(3), texCoords(3, 0), texCoords(3, 1)}, true, 0x21, 2, 3, 0},
        {"set 7", {positions(3), texCoords(3, 7)}, true, 0x21, 8, 3, 0},
        {"diffuse and specular", {positions(2), colors(2, 1), colors(2, 0)}, true, 0x2d, 0, 2, 0},
        {"the longest channel counts",
         {positions(4), normals(6), indices({5, 0, 1})},
         true,
         0x31,
         0,
         6,
         3},
        {"indexed triangles",
         {positions(3), indices({0, 1, 2}), primitives({{0, 1, 4}})},
         true,
         0x21,
         0,
         3,
         3},
        {"strip and fan",
         {positions(4), indices({0, 1, 2, 3}), primitives({{0, 2, 5}, {0, 2, 6}})},
         true,
         0x21,
         0,
         4,
         4},
        {"groups without indices draw nothing",
         {positions(3), primitives({{0, 9, 4}})},
         true,
         0x21,
         0,
         3,
         0},
        {"only a primitive list", {primitives({{0, 1, 4}})}, false},
        {"no vertices", {positions(0), normals(0)}, false},
        {"index at the vertex count", {positions(3), indices({0, 1, 3})}, false},
        {"group past the indices",
         {positions(3), indices({0, 1, 2}), primitives({{1, 1, 4}})},
         false},
        {"strip past the indices",
         {positions(3), indices({0, 1, 2}), primitives({{0, 2, 5}})},
         false},
        {"type 0", {positions(3), indices({0, 1, 2}), primitives({{0, 1, 0}})}, false},
        {"type 7", {positions(3), indices({0, 1, 2}), primitives({{0, 1, 7}})}, false},
        {"negative start", {positions(3), indices({0, 1, 2}), primitives({{-3, 1, 4}})}, false},
        {"negative count", {positions(3), indices({0, 1, 2}), primitives({{0, -1, 1}})}, false},
        {"huge count", {positions(3), indices({0, 1, 2}), primitives({{0, 0x7fffffff, 4}})}, false},
    };
    for (const LayoutCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMesh mesh;
        ASSERT_TRUE(readMesh(mesh, meshChunk(c.channels)));
        CMeshLayout layout;
        ASSERT_EQ(mesh.getLayout(layout), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(layout.format, c.format);
        EXPECT_EQ(layout.textureSets, c.sets);
        EXPECT_EQ(layout.vertexCount, c.vertexCount);
        EXPECT_EQ(layout.indexCount, c.indexCount);
        EXPECT_EQ(layout.indexUsage, 0u);
    }
}

// ---- loading -----------------------------------------------------------------------

struct LoadCase
{
    const char* name;
    Bytes body;
    bool loads;
    // Listed for failing loads too: the mesh keeps each channel it managed to read, while
    // readChunk still returns false.
    std::vector<int32_t> channels; // tags kept, in order
};

TEST(MeshLoad, ChannelListsAndTheirChecks)
{
    const int32_t PO = TAG_MESH_POSITIONS, NO = TAG_MESH_NORMALS, IN = TAG_MESH_INDICES,
                  TC = TAG_MESH_TEXCOORDS, CO = TAG_MESH_COLORS, PR = TAG_MESH_PRIMITIVES;
    Bytes endsInList = meshBody({positions(3), normals(3)});
    // Keeps the count, the whole positions chunk and 5 of the 8 header bytes of the normals.
    endsInList.resize(4 + positions(3).size() + 5);
    Bytes shortArray = positions(3);
    shortArray.resize(shortArray.size() - 1);
    // Byte 4 is the low byte of the chunk's size. Setting it to 47 - 8 = 39 keeps the frame right,
    // so only the array is one byte short of its count.
    shortArray[4] = uint8_t(shortArray.size() - 8);
    // A channel with bad contents is dropped and the next one is still read, because the chunk's
    // size says where it ends; the load fails all the same. Unknown tags are no failure. Two of
    // the counts reach 2^32 bytes, 0x40000000 colours of 4 bytes and 0x10000000 groups of 16
    // bytes: in 32 bits that wraps to 0 and would pass a size check.
    const LoadCase cases[] = {
        {"every kind",
         meshBody({positions(3), normals(3), texCoords(3, 2), colors(3, 1), indices({0, 1, 2}),
                   primitives({{0, 1, 4}})}),
         true,
         {PO, NO, TC, CO, IN, PR}},
        {"unknown tags stepped over",
         meshBody({chunk("XXXX", {1, 2, 3}), positions(2), chunk("MATE", {}), normals(2)}),
         true,
         {PO, NO}},
        {"further chunks stepped over",
         meshBody({positions(2)}, {chunk("DYNA", {9, 9}), chunk("MDPO", {})}),
         true,
         {PO}},
        {"ends inside the channel list", endsInList, false, {PO}},
        {"more channels announced than stored",
         Body().i32(3).raw(positions(1)).raw(normals(1)).i32(0).bytes,
         false,
         {PO, NO}},
        {"no further-chunk count", Body().i32(1).raw(positions(1)).bytes, false, {PO}},
        {"negative channel count", Body().i32(-1).i32(0).bytes, false, {}},
        {"positions past their chunk",
         meshBody({chunk("MDPO", Body().i32(1000).fs({1, 2, 3}).bytes), normals(1)}),
         false,
         {NO}},
        {"negative positions",
         meshBody({chunk("MDPO", Body().i32(-1).bytes), normals(1)}),
         false,
         {NO}},
        {"array shorter than its count", meshBody({shortArray, normals(1)}), false, {NO}},
        {"texture set 8", meshBody({positions(1), texCoords(1, 8), normals(1)}), false, {PO, NO}},
        {"texture set 255", meshBody({texCoords(1, 255)}), false, {}},
        {"indices past their chunk",
         meshBody({chunk("MDIN", Body().i32(3).u16(0).u16(1).bytes)}),
         false,
         {}},
        {"colours without their flag", meshBody({chunk("MDCO", Body().i32(0).bytes)}), false, {}},
        {"colours past their chunk",
         meshBody({chunk("MDCO", Body().i32(0x40000000).u8(1).i32(0).bytes)}),
         false,
         {}},
        {"groups past their chunk",
         meshBody({chunk("MDPR", Body().i32(0x10000000).i32(0).bytes)}),
         false,
         {}},
        {"group cut short",
         meshBody({chunk("MDPR", Body().i32(1).i32(0).i32(1).i32(4).bytes)}),
         false,
         {}},
        {"channel chunk past the mesh",
         []
         {
             Bytes b = meshBody({positions(1)});
             // Offset 8 follows the 4-byte channel count and the 4-byte tag. The chunk now claims
             // 64 bytes instead of 16, more than the mesh holds, so the channel cannot be read or
             // stepped over.
             b[8] = 0x40; // MDPO size
             return b;
         }(),
         false,
         {}},
    };
    for (const LoadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMesh mesh;
        EXPECT_EQ(readMesh(mesh, chunk("MESH", c.body)), c.loads);
        ASSERT_EQ(mesh.channelCount(), c.channels.size());
        for (size_t i = 0; i < c.channels.size(); ++i)
            EXPECT_EQ(mesh.getChannel(i)->classTag(), c.channels[i]) << i;
    }
}

TEST(MeshLoad, ChannelValues)
{
    CMesh mesh;
    ASSERT_TRUE(readMesh(mesh, meshChunk({positions(3), texCoords(3, 2), colors(3, 0),
                                          indices({2, 1, 0}), primitives({{0, 1, 4}})})));
    ASSERT_EQ(mesh.channelCount(), 5u);
    auto* p = dynamic_cast<CMeshPositions*>(mesh.getChannel(0));
    auto* t = dynamic_cast<CMeshTexCoords*>(mesh.getChannel(1));
    auto* c = dynamic_cast<CMeshColors*>(mesh.getChannel(2));
    auto* i = dynamic_cast<CMeshIndices*>(mesh.getChannel(3));
    auto* g = dynamic_cast<CMeshPrimitives*>(mesh.getChannel(4));
    ASSERT_TRUE(p && t && c && i && g);
    EXPECT_EQ(p->data()[2], CVector3(2, 4, 1));
    EXPECT_EQ(t->set(), 2);
    EXPECT_EQ(t->texSetMask(), 4);
    EXPECT_EQ(t->data()[1].v, 1.0f);
    // A flag byte of 0 makes the colours specular, which is bit 0x08 in the format.
    EXPECT_FALSE(c->isDiffuse());
    EXPECT_EQ(c->vertexFormatBits(), 8u);
    EXPECT_EQ(c->data()[1], 0xff102031u);
    EXPECT_EQ(i->data()[0], 2);
    ASSERT_EQ(g->groups().size(), 1u);
    EXPECT_EQ(g->groups()[0].type, 4);
    EXPECT_EQ(g->groups()[0].material, nullptr);
    CMeshTexCoords made;
    // Sets run from 0 to 7, the same limit the loader applies to the set byte.
    EXPECT_FALSE(made.setSet(8));
    EXPECT_TRUE(made.setSet(7));
}

// A material that fails, a chunk with a foreign tag and a group with id 0 all end as null, and the
// load succeeds. The values of the last group prove that the reader stepped over both chunks
// exactly.
TEST(MeshLoad, GroupMaterialsThatDoNotLoad)
{
    CMesh mesh;
    ASSERT_TRUE(readMesh(mesh, meshChunk({positions(3), indices({0, 1, 2}),
                                          primitives({{0, 1, 4, 7, badMaterial()},
                                                      {0, 1, 4, 3, chunk("XXXX", {1, 2})},
                                                      {1, 2, 2, 0, {}}}),
                                          normals(3)})));
    ASSERT_EQ(mesh.channelCount(), 4u);
    auto* g = dynamic_cast<CMeshPrimitives*>(mesh.getChannel(2));
    ASSERT_TRUE(g);
    ASSERT_EQ(g->groups().size(), 3u);
    for (const CPrimitiveGroup& group : g->groups())
        EXPECT_EQ(group.material, nullptr);
    EXPECT_EQ(g->groups()[2].start, 1);
    EXPECT_EQ(g->groups()[2].count, 2);
    EXPECT_EQ(g->groups()[2].type, 2);

    // A material chunk whose frame is broken cannot be stepped over.
    Bytes broken = badMaterial();
    // Raises the stated size past the end of the primitive list. The reader can no longer tell
    // where the next group starts, so the whole list is dropped and only the positions remain.
    broken[4] = 0xff;
    CMesh bad;
    EXPECT_FALSE(readMesh(bad, meshChunk({positions(3), primitives({{0, 1, 4, 1, broken}})})));
    EXPECT_EQ(bad.channelCount(), 1u);
}

// The prefix is wrapped in a new chunk with a matching size, so it is the contents that end early
// and not the frame. Even a body that lacks only the last byte of the closing further-chunk count
// has to fail. badMaterial does not spoil the test, since by itself it costs a group its material
// but not the load.
TEST(MeshLoad, EveryStrictPrefixFails)
{
    const Bytes body = meshBody({positions(3), normals(3), texCoords(3, 1), colors(3, 1),
                                 indices({0, 1, 2}), primitives({{0, 1, 4, 5, badMaterial()}})});
    for (size_t n = 0; n < body.size(); ++n)
    {
        CMesh mesh;
        EXPECT_FALSE(readMesh(mesh, chunk("MESH", Bytes(body.begin(), body.begin() + long(n)))))
            << n;
    }
}

TEST(MeshSave, SaveThenLoadIsByteIdentical)
{
    // The colour flag 7 must come back as 7; saving it as plain 1 would break the comparison.
    const Bytes file =
        meshChunk({positions(4), normals(4), texCoords(4, 3), colors(4, 7), colors(4, 0),
                   indices({0, 1, 2, 2, 1, 3}), primitives({{0, 2, 4}, {3, 1, 4}})});
    CMesh mesh;
    ASSERT_TRUE(readMesh(mesh, file));
    CMemoryStream out;
    ASSERT_TRUE(mesh.writeChunk(&out));
    EXPECT_EQ(out.bytes, file);

    // A mesh made in code saves what it holds.
    CMesh made;
    auto* p = new CMeshPositions;
    const CVector3 v[] = {{1, 2, 3}, {4, 5, 6}};
    ASSERT_TRUE(p->assign(v, 2));
    made.addChannel(p);
    auto* g = new CMeshPrimitives;
    g->addGroup({0, 1, PRIMITIVE_LINELIST, nullptr});
    made.addChannel(g);
    CMemoryStream madeOut;
    ASSERT_TRUE(made.writeChunk(&madeOut));
    // PRIMITIVE_LINELIST is stored as 2, and a mesh made in code ends with a further-chunk count
    // of 0.
    EXPECT_EQ(madeOut.bytes, meshChunk({chunk("MDPO", Body().i32(2).fs({1, 2, 3, 4, 5, 6}).bytes),
                                        primitives({{0, 1, 2}})}));

    // Offset 3 is inside the mesh's tag, 20 is just behind the first channel's header (8 + 4 + 8),
    // and 100 lies among the normals, so a write error has to be reported from the frame as well
    // as from the channel data.
    for (size_t limit : {size_t(3), size_t(20), size_t(100)})
    {
        CMemoryStream small;
        small.writeLimit = limit;
        EXPECT_FALSE(mesh.writeChunk(&small)) << limit;
    }
}

// ---- the factory -----------------------------------------------------------------------

TEST(MeshFactory, CreatesMeshesOnly)
{
    struct Case
    {
        const char* name;
        Bytes file;
        bool made;
    };
    const Case cases[] = {
        {"a mesh", meshChunk({positions(1)}), true},
        {"another tag", chunk("RTOM", meshBody({positions(1)})), false},
        {"a mesh that does not load", meshChunk({chunk("MDPO", Body().i32(5).bytes)}), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        // A known number right behind the chunk. Reading it afterwards shows that the stream was
        // moved by exactly the chunk's size, whether or not an object was made.
        const Bytes next = Body().i32(0x12345678).bytes;
        file.insert(file.end(), next.begin(), next.end());
        CMemoryStream stream(file);
        std::unique_ptr<IObject> object(IObject::create(&stream));
        EXPECT_EQ(bool(object), c.made);
        if (object)
        {
            EXPECT_TRUE(object->isA(TAG_MESH));
            EXPECT_TRUE(object->isA(TAG_OBJECT));
            EXPECT_FALSE(object->isA(makeTag("RTOM")));
        }
        // The stream stands after the chunk, ready for what follows.
        EXPECT_FALSE(stream.failed());
        EXPECT_EQ(stream.readInt(), 0x12345678);
    }
    Bytes broken = meshChunk({positions(1)});
    // The size now claims 127 bytes where 32 follow, so there is no next chunk to move to and the
    // stream itself is marked as failed.
    broken[4] = 0x7f;
    CMemoryStream stream(broken);
    EXPECT_EQ(IObject::create(&stream), nullptr);
    EXPECT_TRUE(stream.failed());
}

} // namespace

// ---- filling the compiled arrays -----------------------------------------------------

namespace
{

struct CVertexRecord
{
    CVector3 position, normal;
    // Everything starts at zero, so a field no channel wrote can be told from a written one.
    uint32_t diffuse = 0, specular = 0;
    float u[8] = {}, v[8] = {};
};

// Arrays with the setters the renderer's arrays offer.
struct CRecordingVertices
{
    // Eight records are more than the meshes here need. The vector's at() throws on an index
    // beyond them, so a stray write fails the test instead of damaging memory.
    std::vector<CVertexRecord> at = std::vector<CVertexRecord>(8);
    void setPosition(uint32_t i, const CVector3& p) { at.at(i).position = p; }
    void setNormal(uint32_t i, const CVector3& n) { at.at(i).normal = n; }
    void setDiffuse(uint32_t i, uint32_t c) { at.at(i).diffuse = c; }
    void setSpecular(uint32_t i, uint32_t c) { at.at(i).specular = c; }
    void setTexCoord(uint32_t i, uint32_t set, float u, float v)
    {
        at.at(i).u[set] = u;
        at.at(i).v[set] = v;
    }
};

struct CRecordingIndices
{
    std::vector<uint32_t> at = std::vector<uint32_t>(8);
    void setIndex(uint32_t i, uint32_t value) { at.at(i) = value; }
};

TEST(MeshFill, EachKindWritesItsField)
{
    CMesh mesh;
    ASSERT_TRUE(readMesh(
        mesh, meshChunk({positions(3), normals(2), texCoords(3, 5), colors(3, 1), colors(1, 0),
                         indices({2, 0, 1}), primitives({{0, 1, 4}, {1, 1, 1}})})));
    CRecordingVertices vertices;
    CRecordingIndices indexArray;
    std::vector<CPrimitiveGroup> groups;
    // All channels write into the same arrays, each its own field, and the primitive list adds its
    // groups to the shared vector.
    for (size_t i = 0; i < mesh.channelCount(); ++i)
        fillChannel(*mesh.getChannel(i), &vertices, &indexArray, groups);
    EXPECT_EQ(vertices.at[2].position, CVector3(2, 4, 1));
    EXPECT_EQ(vertices.at[1].normal, CVector3(0, 0, 1));
    EXPECT_EQ(vertices.at[2].normal, CVector3(0, 0, 0)); // past the shorter channel
    EXPECT_EQ(vertices.at[2].u[5], 0.5f);
    EXPECT_EQ(vertices.at[2].v[5], 2.0f);
    EXPECT_EQ(vertices.at[2].diffuse, 0xff102032u);
    EXPECT_EQ(vertices.at[0].specular, 0xff102030u);
    EXPECT_EQ(vertices.at[1].specular, 0u);
    EXPECT_EQ(indexArray.at[0], 2u);
    EXPECT_EQ(indexArray.at[2], 1u);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].start, 1);
    EXPECT_EQ(groups[1].type, 1);

    // Without an index array the indices go nowhere.
    CRecordingVertices more;
    std::vector<CPrimitiveGroup> none;
    // The template arguments are spelled out because nullptr gives nothing to deduce the index
    // type from. Channel 5 is the index channel.
    fillChannel<CRecordingVertices, CRecordingIndices>(*mesh.getChannel(5), &more, nullptr, none);
    EXPECT_TRUE(none.empty());
}

} // namespace

// ---- group drawing ---------------------------------------------------------------------

namespace
{

// Records the material calls and the draws in order (the laziness of the
// switch is the renderer's own).
struct CRecordingRenderer
{
    std::vector<std::string> calls;
    std::function<std::string(const CMaterial*)> nameOf;

    void useMaterial(CMaterial* m) { calls.push_back("use " + nameOf(m)); }
    void releaseMaterial(CMaterial* m) { calls.push_back("release " + nameOf(m)); }
    void drawIndexed(uint32_t start, uint32_t count, int32_t type)
    {
        calls.push_back("draw " + std::to_string(start) + " " + std::to_string(count) + " " +
                        std::to_string(type));
    }
};

TEST(MeshDraw, MaterialOrderPerGroup)
{
    // Stand-ins: only the addresses matter to the drawing.
    alignas(8) char a[1], b[1], d[1], o[1], x[1];
    auto* own = reinterpret_cast<CMaterial*>(a);
    auto* other = reinterpret_cast<CMaterial*>(b);
    auto* def = reinterpret_cast<CMaterial*>(d);
    auto* over = reinterpret_cast<CMaterial*>(o);
    auto* extra = reinterpret_cast<CMaterial*>(x);
    const std::vector<CPrimitiveGroup> groups = {
        {0, 1, 4, own}, {3, 2, 5, nullptr}, {7, 1, 1, other}};
    struct Case
    {
        const char* name;
        CMaterial *overrideMaterial, *defaultMaterial, *extraMaterial;
        std::vector<std::string> calls;
    };
    // A group's material is the override if there is one, else its own, else the default; the
    // extra is used after it and released before it. With none of them the group just draws, as
    // "draw 3 2 5" does in the first case. Each use is paired with a release after the draw, even
    // when the next group uses the same material again.
    const Case cases[] = {
        {"own materials, no default",
         nullptr,
         nullptr,
         nullptr,
         {"use own", "draw 0 1 4", "release own", "draw 3 2 5", "use other", "draw 7 1 1",
          "release other"}},
        {"default for the group without one",
         nullptr,
         def,
         nullptr,
         {"use own", "draw 0 1 4", "release own", "use default", "draw 3 2 5", "release default",
          "use other", "draw 7 1 1", "release other"}},
        {"override for every group",
         over,
         def,
         nullptr,
         {"use override", "draw 0 1 4", "release override", "use override", "draw 3 2 5",
          "release override", "use override", "draw 7 1 1", "release override"}},
        {"extra after each group's material",
         nullptr,
         nullptr,
         extra,
         {"use own", "use extra", "draw 0 1 4", "release extra", "release own", "use extra",
          "draw 3 2 5", "release extra", "use other", "use extra", "draw 7 1 1", "release extra",
          "release other"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CRecordingRenderer renderer;
        renderer.nameOf = [&](const CMaterial* m) -> std::string
        {
            // A null pointer would come out as "?", so a use or release of no material shows up as
            // a mismatch.
            return m == own     ? "own"
                   : m == other ? "other"
                   : m == def   ? "default"
                   : m == over  ? "override"
                   : m == extra ? "extra"
                                : "?";
        };
        drawGroups(renderer, groups, c.overrideMaterial, c.defaultMaterial, c.extraMaterial);
        EXPECT_EQ(renderer.calls, c.calls);
    }
}

} // namespace
