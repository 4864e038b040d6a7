// Byte streams over engine files, and the storage conventions every engine
// file format shares: tagged chunks, compressed blocks and strings.
// All values are little-endian; a tag is its four characters in reading order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Open modes of CFileStream::open.
enum
{
    STREAM_READ = 1,      // existing file, read
    STREAM_READWRITE = 2, // created or emptied, read and write
    STREAM_WRITE = 3      // created or emptied, write
};

// The int32 form of a four-character tag: the first character is the lowest byte.
constexpr int32_t makeTag(const char (&text)[5])
{
    return int32_t(uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
                   uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24);
}

struct ChunkHeader
{
    int32_t tag = 0;
    int32_t size = 0; // body bytes after the size field
    int32_t end = 0;  // stream position just after the body
};

// A byte stream. Reads report failure through a sticky error flag: every
// typed accessor and helper that runs out of data, meets malformed data or
// fails to write sets it, and loaders check failed() (or the helpers' results).
class IDataStream
{
public:
    IDataStream() = default;
    IDataStream(const IDataStream&) = delete;
    IDataStream& operator=(const IDataStream&) = delete;
    virtual ~IDataStream() = default;

    virtual void close() = 0;
    // Raw transfers; they return the number of bytes moved and leave the flag alone.
    virtual int32_t read(void* buffer, int32_t bytes) = 0;
    virtual int32_t write(const void* buffer, int32_t bytes) = 0;

    // Compressed block: uint32 raw size, uint32 packed size, zlib data.
    // false when compression or a write failed.
    virtual bool writeCompressed(const void* data, uint32_t bytes);
    // Reads a block into a malloc'd buffer (release with free) and its raw size.
    // On any failure (bad sizes, truncated or corrupt data, size mismatch,
    // no memory) *out is null, the flag is set and false is returned; the
    // packed bytes are stepped over when they were in the stream.
    virtual bool readCompressed(void** out, uint32_t* rawSize = nullptr);
    // Reads a block into the caller's buffer; the raw size must fit in capacity.
    virtual bool readCompressedInto(void* buffer, uint32_t capacity, uint32_t* rawSize = nullptr);
    virtual bool skipCompressed();

    virtual int32_t size() = 0;
    virtual int32_t tell() = 0;
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    virtual bool seek(int32_t offset, int32_t origin) = 0;
    // True only after a read tried to go past the end.
    virtual bool eof() = 0;
    virtual const char* name() const { return m_name.c_str(); }

    // Typed accessors. A short read sets the flag and returns 0.
    uint8_t readByte();
    int32_t readInt();
    float readFloat();
    bool writeByte(int value);
    bool writeInt(int value); // floats go through their 32-bit pattern
    bool writeString(const char* text);
    // Reads a string into buffer (at most size - 1 characters, terminated) and
    // steps over the rest; returns the characters kept. A stored length past
    // the end of the enclosing chunk or stream sets the flag and returns 0.
    uint32_t readString(char* buffer, uint32_t size);

    // Reads tag and size and returns the end position. A negative size or one
    // ending past the enclosing chunk or the stream sets the flag and returns -1.
    int32_t readChunkHeader(ChunkHeader* header);
    bool skipChunk(const ChunkHeader* header);

    bool failed() const { return m_error; }
    void setFailed() { m_error = true; }
    void clearFailed() { m_error = false; }

    // End of the innermost chunk being loaded, or the stream size outside any.
    int32_t chunkLimit();
    // Bytes left before chunkLimit() (0 when already past it).
    int32_t chunkRemaining();
    // Loaders of nested data bound themselves with these; calls must pair.
    void pushChunkLimit(int32_t end) { m_limits.push_back(end); }
    void popChunkLimit()
    {
        if (!m_limits.empty())
            m_limits.pop_back();
    }

    int32_t mode() const { return m_mode; }

protected:
    void resetState(const char* name, int32_t mode);

    int32_t m_mode = 0;
    std::string m_name;
    bool m_error = false;
    std::vector<int32_t> m_limits;
};

// A stream over a stdio file.
class CFileStream : public IDataStream
{
public:
    CFileStream() = default;
    ~CFileStream() override;

    // Closes any file already open first. Directories and unknown modes fail.
    virtual bool open(const char* name, int32_t mode);

    // A failed flush of buffered writes sets the error flag.
    void close() override;
    int32_t read(void* buffer, int32_t bytes) override;
    int32_t write(const void* buffer, int32_t bytes) override;
    int32_t size() override;
    int32_t tell() override;
    bool seek(int32_t offset, int32_t origin) override;
    bool eof() override;

    bool isOpen() const { return m_file != nullptr; }

private:
    std::FILE* m_file = nullptr;
    int32_t m_size = -1; // cached size of a read-only file
};

// Base of every object stored as a tagged chunk.
class ISerializable
{
public:
    virtual ~ISerializable() = default;
    virtual int32_t classTag() const { return 0; }
    virtual bool load(IDataStream* stream);
    virtual bool save(IDataStream* stream);

    // Reads a chunk of this class's tag through load. Whatever happens, a
    // stream whose header could be read is left at the chunk's declared end.
    bool readChunk(IDataStream* stream);
    // Writes tag, size and the body from save; false when save or a write failed.
    bool writeChunk(IDataStream* stream);
    // For owners that read the header themselves and create the object by
    // tag: loads the body bounded by the chunk and moves to its end.
    // The result is load's, false also when load read past the end.
    bool loadChunkBody(IDataStream* stream, const ChunkHeader& header);
};
