/*
 * Tests CQuaternion against hand-worked values, against Eigen on random input, and for properties
 * such as finite results and unit length. quatNear compares component by component, so q and -q
 * count as different; rotationDistance is for cases where just the rotation matters. Random starts
 * from a fixed seed, so a failing case can be repeated.
 */
#include "math/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "test_support.h"

namespace
{

Eigen::Vector4f v4(const CQuaternion& q)
{
    return Eigen::Vector4f(q.x, q.y, q.z, q.w);
}

::testing::AssertionResult quatNear(const CQuaternion& actual, const CQuaternion& expected,
                                    float tol)
{
    const Eigen::Vector4f a = v4(actual), e = v4(expected);
    // The largest component error decides. A tolerance of 0 demands equal components, though -0
    // still equals 0.
    if ((a - e).cwiseAbs().maxCoeff() <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << a.transpose() << " want " << e.transpose();
}

#define EXPECT_QUAT_NEAR(actual, expected, tol) EXPECT_TRUE(quatNear((actual), (expected), (tol)))

bool finite(const CQuaternion& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

CQuaternion aboutZ(float angle)
{
    // Adding 2 pi to the angle negates the result, since the half angle moves by pi. Several
    // expectations below depend on that sign.
    return CQuaternion(0, 0, std::sin(angle / 2), std::cos(angle / 2));
}

// Distance between the rotations two unit quaternions stand for (q and -q alike).
float rotationDistance(const CQuaternion& a, const CQuaternion& b)
{
    // For unit inputs this is 1 - cos(d / 2), where d is the angle between the rotations: 0.01
    // radians apart gives about 1.25e-5.
    return 1.0f - std::fabs(v4(a).dot(v4(b)));
}

} // namespace

TEST(Quaternion, FromAndToAxisAngle)
{
    // Starting from fives shows that the degenerate branch overwrites all four components instead
    // of leaving old values behind.
    CQuaternion q(5, 5, 5, 5);
    q.fromAxisAngle(CAxisAngle(0, 0, 0, 2.0f));
    EXPECT_QUAT_NEAR(q, CQuaternion(0, 0, 0, 1), 0.0f);

    q.fromAxisAngle(CAxisAngle(0, 0, 2, MATH_PI));
    // MATH_PI is rounded to single precision, so the cosine of its half is a tiny non-zero number;
    // the expectation computes it the same way.
    EXPECT_QUAT_NEAR(q, CQuaternion(0, 0, 1, std::cos(MATH_PI / 2)), 1e-7f);

    // Degenerate axes are measured by length, not compared with zero.
    q.fromAxisAngle(CAxisAngle(1e-7f, 0, 0, 1.0f));
    EXPECT_QUAT_NEAR(q, CQuaternion(), 0.0f);

    const CAxisAngle none = CQuaternion().toAxisAngle();
    EXPECT_EQ(none.axis, CVector3(1, 0, 0));
    EXPECT_EQ(none.angle, 0.0f);

    const CAxisAngle half = CQuaternion(0, 0, 1, 0).toAxisAngle();
    EXPECT_EQ(half.axis, CVector3(0, 0, 1));
    EXPECT_FLOAT_EQ(half.angle, MATH_PI);

    // The square of 1e-30 underflows to 0, so dividing by the length would fail without the
    // threshold. The second value has w = -1, where acos alone would report an angle of 2 pi
    // instead of 0.
    for (const CQuaternion& tiny : {CQuaternion(1e-30f, 0, 0, 1), CQuaternion(0, 1e-7f, 1e-7f, -1)})
    {
        const CAxisAngle r = tiny.toAxisAngle();
        EXPECT_EQ(r.axis, CVector3(1, 0, 0));
        EXPECT_EQ(r.angle, 0.0f);
    }
}

TEST(Quaternion, AxisAngleRoundTripAgreesWithReference)
{
    Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        // The axis is deliberately not of unit length, so this also covers the normalisation in
        // fromAxisAngle.
        const CVector3 axis = rnd.vector(3.0f);
        // Angles inside (0, 2 pi) come back from toAxisAngle as the same axis and angle; outside
        // that range another equivalent pair would be returned.
        const float angle = rnd.uniform(0.01f, 6.2f);
        CQuaternion q;
        q.fromAxisAngle(CAxisAngle(axis, angle));
        const Eigen::Quaternionf ref(
            Eigen::AngleAxisf(angle, Eigen::Vector3f(axis.x, axis.y, axis.z).normalized()));
        EXPECT_QUAT_NEAR(q, CQuaternion(ref.x(), ref.y(), ref.z(), ref.w()), 1e-6f);

        const CAxisAngle back = q.toAxisAngle();
        // The tolerance is wider for the angle because acos magnifies rounding in w when w is
        // close to 1 or -1.
        EXPECT_NEAR(back.angle, angle, 2e-3f);
        EXPECT_ROW_NEAR(row(back.axis), row(axis * (1.0f / axis.norm())), 1e-4f);
    }
}

TEST(Quaternion, ProductAgreesWithReference)
{
    Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        const CQuaternion a = rnd.unitQuaternion(), b = rnd.unitQuaternion();
        // Eigen's constructor takes w first, whereas CQuaternion takes it last.
        const Eigen::Quaternionf ref =
            Eigen::Quaternionf(a.w, a.x, a.y, a.z) * Eigen::Quaternionf(b.w, b.x, b.y, b.z);
        EXPECT_QUAT_NEAR(a * b, CQuaternion(ref.x(), ref.y(), ref.z(), ref.w()), 1e-6f);
    }
    EXPECT_QUAT_NEAR(CQuaternion(1, 2, 3, 4) * 0.5f, CQuaternion(0.5f, 1, 1.5f, 2), 0.0f);
    CQuaternion q(1, 2, 3, 4);
    q *= 2.0f;
    EXPECT_QUAT_NEAR(q, CQuaternion(2, 4, 6, 8), 0.0f);
    EXPECT_QUAT_NEAR(q.conjugate(), CQuaternion(-2, -4, -6, 8), 0.0f);
    EXPECT_EQ(q.getNegVector(), CVector3(-2, -4, -6));
    // 4 + 16 + 36 + 64 = 120: the sum of squares, with no root taken.
    EXPECT_EQ(q.squaredNorm(), 120.0f);
}

