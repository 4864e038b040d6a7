/*
 * Builds the typed accessors, chunk helpers and compressed blocks of a byte stream on its virtual
 * read, write, seek, tell and size, so they work over different backing stores; a stdio store and
 * the base for chunked objects follow. Failures gather in one sticky flag, which lets a loader do
 * several reads and check once. Lengths found in the data are compared with the bytes left in the
 * innermost pushed chunk, or in the stream, before they drive a seek or a read. Reading an object
 * goes header, limit pushed, load, limit popped, seek to the declared end. Writing one needs a
 * seekable stream, because the size is patched in after the body.
 */
#include "file/data_stream.h"

#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{

// zlib cannot expand data by more than about 1032 to 1; a larger claimed
// raw size is corrupt and must not drive an allocation.
constexpr uint64_t kMaxInflateRatio = 1032;
// Covers very small blocks, where the ratio alone says little; with a packed size of 0 the bound
// is still 1024.
constexpr uint64_t kInflateSlack = 1024;

// The product is formed in 64 bits because packed * 1032 leaves 32 bits above roughly 4.16 million
// packed bytes. Ten packed bytes may claim at most 10 * 1032 + 1024 = 11344 raw bytes.
bool plausibleRawSize(uint32_t raw, uint32_t packed)
{
    return uint64_t(raw) <= uint64_t(packed) * kMaxInflateRatio + kInflateSlack;
}

} // namespace

// ---- typed accessors -------------------------------------------------------

uint8_t IDataStream::readByte()
{
    uint8_t b = 0;
    if (read(&b, 1) != 1)
    {
        setFailed();
        return 0;
    }
    return b;
}

int32_t IDataStream::readInt()
{
    uint8_t b[4];
    if (read(b, 4) != 4)
    {
        setFailed();
        return 0;
    }
    // Each byte is widened to uint32_t before the shift; promoted to int, a top byte of 0x80 or
    // more would be shifted into the sign bit. The bytes 78 56 34 12 give 0x12345678 on any host.
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24);
}

