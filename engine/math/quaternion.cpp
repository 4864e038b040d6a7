/*
 * Implements rotation arithmetic and the interpolation between rotation keys. log and exp carry a
 * unit quaternion to and from its axis times half angle, slerp follows one arc, squad nests three
 * slerps, and squadRevolutions chooses squad or slerp by how many half turns have been swept.
 * Vector lengths are tested as !(len >= MATH_EPSILON), so a NaN length takes the degenerate branch
 * too.
 */
#include "math/quaternion.h"

#include <algorithm>
#include <cmath>

namespace
{

// Rounding can push a cosine of a unit quaternion just past 1; acos would
// then return NaN.
float safeAcos(float c)
{
    return std::acos(std::clamp(c, -1.0f, 1.0f));
}

float vectorLength(const CQuaternion& q)
{
    return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
}

float dot(const CQuaternion& a, const CQuaternion& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

CQuaternion add(const CQuaternion& a, const CQuaternion& b)
{
    return CQuaternion(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}

} // namespace

void CQuaternion::fromAxisAngle(const CAxisAngle& rotation)
{
    const float len = rotation.axis.norm();
    if (!(len >= MATH_EPSILON))
    {
        *this = CQuaternion();
        return;
    }
    // Dividing by len normalises the axis in the same step: axis (0, 0, 2) with angle pi gives s =
    // 0.5 and so z = 1.
    const float s = std::sin(rotation.angle * 0.5f) / len;
    x = rotation.axis.x * s;
    y = rotation.axis.y * s;
    z = rotation.axis.z * s;
    w = std::cos(rotation.angle * 0.5f);
}

CAxisAngle CQuaternion::toAxisAngle() const
{
    const float len = vectorLength(*this);
    if (!(len >= MATH_EPSILON))
        return CAxisAngle(1.0f, 0.0f, 0.0f, 0.0f);
    // The angle lies between 0 and 2 pi, so q and -q give opposite axes and angles that add up to
    // 2 pi.
    return CAxisAngle(x / len, y / len, z / len, 2.0f * safeAcos(w));
}

CQuaternion CQuaternion::operator*(const CQuaternion& b) const
{
    return CQuaternion(w * b.x + x * b.w + y * b.z - z * b.y, w * b.y + y * b.w + z * b.x - x * b.z,
                       w * b.z + z * b.w + x * b.y - y * b.x,
                       w * b.w - x * b.x - y * b.y - z * b.z);
}

CQuaternion CQuaternion::log() const
{
    const float len = vectorLength(*this);
    if (!(len >= MATH_EPSILON))
        return CQuaternion(0.0f, 0.0f, 0.0f, 0.0f);
    const float k = safeAcos(w) / len;
    return CQuaternion(x * k, y * k, z * k, 0.0f);
}

CQuaternion CQuaternion::exp() const
{
    const float theta = vectorLength(*this);
    if (!(theta >= MATH_EPSILON))
        return CQuaternion();
    const float k = std::sin(theta) / theta;
    return CQuaternion(x * k, y * k, z * k, std::cos(theta));
}

CQuaternion CQuaternion::logDifference(const CQuaternion& q1, const CQuaternion& q2)
{
    CQuaternion inverse = q1;
    const float n = q1.squaredNorm();
    // A zero q1 stays zero here, the product is then zero as well, and the identity chosen below
    // has logarithm 0.
    if (n != 0.0f)
        inverse *= 1.0f / n;
    inverse = inverse.conjugate();

    CQuaternion r = inverse * q2;
    const float len = std::sqrt(r.squaredNorm());
    if (len != 0.0f)
        r *= 1.0f / len;
    else
        r = CQuaternion();
    return r.log();
}

void CQuaternion::makeClosest(const CQuaternion& other)
{
    if (dot(*this, other) < 0.0f)
        *this = CQuaternion(-x, -y, -z, -w);
}

CQuaternion CQuaternion::slerp(const CQuaternion& q1, const CQuaternion& q2, float t,
                               uint32_t spins)
{
    const float d = dot(q1, q2);
    // As theta nears 0 the general weights would divide by a vanishing sine, so this blends
    // linearly and ignores spins.
    if (1.0f - d < MATH_EPSILON)
        return add(q1 * (1.0f - t), q2 * t);

    if (1.0f + d < MATH_EPSILON)
    {
        // Opposite quaternions: every great circle joins them, and the usual
        // weights cancel to almost nothing. Turn through a quaternion
        // perpendicular to q1 instead, half a circle away from it.
        const float phi = t * (MATH_PI + static_cast<float>(spins) * MATH_PI);
        const CQuaternion perpendicular(-q1.y, q1.x, -q1.w, q1.z);
        return add(q1 * std::cos(phi), perpendicular * std::sin(phi));
    }
    const float theta = safeAcos(d);
    // theta is half the rotation angle, so adding pi here adds a full turn. With an odd number of
    // spins, t = 1 ends at -q2, the same rotation as q2.
    const float phi = t * (theta + static_cast<float>(spins) * MATH_PI);
    const float sinTheta = std::sin(theta);
    return add(q1 * (std::sin(theta - phi) / sinTheta), q2 * (std::sin(phi) / sinTheta));
}

CQuaternion CQuaternion::squad(const CQuaternion& p, const CQuaternion& a, const CQuaternion& q,
                               const CQuaternion& b, float t)
{
    // The outer weight is 0 at t = 0 and t = 1, so the curve meets p and q exactly there; it peaks
    // at 0.5 midway.
    return slerp(slerp(p, q, t, 0), slerp(a, b, t, 0), 2.0f * t * (1.0f - t), 0);
}

CQuaternion CQuaternion::squadRevolutions(const CAxisAngle& rotation, const CQuaternion& p,
                                          const CQuaternion& a, const CQuaternion& q,
                                          const CQuaternion& b, float t)
{
    const float half = rotation.angle * 0.5f;
    if (!(half >= MATH_PI - MATH_EPSILON) || !std::isfinite(rotation.angle))
        return squad(p, a, q, b, t);

    // With a unit axis, (axis, 0) is a half turn, and p * axis is perpendicular to p. A slerp
    // parameter of 2 therefore reaches -p, the rotation it began with.
    const CQuaternion axis(rotation.axis.x, rotation.axis.y, rotation.axis.z, 0.0f);
    const float halfTurns = rotation.angle / MATH_PI;
    const float swept = halfTurns * t;

    if (swept < 1.0f)
    {
        const CQuaternion target = p * axis;
        return squad(p, a, target, target, swept);
    }
    const float last = swept - (halfTurns - 1.0f);
    if (last > 0.0f)
    {
        // Since the inverse of a unit axis quaternion is its negative, -q * axis is the pose one
        // half turn before q. For 4 half turns at t = 0.875, swept is 3.5 and last is 0.5.
        const CQuaternion start = CQuaternion(-q.x, -q.y, -q.z, -q.w) * axis;
        return squad(start, start, q, b, last);
    }
    // Whole turns in between; fmod instead of repeated subtraction, which
    // would never end for a huge stored angle.
    return slerp(p, p * axis, std::fmod(swept, 2.0f), 0);
}
