/*
 * Exercises CTransform through hand-computed rows, exact flag values and random transforms
 * compared with Eigen matrices. Points are row vectors, so p * A * B applies A first, and Eigen's
 * column-style rotation matrices are transposed before use. Members count only when a flag claims
 * them, so several tests start from flags of zero with leftover numbers in m and pos. Where
 * aliasing or an early return must make no difference, whole transforms are compared without
 * tolerance; elsewhere a tolerance absorbs float rounding.
 */
#include "math/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace
{

// Reads m directly, because getI() and getJ() answer with identity axes whenever the flags claim
// no 3x3. It therefore shows what an operation really wrote.
void expectRows(const CTransform& t, const CVector3& r0, const CVector3& r1, const CVector3& r2,
                float tol)
{
    const CVector3 want[3] = {r0, r1, r2};
    for (int r = 0; r < 3; ++r)
        EXPECT_ROW_NEAR(Eigen::RowVector3f(t.m[3 * r], t.m[3 * r + 1], t.m[3 * r + 2]),
                        row(want[r]), tol)
            << "row " << r;
}

// memcmp compares m and pos bit by bit: 0.0f and -0.0f count as different, so even a rewrite that
// flips the sign of a zero is noticed.
bool sameMembers(const CTransform& a, const CTransform& b)
{
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.pos, b.pos, sizeof a.pos) == 0 &&
           a.scaleFactor == b.scaleFactor && a.flags == b.flags;
}

// A transform whose members hold values that no flag claims.
CTransform withStaleMembers()
{
    // Afterwards m holds a 0.7 radian turn and pos holds (4, 5, 6), while flags is 0. An operation
    // that reads either without checking the flags gives a visibly wrong answer.
    CTransform t;
    t.setRot(CVector3(1, 2, 3), 0.7f);
    t.setPos(CVector3(4, 5, 6));
    t.identity();
    return t;
}

} // namespace

TEST(Transform, DefaultIsTheIdentity)
{
    CTransform t;
    EXPECT_EQ(t.flags, 0u);
    EXPECT_EQ(t.getI(), CVector3(1, 0, 0));
    EXPECT_EQ(t.getJ(), CVector3(0, 1, 0));
    EXPECT_EQ(t.getPos(), CVector3(0, 0, 0));

    // identity() only clears the flags; fill() must then write what they imply.
    CTransform s = withStaleMembers();
    EXPECT_EQ(s.getI(), CVector3(1, 0, 0));
    EXPECT_EQ(s.getPos(), CVector3(0, 0, 0));
    s.fill();
    // The VALID bits say that identity values are physically stored; MF_ROTATION and
    // MF_TRANSLATION stay clear because there is still nothing to apply.
    EXPECT_EQ(s.flags, uint32_t(MF_ROTATION_VALID | MF_TRANSLATION_VALID));
    expectRows(s, CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1), 0.0f);
    // pos is read raw because getPos() would return zero with or without the write.
    EXPECT_EQ(s.pos[0], 0.0f);
    EXPECT_EQ(s.pos[1], 0.0f);
    EXPECT_EQ(s.pos[2], 0.0f);
}

TEST(Transform, FillKeepsWhatTheFlagsClaim)
{
    CTransform t;
    t.setRot(CVector3(0, 0, 1), 1.0f);
    t.setPos(CVector3(1, 2, 3));
    const CTransform before = t;
    // Both parts are claimed, so fill() has nothing to write. Flags are compared as well, so it
    // may not add a VALID bit either.
    t.fill();
    EXPECT_TRUE(sameMembers(t, before));
}

