// Buffers, bindings, draws, materials and textures against the recording device.
#include "drawing_fixture.h"
#include "math/transform.h"
#include "render/material.h"
#include "render/texture.h"
#include "render/vertex_buffer.h"

#include <cstring>
#include <memory>

namespace
{

// The calls, without the reference counting.
std::string join(const std::vector<std::string>& v)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // Material logs hold no such entries and pass through whole.
    std::string out;
    for (const std::string& s : v)
        if (s.rfind("AddRef(", 0) != 0 && s.rfind("Release(", 0) != 0)
            out += (out.empty() ? "" : " | ") + s;
    return out;
}

// Logs its applies and restores into a shared list.
class CLoggingMaterial : public CMaterial
{
public:
    // Keeps the name pointer and a reference to the log, so both must outlive the material. The
    // log has to be declared before it.
    CLoggingMaterial(const char* name, std::vector<std::string>& log) : m_name(name), m_log(log) {}
    void apply(CRenderer* r) override
    {
        // Logged before the base class runs, so the entry stands ahead of anything the base call
        // causes.
        m_log.push_back(std::string("apply ") + m_name);
        CMaterial::apply(r);
    }
    void restore(CRenderer* r) override
    {
        m_log.push_back(std::string("restore ") + m_name);
        CMaterial::restore(r);
    }

private:
    const char* m_name;
    std::vector<std::string>& m_log;
};

} // namespace

// Fixes the order of elements in a vertex: position, weights, normal, point size, diffuse,
// specular, texture sets. Each row is checked against the array's offsets and against the free
// functions for stride and FVF, which have to agree.
TEST(VertexLayout, StridesOffsetsAndFvfs)
{
    struct Case
    {
        const char* what;
        uint32_t flags, sets, weights;
        // An offset of 0 stands for an element the layout does not have, as well as for the
        // position itself.
        uint32_t stride, position, normal, diffuse, specular, psize, set0, set1;
        uint32_t weight0, weight1;
        uint32_t fvf;
    };
    // In "everything", 12 bytes of position and 4 of weight put the normal at 16, the point size
    // at 28, diffuse at 32, specular at 36 and the sets at 40 and 48, for a stride of 56. In the
    // last row, 9 sets are cut to 8 and 6 weights to 5, hence 12 + 20 + 64. Weights also change
    // the position code: 0x6 for one, 0x8 for two, 0xE for five.
    const Case cases[] = {
        {"mesh", VF_XYZ | VF_NORMAL | VF_DIFFUSE, 1, 0, 36, 0, 12, 24, 0, 0, 28, 0, 0, 0,
         D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1},
        {"sprite batch", VF_XYZRHW | VF_DIFFUSE, 1, 0, 28, 0, 0, 16, 0, 0, 20, 0, 0, 0,
         D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1},
        {"text console", VF_XYZRHW, 1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0,
         D3DFVF_XYZRHW | D3DFVF_TEX1},
        {"two weights", VF_XYZ, 0, 2, 20, 0, 0, 0, 0, 0, 0, 0, 12, 16, 0x8},
        {"everything", VF_XYZ | VF_NORMAL | VF_PSIZE | VF_DIFFUSE | VF_SPECULAR, 2, 1, 56, 0, 16,
         32, 36, 28, 40, 48, 12, 0,
         0x6 | D3DFVF_NORMAL | D3DFVF_PSIZE | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2},
        {"XYZ wins over XYZRHW", VF_XYZ | VF_XYZRHW, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0,
         D3DFVF_XYZ},
        {"no position", VF_DIFFUSE, 8, 0, 68, 0, 0, 0, 0, 0, 4, 12, 0, 0,
         D3DFVF_DIFFUSE | D3DFVF_TEX8},
        {"usage flags add nothing", VF_XYZ | VF_WRITEONLY | VF_DYNAMIC | VF_POINTS, 0, 0, 12, 0, 0,
         0, 0, 0, 0, 0, 0, 0, D3DFVF_XYZ},
        {"counts past the arrays are cut", VF_XYZ, 9, 6, 12 + 20 + 64, 0, 0, 0, 0, 0, 32, 40, 12,
         16, 0xE | D3DFVF_TEX8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CVertexArray a;
        ASSERT_TRUE(a.create(4, c.flags, c.sets, c.weights));
        EXPECT_EQ(a.getStride(), c.stride);
        EXPECT_EQ(vertexStride(c.flags, c.sets, c.weights), c.stride);
        EXPECT_EQ(a.getPositionOffset(), c.position);
        EXPECT_EQ(a.getNormalOffset(), c.normal);
        EXPECT_EQ(a.getDiffuseOffset(), c.diffuse);
        EXPECT_EQ(a.getSpecularOffset(), c.specular);
        EXPECT_EQ(a.getPointSizeOffset(), c.psize);
        EXPECT_EQ(a.getTexCoordOffset(0), c.set0);
        EXPECT_EQ(a.getTexCoordOffset(1), c.set1);
        EXPECT_EQ(a.getWeightOffset(0), c.weight0);
        EXPECT_EQ(a.getWeightOffset(1), c.weight1);
        EXPECT_EQ(vertexFvf(c.flags, c.sets, c.weights), c.fvf);
    }
}

// The setters count from the first locked vertex and ignore what the layout lacks, so callers can
// write elements without asking whether they exist.
TEST(VertexLayout, MemoryArraysWriteRelativeToTheLockAndOnlyWhileLocked)
{
    CVertexArray a;
    ASSERT_TRUE(a.create(16, VF_XYZRHW | VF_DIFFUSE, 1, 0));
    EXPECT_FALSE(a.create(16, VF_XYZ, 0, 0)) << "once per object";
    a.setDiffuse(0, 0x11223344); // not locked: nothing
    // From here on, index 0 in the setters means vertex 10 of the array.
    ASSERT_NE(a.lock(10, 4), nullptr);
    a.setPosition(0, CVector3(1, 2, 3));
    a.setDiffuse(0, 0xAABBCCDD);
    a.setTexCoord(0, 0, 0.25f, 0.5f);
    a.setTexCoord(0, 1, 9.0f, 9.0f);   // no set 1: nothing
    a.setNormal(0, CVector3(9, 9, 9)); // no normal: nothing
    a.setDiffuse(6, 0x12345678);       // vertex 16: past the array, nothing
    a.unlock();
    a.setDiffuse(0, 0x99999999);

    // The stride is 28: 16 bytes of position with rhw, 4 of diffuse at 16, and 8 of texture
    // coordinates at 20.
    const uint8_t* v = a.getBuffer() + 10 * 28;
    float f[4];
    std::memcpy(f, v, 16);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 2.0f);
    EXPECT_EQ(f[2], 3.0f);
    EXPECT_EQ(f[3], 1.0f) << "rhw";
    uint32_t c;
    std::memcpy(&c, v + 16, 4);
    EXPECT_EQ(c, 0xAABBCCDDu);
    std::memcpy(f, v + 20, 8);
    EXPECT_EQ(f[0], 0.25f);
    EXPECT_EQ(f[1], 0.5f);
    // Every other vertex must still be zero. This covers the memory create hands out, and the
    // writes before the lock, after the unlock and past the end.
    for (uint32_t i = 0; i < 16; ++i)
    {
        if (i == 10)
            continue;
        for (uint32_t b = 0; b < 28; ++b)
            ASSERT_EQ(a.getBuffer()[i * 28 + b], 0) << "vertex " << i;
    }

    CIndexArray i16;
    ASSERT_TRUE(i16.create(4, false));
    ASSERT_NE(i16.lock(1, 2), nullptr);
    // A 16-bit index keeps only the low half: 65541 becomes 5. The lock began at index 1, so it
    // lands at byte 2.
    i16.setIndex(0, 65536 + 5);
    i16.setIndex(3, 1); // index 4: past the array
    i16.unlock();
    uint16_t s;
    std::memcpy(&s, i16.getBuffer() + 2, 2);
    EXPECT_EQ(s, 5);
    CIndexArray i32;
    ASSERT_TRUE(i32.create(2, true));
    // A lock of (0, 0) opens the whole array, so index 1 can be written, and 32-bit indices keep
    // the full 65541.
    ASSERT_NE(i32.lock(0, 0), nullptr);
    i32.setIndex(1, 65536 + 5);
    uint32_t l;
    std::memcpy(&l, i32.getBuffer() + 4, 4);
    EXPECT_EQ(l, 65541u);
}