TEST(Quaternion, LogAndExp)
{
    EXPECT_QUAT_NEAR(CQuaternion().log(), CQuaternion(0, 0, 0, 0), 0.0f);
    EXPECT_QUAT_NEAR(CQuaternion(0, 0, 0, 0).exp(), CQuaternion(), 0.0f);
    // The vector part is 1e-6 long, below MATH_EPSILON, so exp returns the identity; w = 5 shows
    // that the scalar part has no influence.
    EXPECT_QUAT_NEAR(CQuaternion(0, 0, 0.000001f, 5).exp(), CQuaternion(), 0.0f);
    // Axis times half the angle.
    EXPECT_QUAT_NEAR(aboutZ(1.2f).log(), CQuaternion(0, 0, 0.6f, 0), 1e-6f);

    Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        CQuaternion q = rnd.unitQuaternion();
        // acos(w) loses precision as w approaches 1, so very small turns are left out of the round
        // trip.
        if (q.toAxisAngle().angle < 0.01f)
            continue;
        // log yields a half angle between 0 and pi, which covers negative w too, so exp restores q
        // itself and not -q.
        EXPECT_QUAT_NEAR(q.log().exp(), q, 1e-5f);
    }
}

TEST(Quaternion, NoNaNFromRoundingPastOne)
{
    // A product of unit quaternions can come out a hair longer than 1.
    const CQuaternion over(0.001f, 0, 0, 1.0000001f);
    EXPECT_TRUE(finite(over.log()));
    EXPECT_TRUE(std::isfinite(over.toAxisAngle().angle));
    // acos is undefined just below -1 as well as just above 1, so this exercises the other end of
    // the clamp.
    const CQuaternion under(0.001f, 0, 0, -1.0000001f);
    EXPECT_TRUE(finite(under.log()));
    EXPECT_TRUE(finite(CQuaternion::logDifference(over, under)));
    // The dot product is slightly below -1, which makes 1 + d negative and selects the branch for
    // opposite quaternions.
    EXPECT_TRUE(finite(CQuaternion::slerp(CQuaternion(0, 0, 0, 1.0000001f),
                                          CQuaternion(0, 0, 0, -1.0000001f), 0.3f, 0)));
}