// Every case starts from flags of 0 and must end with exactly the listed bits, so a surplus bit
// fails as surely as a lacking one. Products and inverses choose their method by these bits.
TEST(Transform, FlagsOfEachOperation)
{
    struct Case
    {
        const char* name;
        std::function<void(CTransform&)> op;
        uint32_t flags;
    };
    // translate() by zero still sets MF_TRANSLATION, and adds MF_TRANSLATION_VALID because it had
    // to zero pos first. A per-axis scale of a bare transform sets MF_SCALE_ANY without
    // MF_ROTATION. rotateQuat() gains MF_TRANSLATION from multiply(), which sets it in every
    // branch.
    const std::vector<Case> cases = {
        {"setPos zero", [](CTransform& t) { t.setPos(CVector3(0, 0, 0)); }, MF_TRANSLATION_VALID},
        {"setPos", [](CTransform& t) { t.setPos(CVector3(0, 0, 1)); }, MF_TRANSLATION},
        {"translate zero", [](CTransform& t) { t.translate(CVector3(0, 0, 0)); },
         MF_TRANSLATION | MF_TRANSLATION_VALID},
        {"setPos then setPos zero",
         [](CTransform& t)
         {
             t.setPos(CVector3(1, 0, 0));
             t.setPos(CVector3(0, 0, 0));
         },
         MF_TRANSLATION_VALID},
        {"setRot", [](CTransform& t) { t.setRot(CVector3(1, 0, 0), 1.0f); },
         MF_ROTATION | MF_SCALE_UNIFORM},
        {"setRotQuat", [](CTransform& t) { t.setRotQuat(CQuaternion()); },
         MF_ROTATION | MF_SCALE_UNIFORM},
        {"setRotAxes orthonormal",
         [](CTransform& t)
         { t.setRotAxes(CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1), true); },
         MF_ROTATION},
        {"setRotAxes general",
         [](CTransform& t)
         { t.setRotAxes(CVector3(2, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1), false); },
         MF_ROTATION | MF_SCALE_ANY},
        {"setScale then orthonormal axes",
         [](CTransform& t)
         {
             // Orthonormal axes replace the whole 3x3, so the MF_SCALE_ANY left by setScale() must
             // go, or the inverse would use cofactors where a transpose is enough.
             t.setScale(CVector3(1, 2, 3));
             t.setRotAxes(CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1), true);
         },
         MF_ROTATION},
        {"setRot then setScale",
         [](CTransform& t)
         {
             t.setRot(CVector3(1, 0, 0), 1.0f);
             t.setScale(CVector3(1, 2, 3));
         },
         MF_ROTATION | MF_SCALE_ANY},
        {"scale uniform", [](CTransform& t) { t.scale(2.0f); }, MF_ROTATION | MF_SCALE_UNIFORM},
        {"scale per axis", [](CTransform& t) { t.scale(CVector3(2, 2, 3)); }, MF_SCALE_ANY},
        {"scale ones", [](CTransform& t) { t.scale(CVector3(1, 1, 1)); }, 0},
        {"rotateZ", [](CTransform& t) { t.rotateZ(0.5f); }, MF_ROTATION | MF_SCALE_UNIFORM},
        {"rotateX zero", [](CTransform& t) { t.rotateX(0.0f); }, 0},
        {"lookAt after fill",
         [](CTransform& t)
         {
             // fill() leaves both VALID bits behind; lookAt() assigns flags outright, so they are
             // absent from the expected value.
             t.fill();
             t.lookAt(CVector3(0, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1));
         },
         MF_TRANSLATION | MF_ROTATION},
        {"rotateQuat of identity", [](CTransform& t) { t.rotateQuat(CQuaternion()); },
         MF_TRANSLATION | MF_ROTATION | MF_SCALE_UNIFORM},
    };
    for (const Case& c : cases)
    {
        CTransform t;
        c.op(t);
        EXPECT_EQ(t.flags, c.flags) << c.name;
    }
}

TEST(Transform, TranslateWritesAnAbsentTranslationFirst)
{
    CTransform t = withStaleMembers();
    // pos still holds (4, 5, 6) with no flag for it, so translate() must zero it before adding;
    // otherwise the result would be (5, 6, 7).
    t.translate(CVector3(1, 1, 1));
    EXPECT_EQ(t.getPos(), CVector3(1, 1, 1));
    t.translate(CVector3(0, 0, 0));
    EXPECT_EQ(t.getPos(), CVector3(1, 1, 1));
}

TEST(Transform, RotateZQuarterTurnOnIdentity)
{
    CTransform t = withStaleMembers();
    // The unclaimed turn in m must give way to the identity first. Row (1, 0, 0) then becomes
    // (cos, sin, 0) = (0, 1, 0), and row (0, 1, 0) becomes (-sin, cos, 0) = (-1, 0, 0).
    t.rotateZ(MATH_PI / 2);
    expectRows(t, CVector3(0, 1, 0), CVector3(-1, 0, 0), CVector3(0, 0, 1), 1e-6f);
    EXPECT_EQ(t.flags, uint32_t(MF_ROTATION | MF_SCALE_UNIFORM));
    EXPECT_EQ(t.scaleFactor, 1.0f);
}

