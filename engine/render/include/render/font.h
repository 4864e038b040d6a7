// Single-line text from a pre-rendered bitmap font (".ovf"): one glyph per
// byte value, each a rectangle in one of the font's pictures. Text goes into
// a sprite batch as one quad per visible character.
#pragma once

#include "render/color.h"
#include "render/sprite.h"

#include <cstdint>

class IDataStream;

// The ".ovf" glyph record (48 bytes in files), with a real texture pointer
// in its sprite: null for a glyph without a picture.
struct CGlyph
{
    float advance; // pixels
    uint32_t unused[3];
    int32_t width;
    int32_t height;
    int32_t imageIndex;
    CSprite sprite;
};

class CFont
{
public:
    static constexpr uint32_t RECORD_BYTES = 48;
    // Formatted text beyond this many characters is cut.
    static constexpr uint32_t MAX_TEXT = 1023;

    CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;
    virtual ~CFont();

    bool load(const char* fileName);
    // Replaces whatever the font held; false leaves it empty.
    bool loadStream(IDataStream* stream);

    // Adds the text with its top-left corner at (x, y); returns the x after it.
    float printf(CSpriteBatch* batch, float x, float y, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    void setColor(Color color) { m_color = color; }
    Color getColor() const { return m_color; }
    void setScale(float scale) { m_scale = scale; }
    float getScale() const { return m_scale; }

    const char* getName() const { return m_name; }
    uint32_t getGlyphCount() const { return m_glyphCount; }
    // Null past the table.
    const CGlyph* getGlyph(uint32_t index) const
    {
        return index < m_glyphCount ? &m_glyphs[index] : nullptr;
    }
    uint32_t getImageCount() const { return m_imageCount; }
    CTexture* getTexture(uint32_t index) const
    {
        return index < m_imageCount ? m_textures[index] : nullptr;
    }

private:
    void releaseAll();

    char m_name[1024];
    float m_scale;
    Color m_color;
    uint32_t m_glyphCount;
    CGlyph* m_glyphs;
    uint32_t m_imageCount;
    CTexture** m_textures;
};
