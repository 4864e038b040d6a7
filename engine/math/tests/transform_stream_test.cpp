/*
 * Fixes the 52-byte stream form of CTransform byte by byte, for saving and loading. record builds
 * the expected bytes without calling save, and its floats run from 0.5 to 11.5, so a swapped or
 * shifted member shows. The failure cases use lengths below 52, both inside and between fields.
 */
#include "math/transform.h"

#include <gtest/gtest.h>

#include <cstring>

#include "testing/memory_stream.h"

namespace
{

std::vector<unsigned char> le32(uint32_t v)
{
    // Shifting puts the low byte first whatever the byte order of the host.
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<unsigned char> floatBytes(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return le32(v);
}

// The 52-byte form of a transform with all twelve floats distinct.
std::vector<unsigned char> record(uint32_t flags)
{
    std::vector<unsigned char> out = le32(flags);
    for (int i = 0; i < 12; ++i)
    {
        const std::vector<unsigned char> f = floatBytes(0.5f + i);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

} // namespace

TEST(TransformStream, SaveWritesTheFiftyTwoByteForm)
{
    CTransform t;
    for (int i = 0; i < 9; ++i)
        t.m[i] = 0.5f + i;
    for (int i = 0; i < 3; ++i)
        t.pos[i] = 9.5f + i;
    // 0x6F is all six MF_ flags together.
    t.flags = 0x6F; // validity bits are stored as held
    CMemoryStream out;
    ASSERT_TRUE(t.save(&out));
    EXPECT_EQ(out.bytes, record(0x6F));
}

TEST(TransformStream, LoadRestoresFlagsAndMembersButNotTheFactor)
{
    // 0x5B contains 0x10, which no MF_ constant names, so load has to keep the flag word as it
    // stands.
    CMemoryStream in(record(0x5B));
    CTransform t;
    t.scaleFactor = 3.0f;
    ASSERT_TRUE(t.load(&in));
    EXPECT_EQ(in.tell(), 52);
    EXPECT_EQ(t.flags, 0x5Bu);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(t.m[i], 0.5f + i);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.pos[i], 9.5f + i);
    EXPECT_EQ(t.scaleFactor, 3.0f);

    // And back to the same bytes.
    CMemoryStream again;
    ASSERT_TRUE(t.save(&again));
    EXPECT_EQ(again.bytes, record(0x5B));
}

TEST(TransformStream, ShortInputFailsAndChangesNothing)
{
    // 3 cuts into the flags, 4 leaves the flags alone, 30 ends inside a float of m, and 51 is one
    // byte short.
    for (size_t length : {0u, 3u, 4u, 30u, 51u})
    {
        std::vector<unsigned char> bytes = record(3);
        bytes.resize(length);
        CMemoryStream in(bytes);
        CTransform t;
        t.setPos(CVector3(1, 2, 3));
        const CTransform before = t;
        EXPECT_FALSE(t.load(&in)) << length;
        EXPECT_TRUE(in.failed()) << length;
        // Comparing raw bytes covers scaleFactor and flags too; all members are four bytes wide,
        // so no padding can disturb the result.
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << length;
    }
    EXPECT_FALSE(CTransform().load(nullptr));
}

TEST(TransformStream, FailedWriteIsReported)
{
    for (size_t limit : {0u, 2u, 4u, 40u, 51u})
    {
        CMemoryStream out;
        out.writeLimit = limit;
        CTransform t;
        t.setRot(CVector3(0, 0, 1), 1.0f);
        EXPECT_FALSE(t.save(&out)) << limit;
    }
}