TEST(Quaternion, LogDifference)
{
    Random rnd;
    const CQuaternion q = rnd.unitQuaternion();
    EXPECT_QUAT_NEAR(CQuaternion::logDifference(q, q), CQuaternion(0, 0, 0, 0), 1e-6f);
    // log(q1^-1 q2): from a turn of 0.3 to one of 1.1 about z is 0.8, half of it 0.4.
    EXPECT_QUAT_NEAR(CQuaternion::logDifference(aboutZ(0.3f), aboutZ(1.1f)),
                     CQuaternion(0, 0, 0.4f, 0), 1e-6f);
    // Lengths do not matter: the inverse divides by the norm, the product is normalised.
    EXPECT_QUAT_NEAR(CQuaternion::logDifference(aboutZ(0.3f) * 3.0f, aboutZ(1.1f) * 0.5f),
                     CQuaternion(0, 0, 0.4f, 0), 1e-6f);
    // A zero operand gives the identity before the logarithm.
    EXPECT_QUAT_NEAR(CQuaternion::logDifference(CQuaternion(0, 0, 0, 0), q),
                     CQuaternion(0, 0, 0, 0), 0.0f);
}

TEST(Quaternion, MakeClosest)
{
    const CQuaternion q = aboutZ(1.0f);
    CQuaternion same = q;
    same.makeClosest(q);
    // No tolerance is needed: makeClosest either leaves the components untouched or flips their
    // signs, and neither rounds.
    EXPECT_QUAT_NEAR(same, q, 0.0f);
    CQuaternion opposite(-q.x, -q.y, -q.z, -q.w);
    opposite.makeClosest(q);
    EXPECT_QUAT_NEAR(opposite, q, 0.0f);
    CQuaternion perpendicular(1, 0, 0, 0);
    perpendicular.makeClosest(CQuaternion(0, 1, 0, 0));
    // A dot product of exactly 0 is not below 0, so perpendicular quaternions keep their sign.
    EXPECT_QUAT_NEAR(perpendicular, CQuaternion(1, 0, 0, 0), 0.0f);
}

TEST(Quaternion, SlerpEndsAndMiddle)
{
    Random rnd;
    for (int i = 0; i < 30; ++i)
    {
        const CQuaternion a = rnd.unitQuaternion();
        CQuaternion b = rnd.unitQuaternion();
        // Eigen's slerp takes the shorter arc by itself while CQuaternion::slerp does not, so both
        // inputs must share a hemisphere before the results can be compared.
        b.makeClosest(a);
        EXPECT_QUAT_NEAR(CQuaternion::slerp(a, b, 0.0f, 0), a, 1e-5f);
        EXPECT_QUAT_NEAR(CQuaternion::slerp(a, b, 1.0f, 0), b, 1e-5f);
        const float t = rnd.uniform(0, 1);
        const Eigen::Quaternionf ref =
            Eigen::Quaternionf(a.w, a.x, a.y, a.z).slerp(t, Eigen::Quaternionf(b.w, b.x, b.y, b.z));
        EXPECT_QUAT_NEAR(CQuaternion::slerp(a, b, t, 0),
                         CQuaternion(ref.x(), ref.y(), ref.z(), ref.w()), 1e-5f);
    }
    // Equal quaternions take the linear branch and come back unchanged.
    const CQuaternion q = rnd.unitQuaternion();
    EXPECT_QUAT_NEAR(CQuaternion::slerp(q, q, 0.37f, 0), q, 1e-6f);
}

TEST(Quaternion, SlerpSpinsAndLongerArc)
{
    const CQuaternion one = aboutZ(1.0f);
    // Halfway with one spin: 0.5 rad plus half of the extra full turn.
    EXPECT_QUAT_NEAR(CQuaternion::slerp(CQuaternion(), one, 0.5f, 1), aboutZ(MATH_PI + 0.5f),
                     1e-6f);
    EXPECT_QUAT_NEAR(CQuaternion::slerp(CQuaternion(), one, 0.5f, 0), aboutZ(0.5f), 1e-6f);
    // theta is 0.5 and phi ends at 0.5 + 3 pi. The weight of the second key is then sin(phi) /
    // sin(theta) = -1, so an odd number of spins arrives at the negated key.
    EXPECT_QUAT_NEAR(CQuaternion::slerp(CQuaternion(), one, 1.0f, 3), one * -1.0f, 1e-5f);

    // No hemisphere correction: -one is the same rotation, reached the long way.
    const CQuaternion far = one * -1.0f;
    const CQuaternion mid = CQuaternion::slerp(CQuaternion(), far, 0.5f, 0);
    EXPECT_QUAT_NEAR(mid, aboutZ(0.5f - MATH_PI), 1e-5f);
    // The midpoint has turned by pi - 0.5, about 2.64 radians; along the shorter arc it would be
    // just 0.5.
    EXPECT_GT(mid.toAxisAngle().angle, 2.0f);
}

