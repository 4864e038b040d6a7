#include "canvas.h"

#include <algorithm>
#include <cmath>

CCanvas::CCanvas(int width, int height)
    : m_width(width), m_height(height), m_pixels(size_t(width) * size_t(height) * 4, 0)
{
}

void CCanvas::set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    uint8_t* p = &m_pixels[(size_t(y) * size_t(m_width) + size_t(x)) * 4];
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
}

void CCanvas::setColor(int x, int y, const CColor& c)
{
    set(x, y, toByte(c.r), toByte(c.g), toByte(c.b), toByte(c.a));
}

CColor CCanvas::get(int x, int y) const
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return {};
    const uint8_t* p = &m_pixels[(size_t(y) * size_t(m_width) + size_t(x)) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

void CCanvas::blend(int x, int y, const CColor& c, float coverage)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height)
        return;
    const float sa = clamp01(c.a * coverage);
    if (sa <= 0.0f)
        return;
    const CColor d = get(x, y);
    const float oa = sa + d.a * (1.0f - sa);
    CColor o;
    o.a = oa;
    if (oa > 0.0f)
    {
        o.r = (c.r * sa + d.r * d.a * (1.0f - sa)) / oa;
        o.g = (c.g * sa + d.g * d.a * (1.0f - sa)) / oa;
        o.b = (c.b * sa + d.b * d.a * (1.0f - sa)) / oa;
    }
    setColor(x, y, o);
}

void CCanvas::shade(const std::function<CColor(float, float)>& f)
{
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            setColor(x, y, f(x + 0.5f, y + 0.5f));
}

void CCanvas::cover(int x0, int y0, int x1, int y1, int n,
                    const std::function<bool(float, float)>& inside,
                    const std::function<void(int, int, float)>& plot) const
{
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, m_width);
    y1 = std::min(y1, m_height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            int hits = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    if (inside(x + (i + 0.5f) / float(n), y + (j + 0.5f) / float(n)))
                        ++hits;
            if (hits)
                plot(x, y, float(hits) / float(n * n));
        }
}

float clamp01(float v)
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

float smoothstep(float e0, float e1, float x)
{
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

CColor mix(const CColor& a, const CColor& b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
            a.a + (b.a - a.a) * t};
}

uint8_t toByte(float v)
{
    return uint8_t(std::lround(clamp01(v) * 255.0f));
}

float segmentDistance(float px, float py, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    float t = len2 > 0.0f ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0.0f;
    t = clamp01(t);
    const float ex = ax + t * dx - px, ey = ay + t * dy - py;
    return std::sqrt(ex * ex + ey * ey);
}
