/*
 * Implements an affine transform as three rows and a position, applied to row vectors as p * m +
 * pos. Flags decide which members count: without a 3x3 bit m stands for the identity, and without
 * MF_TRANSLATION the position stands for zero, whatever numbers are stored. Operations therefore
 * check the flags before using old values and update them after writing. The scale bits and
 * scaleFactor also steer getInverse() between a transpose, a scaled transpose and cofactors, so
 * code that changes m has to keep them in step.
 */
#include "math/transform.h"

#include <cmath>

namespace
{

// MF_ROTATION_VALID is left out because it marks an m that merely holds a written-out identity.
const uint32_t HAS_3X3 = MF_ROTATION | MF_SCALE_UNIFORM | MF_SCALE_ANY;

float dot(const CVector3& a, const CVector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

CVector3 normalised(const CVector3& v)
{
    // A zero vector comes back unchanged, as dividing by its length would give NaN; this covers an
    // eye that coincides with its target.
    const float len = v.norm();
    return len != 0.0f ? v * (1.0f / len) : v;
}

void setRow(float* m, int row, const CVector3& v)
{
    m[3 * row] = v.x;
    m[3 * row + 1] = v.y;
    m[3 * row + 2] = v.z;
}

// A camera frame at eye looking along d, with u its up: rows side, d, u.
void setLookFrame(CTransform& t, const CVector3& eye, const CVector3& d, const CVector3& u)
{
    // d and u are expected to be perpendicular unit vectors, so their cross product needs no
    // normalising.
    setRow(t.m, 0, d.cross(u));
    setRow(t.m, 1, d);
    setRow(t.m, 2, u);
    t.pos[0] = eye.x;
    t.pos[1] = eye.y;
    t.pos[2] = eye.z;
    t.scaleFactor = 1.0f;
    t.flags = MF_TRANSLATION | MF_ROTATION;
}

void setDiagonal(float* m, float a, float b, float c)
{
    m[0] = a, m[1] = 0.0f, m[2] = 0.0f;
    m[3] = 0.0f, m[4] = b, m[5] = 0.0f;
    m[6] = 0.0f, m[7] = 0.0f, m[8] = c;
}

// out must not be m: element 1 is overwritten before element 3 is filled from it.
void transpose(float* out, const float* m, float k)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = m[3 * c + r] * k;
}

// General 3x3 inverse by cofactors; false for a singular matrix.
bool invert3x3(float* out, const float* m)
{
    // A product of two floats is exact in double, so little is lost when nearly equal products are
    // subtracted.
    const double c00 = double(m[4]) * m[8] - double(m[5]) * m[7];
    const double c01 = double(m[5]) * m[6] - double(m[3]) * m[8];
    const double c02 = double(m[3]) * m[7] - double(m[4]) * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    // On refusal out is left unwritten. A tiny but nonzero determinant passes and gives large
    // elements.
    if (det == 0.0 || !std::isfinite(det))
        return false;
    const double k = 1.0 / det;
    out[0] = float(c00 * k);
    out[1] = float((double(m[2]) * m[7] - double(m[1]) * m[8]) * k);
    out[2] = float((double(m[1]) * m[5] - double(m[2]) * m[4]) * k);
    out[3] = float(c01 * k);
    out[4] = float((double(m[0]) * m[8] - double(m[2]) * m[6]) * k);
    out[5] = float((double(m[2]) * m[3] - double(m[0]) * m[5]) * k);
    out[6] = float(c02 * k);
    out[7] = float((double(m[1]) * m[6] - double(m[0]) * m[7]) * k);
    out[8] = float((double(m[0]) * m[4] - double(m[1]) * m[3]) * k);
    return true;
}

// Turns the row vector v in place about one of the parent's axes.
void turn(float* v, int axis, float c, float s)
{
    // Copied first, since the second assignment needs a component that the first one overwrites.
    const float x = v[0], y = v[1], z = v[2];
    switch (axis)
    {
        case 0:
            v[1] = y * c - z * s;
            v[2] = y * s + z * c;
            break;
        case 1:
            v[0] = x * c + z * s;
            v[2] = -x * s + z * c;
            break;
        default:
            v[0] = x * c - y * s;
            v[1] = x * s + y * c;
            break;
    }
}

void rotateAbout(CTransform& t, int axis, float angle)
{
    if (angle == 0.0f)
        return;
    const float c = std::cos(angle), s = std::sin(angle);
    if (!t.has3x3())
    {
        // m may hold unclaimed numbers, so the turn starts from the identity with a factor of 1.
        setDiagonal(t.m, 1.0f, 1.0f, 1.0f);
        t.scaleFactor = 1.0f;
        t.flags |= MF_ROTATION | MF_SCALE_UNIFORM;
    }
    // Turning each row multiplies m by the rotation on the right, so it applies after the existing
    // transform. Row lengths are kept, so scaleFactor stays valid.
    for (int row = 0; row < 3; ++row)
        turn(t.m + 3 * row, axis, c, s);
    if (t.flags & MF_TRANSLATION)
        turn(t.pos, axis, c, s);
}

} // namespace

