// Meshes compiled into device buffers and drawn with their materials, on
// the recording device.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "mesh_bytes.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"
#include "scene/mesh.h"
#include "scene_fake.h"
#include "testing/temp_dir.h"

namespace
{

// ---- channels of the tests' own --------------------------------------------------

class CReadBackPositions : public CMeshPositions
{
public:
    // With this the vertex buffer is created with usage 0x0 in place of 0x8, the write-only flag,
    // because reading a write-only buffer is not allowed.
    bool needsVertexReadBack() const override { return true; }
};

class CDynamicIndices : public CMeshIndices
{
public:
    // Moves the index buffer's usage from 0x0 to 0x200; the vertex buffer beside it stays as it
    // was.
    bool needsDynamicIndices() const override { return true; }
};

// Asks for CPU copies as told; its refresh moves vertex 0 to x = argument.
class CTestDynamic : public IMeshDynamic
{
public:
    CTestDynamic(bool vertexCopy, bool indexCopy) : m_vertexCopy(vertexCopy), m_indexCopy(indexCopy)
    {
    }
    int32_t classTag() const override { return makeTag("TDYN"); }
    // No format bits, sets or counts of its own: the sizes and the vertex format in the expected
    // Create calls come from the other channels alone.
    uint32_t vertexFormatBits() const override { return 0; }
    uint8_t texSetMask() const override { return 0; }
    uint32_t vertexCount() const override { return 0; }
    uint32_t indexCount() const override { return 0; }
    // True whatever the copies, so the tests can show that a kept copy lifts the need: with copies
    // the vertex buffer is write-only, without them it is created with 0x0.
    bool needsVertexReadBack() const override { return true; }
    bool needsDynamicIndices() const override { return false; }
    bool wantsVertexCopy() const override { return m_vertexCopy; }
    bool wantsIndexCopy() const override { return m_indexCopy; }
    // Either array may be null. The write replaces the whole position, so y and z of vertex 0
    // become 0 along with the new x.
    void refresh(int32_t argument, IVertexArray* vertices, IIndexArray* indices) override
    {
        refreshed.push_back(argument);
        hadIndices = indices != nullptr;
        if (vertices)
            vertices->setPosition(0, CVector3(float(argument), 0, 0));
    }

    // One entry for each call, so a test sees both that refresh ran once and with which argument.
    std::vector<int32_t> refreshed;
    bool hadIndices = false;

private:
    bool m_vertexCopy, m_indexCopy;
};

// Returns a new channel that the tests hand to addChannel and never delete themselves. TChannel
// may be a subclass, which is how the overriding channels above get their data.
template <typename TChannel>
TChannel* positionsOf(std::initializer_list<CVector3> v)
{
    auto* c = new TChannel;
    const std::vector<CVector3> values(v);
    c->assign(values.data(), uint32_t(values.size()));
    return c;
}

template <typename TChannel>
TChannel* indicesOf(std::initializer_list<uint16_t> v)
{
    auto* c = new TChannel;
    const std::vector<uint16_t> values(v);
    c->assign(values.data(), uint32_t(values.size()));
    return c;
}

// Labels without their numbers: "vb3" reads "vb".
std::string unlabelled(const std::string& calls)
{
    // Labels count up for as long as one fake device lives, so a loop that compiles several meshes
    // in one test gets other numbers in each case. "Lock(vb3, 0" and "Lock(vb1, 0" both become
    // "Lock(vb, 0" and can share one expected string.
    return std::regex_replace(calls, std::regex("(vb|ib|tex)[0-9]+"), "$1");
}

// Copies through memcpy because the offset need not be aligned for a float. The four bytes from
// offset must lie inside the vector; the tests assert the size before they read.
float floatAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    float f = 0;
    std::memcpy(&f, bytes.data() + offset, 4);
    return f;
}

// Compares raw bits, which suits packed colours and also proves that a float field was really
// zeroed, since -0.0f would not read as 0.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint32_t u = 0;
    std::memcpy(&u, bytes.data() + offset, 4);
    return u;
}

// A "MATE" chunk with render states only.
Bytes renderStateMaterial(std::initializer_list<std::pair<int32_t, int32_t>> states)
{
    // The body is a count of render states with their pairs, then three zero counts for the stage
    // states, textures and transforms. {{22, 1}} gives the six integers 1, 22, 1, 0, 0, 0.
    Body b;
    b.i32(int32_t(states.size()));
    for (const auto& s : states)
        b.i32(s.first).i32(s.second);
    b.i32(0).i32(0).i32(0);
    return chunk("MATE", b.bytes);
}

