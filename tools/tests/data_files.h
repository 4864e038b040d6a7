// Helpers of the data set tests: file access, little-endian fields,
// compressed blocks and PNG decoding, all independent of the generator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The data set the build generated, and the files it must hold.
std::string dataPath(const std::string& file);
std::vector<std::string> dataFiles();

Bytes readFile(const std::string& path);

// A bounded reader: every read past the end makes ok false.
struct CReader
{
    const Bytes& data;
    size_t pos = 0;
    bool ok = true;

    explicit CReader(const Bytes& d, size_t start = 0) : data(d), pos(start) {}
    bool has(size_t n) const { return ok && pos <= data.size() && data.size() - pos >= n; }
    uint32_t u32();
    int32_t i32() { return int32_t(u32()); }
    uint16_t u16();
    float f32();
    std::string tag();
    std::string str();
    // A compressed block: uint32 raw size, uint32 packed size, zlib data.
    Bytes block();
};

struct CPicture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const
    {
        return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4];
    }
};

// Decodes PNG bytes through libpng's simplified API; false when unreadable.
bool decodePng(const uint8_t* data, size_t size, CPicture& out, bool* hasAlpha = nullptr);

bool isPowerOfTwo(int v);

// Runs the generator with the arguments; returns its exit status.
int runGenerator(const std::string& arguments);
