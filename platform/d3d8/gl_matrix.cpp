#include "gl_matrix.h"

namespace platform
{
namespace d3d8
{

D3DMATRIX identityMatrix()
{
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b)
{
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    return r;
}

D3DMATRIX glProjection(const D3DMATRIX& projection, UINT width, UINT height)
{
    // Row-vector form of (x, y, z, w) -> (x + w / width, y - w / height, 2z - w, w):
    // D3D's y runs down the target and GL's up, so "down" is -y here.
    D3DMATRIX c = identityMatrix();
    c._33 = 2.0f;
    c._43 = -1.0f;
    c._41 = width ? 1.0f / float(width) : 0.0f;
    c._42 = height ? -1.0f / float(height) : 0.0f;
    return multiply(projection, c);
}

D3DMATRIX topRowFirst(const D3DMATRIX& projection)
{
    D3DMATRIX r = projection;
    for (int i = 0; i < 4; ++i)
        r.m[i][1] = -r.m[i][1];
    return r;
}

} // namespace d3d8
} // namespace platform
