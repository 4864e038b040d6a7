// The stand-alone pictures: the title logo, the login screens' background
// and the two textures of the players' balls.
#include "canvas.h"
#include "datagen.h"
#include "pixel_font.h"
#include "png_writer.h"

#include <cmath>

namespace
{

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 2.0f * kPi;

CColor rgb(int r, int g, int b, float a = 1.0f)
{
    return {r / 255.0f, g / 255.0f, b / 255.0f, a};
}

// Blends the anti-aliased strokes of a text, pen widened by grow, with a
// colour that may depend on the position.
void drawText(CCanvas& canvas, const char* text, float x, float y, float advance,
              const CStrokeStyle& style, float grow,
              const std::function<CColor(float, float)>& colour)
{
    CStrokeStyle pen = style;
    pen.pen += grow;
    for (int i = 0; text[i]; ++i)
    {
        const float gx = x + float(i) * advance - grow * 0.5f, gy = y - grow * 0.5f;
        const std::vector<CSegment> strokes =
            glyphStrokes(static_cast<unsigned char>(text[i]), gx, gy, pen);
        canvas.cover(
            int(gx) - 1, int(gy) - 1, int(gx + glyphWidth(pen)) + 2,
            int(gy + glyphHeight(pen, kFontBaseRows)) + 2, 4,
            [&](float px, float py) { return onStrokes(strokes, pen.pen, px, py); },
            [&](int px, int py, float coverage)
            { canvas.blend(px, py, colour(px + 0.5f, py + 0.5f), coverage); });
    }
}

} // namespace

bool writeLogo(const std::string& dir)
{
    CCanvas canvas(256, 256);
    // The screens draw the logo at x 200 of 640, so its design is centred on
    // column 120 to sit in the middle of the screen.
    const float cx = 120.0f, cy = 84.0f, radius = 56.0f;
    const float tilt = -0.26f, ringA = 104.0f, ringB = 24.0f, ringHalf = 0.075f;
    const CColor ring = rgb(253, 123, 85);

    // Ring coordinates: (1, 0) on the ring's rim; front = lower half.
    auto ringAt = [&](float px, float py, float& rr, bool& front)
    {
        const float dx = px - cx, dy = py - cy;
        const float rx = dx * std::cos(tilt) + dy * std::sin(tilt);
        const float ry = -dx * std::sin(tilt) + dy * std::cos(tilt);
        rr = std::sqrt((rx / ringA) * (rx / ringA) + (ry / ringB) * (ry / ringB));
        front = ry > 0.0f;
    };
    auto drawRing = [&](bool wantFront)
    {
        canvas.cover(
            0, 0, 256, 170, 4,
            [&](float px, float py)
            {
                float rr;
                bool front;
                ringAt(px, py, rr, front);
                return front == wantFront && std::fabs(rr - 1.0f) < ringHalf;
            },
            [&](int px, int py, float coverage)
            {
                float rr;
                bool front;
                ringAt(px + 0.5f, py + 0.5f, rr, front);
                const float shine = 1.0f - std::fabs(rr - 1.0f) / ringHalf;
                canvas.blend(px, py, mix(ring, rgb(255, 226, 160), shine * 0.6f),
                             coverage * (wantFront ? 1.0f : 0.55f));
            });
    };

    drawRing(false);
    // A glassy ball lit from the upper left.
    const float lx = -0.45f, ly = -0.55f, lz = 0.70f;
    canvas.cover(
        int(cx - radius) - 1, int(cy - radius) - 1, int(cx + radius) + 2, int(cy + radius) + 2, 4,
        [&](float px, float py)
        {
            const float dx = px - cx, dy = py - cy;
            return dx * dx + dy * dy <= radius * radius;
        },
        [&](int px, int py, float coverage)
        {
            const float nx = (px + 0.5f - cx) / radius, ny = (py + 0.5f - cy) / radius;
            const float nz = std::sqrt(std::fmax(0.0f, 1.0f - nx * nx - ny * ny));
            const float diffuse = std::fmax(0.0f, nx * lx + ny * ly + nz * lz);
            // Blinn half vector of the light and the viewer (0, 0, 1).
            float hx = lx, hy = ly, hz = lz + 1.0f;
            const float hl = std::sqrt(hx * hx + hy * hy + hz * hz);
            hx /= hl, hy /= hl, hz /= hl;
            const float spec = std::pow(std::fmax(0.0f, nx * hx + ny * hy + nz * hz), 60.0f);
            const float rim = std::pow(1.0f - nz, 3.0f);
            CColor c = mix(rgb(8, 30, 70), rgb(40, 150, 220), diffuse);
            c = mix(c, rgb(120, 230, 255), rim * 0.8f);
            c = mix(c, rgb(255, 255, 255), spec);
            canvas.blend(px, py, c, coverage);
        });
    drawRing(true);

    // The title under the ball: a dark outline, then a warm gradient.
    const CStrokeStyle title = {6.5f, 7.5f, 8.0f};
    const float advance = 38.0f;
    const char* name = "VORLIX";
    const float width = advance * 5.0f + glyphWidth(title);
    const float tx = std::floor(cx - width * 0.5f), ty = 168.0f;
    const float th = glyphHeight(title, kFontBaseRows);
    drawText(canvas, name, tx, ty, advance, title, 6.0f,
             [](float, float) { return rgb(20, 12, 30, 0.9f); });
    drawText(canvas, name, tx, ty, advance, title, 0.0f,
             [&](float, float py)
             {
                 const float t = clamp01((py - ty) / th);
                 return mix(rgb(255, 236, 140), rgb(253, 110, 70), t);
             });
    return writePng(dir + "/logo.png", canvas, true);
}

