// What every generated file shares: writing through the engine's file
// stream, and the chunk helper for the engine's tagged formats.
#pragma once

#include "file/data_stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes the whole file through a CFileStream; false on any failed write.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Opens path for writing, runs body on the stream and closes it; false when
// the file does not open, body fails or the stream saw a failed write.
bool writeStream(const std::string& path, const std::function<bool(IDataStream*)>& body);

// A chunk whose body is written by a function, so the generator can use the
// engine's writeChunk for formats the engine only reads.
class CChunkWriter : public ISerializable
{
public:
    CChunkWriter(int32_t tag, std::function<bool(IDataStream*)> body)
        : m_tag(tag), m_body(std::move(body))
    {
    }
    int32_t classTag() const override { return m_tag; }
    bool save(IDataStream* stream) override { return m_body(stream); }

private:
    int32_t m_tag;
    std::function<bool(IDataStream*)> m_body;
};

bool writeFloat(IDataStream* stream, float value);