// Reads back what the fake device holds for a mesh's buffers, so the tests check the bytes that
// reached the device and not what the mesh believes it wrote.
class MeshDevice : public SceneFake
{
protected:
    // Returns a reference to the fake's own storage, or to a static empty vector when there is no
    // buffer. A size assertion then fails cleanly where a null would have crashed.
    const std::vector<uint8_t>& vertexBytes(const CMesh& mesh)
    {
        static const std::vector<uint8_t> none;
        const auto* b = mesh.getVertexBuffer()
                            ? m_fake.bufferBytes(mesh.getVertexBuffer()->getBuffer())
                            : nullptr;
        return b ? *b : none;
    }
    const std::vector<uint8_t>& indexBytes(const CMesh& mesh)
    {
        static const std::vector<uint8_t> none;
        const auto* b = mesh.getIndexBuffer()
                            ? m_fake.bufferBytes(mesh.getIndexBuffer()->getBuffer())
                            : nullptr;
        return b ? *b : none;
    }
};

// ---- compile ---------------------------------------------------------------------------

TEST_F(MeshDevice, CompileCreatesTheBuffersTheChannelsDescribe)
{
    struct Case
    {
        const char* name;
        std::vector<Bytes> channels;
        // Runs after the mesh is read, since the reader only makes the engine's own channel
        // classes. Null when the channels from the bytes are enough.
        std::function<void(CMesh&)> add; // channels of the tests' own
        bool ok;
        std::string creates; // the Create calls, joined
    };
    // The first number is vertex count times stride. Positions and normals take 12 bytes each, a
    // colour 4 and a texture set 8, so "every field" is 2 * (12 + 12 + 4 + 8) = 72. In the format,
    // 0x2 is the position, 0x10 the normal, 0x40 diffuse, 0x80 specular, and the set count sits
    // from bit 8 up. Sets are counted to the highest one used: set 7 alone gives 0x802 and 3 * (12
    // + 64) = 228 bytes.
    const Case cases[] = {
        {"positions and normals",
         {positions(3), normals(3)},
         nullptr,
         true,
         "CreateVertexBuffer(72, 0x8, 0x12, 1)"},
        {"only set 1 gives two sets",
         {positions(3), texCoords(3, 1)},
         nullptr,
         true,
         "CreateVertexBuffer(84, 0x8, 0x202, 1)"},
        {"sets 0 and 1",
         {positions(3), texCoords(3, 0), texCoords(3, 1)},
         nullptr,
         true,
         "CreateVertexBuffer(84, 0x8, 0x202, 1)"},
        {"set 7 gives eight sets",
         {positions(3), texCoords(3, 7)},
         nullptr,
         true,
         "CreateVertexBuffer(228, 0x8, 0x802, 1)"},
        {"diffuse and specular",
         {positions(2), colors(2, 1), colors(2, 0)},
         nullptr,
         true,
         "CreateVertexBuffer(40, 0x8, 0xc2, 1)"},
        {"every field",
         {positions(2), normals(2), colors(2, 1), texCoords(2, 0)},
         nullptr,
         true,
         "CreateVertexBuffer(72, 0x8, 0x152, 1)"},
        {"indexed triangles",
         {positions(3), indices({0, 1, 2}), primitives({{0, 1, 4}})},
         nullptr,
         true,
         "CreateVertexBuffer(36, 0x8, 0x2, 1) | CreateIndexBuffer(6, 0x0, 101, 0)"},
        {"a channel reading vertices back",
         {},
         [](CMesh& m) {
             // The only channel in the mesh, so the two vertices of 12 bytes give the 24 in the
             // expected call.
             m.addChannel(positionsOf<CReadBackPositions>({{0, 0, 0}, {1, 1, 1}}));
         },
         true,
         "CreateVertexBuffer(24, 0x0, 0x2, 1)"},
        {"dynamic indices",
         {positions(3)},
         [](CMesh& m) {
             // Four 16-bit indices make 8 bytes. The last index repeats to give this buffer
             // another size than the 6 bytes of the other cases.
             m.addChannel(indicesOf<CDynamicIndices>({0, 1, 2, 2}));
         },
         true,
         "CreateVertexBuffer(36, 0x8, 0x2, 1) | CreateIndexBuffer(8, 0x200, 101, 0)"},
        {"copies kept: write-only buffers whatever reads back",
         {positions(3), indices({0, 1, 2})},
         [](CMesh& m) { m.addDynamic(new CTestDynamic(true, true)); },
         true,
         "CreateVertexBuffer(36, 0x8, 0x2, 1) | CreateIndexBuffer(6, 0x8, 101, 0)"},
        {"a dynamic channel reading back without copies",
         {positions(3), indices({0, 1, 2})},
         [](CMesh& m) { m.addDynamic(new CTestDynamic(false, false)); },
         true,
         "CreateVertexBuffer(36, 0x0, 0x2, 1) | CreateIndexBuffer(6, 0x0, 101, 0)"},
        {"only a primitive list", {primitives({{0, 1, 4}})}, nullptr, false, ""},
        {"channels of count 0", {positions(0), normals(0)}, nullptr, false, ""},
        {"index at the vertex count", {positions(3), indices({0, 1, 3})}, nullptr, false, ""},
        {"group past the indices",
         {positions(3), indices({0, 1, 2}), primitives({{1, 1, 4}})},
         nullptr,
         false,
         ""},
        {"group type 7",
         {positions(3), indices({0, 1, 2}), primitives({{0, 1, 7}})},
         nullptr,
         false,
         ""},
    };
    // The renderer holds device objects of its own, so leaks are measured against this count and
    // not against zero.
    const int baseline = m_fake.liveObjects();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The calls of the case before would otherwise be joined into this one's string.
        m_fake.calls.clear();
        {
            // The mesh lives in an inner block so that its destructor has run before the live
            // objects are counted below.
            CMesh mesh;
            ASSERT_TRUE(readMesh(mesh, meshChunk(c.channels)));
            if (c.add)
                c.add(mesh);
            // The failing cases expect no Create call at all, so the checks must come before the
            // first buffer is made. With 3 vertices index 3 is one too many, and a triangle list
            // group starting at index 1 needs indices 1 to 3 where only 0 to 2 exist.
            EXPECT_EQ(mesh.compile(), c.ok);
            EXPECT_EQ(mesh.isCompiled(), c.ok);
            EXPECT_EQ(calls({"Create"}), c.creates);
            if (c.ok)
            {
                ASSERT_NE(mesh.getVertexBuffer(), nullptr);
                // The expected flag is taken from the call string, and the search covers the index
                // buffer's part too. A case in which only the index buffer is write-only would
                // need a check of its own.
                EXPECT_EQ(mesh.getVertexBuffer()->getFlags() & VF_WRITEONLY,
                          c.creates.find(", 0x8, ") != std::string::npos ? uint32_t(VF_WRITEONLY)
                                                                         : 0u);
            }
        }
        EXPECT_EQ(m_fake.liveObjects(), baseline) << "the mesh releases its buffers";
    }
}