bool writeBackground(const std::string& dir)
{
    CCanvas canvas(256, 256);
    // Only whole periods over the 256 texels, so the tiles meet seamlessly.
    canvas.shade(
        [](float x, float y)
        {
            const float u = x / 256.0f * kTwoPi, v = y / 256.0f * kTwoPi;
            float p = std::sin(u * 2.0f + std::sin(v) * 1.5f) +
                      std::sin(v * 3.0f + std::cos(u) * 2.0f) + 0.5f * std::sin(u + v * 2.0f) +
                      0.5f * std::cos(3.0f * u - v);
            p = p * 0.2f + 0.5f; // about 0..1
            CColor c = mix(rgb(6, 14, 34), rgb(22, 62, 96), smoothstep(0.1f, 0.95f, p));
            // A faint diamond lattice, eight cells a tile.
            const float a = x / 32.0f + y / 32.0f, b = x / 32.0f - y / 32.0f;
            const float da = std::fabs(a - std::round(a)), db = std::fabs(b - std::round(b));
            const float line = 1.0f - smoothstep(0.0f, 0.05f, std::fmin(da, db));
            c = mix(c, rgb(70, 140, 180), line * 0.25f);
            c.a = 1.0f;
            return c;
        });
    return writePng(dir + "/back.png", canvas, false);
}

bool writeSphereTexture(const std::string& dir)
{
    CCanvas canvas(256, 256);
    // Light panels, tinted by the players' colours: eight segments round the
    // ball (u wraps) and a seam along the equator, brightest mid-panel.
    canvas.shade(
        [](float x, float y)
        {
            const float u = x / 256.0f * 8.0f, v = y / 256.0f;
            const float pu = std::fabs(u - std::floor(u) - 0.5f) * 2.0f; // 0 mid-panel, 1 seam
            const float pv = std::fabs(v - 0.5f) * 2.0f;                 // 0 equator, 1 poles
            const float seam =
                smoothstep(0.90f, 0.97f, pu) * (1.0f - pv * pv); // fades at the poles
            const float equator = 1.0f - smoothstep(0.012f, 0.03f, pv);
            float level = 0.90f + 0.10f * (1.0f - pu * pu);
            level *= 1.0f - 0.40f * seam;
            level *= 1.0f - 0.40f * equator;
            CColor c = {level, level, level, 1.0f};
            return c;
        });
    return writePng(dir + "/ptexsphere.png", canvas, false);
}

bool writeSpecularTexture(const std::string& dir)
{
    CCanvas canvas(256, 256);
    // Looked up by the reflection vector, u = x / 2 + 1/2 and v = y / 2 + 1/2
    // with y up: a light up and to the left lands left of centre, low in the
    // picture. It is added to the ball, so the rest stays dark.
    canvas.shade(
        [](float x, float y)
        {
            const float u = x / 256.0f, v = y / 256.0f;
            const float du = u - 0.34f, dv = v - 0.70f;
            const float spot = std::exp(-(du * du + dv * dv) / (2.0f * 0.045f * 0.045f));
            const float halo = std::exp(-(du * du + dv * dv) / (2.0f * 0.16f * 0.16f));
            const float sky = smoothstep(0.45f, 1.0f, v) * 0.10f;
            CColor c;
            c.r = clamp01(spot + halo * 0.22f + sky * 0.6f);
            c.g = clamp01(spot + halo * 0.24f + sky * 0.8f);
            c.b = clamp01(spot + halo * 0.30f + sky);
            c.a = 1.0f;
            return c;
        });
    return writePng(dir + "/ptexspec.png", canvas, false);
}