TEST(Quaternion, SlerpBetweenOppositeQuaternionsStaysUnit)
{
    Random rnd;
    for (int i = 0; i < 20; ++i)
    {
        const CQuaternion q = rnd.unitQuaternion();
        const CQuaternion opposite = q * -1.0f;
        for (float t : {0.0f, 0.25f, 0.5f, 1.0f})
        {
            const CQuaternion r = CQuaternion::slerp(q, opposite, t, 0);
            ASSERT_TRUE(finite(r));
            // A plain linear blend of q and -q would shrink to zero length at t = 0.5. Turning
            // through a perpendicular unit quaternion keeps the length at 1, because the weights
            // are a cosine and a sine.
            EXPECT_NEAR(r.squaredNorm(), 1.0f, 1e-4f);
        }
        // At t = 1 the turn is pi, whose cosine is -1, so the result is -q and the far key is
        // still reached.
        EXPECT_QUAT_NEAR(CQuaternion::slerp(q, opposite, 1.0f, 0), opposite, 1e-5f);
    }
}

TEST(Quaternion, SquadWithoutInnerPointsIsSlerp)
{
    Random rnd;
    for (int i = 0; i < 20; ++i)
    {
        const CQuaternion p = rnd.unitQuaternion();
        CQuaternion q = rnd.unitQuaternion();
        q.makeClosest(p);
        const float t = rnd.uniform(0, 1);
        // With a = p and b = q both inner slerps return the same quaternion, so the outer one has
        // nothing to blend.
        EXPECT_QUAT_NEAR(CQuaternion::squad(p, p, q, q, t), CQuaternion::slerp(p, q, t, 0), 1e-5f);
        // At t = 0 the outer weight 2t(1 - t) is 0, so arbitrary inner points must not move the
        // result away from p.
        EXPECT_QUAT_NEAR(CQuaternion::squad(p, rnd.unitQuaternion(), q, rnd.unitQuaternion(), 0.0f),
                         p, 1e-5f);
    }
}

TEST(Quaternion, SquadRevolutionsTurnsTwice)
{
    // Two full turns about z from the identity back to it: at every t the
    // rotation is 4 pi t about z, continuous across the three regions.
    const CAxisAngle turns(0, 0, 1, 4 * MATH_PI);
    const CQuaternion id;
    // The angle makes 4 half turns, so the regions meet at t = 0.25 and t = 0.75. Steps of 1/80
    // land on both, at i = 20 and i = 60, and on t = 0.5, where fmod wraps.
    for (int i = 0; i <= 80; ++i)
    {
        const float t = i / 80.0f;
        const CQuaternion r = CQuaternion::squadRevolutions(turns, id, id, id, id, t);
        // Signs may differ between the pieces: at t = 0.5 the function returns the identity while
        // aboutZ(2 pi) is its negative. Comparing components would reject that equal rotation.
        EXPECT_LT(rotationDistance(r, aboutZ(4 * MATH_PI * t)), 1e-5f) << "t " << t;
    }
    // Less than a full revolution: plain squad.
    Random rnd;
    const CQuaternion p = rnd.unitQuaternion(), a = rnd.unitQuaternion(), q = rnd.unitQuaternion(),
                      b = rnd.unitQuaternion();
    // 3 radians is less than a full turn, so the call forwards its arguments to squad and the
    // results must match exactly.
    EXPECT_QUAT_NEAR(CQuaternion::squadRevolutions(CAxisAngle(0, 0, 1, 3.0f), p, a, q, b, 0.3f),
                     CQuaternion::squad(p, a, q, b, 0.3f), 0.0f);
}

TEST(Quaternion, SquadRevolutionsWithHugeAngleEnds)
{
    const CQuaternion id;
    // This angle is about 3e29 half turns. At t = 0.5 the sweep is in the middle region, where
    // fmod brings it back below 2 in one call.
    const CQuaternion r =
        CQuaternion::squadRevolutions(CAxisAngle(0, 0, 1, 1e30f), id, id, id, id, 0.5f);
    EXPECT_TRUE(finite(r));
    // An infinite angle would pass the full-turn comparison, so the separate finiteness check has
    // to send it to plain squad.
    EXPECT_TRUE(
        finite(CQuaternion::squadRevolutions(CAxisAngle(0, 0, 1, INFINITY), id, id, id, id, 0.5f)));
}