TEST_F(MeshDevice, CompileFillsEveryFieldAndZeroesTheRest)
{
    // Normals are one short of the three vertices and only texture set 1 is given. That leaves two
    // kinds of gap to be zeroed: the normal of vertex 2, and set 0 of every vertex.
    CMesh mesh;
    ASSERT_TRUE(readMesh(mesh, meshChunk({positions(3), normals(2), colors(3, 1), texCoords(3, 1),
                                          indices({2, 0, 1, 1})})));
    // Device memory is not cleared for us: make it garbage when first locked.
    m_fake.onCall = [&](const std::string& call)
    {
        if (call.rfind("Lock(", 0) != 0)
            return;
        // Runs for the index lock as well and then spoils the vertex bytes a second time. That
        // does no harm only because both buffers are locked before the channels write, an order
        // the lock check below pins down.
        for (auto* bytes :
             {m_fake.bufferBytes(mesh.getVertexBuffer() ? mesh.getVertexBuffer()->getBuffer()
                                                        : nullptr),
              m_fake.bufferBytes(mesh.getIndexBuffer() ? mesh.getIndexBuffer()->getBuffer()
                                                       : nullptr)})
            if (bytes)
                std::memset(const_cast<uint8_t*>(bytes->data()), 0xab, bytes->size());
    };
    ASSERT_TRUE(mesh.compile());
    // The handler holds a reference to the local mesh, while the fake device outlives it and goes
    // on recording calls during teardown.
    m_fake.onCall = nullptr;
    EXPECT_EQ(calls({"Lock", "Unlock"}),
              "Lock(vb1, 0, 0, 0x0) | Lock(ib1, 0, 0, 0x0) | Unlock(vb1) | Unlock(ib1)");

    // Position 0, normal 12, diffuse 24, set 0 at 28, set 1 at 36: 44 bytes.
    const std::vector<uint8_t>& v = vertexBytes(mesh);
    ASSERT_EQ(v.size(), 3u * 44);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const size_t at = i * 44;
        EXPECT_EQ(floatAt(v, at + 0), float(i));
        EXPECT_EQ(floatAt(v, at + 4), float(2 * i));
        EXPECT_EQ(floatAt(v, at + 8), 1.0f);
        // Offset 20 is the normal's z, 12 + 8. The two normals given cover vertices 0 and 1.
        EXPECT_EQ(floatAt(v, at + 20), i < 2 ? 1.0f : 0.0f) << "past the shorter normals: zero";
        EXPECT_EQ(wordAt(v, at + 24), 0xff102030u + i);
        EXPECT_EQ(wordAt(v, at + 28), 0u) << "set 0 has no channel";
        EXPECT_EQ(wordAt(v, at + 32), 0u);
        EXPECT_EQ(floatAt(v, at + 36), 0.5f);
        EXPECT_EQ(floatAt(v, at + 40), float(i));
    }
    // Indices 2, 0, 1, 1 as 16-bit words, low byte first.
    EXPECT_EQ(indexBytes(mesh), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 1, 0}));
}

