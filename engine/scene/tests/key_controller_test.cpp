/*
 * Builds serialized key tracks in memory, feeds them to the five controllers and compares the
 * sampled values with results worked out by hand. A test assembles a body with Body, wraps it in a
 * tagged chunk and passes it to loadChunk; prepare then sorts the keys and derives tangents or
 * control points, and evaluate samples the track at a time. Tests that skip prepare rely on
 * evaluate doing it on first use. Vectors and floats are compared by component, rotations either
 * up to sign or by component, and whole turns by adding up small steps, since an end rotation
 * alone cannot show them.
 */
#include "scene/key_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scene_bytes.h"
#include "system/log.h"
#include "testing/memory_stream.h"

namespace
{

// Runs one chunk through readChunk and returns its result, so the caller decides whether failure
// is expected. The bytes must hold exactly one chunk with a readable header: the position check
// compares with the end of the buffer, on failed loads too.
template <typename TController>
bool loadChunk(TController& controller, const Bytes& bytes)
{
    CMemoryStream stream(bytes);
    const bool ok = controller.readChunk(&stream);
    // Whatever happened, a readable header leaves the stream after the chunk.
    EXPECT_EQ(stream.tell(), int32_t(bytes.size()));
    return ok;
}

// A quaternion holds the sine and cosine of half the angle, so 1 rad gives about (0, 0, 0.479,
// 0.878). A full turn gives w = -1, the negated identity, which is why the sign matters in some
// comparisons below.
CQuaternion aboutZ(float angle)
{
    return CQuaternion(0, 0, std::sin(angle / 2), std::cos(angle / 2));
}

::testing::AssertionResult vectorNear(const CVector3& a, const CVector3& e, float tol)
{
    // A NaN component fails here, because a comparison with NaN is false. A tolerance of 0 asks
    // for equal components.
    if (std::fabs(a.x - e.x) <= tol && std::fabs(a.y - e.y) <= tol && std::fabs(a.z - e.z) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << a.x << ", " << a.y << ", " << a.z
                                         << ") want (" << e.x << ", " << e.y << ", " << e.z << ")";
}

// Same rotation (q and -q alike).
::testing::AssertionResult sameRotation(const CQuaternion& a, const CQuaternion& e, float tol)
{
    // For unit quaternions the dot product is the cosine of half the angle between them, and the
    // absolute value makes q and -q agree. For small angles 1 - d is about angle * angle / 8, so a
    // tolerance of 1e-6 admits roughly 0.003 rad.
    const float d = std::fabs(a.x * e.x + a.y * e.y + a.z * e.z + a.w * e.w);
    if (1.0f - d <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") want (" << e.x
           << ", " << e.y << ", " << e.z << ", " << e.w << ")";
}

::testing::AssertionResult quatNear(const CQuaternion& a, const CQuaternion& e, float tol)
{
    // Compares the components themselves, so q and -q count as different. Used where the stored
    // sign or the untouched output is part of what is checked.
    if (std::fabs(a.x - e.x) <= tol && std::fabs(a.y - e.y) <= tol && std::fabs(a.z - e.z) <= tol &&
        std::fabs(a.w - e.w) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") want (" << e.x
           << ", " << e.y << ", " << e.z << ", " << e.w << ")";
}

// Total turning along samples of a rotation controller over [t0, t1].
template <typename TController>
float turning(TController& c, float t0, float t1, int steps)
{
    // Samples without looping, so t0 and t1 should lie within the key range; outside it the timing
    // tests expect the first key's value, which would add a false jump to the total.
    CQuaternion previous;
    c.evaluate(t0, previous, false);
    float total = 0.0f;
    for (int i = 1; i <= steps; ++i)
    {
        CQuaternion q;
        c.evaluate(t0 + (t1 - t0) * i / steps, q, false);
        // The step's own turn, from the relative rotation (atan2 stays exact for small steps).
        const CQuaternion r = previous.conjugate() * q;
        // The absolute value of r.w folds a step into 0 to pi, so steps must be numerous enough
        // that none turns by more than pi. Two full turns in 800 steps make about 0.016 rad each.
        total += 2.0f * std::atan2(std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z), std::fabs(r.w));
        previous = q;
    }
    return total;
}

// Hermite curve of two TCB keys with all parameters 0: the tangents are
// 1.5 d (out of the first key) and 0.75 d (into the second), d = P1 - P0.
float twoKeyCurve(float u)
{
    const float u2 = u * u, u3 = u2 * u;
    // The three terms are the Hermite weights of d, of the outgoing tangent and of the incoming
    // one. At u = 0.5 they give 0.5 + 1.5 * 0.125 - 0.75 * 0.125 = 0.59375.
    return (3 * u2 - 2 * u3) + 1.5f * (u3 - 2 * u2 + u) + 0.75f * (u3 - u2);
}

// Stores a std::string copy of each line, so the text outlives the call that delivered it. It is
// registered by address and must be unregistered before it goes out of scope.
struct CollectingDisplayer : ILogDisplayer
{
    std::vector<std::string> lines;
    void display(const char* line, bool, int32_t) override { lines.push_back(line); }
};

} // namespace

// ---- timing, common to every kind -------------------------------------------

TEST(KeyController, TimingOfTwoKeys)
{
    // Keys at 0 and 2. want = the fraction of the way from the first value to the second.
    struct Case
    {
        float time;
        bool loop;
        // A negative value marks times so large that the spacing between floats far exceeds the
        // duration; there only the range of the result is checked.
        float want;
    };
    // Looping wraps by the duration of 2: 5 becomes 1, halfway, and -7.5 becomes 0.5, a quarter.
    // The last key's own time is not wrapped and gives 1, while 4 wraps to the start. Without
    // looping, times on either side of the range give the first value, and so do NaN and infinity.
    const Case cases[] = {
        {0.0f, false, 0.0f},    {2.0f, false, 1.0f},  {0.5f, false, 0.25f},  {1.5f, true, 0.75f},
        {5.0f, true, 0.5f},     {-1.0f, true, 0.5f},  {2.0f, true, 1.0f},    {4.0f, true, 0.0f},
        {-7.5f, true, 0.25f},   {5.0f, false, 0.0f},  {-1.0f, false, 0.0f},  {NAN, true, 0.0f},
        {INFINITY, true, 0.0f}, {1e30f, true, -1.0f}, {-1e30f, true, -1.0f},
    };

    CLinearVectorKeyController vectors;
    ASSERT_TRUE(
        loadChunk(vectors, chunk("LVKC", Body().u32(2).fs({0, 0, 0, 0}).fs({2, 2, 4, 6}).bytes)));
    vectors.prepare();
    // The float keys are stored last first, so the same expectations hold only if preparing sorts
    // them by time.
    CLinearFloatKeyController floats;
    ASSERT_TRUE(loadChunk(floats, chunk("LFKC", Body().u32(2).fs({2, 30}).fs({0, 10}).bytes)));
    floats.prepare();

    for (const Case& c : cases)
    {
        // Starts from a value off the segment, so an evaluate that wrote nothing would show up.
        CVector3 v(99, 99, 99);
        vectors.evaluate(c.time, v, c.loop);
        float f = 99.0f;
        floats.evaluate(c.time, f, c.loop);
        if (c.want < 0.0f)
        {
            // Far outside: any value on the segment, never outside it.
            EXPECT_TRUE(f >= 10.0f && f <= 30.0f) << c.time;
            continue;
        }
        EXPECT_TRUE(vectorNear(v, CVector3(2, 4, 6) * c.want, 1e-5f))
            << "time " << c.time << " loop " << c.loop;
        EXPECT_NEAR(f, 10.0f + 20.0f * c.want, 1e-5f) << "time " << c.time << " loop " << c.loop;
    }
}

TEST(KeyController, TimingOfTwoKeysForTheOtherKinds)
{
    // Keys at 0 and 2 as above, for the kinds whose values are not linear:
    // rotations from the identity to 1 rad about z (the TCB control points of
    // two keys without parameters are the keys themselves, so both turn
    // uniformly), and a TCB vector from (0, 0, 0) to (4, 0, 0) along the
    // two-key Hermite curve. f is the fraction of the segment.
    struct Case
    {
        float time;
        bool loop;
        float f;
    };
    const Case cases[] = {
        {0.0f, false, 0.0f}, {2.0f, false, 1.0f},  {0.5f, false, 0.25f}, {1.5f, true, 0.75f},
        {5.0f, true, 0.5f},  {-1.0f, true, 0.5f},  {2.0f, true, 1.0f},   {4.0f, true, 0.0f},
        {5.0f, false, 0.0f}, {-1.0f, false, 0.0f},
    };
    // With a whole turn of 1 rad, the fraction f is also the expected angle, which lets the checks
    // use aboutZ(c.f) directly.
    const CQuaternion one = aboutZ(1.0f);

    CLinearRotationKeyController linear;
    ASSERT_TRUE(loadChunk(linear, chunk("LRKC", Body()
                                                    .u32(2)
                                                    .fs({2, one.x, one.y, one.z, one.w})
                                                    .u32(0)
                                                    .fs({0, 0, 0, 0, 1})
                                                    .u32(0)
                                                    .bytes)));
    linear.prepare();
    CTCBRotationKeyController tcbRotation;
    // A TRKC record is 14 floats: time, tension, continuity, bias, ease in, ease out, the absolute
    // rotation as x, y, z, w, then the axis and angle in radians of the turn from the previous
    // key.
    ASSERT_TRUE(
        loadChunk(tcbRotation,
                  chunk("TRKC", Body()
                                    .u32(2)
                                    .fs({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0})
                                    .fs({2, 0, 0, 0, 0, 0, one.x, one.y, one.z, one.w, 0, 0, 1, 1})
                                    .bytes)));
    tcbRotation.prepare();
    CTCBVectorKeyController tcbVector;
    // A TVKC record has the same six leading floats followed by the position. The later key comes
    // first here, so the sort is exercised as well.
    ASSERT_TRUE(loadChunk(
        tcbVector,
        chunk(
            "TVKC",
            Body().u32(2).fs({2, 0, 0, 0, 0, 0, 4, 0, 0}).fs({0, 0, 0, 0, 0, 0, 0, 0, 0}).bytes)));
    tcbVector.prepare();

    for (const Case& c : cases)
    {
        CQuaternion q;
        linear.evaluate(c.time, q, c.loop);
        EXPECT_TRUE(sameRotation(q, aboutZ(c.f), 1e-6f))
            << "LRKC time " << c.time << " loop " << c.loop;
        tcbRotation.evaluate(c.time, q, c.loop);
        EXPECT_TRUE(sameRotation(q, aboutZ(c.f), 1e-6f))
            << "TRKC time " << c.time << " loop " << c.loop;
        CVector3 v(99, 99, 99);
        tcbVector.evaluate(c.time, v, c.loop);
        EXPECT_TRUE(vectorNear(v, CVector3(4.0f * twoKeyCurve(c.f), 0, 0), 1e-5f))
            << "TVKC time " << c.time << " loop " << c.loop;
    }
}

TEST(KeyController, LoopWrapNeverLeavesTheKeys)
{
    // Rounding in the wrap of -15.9 over keys at 0.1 and 0.2 lands just
    // below the first key, where a search would read key -1.
    CLinearFloatKeyController c;
    ASSERT_TRUE(loadChunk(c, chunk("LFKC", Body().u32(2).fs({0.1f, 1}).fs({0.2f, 2}).bytes)));
    c.prepare();
    float v = 0;
    c.evaluate(-15.9f, v, true);
    EXPECT_TRUE(v >= 1.0f && v <= 2.0f) << v;

    // The fixed seed makes a failing time repeatable with the same standard library. The key
    // values 1 and 2 bound any interpolated result, so a value outside them means the wrapped time
    // left the segment.
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> any(-1000.0f, 1000.0f);
    for (int i = 0; i < 20000; ++i)
    {
        const float t = any(gen);
        c.evaluate(t, v, true);
        ASSERT_TRUE(v >= 1.0f && v <= 2.0f) << "time " << t << " gave " << v;
    }
}

TEST(KeyController, SingleKeyAndZeroDuration)
{
    // One key has no segment to interpolate, so its value must come back unchanged for any time,
    // NaN included; hence the exact comparison.
    CLinearVectorKeyController one;
    ASSERT_TRUE(loadChunk(one, chunk("LVKC", Body().u32(1).fs({3, 1, 2, 3}).bytes)));
    one.prepare();
    for (float t : {-100.0f, 0.0f, 3.0f, 1e9f, NAN})
        for (bool loop : {false, true})
        {
            CVector3 v;
            one.evaluate(t, v, loop);
            EXPECT_EQ(v, CVector3(1, 2, 3));
        }

    // All keys at one time: no division, the first of them everywhere.
    CLinearFloatKeyController same;
    ASSERT_TRUE(
        loadChunk(same, chunk("LFKC", Body().u32(3).fs({1, 5}).fs({1, 6}).fs({1, 7}).bytes)));
    same.prepare();
    EXPECT_EQ(same.duration(), 0.0f);
    // The inverse of a zero duration is defined as 0 rather than infinity, so code multiplying by
    // it stays finite.
    EXPECT_EQ(same.inverseDuration(), 0.0f);
    for (float t : {-3.0f, 1.0f, 4.0f})
        for (bool loop : {false, true})
        {
            float v = 0;
            same.evaluate(t, v, loop);
            EXPECT_EQ(v, 5.0f) << t << " " << loop;
        }
}

TEST(KeyController, SortIsStableAndFindsTheFirstOfEqualTimes)
{
    CLinearFloatKeyController c;
    // Sorted, these become 0, 10, 11, 20 at times 0, 1, 1, 2. Time 1 picks the first of the equal
    // keys, 10. Time 1.5 lies between the second of them and the last key: 11 + 0.5 * 9 = 15.5.
    ASSERT_TRUE(loadChunk(
        c, chunk("LFKC", Body().u32(4).fs({2, 20}).fs({1, 10}).fs({0, 0}).fs({1, 11}).bytes)));
    EXPECT_EQ(c.key(0).time, 2.0f); // file order until prepared
    float v = -1;
    c.evaluate(1.0f, v, false); // prepares on first use
    EXPECT_TRUE(c.isPrepared());
    EXPECT_EQ(v, 10.0f);
    c.evaluate(1.5f, v, false); // from the later of the two keys at 1
    EXPECT_FLOAT_EQ(v, 15.5f);
    c.evaluate(0.5f, v, false);
    EXPECT_FLOAT_EQ(v, 5.0f);
    EXPECT_EQ(c.firstTime(), 0.0f);
    EXPECT_EQ(c.lastTime(), 2.0f);
    EXPECT_EQ(c.duration(), 2.0f);
    EXPECT_EQ(c.inverseDuration(), 0.5f);

    // Many keys over few times, shuffled: sorted, equal times in file order.
    const uint32_t n = 5000;
    std::mt19937 gen(3);
    Body body;
    body.u32(n);
    // Only 16 distinct times means long runs of equal ones, and the value records the position in
    // the file. Rising values within a run therefore prove that the sort is stable.
    for (uint32_t i = 0; i < n; ++i)
        body.fs({float(gen() % 16), float(i)});
    CLinearFloatKeyController many;
    ASSERT_TRUE(loadChunk(many, chunk("LFKC", body.bytes)));
    many.prepare();
    for (uint32_t i = 1; i < n; ++i)
    {
        const CLinearFloatKey &a = many.key(i - 1), &b = many.key(i);
        ASSERT_LE(a.time, b.time);
        if (a.time == b.time)
        {
            ASSERT_LT(a.value, b.value);
        }
    }
}

TEST(KeyController, EvaluateWithoutKeysLeavesTheOutput)
{
    // Preparing an empty controller is allowed, and evaluating it must leave the caller's value
    // alone. The quaternion is deliberately not of unit length, so even a mere normalization would
    // be noticed.
    CTCBRotationKeyController c;
    c.prepare();
    CQuaternion q(1, 2, 3, 4);
    c.evaluate(1.0f, q, true);
    EXPECT_TRUE(quatNear(q, CQuaternion(1, 2, 3, 4), 0.0f));
}

// ---- loading -------------------------------------------------------------------

TEST(KeyController, MalformedBodiesFail)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    const Body key = Body().fs({0, 1, 2, 3});
    auto keys = [&](int n)
    {
        Body b;
        for (int i = 0; i < n; ++i)
            b.bytes.insert(b.bytes.end(), key.bytes.begin(), key.bytes.end());
        return b.bytes;
    };
    // The count is written independently of the number of keys that follow, so the two can be made
    // to disagree.
    auto body = [&](uint32_t count, int present)
    {
        Body b;
        b.u32(count);
        const Bytes k = keys(present);
        b.bytes.insert(b.bytes.end(), k.begin(), k.end());
        return b.bytes;
    };
    Bytes truncated = body(2, 2);
    // Two keys of 16 bytes and the count make 36 bytes; dropping 3 leaves a single byte of the
    // last float.
    truncated.resize(truncated.size() - 3);
    // A key takes 16 bytes, so the count 0x10000000 asks for 2^32 bytes, which wraps to 0 in
    // 32-bit arithmetic; a size check done that way would accept it. 0xFFFFFFFF is -1 when read as
    // signed. The last case is a plausible body whose tag alone belongs to another kind.
    const std::vector<Case> cases = {
        {"no keys", chunk("LVKC", body(0, 0))},
        {"count past the chunk", chunk("LVKC", body(3, 2))},
        {"negative count", chunk("LVKC", body(0xFFFFFFFFu, 2))},
        {"huge count", chunk("LVKC", body(0x10000000u, 1))},
        {"record cut short", chunk("LVKC", truncated)},
        {"count cut short", chunk("LVKC", Bytes{2, 0})},
        {"empty body", chunk("LVKC", Bytes{})},
        {"NaN value", chunk("LVKC", Body().u32(1).fs({0, 1, NAN, 3}).bytes)},
        {"infinite time",
         chunk("LVKC", Body().u32(2).fs({0, 1, 2, 3}).fs({INFINITY, 1, 2, 3}).bytes)},
        {"another tag", chunk("LFKC", body(2, 2))},
    };
    for (const Case& c : cases)
    {
        CLinearVectorKeyController controller;
        EXPECT_FALSE(loadChunk(controller, c.bytes)) << c.name;
        // A failed first load must leave no partial keys behind, and evaluating afterwards behaves
        // as for an empty controller.
        EXPECT_EQ(controller.keyCount(), 0u) << c.name;
        CVector3 v(7, 7, 7);
        controller.evaluate(0.0f, v, true);
        EXPECT_EQ(v, CVector3(7, 7, 7)) << c.name;
    }

    // A chunk whose declared size runs past the stream fails at the header.
    Bytes overlong = chunk("LVKC", body(2, 2));
    // Byte 4 follows the four tag characters and belongs to the declared size. readChunk is called
    // directly below because loadChunk's position check holds only when the header can be read.
    overlong[4] += 8;
    CLinearVectorKeyController controller;
    CMemoryStream stream(overlong);
    EXPECT_FALSE(controller.readChunk(&stream));
    EXPECT_EQ(controller.keyCount(), 0u);
}

TEST(KeyController, FailedReloadKeepsTheKeys)
{
    CLinearFloatKeyController c;
    ASSERT_TRUE(loadChunk(c, chunk("LFKC", Body().u32(2).fs({0, 1}).fs({1, 2}).bytes)));
    // Five keys are announced and one is present. The new keys must not replace the old ones until
    // the whole body has been accepted, so halfway between the old values 1 and 2 still reads 1.5.
    EXPECT_FALSE(loadChunk(c, chunk("LFKC", Body().u32(5).fs({0, 1}).bytes)));
    ASSERT_EQ(c.keyCount(), 2u);
    float v = 0;
    c.evaluate(0.5f, v, false);
    EXPECT_FLOAT_EQ(v, 1.5f);

    // A good reload replaces them and asks for a new prepare.
    c.prepare();
    ASSERT_TRUE(loadChunk(c, chunk("LFKC", Body().u32(1).fs({0, 9}).bytes)));
    EXPECT_FALSE(c.isPrepared());
    c.evaluate(0.5f, v, false);
    EXPECT_EQ(v, 9.0f);
}

TEST(KeyController, OwnerReadsTheHeaderAndSkipsTrailingBytes)
{
    Body b = Body().u32(1).fs({0, 4});
    b.u32(0xDEADBEEF); // bytes after the last key
    Bytes file = chunk("LFKC", b.bytes);
    // A marker straight after the chunk; reading it back shows where the stream was left.
    const Bytes next = Body().u32(12345).bytes;
    file.insert(file.end(), next.begin(), next.end());

    CMemoryStream stream(file);
    // The path of an owner that reads the header itself to choose a controller by tag.
    // loadChunkBody then gets the header along with the stream and must finish at the end of the
    // chunk, past the four extra bytes, not merely after the last key.
    ChunkHeader header;
    ASSERT_GE(stream.readChunkHeader(&header), 0);
    ASSERT_EQ(header.tag, TAG_LINEAR_FLOAT_CONTROLLER);
    CLinearFloatKeyController c;
    EXPECT_TRUE(c.loadChunkBody(&stream, header));
    EXPECT_EQ(stream.readInt(), 12345);
    EXPECT_FALSE(stream.failed());
}

TEST(KeyController, SaveWritesTheBodyAsLoaded)
{
    // Out of order, so that a save before prepare must keep the file order.
    const std::vector<std::pair<const char*, Bytes>> bodies = {
        {"LVKC", Body().u32(2).fs({1, 1, 2, 3}).fs({0, 4, 5, 6}).bytes},
        {"LFKC", Body().u32(3).fs({2, 1}).fs({0, 2}).fs({1, 3}).bytes},
        {"LRKC", Body()
                     .u32(3)
                     .fs({1, 0, 0, 0.6f, 0.8f})
                     .u32(2)
                     .fs({0, 0, 0, 0, 1})
                     .u32(0)
                     .fs({3, 0.6f, 0, 0, 0.8f})
                     .u32(7)
                     .bytes},
        {"TVKC", Body()
                     .u32(2)
                     .fs({1, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 1, 2, 3})
                     .fs({0, -0.1f, -0.2f, -0.3f, 0, 1, 4, 5, 6})
                     .bytes},
        {"TRKC", Body()
                     .u32(2)
                     .fs({1, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0, 0, 1, 0, 0, 0, 1, 12.5f})
                     .fs({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0})
                     .bytes},
    };
    // An LRKC record is 24 bytes: time and quaternion as five floats, then the spin count as an
    // integer. The index 2 depends on the order of the table above.
    ASSERT_EQ(bodies[2].second.size(), 4u + 3u * 24u);
    for (const auto& [tag, body] : bodies)
    {
        const Bytes input = chunk(tag, body);
        CMemoryStream out;
        // ASSERT macros return only from this lambda, so after a failure the comparison below
        // still runs, on whatever was written.
        auto roundTrip = [&](ISerializable& c)
        {
            ASSERT_TRUE(loadChunk(c, input)) << tag;
            ASSERT_TRUE(c.writeChunk(&out)) << tag;
        };
        // makeTag takes an array of exactly five characters, so the pointer is cast back to that
        // type. This is valid only while the tags in the table are four-letter literals,
        // terminator included.
        const int32_t t = makeTag(reinterpret_cast<const char(&)[5]>(*tag));
        if (t == TAG_LINEAR_VECTOR_CONTROLLER)
        {
            CLinearVectorKeyController c;
            roundTrip(c);
        }
        else if (t == TAG_LINEAR_FLOAT_CONTROLLER)
        {
            CLinearFloatKeyController c;
            roundTrip(c);
        }
        else if (t == TAG_LINEAR_ROTATION_CONTROLLER)
        {
            CLinearRotationKeyController c;
            roundTrip(c);
        }
        else if (t == TAG_TCB_VECTOR_CONTROLLER)
        {
            CTCBVectorKeyController c;
            roundTrip(c);
        }
        else
        {
            // Takes whatever tag is left, here TRKC. Another kind added to the table needs its own
            // branch above, or it would be loaded as this one.
            CTCBRotationKeyController c;
            roundTrip(c);
        }
        // Compares the header as well as the body, byte for byte.
        EXPECT_EQ(out.bytes, input) << tag;
    }
}

TEST(KeyController, FailedWriteIsReported)
{
    CLinearRotationKeyController c;
    ASSERT_TRUE(loadChunk(
        c,
        chunk("LRKC", Body().u32(2).fs({0, 0, 0, 0, 1}).u32(0).fs({1, 0, 0, 0, 1}).u32(1).bytes)));
    // The body is 4 + 2 * 24 = 52 bytes. The limits fall before the count, right after it, inside
    // the first key, inside the second and one byte before the end, so a failure at different
    // stages must reach the return value.
    for (size_t limit : {0u, 4u, 20u, 40u, 51u})
    {
        CMemoryStream out;
        out.writeLimit = limit;
        EXPECT_FALSE(c.save(&out)) << limit;
    }
}

// ---- the kinds -------------------------------------------------------------------

TEST(LinearVectorKeyController, Interpolates)
{
    CLinearVectorKeyController c;
    ASSERT_TRUE(loadChunk(c, chunk("LVKC", Body().u32(2).fs({0, 0, 0, 0}).fs({2, 2, 4, 6}).bytes)));
    c.prepare();
    CVector3 v;
    // A quarter of the way through the 2 s segment, hence a quarter of (2, 4, 6).
    c.evaluate(0.5f, v, true);
    EXPECT_TRUE(vectorNear(v, CVector3(0.5f, 1, 1.5f), 1e-6f));
}

TEST(LinearRotationKeyController, SpinsAndLongerArc)
{
    // Turns from the identity to the given rotation in one second. The spin count under test sits
    // on the second key, the one the segment ends at.
    auto controller = [](const CQuaternion& second, uint32_t spins)
    {
        auto c = std::make_unique<CLinearRotationKeyController>();
        Body b;
        b.u32(2)
            .fs({0, 0, 0, 0, 1})
            .u32(0)
            .fs({1, second.x, second.y, second.z, second.w})
            .u32(spins);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this lambda has
        // one to return.
        EXPECT_TRUE(loadChunk(*c, chunk("LRKC", b.bytes)));
        c->prepare();
        return c;
    };
    const CQuaternion one = aboutZ(1.0f);

    auto plain = controller(one, 0);
    CQuaternion q;
    plain->evaluate(0.5f, q, false);
    EXPECT_TRUE(sameRotation(q, aboutZ(0.5f), 1e-6f));
    EXPECT_NEAR(turning(*plain, 0, 1, 400), 1.0f, 1e-3f);

    auto spun = controller(one, 1);
    spun->evaluate(0.5f, q, false);
    // One spin adds 2 pi over the segment, so the middle is at 0.5 + pi and the whole path is 1 +
    // 2 pi, about 7.28 rad.
    EXPECT_TRUE(sameRotation(q, aboutZ(0.5f + MATH_PI), 1e-6f));
    EXPECT_NEAR(turning(*spun, 0, 1, 400), 1.0f + 2 * MATH_PI, 1e-2f);
    spun->evaluate(1.0f, q, false);
    // Zero tolerance by component: at the last key's time the stored value itself is expected, not
    // its negative and not a nearly equal result.
    EXPECT_TRUE(quatNear(q, one, 0.0f));

    // The same end rotation written on the other hemisphere: the long way round.
    auto far = controller(one * -1.0f, 0);
    // About 5.28 rad. The interpolation must not negate the second key to reach the nearer
    // hemisphere, since the sign in the file selects the arc.
    EXPECT_NEAR(turning(*far, 0, 1, 400), 2 * MATH_PI - 1.0f, 1e-2f);
}

TEST(TCBVectorKeyController, TwoKeysWithoutParameters)
{
    CTCBVectorKeyController c;
    ASSERT_TRUE(loadChunk(
        c,
        chunk(
            "TVKC",
            Body().u32(2).fs({0, 0, 0, 0, 0, 0, 1, 2, 3}).fs({1, 0, 0, 0, 0, 0, 5, 2, -1}).bytes)));
    c.prepare();
    const CVector3 p0(1, 2, 3), d = CVector3(5, 2, -1) - p0;
    // Both numbers fit the end rule 0.5 * (3 d - tangent at the other end). The first key sees a
    // zero tangent and gets 1.5 d; the last then sees 1.5 d and gets 0.75 d. The outer sides
    // border no segment and stay zero.
    EXPECT_TRUE(vectorNear(c.key(0).outTangent, d * 1.5f, 1e-6f));
    EXPECT_TRUE(vectorNear(c.key(1).inTangent, d * 0.75f, 1e-6f));
    EXPECT_TRUE(vectorNear(c.key(0).inTangent, CVector3(), 0.0f));
    EXPECT_TRUE(vectorNear(c.key(1).outTangent, CVector3(), 0.0f));

    CVector3 v;
    c.evaluate(0.5f, v, false);
    EXPECT_TRUE(vectorNear(v, p0 + d * 0.59375f, 1e-5f));
    c.evaluate(1.0f, v, false);
    EXPECT_EQ(v, CVector3(5, 2, -1));

    // A second prepare starts again and gives the same tangents.
    c.prepare();
    // Without clearing the old tangents, the end rule would start from 0.75 d and give 1.125 d,
    // then 0.9375 d.
    EXPECT_TRUE(vectorNear(c.key(1).inTangent, d * 0.75f, 1e-6f));
}

TEST(TCBVectorKeyController, InnerTangentsFromTensionContinuityBias)
{
    // Keys at 0, 1, 3; the middle one with tension 0.2, continuity 0.5, bias -0.3.
    CTCBVectorKeyController c;
    Body b;
    b.u32(3);
    b.fs({0, 0, 0, 0, 0, 0, 0, 0, 0});
    b.fs({1, 0.2f, 0.5f, -0.3f, 0, 0, 1, 2, 0});
    b.fs({3, 0, 0, 0, 0, 0, 4, 2, 1});
    ASSERT_TRUE(loadChunk(c, chunk("TVKC", b.bytes)));
    // In the working below, h is half the time between the outer keys, (3 - 0) / 2, and fIn and
    // fOut are the neighbouring intervals divided by it. Continuity blends each towards 1: 0.5 +
    // 0.5 * 2/3 = 5/6. The weights of g1 and g2 are products of 1 -+ C and 1 +- B, for example
    // 0.35 = (1 - 0.5) * (1 - 0.3) and 1.95 = (1 + 0.5) * (1 + 0.3).
    c.prepare();

    // By hand: h = 1.5, fIn = 2/3, fOut = 4/3, adjIn = 5/6, adjOut = 7/6,
    // g1 = (1, 2, 0), g2 = (3, 0, 1), (1 - T)/2 = 0.4.
    // in  = 1/3   * (0.35 g1 + 1.95 g2) = (2.066667, 0.233333, 0.65)
    // out = 7/15  * (1.05 g1 + 0.65 g2) = (1.4, 0.98, 0.303333)
    // key 0 out = 0.5 * (3 (1, 2, 0) - in1) = (0.466667, 2.883333, -0.325)
    // key 2 in  = 0.5 * (3 (3, 0, 1) - out1) = (3.8, -0.49, 1.348333)
    EXPECT_TRUE(vectorNear(c.key(1).inTangent, CVector3(2.066667f, 0.233333f, 0.65f), 1e-5f));
    EXPECT_TRUE(vectorNear(c.key(1).outTangent, CVector3(1.4f, 0.98f, 0.303333f), 1e-5f));
    EXPECT_TRUE(vectorNear(c.key(0).outTangent, CVector3(0.466667f, 2.883333f, -0.325f), 1e-5f));
    EXPECT_TRUE(vectorNear(c.key(2).inTangent, CVector3(3.8f, -0.49f, 1.348333f), 1e-5f));

    // Halfway through the second segment: 0.5 P1 + 0.5 P2 + 0.125 out1 - 0.125 in2.
    CVector3 v;
    // Time 2 is u = (2 - 1) / 2 = 0.5. For x that gives 0.5 + 2 + 0.125 * 1.4 - 0.125 * 3.8 = 2.2;
    // the tangents are not scaled by the segment's length again.
    c.evaluate(2.0f, v, false);
    EXPECT_TRUE(vectorNear(v, CVector3(2.2f, 2.18375f, 0.369375f), 1e-5f));
}

TEST(TCBVectorKeyController, Ease)
{
    struct Case
    {
        float easeOut, easeIn; // of the first key, of the second
        float u, eased;        // worked out by hand
    };
    // With a = easeOut, b = easeIn and k = 1 / (2 - a - b), the values follow k u^2 / a up to a,
    // then k (2u - a), then 1 - k (1 - u)^2 / b from 1 - b on. For a = 0.3, b = 0.2, k is 2/3, and
    // u = 0.5 gives 2/3 * 0.7 = 0.466667. Zero for both leaves u unchanged.
    const Case cases[] = {
        {0.5f, 0.5f, 0.25f, 0.125f},
        {0.5f, 0.5f, 0.75f, 0.875f},
        {0.5f, 0.5f, 0.5f, 0.5f},
        {0.3f, 0.2f, 0.1f, 0.022222f},
        {0.3f, 0.2f, 0.5f, 0.466667f},
        {0.3f, 0.2f, 0.9f, 0.966667f},
        // a + b > 1: both divided by their sum, a = 4/7, b = 3/7, k = 1.
        {0.8f, 0.6f, 0.25f, 0.109375f},
        {0.8f, 0.6f, 0.9f, 0.976667f},
        {0.0f, 0.0f, 0.3f, 0.3f},
    };
    for (const Case& c : cases)
    {
        CTCBVectorKeyController k;
        ASSERT_TRUE(loadChunk(k, chunk("TVKC", Body()
                                                   .u32(2)
                                                   .fs({0, 0, 0, 0, 0, c.easeOut, 0, 0, 0})
                                                   .fs({1, 0, 0, 0, c.easeIn, 0, 4, 0, 0})
                                                   .bytes)));
        k.prepare();
        CVector3 v;
        k.evaluate(c.u, v, false);
        // Easing alters the parameter before the curve is evaluated, so the hand value goes
        // through twoKeyCurve instead of being compared directly.
        EXPECT_NEAR(v.x, 4.0f * twoKeyCurve(c.eased), 2e-5f)
            << c.easeOut << " " << c.easeIn << " u " << c.u;
    }
}

TEST(TCBVectorKeyController, CoincidentKeysStayFinite)
{
    CTCBVectorKeyController c;
    Body b;
    b.u32(5);
    // The middle one of the three keys at time 1 has no time distance to either neighbour, so a
    // tangent formula dividing by the interval would produce 0 / 0.
    for (float t : {0.0f, 1.0f, 1.0f, 1.0f, 2.0f})
        b.fs({t, 0, 0.5f, 0, 0, 0, t, 2 * t, 0});
    ASSERT_TRUE(loadChunk(c, chunk("TVKC", b.bytes)));
    c.prepare();
    for (uint32_t i = 0; i < 5; ++i)
    {
        const CTCBVectorKey& k = c.key(i);
        for (float f : {k.inTangent.x, k.inTangent.y, k.outTangent.x, k.outTangent.y})
            EXPECT_TRUE(std::isfinite(f)) << i;
    }
    // Steps of 0.125 are exact in binary, so the samples land precisely on the coincident time 1
    // and also run outside the keys, where looping wraps them.
    for (float t = -1.0f; t <= 3.0f; t += 0.125f)
    {
        CVector3 v;
        c.evaluate(t, v, true);
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y)) << t;
    }
}

