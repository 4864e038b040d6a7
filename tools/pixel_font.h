// The tool's own font: printable ASCII on a 5 x 9 dot grid (rows 0-6 above
// the base line, rows 7-8 for descenders). Glyphs are drawn by joining
// neighbouring dots with round strokes, so one design serves every size.
#pragma once

#include <vector>

struct CSegment
{
    float ax, ay, bx, by;
};

// Dot spacing and pen width in pixels.
struct CStrokeStyle
{
    float dx;
    float dy;
    float pen;
};

constexpr int kFontColumns = 5;
constexpr int kFontRows = 9;
constexpr int kFontBaseRows = 7; // rows above the base line

// Whether the font has a design for c (space has none: it draws nothing).
bool hasGlyph(unsigned char c);
bool glyphDot(unsigned char c, int column, int row);
// The strokes of c with its top-left dot grid corner at (x, y); each segment
// is drawn with a round pen of style.pen.
std::vector<CSegment> glyphStrokes(unsigned char c, float x, float y, const CStrokeStyle& style);
// Pixel box of a glyph of n rows in a style.
float glyphWidth(const CStrokeStyle& style);
float glyphHeight(const CStrokeStyle& style, int rows);
// Whether (px, py) lies within pen / 2 of any segment.
bool onStrokes(const std::vector<CSegment>& strokes, float pen, float px, float py);

class CCanvas;
// Draws c in opaque white where at least half a pixel is covered, clear
// elsewhere untouched: lit pixels are exactly white at alpha 255 so tinted
// text keeps its exact colour.
void drawSolidGlyph(CCanvas& canvas, unsigned char c, float x, float y, const CStrokeStyle& style,
                    int rows);