TEST_F(MeshDevice, KeptCopiesAreUploadedAndRefreshed)
{
    struct Case
    {
        const char* name;
        bool vertexCopy, indexCopy;
        std::string locks;        // during compile
        std::string refreshLocks; // during refresh
    };
    // A buffer without a copy stays locked while the channels write into it. A buffer with a copy
    // is locked only briefly, after the writing, to upload. Hence "vertex copy only" locks and
    // unlocks the index buffer first and touches the vertex buffer last.
    const Case cases[] = {
        {"both copies", true, true,
         "Lock(vb, 0, 0, 0x0) | Unlock(vb) | Lock(ib, 0, 0, 0x0) | Unlock(ib)",
         "Lock(vb, 0, 0, 0x0) | Unlock(vb) | Lock(ib, 0, 0, 0x0) | Unlock(ib)"},
        {"vertex copy only", true, false,
         "Lock(ib, 0, 0, 0x0) | Unlock(ib) | Lock(vb, 0, 0, 0x0) | Unlock(vb)",
         "Lock(ib, 0, 0, 0x0) | Unlock(ib) | Lock(vb, 0, 0, 0x0) | Unlock(vb)"},
        {"no copies", false, false,
         "Lock(vb, 0, 0, 0x0) | Lock(ib, 0, 0, 0x0) | Unlock(vb) | Unlock(ib)",
         "Lock(vb, 0, 0, 0x0) | Lock(ib, 0, 0, 0x0) | Unlock(vb) | Unlock(ib)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMesh mesh;
        ASSERT_TRUE(readMesh(mesh, meshChunk({positions(3), indices({2, 1, 0})})));
        // The mesh takes the channel over; the pointer is kept to look at what refresh recorded
        // and is good only while the mesh lives.
        auto* dynamic = new CTestDynamic(c.vertexCopy, c.indexCopy);
        mesh.addDynamic(dynamic);
        m_fake.calls.clear();
        ASSERT_TRUE(mesh.compile());
        EXPECT_EQ(unlabelled(calls({"Lock", "Unlock"})), c.locks);
        EXPECT_EQ(mesh.getVertexCopy() != nullptr, c.vertexCopy);
        EXPECT_EQ(mesh.getIndexCopy() != nullptr, c.indexCopy);
        const std::vector<uint8_t>& v = vertexBytes(mesh);
        ASSERT_EQ(v.size(), 36u);
        // Vertex 2 starts at 2 * 12 = 24, and its position is (2, 4, 1). Checking the last vertex
        // shows that the upload covered the whole buffer.
        EXPECT_EQ(floatAt(v, 24), 2.0f);
        EXPECT_EQ(floatAt(v, 28), 4.0f);
        EXPECT_EQ(indexBytes(mesh), (std::vector<uint8_t>{2, 0, 1, 0, 0, 0}));
        if (c.vertexCopy)
        {
            EXPECT_EQ(std::memcmp(mesh.getVertexCopy()->getBuffer(), v.data(), v.size()), 0);
        }

        // Leaves only the locks of refresh in the record, apart from those of compile.
        m_fake.calls.clear();
        mesh.refresh(7);
        EXPECT_EQ(dynamic->refreshed, std::vector<int32_t>{7});
        EXPECT_TRUE(dynamic->hadIndices);
        EXPECT_EQ(unlabelled(calls({"Lock", "Unlock"})), c.refreshLocks);
        EXPECT_EQ(floatAt(vertexBytes(mesh), 0), 7.0f) << "the device sees what refresh wrote";
    }
}

TEST_F(MeshDevice, CompilingAgainReleasesTheFirstBuffers)
{
    const int baseline = m_fake.liveObjects();
    CMesh mesh;
    ASSERT_TRUE(readMesh(mesh, meshChunk({positions(4), indices({0, 1, 2, 2, 1, 3}),
                                          primitives({{0, 1, 4}, {3, 1, 4}})})));
    ASSERT_TRUE(mesh.compile());
    // One vertex buffer and one index buffer. The same count after the second compile means the
    // first pair went when the second came.
    EXPECT_EQ(m_fake.liveObjects(), baseline + 2);
    ASSERT_TRUE(mesh.compile());
    EXPECT_EQ(m_fake.liveObjects(), baseline + 2);
    // fillChannel appends to the group list, so compile has to start from an empty one; otherwise
    // the second run would give 4 groups and draw everything twice.
    EXPECT_EQ(mesh.getGroups().size(), 2u) << "groups are copied once per compile";
    m_fake.calls.clear();
    mesh.draw(0, 2, nullptr);
    // The labels vb2 and ib2 show that the buffers of the second compile are the ones bound. The
    // last two arguments of each draw are the group's start index and primitive count.
    EXPECT_EQ(calls({"SetStreamSource", "SetIndices", "DrawIndexed"}),
              "SetStreamSource(0, vb2, 12) | SetIndices(ib2, 0) | "
              "DrawIndexedPrimitive(4, 0, 4, 0, 1) | DrawIndexedPrimitive(4, 0, 4, 3, 1)");
}

TEST_F(MeshDevice, ACompileThatFailsLeavesNothingToDraw)
{
    const int baseline = m_fake.liveObjects();
    // Each name stops compile at a later step. When CreateIndexBuffer fails the new vertex buffer
    // already exists, and when Lock fails both do, so these must be released too.
    for (const char* failing : {"CreateVertexBuffer", "CreateIndexBuffer", "Lock"})
    {
        SCOPED_TRACE(failing);
        CMesh mesh;
        ASSERT_TRUE(
            readMesh(mesh, meshChunk({positions(3), indices({0, 1, 2}), primitives({{0, 1, 4}})})));
        // Compiles once with success first, so that the failing compile has older buffers to give
        // up.
        ASSERT_TRUE(mesh.compile());
        m_fake.failing = {failing};
        EXPECT_FALSE(mesh.compile());
        m_fake.failing.clear();
        EXPECT_FALSE(mesh.isCompiled());
        EXPECT_EQ(mesh.getVertexBuffer(), nullptr);
        EXPECT_EQ(m_fake.liveObjects(), baseline) << "neither the old nor the new buffers stay";
        m_fake.calls.clear();
        // Drawing a mesh that is not compiled must be harmless: no state is set and nothing is
        // drawn.
        mesh.draw(0, 2, nullptr);
        EXPECT_EQ(calls({"Draw", "Set"}), "");
    }
}

// ---- draw ---------------------------------------------------------------------------------

TEST_F(MeshDevice, DrawBindsTheBuffersThenDrawsEachGroup)
{
    CMesh mesh;
    // A group is start index, primitive count and type. {1, 3, 3} is a line strip of three
    // segments, which needs four indices, 1 to 4 of the six.
    ASSERT_TRUE(readMesh(mesh, meshChunk({positions(4), normals(4), indices({0, 1, 2, 2, 1, 3}),
                                          primitives({{0, 2, 4}, {1, 3, 3}, {0, 1, 5}})})));
    ASSERT_TRUE(mesh.compile());
    CTransform world;
    world.setPos({1, 2, 3});
    m_fake.calls.clear();
    g_renderer->beginScene();
    mesh.draw(5, 2, &world);
    g_renderer->endScene();
    EXPECT_EQ(
        calls({"Begin", "Set", "Draw", "End"}),
        "BeginScene | SetTransform(256) | SetStreamSource(0, vb1, 24) | "
        "SetVertexShader(0x12) | SetIndices(ib1, 0) | DrawIndexedPrimitive(4, 0, 4, 0, 2) | "
        "DrawIndexedPrimitive(3, 0, 4, 1, 3) | DrawIndexedPrimitive(5, 0, 4, 0, 1) | EndScene");
    // The sum of the groups' primitive counts: 2 + 3 + 1.
    EXPECT_EQ(g_renderer->getPrimitivesThisFrame(), 6u);

    // Other modes set the matrix only.
    m_fake.calls.clear();
    // Only the first of the two draws passes a transform, and a null one sets nothing, so a single
    // call is expected. The empty prefix matches every recorded call, which makes this a check
    // that nothing else happened.
    mesh.draw(0, 1, &world);
    mesh.draw(0, 3, nullptr);
    EXPECT_EQ(calls({""}), "SetTransform(256)");

    // A mesh without indices compiles but has no groups to draw.
    CMesh loose;
    // The primitive list is there but no indices are, so this also shows that compile accepts such
    // a list where it would refuse a group reaching past existing indices.
    ASSERT_TRUE(readMesh(loose, meshChunk({positions(3), primitives({{0, 1, 4}})})));
    m_fake.calls.clear();
    ASSERT_TRUE(loose.compile());
    EXPECT_EQ(loose.getIndexBuffer(), nullptr);
    EXPECT_EQ(calls({"CreateIndexBuffer"}), "");
    m_fake.calls.clear();
    loose.draw(0, 2, nullptr);
    EXPECT_TRUE(m_fake.calls.empty()) << calls({""});
}

TEST_F(MeshDevice, GroupMaterialsThroughTheLazySwitch)
{
    // CULLMODE 22 (default 3), FILLMODE 8 (3), ZENABLE 7 (1), LIGHTING 137 (0).
    const Bytes cullOne = renderStateMaterial({{22, 1}});
    const Bytes cullTwo = renderStateMaterial({{22, 2}});
    // Groups 0 and 2 both draw one triangle from index 0 and so share d0; group 1 starts at index
    // 3 and group 3 draws two triangles.
    const std::string d0 = "DrawIndexedPrimitive(4, 0, 4, 0, 1)";
    const std::string d1 = "DrawIndexedPrimitive(4, 0, 4, 3, 1)";
    const std::string d3 = "DrawIndexedPrimitive(4, 0, 4, 0, 2)";
    struct Case
    {
        const char* name;
        bool withDefault, withOverride, withExtra;
        std::string calls;
    };
    // A material's states are put back only when another one takes its place. In the first case
    // groups 1 and 2 have none, so cull mode 1 stays until group 3, which restores 3 before
    // setting 2. The extra material is taken off before each change and put on again after it, and
    // comes off at the end. With it, a group without a material no longer keeps the last one: cull
    // mode returns to 3 before group 1.
    const Case cases[] = {
        {"own materials; the groups without one keep what is set", false, false, false,
         "SetRenderState(22, 1) | " + d0 + " | " + d1 + " | " + d0 +
             " | SetRenderState(22, 3) | SetRenderState(22, 2) | " + d3},
        {"the default for the groups without one, applied once for both", true, false, false,
         "SetRenderState(22, 1) | " + d0 + " | SetRenderState(22, 3) | SetRenderState(8, 2) | " +
             d1 + " | " + d0 + " | SetRenderState(8, 3) | SetRenderState(22, 2) | " + d3},
        {"the override for every group, applied once", true, true, false,
         "SetRenderState(7, 0) | " + d0 + " | " + d1 + " | " + d0 + " | " + d3},
        {"the extra material over each group's", false, false, true,
         "SetRenderState(22, 1) | SetRenderState(137, 1) | " + d0 +
             " | SetRenderState(137, 0) | SetRenderState(22, 3) | SetRenderState(137, 1) | " + d1 +
             " | " + d0 + " | SetRenderState(137, 0) | SetRenderState(22, 2) | " +
             "SetRenderState(137, 1) | " + d3 + " | SetRenderState(137, 0)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        {
            // Declared outside the mesh's block because the mesh only borrows these three: they
            // are locals, so it must not delete them, and they must outlive it.
            CMaterial defaultMaterial, overrideMaterial, extraMaterial;
            defaultMaterial.addRenderState(8, 2);
            overrideMaterial.addRenderState(7, 0);
            extraMaterial.addRenderState(137, 1);
            {
                CMesh mesh;
                ASSERT_TRUE(readMesh(mesh, meshChunk({positions(4), indices({0, 1, 2, 2, 1, 3}),
                                                      primitives({{0, 1, 4, 11, cullOne},
                                                                  {3, 1, 4},
                                                                  {0, 1, 4},
                                                                  {0, 2, 4, 12, cullTwo}})})));
                ASSERT_TRUE(mesh.compile());
                mesh.setMaterial(c.withDefault ? &defaultMaterial : nullptr);
                mesh.setOverrideMaterial(c.withOverride ? &overrideMaterial : nullptr);
                mesh.setExtraMaterial(c.withExtra ? &extraMaterial : nullptr);
                m_fake.calls.clear();
                mesh.draw(0, 2, nullptr);
                EXPECT_EQ(calls({"SetRenderState", "DrawIndexed"}), c.calls);
            }
        }
        // Whatever stayed set is put back as the materials go.
        EXPECT_EQ(g_renderer->getRenderState(D3DRS_CULLMODE), 3u);
        // The renderer must not keep pointing at a material that has been destroyed.
        EXPECT_EQ(g_renderer->getCurrentMaterial(), nullptr);
    }
}

// ---- materials in files ----------------------------------------------------------------------

class MeshMaterials : public SceneFake
{
protected:
    void SetUp() override
    {
        SceneFake::SetUp();
        ASSERT_TRUE(m_temp.valid());
        m_dir = m_temp.path();
        m_png = m_temp.file("checker.png");
        // Four bytes for each of 4 x 4 pixels, all 200.
        std::vector<uint8_t> rgba(4 * 4 * 4, 200);
        png_image image = {};
        image.version = PNG_IMAGE_VERSION;
        image.width = 4;
        image.height = 4;
        image.format = PNG_FORMAT_RGBA;
        // Returns 0 on failure. The row stride of 0 lets libpng work it out from the width and
        // format.
        ASSERT_NE(png_image_write_to_file(&image, m_png.c_str(), 0, rgba.data(), 0, nullptr), 0);
    }
    void TearDown() override { SceneFake::TearDown(); }

    // Every part of a material body: two render states, a stage state, a
    // texture by name and a texture transform.
    Bytes fullMaterial(const std::string& texture) const
    {
        CTransform t;
        t.setPos({0.25f, 0.5f, 0});
        // The transform is written by its own save and embedded as raw bytes, so the test does not
        // repeat that layout.
        CMemoryStream transform;
        EXPECT_TRUE(t.save(&transform));
        Body b;
        // Each of the four lines is a count followed by its entries: render states as state and
        // value, a stage state as stage, state and value, a texture as stage and name, a transform
        // as type and data. The reader expects them in this order.
        b.i32(2).i32(22).i32(1).i32(137).i32(0);
        b.i32(1).i32(0).i32(1).i32(4);
        b.i32(1).i32(0).str(texture);
        b.i32(1).i32(16).raw(transform.bytes);
        return chunk("MATE", b.bytes);
    }

    CTempDir m_temp{"vorlix_mesh"};
    std::string m_dir, m_png;
};

TEST_F(MeshMaterials, LoadedGroupsOwnTheirMaterialsAndSaveThemBack)
{
    // The middle group has no material on purpose, and the ids 77 and 5 are neither in order nor
    // adjacent, so an id that was renumbered on loading would show.
    const Bytes file = meshChunk({positions(4), texCoords(4, 0), indices({0, 1, 2, 2, 1, 3}),
                                  primitives({{0, 1, 4, 77, fullMaterial(m_png)},
                                              {3, 1, 4},
                                              {0, 2, 4, 5, renderStateMaterial({{7, 0}})}})});
    CMesh mesh;
    ASSERT_TRUE(readMesh(mesh, file));
    ASSERT_EQ(mesh.channelCount(), 4u);
    const auto* list = dynamic_cast<CMeshPrimitives*>(mesh.getChannel(3));
    ASSERT_NE(list, nullptr);
    const std::vector<CPrimitiveGroup>& groups = list->groups();
    ASSERT_EQ(groups.size(), 3u);
    ASSERT_NE(groups[0].material, nullptr);
    EXPECT_EQ(groups[1].material, nullptr);
    ASSERT_NE(groups[2].material, nullptr);
    const CMaterial& m = *groups[0].material;
    // The id survives because readMaterialReference, after peeking at the chunk header, goes back
    // to the start and lets the material read the id itself.
    EXPECT_EQ(m.getId(), 77u);
    ASSERT_EQ(m.getRenderStates().size(), 2u);
    EXPECT_EQ(m.getRenderStates()[1].state, 137u);
    ASSERT_EQ(m.getStageStates().size(), 1u);
    EXPECT_EQ(m.getStageStates()[0].value, 4u);
    ASSERT_EQ(m.getTextures().size(), 1u);
    ASSERT_NE(m.getTextures()[0].texture, nullptr);
    EXPECT_EQ(std::string(m.getTextures()[0].texture->getName()), m_png);
    ASSERT_EQ(m.getTransforms().size(), 1u);
    EXPECT_EQ(m.getTransforms()[0].type, 16u);
    EXPECT_EQ(groups[2].material->getId(), 5u);

    CMemoryStream out;
    ASSERT_TRUE(mesh.writeChunk(&out));
    // Byte equality covers the fields not checked one by one above, such as the contents of the
    // texture transform.
    EXPECT_EQ(out.bytes, file);

    // Compiled, the groups carry the loaded materials into the draw.
    ASSERT_TRUE(mesh.compile());
    ASSERT_EQ(mesh.getGroups().size(), 3u);
    // The compiled group is a copy of the channel's, but the pointer in it is the same: compiling
    // does not clone materials.
    EXPECT_EQ(mesh.getGroups()[0].material, groups[0].material);
    m_fake.calls.clear();
    mesh.draw(0, 2, nullptr);
    // The parenthesis in the prefix keeps SetTextureStageState calls out. The texture stays bound
    // through group 1, which has no material, and is cleared only when group 2's material takes
    // over.
    EXPECT_EQ(calls({"SetTexture(", "DrawIndexed"}),
              "SetTexture(0, tex1) | DrawIndexedPrimitive(4, 0, 4, 0, 1) | "
              "DrawIndexedPrimitive(4, 0, 4, 3, 1) | SetTexture(0, null) | "
              "DrawIndexedPrimitive(4, 0, 4, 0, 2)");
}

TEST_F(MeshMaterials, MaterialsMadeInCodeRoundTrip)
{
    CMesh made;
    made.addChannel(positionsOf<CMeshPositions>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
    made.addChannel(indicesOf<CMeshIndices>({0, 1, 2}));
    // The list and the material are handed on, the material to its group and the list to the mesh,
    // and the test deletes neither. Both stay readable below because the mesh is still alive.
    auto* list = new CMeshPrimitives;
    auto* material = new CMaterial;
    material->addRenderState(22, 1);
    material->addStageState(0, 1, 4);
    // The file stores the texture's name, here its path, so the picture must still exist when the
    // mesh is loaded.
    material->addTexture(0, g_renderer->loadTexture(m_png.c_str(), 1));
    list->addGroup({0, 1, 4, material});
    list->addGroup({0, 1, 4, nullptr});
    made.addChannel(list);
    CMemoryStream first;
    ASSERT_TRUE(made.writeChunk(&first));

    CMesh loaded;
    ASSERT_TRUE(readMesh(loaded, first.bytes));
    const auto* back = dynamic_cast<CMeshPrimitives*>(loaded.getChannel(2));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->groups().size(), 2u);
    const CMaterial* m = back->groups()[0].material;
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m, material) << "a material object of its own";
    EXPECT_EQ(m->getId(), material->getId());
    ASSERT_EQ(m->getRenderStates().size(), 1u);
    EXPECT_EQ(m->getRenderStates()[0].value, 1u);
    ASSERT_EQ(m->getTextures().size(), 1u);
    EXPECT_EQ(m->getTextures()[0].texture, material->getTextures()[0].texture)
        << "textures by name are shared";
    EXPECT_EQ(back->groups()[1].material, nullptr);
    CMemoryStream second;
    ASSERT_TRUE(loaded.writeChunk(&second));
    // Writing what was loaded gives the first bytes again, so nothing is lost or changed by a trip
    // through the file.
    EXPECT_EQ(second.bytes, first.bytes);
}