TEST(TCBRotationKeyController, ControlPointsByHand)
{
    // Turns of 0, 1 and 3 rad about z at times 0, 1, 2; the middle key has tension 0.5.
    CTCBRotationKeyController c;
    Body b;
    b.u32(3);
    for (int i = 0; i < 3; ++i)
    {
        const float angle = i == 0 ? 0.0f : i == 1 ? 1.0f : 3.0f;
        const CQuaternion q = aboutZ(angle);
        // The quaternion is the absolute rotation, 0, 1 and 3 rad, while the final float is the
        // turn since the previous key, 0, 1 and 2 rad. The two must agree.
        b.fs({float(i), i == 1 ? 0.5f : 0.0f, 0, 0, 0, 0, q.x, q.y, q.z, q.w, 0, 0, 1,
              i == 0   ? 0.0f
              : i == 1 ? 1.0f
                       : 2.0f});
    }
    ASSERT_TRUE(loadChunk(c, chunk("TRKC", b.bytes)));
    c.prepare();

    // Logs: g1 = (0, 0, 0.5, 0) into key 1, g2 = (0, 0, 1, 0) out of it;
    // weights all 0.25 there, 0.5 at the ends (with g1 = g2).
    // key 1 out = q1 exp(0.5 (0.25 g1 - 0.75 g2)) = q1 exp((0, 0, -0.3125)) -> turn 0.375
    // key 1 in  = q1 exp(0.5 (0.75 g1 - 0.25 g2)) = q1 exp((0, 0, 0.0625))  -> turn 1.125
    // the end keys' control points are their own values.
    EXPECT_TRUE(quatNear(c.key(1).outControl, aboutZ(0.375f), 1e-6f));
    // Logs hold half angles, so 0.0625 in the exponent turns by 0.125 rad, giving 1 + 0.125. In
    // the same way -0.3125 gives 1 - 0.625 = 0.375 for the other side.
    EXPECT_TRUE(quatNear(c.key(1).inControl, aboutZ(1.125f), 1e-6f));
    EXPECT_TRUE(quatNear(c.key(0).outControl, aboutZ(0.0f), 1e-6f));
    EXPECT_TRUE(quatNear(c.key(0).inControl, aboutZ(0.0f), 1e-6f));
    EXPECT_TRUE(quatNear(c.key(2).inControl, aboutZ(3.0f), 1e-6f));
    EXPECT_TRUE(quatNear(c.key(2).outControl, aboutZ(3.0f), 1e-6f));

    CQuaternion q;
    c.evaluate(1.0f, q, false);
    EXPECT_TRUE(quatNear(q, aboutZ(1.0f), 0.0f));
    // The segment uses the first key's out control and the second key's in control. The arguments
    // of squad go value, control, value, control, so 1.125 comes last.
    c.evaluate(0.25f, q, false);
    EXPECT_TRUE(quatNear(
        q, CQuaternion::squad(aboutZ(0), aboutZ(0), aboutZ(1), aboutZ(1.125f), 0.25f), 1e-6f));
    // Everything here turns about z only.
    for (float t = 0; t <= 2.0f; t += 0.1f)
    {
        c.evaluate(t, q, false);
        EXPECT_NEAR(q.x, 0.0f, 1e-6f);
        EXPECT_NEAR(q.y, 0.0f, 1e-6f);
    }
}

