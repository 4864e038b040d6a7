/*
 * Loads, saves and interpolates the animation keys of vectors, floats and rotations, in a linear
 * and a TCB (tension, continuity, bias) kind. Keys travel as fixed-size packed records, read in
 * one block and then taken apart field by field. For the TCB kinds, prepare derives tangents, ease
 * factors or control quaternions from neighbouring keys and stores them in the keys. interpolate
 * then only combines the values of the two keys around a time, so prepare must run after loading
 * and again whenever a key changes.
 */
#include "scene/key_controller.h"

#include <cstring>

#include "system/log.h"

// Key records travel as raw little-endian bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "raw key I/O assumes a little-endian host");

namespace
{

constexpr float TWO_PI = MATH_PI + MATH_PI;

// Fields of one packed record, in order.
class CRecordReader
{
public:
    // Reads do not check for the end of the buffer, so the fields a caller takes must add up to no
    // more than the bytes it filled.
    explicit CRecordReader(const unsigned char* bytes) : m_at(bytes) {}

    float f()
    {
        float v;
        std::memcpy(&v, m_at, 4);
        m_at += 4;
        // Sticky: one NaN or infinity makes finite() false for the whole record, whatever follows.
        m_finite = m_finite && std::isfinite(v);
        return v;
    }
    // Any bit pattern is a valid integer, so this leaves the finite flag alone.
    uint32_t u()
    {
        uint32_t v;
        std::memcpy(&v, m_at, 4);
        m_at += 4;
        return v;
    }
    CVector3 vector()
    {
        // Named locals fix the read order as x, y, z. Passing f() three times as call arguments
        // would leave the order to the compiler and could swap components.
        const float x = f(), y = f(), z = f();
        return CVector3(x, y, z);
    }
    CQuaternion quaternion()
    {
        const float x = f(), y = f(), z = f(), w = f();
        return CQuaternion(x, y, z, w);
    }
    // Non-finite values would poison the sort and every interpolation.
    bool finite() const { return m_finite; }

private:
    const unsigned char* m_at;
    bool m_finite = true;
};

class CRecordWriter
{
public:
    explicit CRecordWriter(unsigned char* bytes) : m_at(bytes) {}

    void f(float v)
    {
        std::memcpy(m_at, &v, 4);
        m_at += 4;
    }
    void u(uint32_t v)
    {
        std::memcpy(m_at, &v, 4);
        m_at += 4;
    }
    // The comma operator runs left to right, so the components land in the order the reader takes
    // them.
    void vector(const CVector3& v) { f(v.x), f(v.y), f(v.z); }
    void quaternion(const CQuaternion& q) { f(q.x), f(q.y), f(q.z), f(q.w); }

private:
    unsigned char* m_at;
};

// All or nothing: a short read marks the stream failed and returns false, so no key is parsed from
// a partly filled buffer. A null stream just returns false.
bool readRecord(IDataStream* stream, unsigned char* bytes, int32_t n)
{
    if (!stream || stream->read(bytes, n) != n)
    {
        if (stream)
            stream->setFailed();
        return false;
    }
    return true;
}

bool writeRecord(IDataStream* stream, const unsigned char* bytes, int32_t n)
{
    if (!stream || stream->write(bytes, n) != n)
    {
        if (stream)
            stream->setFailed();
        return false;
    }
    return true;
}

float degrees(float radians)
{
    return radians * 180.0f / MATH_PI;
}

// Adds component by component. The operands are logarithms of rotations, which add like vectors;
// the result becomes a rotation again only through exp().
CQuaternion sum(const CQuaternion& a, const CQuaternion& b)
{
    return CQuaternion(a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w);
}

// Tangent weights of an inner key: its two neighbouring segments may differ
// in length. Doubles keep the time differences of extreme times finite.
void segmentWeights(float before, float at, float after, float continuity, float& adjIn,
                    float& adjOut)
{
    const double h = (double(after) - before) / 2.0;
    // Each side's share of the average segment length, so the two add up to 2. Times 0, 1 and 4
    // give h = 2, fIn = 0.5 and fOut = 1.5. When before equals after, h is 0 and both fall back to
    // 1 instead of dividing by zero.
    const double fIn = h != 0.0 ? (double(at) - before) / h : 1.0;
    const double fOut = h != 0.0 ? (double(after) - at) / h : 1.0;
    // The size of continuity, whatever its sign, pulls both weights towards 1; at 1 or -1 the
    // spacing no longer matters.
    const double c = std::fabs(continuity);
    adjIn = float(fIn + c * (1.0 - fIn));
    adjOut = float(fOut + c * (1.0 - fOut));
}

} // namespace

// ---- keys ------------------------------------------------------------------

