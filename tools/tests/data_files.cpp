/*
 * Reads the generated data set back for the tests and runs the generator through the shell. A file
 * is loaded whole, then a CReader takes fields from its bytes in order, moving pos past each one.
 * The first failed read clears ok and has() then refuses everything after it, so a caller can read
 * a whole layout and check ok once at the end.
 */
#include "data_files.h"

#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/wait.h>

std::string dataPath(const std::string& file)
{
    return std::string(DATAGEN_DATA_DIR) + "/" + file;
}

std::vector<std::string> dataFiles()
{
    std::vector<std::string> out;
    std::stringstream list(DATAGEN_FILES);
    std::string name;
    while (std::getline(list, name, ','))
        out.push_back(name);
    return out;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t CReader::u32()
{
    if (!has(4))
    {
        ok = false;
        return 0;
    }
    const uint8_t* p = &data[pos];
    pos += 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t CReader::u16()
{
    if (!has(2))
    {
        ok = false;
        return 0;
    }
    const uint8_t* p = &data[pos];
    pos += 2;
    return uint16_t(p[0] | p[1] << 8);
}

float CReader::f32()
{
    const uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

std::string CReader::tag()
{
    if (!has(4))
    {
        ok = false;
        return {};
    }
    std::string t(reinterpret_cast<const char*>(&data[pos]), 4);
    pos += 4;
    return t;
}

std::string CReader::str()
{
    const int32_t n = i32();
    // The sign is tested before the cast, which would turn -1 into a huge size.
    if (n < 0 || !has(size_t(n)))
    {
        ok = false;
        return {};
    }
    std::string s(reinterpret_cast<const char*>(&data[pos]), size_t(n));
    pos += size_t(n);
    return s;
}

Bytes CReader::block()
{
    const uint32_t raw = u32();
    const uint32_t packed = u32();
    if (!has(packed))
    {
        ok = false;
        return {};
    }
    Bytes out(raw);
    uLongf outSize = raw;
    // An empty block still holds a zlib stream; give uncompress a byte to write to.
    uint8_t scratch = 0;
    const int rc = uncompress(raw ? out.data() : &scratch, &outSize, &data[pos], packed);
    pos += packed;
    // A stream that unpacks to fewer bytes than raw still returns Z_OK, so the size is compared
    // too.
    if (rc != Z_OK || outSize != raw)
    {
        ok = false;
        return {};
    }
    return out;
}

bool decodePng(const uint8_t* data, size_t size, CPicture& out, bool* hasAlpha)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size))
        return false;
    // Must come before format is overwritten below: until then it describes the file, afterwards
    // the requested output.
    if (hasAlpha)
        *hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_RGBA;
    out.width = int(image.width);
    out.height = int(image.height);
    out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    {
        png_image_free(&image);
        return false;
    }
    return true;
}

bool isPowerOfTwo(int v)
{
    // Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
    return v > 0 && (v & (v - 1)) == 0;
}

int runGenerator(const std::string& arguments)
{
    const std::string command = std::string("'") + DATAGEN_EXE + "' " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    // system() returns a wait status, not the exit code itself; a shell that did not exit normally
    // gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
