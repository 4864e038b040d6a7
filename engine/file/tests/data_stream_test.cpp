/*
 * Checks the stream helpers, chunked objects and stdio streams, partly on memory streams whose
 * bytes can be compared directly and partly on real files in temporary directories. Inputs are
 * assembled field by field with a small builder, which makes it easy to state a wrong size or cut
 * data short. Many cases place a known integer after the item under test; reading it back proves
 * that the stream stopped at the right place, also after a failure. Small serializable classes
 * with adjustable sizes and tags drive the chunk code.
 */
#include "file/data_stream.h"
#include "testing/memory_stream.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Builds file contents by chained calls, each of which appends to v and returns the same object.
// Sizes are given by hand and not derived, so a case can state one that does not match its data.
struct Bytes
{
    std::vector<uint8_t> v;
    Bytes& u32(uint32_t x)
    {
        // Lowest byte first, independent of the host: 0x55667788 is appended as 88 77 66 55.
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    Bytes& i32(int32_t x) { return u32(uint32_t(x)); }
    Bytes& tag(const char* t)
    {
        // Exactly four characters are taken, without the terminator, so t must point to at least
        // four.
        v.insert(v.end(), t, t + 4);
        return *this;
    }
    Bytes& raw(const std::vector<uint8_t>& b)
    {
        v.insert(v.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& text(const std::string& s)
    {
        v.insert(v.end(), s.begin(), s.end());
        return *this;
    }
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns bare zlib data without the two size fields of a block, which lets the malformed cases
// put their own sizes in front.
std::vector<uint8_t> packed(const std::vector<uint8_t>& data)
{
    uLongf n = compressBound(uLong(data.size()));
    std::vector<uint8_t> out(n);
    EXPECT_EQ(compress(out.data(), &n, data.data(), uLong(data.size())), Z_OK);
    // compress() has lowered n from the worst-case bound to the real length.
    out.resize(n);
    return out;
}

// The fixed seed makes the bytes the same on each run, so a failure can be repeated. Random bytes
// hardly compress, so the packed part stays about as long as the input.
std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = uint8_t(rng());
    return v;
}

// An object whose body is an int, a float and a string.
class CSample : public ISerializable
{
public:
    int32_t classTag() const override { return makeTag("TEST"); }
    bool save(IDataStream* s) override
    {
        int32_t bits;
        // There is no float writer; the bit pattern is written as an int, which readFloat() turns
        // back.
        std::memcpy(&bits, &f, 4);
        return s->writeInt(i) && s->writeInt(bits) && s->writeString(text.c_str());
    }
    bool load(IDataStream* s) override
    {
        i = s->readInt();
        f = s->readFloat();
        char buf[64];
        // The buffer is terminated even when the read fails, so the assignment below is valid
        // either way. Texts longer than 63 characters come back cut.
        s->readString(buf, sizeof buf);
        text = buf;
        // One check covers all three reads, because the flag stays set after the first failure.
        return !s->failed();
    }
    int32_t i = 0;
    float f = 0;
    std::string text;
};

// Reads or writes a given number of body bytes.
class CSized : public ISerializable
{
public:
    explicit CSized(int bytes, int32_t tag = makeTag("SIZE")) : m_bytes(bytes), m_tag(tag) {}
    int32_t classTag() const override { return m_tag; }
    bool save(IDataStream* s) override
    {
        for (int k = 0; k < m_bytes; ++k)
            if (!s->writeByte(k))
                return false;
        return true;
    }
    bool load(IDataStream* s) override
    {
        // Lets a test tell a body that was refused before load() from one that was loaded and then
        // rejected.
        loaded = true;
        for (int k = 0; k < m_bytes; ++k)
            s->readByte();
        // Reports success even after short reads, so detecting a loader that goes too far is left
        // to loadChunkBody().
        return true;
    }
    bool loaded = false;

private:
    int m_bytes;
    int32_t m_tag;
};

} // namespace

TEST(DataStream, TagIsFirstCharacterInLowestByte)
{
    // The characters are 4D 45 53 48; with the first one lowest, the number reads 48 53 45 4D from
    // the top.
    EXPECT_EQ(makeTag("MESH"), 0x4853454D);
}

TEST(DataStream, AccessorsRoundTripThroughAFile)
{
    CTempDir dir("engine_stream");
    const std::string path = dir.file("all.bin");
    const std::vector<int32_t> ints = {0,
                                       1,
                                       -1,
                                       0x12345678,
                                       std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()};
    // Negative zero, a denormal and infinity would expose a conversion by value anywhere on the
    // way.
    const std::vector<float> floats = {0.0f,       -0.0f,  1.5f,
                                       -3.25e-38f, 1e-45f, std::numeric_limits<float>::infinity()};
    const std::string longText(300, 'x');
    const std::vector<uint8_t> block = randomBytes(1000, 1);
    {
        // The block scope ends the writer, and its destructor closes and flushes the file before
        // the reader opens it.
        CFileStream out;
        ASSERT_TRUE(out.open(path.c_str(), STREAM_WRITE));
        EXPECT_STREQ(out.name(), path.c_str());
        for (int b : {0, 0x7F, 0xFF, 0x1AB})
            EXPECT_TRUE(out.writeByte(b));
        for (int32_t i : ints)
            EXPECT_TRUE(out.writeInt(i));
        for (float f : floats)
        {
            int32_t bits;
            std::memcpy(&bits, &f, 4);
            EXPECT_TRUE(out.writeInt(bits));
        }
        EXPECT_TRUE(out.writeString(""));
        EXPECT_TRUE(out.writeString("hello"));
        EXPECT_TRUE(out.writeString(longText.c_str()));
        EXPECT_TRUE(out.writeCompressed(block.data(), uint32_t(block.size())));
        EXPECT_FALSE(out.failed());
    }
    CFileStream in;
    ASSERT_TRUE(in.open(path.c_str(), STREAM_READ));
    // The last value was written as 0x1AB and comes back as its low byte.
    for (int b : {0, 0x7F, 0xFF, 0xAB})
        EXPECT_EQ(in.readByte(), b);
    for (int32_t i : ints)
        EXPECT_EQ(in.readInt(), i);
    for (float f : floats)
    {
        const float g = in.readFloat();
        // The bits are compared because 0.0f == -0.0f would hide a lost sign.
        EXPECT_EQ(std::memcmp(&f, &g, 4), 0) << f;
    }
    char buf[400];
    EXPECT_EQ(in.readString(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(in.readString(buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(in.readString(buf, sizeof buf), 300u);
    EXPECT_EQ(std::string(buf), longText);
    void* data = nullptr;
    uint32_t raw = 0;
    ASSERT_TRUE(in.readCompressed(&data, &raw));
    ASSERT_EQ(raw, block.size());
    EXPECT_EQ(std::memcmp(data, block.data(), raw), 0);
    std::free(data);
    EXPECT_FALSE(in.failed());

    // Exactly at the end: no end-of-file yet; the next read sets it and fails.
    EXPECT_EQ(in.tell(), in.size());
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(in.readInt(), 0);
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.failed());
}

TEST(DataStream, ShortReadsSetTheStickyFlag)
{
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        int (*read)(IDataStream&);
    };
    const Case cases[] = {
        {"byte from nothing", {}, [](IDataStream& s) { return int(s.readByte()); }},
        {"int from 3 bytes", {1, 2, 3}, [](IDataStream& s) { return s.readInt(); }},
        {"float from 2 bytes", {1, 2}, [](IDataStream& s) { return int(s.readFloat()); }},
    };
    for (const Case& c : cases)
    {
        CMemoryStream s(c.bytes);
        EXPECT_EQ(c.read(s), 0) << c.what;
        EXPECT_TRUE(s.failed()) << c.what;
    }
    // The flag stays set even when later reads succeed.
    CMemoryStream s({1});
    // Four bytes are asked of a stream holding one, which sets the flag. After the seek the single
    // byte can be read, yet that success must not clear it.
    s.readInt();
    s.seek(0, 0);
    s.readByte();
    EXPECT_TRUE(s.failed());
}

TEST(DataStream, EmptyStringIsFourZeroBytes)
{
    CMemoryStream s;
    ASSERT_TRUE(s.writeString(""));
    EXPECT_EQ(s.bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(DataStream, ReadStringCutsToTheBufferAndStepsOverTheRest)
{
    const std::string stored(300, 'q');
    Bytes b;
    // The string takes 4 + 300 bytes, so the integer after it is found only if the 45 characters
    // that do not fit in the 256-byte buffer are skipped.
    b.i32(300).text(stored).i32(0x55667788);
    {
        CMemoryStream s(b.v);
        char buf[256];
        EXPECT_EQ(s.readString(buf, sizeof buf), 255u);
        EXPECT_EQ(std::string(buf), stored.substr(0, 255));
        EXPECT_EQ(s.readInt(), 0x55667788);
        EXPECT_FALSE(s.failed());
    }
    {
        // A buffer of size 0 receives nothing and the string is skipped.
        CMemoryStream s(b.v);
        char guard = 'g';
        EXPECT_EQ(s.readString(&guard, 0), 0u);
        // With size 0 even the terminator must not be stored.
        EXPECT_EQ(guard, 'g');
        EXPECT_EQ(s.readInt(), 0x55667788);
        EXPECT_FALSE(s.failed());
    }
}

TEST(DataStream, GoldenBytesOfASmallChunk)
{
    CMemoryStream s;
    CSample obj;
    obj.i = 7;
    obj.f = 1.0f;
    obj.text = "ab";
    ASSERT_TRUE(obj.writeChunk(&s));
    // Fixes the stored format byte for byte, so a change made to both writer and reader still
    // shows up. The body size 14 is 4 for the int, 4 for the float, 4 for the string length and 2
    // for its characters; with the 8-byte header the chunk has 22 bytes.
    const std::vector<uint8_t> golden = {'T',  'E',  'S',  'T',  14,  0,  0, 0, // tag, body size
                                         7,    0,    0,    0,                   // int
                                         0x00, 0x00, 0x80, 0x3F,                // 1.0f
                                         2,    0,    0,    0,    'a', 'b'};     // string
    EXPECT_EQ(s.bytes, golden);

    CMemoryStream in(golden);
    CSample back;
    ASSERT_TRUE(back.readChunk(&in));
    EXPECT_EQ(back.i, 7);
    EXPECT_EQ(back.f, 1.0f);
    EXPECT_EQ(back.text, "ab");
    EXPECT_EQ(in.tell(), int32_t(golden.size()));
}

TEST(DataStream, ChunkBodySizeAndHowFarReadingGoes)
{
    struct Case
    {
        const char* what;
        int written; // body bytes saved
        int loaded;  // body bytes the loader reads
        int32_t readTag;
        bool ok;
    };
    // In the case that reads more, the chunk ends at 20 and the loader stops at 24, having
    // consumed the integer behind it. Those reads succeed and raise no flag, so only the position
    // check in loadChunkBody() can reject it.
    const Case cases[] = {
        {"exact", 12, 12, makeTag("SIZE"), true},
        {"loader reads less", 12, 5, makeTag("SIZE"), true},
        {"loader reads more", 12, 16, makeTag("SIZE"), false},
        {"other tag", 12, 12, makeTag("OTHR"), false},
        {"empty body", 0, 0, makeTag("SIZE"), true},
    };
    for (const Case& c : cases)
    {
        CMemoryStream s;
        CSized writer(c.written);
        ASSERT_TRUE(writer.writeChunk(&s));
        ASSERT_TRUE(s.writeInt(0x0BADF00D)); // what follows the chunk
        // Byte 4 is the low byte of the size field, which is enough for bodies shorter than 256
        // bytes.
        EXPECT_EQ(s.bytes[4], c.written) << c.what;
        s.seek(0, 0);
        CSized reader(c.loaded, c.readTag);
        EXPECT_EQ(reader.readChunk(&s), c.ok) << c.what;
        // A chunk with another tag must be skipped without load() being called.
        EXPECT_EQ(reader.loaded, c.readTag == makeTag("SIZE")) << c.what;
        // Whatever happened, the stream stands right after the chunk.
        EXPECT_EQ(s.tell(), 8 + c.written) << c.what;
        EXPECT_EQ(s.readInt(), 0x0BADF00D) << c.what;
    }
}

TEST(DataStream, NestedChunksRoundTrip)
{
    // An outer object holding two inner chunks, read back the way owners
    // that create their children by tag do.
    class COuter : public ISerializable
    {
    public:
        int32_t classTag() const override { return makeTag("OUTR"); }
        bool save(IDataStream* s) override
        {
            // The children are written from inside the outer save(), so each inner size is patched
            // while the outer size is still 0; the outer one is patched last.
            CSized a(3, makeTag("INNA")), b(5, makeTag("INNB"));
            return s->writeInt(2) && a.writeChunk(s) && b.writeChunk(s);
        }
        bool load(IDataStream* s) override
        {
            const int32_t n = s->readInt();
            // The flag ends the loop early if the count promises more children than the data
            // holds.
            for (int32_t k = 0; k < n && !s->failed(); ++k)
            {
                ChunkHeader h;
                if (s->readChunkHeader(&h) < 0)
                    return false;
                // The tag decides which child is built, and the child takes over that tag. Its
                // header has already been read, so loadChunkBody() is used instead of readChunk().
                CSized child(h.tag == makeTag("INNA") ? 3 : 5, h.tag);
                if (!child.loadChunkBody(s, h))
                    return false;
                tags.push_back(h.tag);
            }
            return !s->failed();
        }
        std::vector<int32_t> tags;
    };
    CMemoryStream s;
    COuter out;
    ASSERT_TRUE(out.writeChunk(&s));
    // The outer header, the child count, then a header and body for each child: 36 bytes.
    EXPECT_EQ(s.bytes.size(), size_t(8 + 4 + 8 + 3 + 8 + 5));
    s.seek(0, 0);
    COuter in;
    ASSERT_TRUE(in.readChunk(&s));
    EXPECT_EQ(in.tags, (std::vector<int32_t>{makeTag("INNA"), makeTag("INNB")}));
}

TEST(DataStream, CompressedBlocksRoundTrip)
{
    // Covers an empty block, the smallest real one and a megabyte. For n = 0 the vector's data()
    // may be null, which writeCompressed() accepts together with zero bytes.
    for (size_t n : {size_t(0), size_t(1), size_t(1) << 20})
    {
        const std::vector<uint8_t> data = randomBytes(n, unsigned(n));
        CMemoryStream s;
        ASSERT_TRUE(s.writeCompressed(data.data(), uint32_t(n))) << n;
        ASSERT_TRUE(s.writeInt(0x7E57)) << n;
        // Header: raw size, packed size, then exactly the packed bytes.
        ASSERT_GE(s.bytes.size(), 8u);
        uint32_t rawField, packedField;
        std::memcpy(&rawField, s.bytes.data(), 4);
        std::memcpy(&packedField, s.bytes.data() + 4, 4);
        EXPECT_EQ(rawField, n);
        // The two size fields take 8 bytes and the integer written behind the block 4.
        EXPECT_EQ(s.bytes.size(), 8 + packedField + 4);

        s.seek(0, 0);
        void* out = nullptr;
        // Starts at a value that none of the sizes has, so a result that was not stored would be
        // noticed.
        uint32_t raw = 99;
        ASSERT_TRUE(s.readCompressed(&out, &raw)) << n;
        // Holds for the empty block too, whose result is a pointer that must still be freed.
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(raw, n);
        EXPECT_TRUE(n == 0 || std::memcmp(out, data.data(), n) == 0);
        std::free(out);
        EXPECT_EQ(s.readInt(), 0x7E57);

        s.seek(0, 0);
        // Three spare bytes with a known pattern follow the data. The first of them must be
        // unchanged, even though the stated capacity would allow writing it.
        std::vector<uint8_t> into(n + 3, 0xEE);
        ASSERT_TRUE(s.readCompressedInto(into.data(), uint32_t(into.size()), &raw)) << n;
        EXPECT_EQ(raw, n);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), into.begin()));
        EXPECT_EQ(into[n], 0xEE);

        s.seek(0, 0);
        ASSERT_TRUE(s.skipCompressed());
        EXPECT_EQ(s.readInt(), 0x7E57);
        EXPECT_FALSE(s.failed());
    }
}

TEST(DataStream, CompressedIntoRefusesASmallBuffer)
{
    const std::vector<uint8_t> data = randomBytes(100, 3);
    CMemoryStream s;
    ASSERT_TRUE(s.writeCompressed(data.data(), 100));
    ASSERT_TRUE(s.writeInt(0x7E57));
    s.seek(0, 0);
    // One byte less than the 100 raw bytes, the closest size that must be refused.
    std::vector<uint8_t> small(99, 0xEE);
    EXPECT_FALSE(s.readCompressedInto(small.data(), 99));
    EXPECT_TRUE(s.failed());
    // Nothing written past the buffer, and the block is stepped over.
    s.clearFailed();
    EXPECT_EQ(s.readInt(), 0x7E57);
}

// Malformed inputs: every one must fail, set the flag, and leave the stream
// inside the data (no crash, no loop, no success).
TEST(DataStream, MalformedInputsFailCleanly)
{
    const std::vector<uint8_t> payload = randomBytes(64, 9);
    const std::vector<uint8_t> good = packed(payload);
    std::vector<uint8_t> flipped = good;
    // A single changed bit in the middle leaves both size fields correct, so the damage has to be
    // found while inflating.
    flipped[flipped.size() / 2] ^= 0x10;
    std::vector<uint8_t> flippedCheck = good;
    flippedCheck.back() ^= 0x01; // inside the checksum

    // Selects the reading call that a row of the table is given to.
    enum Op
    {
        CHUNK,
        HEADER,
        COMPRESSED,
        COMPRESSED_INTO,
        SKIP_COMPRESSED,
        STRING
    };
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        Op op;
    };
    const uint32_t n = uint32_t(payload.size());
    const uint32_t p = uint32_t(good.size());
    // The block sizes are wrong in different ways. A raw size of 65 fails because only 64 bytes
    // come out, and 63 because zlib runs out of room. For 0xFFFFFFFF the ratio check refuses
    // before allocating: even 100 packed bytes would allow only 104224. The data that is not zlib
    // begins with byte 04, which is no valid zlib header. The chunk of INT32_MAX bytes would
    // overflow a 32-bit end position.
    const std::vector<Case> cases = {
        {"chunk: negative size", Bytes().tag("SIZE").i32(-8).u32(0).u32(0).v, CHUNK},
        {"chunk: size past the file", Bytes().tag("SIZE").i32(1000).u32(0).v, CHUNK},
        {"chunk: size of INT32_MAX", Bytes().tag("SIZE").i32(INT32_MAX).u32(0).v, CHUNK},
        {"chunk: truncated header", Bytes().tag("SIZE").v, CHUNK},
        {"chunk: nothing at all", {}, CHUNK},
        {"header: negative size", Bytes().tag("SIZE").i32(-1).v, HEADER},
        {"header: size past the file", Bytes().tag("SIZE").i32(5).u32(0).v, HEADER},
        {"block: truncated header", Bytes().u32(n).v, COMPRESSED},
        {"block: truncated packed data",
         Bytes().u32(n).u32(p).raw(std::vector<uint8_t>(good.begin(), good.begin() + p / 2)).v,
         COMPRESSED},
        {"block: packed size past the end", Bytes().u32(n).u32(p + 1).raw(good).v, COMPRESSED},
        {"block: flipped packed byte", Bytes().u32(n).u32(p).raw(flipped).v, COMPRESSED},
        {"block: flipped checksum byte", Bytes().u32(n).u32(p).raw(flippedCheck).v, COMPRESSED},
        {"block: raw size one too large", Bytes().u32(n + 1).u32(p).raw(good).v, COMPRESSED},
        {"block: raw size one too small", Bytes().u32(n - 1).u32(p).raw(good).v, COMPRESSED},
        {"block: raw size 0xFFFFFFFF", Bytes().u32(0xFFFFFFFFu).u32(p).raw(good).v, COMPRESSED},
        {"block: packed size 0xFFFFFFFF", Bytes().u32(n).u32(0xFFFFFFFFu).raw(good).v, COMPRESSED},
        {"block: not zlib at all", Bytes().u32(4).u32(4).u32(0x01020304).v, COMPRESSED},
        {"block into: flipped packed byte", Bytes().u32(n).u32(p).raw(flipped).v, COMPRESSED_INTO},
        {"block into: raw size too small", Bytes().u32(n - 1).u32(p).raw(good).v, COMPRESSED_INTO},
        {"block into: truncated", Bytes().u32(n).u32(p).raw({good[0], good[1]}).v, COMPRESSED_INTO},
        {"skip: packed size past the end", Bytes().u32(n).u32(p + 1).raw(good).v, SKIP_COMPRESSED},
        {"string: length past the end", Bytes().i32(10).text("abc").v, STRING},
        {"string: negative length", Bytes().i32(-1).text("abc").v, STRING},
        {"string: truncated length", Bytes().raw({3, 0}).v, STRING},
    };
    for (const Case& c : cases)
    {
        CMemoryStream s(c.bytes);
        bool ok = true;
        switch (c.op)
        {
            case CHUNK:
            {
                CSized reader(0);
                ok = reader.readChunk(&s);
                // A bad header must stop the chunk before load() sees the stream.
                EXPECT_FALSE(reader.loaded) << c.what;
                break;
            }
            case HEADER:
            {
                ChunkHeader h;
                ok = s.readChunkHeader(&h) >= 0;
                EXPECT_EQ(h.end, -1) << c.what;
                // A refused header cannot be used for skipping, since its end is -1.
                EXPECT_FALSE(s.skipChunk(&h)) << c.what;
                break;
            }
            case COMPRESSED:
            {
                // The pointer and the size start with values that are neither null nor zero, so
                // the expectations below prove that both are reset on failure. The pointer is not
                // dereferenced.
                void* out = reinterpret_cast<void*>(1);
                uint32_t raw = 7;
                ok = s.readCompressed(&out, &raw);
                EXPECT_EQ(out, nullptr) << c.what;
                EXPECT_EQ(raw, 0u) << c.what;
                break;
            }
            case COMPRESSED_INTO:
            {
                // The buffer holds all 64 bytes, so the row with raw size 63 passes the capacity
                // check and has to fail during inflation.
                std::vector<uint8_t> buf(payload.size());
                ok = s.readCompressedInto(buf.data(), n);
                break;
            }
            case SKIP_COMPRESSED:
                ok = s.skipCompressed();
                break;
            case STRING:
            {
                char buf[16] = "unchanged";
                // The return value alone is ambiguous, as a valid empty string also gives 0; the
                // check of failed() below settles it.
                ok = s.readString(buf, sizeof buf) != 0;
                // The buffer is emptied before the length is read, so old contents are gone even
                // when the length itself is truncated.
                EXPECT_STREQ(buf, "") << c.what;
                break;
            }
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_TRUE(s.failed()) << c.what;
        // The final position has to be valid and within the stream after each failure, including
        // those that skip data.
        EXPECT_GE(s.tell(), 0) << c.what;
        EXPECT_LE(s.tell(), s.size()) << c.what;
    }
}

TEST(DataStream, ChunkMustFitInItsEnclosingChunk)
{
    // Outer body of 12 bytes whose inner header claims 20: inside the file,
    // outside the outer chunk.
    class COuter : public ISerializable
    {
    public:
        int32_t classTag() const override { return makeTag("OUTR"); }
        bool load(IDataStream* s) override
        {
            CSized inner(0, makeTag("INNR"));
            innerOk = inner.readChunk(s);
            return innerOk;
        }
        // Starts as true, so finding it false proves that the outer load() ran and the inner read
        // was refused.
        bool innerOk = true;
    };
    Bytes b;
    // The outer chunk ends at 8 + 12 = 20. The inner body starts at 16 and claims to end at 36,
    // exactly the end of the stream, so only the pushed limit can refuse it.
    b.tag("OUTR").i32(12).tag("INNR").i32(20).u32(0).u32(0).u32(0).u32(0).u32(0);
    CMemoryStream s(b.v);
    COuter outer;
    EXPECT_FALSE(outer.readChunk(&s));
    EXPECT_FALSE(outer.innerOk);
    EXPECT_TRUE(s.failed());

    // A string inside a chunk may not run past the chunk either.
    class CNamed : public ISerializable
    {
    public:
        int32_t classTag() const override { return makeTag("NAME"); }
        bool load(IDataStream* s) override
        {
            char buf[32];
            s->readString(buf, sizeof buf);
            return !s->failed();
        }
    };
    Bytes n;
    // The chunk ends at 8 + 6 = 14. After the length field 2 body bytes are left but 6 are
    // claimed; the stream does hold 6 more, so a check against its size alone would accept the
    // string.
    n.tag("NAME").i32(6).i32(6).text("ab").text("cdef"); // body ends after "ab"
    CMemoryStream ns(n.v);
    CNamed named;
    EXPECT_FALSE(named.readChunk(&ns));
    // Even after the failed load the stream is moved to the declared end of the chunk.
    EXPECT_EQ(ns.tell(), 14);
}

TEST(DataStream, WriteFailuresAreReported)
{
    const std::vector<uint8_t> data = randomBytes(500, 5);
    // A chunk with a 12-byte body is 20 bytes long, so each limit falls inside it: 0 and 3 in the
    // tag, 6 in the size field, 10 and 19 in the body. The block and the 204-byte string are
    // longer than 19 bytes as well.
    for (size_t cap : {size_t(0), size_t(3), size_t(6), size_t(10), size_t(19)})
    {
        CMemoryStream chunkStream;
        chunkStream.writeLimit = cap;
        CSized obj(12);
        EXPECT_FALSE(obj.writeChunk(&chunkStream)) << cap;
        EXPECT_TRUE(chunkStream.failed()) << cap;

        CMemoryStream blockStream;
        blockStream.writeLimit = cap;
        EXPECT_FALSE(blockStream.writeCompressed(data.data(), uint32_t(data.size()))) << cap;
        EXPECT_TRUE(blockStream.failed()) << cap;

        CMemoryStream stringStream;
        stringStream.writeLimit = cap;
        EXPECT_FALSE(stringStream.writeString(std::string(200, 's').c_str())) << cap;
    }
    // A save that fails is reported even though its bytes were written.
    class CFailing : public ISerializable
    {
        bool save(IDataStream*) override { return false; }
    } failing;
    CMemoryStream s;
    EXPECT_FALSE(failing.writeChunk(&s));
    // Tag and size are written although save() returned false. The class keeps the default tag 0,
    // and its body is empty.
    EXPECT_EQ(s.bytes.size(), 8u);
}

TEST(FileStream, FailedFlushAtCloseIsReported)
{
    // Writes land in stdio's buffer and succeed; a full device only refuses
    // them when the buffer is flushed, which for the last bytes is at close.
    CFileStream s;
    // /dev/full is a Linux device that refuses written data for lack of space; systems without it
    // skip the test.
    if (!s.open("/dev/full", STREAM_WRITE))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_TRUE(s.writeInt(5));
    // Together with the integer this makes 16 bytes, few enough to stay in the buffer until
    // close().
    EXPECT_TRUE(s.writeString("buffered"));
    EXPECT_FALSE(s.failed());
    s.close();
    EXPECT_TRUE(s.failed());

    // A clean close of a good file leaves the flag alone.
    CTempDir dir("engine_stream");
    // Reopening clears the flag left by the failed close, so the last check sees only the second
    // file.
    ASSERT_TRUE(s.open(dir.file("ok").c_str(), STREAM_WRITE));
    EXPECT_TRUE(s.writeInt(5));
    s.close();
    EXPECT_FALSE(s.failed());
}

TEST(FileStream, OpenModes)
{
    CTempDir dir("engine_stream");
    const std::string path = dir.file("m.bin");
    CFileStream s;
    // Unknown modes are refused before fopen() is called, which is why the path must still not
    // exist afterwards.
    EXPECT_FALSE(s.open(path.c_str(), 0));
    EXPECT_FALSE(s.open(path.c_str(), 4));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(s.open(path.c_str(), STREAM_READ)); // missing

    ASSERT_TRUE(s.open(path.c_str(), STREAM_READWRITE));
    ASSERT_TRUE(s.writeInt(42));
    // Besides rewinding, the seek is required by stdio between writing and reading on the same
    // file.
    ASSERT_TRUE(s.seek(0, 0));
    EXPECT_EQ(s.readInt(), 42);
    s.close();

    // Write and read-write modes empty an existing file.
    ASSERT_TRUE(s.open(path.c_str(), STREAM_WRITE));
    s.close();
    EXPECT_EQ(fs::file_size(path), 0u);

    // A directory is not a file, even for reading.
    EXPECT_FALSE(s.open(dir.path().c_str(), STREAM_READ));
    EXPECT_FALSE(s.isOpen());
}

TEST(FileStream, ReopenClosesTheFirstFile)
{
    CTempDir dir("engine_stream");
    writeFile(dir.file("a"), Bytes().i32(1).v);
    writeFile(dir.file("b"), Bytes().i32(2).v);
    CFileStream s;
    // Opening for writing empties the file, so the 11 found at the end can only come from the
    // write below.
    ASSERT_TRUE(s.open(dir.file("a").c_str(), STREAM_WRITE));
    ASSERT_TRUE(s.writeInt(11));
    ASSERT_TRUE(s.open(dir.file("b").c_str(), STREAM_READ));
    EXPECT_EQ(s.readInt(), 2);
    // The first file was flushed and closed when the second was opened.
    EXPECT_EQ(readFile(dir.file("a")), Bytes().i32(11).v);
}

TEST(FileStream, SeekTellSizeAndOrigins)
{
    CTempDir dir("engine_stream");
    writeFile(dir.file("s"), Bytes().i32(1).i32(2).i32(3).v);
    CFileStream s;
    ASSERT_TRUE(s.open(dir.file("s").c_str(), STREAM_READ));
    EXPECT_EQ(s.size(), 12);
    // Four bytes before the end of 12 is position 8, where the third integer starts.
    ASSERT_TRUE(s.seek(-4, 2));
    EXPECT_EQ(s.readInt(), 3);
    ASSERT_TRUE(s.seek(4, 0));
    // Relative to position 4 this lands on 0, the lowest valid position.
    ASSERT_TRUE(s.seek(-4, 1));
    EXPECT_EQ(s.tell(), 0);
    EXPECT_EQ(s.size(), 12);
    EXPECT_EQ(s.tell(), 0); // size() keeps the position
    // Origins above 2 are unknown, and a position before the start is refused by stdio.
    EXPECT_FALSE(s.seek(0, 3));
    EXPECT_FALSE(s.seek(-1, 0));

    s.close();
    // On a closed stream raw calls just return 0 or false; it is the typed readInt() below that
    // raises the flag.
    EXPECT_EQ(s.read(nullptr, 4), 0);
    EXPECT_FALSE(s.seek(0, 0));
    EXPECT_EQ(s.readInt(), 0);
    EXPECT_TRUE(s.failed());
}

TEST(FileStream, LoaderCountsCannotRunAway)
{
    // A count far beyond the data: a loader reading until failed() stops at
    // the end instead of looping a billion times.
    CTempDir dir("engine_stream");
    writeFile(dir.file("c"), Bytes().i32(1 << 30).i32(5).i32(6).v);
    CFileStream s;
    ASSERT_TRUE(s.open(dir.file("c").c_str(), STREAM_READ));
    const int32_t count = s.readInt();
    // After the count 8 bytes remain, room for 2 integers. A loader can make the same comparison
    // before it allocates for a stored count.
    EXPECT_LT(s.chunkRemaining() / 4, count);
    int32_t reads = 0;
    for (int32_t k = 0; k < count && !s.failed(); ++k, ++reads)
        s.readInt();
    // Two reads succeed and the third fails; it is counted too, because the increment runs before
    // the flag is tested again.
    EXPECT_EQ(reads, 3);
    EXPECT_TRUE(s.failed());
}