bool CLinearVectorKey::load(IDataStream* stream)
{
    unsigned char bytes[RECORD_BYTES];
    if (!readRecord(stream, bytes, RECORD_BYTES))
        return false;
    CRecordReader r(bytes);
    time = r.f();
    value = r.vector();
    // A non-finite field rejects the key only after the record is consumed and the members are
    // overwritten, so a caller must not use the key after false.
    return r.finite();
}

// The record holds no field names or offsets, so the order here must stay the same as in load.
bool CLinearVectorKey::save(IDataStream* stream) const
{
    unsigned char bytes[RECORD_BYTES];
    CRecordWriter w(bytes);
    w.f(time);
    w.vector(value);
    return writeRecord(stream, bytes, RECORD_BYTES);
}

bool CLinearFloatKey::load(IDataStream* stream)
{
    unsigned char bytes[RECORD_BYTES];
    if (!readRecord(stream, bytes, RECORD_BYTES))
        return false;
    CRecordReader r(bytes);
    time = r.f();
    value = r.f();
    return r.finite();
}

bool CLinearFloatKey::save(IDataStream* stream) const
{
    unsigned char bytes[RECORD_BYTES];
    CRecordWriter w(bytes);
    w.f(time);
    w.f(value);
    return writeRecord(stream, bytes, RECORD_BYTES);
}

bool CLinearRotationKey::load(IDataStream* stream)
{
    unsigned char bytes[RECORD_BYTES];
    if (!readRecord(stream, bytes, RECORD_BYTES))
        return false;
    CRecordReader r(bytes);
    time = r.f();
    value = r.quaternion();
    spins = r.u();
    return r.finite();
}

bool CLinearRotationKey::save(IDataStream* stream) const
{
    unsigned char bytes[RECORD_BYTES];
    CRecordWriter w(bytes);
    w.f(time);
    w.quaternion(value);
    w.u(spins);
    return writeRecord(stream, bytes, RECORD_BYTES);
}

bool CTCBVectorKey::load(IDataStream* stream)
{
    unsigned char bytes[RECORD_BYTES];
    if (!readRecord(stream, bytes, RECORD_BYTES))
        return false;
    CRecordReader r(bytes);
    time = r.f();
    tension = r.f();
    continuity = r.f();
    bias = r.f();
    easeIn = r.f();
    easeOut = r.f();
    value = r.vector();
    return r.finite();
}

bool CTCBVectorKey::save(IDataStream* stream) const
{
    unsigned char bytes[RECORD_BYTES];
    CRecordWriter w(bytes);
    w.f(time);
    w.f(tension);
    w.f(continuity);
    w.f(bias);
    w.f(easeIn);
    w.f(easeOut);
    w.vector(value);
    return writeRecord(stream, bytes, RECORD_BYTES);
}

bool CTCBRotationKey::load(IDataStream* stream)
{
    unsigned char bytes[RECORD_BYTES];
    if (!readRecord(stream, bytes, RECORD_BYTES))
        return false;
    CRecordReader r(bytes);
    time = r.f();
    tension = r.f();
    continuity = r.f();
    bias = r.f();
    easeIn = r.f();
    easeOut = r.f();
    value = r.quaternion();
    rotation.axis = r.vector();
    rotation.angle = r.f();
    // Checked before logging, so the lines below appear only for accepted keys.
    if (!r.finite())
        return false;

    logInfo("%f %f %f %f (%f %f %f)(%f %f)\n", rotation.axis.x, rotation.axis.y, rotation.axis.z,
            degrees(rotation.angle), tension, continuity, bias, easeIn, easeOut);
    logInfo("Quat: %f %f %f %f\n", value.x, value.y, value.z, value.w);
    const CAxisAngle own = value.toAxisAngle();
    logInfo("%f %f %f %f\n", own.axis.x, own.axis.y, own.axis.z, degrees(own.angle));
    return true;
}

bool CTCBRotationKey::save(IDataStream* stream) const
{
    unsigned char bytes[RECORD_BYTES];
    CRecordWriter w(bytes);
    w.f(time);
    w.f(tension);
    w.f(continuity);
    w.f(bias);
    w.f(easeIn);
    w.f(easeOut);
    w.quaternion(value);
    w.vector(rotation.axis);
    w.f(rotation.angle);
    return writeRecord(stream, bytes, RECORD_BYTES);
}

// ---- linear kinds ------------------------------------------------------------

void CLinearVectorKeyController::keyValue(CVector3& out, const CLinearVectorKey& key)
{
    out = key.value;
}

void CLinearVectorKeyController::interpolate(CVector3& out, const CLinearVectorKey& k1,
                                             const CLinearVectorKey& k2, float time)
{
    const float u = segmentParameter(k1, k2, time);
    out = k1.value * (1.0f - u) + k2.value * u;
}

