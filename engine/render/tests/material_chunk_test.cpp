// "MATE" chunks: the exact bytes a material saves, a load round trip, the
// reference form, and malformed bodies from outside.
#include "drawing_fixture.h"
#include "math/transform.h"
#include "render/material.h"
#include "render/texture.h"
#include "testing/memory_stream.h"

#include <cstring>
#include <memory>

namespace
{

// Little-endian body builder.
struct Bytes
{
    std::vector<unsigned char> b;
    // Shifts the unsigned form so that negative values are well defined too: i(-1) appends FF FF
    // FF FF and i(137) appends 89 00 00 00. Returning *this lets a body be written as one chain in
    // file order.
    Bytes& i(int32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b.push_back(uint8_t(uint32_t(v) >> (8 * k)));
        return *this;
    }
    Bytes& f(float v)
    {
        // Copies the bit pattern instead of converting the number, so 1.0f goes out as 00 00 80
        // 3F.
        int32_t u;
        std::memcpy(&u, &v, 4);
        return i(u);
    }
    Bytes& s(const std::string& text)
    {
        // The length goes first and no terminator follows, so an empty text is four zero bytes.
        i(int32_t(text.size()));
        b.insert(b.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& tag(const char* t)
    {
        // Takes exactly four characters, so t must point to at least that many; a terminator is
        // not copied.
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    Bytes& append(const Bytes& o)
    {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
    // A chunk of this tag around body.
    static Bytes chunk(const char* t, const Bytes& body)
    {
        Bytes c;
        // The size counts the body alone, not the eight bytes of tag and size: a body of two
        // numbers gives size 8 and a chunk of 16 bytes.
        c.tag(t).i(int32_t(body.b.size())).append(body);
        return c;
    }
};

Bytes translation(float x, float y, float z)
{
    // One flag word, the nine numbers of an identity rotation, then the position: 4 + 12 * 4 = 52
    // bytes.
    Bytes t;
    t.i(MF_TRANSLATION);
    for (float v : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, x, y, z})
        t.f(v);
    return t;
}

class MaterialChunk : public DrawingFake
{
protected:
    void SetUp() override
    {
        DrawingFake::SetUp();
        m_png = writePng("stone.png", 4, 4);
    }
    // The name writePng returned; it both loads the texture and is the text expected in saved
    // chunks.
    std::string m_png;
};

} // namespace

TEST_F(MaterialChunk, SaveBytesAreExact)
{
    CTexture* stone = m_renderer->loadTexture(m_png.c_str(), 1);
    ASSERT_NE(stone, nullptr);
    CMaterial m;
    m.addRenderState(D3DRS_LIGHTING, 1);
    m.addRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m.addStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m.addTexture(0, stone);
    // A stage with a null texture is still saved, as an entry with an empty name.
    m.addTexture(1, nullptr);
    CTransform t;
    t.setPos(CVector3(1, 2, 3));
    m.addTransform(D3DTS_TEXTURE0, t);

    CMemoryStream out;
    ASSERT_TRUE(m.writeChunk(&out));
    Bytes body;
    // Four lists follow one another, each led by its count. First two render states as state and
    // value: 137 is D3DRS_LIGHTING, 22 is D3DRS_CULLMODE. Then one stage state as stage, type and
    // value, two textures as stage and name, and one transform as type 16, D3DTS_TEXTURE0, with
    // its body.
    body.i(2).i(137).i(1).i(22).i(1);
    body.i(1).i(0).i(1).i(4);
    body.i(2).i(0).s(m_png).i(1).s("");
    body.i(1).i(16).append(translation(1, 2, 3));
    EXPECT_EQ(out.bytes, Bytes::chunk("MATE", body).b);

    // The reference: the id, then the chunk; null is a lone 0.
    CMemoryStream ref;
    ASSERT_TRUE(CMaterial::writeReference(&ref, &m));
    ASSERT_TRUE(CMaterial::writeReference(&ref, nullptr));
    Bytes expected;
    expected.i(int32_t(m.getId())).append(Bytes::chunk("MATE", body)).i(0);
    EXPECT_EQ(ref.bytes, expected.b);
}

TEST_F(MaterialChunk, LoadRoundTripAndReference)
{
    CTexture* stone = m_renderer->loadTexture(m_png.c_str(), 1);
    CMaterial m;
    m.addRenderState(D3DRS_ALPHABLENDENABLE, 1);
    m.addRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    // Stage 1 goes in before stage 0, so the checks below show that a round trip keeps the order
    // of insertion and does not sort by stage.
    m.addStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    m.addStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    m.addTexture(2, stone);
    CTransform t;
    t.setPos(CVector3(0.5f, -1, 4));
    m.addTransform(D3DTS_WORLD, t);
    m.addTransform(D3DTS_TEXTURE3, CTransform());

    CMemoryStream s;
    ASSERT_TRUE(CMaterial::writeReference(&s, &m));
    ASSERT_TRUE(CMaterial::writeReference(&s, nullptr));
    s.seek(0, 0);
    // The caller owns the material that readReference returns.
    std::unique_ptr<CMaterial> back(CMaterial::readReference(&s));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getId(), m.getId()) << "the id read";
    ASSERT_EQ(back->getRenderStates().size(), 2u);
    EXPECT_EQ(back->getRenderStates()[1].state, uint32_t(D3DRS_SRCBLEND));
    EXPECT_EQ(back->getRenderStates()[1].value, uint32_t(D3DBLEND_SRCALPHA));
    ASSERT_EQ(back->getStageStates().size(), 2u);
    EXPECT_EQ(back->getStageStates()[0].stage, 1u);
    EXPECT_EQ(back->getStageStates()[1].value, uint32_t(D3DTOP_ADD));
    ASSERT_EQ(back->getTextures().size(), 1u);
    EXPECT_EQ(back->getTextures()[0].stage, 2u);
    EXPECT_EQ(back->getTextures()[0].texture, stone) << "shared by name";
    ASSERT_EQ(back->getTransforms().size(), 2u);
    EXPECT_EQ(back->getTransforms()[0].type, uint32_t(D3DTS_WORLD));
    EXPECT_EQ(back->getTransforms()[0].transform.pos[0], 0.5f);
    EXPECT_EQ(back->getTransforms()[1].type, uint32_t(D3DTS_TEXTURE3));

    // Saving what was read gives the same body.
    CMemoryStream a;
    CMemoryStream b;
    ASSERT_TRUE(m.writeChunk(&a));
    ASSERT_TRUE(back->writeChunk(&b));
    EXPECT_EQ(a.bytes, b.bytes);

    // The null reference consumes its 4 bytes only.
    const int32_t at = s.tell();
    EXPECT_EQ(CMaterial::readReference(&s), nullptr);
    EXPECT_EQ(s.tell(), at + 4);
    EXPECT_FALSE(s.failed());
}

TEST_F(MaterialChunk, LoadAppendsAndAnEmptyNameFailsAfterReadingTheRest)
{
    Bytes body;
    body.i(1).i(137).i(1);
    body.i(0);
    // The first entry makes the load fail, but the second texture and the transform behind it must
    // still arrive.
    body.i(2).i(0).s("").i(1).s(m_png);
    body.i(1).i(256).append(translation(7, 8, 9));
    CMemoryStream s(Bytes::chunk("MATE", body).b);
    CMaterial m;
    // Set before the load, so a count of 2 afterwards means that reading did not clear the list.
    m.addRenderState(D3DRS_ZENABLE, 0);
    EXPECT_FALSE(m.readChunk(&s));
    EXPECT_EQ(m.getRenderStates().size(), 2u) << "appended to what was there";
    ASSERT_EQ(m.getTextures().size(), 1u);
    EXPECT_EQ(m.getTextures()[0].stage, 1u);
    ASSERT_EQ(m.getTransforms().size(), 1u);
    EXPECT_EQ(m.getTransforms()[0].transform.pos[2], 9.0f);
    EXPECT_EQ(s.tell(), int32_t(s.bytes.size())) << "left at the chunk's end";
}

TEST_F(MaterialChunk, OutOfRangeNumbersAreDropped)
{
    Bytes body;
    // State 173 is past the accepted range and 137 is not. A dropped entry still uses up its
    // bytes, otherwise the entries after it would be read out of step.
    body.i(2).i(173).i(1).i(137).i(1);
    // Three triples: stage 8 is too high, type 29 is too high, and stage 7 with type 1 is kept.
    body.i(3).i(8).i(1).i(4).i(0).i(29).i(4).i(7).i(1).i(4);
    // Stage 9 is dropped although its image exists, and the load still succeeds, unlike a load
    // with an empty name.
    body.i(1).i(9).s(m_png);
    // Type 4 is dropped with its whole 52-byte body, so that type 17 is found behind it.
    body.i(2).i(4).append(translation(0, 0, 0)).i(17).append(translation(0, 0, 0));
    CMemoryStream s(Bytes::chunk("MATE", body).b);
    CMaterial m;
    EXPECT_TRUE(m.readChunk(&s));
    ASSERT_EQ(m.getRenderStates().size(), 1u);
    EXPECT_EQ(m.getRenderStates()[0].state, 137u);
    ASSERT_EQ(m.getStageStates().size(), 1u);
    EXPECT_EQ(m.getStageStates()[0].stage, 7u);
    EXPECT_TRUE(m.getTextures().empty());
    ASSERT_EQ(m.getTransforms().size(), 1u);
    EXPECT_EQ(m.getTransforms()[0].type, 17u);
}

TEST_F(MaterialChunk, MalformedBodiesFailQuickly)
{
    struct Case
    {
        const char* what;
        Bytes bytes; // the whole reference
    };
    // Zero counts for the three lists after the render states, which leaves the tested field as
    // the one fault.
    const Bytes tail = Bytes().i(0).i(0).i(0);
    std::vector<Case> cases;
    cases.push_back({"huge render-state count",
                     Bytes().i(5).append(Bytes::chunk("MATE", Bytes().i(0x7FFFFFFF).i(1).i(1)))});
    cases.push_back({"negative render-state count",
                     Bytes().i(5).append(Bytes::chunk("MATE", Bytes().i(-1).append(tail)))});
    // At 12 bytes an entry, 0x40000000 entries come to 3 * 2^32 bytes, which is 0 in 32 bits. A
    // size check done in 32 bits would let this count through.
    cases.push_back({"huge stage count", Bytes().i(5).append(Bytes::chunk(
                                             "MATE", Bytes().i(0).i(0x40000000).i(0).i(0)))});
    // The same wrap for textures: an entry takes at least 8 bytes, and 0x20000000 * 8 is 2^32.
    cases.push_back({"huge texture count", Bytes().i(5).append(Bytes::chunk(
                                               "MATE", Bytes().i(0).i(0).i(0x20000000).i(0)))});
    cases.push_back({"huge transform count", Bytes().i(5).append(Bytes::chunk(
                                                 "MATE", Bytes().i(0).i(0).i(0).i(0x7FFFFFFF)))});
    cases.push_back({"texture name longer than the chunk",
                     Bytes().i(5).append(
                         Bytes::chunk("MATE", Bytes().i(0).i(0).i(1).i(0).i(0x7FFFFFF0).i(0)))});
    cases.push_back({"empty texture name", Bytes().i(5).append(Bytes::chunk(
                                               "MATE", Bytes().i(0).i(0).i(1).i(0).s("").i(0)))});
    cases.push_back({"missing texture",
                     Bytes().i(5).append(
                         Bytes::chunk("MATE", Bytes().i(0).i(0).i(1).i(0).s("nope.png").i(0)))});
    // The body is four zero counts and well formed, so the tag alone must cause the failure.
    cases.push_back(
        {"wrong tag", Bytes().i(5).append(Bytes::chunk("MATX", Bytes().i(0).append(tail)))});
    cases.push_back({"body shorter than its counts",
                     Bytes().i(5).append(Bytes::chunk("MATE", Bytes().i(1).i(137)))});
    cases.push_back({"transform cut short", Bytes().i(5).append(Bytes::chunk(
                                                "MATE", Bytes().i(0).i(0).i(0).i(1).i(16).i(1)))});
    cases.push_back({"chunk size past the file", Bytes().i(5).tag("MATE").i(1000).i(0)});
    cases.push_back({"negative chunk size", Bytes().i(5).tag("MATE").i(-8).i(0)});
    cases.push_back({"no chunk after the id", Bytes().i(5)});
    // Two bytes where the id needs four, so even the first read comes up short.
    cases.push_back({"id cut short", Bytes{{0x34, 0x12}}});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CMemoryStream s(c.bytes.b);
        EXPECT_EQ(CMaterial::readReference(&s), nullptr);
    }
}
