#pragma once

// Sprite banks and fonts written in the test, field by field, so that every
// field can be made wrong on purpose.

#include "image_fixtures.h"
#include "testing/memory_stream.h"
#include "testing/temp_dir.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace fixtures
{

// Little-endian fields into a byte vector; chunks patch their size at close.
class CFileBuilder
{
public:
    CMemoryStream stream;

    // Writes exactly four bytes, so a three-letter tag needs its trailing space, as in "OVF ".
    void tag(const char* t) { stream.write(t, 4); }
    void i32(int32_t v) { stream.writeInt(v); }
    void u32(uint32_t v) { stream.writeInt(int(v)); }
    void f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        stream.writeInt(int(bits));
    }
    void str(const std::string& s) { stream.writeString(s.c_str()); }
    void raw(const Bytes& b) { stream.write(b.data(), int32_t(b.size())); }
    void block(const Bytes& b) { stream.writeCompressed(b.data(), uint32_t(b.size())); }
    // A block whose zlib data holds `b` but whose raw size field says rawSize.
    void blockClaiming(const Bytes& b, uint32_t rawSize)
    {
        // Relies on the raw size being the first four bytes of the block. They are overwritten in
        // place, then the position returns to the end so that the next field follows the data.
        const int32_t at = stream.tell();
        block(b);
        const int32_t end = stream.tell();
        stream.seek(at, 0);
        u32(rawSize);
        stream.seek(end, 0);
    }
    int32_t open(const char* t)
    {
        tag(t);
        // The place of the size field, after the tag; close needs this position and not the start
        // of the chunk.
        const int32_t at = stream.tell();
        i32(0);
        return at;
    }
    void close(int32_t at)
    {
        const int32_t end = stream.tell();
        stream.seek(at, 0);
        // Neither the tag nor the size field counts: with the field at 4 and the end at 18, the
        // size is 10. Chunks can nest, since each caller keeps its own position.
        i32(end - at - 4);
        stream.seek(end, 0);
    }
    int32_t tell() { return stream.tell(); }
    const Bytes& bytes() const { return stream.bytes; }
};

// Low byte first whatever the host's order: 0x11223344 becomes 44 33 22 11.
inline void putU32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline void putF32(Bytes& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    putU32(out, bits);
}

// Five words, so a record takes 20 bytes in the table.
struct SpriteRecord
{
    float u0, v0, u1, v1;
    uint32_t slot = 0; // the file's texture place, never a pointer
};

inline Bytes spriteTable(const std::vector<SpriteRecord>& sprites)
{
    Bytes t;
    for (const SpriteRecord& s : sprites)
    {
        putF32(t, s.u0);
        putF32(t, s.v0);
        putF32(t, s.u1);
        putF32(t, s.v1);
        putU32(t, s.slot);
    }
    return t;
}

// An RGBA PNG whose pixels are given as 0xAARRGGBB.
inline Bytes rgbaPng(uint32_t width, uint32_t height, const std::vector<uint32_t>& argb)
{
    // Samples go red, green, blue, alpha, so 0x80FFFFFF gives 255, 255, 255, 128. The caller must
    // pass width times height pixels, row by row.
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (uint32_t p : argb)
    {
        spec.samples.push_back(uint16_t((p >> 16) & 0xFF));
        spec.samples.push_back(uint16_t((p >> 8) & 0xFF));
        spec.samples.push_back(uint16_t(p & 0xFF));
        spec.samples.push_back(uint16_t(p >> 24));
    }
    return writePng(spec);
}

struct BankSpec
{
    const char* tag = "SPRB";
    std::string imageName; // empty: the bank file itself
    bool embedPicture = true;
    // Only -1 is replaced, and only when the picture is embedded; other values, negative ones too,
    // go into the file.
    int32_t imageOffset = -1; // -1: where the embedded picture starts
    std::vector<SpriteRecord> sprites;
    // 64 bits wide, so that 0xFFFFFFFF can be asked for without being taken for the -1 default.
    int64_t count = -1;        // -1: the number of sprites
    int64_t tableRawSize = -1; // -1: the true size
    Bytes second = {1, 2, 3, 4, 5};
    Bytes picture;
};