// In 32 bits, 0x80000000 * 36 and 0x80000000 * 4 both wrap to exactly 0, so an unchecked size
// would look tiny rather than huge. The small array at the end shows that ordinary sizes still
// pass.
TEST(VertexLayout, SizesThatOverflowAreRefused)
{
    CVertexArray a;
    EXPECT_FALSE(a.create(0x80000000u, VF_XYZ | VF_NORMAL | VF_DIFFUSE, 1, 0));
    CIndexArray i;
    EXPECT_FALSE(i.create(0x80000000u, true));
    CIndexArray j;
    EXPECT_TRUE(j.create(0x10, false));
}

// The recorded arguments are length, usage, FVF and pool. Dynamic buffers go to the default pool
// (0), since Direct3D does not allow them in the managed pool (1) where the others go.
TEST_F(DrawingFake, VertexBufferUsagesPoolsAndFvfs)
{
    struct Case
    {
        uint32_t count, flags, sets, weights;
        const char* call;
        bool dynamic;
    };
    // The length is count times stride: 4 * 28 = 112 in the first row. In the last, 12 + 8 for two
    // weights + 12 + 4 + 8 = 44, and 3 * 44 = 132.
    const Case cases[] = {
        {4, VF_XYZRHW | VF_DIFFUSE, 1, 0, "CreateVertexBuffer(112, 0x0, 0x144, 1)", false},
        {4, VF_XYZRHW | VF_WRITEONLY, 1, 0, "CreateVertexBuffer(96, 0x8, 0x104, 1)", false},
        {2, VF_XYZ | VF_DYNAMIC, 0, 0, "CreateVertexBuffer(24, 0x200, 0x2, 0)", true},
        {1, VF_XYZ | VF_POINTS | VF_PSIZE, 0, 0, "CreateVertexBuffer(16, 0x40, 0x22, 1)", false},
        {3, VF_XYZ | VF_NORMAL | VF_DIFFUSE | VF_WRITEONLY | VF_DYNAMIC, 1, 2,
         "CreateVertexBuffer(132, 0x208, 0x158, 0)", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        m_fake.calls.clear();
        // The buffer is destroyed at the end of each round, and the log is cleared at the start of
        // the next, so its clean-up never reaches the comparison.
        std::unique_ptr<CVertexBuffer> vb(
            m_renderer->createVertexBuffer({c.count, c.flags, c.sets, c.weights}));
        ASSERT_NE(vb, nullptr);
        EXPECT_EQ(join(m_fake.calls), c.call);
        EXPECT_EQ(vb->isDynamic(), c.dynamic);
        EXPECT_EQ(vb->getVertexCount(), c.count);
        EXPECT_EQ(vb->getFvf(), vertexFvf(c.flags, c.sets, c.weights));
    }

    // Both bad sizes have to be refused before the device is asked, as the empty call log shows.
    m_fake.calls.clear();
    EXPECT_EQ(m_renderer->createVertexBuffer({0, VF_XYZ, 0, 0}), nullptr);
    EXPECT_EQ(m_renderer->createVertexBuffer({0x10000000u, VF_XYZ | VF_NORMAL, 1, 0}), nullptr)
        << "32 bytes x 2^28 does not fit 32 bits";
    EXPECT_TRUE(m_fake.calls.empty()) << join(m_fake.calls);
    // When the device itself fails, the half-made wrapper must go as well; the count of live
    // objects would reveal a leaked device object.
    m_fake.failing.insert("CreateVertexBuffer");
    EXPECT_EQ(m_renderer->createVertexBuffer({4, VF_XYZ, 0, 0}), nullptr);
    EXPECT_EQ(m_fake.liveObjects(), 4) << "d3d, device, back buffer and depth: nothing more";
}

// The arguments are length, usage, format (101 for 16-bit, 102 for 32-bit) and pool. Vertex flags
// such as VF_POINTS and VF_XYZ must not reach the usage of an index buffer.
TEST_F(DrawingFake, IndexBufferFormatsAndUsages)
{
    struct Case
    {
        uint32_t count, flags;
        bool use32;
        const char* call;
    };
    const Case cases[] = {
        {6, 0, false, "CreateIndexBuffer(12, 0x0, 101, 0)"},
        {6, VF_WRITEONLY, true, "CreateIndexBuffer(24, 0x8, 102, 0)"},
        {6, VF_DYNAMIC | VF_POINTS | VF_XYZ, false, "CreateIndexBuffer(12, 0x200, 101, 0)"},
    };
    for (const Case& c : cases)
    {
        m_fake.calls.clear();
        std::unique_ptr<CIndexBuffer> ib(m_renderer->createIndexBuffer(c.count, c.flags, c.use32));
        ASSERT_NE(ib, nullptr);
        EXPECT_EQ(join(m_fake.calls), c.call);
        EXPECT_EQ(ib->is32Bit(), c.use32);
        EXPECT_EQ(ib->getIndexCount(), c.count);
    }
    m_fake.calls.clear();
    // 0x40000000 indices of 4 bytes are 2^32 bytes, which would wrap to 0 in 32 bits.
    EXPECT_EQ(m_renderer->createIndexBuffer(0x40000000u, 0, true), nullptr);
    EXPECT_EQ(m_renderer->createIndexBuffer(0, 0, false), nullptr);
    EXPECT_TRUE(m_fake.calls.empty());
}

// Locks take elements but the device takes bytes. With strides of 16, 12 and 2, lock(10, 4)
// becomes 160 and 64, lock(3, 2) becomes 36 and 24, and the index lock(2, 3) becomes 4 and 6.
TEST_F(DrawingFake, LockRangesAndWhatTheSettersWrite)
{
    std::unique_ptr<CVertexBuffer> vb(
        m_renderer->createVertexBuffer({16, VF_XYZ | VF_DIFFUSE, 0, 0}));
    std::unique_ptr<CVertexBuffer> dyn(
        m_renderer->createVertexBuffer({16, VF_XYZ | VF_DYNAMIC, 0, 0}));
    std::unique_ptr<CIndexBuffer> ib(m_renderer->createIndexBuffer(8, 0, false));
    ASSERT_TRUE(vb && dyn && ib);
    m_fake.calls.clear();

    ASSERT_NE(vb->lock(10, 4), nullptr);
    vb->setDiffuse(0, 0xAABBCCDD);
    vb->unlock();
    ASSERT_NE(vb->lock(0, 0), nullptr);
    vb->unlock();
    // A dynamic buffer is locked with the discard flag, 0x2000, so its former contents cannot be
    // relied on after the lock.
    ASSERT_NE(dyn->lock(3, 2), nullptr);
    dyn->unlock();
    ASSERT_NE(ib->lock(2, 3), nullptr);
    ib->setIndex(0, 65536 + 5);
    ib->unlock();
    EXPECT_EQ(join(m_fake.calls), "Lock(vb1, 160, 64, 0x0) | Unlock(vb1) | Lock(vb1, 0, 0, 0x0) | "
                                  "Unlock(vb1) | Lock(vb2, 36, 24, 0x2000) | Unlock(vb2) | "
                                  "Lock(ib1, 4, 6, 0x0) | Unlock(ib1)");
    // This refers to the fake's own bytes, so writes made later in the test show up in it. The
    // copy named before is what they are compared with.
    const std::vector<uint8_t>& vbytes = *m_fake.bufferBytes(vb->getBuffer());
    uint32_t c;
    std::memcpy(&c, &vbytes[10 * 16 + 12], 4);
    EXPECT_EQ(c, 0xAABBCCDDu) << "vertex 10 of the buffer";
    const std::vector<uint8_t>& ibytes = *m_fake.bufferBytes(ib->getBuffer());
    EXPECT_EQ(ibytes[4], 5);
    EXPECT_EQ(ibytes[5], 0);

    // Past the end, and a failing lock: null, and the setters write nothing.
    m_fake.calls.clear();
    // 14 + 4 = 18 runs past 16 vertices, and a start of 17 is outside even with a count of 0.
    // Neither may reach the device.
    EXPECT_EQ(vb->lock(14, 4), nullptr);
    EXPECT_EQ(vb->lock(17, 0), nullptr);
    EXPECT_TRUE(m_fake.calls.empty()) << join(m_fake.calls);
    m_fake.failing.insert("Lock");
    const std::vector<uint8_t> before = vbytes;
    EXPECT_EQ(vb->lock(0, 0), nullptr);
    // After the failed lock, the setters must not fall back on the pointer from the earlier,
    // successful one.
    vb->setDiffuse(0, 0x01020304);
    vb->setPosition(1, CVector3(1, 1, 1));
    EXPECT_EQ(ib->lock(0, 0), nullptr);
    ib->setIndex(0, 9);
    EXPECT_EQ(vbytes, before);
    EXPECT_EQ(ibytes[0], 0);
}

// Setting a buffer or shader only records it; the device hears of it at the next draw, and only if
// it changed. Binding code can therefore repeat itself at no cost in device calls.
TEST_F(DrawingFake, LazyBindingsAndTheFrameCounters)
{
    std::unique_ptr<CVertexBuffer> vb(
        m_renderer->createVertexBuffer({4, VF_XYZRHW | VF_DIFFUSE, 1, 0}));
    std::unique_ptr<CVertexBuffer> vb2(m_renderer->createVertexBuffer({8, VF_XYZ, 0, 0}));
    std::unique_ptr<CIndexBuffer> ib(m_renderer->createIndexBuffer(6, 0, false));
    ASSERT_TRUE(vb && vb2 && ib);
    m_fake.calls.clear();

    m_renderer->beginScene();
    m_renderer->setIndexBuffer(ib.get());
    m_renderer->setVertexBuffer(vb.get());
    m_renderer->setVertexShader(nullptr);
    m_renderer->drawIndexed(0, 2, D3DPT_TRIANGLELIST);
    // The same buffers again: the second draw follows with nothing sent in between.
    m_renderer->setIndexBuffer(ib.get());
    m_renderer->setVertexBuffer(vb.get());
    m_renderer->drawIndexed(0, 2, D3DPT_TRIANGLELIST);
    // A shader request is sent again even if the value is unchanged, but two requests before one
    // draw are sent as one.
    m_renderer->setVertexShader(nullptr);
    m_renderer->setVertexShader(nullptr);
    m_renderer->drawIndexed(3, 1, D3DPT_TRIANGLELIST);
    // A new vertex buffer does not bring its own FVF along. The first draw from vb2 still runs
    // under 0x144, and only the null shader request below switches to 0x2.
    m_renderer->setVertexBuffer(vb2.get());
    m_renderer->drawIndexed(0, 1, D3DPT_TRIANGLELIST);
    m_renderer->setVertexShader(nullptr);
    m_renderer->drawIndexed(0, 1, D3DPT_TRIANGLELIST);
    m_renderer->endScene();
    // The draw's arguments are type, lowest vertex, vertex count of the bound buffer, first index
    // and primitive count, so the third number goes from 4 to 8 with vb2.
    EXPECT_EQ(join(m_fake.calls),
              "BeginScene | SetStreamSource(0, vb1, 28) | SetVertexShader(0x144) | "
              "SetIndices(ib1, 0) | DrawIndexedPrimitive(4, 0, 4, 0, 2) | "
              "DrawIndexedPrimitive(4, 0, 4, 0, 2) | SetVertexShader(0x144) | "
              "DrawIndexedPrimitive(4, 0, 4, 3, 1) | SetStreamSource(0, vb2, 12) | "
              "DrawIndexedPrimitive(4, 0, 8, 0, 1) | SetVertexShader(0x2) | "
              "DrawIndexedPrimitive(4, 0, 8, 0, 1) | EndScene");

    struct Count
    {
        D3DPRIMITIVETYPE type;
        uint32_t n, vertices;
    };
    // Lists use 1, 2 or 3 vertices a primitive, a line strip n + 1, and triangle strips and fans n
    // + 2. An unknown type still counts its primitives but adds no vertices, and a draw of zero
    // primitives adds nothing.
    const Count counts[] = {
        {D3DPT_POINTLIST, 5, 5},      {D3DPT_LINELIST, 5, 10},       {D3DPT_LINESTRIP, 5, 6},
        {D3DPT_TRIANGLELIST, 10, 30}, {D3DPT_TRIANGLESTRIP, 10, 12}, {D3DPT_TRIANGLEFAN, 10, 12},
        {D3DPT_TRIANGLELIST, 0, 0},   {D3DPRIMITIVETYPE(9), 4, 0},
    };
    for (const Count& c : counts)
    {
        SCOPED_TRACE(int(c.type));
        // beginScene resets the counters, which lets each row start from zero. The buffers bound
        // above are still in place, as a draw needs both.
        m_renderer->beginScene();
        m_renderer->drawIndexed(0, c.n, c.type);
        EXPECT_EQ(m_renderer->getPrimitivesThisFrame(), c.n);
        EXPECT_EQ(m_renderer->getVerticesThisFrame(), c.vertices);
        m_renderer->drawIndexed(0, c.n, c.type);
        EXPECT_EQ(m_renderer->getVerticesThisFrame(), 2 * c.vertices) << "the frame sums";
    }
}

// Tried first with no buffer and then with only the vertex buffer. A skipped draw must not send
// the pending bindings or move the frame counters.
TEST_F(DrawingFake, NothingIsDrawnWithoutBothBuffers)
{
    std::unique_ptr<CVertexBuffer> vb(m_renderer->createVertexBuffer({4, VF_XYZ, 0, 0}));
    m_fake.calls.clear();
    m_renderer->drawIndexed(0, 1, D3DPT_TRIANGLELIST);
    m_renderer->setVertexBuffer(vb.get());
    m_renderer->drawIndexed(0, 1, D3DPT_TRIANGLELIST);
    EXPECT_TRUE(m_fake.calls.empty()) << join(m_fake.calls);
    EXPECT_EQ(m_renderer->getPrimitivesThisFrame(), 0u);
}

// Releasing a material does not restore it at once. It stays applied in case it is used again, and
// is undone when another material or null follows, which saves state changes between draws that
// share a material.
TEST_F(DrawingFake, MaterialSwitchingOrder)
{
    struct Case
    {
        const char* what;
        const char* script; // u/r then a material letter; 0 for null
        const char* log;
    };
    // In the layered rows, B is used on top of A. Once both are released, B is undone but A still
    // counts as applied, so using A again needs no apply, while going on to C restores A first.
    const Case cases[] = {
        {"A, release, A again: one apply, no restore", "uA rA uA", "apply A"},
        {"A, release, B: A restored before B applied", "uA rA uB", "apply A | restore A | apply B"},
        {"B used without releasing A: A not restored", "uA uB", "apply A | apply B"},
        {"layered: group, extra, release both, same group", "uA uB rB rA uA",
         "apply A | apply B | restore B"},
        {"layered then another group", "uA uB rB rA uC",
         "apply A | apply B | restore B | restore A | apply C"},
        {"null after a release restores and leaves none", "uA rA u0 uA",
         "apply A | restore A | apply A"},
        {"null while in use applies nothing", "uA u0 uA", "apply A | apply A"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::string> log;
        CLoggingMaterial a("A", log), b("B", log), cm("C", log);
        std::string s = c.script;
        // A step is two characters and a space, so "uA rA uB" is read at 0, 3 and 6.
        for (size_t i = 0; i + 1 < s.size() + 1; i += 3)
        {
            CMaterial* m = s[i + 1] == 'A'   ? &a
                           : s[i + 1] == 'B' ? &b
                           : s[i + 1] == 'C' ? &cm
                                             : nullptr;
            if (s[i] == 'u')
                m_renderer->useMaterial(m);
            else
                m_renderer->releaseMaterial(m);
        }
        EXPECT_EQ(join(log), c.log);
        // The materials live only for this round, so none may stay current for the next one. This
        // runs after the comparison because it can log further restores.
        m_renderer->useMaterial(nullptr);
        m_renderer->releaseMaterial(nullptr);
        m_renderer->useMaterial(nullptr);
        log.clear();
    }
}

TEST_F(DrawingFake, ApplyAndRestoreThroughTheCaches)
{
    // Lighting is off after start-up.
    CMaterial light;
    light.addRenderState(D3DRS_LIGHTING, 1);
    light.apply(m_renderer);
    light.restore(m_renderer);
    EXPECT_EQ(join(m_fake.calls), "SetRenderState(137, 1) | SetRenderState(137, 0)");
    m_renderer->setRenderState(D3DRS_LIGHTING, 1);
    m_fake.calls.clear();
    light.apply(m_renderer);
    light.restore(m_renderer);
    EXPECT_TRUE(m_fake.calls.empty()) << join(m_fake.calls);

    CMaterial twice;
    twice.addRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    twice.addRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    twice.apply(m_renderer);
    EXPECT_EQ(m_renderer->getRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_CW));
    twice.restore(m_renderer);
    EXPECT_EQ(m_renderer->getRenderState(D3DRS_CULLMODE), uint32_t(D3DCULL_NONE))
        << "the second entry saved the first one's value and restores last";

    CTransform shifted;
    shifted.setPos(CVector3(0.5f, 0.5f, 0));
    CMaterial texMatrix;
    texMatrix.addTransform(D3DTS_TEXTURE1, shifted);
    texMatrix.apply(m_renderer);
    EXPECT_EQ(m_fake.transforms[D3DTS_TEXTURE1]._41, 0.5f);
    texMatrix.restore(m_renderer);
    const D3DMATRIX& m = m_fake.transforms[D3DTS_TEXTURE1];
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(m.m[r][col], r == col ? 1.0f : 0.0f);

    // Each stage gets back the texture it had, or none, on the device too.
    CTexture before, first, second;
    before.setTexture(m_fake.createTexture("before", 4, 4, D3DFMT_A8R8G8B8));
    first.setTexture(m_fake.createTexture("first", 4, 4, D3DFMT_A8R8G8B8));
    second.setTexture(m_fake.createTexture("second", 4, 4, D3DFMT_A8R8G8B8));
    m_renderer->setTexture(0, &before);
    CMaterial textured;
    textured.addTexture(0, &first);
    textured.addTexture(1, &second);
    textured.apply(m_renderer);
    EXPECT_EQ(m_renderer->getTexture(0), &first);
    EXPECT_EQ(m_renderer->getTexture(1), &second);
    textured.restore(m_renderer);
    EXPECT_EQ(m_renderer->getTexture(0), &before);
    EXPECT_EQ(m_renderer->getTexture(1), nullptr);
    EXPECT_EQ(m_fake.textures[0], static_cast<IDirect3DBaseTexture8*>(before.getTexture()));
    EXPECT_EQ(m_fake.textures[1], nullptr);

    m_fake.calls.clear();
    CMaterial none;
    none.addRenderState(D3DRS_LIGHTING, 0);
    none.apply(nullptr);
    none.restore(nullptr);
    EXPECT_TRUE(m_fake.calls.empty());
}

// The preset holds seven stage states, but only the two operations and the texture reach the
// device, because the cache swallows values already in force. Their order in the list is checked
// as well.
TEST_F(DrawingFake, TextureMaterialPreset)
{
    CTexture t;
    t.setTexture(m_fake.createTexture("t", 4, 4, D3DFMT_A8R8G8B8));
    CTextureMaterial m(&t, 1);
    m_fake.calls.clear();
    m.apply(m_renderer);
    EXPECT_EQ(join(m_fake.calls), "SetTextureStageState(1, 1, 4) | SetTextureStageState(1, 4, 4) | "
                                  "SetTexture(1, t)")
        << "COUNT2, TEXTURE and DIFFUSE are the defaults already";
    ASSERT_EQ(m.getStageStates().size(), 7u);
    EXPECT_EQ(m.getStageStates()[0].type, uint32_t(D3DTSS_TEXTURETRANSFORMFLAGS));
    EXPECT_EQ(m.getStageStates()[6].type, uint32_t(D3DTSS_ALPHAARG2));
    EXPECT_TRUE(m.getRenderStates().empty());
}

// Derived materials draw from the same counter as plain ones. The exact steps of one hold only
// while nothing else creates a material in between.
TEST_F(DrawingFake, MaterialIdsComeFromACounterAndAreNeverZero)
{
    CMaterial a;
    CMaterial b;
    CTextureMaterial c(nullptr, 0);
    EXPECT_NE(a.getId(), 0u);
    EXPECT_EQ(b.getId(), a.getId() + 1);
    EXPECT_EQ(c.getId(), b.getId() + 1);
}

// The renderer and the materials keep plain pointers to these objects, so each destructor has to
// clear every place that still names it. Otherwise a new object at a reused address could be taken
// for the old one and never be sent to the device.
TEST_F(DrawingFake, DestroyingWhatIsBoundUnbindsItFirst)
{
    // A vertex and an index buffer: the next buffer, maybe at the same
    // address, is sent again.
    CVertexBuffer* vb = m_renderer->createVertexBuffer({4, VF_XYZ, 0, 0});
    CIndexBuffer* ib = m_renderer->createIndexBuffer(3, 0, false);
    m_renderer->setVertexBuffer(vb);
    m_renderer->setIndexBuffer(ib);
    m_renderer->setVertexShader(nullptr);
    m_renderer->drawIndexed(0, 1, D3DPT_TRIANGLELIST);
    m_fake.calls.clear();
    // The device holds its own reference to a bound buffer, so the count drops by two only if both
    // were unbound as well as released.
    const int live = m_fake.liveObjects();
    delete vb;
    delete ib;
    EXPECT_EQ(m_renderer->getVertexBuffer(), nullptr);
    EXPECT_EQ(m_renderer->getIndexBuffer(), nullptr);
    EXPECT_EQ(join(m_fake.calls), "SetStreamSource(0, null, 0) | SetIndices(null, 0)");
    EXPECT_EQ(m_fake.liveObjects(), live - 2) << "the device let go of both";
    vb = m_renderer->createVertexBuffer({4, VF_XYZ, 0, 0});
    ib = m_renderer->createIndexBuffer(3, 0, false);
    m_renderer->setVertexBuffer(vb);
    m_renderer->setIndexBuffer(ib);
    m_fake.calls.clear();
    // No shader was requested since the buffers were replaced, yet the FVF is sent again: losing
    // the bound vertex buffer makes the shader pending too, unlike an ordinary change of buffer.
    m_renderer->drawIndexed(0, 1, D3DPT_TRIANGLELIST);
    EXPECT_EQ(join(m_fake.calls), "SetStreamSource(0, vb2, 12) | SetVertexShader(0x2) | "
                                  "SetIndices(ib2, 0) | DrawIndexedPrimitive(4, 0, 4, 0, 1)");
    delete vb;
    delete ib;

    // A texture on a stage, and one a material names or remembered.
    CTexture* t = new CTexture();
    t->setTexture(m_fake.createTexture("t", 4, 4, D3DFMT_A8R8G8B8));
    CTexture* u = new CTexture();
    u->setTexture(m_fake.createTexture("u", 4, 4, D3DFMT_A8R8G8B8));
    m_renderer->setTexture(0, t);
    // Applying m puts u on stage 0 and remembers t as the texture to restore, so t is now named
    // only by the material.
    CTextureMaterial m(u, 0);
    m.apply(m_renderer);
    EXPECT_EQ(m.getTextures()[0].saved, t);
    m_fake.calls.clear();
    // Forgetting t here keeps a later restore from binding a deleted texture.
    delete t;
    EXPECT_EQ(m_renderer->getTexture(0), u);
    EXPECT_EQ(m.getTextures()[0].saved, nullptr);
    // u is both on the stage and named by the material, and has to vanish from both.
    delete u;
    EXPECT_EQ(m_renderer->getTexture(0), nullptr);
    EXPECT_EQ(m.getTextures()[0].texture, nullptr);
    EXPECT_EQ(m_fake.textures[0], nullptr) << "the device let go of it";

    // The current material: restored, and no longer current.
    CMaterial* light = new CMaterial();
    light->addRenderState(D3DRS_LIGHTING, 1);
    m_renderer->useMaterial(light);
    // Released but still applied, so lighting stays at 1 and it falls to the destructor to undo
    // it.
    m_renderer->releaseMaterial(light);
    EXPECT_EQ(m_renderer->getRenderState(D3DRS_LIGHTING), 1u);
    delete light;
    EXPECT_EQ(m_renderer->getCurrentMaterial(), nullptr);
    EXPECT_EQ(m_renderer->getRenderState(D3DRS_LIGHTING), 0u);
    // The next material sees only its own apply; nothing may try to restore the deleted one.
    std::vector<std::string> log;
    CLoggingMaterial next("N", log);
    m_renderer->useMaterial(&next);
    EXPECT_EQ(join(log), "apply N");
}

// The recorded arguments are width, height, levels, usage, format and pool. Each image code must
// map to one Direct3D format with the same bytes, and IMAGE_R8G8B8 has no such entry, so no
// texture call is made for it.
TEST_F(DrawingFake, TextureFormatTableAndMipLevels)
{
    struct Case
    {
        uint32_t code;
        const char* call; // "" when no texture is made
    };
    const Case cases[] = {
        {IMAGE_L8, "CreateTexture(8, 4, 1, 0x0, 50, 1)"},
        {IMAGE_R5G6B5, "CreateTexture(8, 4, 1, 0x0, 23, 1)"},
        {IMAGE_X8R8G8B8, "CreateTexture(8, 4, 1, 0x0, 22, 1)"},
        {IMAGE_A8, "CreateTexture(8, 4, 1, 0x0, 28, 1)"},
        {IMAGE_A8L8, "CreateTexture(8, 4, 1, 0x0, 51, 1)"},
        {IMAGE_A8R8G8B8, "CreateTexture(8, 4, 1, 0x0, 21, 1)"},
        {IMAGE_R8G8B8, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.code);
        CImage image;
        ASSERT_TRUE(makeImage(image, 8, 4, c.code));
        m_fake.calls.clear();
        // Zero levels are asked for, and the expected calls show that this becomes one.
        std::unique_ptr<CTexture> t(m_renderer->createTexture(&image, 0));
        const std::vector<std::string> made = calls("CreateTexture");
        EXPECT_EQ(made.empty() ? "" : made[0], c.call);
        if (!*c.call)
        {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->getWidth(), 8u);
        EXPECT_EQ(t->getHeight(), 4u);
        // Level 0 holds the image's bytes unchanged.
        UINT pitch = 0;
        const std::vector<uint8_t>* level = m_fake.textureLevel(t->getTexture(), 0, &pitch);
        ASSERT_NE(level, nullptr);
        // The vectors are compared whole, which works because the fake's level has no padding
        // after its rows.
        EXPECT_EQ(std::vector<uint8_t>(image.pixels(), image.pixels() + image.byteSize()), *level);
    }

    // 64 x 64 with 3 levels: every first, second and fourth pixel.
    CImage image;
    ASSERT_TRUE(makeImage(image, 64, 64, IMAGE_A8R8G8B8));
    m_fake.calls.clear();
    std::unique_ptr<CTexture> t(m_renderer->createTexture(&image, 3));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(calls("CreateTexture")[0], "CreateTexture(64, 64, 3, 0x0, 21, 1)");
    for (UINT l = 0; l < 3; ++l)
    {
        UINT pitch = 0;
        const std::vector<uint8_t>& bytes = *m_fake.textureLevel(t->getTexture(), l, &pitch);
        const uint32_t side = 64 >> l;
        ASSERT_EQ(pitch, side * 4);
        // Pixel (x, y) of level l has to equal source pixel (x << l, y << l) exactly: level 2 at
        // (3, 1) is source (12, 4). An averaging filter would fail here.
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x)
                ASSERT_EQ(0, std::memcmp(&bytes[y * pitch + x * 4],
                                         &image.pixels()[((y << l) * 64 + (x << l)) * 4], 4))
                    << "level " << l << " pixel " << x << ", " << y;
    }

    // A 1 x 8 image with 3 levels: levels of 1 x 8, 1 x 4, 1 x 2, never 0 wide.
    CImage thin;
    ASSERT_TRUE(makeImage(thin, 1, 8, IMAGE_A8R8G8B8));
    std::unique_ptr<CTexture> tt(m_renderer->createTexture(&thin, 3));
    ASSERT_NE(tt, nullptr);
    UINT pitch = 0;
    ASSERT_NE(m_fake.textureLevel(tt->getTexture(), 2, &pitch), nullptr);
    // Level 2 is 1 x 2 pixels of 4 bytes, so the pitch is 4 and the size 8.
    EXPECT_EQ(pitch, 4u);
    EXPECT_EQ(m_fake.textureLevel(tt->getTexture(), 2)->size(), 8u);
}