void CLinearFloatKeyController::keyValue(float& out, const CLinearFloatKey& key)
{
    out = key.value;
}

void CLinearFloatKeyController::interpolate(float& out, const CLinearFloatKey& k1,
                                            const CLinearFloatKey& k2, float time)
{
    const float u = segmentParameter(k1, k2, time);
    out = (1.0f - u) * k1.value + u * k2.value;
}

void CLinearRotationKeyController::keyValue(CQuaternion& out, const CLinearRotationKey& key)
{
    out = key.value;
}

void CLinearRotationKeyController::interpolate(CQuaternion& out, const CLinearRotationKey& k1,
                                               const CLinearRotationKey& k2, float time)
{
    out = CQuaternion::slerp(k1.value, k2.value, segmentParameter(k1, k2, time), k2.spins);
}

// ---- TCB vectors -------------------------------------------------------------

void CTCBVectorKeyController::prepare()
{
    CKeyController::prepare();
    const uint32_t n = m_count;
    // A lone key has no segment, and the end formulas below need two distinct keys.
    if (n < 2)
        return;
    CTCBVectorKey* k = m_keys.get();

    // Start from nothing, so that a second prepare gives the same result.
    for (uint32_t i = 0; i < n; ++i)
    {
        // The end tangents below read a neighbour's tangent. With two keys the inner loop does not
        // run, so an old value would otherwise leak into the new result.
        k[i].inTangent = k[i].outTangent = CVector3();
        k[i].easeA = k[i].easeB = k[i].easeK = k[i].easeKOverA = k[i].easeKOverB = 0.0f;
    }

    for (uint32_t j = 0; j + 1 < n; ++j)
    {
        // Segment j eases out of its left key and into its right one, and the results are kept on
        // the left key. Eases that overlap are scaled to fill the segment exactly: 0.75 and 0.75
        // become 0.5 and 0.5, which makes ease 1.
        float a = k[j].easeOut, b = k[j + 1].easeIn;
        const float total = a + b;
        if (total > 1.0f)
        {
            a /= total;
            b /= total;
        }
        const float ease = 1.0f / (2.0f - a - b);
        k[j].easeA = a;
        k[j].easeB = b;
        k[j].easeK = ease;
        // A zero ease has no curved part, so its factor stays 0 and the division is skipped.
        if (a != 0.0f)
            k[j].easeKOverA = ease / a;
        if (b != 0.0f)
            k[j].easeKOverB = ease / b;
    }

    for (uint32_t i = 1; i + 1 < n; ++i)
    {
        const float t = k[i].tension, c = k[i].continuity, b = k[i].bias;
        float adjIn, adjOut;
        segmentWeights(k[i - 1].time, k[i].time, k[i + 1].time, c, adjIn, adjOut);
        const CVector3 g1 = k[i].value - k[i - 1].value;
        const CVector3 g2 = k[i + 1].value - k[i].value;
        const float half = (1.0f - t) / 2.0f;
        // With tension, continuity and bias at 0 and even spacing, both tangents are the mean of
        // the two steps: values 0, 2, 6 give 3. Times 0, 1, 4 scale that to 1.5 in and 4.5 out.
        // Tension 1 makes both zero.
        k[i].inTangent =
            (g1 * ((1.0f - c) * (1.0f + b)) + g2 * ((1.0f + c) * (1.0f - b))) * (adjIn * half);
        k[i].outTangent =
            (g1 * ((1.0f + c) * (1.0f + b)) + g2 * ((1.0f - c) * (1.0f - b))) * (adjOut * half);
    }

    // The end keys have one neighbour each, so their tangents come from that step and the
    // neighbour's tangent; this must follow the inner loop. In the evenly spaced example, the
    // first key gets (2 * 3 - 3) / 2 = 1.5.
    k[0].outTangent =
        ((k[1].value - k[0].value) * 3.0f - k[1].inTangent) * ((1.0f - k[0].tension) / 2.0f);
    k[n - 1].inTangent = ((k[n - 1].value - k[n - 2].value) * 3.0f - k[n - 2].outTangent) *
                         ((1.0f - k[n - 1].tension) / 2.0f);
}

void CTCBVectorKeyController::keyValue(CVector3& out, const CTCBVectorKey& key)
{
    out = key.value;
}

