#pragma once

// Key-frame controllers: a time in, a value out, interpolated between
// timed keys. Each kind is stored as a tagged chunk named by its class tag;
// the owner reads the chunk header, creates the controller by tag, loads the
// body and calls prepare once before the first evaluate.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>

#include "file/data_stream.h"
#include "math/quaternion.h"
#include "math/vector.h"

constexpr int32_t TAG_LINEAR_VECTOR_CONTROLLER = makeTag("LVKC");
constexpr int32_t TAG_TCB_VECTOR_CONTROLLER = makeTag("TVKC");
constexpr int32_t TAG_LINEAR_ROTATION_CONTROLLER = makeTag("LRKC");
constexpr int32_t TAG_TCB_ROTATION_CONTROLLER = makeTag("TRKC");
constexpr int32_t TAG_LINEAR_FLOAT_CONTROLLER = makeTag("LFKC");

// ---- interfaces ------------------------------------------------------------

template <typename TValue>
class IKeyFrameController : public ISerializable
{
public:
    int32_t classTag() const override = 0;
    bool load(IDataStream* stream) override = 0;
    bool save(IDataStream* stream) override = 0;
    // out = the value at time; loop wraps times outside the keys, otherwise
    // they read as the first key's time. A controller without keys leaves out alone.
    virtual void evaluate(float time, TValue& out, bool loop) = 0;
    // Sorts the keys and computes what interpolation needs.
    virtual void prepare() = 0;
    virtual uint32_t keyCount() const = 0;
};

using IVectorController = IKeyFrameController<CVector3>;
using IRotationController = IKeyFrameController<CQuaternion>;
using IFloatController = IKeyFrameController<float>;

// ---- keys ------------------------------------------------------------------
// Each key moves one packed little-endian record of RECORD_BYTES. A load
// fails on a short read (the stream's error flag is set) and on a value that
// is not finite; fields computed by prepare are not stored.

struct CKey
{
    float time = 0.0f;
};

struct CLinearVectorKey : CKey
{
    static constexpr int32_t RECORD_BYTES = 16;
    CVector3 value;

    bool load(IDataStream* stream);
    bool save(IDataStream* stream) const;
};

struct CLinearFloatKey : CKey
{
    static constexpr int32_t RECORD_BYTES = 8;
    float value = 0.0f;

    bool load(IDataStream* stream);
    bool save(IDataStream* stream) const;
};

struct CLinearRotationKey : CKey
{
    static constexpr int32_t RECORD_BYTES = 24;
    CQuaternion value;
    uint32_t spins = 0; // extra full turns on the way to this key

    bool load(IDataStream* stream);
    bool save(IDataStream* stream) const;
};

struct CTCBVectorKey : CKey
{
    static constexpr int32_t RECORD_BYTES = 36;
    float tension = 0.0f, continuity = 0.0f, bias = 0.0f, easeIn = 0.0f, easeOut = 0.0f;
    CVector3 value;
    // Computed by prepare.
    CVector3 inTangent, outTangent;
    float easeA = 0.0f, easeB = 0.0f, easeK = 0.0f, easeKOverA = 0.0f, easeKOverB = 0.0f;

    bool load(IDataStream* stream);
    bool save(IDataStream* stream) const;
};

struct CTCBRotationKey : CKey
{
    static constexpr int32_t RECORD_BYTES = 56;
    float tension = 0.0f, continuity = 0.0f, bias = 0.0f, easeIn = 0.0f, easeOut = 0.0f;
    CQuaternion value;
    // Inner control points, computed by prepare.
    CQuaternion inControl = CQuaternion(0, 0, 0, 0), outControl = CQuaternion(0, 0, 0, 0);
    // The turn from the previous key to this one; may be several full turns.
    CAxisAngle rotation = CAxisAngle(0, 0, 0, 0);

    // Also writes three trace lines to the engine log.
    bool load(IDataStream* stream);
    bool save(IDataStream* stream) const;
};

// ---- the common controller -------------------------------------------------

template <typename TKey, typename TValue, int32_t TAG>
class CKeyController : public IKeyFrameController<TValue>
{
public:
    CKeyController() = default;
    CKeyController(const CKeyController&) = delete;
    CKeyController& operator=(const CKeyController&) = delete;

    int32_t classTag() const override { return TAG; }

    // Body: uint32 key count, then the key records. The count must fit in
    // what is left of the enclosing chunk, and a body without keys fails (such
    // a controller could never be evaluated; its owner drops it). A failed
    // load leaves the controller as it was.
    bool load(IDataStream* stream) override
    {
        if (!stream)
            return false;
        const uint32_t count = uint32_t(stream->readInt());
        if (stream->failed())
            return false;
        if (count == 0)
            return false;
        if (uint64_t(count) * uint64_t(TKey::RECORD_BYTES) > uint64_t(stream->chunkRemaining()))
        {
            stream->setFailed();
            return false;
        }
        std::unique_ptr<TKey[]> keys(new (std::nothrow) TKey[count]);
        if (!keys)
            return false;
        for (uint32_t i = 0; i < count; ++i)
            if (!keys[i].load(stream))
                return false;
        m_keys = std::move(keys);
        m_capacity = m_count = count;
        m_prepared = false;
        return true;
    }

    // The keys in their current order (file order until prepare).
    bool save(IDataStream* stream) override
    {
        if (!stream || !stream->writeInt(int(m_count)))
            return false;
        for (uint32_t i = 0; i < m_count; ++i)
            if (!m_keys[i].save(stream))
                return false;
        return true;
    }