// The first three are refused before any device call. The wide image then shows that the sides
// need not be equal, only powers of two.
TEST_F(DrawingFake, TextureRefusals)
{
    CImage square;
    ASSERT_TRUE(makeImage(square, 100, 100, IMAGE_A8R8G8B8));
    CImage wide;
    ASSERT_TRUE(makeImage(wide, 256, 64, IMAGE_A8R8G8B8));
    CImage empty;
    m_fake.calls.clear();
    EXPECT_EQ(m_renderer->createTexture(nullptr, 1), nullptr);
    EXPECT_EQ(m_renderer->createTexture(&empty, 1), nullptr);
    EXPECT_EQ(m_renderer->createTexture(&square, 1), nullptr);
    EXPECT_TRUE(m_fake.calls.empty());
    std::unique_ptr<CTexture> ok(m_renderer->createTexture(&wide, 1));
    EXPECT_NE(ok, nullptr);
    // Freed before the live count is taken, so the count holds only what existed before the
    // failures.
    ok.reset();

    const int live = m_fake.liveObjects();
    // 256 halves to 1 in 9 levels, so 10 is one too many. createTexture sets no upper limit
    // itself, so the failure has to come from the device.
    EXPECT_EQ(m_renderer->createTexture(&wide, 10), nullptr) << "more levels than 256 x 64 allow";
    // The device texture already exists when its first level cannot be locked, so this takes the
    // path that must release it and delete the wrapper.
    m_fake.failing.insert("LockRect");
    EXPECT_EQ(m_renderer->createTexture(&wide, 1), nullptr) << "a level that cannot be filled";
    EXPECT_EQ(m_fake.liveObjects(), live) << "nothing remains allocated";
}

