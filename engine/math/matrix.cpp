/*
 * Builds a row-vector perspective projection; clearing all sixteen elements first means
 * setPerspective assigns just the five that are not zero.
 */
#include "math/matrix.h"

#include <cmath>

CMatrix4x4::CMatrix4x4()
{
    for (float& v : m)
        v = 0.0f;
}

void CMatrix4x4::setPerspective(float fov, float aspect, float zNear, float zFar)
{
    for (float& v : m)
        v = 0.0f;
    const float h = std::tan(fov * 0.5f);
    const float q = zFar / (zFar - zNear);
    m[0] = 1.0f / h;
    m[5] = aspect / h;
    m[10] = q;
    m[11] = 1.0f;
    m[14] = -zNear * q;
}