TEST(Transform, RotateByZeroChangesNothing)
{
    Random rnd;
    CTransform t = rnd.rigid();
    // An extra bit that a detour through multiply() would lose, since a product's flags are
    // assigned afresh. The early return for a zero angle, -0.0f included, keeps it.
    t.flags |= MF_ROTATION_VALID;
    const CTransform before = t;
    t.rotateX(0.0f);
    t.rotateY(-0.0f);
    t.rotateZ(0.0f);
    EXPECT_TRUE(sameMembers(t, before));
}

TEST(Transform, PerAxisRotationsTurnAfterTheTransform)
{
    Random rnd;
    const Eigen::Vector3f axes[3] = {Eigen::Vector3f::UnitX(), Eigen::Vector3f::UnitY(),
                                     Eigen::Vector3f::UnitZ()};
    for (int trial = 0; trial < 20; ++trial)
    {
        // Rigid, translation only, and rotation only.
        CTransform start = rnd.rigid();
        // identity() drops the flags of the rigid start but leaves its numbers, so these trials
        // also cover a turn that begins without a claimed 3x3 or without a claimed position.
        if (trial % 3 == 1)
        {
            start.identity();
            start.setPos(rnd.vector(10.0f));
        }
        else if (trial % 3 == 2)
        {
            start.identity();
            start.setRotQuat(rnd.unitQuaternion());
        }
        for (int axis = 0; axis < 3; ++axis)
        {
            const float angle = rnd.uniform(-4.0f, 4.0f);
            CTransform t = start;
            if (axis == 0)
                t.rotateX(angle);
            else if (axis == 1)
                t.rotateY(angle);
            else
                t.rotateZ(angle);
            // r multiplies the mapped point on the right, so the turn is about the parent's axes
            // through the parent's origin and moves the translation as well.
            const Eigen::Matrix3f r = rowRotation(axes[axis], angle);
            for (int k = 0; k < 4; ++k)
            {
                const Eigen::RowVector3f p = row(rnd.vector(5.0f));
                EXPECT_ROW_NEAR(mapPoint(t, p), mapPoint(start, p) * r, 2e-4f) << "axis " << axis;
            }
        }
    }
}

TEST(Transform, SetRotMatchesReferenceAndQuaternion)
{
    Random rnd;
    struct Case
    {
        CVector3 axis;
        float angle;
    };
    // Axes of length 2 and 3 show that setRot() normalises them, and the angle 7 is more than a
    // full turn.
    std::vector<Case> cases = {{CVector3(0, 0, 2), 0.3f},    {CVector3(0, 0, 2), -2.0f},
                               {CVector3(0, 0, 2), MATH_PI}, {CVector3(1, 0, 0), MATH_PI / 2},
                               {CVector3(0, -3, 0), 1.0f},   {CVector3(1, 1, 1), 7.0f}};
    for (int i = 0; i < 20; ++i)
        cases.push_back({rnd.vector(3.0f), rnd.uniform(-6.0f, 6.0f)});

    for (const Case& c : cases)
    {
        CTransform byAxis;
        byAxis.setRot(c.axis, c.angle);

        // setRotQuat() does not normalise, so the axis is brought to unit length here. The
        // quaternion uses half the angle: MATH_PI about Z gives roughly (0, 0, 1, 0).
        const CVector3 n = c.axis * (1.0f / c.axis.norm());
        const float s = std::sin(c.angle / 2);
        CTransform byQuat;
        byQuat.setRotQuat(CQuaternion(n.x * s, n.y * s, n.z * s, std::cos(c.angle / 2)));

        CTransform byAxisAngle;
        byAxisAngle.setRotAngleAxis(CAxisAngle(c.axis, c.angle));

        const Eigen::Matrix3f want =
            rowRotation(Eigen::Vector3f(c.axis.x, c.axis.y, c.axis.z), c.angle);
        EXPECT_LE((matrixOf(byAxis) - want).cwiseAbs().maxCoeff(), 2e-6f);
        EXPECT_LE((matrixOf(byQuat) - want).cwiseAbs().maxCoeff(), 2e-6f);
        EXPECT_LE((matrixOf(byAxisAngle) - want).cwiseAbs().maxCoeff(), 2e-6f);
        EXPECT_EQ(byAxis.flags, byQuat.flags);
    }
}