TEST_F(MeshMaterials, AMaterialThatFailsCostsItsGroupOnly)
{
    // The third material announces one render state but ends after its number 22, with the value
    // missing. Its chunk frame is intact, which lets readMaterialReference seek to the chunk's end
    // and clear the error flag. The normals come after the list to prove that reading resumes at
    // the right place.
    const Bytes file =
        meshChunk({positions(3),
                   primitives({{0, 1, 4, 3, fullMaterial(m_dir + "/missing.png")},
                               {0, 1, 4, 4, fullMaterial(m_png)},
                               {0, 1, 4, 6, chunk("MATE", Body().i32(1).i32(22).bytes)}}),
                   normals(3)});
    CMesh mesh;
    ASSERT_TRUE(readMesh(mesh, file));
    // Three channels mean the normals behind the damaged materials were still read.
    ASSERT_EQ(mesh.channelCount(), 3u);
    const auto* list = dynamic_cast<CMeshPrimitives*>(mesh.getChannel(1));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->groups().size(), 3u);
    EXPECT_EQ(list->groups()[0].material, nullptr) << "its texture is missing";
    ASSERT_NE(list->groups()[1].material, nullptr);
    // The good material sits between the two failing ones, so its id also shows that the first
    // failure did not shift the stream.
    EXPECT_EQ(list->groups()[1].material->getId(), 4u);
    EXPECT_EQ(list->groups()[2].material, nullptr) << "its body is cut short";
}

} // namespace