CTransform::CTransform() : m{1, 0, 0, 0, 1, 0, 0, 0, 1}, pos{0, 0, 0}, scaleFactor(1.0f), flags(0)
{
}

void CTransform::setRotAxes(const CVector3& i, const CVector3& j, const CVector3& k,
                            bool orthonormal)
{
    setRow(m, 0, i);
    setRow(m, 1, j);
    setRow(m, 2, k);
    scaleFactor = 1.0f;
    // Pass true just for perpendicular unit axes, as the inverse then becomes a plain transpose.
    if (orthonormal)
        flags = (flags & ~uint32_t(MF_SCALE_UNIFORM | MF_SCALE_ANY)) | MF_ROTATION;
    else
        flags |= MF_ROTATION | MF_SCALE_ANY;
}

void CTransform::setRot(const CVector3& axis, float angle)
{
    scaleFactor = 1.0f;
    flags |= MF_ROTATION | MF_SCALE_UNIFORM;
    const float len = axis.norm();
    // Written as a negation so that a NaN length also lands here.
    if (!(len >= MATH_EPSILON))
    {
        // No axis, no turn: the normalisation would give non-finite rows.
        setDiagonal(m, 1.0f, 1.0f, 1.0f);
        return;
    }
    const float k = 1.0f / len;
    const float x = axis.x * k, y = axis.y * k, z = axis.z * k;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    // Rodrigues' formula laid out for row vectors: a quarter turn about Z gives m[1] = s = 1 and
    // m[3] = -s = -1, so X maps to Y.
    m[0] = c + t * x * x;
    m[1] = t * x * y + s * z;
    m[2] = t * x * z - s * y;
    m[3] = t * x * y - s * z;
    m[4] = c + t * y * y;
    m[5] = t * y * z + s * x;
    m[6] = t * x * z + s * y;
    m[7] = t * y * z - s * x;
    m[8] = c + t * z * z;
}

void CTransform::setRotAngleAxis(const CAxisAngle& rotation)
{
    setRot(rotation.axis, rotation.angle);
}

void CTransform::setRotQuat(const CQuaternion& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    // q must have unit length; otherwise m would contain a scale that the factor of 1 set below
    // does not record.
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[1] = 2.0f * (x * y + w * z);
    m[2] = 2.0f * (x * z - w * y);
    m[3] = 2.0f * (x * y - w * z);
    m[4] = 1.0f - 2.0f * (x * x + z * z);
    m[5] = 2.0f * (y * z + w * x);
    m[6] = 2.0f * (x * z + w * y);
    m[7] = 2.0f * (y * z - w * x);
    m[8] = 1.0f - 2.0f * (x * x + y * y);
    scaleFactor = 1.0f;
    flags |= MF_ROTATION | MF_SCALE_UNIFORM;
}

void CTransform::setPos(const CVector3& v)
{
    pos[0] = v.x;
    pos[1] = v.y;
    pos[2] = v.z;
    // A zero position clears MF_TRANSLATION, so products and inverses treat it as absent, while
    // the VALID bit records that zeros are stored.
    if (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f)
        flags |= MF_TRANSLATION;
    else
        flags = (flags & ~uint32_t(MF_TRANSLATION)) | MF_TRANSLATION_VALID;
}

void CTransform::translate(const CVector3& v)
{
    if (!(flags & (MF_TRANSLATION | MF_TRANSLATION_VALID)))
    {
        pos[0] = pos[1] = pos[2] = 0.0f;
        flags |= MF_TRANSLATION_VALID;
    }
    pos[0] += v.x;
    pos[1] += v.y;
    pos[2] += v.z;
    flags |= MF_TRANSLATION;
}

void CTransform::setScale(const CVector3& v)
{
    setDiagonal(m, v.x, v.y, v.z);
    // scaleFactor is left as it was: with MF_SCALE_ANY set, getInverseRot() goes to the cofactors
    // without reading it.
    flags = (flags & ~uint32_t(MF_SCALE_UNIFORM)) | MF_ROTATION | MF_SCALE_ANY;
}