TEST(Transform, SetRotWithZeroAxisIsTheIdentity)
{
    // 1e-7 is not zero, yet it must count as no axis: setRot() compares the length with a
    // threshold. A turn of 1 radian about X would change the second and third rows, so a missed
    // case shows.
    for (const CVector3& axis : {CVector3(0, 0, 0), CVector3(1e-7f, 0, 0), CVector3(0, 1e-30f, 0)})
    {
        CTransform t;
        t.setRot(axis, 1.0f);
        expectRows(t, CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1), 0.0f);
    }
}

TEST(Transform, SetRotQuatMatchesReference)
{
    Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        const CQuaternion q = rnd.unitQuaternion();
        CTransform t;
        t.setRotQuat(q);
        // Eigen's constructor takes w first, and its matrix acts on column vectors; the transpose
        // gives the row form kept in m.
        const Eigen::Matrix3f want =
            Eigen::Quaternionf(q.w, q.x, q.y, q.z).toRotationMatrix().transpose();
        EXPECT_LE((matrixOf(t) - want).cwiseAbs().maxCoeff(), 2e-6f);
    }
}

TEST(Transform, UniformAndPerAxisScale)
{
    CTransform base;
    base.setRot(CVector3(0, 0, 1), 0.5f);
    base.setPos(CVector3(1, 2, 3));

    CTransform ones = base;
    // Three ones return before m or the flags are touched; the per-axis path would have set
    // MF_SCALE_ANY.
    ones.scale(CVector3(1, 1, 1));
    EXPECT_TRUE(sameMembers(ones, base));

    Random rnd;
    const Eigen::RowVector3f p = row(rnd.vector(4.0f));

    // Uniform: the composition this * (s identity), translation included.
    CTransform twice = base;
    twice.scale(CVector3(2, 2, 2));
    EXPECT_EQ(twice.getPos(), CVector3(2, 4, 6));
    EXPECT_FLOAT_EQ(twice.scaleFactor, 2.0f);
    EXPECT_EQ(twice.flags, uint32_t(MF_TRANSLATION | MF_ROTATION | MF_SCALE_UNIFORM));
    EXPECT_ROW_NEAR(mapPoint(twice, p), mapPoint(base, p) * 2.0f, 1e-5f);

    // Per axis: in the transform's own axes, before its 3x3; translation kept.
    CTransform uneven = base;
    // The differing third factor forces the per-axis path, which multiplies row r of m by factor r
    // and leaves pos alone. That is why the reference scales p first and maps it afterwards.
    uneven.scale(CVector3(2, 2, 3));
    EXPECT_EQ(uneven.getPos(), CVector3(1, 2, 3));
    EXPECT_TRUE(uneven.flags & MF_SCALE_ANY);
    EXPECT_ROW_NEAR(mapPoint(uneven, p),
                    mapPoint(base, p.cwiseProduct(Eigen::RowVector3f(2, 2, 3))), 1e-5f);

    // Once general, even equal factors stay per axis.
    CTransform again = uneven;
    // With MF_SCALE_ANY set, equal factors no longer reach scale(float), so pos does not become
    // (2, 4, 6).
    again.scale(CVector3(2, 2, 2));
    EXPECT_EQ(again.getPos(), CVector3(1, 2, 3));
}

TEST(Transform, UniformScaleFactorAccumulates)
{
    CTransform t;
    t.scale(2.0f);
    EXPECT_FLOAT_EQ(t.scaleFactor, 2.0f);
    t.scale(3.0f);
    EXPECT_FLOAT_EQ(t.scaleFactor, 6.0f);

    // A factor left over from an earlier 3x3 does not count once the flags drop it.
    CTransform u;
    u.scale(5.0f);
    u.identity();
    // identity() leaves scaleFactor at 5. scale() sees that no 3x3 was claimed and starts again
    // from 1, so the factor is 2 and not 10.
    u.scale(2.0f);
    EXPECT_FLOAT_EQ(u.scaleFactor, 2.0f);
}