void CTCBVectorKeyController::interpolate(CVector3& out, const CTCBVectorKey& k1,
                                          const CTCBVectorKey& k2, float time)
{
    float u = segmentParameter(k1, k2, time);
    // Without easing, easeK is exactly 1 / 2 and u is used unchanged.
    if (k1.easeK != 0.5f)
    {
        // Speeds up quadratically, runs at constant speed, then slows down quadratically, and the
        // pieces meet. With easeA 0.5 and easeB 0, easeK is 2/3, and at u = 0.5 the first and the
        // middle formula both give 1/3.
        if (u < k1.easeA)
            u = u * u * k1.easeKOverA;
        else if (u >= 1.0f - k1.easeB)
            u = 1.0f - (1.0f - u) * (1.0f - u) * k1.easeKOverB;
        else
            u = (2.0f * u - k1.easeA) * k1.easeK;
    }
    // Cubic Hermite weights. u = 0 gives k1's value and u = 1 gives k2's; at 0.5 the values weigh
    // 0.5 each and the tangents 0.125 and -0.125.
    const float u2 = u * u, u3 = u2 * u;
    const float h1 = 2.0f * u3 - 3.0f * u2 + 1.0f;
    const float h2 = 3.0f * u2 - 2.0f * u3;
    const float h3 = u3 - 2.0f * u2 + u;
    const float h4 = u3 - u2;
    out = k1.value * h1 + k2.value * h2 + k1.outTangent * h3 + k2.inTangent * h4;
}

// ---- TCB rotations -----------------------------------------------------------

void CTCBRotationKeyController::prepare()
{
    CKeyController::prepare();
    const uint32_t n = m_count;
    if (n < 2)
        return;
    CTCBRotationKey* k = m_keys.get();
    // A whole turn ends at the orientation it started from, so the two quaternions cannot show it;
    // only the stored angle can.
    auto fullTurn = [](const CTCBRotationKey& key)
    { return key.rotation.angle > TWO_PI - MATH_EPSILON; };
    auto axisLog = [](const CTCBRotationKey& key) {
        return CQuaternion(key.rotation.axis.x, key.rotation.axis.y, key.rotation.axis.z, 0.0f)
            .log();
    };

    for (uint32_t i = 0; i < n; ++i)
    {
        const CQuaternion& q = k[i].value;
        const bool hasPrevious = i > 0, hasNext = i + 1 < n;
        CQuaternion g1(0, 0, 0, 0), g2(0, 0, 0, 0);
        if (hasPrevious)
        {
            if (fullTurn(k[i]))
                g1 = axisLog(k[i]);
            else
            {
                // A copy, because q and -q are the same rotation and the sign may have to flip to
                // take the short way. The stored key keeps its own sign.
                CQuaternion p = k[i - 1].value;
                p.makeClosest(q);
                g1 = CQuaternion::logDifference(p, q);
            }
        }
        if (hasNext)
        {
            if (fullTurn(k[i + 1]))
                g2 = axisLog(k[i + 1]);
            else
            {
                CQuaternion next = k[i + 1].value;
                next.makeClosest(q);
                g2 = CQuaternion::logDifference(q, next);
            }
        }
        // An end key borrows its only neighbour's difference for the missing side; as n is at
        // least 2, one of them exists.
        if (!hasPrevious)
            g1 = g2;
        if (!hasNext)
            g2 = g1;

        float adjIn = 1.0f, adjOut = 1.0f;
        if (hasPrevious && hasNext)
            segmentWeights(k[i - 1].time, k[i].time, k[i + 1].time, k[i].continuity, adjIn, adjOut);

        const float t = k[i].tension, c = k[i].continuity, b = k[i].bias;
        const float half = (1.0f - t) / 2.0f;
        const float w11 = adjIn * half * (1.0f - c) * (1.0f + b);
        const float w12 = adjIn * half * (1.0f + c) * (1.0f - b);
        const float w21 = adjOut * half * (1.0f + c) * (1.0f + b);
        const float w22 = adjOut * half * (1.0f - c) * (1.0f - b);

        // With zero parameters and even spacing all four weights are 0.5, so both exponents become
        // (g1 - g2) / 4 and the two controls coincide. At an end key g1 equals g2, which then
        // leaves the control at the key's own value.
        k[i].outControl = q * (sum(g1 * w21, g2 * (w22 - 1.0f)) * 0.5f).exp();
        k[i].inControl = q * (sum(g1 * (1.0f - w11), g2 * -w12) * 0.5f).exp();
    }
}

void CTCBRotationKeyController::keyValue(CQuaternion& out, const CTCBRotationKey& key)
{
    out = key.value;
}

void CTCBRotationKeyController::interpolate(CQuaternion& out, const CTCBRotationKey& k1,
                                            const CTCBRotationKey& k2, float time)
{
    // The turn comes from k2, since a key's rotation describes the way from the previous key to
    // it, as prepare also assumes.
    out = CQuaternion::squadRevolutions(k2.rotation, k1.value, k1.outControl, k2.value,
                                        k2.inControl, segmentParameter(k1, k2, time));
}
