// Hand-built scene chunks for the mesh, node and controller tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "math/transform.h"
#include "math/vector.h"

using Bytes = std::vector<unsigned char>;

// Little-endian fields, appended in order.
struct Body
{
    Bytes bytes;

    Body& u8(uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    Body& u16(uint16_t v)
    {
        // The low byte goes first, so 0x1234 is stored as 0x34, 0x12; the cast drops the higher
        // bits.
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
        return *this;
    }
    Body& u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Body& i32(int32_t v) { return u32(uint32_t(v)); }
    Body& f(float v)
    {
        // The bits are copied rather than converted: 1.0f becomes 0x3F800000 and is stored as 00
        // 00 80 3F.
        int32_t bits;
        std::memcpy(&bits, &v, 4);
        return i32(bits);
    }
    Body& fs(std::initializer_list<float> vs)
    {
        for (float v : vs)
            f(v);
        return *this;
    }
    Body& str(const std::string& s)
    {
        // The length counts the characters alone and no terminator follows, so an empty string is
        // just four zero bytes.
        i32(int32_t(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Body& raw(const Bytes& b)
    {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

inline Bytes chunk(const char* tag, const Bytes& body)
{
    // The size field leaves out the eight bytes of tag and size, so a 12-byte body gives a 20-byte
    // chunk. The tag needs at least four characters; its terminator is not copied.
    Body out;
    out.bytes.assign(tag, tag + 4);
    out.i32(int32_t(body.size()));
    out.raw(body);
    return out.bytes;
}

// p * M + t, whatever the transform's flags leave implicit.
inline CVector3 transformPoint(CTransform t, const CVector3& p)
{
    // The transform was passed by value, so filling it in leaves the caller's flags as they were.
    t.fill();
    return CVector3(p.x * t.m[0] + p.y * t.m[3] + p.z * t.m[6] + t.pos[0],
                    p.x * t.m[1] + p.y * t.m[4] + p.z * t.m[7] + t.pos[1],
                    p.x * t.m[2] + p.y * t.m[5] + p.z * t.m[8] + t.pos[2]);
}
