#include "math/transform.h"

#include <cstring>

#include "file/data_stream.h"

// m and pos travel as raw bytes; engine files are little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "raw float I/O assumes a little-endian host");

namespace
{
const int32_t BODY_BYTES = 48; // m and pos, after the int32 flags
}

bool CTransform::save(IDataStream* stream) const
{
    if (!stream)
        return false;
    float body[12];
    std::memcpy(body, m, sizeof m);
    std::memcpy(body + 9, pos, sizeof pos);
    if (!stream->writeInt(int(flags)))
        return false;
    if (stream->write(body, BODY_BYTES) != BODY_BYTES)
    {
        stream->setFailed();
        return false;
    }
    return true;
}

bool CTransform::load(IDataStream* stream)
{
    if (!stream)
        return false;
    const uint32_t readFlags = uint32_t(stream->readInt());
    float body[12];
    if (stream->read(body, BODY_BYTES) != BODY_BYTES)
        stream->setFailed();
    // The flag is sticky: a stream that already failed yields nothing either.
    if (stream->failed())
        return false;
    std::memcpy(m, body, sizeof m);
    std::memcpy(pos, body + 9, sizeof pos);
    flags = readFlags;
    return true;
}