TEST(TCBRotationKeyController, EqualSpacingWithoutParametersGivesEqualControlPoints)
{
    std::mt19937 gen(11);
    std::normal_distribution<float> n;
    Body b;
    b.u32(5);
    for (int i = 0; i < 5; ++i)
    {
        // Normalizing four normal samples gives a random unit quaternion, so neighbouring keys may
        // also lie in opposite hemispheres.
        float x = n(gen), y = n(gen), z = n(gen), w = n(gen);
        const float len = std::sqrt(x * x + y * y + z * z + w * w);
        b.fs({0.5f * i, 0, 0, 0, 0, 0, x / len, y / len, z / len, w / len, 1, 0, 0, 0.5f});
    }
    CTCBRotationKeyController c;
    ASSERT_TRUE(loadChunk(c, chunk("TRKC", b.bytes)));
    c.prepare();
    // With both weights at 0.5, the two sides reduce to the same exponent, 0.25 (g1 - g2),
    // whatever the rotations are.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_TRUE(quatNear(c.key(i).inControl, c.key(i).outControl, 1e-6f)) << i;
}

TEST(TCBRotationKeyController, FullTurnsPlayAsHalfTurns)
{
    // The second key stores two full turns about z and lands where it started.
    CTCBRotationKeyController c;
    Body b;
    b.u32(2);
    b.fs({0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0});
    // Both quaternions are the identity, so the stored angle of 4 pi is the only trace of the two
    // turns.
    b.fs({1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 4 * MATH_PI});
    ASSERT_TRUE(loadChunk(c, chunk("TRKC", b.bytes)));
    c.prepare();
    EXPECT_NEAR(turning(c, 0, 1, 800), 4 * MATH_PI, 2e-2f);
    for (int i = 0; i <= 40; ++i)
    {
        const float t = i / 40.0f;
        CQuaternion q;
        c.evaluate(t, q, false);
        // Checks the pace as well as the total: a quarter of the way through, the rotation must
        // have reached pi.
        EXPECT_TRUE(sameRotation(q, aboutZ(4 * MATH_PI * t), 1e-5f)) << t;
    }
}