TEST(Transform, ProductOfTranslationsIsTheirSum)
{
    CTransform a, b, out;
    a.setPos(CVector3(1, 2, 3));
    b.setPos(CVector3(-4, 0.5f, 2));
    // Neither operand has a 3x3, so the positions are added: (1 - 4, 2 + 0.5, 3 + 2).
    a.multiply(out, b);
    EXPECT_EQ(out.flags, uint32_t(MF_TRANSLATION));
    EXPECT_EQ(out.getPos(), CVector3(-3, 2.5f, 5));
}

TEST(Transform, ProductOfRotationsCarriesTranslation)
{
    CTransform a, b, out;
    a.setRotAxes(CVector3(0, 1, 0), CVector3(-1, 0, 0), CVector3(0, 0, 1), true);
    b.setRotAxes(CVector3(1, 0, 0), CVector3(0, 0, 1), CVector3(0, -1, 0), true);
    // Axes given as orthonormal carry no scale bit, so the product has none. MF_TRANSLATION is set
    // although neither operand had a position; pos then holds an explicit zero.
    a.multiply(out, b);
    EXPECT_EQ(out.flags, uint32_t(MF_TRANSLATION | MF_ROTATION));
    EXPECT_EQ(out.getPos(), CVector3(0, 0, 0));
}

TEST(Transform, ProductAppliesThisFirst)
{
    Random rnd;
    // Kinds of operand: rigid, translation only, rotation only, nothing, uniformly scaled.
    auto make = [&rnd](int kind)
    {
        CTransform t;
        switch (kind)
        {
            case 0:
                t = rnd.rigid();
                break;
            case 1:
                t.setPos(rnd.vector(20.0f));
                break;
            case 2:
                t.setRotQuat(rnd.unitQuaternion());
                break;
            case 3:
                break;
            default:
                t = rnd.rigid();
                t.scale(rnd.uniform(0.5f, 3.0f));
                break;
        }
        return t;
    };
    // All 25 ordered pairs are tried, since multiply() picks its method by which operand has a 3x3
    // and which has a position.
    for (int ka = 0; ka < 5; ++ka)
        for (int kb = 0; kb < 5; ++kb)
        {
            const CTransform a = make(ka), b = make(kb);
            CTransform ab;
            a.multiply(ab, b);
            EXPECT_TRUE(ab.flags & MF_TRANSLATION);
            for (int k = 0; k < 3; ++k)
            {
                const Eigen::RowVector3f p = row(rnd.vector(5.0f));
                EXPECT_ROW_NEAR(mapPoint(ab, p), mapPoint(b, mapPoint(a, p)), 2e-4f)
                    << ka << " " << kb;
            }
        }
}

TEST(Transform, ProductMultipliesUniformFactors)
{
    CTransform a, b, ab, inverse;
    a.setRot(CVector3(0, 0, 1), 0.4f);
    a.scale(2.0f);
    b.setRot(CVector3(1, 0, 0), -1.1f);
    b.scale(3.0f);
    b.translate(CVector3(1, 2, 3));
    a.multiply(ab, b);
    EXPECT_EQ(ab.flags, uint32_t(MF_TRANSLATION | MF_ROTATION | MF_SCALE_UNIFORM));
    // 2 * 3. If the factor were still 2, the inverse would divide the transpose by 4 and not by
    // 36, and come out nine times too large.
    EXPECT_FLOAT_EQ(ab.scaleFactor, 6.0f);

    // The factor is what the inverse relies on.
    ASSERT_TRUE(ab.getInverse(inverse));
    const Eigen::RowVector3f p(0.3f, -2.0f, 5.0f);
    EXPECT_ROW_NEAR(mapPoint(inverse, mapPoint(ab, p)), p, 1e-4f);
}

