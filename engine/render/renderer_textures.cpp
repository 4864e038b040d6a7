// Textures from images, and the shared textures loaded by name.
#include "render/image.h"
#include "render/renderer.h"
#include "render/texture.h"

#include <cstring>
#include <new>
#include <strings.h>

namespace
{

// Only formats with a matching Direct3D layout are accepted, because fillLevel copies bytes
// without converting them. For anything else, out is left unset and createTexture stops before it
// has allocated anything.
bool textureFormat(uint32_t imageFormat, D3DFORMAT& out)
{
    switch (imageFormat)
    {
        case IMAGE_L8:
            out = D3DFMT_L8;
            return true;
        case IMAGE_R5G6B5:
            out = D3DFMT_R5G6B5;
            return true;
        case IMAGE_X8R8G8B8:
            out = D3DFMT_X8R8G8B8;
            return true;
        case IMAGE_A8:
            out = D3DFMT_A8;
            return true;
        case IMAGE_A8L8:
            out = D3DFMT_A8L8;
            return true;
        case IMAGE_A8R8G8B8:
            out = D3DFMT_A8R8G8B8;
            return true;
        default:
            return false;
    }
}

bool powerOfTwo(uint32_t v)
{
    // v & (v - 1) clears the lowest set bit: 8 & 7 is 0, but 6 & 5 is 4. Zero would pass that test
    // too, so it is excluded first.
    return v != 0 && (v & (v - 1)) == 0;
}

// Copies source into a locked level, row by row at the level's pitch.
bool fillLevel(IDirect3DTexture8* texture, uint32_t level, const CImage& source)
{
    D3DLOCKED_RECT locked;
    if (FAILED(texture->LockRect(level, &locked, nullptr, 0)) || !locked.pBits)
        return false;
    const size_t row = source.rowBytes();
    // The pitch may exceed the row's bytes, but a shorter or negative one would make the copies
    // below run outside their rows. The level is unlocked in either case.
    const bool fits = locked.Pitch >= 0 && size_t(locked.Pitch) >= row;
    if (fits)
    {
        uint8_t* out = static_cast<uint8_t*>(locked.pBits);
        const uint8_t* in = source.pixels();
        for (uint32_t y = 0; y < source.height(); ++y)
            std::memcpy(out + size_t(y) * size_t(locked.Pitch), in + size_t(y) * row, row);
    }
    texture->UnlockRect(level);
    return fits;
}

} // namespace

// The image is only read and stays the caller's. On success the caller gets a new CTexture; every
// failure returns null with nothing left allocated.
CTexture* CRenderer::createTexture(CImage* image, uint32_t mipLevels)
{
    if (!m_device || !image || !image->valid() || !image->pixels())
        return nullptr;
    const uint32_t width = image->width();
    const uint32_t height = image->height();
    if (!powerOfTwo(width) || !powerOfTwo(height))
        return nullptr;
    D3DFORMAT format;
    if (!textureFormat(image->format(), format))
        return nullptr;
    // Direct3D takes zero levels as a request for the whole chain, which the loop below would not
    // fill, so zero becomes one.
    const uint32_t levels = mipLevels ? mipLevels : 1;
    CTexture* texture = new (std::nothrow) CTexture();
    if (!texture)
        return nullptr;
    texture->setName(image->name());

    IDirect3DTexture8* d3dTexture = nullptr;
    if (FAILED(m_device->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED,
                                       &d3dTexture)) ||
        !d3dTexture)
    {
        delete texture;
        return nullptr;
    }
    bool filled = true;
    for (uint32_t i = 0; i < levels && filled; ++i)
    {
        // A level is never smaller than one pixel on either side.
        const uint32_t lw = (width >> i) ? width >> i : 1;
        // For an 8 x 4 image at i = 3, the width is 8 >> 3 = 1 and the height 4 >> 3 = 0, which is
        // raised to 1.
        const uint32_t lh = (height >> i) ? height >> i : 1;
        if (i == 0)
        {
            filled = fillLevel(d3dTexture, 0, *image);
            continue;
        }
        // Each smaller level is sampled from the full image, not from the level before it, so
        // sampling errors do not add up.
        CImage level;
        filled = level.resample(*image, lw, lh) && fillLevel(d3dTexture, i, level);
    }
    if (!filled)
    {
        // A texture with a level left unfilled would draw garbage.
        d3dTexture->Release();
        delete texture;
        return nullptr;
    }
    texture->setTexture(d3dTexture);
    return texture;
}

// The list keeps the returned pointer and hands it to later callers, so mipLevels matters only on
// the first load of a name. Failures are not recorded, and the next call tries the file again.
CTexture* CRenderer::loadTexture(const char* name, uint32_t mipLevels)
{
    if (!name)
        return nullptr;
    // The whole name is compared, not the 63 characters a texture keeps.
    for (const LoadedTexture& t : m_textureList)
        if (strcasecmp(t.name.c_str(), name) == 0)
            return t.texture;
    CImage* image = new (std::nothrow) CImage();
    if (!image)
        return nullptr;
    CTexture* texture = nullptr;
    if (image->load(name, 0))
        texture = createTexture(image, mipLevels);
    delete image;
    if (texture)
        m_textureList.push_back({name, texture});
    return texture;
}
