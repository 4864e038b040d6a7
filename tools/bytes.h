// Little-endian packing of the records the engine's tables hold.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline void putU32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

inline void putI32(std::vector<uint8_t>& out, int32_t v)
{
    putU32(out, uint32_t(v));
}

inline void putF32(std::vector<uint8_t>& out, float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    putU32(out, bits);
}