TEST(Transform, ProductMayOverwriteAnOperand)
{
    Random rnd;
    const CTransform a = rnd.rigid(), b = rnd.rigid();
    CTransform want;
    a.multiply(want, b);

    // Here out is the left operand, below it is the right one, and last it is both. Writing
    // straight into out would change elements that later sums still have to read.
    CTransform first = a;
    first.multiply(first, b);
    EXPECT_TRUE(sameMembers(first, want));

    CTransform second = b;
    a.multiply(second, second);
    EXPECT_TRUE(sameMembers(second, want));

    CTransform square = a, squareWant;
    a.multiply(squareWant, a);
    square.multiply(square, square);
    EXPECT_TRUE(sameMembers(square, squareWant));
}

TEST(Transform, RotateQuatComposesAfter)
{
    Random rnd;
    for (int i = 0; i < 10; ++i)
    {
        const CTransform start = rnd.rigid();
        const CQuaternion q = rnd.unitQuaternion();
        CTransform t = start;
        // The existing translation is turned as well, which is why the reference multiplies the
        // whole mapped point by r.
        t.rotateQuat(q);
        const Eigen::Matrix3f r =
            Eigen::Quaternionf(q.w, q.x, q.y, q.z).toRotationMatrix().transpose();
        const Eigen::RowVector3f p = row(rnd.vector(3.0f));
        EXPECT_ROW_NEAR(mapPoint(t, p), mapPoint(start, p) * r, 2e-4f);
    }
}

TEST(Transform, InverseOfRigidTransformsIsExact)
{
    Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        const CTransform t = rnd.rigid();
        CTransform inverse, product, other;
        ASSERT_TRUE(t.getInverse(inverse));
        EXPECT_EQ(inverse.flags, t.flags);
        // Both orders are checked: t followed by its inverse, and the inverse followed by t.
        t.multiply(product, inverse);
        inverse.multiply(other, t);
        for (int k = 0; k < 3; ++k)
        {
            const Eigen::RowVector3f p = row(rnd.vector(10.0f));
            EXPECT_ROW_NEAR(mapPoint(product, p), p, 1e-4f);
            EXPECT_ROW_NEAR(mapPoint(other, p), p, 1e-4f);
        }
    }
}

TEST(Transform, InverseOfScaledTransforms)
{
    Random rnd;
    struct Case
    {
        const char* name;
        std::function<void(CTransform&)> build;
    };
    // The cases pick out different branches of the inverse: negated position without a 3x3, m^T /
    // s^2 for a uniform factor, and cofactors once MF_SCALE_ANY is set.
    const std::vector<Case> cases = {
        {"translation", [](CTransform& t) { t.setPos(CVector3(3, -4, 5)); }},
        {"uniform scale",
         [&](CTransform& t)
         {
             t = rnd.rigid();
             t.scale(2.5f);
         }},
        {"uniform scale from a product",
         [&](CTransform& t)
         {
             CTransform a = rnd.rigid(), b = rnd.rigid();
             a.scale(0.5f);
             b.scale(4.0f);
             // The product's factor is 0.5 * 4 = 2; the round trip fails if multiply() does not
             // record it.
             a.multiply(t, b);
         }},
        {"per-axis scale",
         [&](CTransform& t)
         {
             // setScale() sets MF_SCALE_ANY and the product inside rotateQuat() passes it on, so
             // this inverse goes through cofactors.
             t.setScale(CVector3(2, 3, 0.5f));
             t.rotateQuat(rnd.unitQuaternion());
             t.translate(CVector3(1, 2, 3));
         }},
        {"general axes",
         [](CTransform& t)
         {
             // The determinant is 1 * 1 + 2 * 3 + 0 * (-1) = 7, well away from zero.
             t.setRotAxes(CVector3(1, 2, 0), CVector3(0, 1, 3), CVector3(1, 0, 1), false);
             t.setPos(CVector3(-1, 0, 2));
         }},
    };
    for (const Case& c : cases)
    {
        CTransform t;
        c.build(t);
        CTransform inverse;
        ASSERT_TRUE(t.getInverse(inverse)) << c.name;
        for (int k = 0; k < 3; ++k)
        {
            const Eigen::RowVector3f p = row(rnd.vector(10.0f));
            EXPECT_ROW_NEAR(mapPoint(inverse, mapPoint(t, p)), p, 2e-4f) << c.name;
        }
    }

    CTransform translation, inverse;
    translation.setPos(CVector3(3, -4, 5));
    translation.getInverse(inverse);
    EXPECT_EQ(inverse.getPos(), CVector3(-3, 4, -5));
    EXPECT_EQ(inverse.flags, uint32_t(MF_TRANSLATION));
}