TEST(TCBRotationKeyController, LoadingTracesEachKey)
{
    CollectingDisplayer log;
    addLogDisplayer(&log);
    CTCBRotationKeyController c;
    // The result is kept and asserted only after the displayer is removed. An ASSERT here could
    // return early and leave the log holding the address of a destroyed local.
    const bool ok = loadChunk(
        c, chunk("TRKC", Body()
                             .u32(1)
                             .fs({0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0, 0, 1, 0, 0, 0, 2, MATH_PI})
                             .bytes));
    removeLogDisplayer(&log);
    ASSERT_TRUE(ok);
    // Must stop the test on a wrong count, because the lines are indexed below.
    ASSERT_EQ(log.lines.size(), 3u);
    // The order is axis, angle in degrees, then tension, continuity and bias, then ease in and
    // ease out. The axis appears with its stored length of 2 here, and with length 1 in the third
    // line.
    EXPECT_EQ(
        log.lines[0],
        "0.000000 0.000000 2.000000 180.000000 (0.100000 0.200000 0.300000)(0.400000 0.500000)\n");
    EXPECT_EQ(log.lines[1], "Quat: 0.000000 0.000000 1.000000 0.000000\n");
    EXPECT_EQ(log.lines[2], "0.000000 0.000000 1.000000 180.000000\n");
}