    void prepare() override
    {
        if (m_count == 0)
            return;
        // Stable: keys sharing a time keep their file order.
        std::stable_sort(m_keys.get(), m_keys.get() + m_count,
                         [](const TKey& a, const TKey& b) { return a.time < b.time; });
        m_firstTime = m_keys[0].time;
        m_lastTime = m_keys[m_count - 1].time;
        m_duration = m_lastTime - m_firstTime;
        m_inverseDuration =
            (m_duration != 0.0f && std::isfinite(m_duration)) ? 1.0f / m_duration : 0.0f;
        m_prepared = true;
    }

    void evaluate(float time, TValue& out, bool loop) override
    {
        if (m_count == 0)
            return;
        if (!m_prepared)
            prepare();
        if (m_count == 1)
        {
            keyValue(out, m_keys[0]);
            return;
        }
        const float t = placeTime(time, loop);
        const TKey* first = m_keys.get();
        const TKey* end = first + m_count;
        const TKey* k =
            std::lower_bound(first, end, t, [](const TKey& key, float v) { return key.time < v; });
        if (k == end)
            k = end - 1;
        if (k == first || k->time == t)
            keyValue(out, *k);
        else
            interpolate(out, k[-1], *k, t);
    }

    uint32_t keyCount() const override { return m_count; }
    const TKey& key(uint32_t i) const { return m_keys[i]; }
    bool isPrepared() const { return m_prepared; }
    float firstTime() const { return m_firstTime; }
    float lastTime() const { return m_lastTime; }
    float duration() const { return m_duration; }
    float inverseDuration() const { return m_inverseDuration; }

protected:
    virtual void keyValue(TValue& out, const TKey& key) = 0;
    virtual void interpolate(TValue& out, const TKey& k1, const TKey& k2, float time) = 0;

    // Where time falls in the segment k1..k2 (k1 earlier than k2), in [0, 1].
    static float segmentParameter(const TKey& k1, const TKey& k2, float time)
    {
        const double u = (double(time) - k1.time) / (double(k2.time) - k1.time);
        return float(std::clamp(u, 0.0, 1.0));
    }

    uint32_t m_capacity = 0;
    uint32_t m_count = 0;
    std::unique_ptr<TKey[]> m_keys;
    bool m_prepared = false;
    float m_firstTime = 0.0f;
    float m_lastTime = 0.0f;
    float m_duration = 0.0f;
    float m_inverseDuration = 0.0f;

private:
    // Brings time into [first, last]: wrapped when looping over a non-empty
    // range, else the first key's time.
    float placeTime(float time, bool loop) const
    {
        if (time >= m_firstTime && time <= m_lastTime)
            return time;
        // Doubles keep the wrap exact enough for any pair of float times;
        // the clamp catches what rounding leaves just outside the range.
        const double first = m_firstTime, span = double(m_lastTime) - first;
        if (!loop || !(span > 0.0) || !std::isfinite(time))
            return m_firstTime;
        const double wrapped = time - std::floor((time - first) / span) * span;
        return std::clamp(float(wrapped), m_firstTime, m_lastTime);
    }
};

// ---- the five kinds ----------------------------------------------------------

class CLinearVectorKeyController
    : public CKeyController<CLinearVectorKey, CVector3, TAG_LINEAR_VECTOR_CONTROLLER>
{
protected:
    void keyValue(CVector3& out, const CLinearVectorKey& key) override;
    void interpolate(CVector3& out, const CLinearVectorKey& k1, const CLinearVectorKey& k2,
                     float time) override;
};

class CLinearFloatKeyController
    : public CKeyController<CLinearFloatKey, float, TAG_LINEAR_FLOAT_CONTROLLER>
{
protected:
    void keyValue(float& out, const CLinearFloatKey& key) override;
    void interpolate(float& out, const CLinearFloatKey& k1, const CLinearFloatKey& k2,
                     float time) override;
};

// Spherical linear; the second key's spins add full turns. No hemisphere
// flip: keys with a negative dot product are joined along the longer arc.
class CLinearRotationKeyController
    : public CKeyController<CLinearRotationKey, CQuaternion, TAG_LINEAR_ROTATION_CONTROLLER>
{
protected:
    void keyValue(CQuaternion& out, const CLinearRotationKey& key) override;
    void interpolate(CQuaternion& out, const CLinearRotationKey& k1, const CLinearRotationKey& k2,
                     float time) override;
};

// Hermite curve with tension, continuity and bias tangents, and ease in and out.
class CTCBVectorKeyController
    : public CKeyController<CTCBVectorKey, CVector3, TAG_TCB_VECTOR_CONTROLLER>
{
public:
    void prepare() override;

protected:
    void keyValue(CVector3& out, const CTCBVectorKey& key) override;
    void interpolate(CVector3& out, const CTCBVectorKey& k1, const CTCBVectorKey& k2,
                     float time) override;
};

// Squad over inner control points from tension, continuity and bias; a key
// turn of a full revolution or more plays as half turns. Ease is not used.
class CTCBRotationKeyController
    : public CKeyController<CTCBRotationKey, CQuaternion, TAG_TCB_ROTATION_CONTROLLER>
{
public:
    void prepare() override;

protected:
    void keyValue(CQuaternion& out, const CTCBRotationKey& key) override;
    void interpolate(CQuaternion& out, const CTCBRotationKey& k1, const CTCBRotationKey& k2,
                     float time) override;
};