// A short read gives zero bits from readInt(), hence 0.0f with the flag set. Copying the bits
// instead of converting the number keeps -0.0f and denormals exact.
float IDataStream::readFloat()
{
    const int32_t bits = readInt();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool IDataStream::writeByte(int value)
{
    // Only the low eight bits are stored, so 0x1AB is written as 0xAB.
    const uint8_t b = uint8_t(value);
    if (write(&b, 1) != 1)
    {
        setFailed();
        return false;
    }
    return true;
}

bool IDataStream::writeInt(int value)
{
    const uint32_t v = uint32_t(value);
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    if (write(b, 4) != 4)
    {
        setFailed();
        return false;
    }
    return true;
}

// Stores an int32 length and then the characters without a terminator; null is stored like an
// empty string. If the characters fail to go out, the length is already in the stream.
bool IDataStream::writeString(const char* text)
{
    if (!text)
        text = "";
    const size_t length = std::strlen(text);
    if (length > size_t(INT32_MAX))
    {
        setFailed();
        return false;
    }
    if (!writeInt(int(length)))
        return false;
    if (length && write(text, int32_t(length)) != int32_t(length))
    {
        setFailed();
        return false;
    }
    return true;
}

uint32_t IDataStream::readString(char* buffer, uint32_t size)
{
    if (buffer && size)
        buffer[0] = '\0';
    // A negative length turns into a huge unsigned one, -1 into 4294967295, and so fails the
    // comparison with chunkRemaining(), which is at most INT32_MAX.
    const uint32_t stored = uint32_t(readInt());
    // The flag is sticky, so an earlier error also ends the call here, after the length has been
    // consumed.
    if (failed())
        return 0;
    // The stored characters must lie inside the enclosing chunk or stream.
    if (stored > uint32_t(chunkRemaining()))
    {
        setFailed();
        return 0;
    }
    // One byte is held back for the terminator. Testing size first keeps size - 1 from wrapping at
    // 0. With 300 stored characters and a 256-byte buffer, 255 are kept and 45 are skipped below.
    const uint32_t kept = (buffer && size) ? std::min(stored, size - 1) : 0;
    if (kept && read(buffer, int32_t(kept)) != int32_t(kept))
    {
        buffer[0] = '\0';
        setFailed();
        return 0;
    }
    if (buffer && size)
        buffer[kept] = '\0';
    if (stored > kept && !seek(int32_t(stored - kept), 1))
    {
        setFailed();
        return 0;
    }
    return kept;
}

// ---- chunks ----------------------------------------------------------------

int32_t IDataStream::chunkLimit()
{
    // Only the innermost limit counts. Ends accepted by readChunkHeader() lie within the limit in
    // force at that time, so nested chunks narrow the range.
    return m_limits.empty() ? size() : m_limits.back();
}

int32_t IDataStream::chunkRemaining()
{
    const int32_t at = tell();
    // An unknown position counts as nothing left, so nonzero lengths are refused.
    if (at < 0)
        return 0;
    const int64_t left = int64_t(chunkLimit()) - int64_t(at);
    return left > 0 ? int32_t(left) : 0;
}

int32_t IDataStream::readChunkHeader(ChunkHeader* header)
{
    ChunkHeader h;
    h.tag = readInt();
    h.size = readInt();
    h.end = -1;
    if (!failed())
    {
        // The sum needs 64 bits: a size of INT32_MAX at position 8 would overflow an int32_t. On
        // refusal end stays -1, which makes skipChunk() reject the header too.
        const int64_t start = tell();
        const int64_t end = start + int64_t(h.size);
        if (start >= 0 && h.size >= 0 && end <= int64_t(chunkLimit()))
            h.end = int32_t(end);
        else
            setFailed();
    }
    if (header)
        *header = h;
    return h.end;
}

bool IDataStream::skipChunk(const ChunkHeader* header)
{
    if (!header || header->end < 0)
    {
        setFailed();
        return false;
    }
    // The seek is absolute, so it works both forwards after a partial load and backwards after one
    // that read too far.
    if (!seek(header->end, 0))
    {
        setFailed();
        return false;
    }
    return true;
}

void IDataStream::resetState(const char* name, int32_t mode)
{
    m_name = name ? name : "";
    m_mode = mode;
    m_error = false;
    m_limits.clear();
}

// ---- compressed blocks -----------------------------------------------------

bool IDataStream::writeCompressed(const void* data, uint32_t bytes)
{
    // Gives zlib a readable address when the caller passes null with zero bytes.
    static const unsigned char empty = 0;
    if (!data)
    {
        if (bytes)
        {
            setFailed();
            return false;
        }
        data = &empty;
    }
    // compressBound() is the worst case for this input, so compress() cannot run out of room.
    uLongf packedSize = compressBound(bytes);
    unsigned char* packed = static_cast<unsigned char*>(std::malloc(packedSize));
    if (!packed)
    {
        setFailed();
        return false;
    }
    bool ok = compress(packed, &packedSize, static_cast<const Bytef*>(data), bytes) == Z_OK &&
              packedSize <= uLongf(INT32_MAX);
    // The chain stops at the first failed write, which can leave part of a block in the stream.
    // The packed size was limited to INT32_MAX above because write() takes an int32_t.
    ok = ok && writeInt(int(bytes)) && writeInt(int(uint32_t(packedSize))) &&
         write(packed, int32_t(packedSize)) == int32_t(packedSize);
    std::free(packed);
    if (!ok)
        setFailed();
    return ok;
}

namespace
{

// Reads the block sizes and the packed bytes; null when they are not sound.
// On return the stream stands after the packed bytes whenever they were in it.
unsigned char* readPackedBlock(IDataStream& s, uint32_t& raw, uint32_t& packed)
{
    raw = uint32_t(s.readInt());
    packed = uint32_t(s.readInt());
    if (s.failed())
        return nullptr;
    if (packed > uint32_t(s.chunkRemaining()))
    {
        s.setFailed();
        return nullptr;
    }
    if (!plausibleRawSize(raw, packed))
    {
        // The packed bytes are known to be present, so a refused block is still stepped over and
        // the caller can go on after clearing the flag.
        s.seek(int32_t(packed), 1);
        s.setFailed();
        return nullptr;
    }
    // malloc(0) may return null, which would look like a lack of memory.
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(packed ? packed : 1));
    if (!buffer)
    {
        s.seek(int32_t(packed), 1);
        s.setFailed();
        return nullptr;
    }
    if (packed && s.read(buffer, int32_t(packed)) != int32_t(packed))
    {
        std::free(buffer);
        s.setFailed();
        return nullptr;
    }
    return buffer;
}

bool inflateExact(void* out, uint32_t raw, const unsigned char* packed, uint32_t packedSize)
{
    // The output limit is the raw size: longer data ends in Z_BUF_ERROR,
    // shorter data in a produced size below it.
    uLongf produced = raw;
    // Provides a non-null destination when the raw size is 0; produced then tells zlib that there
    // is no room.
    unsigned char dummy;
    Bytef* dest = raw ? static_cast<Bytef*>(out) : &dummy;
    const int r = uncompress(dest, &produced, packed, packedSize);
    return r == Z_OK && produced == raw;
}

} // namespace