TEST(Transform, InverseOfSingularTransformFails)
{
    CTransform flat;
    // The zero factor flattens Y, so the determinant is exactly 0 and invert3x3() refuses.
    flat.setScale(CVector3(1, 0, 1));
    CTransform zero;
    // This one fails in the other branch: MF_SCALE_UNIFORM with a scaleFactor of 0, whose
    // reciprocal would be infinite.
    zero.setRot(CVector3(0, 0, 1), 1.0f);
    zero.scale(0.0f);
    for (const CTransform& t : {flat, zero})
    {
        CTransform inverse;
        EXPECT_FALSE(t.getInverse(inverse));
        // Even on failure out is written, with the plain transpose of m, so finite input leaves no
        // infinity or NaN behind.
        for (float v : inverse.m)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(Transform, InverseHoldsExplicitIdentityAndZero)
{
    CTransform t = withStaleMembers();
    t.fill();
    CTransform inverse = withStaleMembers();
    // The output starts with stale rows and a claimed (7, 7, 7). The VALID bits are copied from t,
    // so the identity and zero they vouch for must really be stored.
    inverse.setPos(CVector3(7, 7, 7));
    t.getInverse(inverse);
    EXPECT_EQ(inverse.flags, uint32_t(MF_ROTATION_VALID | MF_TRANSLATION_VALID));
    expectRows(inverse, CVector3(1, 0, 0), CVector3(0, 1, 0), CVector3(0, 0, 1), 0.0f);
    EXPECT_EQ(inverse.pos[0], 0.0f);
    EXPECT_EQ(inverse.pos[1], 0.0f);
    EXPECT_EQ(inverse.pos[2], 0.0f);
}

TEST(Transform, InverseMayOverwriteItself)
{
    Random rnd;
    const CTransform t = rnd.rigid();
    CTransform want, self = t;
    t.getInverse(want);
    self.getInverse(self);
    EXPECT_TRUE(sameMembers(self, want));
}

TEST(Transform, LookAtStraightDownUsesBothFallbacks)
{
    CTransform t = withStaleMembers();
    // d is (0, 0, -1), parallel to up, so nothing of up is left once its part along d is removed.
    // World Z fails the same way; world Y gives up = (0, 1, 0), and side = d x up is (1, 0, 0).
    t.lookAt(CVector3(0, 0, 10), CVector3(0, 0, 0), CVector3(0, 0, 1));
    expectRows(t, CVector3(1, 0, 0), CVector3(0, 0, -1), CVector3(0, 1, 0), 1e-6f);
    EXPECT_EQ(t.getPos(), CVector3(0, 0, 10));
    EXPECT_EQ(t.flags, uint32_t(MF_TRANSLATION | MF_ROTATION));
}

TEST(Transform, LookAtItsOwnEye)
{
    CTransform t;
    // The direction has zero length and stays zero, which makes side zero too. Nothing is removed
    // from up, so row 2 is (0, 3, 4) / 5.
    t.lookAt(CVector3(1, 2, 3), CVector3(1, 2, 3), CVector3(0, 3, 4));
    expectRows(t, CVector3(0, 0, 0), CVector3(0, 0, 0), CVector3(0, 0.6f, 0.8f), 1e-6f);
}

TEST(Transform, LookAtFrameAndItsInverse)
{
    Random rnd;
    for (int i = 0; i < 50; ++i)
    {
        const CVector3 eye = rnd.vector(100.0f), target = rnd.vector(100.0f), up = rnd.vector(1.0f);
        CTransform t;
        t.lookAt(eye, target, up);
        const Eigen::Matrix3f m = matrixOf(t);
        // Holds when the rows are perpendicular and of unit length, which getInverse() takes for
        // granted because lookAt() sets no scale bit.
        EXPECT_LE((m * m.transpose() - Eigen::Matrix3f::Identity()).cwiseAbs().maxCoeff(), 1e-5f);
        EXPECT_GT(m.determinant(), 0.0f); // right-handed: right x forward = up
        EXPECT_GE(m.row(2).dot(row(up)), 0.0f);

        // The inverse maps world points into the camera frame: the eye lands on the origin, and
        // the target on the Y axis at its distance, as row 1 is the viewing direction.
        CTransform view;
        ASSERT_TRUE(t.getInverse(view));
        const float distance = (target - eye).norm();
        EXPECT_ROW_NEAR(mapPoint(view, row(eye)), Eigen::RowVector3f::Zero(), 1e-4f);
        EXPECT_ROW_NEAR(mapPoint(view, row(target)), Eigen::RowVector3f(0, distance, 0),
                        2e-4f * distance);
    }
}

TEST(Transform, LookAtRoll)
{
    // Without roll it is lookAt with world Z as up, also straight down.
    Random rnd;
    for (int i = 0; i < 20; ++i)
    {
        const CVector3 eye = rnd.vector(10.0f), target = rnd.vector(10.0f);
        CTransform a, b;
        a.lookAtRoll(eye, target, 0.0f);
        b.lookAt(eye, target, CVector3(0, 0, 1));
        // Off the vertical, lookAtRoll() uses side (d.y, -d.x, 0), which is d x Z, so both
        // functions build the same frame.
        EXPECT_LE((matrixOf(a) - matrixOf(b)).cwiseAbs().maxCoeff(), 1e-5f);
        EXPECT_EQ(a.getPos(), eye);
        EXPECT_EQ(a.flags, uint32_t(MF_TRANSLATION | MF_ROTATION));
    }
    // For d = (0, 0, -1) side is (0, 1, 0), and up = side x d is (-1, 0, 0). lookAt() with world Z
    // as up gives side (1, 0, 0) for this view.
    CTransform down;
    down.lookAtRoll(CVector3(0, 0, 5), CVector3(0, 0, 0), 0.0f);
    expectRows(down, CVector3(0, 1, 0), CVector3(0, 0, -1), CVector3(-1, 0, 0), 1e-6f);

    // The roll turns the whole frame, eye included, about the parent's Y axis.
    const CVector3 eye(3, -10, 1), target(0, 0, 0);
    const float roll = 0.8f;
    CTransform plain, rolled;
    plain.lookAtRoll(eye, target, 0.0f);
    rolled.lookAtRoll(eye, target, roll);
    const Eigen::Matrix3f r = rowRotation(Eigen::Vector3f::UnitY(), roll);
    const Eigen::RowVector3f p(1, 2, 3);
    EXPECT_ROW_NEAR(mapPoint(rolled, p), mapPoint(plain, p) * r, 1e-4f);
}

TEST(Transform, PoseFromOffsetAndAnimatedParts)
{
    // How a scene node builds its local transform: offset rotation, offset
    // position, animated rotation, animated position, in that order.
    const CQuaternion quarterZ(0, 0, std::sin(MATH_PI / 4), std::cos(MATH_PI / 4));
    struct Case
    {
        CQuaternion offsetRotation;
        CVector3 offsetPosition;
        CQuaternion rotation;
        CVector3 position;
        CVector3 image; // of the node's point (1, 0, 0)
    };
    // In the last case (1, 0, 0) turns to (0, 1, 0), moves to (1, 3, 3), turns to (-3, 1, 3) and
    // moves to (-3, 1, 4). In the second the later rotation swings the offset round, from (6, 0,
    // 0) to (0, 6, 0).
    const Case cases[] = {
        {quarterZ, CVector3(0, 0, 0), CQuaternion(), CVector3(5, 0, 0), CVector3(5, 1, 0)},
        {CQuaternion(), CVector3(5, 0, 0), quarterZ, CVector3(0, 0, 0), CVector3(0, 6, 0)},
        {quarterZ, CVector3(1, 2, 3), quarterZ, CVector3(0, 0, 1), CVector3(-3, 1, 4)},
    };
    for (const Case& c : cases)
    {
        CTransform local;
        local.identity();
        local.setRotQuat(c.offsetRotation);
        local.translate(c.offsetPosition);
        // Turns the offset position too, whereas a second setRotQuat() would replace the rotation
        // and leave pos alone.
        local.rotateQuat(c.rotation);
        local.translate(c.position);
        EXPECT_ROW_NEAR(mapPoint(local, Eigen::RowVector3f(1, 0, 0)), row(c.image), 1e-5f);
    }
}