// The bank's bytes; the image name is filled in by the caller's path.
inline Bytes bankBytes(const BankSpec& spec, const std::string& selfName)
{
    CFileBuilder f;
    const int32_t chunk = f.open(spec.tag);
    f.str(spec.imageName.empty() ? selfName : spec.imageName);
    // The picture's start is known only after both blocks are written, so the place of this field
    // is kept for patching.
    const int32_t offsetAt = f.tell();
    f.i32(spec.imageOffset);
    f.i32(int32_t(spec.count < 0 ? int64_t(spec.sprites.size()) : spec.count));
    const Bytes table = spriteTable(spec.sprites);
    if (spec.tableRawSize < 0)
        f.block(table);
    else
        f.blockClaiming(table, uint32_t(spec.tableRawSize));
    f.block(spec.second);
    if (spec.embedPicture)
    {
        const int32_t start = f.tell();
        f.raw(spec.picture);
        if (spec.imageOffset == -1)
        {
            f.stream.seek(offsetAt, 0);
            f.i32(start);
            // close measures the chunk from the current position, so it must be back at the end
            // first.
            f.stream.seek(0, 2);
        }
    }
    f.close(chunk);
    return f.bytes();
}

// With the three filler words a record takes 12 words, or 48 bytes, so 256 glyphs fill 12288.
struct GlyphRecord
{
    float advance = 0;
    int32_t width = 0, height = 0, image = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    uint32_t visible = 0;
};

inline Bytes glyphTable(const std::vector<GlyphRecord>& glyphs)
{
    Bytes t;
    for (const GlyphRecord& g : glyphs)
    {
        putF32(t, g.advance);
        putU32(t, 0xDEADBEEF); // the three unused words
        putU32(t, 0xDEADBEEF);
        putU32(t, 0xDEADBEEF);
        putU32(t, uint32_t(g.width));
        putU32(t, uint32_t(g.height));
        putU32(t, uint32_t(g.image));
        putF32(t, g.u0);
        putF32(t, g.v0);
        putF32(t, g.u1);
        putF32(t, g.v1);
        putU32(t, g.visible);
    }
    return t;
}

struct FontSpec
{
    const char* tag = "OVF ";
    std::string name = "test font";
    std::vector<GlyphRecord> glyphs;
    int64_t glyphCount = -1; // -1: the number of glyphs
    int64_t tableRawSize = -1;
    int64_t imageCount = -1; // -1: the number of pictures
    std::vector<Bytes> pictures;
    const char* pictureTag = "FTEX";
};

inline Bytes fontBytes(const FontSpec& spec)
{
    CFileBuilder f;
    const int32_t chunk = f.open(spec.tag);
    f.str(spec.name);
    f.i32(int32_t(spec.glyphCount < 0 ? int64_t(spec.glyphs.size()) : spec.glyphCount));
    f.i32(int32_t(spec.imageCount < 0 ? int64_t(spec.pictures.size()) : spec.imageCount));
    const Bytes table = glyphTable(spec.glyphs);
    if (spec.tableRawSize < 0)
        f.block(table);
    else
        f.blockClaiming(table, uint32_t(spec.tableRawSize));
    for (const Bytes& p : spec.pictures)
    {
        // A chunk inside the font's own, so the outer size includes eight bytes of tag and size
        // for each picture.
        const int32_t at = f.open(spec.pictureTag);
        f.raw(p);
        f.close(at);
    }
    f.close(chunk);
    return f.bytes();
}

// A file in a fresh directory, removed with it; its siblings can be
// written too.
class CBankFile
{
public:
    explicit CBankFile(const std::string& leaf) : m_leaf(leaf), m_path(m_dir.file(leaf)) {}
    const std::string& path() const { return m_path; }
    std::string sibling(const std::string& leaf) const { return m_dir.file(leaf); }
    void write(const Bytes& bytes) { m_dir.write(m_leaf, bytes); }
    // A sibling by its whole path, as sibling() gives it.
    void writeAt(const std::string& path, const Bytes& bytes)
    {
        m_dir.write(path.substr(m_dir.path().size() + 1), bytes);
    }

private:
    CTempDir m_dir{"vorlix_twod"};
    std::string m_leaf;
    std::string m_path;
};

} // namespace fixtures