void CTransform::scale(float s)
{
    // Taken before the flags change, because the MF_ROTATION set below would let a stale
    // scaleFactor into the new one.
    const bool had3x3 = has3x3();
    if (had3x3)
    {
        for (float& v : m)
            v *= s;
    }
    else
    {
        setDiagonal(m, s, s, s);
        flags |= MF_ROTATION;
    }
    if (flags & MF_TRANSLATION)
    {
        pos[0] *= s;
        pos[1] *= s;
        pos[2] *= s;
    }
    if (!(flags & MF_SCALE_ANY))
    {
        scaleFactor = (had3x3 ? scaleFactor : 1.0f) * s;
        flags |= MF_SCALE_UNIFORM;
    }
}

void CTransform::scale(const CVector3& v)
{
    if (v.x == 1.0f && v.y == 1.0f && v.z == 1.0f)
        return;
    // Equal factors take the uniform path, which also scales pos, until MF_SCALE_ANY is set.
    if (!(flags & MF_SCALE_ANY) && v.x == v.y && v.y == v.z)
    {
        scale(v.x);
        return;
    }
    if (has3x3())
    {
        const float k[3] = {v.x, v.y, v.z};
        // Row r gets factor r, which scales along the transform's own axes before m applies.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[3 * r + c] *= k[r];
    }
    else
    {
        setDiagonal(m, v.x, v.y, v.z);
    }
    // An earlier MF_SCALE_UNIFORM may remain beside this bit; multiply() and getInverseRot() test
    // MF_SCALE_ANY first.
    flags |= MF_SCALE_ANY;
}

void CTransform::rotateX(float angle)
{
    rotateAbout(*this, 0, angle);
}

void CTransform::rotateY(float angle)
{
    rotateAbout(*this, 1, angle);
}

void CTransform::rotateZ(float angle)
{
    rotateAbout(*this, 2, angle);
}

void CTransform::rotateQuat(const CQuaternion& q)
{
    CTransform r;
    r.setRotQuat(q);
    multiply(*this, r);
}

void CTransform::multiply(CTransform& out, const CTransform& other) const
{
    // Computed into a local so that out may alias either operand.
    CTransform result;
    const bool mine = has3x3(), theirs = other.has3x3();
    const float zero[3] = {0.0f, 0.0f, 0.0f};
    // An unclaimed pos may hold leftovers, so zero stands in for it.
    const float* p = (flags & MF_TRANSLATION) ? pos : zero;
    const float* q = (other.flags & MF_TRANSLATION) ? other.pos : zero;

    if (mine && theirs)
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                result.m[3 * r + c] = m[3 * r] * other.m[c] + m[3 * r + 1] * other.m[3 + c] +
                                      m[3 * r + 2] * other.m[6 + c];
        if ((flags | other.flags) & MF_SCALE_ANY)
        {
            result.flags = MF_TRANSLATION | MF_ROTATION | MF_SCALE_ANY;
            result.scaleFactor = 1.0f;
        }
        else if ((flags | other.flags) & MF_SCALE_UNIFORM)
        {
            // Both factors are in the product's 3x3, so both are in its factor.
            const float a = (flags & MF_SCALE_UNIFORM) ? scaleFactor : 1.0f;
            const float b = (other.flags & MF_SCALE_UNIFORM) ? other.scaleFactor : 1.0f;
            result.flags = MF_TRANSLATION | MF_ROTATION | MF_SCALE_UNIFORM;
            result.scaleFactor = a * b;
        }
        else
        {
            result.flags = MF_TRANSLATION | MF_ROTATION;
            result.scaleFactor = 1.0f;
        }
    }
    else if (mine || theirs)
    {
        // The operand without a 3x3 counts as the identity, so the other's rows, scale bits and
        // factor carry over.
        const CTransform& src = mine ? *this : other;
        for (int i = 0; i < 9; ++i)
            result.m[i] = src.m[i];
        result.scaleFactor = src.scaleFactor;
        result.flags =
            (src.flags & (MF_SCALE_UNIFORM | MF_SCALE_ANY)) | MF_TRANSLATION | MF_ROTATION;
    }
    else
    {
        result.flags = MF_TRANSLATION;
    }

    // (x A + p) B + q: this transform's position passes through the other's 3x3 before q is added.
    if (theirs)
    {
        for (int c = 0; c < 3; ++c)
            result.pos[c] =
                p[0] * other.m[c] + p[1] * other.m[3 + c] + p[2] * other.m[6 + c] + q[c];
    }
    else
    {
        for (int c = 0; c < 3; ++c)
            result.pos[c] = p[c] + q[c];
    }
    out = result;
}

CVector3 CTransform::getPos() const
{
    if (flags & MF_TRANSLATION)
        return CVector3(pos[0], pos[1], pos[2]);
    return CVector3(0.0f, 0.0f, 0.0f);
}

CVector3 CTransform::getI() const
{
    if (has3x3())
        return CVector3(m[0], m[1], m[2]);
    return CVector3(1.0f, 0.0f, 0.0f);
}

