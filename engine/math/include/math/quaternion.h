#pragma once

#include <cstdint>

#include "math/vector.h"

// A rotation: (x, y, z) the vector part, w the scalar part. A unit
// quaternion (n sin(a/2), cos(a/2)) turns by a radians about the unit axis n.
// Nothing here renormalises its inputs; callers pass unit quaternions. No
// operation yields NaN from finite inputs.
class CQuaternion
{
public:
    float x, y, z, w;

    CQuaternion() : x(0.0f), y(0.0f), z(0.0f), w(1.0f) {}
    CQuaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}

    // A degenerate axis (shorter than MATH_EPSILON) gives the identity.
    void fromAxisAngle(const CAxisAngle& rotation);
    // A degenerate vector part gives axis (1, 0, 0) and angle 0.
    CAxisAngle toAxisAngle() const;

    // Hamilton product this * b.
    CQuaternion operator*(const CQuaternion& b) const;
    CQuaternion operator*(float s) const { return CQuaternion(x * s, y * s, z * s, w * s); }
    CQuaternion& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        w *= s;
        return *this;
    }

    CQuaternion conjugate() const { return CQuaternion(-x, -y, -z, w); }
    CVector3 getNegVector() const { return CVector3(-x, -y, -z); }
    float squaredNorm() const { return x * x + y * y + z * z + w * w; }

    // For a unit quaternion of angle a: the axis times a/2, with w = 0.
    CQuaternion log() const;
    // Inverse of log; w is ignored.
    CQuaternion exp() const;

    // log(q1^-1 * q2), the product normalised first.
    static CQuaternion logDifference(const CQuaternion& q1, const CQuaternion& q2);

    // Negates this quaternion when it lies on the other hemisphere from other.
    void makeClosest(const CQuaternion& other);

    // Each spin lengthens the arc by one more full turn of the rotation. No
    // hemisphere correction: a negative dot product takes the longer arc.
    static CQuaternion slerp(const CQuaternion& q1, const CQuaternion& q2, float t, uint32_t spins);

    // Spherical quadrangle interpolation between keys p and q with their
    // inner control points a (of p) and b (of q).
    static CQuaternion squad(const CQuaternion& p, const CQuaternion& a, const CQuaternion& q,
                             const CQuaternion& b, float t);

    // As squad, but a turn from p to q of a full revolution or more (rotation,
    // as stored with the key q) is played as a series of half turns about its axis.
    static CQuaternion squadRevolutions(const CAxisAngle& rotation, const CQuaternion& p,
                                        const CQuaternion& a, const CQuaternion& q,
                                        const CQuaternion& b, float t);
};