bool IDataStream::readCompressed(void** out, uint32_t* rawSize)
{
    if (out)
        *out = nullptr;
    if (rawSize)
        *rawSize = 0;
    if (!out)
    {
        // With nowhere to put the result the block is still skipped, so the stream stands at what
        // follows it.
        skipCompressed();
        setFailed();
        return false;
    }
    uint32_t raw = 0, packedSize = 0;
    unsigned char* packed = readPackedBlock(*this, raw, packedSize);
    if (!packed)
        return false;
    // At least one byte is requested, so an empty block also gives the caller a non-null pointer
    // to free.
    void* data = std::malloc(raw ? raw : 1);
    const bool ok = data && inflateExact(data, raw, packed, packedSize);
    std::free(packed);
    if (!ok)
    {
        std::free(data);
        setFailed();
        return false;
    }
    *out = data;
    if (rawSize)
        *rawSize = raw;
    return true;
}

bool IDataStream::readCompressedInto(void* buffer, uint32_t capacity, uint32_t* rawSize)
{
    if (rawSize)
        *rawSize = 0;
    uint32_t raw = 0, packedSize = 0;
    unsigned char* packed = readPackedBlock(*this, raw, packedSize);
    if (!packed)
        return false;
    // The capacity is checked before inflating, because inflateExact() bounds its output by raw,
    // not by capacity. A null buffer is accepted only for an empty block. When inflation fails,
    // the buffer may already hold part of the data.
    const bool ok =
        (buffer || !raw) && raw <= capacity && inflateExact(buffer, raw, packed, packedSize);
    std::free(packed);
    if (!ok)
    {
        setFailed();
        return false;
    }
    if (rawSize)
        *rawSize = raw;
    return true;
}

bool IDataStream::skipCompressed()
{
    // The raw size is read only to get past it. Nothing is inflated, so damaged packed data goes
    // unnoticed here.
    readInt();
    const uint32_t packed = uint32_t(readInt());
    if (failed())
        return false;
    if (packed > uint32_t(chunkRemaining()) || !seek(int32_t(packed), 1))
    {
        setFailed();
        return false;
    }
    return true;
}

// ---- file stream -----------------------------------------------------------

CFileStream::~CFileStream()
{
    // A flush that fails here can no longer be seen; a writer that needs to know calls close()
    // itself and then checks failed().
    close();
}

bool CFileStream::open(const char* name, int32_t mode)
{
    // Closing comes first, so the earlier file is gone even when the new open fails. resetState()
    // then drops its flag and chunk limits.
    close();
    resetState(name, mode);
    const char* how = nullptr;
    switch (mode)
    {
        case STREAM_READ:
            how = "rb";
            break;
        case STREAM_READWRITE:
            how = "w+b";
            break;
        case STREAM_WRITE:
            how = "wb";
            break;
        default:
            return false;
    }
    if (!name || !*name)
        return false;
    m_file = std::fopen(name, how);
    if (!m_file)
        return false;
    // stdio happily opens a directory for reading; it is not a file.
    struct stat st;
    if (fstat(fileno(m_file), &st) != 0 || S_ISDIR(st.st_mode))
    {
        close();
        return false;
    }
    return true;
}

void CFileStream::close()
{
    // The cached size belongs to the file being closed and must not survive into the next open.
    m_size = -1;
    if (m_file)
    {
        // The last buffered bytes are written here; losing them is a write failure.
        if (std::fclose(m_file) != 0)
            setFailed();
        m_file = nullptr;
    }
}