CVector3 CTransform::getJ() const
{
    if (has3x3())
        return CVector3(m[3], m[4], m[5]);
    return CVector3(0.0f, 1.0f, 0.0f);
}

void CTransform::fill()
{
    // Writes out what the flags imply so that m and pos can be read directly. The VALID bits claim
    // no rotation or translation, so products and inverses still take their shorter routes.
    if (!(flags & (HAS_3X3 | MF_ROTATION_VALID)))
    {
        setDiagonal(m, 1.0f, 1.0f, 1.0f);
        flags |= MF_ROTATION_VALID;
    }
    if (!(flags & (MF_TRANSLATION | MF_TRANSLATION_VALID)))
    {
        pos[0] = pos[1] = pos[2] = 0.0f;
        flags |= MF_TRANSLATION_VALID;
    }
}

bool CTransform::getInverseRot(CTransform& out) const
{
    // Filled first and copied at the end, so out may be this object. The flags of out are left to
    // getInverse().
    float inv[9];
    float factor = 1.0f;
    bool ok = true;
    if (!has3x3())
    {
        setDiagonal(inv, 1.0f, 1.0f, 1.0f);
    }
    else if (flags & MF_SCALE_ANY)
    {
        if (!invert3x3(inv, m))
        {
            transpose(inv, m, 1.0f);
            ok = false;
        }
    }
    else if ((flags & MF_SCALE_UNIFORM) && scaleFactor != 1.0f)
    {
        // m = s R, so its inverse is R^T / s = m^T / s^2.
        if (scaleFactor == 0.0f || !std::isfinite(scaleFactor))
        {
            transpose(inv, m, 1.0f);
            ok = false;
        }
        else
        {
            // With s = 2 the transpose is 2 R^T; dividing by 4 gives R^T / 2, whose factor is 1 /
            // 2.
            transpose(inv, m, 1.0f / (scaleFactor * scaleFactor));
            factor = 1.0f / scaleFactor;
        }
    }
    else
    {
        transpose(inv, m, 1.0f);
    }
    for (int i = 0; i < 9; ++i)
        out.m[i] = inv[i];
    out.scaleFactor = factor;
    return ok;
}

bool CTransform::getInverse(CTransform& out) const
{
    CTransform result;
    result.flags = flags;
    bool ok = true;
    if (has3x3())
        ok = getInverseRot(result);
    else if (flags & MF_ROTATION_VALID)
        setDiagonal(result.m, 1.0f, 1.0f, 1.0f);

    if (flags & MF_TRANSLATION)
    {
        if (has3x3())
        {
            // From y = x m + pos follows x = y m^-1 - pos m^-1, so the new position needs the
            // inverted 3x3 and has to come after getInverseRot().
            for (int c = 0; c < 3; ++c)
                result.pos[c] =
                    -(pos[0] * result.m[c] + pos[1] * result.m[3 + c] + pos[2] * result.m[6 + c]);
        }
        else
        {
            for (int c = 0; c < 3; ++c)
                result.pos[c] = -pos[c];
        }
    }
    else if (flags & MF_TRANSLATION_VALID)
    {
        result.pos[0] = result.pos[1] = result.pos[2] = 0.0f;
    }
    out = result;
    return ok;
}

void CTransform::lookAt(const CVector3& eye, const CVector3& target, const CVector3& up)
{
    const CVector3 d = normalised(target - eye);
    // Removes from up its part along d, leaving a vector perpendicular to the view.
    CVector3 c = up - d * dot(d, up);
    if (c.norm() < 1e-6f)
    {
        // With up parallel to d or zero, world Z takes its place, again less its part along d; for
        // a vertical view that vanishes too, and world Y is used.
        c = CVector3(-d.x * d.z, -d.y * d.z, 1.0f - d.z * d.z);
        if (c.norm() < 1e-6f)
            c = CVector3(-d.x * d.y, 1.0f - d.y * d.y, -d.y * d.z);
    }
    setLookFrame(*this, eye, d, normalised(c));
}

void CTransform::lookAtRoll(const CVector3& eye, const CVector3& target, float roll)
{
    const CVector3 d = normalised(target - eye);
    // This is d x Z, which vanishes for a vertical view, so +Y is used there.
    const CVector3 side =
        (d.x == 0.0f && d.y == 0.0f) ? CVector3(0.0f, 1.0f, 0.0f) : CVector3(d.y, -d.x, 0.0f);
    setLookFrame(*this, eye, d, normalised(side.cross(d)));
    // Turns the finished frame about the parent's Y axis through its origin, so an eye off that
    // axis moves too.
    rotateY(roll);
}