// Textures are shared by name without regard to case, and the first load decides the level count
// for everyone.
TEST_F(DrawingFake, TextureCache)
{
    const std::string logo = writePng("logo.png", 4, 4);
    const std::string upper = m_dir.path() + "/LOGO.PNG";
    m_fake.calls.clear();
    CTexture* a = m_renderer->loadTexture(logo.c_str(), 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(m_renderer->loadTexture(upper.c_str(), 1), a) << "no file LOGO.PNG is needed";
    EXPECT_EQ(m_renderer->loadTexture(logo.c_str(), 4), a) << "whatever the level count";
    EXPECT_EQ(calls("CreateTexture").size(), 1u);
    EXPECT_EQ(m_renderer->getTextureCount(), 1u);
    // The texture keeps at most 63 characters of its name. The list compares the whole name, or a
    // longer one would never match and be loaded again each time.
    EXPECT_STREQ(a->getName(), logo.substr(0, 63).c_str());

    // A name past 63 characters: still one load, one list entry.
    const std::string longName = writePng(std::string(80, 'n') + ".png", 2, 2);
    ASSERT_GT(longName.size(), 63u);
    CTexture* l = m_renderer->loadTexture(longName.c_str(), 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(m_renderer->loadTexture(longName.c_str(), 1), l);
    EXPECT_EQ(m_renderer->getTextureCount(), 2u);
    EXPECT_EQ(calls("CreateTexture").size(), 2u);

    // Missing, not a power of two, null: nothing is added, and a later call tries again.
    const std::string odd = writePng("odd.png", 3, 4);
    // These fail at three different points: the file, the size check and the null name.
    EXPECT_EQ(m_renderer->loadTexture((m_dir.path() + "/missing.png").c_str(), 1), nullptr);
    EXPECT_EQ(m_renderer->loadTexture(odd.c_str(), 1), nullptr);
    EXPECT_EQ(m_renderer->loadTexture(nullptr, 1), nullptr);
    EXPECT_EQ(m_renderer->getTextureCount(), 2u);
    // The same name succeeds once the file exists, which shows that the earlier failure was not
    // remembered.
    writePng("missing.png", 2, 2);
    EXPECT_NE(m_renderer->loadTexture((m_dir.path() + "/missing.png").c_str(), 1), nullptr);
    EXPECT_EQ(m_renderer->getTextureCount(), 3u);
}
