#pragma once

#include <cmath>

// The one threshold for degenerate vectors and quaternions, and pi as the
// engine has always used it (single precision).
constexpr float MATH_EPSILON = 0.00001f;
constexpr float MATH_PI = 3.1415927f;

// A point or direction; row vector (see CTransform).
struct CVector3
{
    float x, y, z;

    CVector3() : x(0.0f), y(0.0f), z(0.0f) {}
    CVector3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}

    CVector3& operator*=(float s)
    {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    CVector3 operator+(const CVector3& v) const { return CVector3(x + v.x, y + v.y, z + v.z); }
    CVector3 operator-(const CVector3& v) const { return CVector3(x - v.x, y - v.y, z - v.z); }
    CVector3 operator*(float s) const { return CVector3(x * s, y * s, z * s); }
    float norm() const { return std::sqrt(x * x + y * y + z * z); }
    bool operator==(const CVector3& v) const { return x == v.x && y == v.y && z == v.z; }
    CVector3 cross(const CVector3& v) const
    {
        return CVector3(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
    }
};

// A rotation as an axis (any length; consumers normalise it) and an angle in radians.
struct CAxisAngle
{
    CVector3 axis;
    float angle;

    CAxisAngle() : axis(1.0f, 0.0f, 0.0f), angle(0.0f) {}
    CAxisAngle(const CVector3& a, float an) : axis(a), angle(an) {}
    CAxisAngle(float ax, float ay, float az, float an) : axis(ax, ay, az), angle(an) {}
};
