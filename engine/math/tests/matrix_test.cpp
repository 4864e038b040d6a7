/*
 * Checks the projection matrix element by element and by its effect on depth. The perspective case
 * compares all sixteen elements, so a stray or transposed value fails as well.
 */
#include "math/matrix.h"

#include <gtest/gtest.h>

#include "math/vector.h"

TEST(Matrix4x4, StartsAllZero)
{
    CMatrix4x4 m;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.getValues()[i], 0.0f) << i;
}

TEST(Matrix4x4, PerspectiveOfTheClient)
{
    CMatrix4x4 m;
    m.getValues()[1] = 7.0f; // overwritten: every element is set
    // A field of view of pi / 2 makes tan(fov / 2) equal 1, so element 0 is 1 and element 5 is the
    // aspect itself.
    m.setPerspective(MATH_PI * 0.5f, 4.0f / 3.0f, 0.1f, 10000.0f);
    const float q = 10000.0f / (10000.0f - 0.1f);
    const float* v = m.getValues();
    for (int i = 0; i < 16; ++i)
    {
        float want = 0.0f;
        switch (i)
        {
            case 0:
                want = 1.0f;
                break;
            case 5:
                want = 4.0f / 3.0f;
                break;
            case 10:
                want = q;
                break;
            case 11:
                want = 1.0f;
                break;
            case 14:
                want = -0.1f * q;
                break;
        }
        EXPECT_NEAR(v[i], want, 1e-6f) << "element " << i;
    }
}

TEST(Matrix4x4, PerspectiveMapsNearToZeroAndFarToOneDepth)
{
    CMatrix4x4 m;
    m.setPerspective(1.0f, 1.5f, 2.0f, 50.0f);
    const float* v = m.getValues();
    // Row vector (x, y, z, 1) times the matrix: depth = z' / w'.
    for (float z : {2.0f, 50.0f})
    {
        // Here q = 50 / 48: z = 2 gives 2q - 2q = 0, and z = 50 gives 48q = 50, which divided by w
        // = 50 is 1.
        const float zc = z * v[10] + v[14];
        const float wc = z * v[11];
        EXPECT_NEAR(zc / wc, z == 2.0f ? 0.0f : 1.0f, 1e-5f);
    }
}
