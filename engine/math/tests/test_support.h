/*
 * Gives the tests a model of CTransform in Eigen types, repeatable random input and a row
 * comparison that prints both values on failure. matrixOf and translationOf read the members
 * according to the flags, and mapPoint joins them, so a transform operation can be checked by
 * where it sends points.
 */
#pragma once

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <random>

#include "math/quaternion.h"
#include "math/transform.h"

// What a CTransform means, built independently of its own operations:
// p maps to p * M + t, with M and t as the flags claim them.
inline Eigen::Matrix3f matrixOf(const CTransform& t)
{
    // Without a 3x3 flag the contents of m have no meaning, so the identity is used and m is not
    // read.
    Eigen::Matrix3f m = Eigen::Matrix3f::Identity();
    if (t.flags & (MF_ROTATION | MF_SCALE_UNIFORM | MF_SCALE_ANY))
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m(r, c) = t.m[3 * r + c];
    return m;
}

inline Eigen::RowVector3f translationOf(const CTransform& t)
{
    // MF_TRANSLATION_VALID alone promises explicit zeros, which the zero row below already
    // expresses.
    if (t.flags & MF_TRANSLATION)
        return Eigen::RowVector3f(t.pos[0], t.pos[1], t.pos[2]);
    return Eigen::RowVector3f::Zero();
}

inline Eigen::RowVector3f mapPoint(const CTransform& t, const Eigen::RowVector3f& p)
{
    return p * matrixOf(t) + translationOf(t);
}

inline Eigen::RowVector3f row(const CVector3& v)
{
    return Eigen::RowVector3f(v.x, v.y, v.z);
}

// Row-vector form of a right-handed turn about axis: p * M = (R p^T)^T.
inline Eigen::Matrix3f rowRotation(const Eigen::Vector3f& axis, float angle)
{
    return Eigen::AngleAxisf(angle, axis.normalized()).toRotationMatrix().transpose();
}

struct Random
{
    // The fixed seed makes each new Random replay the same sequence of draws.
    std::mt19937 gen{20261221};

    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }

    CVector3 vector(float range)
    {
        return CVector3(uniform(-range, range), uniform(-range, range), uniform(-range, range));
    }

    CQuaternion unitQuaternion()
    {
        std::normal_distribution<float> n;
        // C++ leaves the order of these four calls open, so compilers may assign the draws to
        // different components; tests should not count on particular values.
        Eigen::Vector4f v(n(gen), n(gen), n(gen), n(gen));
        // Normalised normal draws spread evenly over all directions in four dimensions, so w is
        // negative about half the time.
        v.normalize();
        return CQuaternion(v[0], v[1], v[2], v[3]);
    }

    CTransform rigid()
    {
        CTransform t;
        t.setRotQuat(unitQuaternion());
        t.translate(vector(50.0f));
        return t;
    }
};

inline ::testing::AssertionResult rowNear(const Eigen::RowVector3f& a, const Eigen::RowVector3f& e,
                                          float tol)
{
    if ((a - e).cwiseAbs().maxCoeff() <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << a << " want " << e;
}

#define EXPECT_ROW_NEAR(actual, expected, tol) EXPECT_TRUE(rowNear((actual), (expected), (tol)))
