#pragma once

#include <cstdint>

#include "math/quaternion.h"
#include "math/vector.h"

class IDataStream;

// State flags of a CTransform: which members hold something.
enum
{
    MF_TRANSLATION = 0x01,       // pos holds a translation
    MF_ROTATION = 0x02,          // m holds a rotation (possibly scaled)
    MF_SCALE_UNIFORM = 0x04,     // m carries the uniform factor scaleFactor
    MF_SCALE_ANY = 0x08,         // m is a general 3x3; scaleFactor is ignored
    MF_TRANSLATION_VALID = 0x20, // pos holds explicit zeros without MF_TRANSLATION
    MF_ROTATION_VALID = 0x40,    // m holds an explicit identity without a 3x3 flag
};

// An affine transform of row vectors: p maps to p * m + pos, so rows 0, 1
// and 2 of m are the images of the X, Y and Z axes. A * B applies A first.
// The flags let identity, pure translation and pure rotation skip work;
// members that the flags do not claim are not meaningful.
class CTransform
{
public:
    float m[9]; // the 3x3, row by row
    float pos[3];
    float scaleFactor; // the uniform factor m carries, with MF_SCALE_UNIFORM
    uint32_t flags;

    CTransform();

    void identity() { flags = 0; }

    bool has3x3() const { return (flags & (MF_ROTATION | MF_SCALE_UNIFORM | MF_SCALE_ANY)) != 0; }

    void setRotAxes(const CVector3& i, const CVector3& j, const CVector3& k, bool orthonormal);
    // Right-handed turn about the axis; an axis shorter than MATH_EPSILON
    // gives the identity rows.
    void setRot(const CVector3& axis, float angle);
    void setRotAngleAxis(const CAxisAngle& rotation);
    // q must be a unit quaternion; it is not normalised.
    void setRotQuat(const CQuaternion& q);
    void setPos(const CVector3& v);
    void translate(const CVector3& v);
    void setScale(const CVector3& v);
    // this * (s * identity): scales the translation too.
    void scale(float s);
    // Per-axis scale in the transform's own axes (before its 3x3).
    void scale(const CVector3& v);
    // this * R(angle) about the parent's axis.
    void rotateX(float angle);
    void rotateY(float angle);
    void rotateZ(float angle);
    // this * R(q), q a unit quaternion.
    void rotateQuat(const CQuaternion& q);

    // out = this * other. out may be this or other.
    void multiply(CTransform& out, const CTransform& other) const;

    CVector3 getPos() const;
    CVector3 getI() const;
    CVector3 getJ() const;

    // Writes the implied identity 3x3 and zero translation, so that a reader
    // may copy the members out as a matrix.
    void fill();

    // The 3x3 of the inverse into out.m and out.scaleFactor. Returns false,
    // leaving the transpose, when the 3x3 is singular.
    bool getInverseRot(CTransform& out) const;
    // out = the inverse; out gets this transform's flags. out may be this.
    // Returns false when the 3x3 is singular.
    bool getInverse(CTransform& out) const;

    // Camera frame at eye: row 0 right, row 1 forward (towards target),
    // row 2 up (up made orthogonal to forward, with fallbacks to world Z and Y).
    void lookAt(const CVector3& eye, const CVector3& target, const CVector3& up);
    // Camera frame with world Z as up, then rotateY(roll).
    void lookAtRoll(const CVector3& eye, const CVector3& target, float roll);

    // The 52-byte stream form: int32 flags, nine floats m, three floats pos.
    // scaleFactor is not stored; load keeps the current one. Both return
    // true only when all 52 bytes moved; a failed load changes nothing.
    bool save(IDataStream* stream) const;
    bool load(IDataStream* stream);
};
