// An RGBA picture in memory and the few drawing operations the generated
// images need. Everything is computed from coordinates, so the pictures are
// the same on every run.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct CColor
{
    float r = 0, g = 0, b = 0, a = 0; // 0..1, not premultiplied
};

class CCanvas
{
public:
    CCanvas(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    const std::vector<uint8_t>& pixels() const { return m_pixels; } // RGBA rows, top first

    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void setColor(int x, int y, const CColor& c);
    CColor get(int x, int y) const;
    // Source-over blend of c with coverage (0..1) at one pixel.
    void blend(int x, int y, const CColor& c, float coverage);
    // Every pixel gets f(x + 0.5, y + 0.5): a shader over pixel centres.
    void shade(const std::function<CColor(float, float)>& f);
    // Coverage of a shape given by an inside test, sampled n x n per pixel in
    // the box [x0, x1) x [y0, y1); returns 0..1 per pixel through plot.
    void cover(int x0, int y0, int x1, int y1, int n,
               const std::function<bool(float, float)>& inside,
               const std::function<void(int, int, float)>& plot) const;

private:
    int m_width;
    int m_height;
    std::vector<uint8_t> m_pixels;
};

// Helpers shared by the pictures.
float clamp01(float v);
float smoothstep(float e0, float e1, float x);
CColor mix(const CColor& a, const CColor& b, float t);
uint8_t toByte(float v);
// Distance from p to the segment a-b.
float segmentDistance(float px, float py, float ax, float ay, float bx, float by);
