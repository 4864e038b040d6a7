#pragma once

// A plain 4x4 matrix in the renderer's layout: element (row r, column c)
// is m[4 * r + c]. Used for the projection.
class CMatrix4x4
{
public:
    float m[16];

    CMatrix4x4();

    float* getValues() { return m; }
    const float* getValues() const { return m; }

    // Left-handed perspective, depth 0 at zNear and 1 at zFar; fov is the
    // horizontal field of view, the vertical extent is the horizontal one
    // divided by aspect. Needs zFar != zNear and tan(fov / 2) != 0.
    void setPerspective(float fov, float aspect, float zNear, float zFar);
};
