/*
 * Runs file writing through one open, write and close path that reports failure as false.
 */
#include "output.h"

#include <cstring>

bool writeStream(const std::string& path, const std::function<bool(IDataStream*)>& body)
{
    CFileStream stream;
    if (!stream.open(path.c_str(), STREAM_WRITE))
        return false;
    bool ok = body(&stream);
    // Closed before failed is asked, and also when body fails.
    stream.close();
    return ok && !stream.failed();
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return writeStream(
        path, [&](IDataStream* s)
        { return s->write(bytes.data(), int32_t(bytes.size())) == int32_t(bytes.size()); });
}

bool writeFloat(IDataStream* stream, float value)
{
    // Copies the bit pattern without converting: 1.0f goes out as 0x3f800000.
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return stream->writeInt(bits);
}
