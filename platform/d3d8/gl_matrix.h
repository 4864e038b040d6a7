// The matrix conventions between the device's row-vector matrices and GL.
// A row-major, row-vector matrix has the memory layout of GL's column-major
// one, so a product computed in row-vector terms is loaded unchanged.
#pragma once

#include "platform/d3d8.h"

namespace platform
{
namespace d3d8
{

D3DMATRIX identityMatrix();

// a applied first, then b: the row-vector product a * b.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b);

// The projection as GL must have it for a target of width x height: clip z
// remapped from [0, w] to [-w, w] so window depths equal the device's, and
// geometry moved half a pixel right and down, since the device samples
// pixel i at coordinate i and GL at i + 0.5.
D3DMATRIX glProjection(const D3DMATRIX& projection, UINT width, UINT height);

// The back buffer keeps the device's top row as GL's row 0: GL's rule for a
// pixel centre on an edge (bottom and left edges in, top and right out) then
// is the device's top-left rule, so whole-pixel rectangles cover exactly
// their pixels, and the rows read out top first. This negates clip y.
D3DMATRIX topRowFirst(const D3DMATRIX& projection);

} // namespace d3d8
} // namespace platform