int32_t CFileStream::read(void* buffer, int32_t bytes)
{
    if (!m_file || !buffer || bytes <= 0)
        return 0;
    return int32_t(std::fread(buffer, 1, size_t(bytes), m_file));
}

int32_t CFileStream::write(const void* buffer, int32_t bytes)
{
    if (!m_file || !buffer || bytes <= 0)
        return 0;
    return int32_t(std::fwrite(buffer, 1, size_t(bytes), m_file));
}

int32_t CFileStream::size()
{
    if (!m_file)
        return 0;
    // A read-only file keeps its size; measuring it would drop stdio's buffer.
    if (m_mode == STREAM_READ && m_size >= 0)
        return m_size;
    // A writable file can grow, so it is measured on each call by going to the end and back.
    // Results above INT32_MAX are clamped to it below.
    const long here = std::ftell(m_file);
    if (here < 0 || std::fseek(m_file, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(m_file);
    std::fseek(m_file, here, SEEK_SET);
    if (end < 0)
        return 0;
    const int32_t result = end > long(INT32_MAX) ? INT32_MAX : int32_t(end);
    if (m_mode == STREAM_READ)
        m_size = result;
    return result;
}

int32_t CFileStream::tell()
{
    if (!m_file)
        return -1;
    const long here = std::ftell(m_file);
    // Positions an int32_t cannot hold are reported as -1, which chunkRemaining() turns into 0
    // bytes left.
    return (here < 0 || here > long(INT32_MAX)) ? -1 : int32_t(here);
}

bool CFileStream::seek(int32_t offset, int32_t origin)
{
    if (!m_file)
        return false;
    int whence;
    switch (origin)
    {
        case 0:
            whence = SEEK_SET;
            break;
        case 1:
            whence = SEEK_CUR;
            break;
        case 2:
            whence = SEEK_END;
            break;
        default:
            return false;
    }
    // stdio accepts a position past the end of a file, so success does not prove that data is
    // there; code that steps over stored bytes checks chunkRemaining() first.
    return std::fseek(m_file, long(offset), whence) == 0;
}

bool CFileStream::eof()
{
    return !m_file || std::feof(m_file) != 0;
}

// ---- serializable ----------------------------------------------------------

bool ISerializable::load(IDataStream*)
{
    return true;
}

bool ISerializable::save(IDataStream*)
{
    return true;
}

bool ISerializable::loadChunkBody(IDataStream* stream, const ChunkHeader& header)
{
    if (!stream || stream->failed() || header.end < 0)
        return false;
    // Push and pop enclose load() whatever it returns, so the enclosing chunk's limit is back in
    // force afterwards.
    stream->pushChunkLimit(header.end);
    bool result = load(stream);
    stream->popChunkLimit();
    // Raw reads do not stop at the chunk limit, so an overrun is detected from the position. It
    // has to be taken before skipChunk() moves the stream.
    const int32_t at = stream->tell();
    if (at < 0 || at > header.end || stream->failed())
        result = false;
    if (!stream->skipChunk(&header))
        result = false;
    return result;
}

bool ISerializable::readChunk(IDataStream* stream)
{
    if (!stream || stream->failed())
        return false;
    ChunkHeader header;
    if (stream->readChunkHeader(&header) < 0)
        return false;
    if (header.tag != classTag())
    {
        // A foreign tag is not damage: the chunk is skipped and false returned, with the flag left
        // clear if the seek works.
        stream->skipChunk(&header);
        return false;
    }
    return loadChunkBody(stream, header);
}

bool ISerializable::writeChunk(IDataStream* stream)
{
    if (!stream)
        return false;
    bool written = stream->writeInt(classTag());
    // start is the position of the size field, which gets 0 until save() has shown how long the
    // body is.
    const int32_t start = stream->tell();
    written = written && start >= 0 && stream->writeInt(0);
    const bool result = save(stream);
    const int32_t end = stream->tell();
    // The 4 bytes of the size field are not part of the body. A chunk at position 0 with a 14-byte
    // body has start 4 and end 22, so 22 - 4 - 4 = 14 is stored. The last seek returns to the end
    // for the next write.
    written = written && end >= start + 4 && stream->seek(start, 0) &&
              stream->writeInt(end - start - 4) && stream->seek(end, 0);
    if (!written)
        stream->setFailed();
    return result && written;
}
