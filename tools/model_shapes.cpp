/*
 * Appends boxes, a grid, sphere zones and wing shells to a mesh builder that the caller owns. The
 * shapes other than the box note the builder's vertex count, add a lattice of vertices row by row,
 * then join them into quads by index from that base, so shapes can share one mesh. The box takes
 * its indices from add instead. Indices are 16 bits wide, so a mesh must stay within 65536
 * vertices. Corner order does not settle which way a quad looks, so each quad call also passes a
 * facing direction.
 */
#include "model_shapes.h"

#include <cmath>

namespace
{

constexpr float kPi = 3.14159265f;

// Faces of a box: outward axis, and the two axes spanning the face.
struct CFace
{
    CVector3 normal, a, b;
    float light;
};

// The spanning axes are positive even on negative faces, so the dot products with half in addBox
// yield positive extents. light scales the face's colour.
const CFace kBoxFaces[] = {
    {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 1.00f}, {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, 0.45f},
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.80f}, {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0.70f},
    {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}, 0.62f}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 0.88f},
};

CVector3 mul(const CVector3& a, const CVector3& b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

} // namespace

void addBox(CMeshBuilder& mesh, const CVector3& center, const CVector3& half, uint32_t top,
            uint32_t sides, float tile)
{
    for (const CFace& f : kBoxFaces)
    {
        const uint32_t base = f.normal.z > 0.5f ? top : sides;
        const uint32_t color = shade(base, f.light);
        // With half (2, 1, 0.5), the +x face has its centre 2 along x from the box centre, and ha
        // = 1, hb = 0.5.
        const CVector3 c = center + mul(f.normal, half);
        const float ha = dot(f.a, half), hb = dot(f.b, half);
        uint16_t corner[4];
        // The signs walk round the rim of the face; a crossed order would fold the quad.
        const float sa[4] = {-1, 1, 1, -1}, sb[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; ++i)
        {
            CVertex v;
            v.position = c + f.a * (sa[i] * ha) + f.b * (sb[i] * hb);
            v.normal = f.normal;
            // World-sized coordinates, so the texture keeps its scale on
            // boxes of every size.
            v.u = dot(v.position, f.a) / tile;
            // A box 8 wide about the origin with tile 4 gets coordinates from -1 to 1, so two
            // repeats. tile must not be zero.
            v.v = dot(v.position, f.b) / tile;
            v.color = color;
            corner[i] = mesh.add(v);
        }
        // The cross product of a and b points outward only on +z, +x and -y, hence the explicit
        // normal.
        mesh.quad(corner[0], corner[1], corner[2], corner[3], f.normal);
    }
}

void addWaterPlane(CMeshBuilder& mesh, float half, int cells, float tile)
{
    // One more point than cells each way: 16 cells need 17 x 17 = 289 vertices. cells must be at
    // least 1, since it divides below.
    const int n = cells + 1;
    const uint16_t first = uint16_t(mesh.vertexCount());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            CVertex v;
            const float x = -half + 2.0f * half * float(i) / float(cells);
            const float y = -half + 2.0f * half * float(j) / float(cells);
            v.position = {x, y, 0.0f};
            v.normal = {0, 0, 1};
            v.u = x / tile;
            v.v = y / tile;
            // Lighter near the islands, deeper towards the horizon.
            const float r = std::sqrt(x * x + y * y) / half;
            // r reaches 1 at the middle of an edge and about 1.41 in the corners, so it is capped
            // there.
            const float d = std::fmin(1.0f, r);
            v.color = argb(0.62f - 0.22f * d, 0.78f - 0.22f * d, 0.95f - 0.15f * d);
            mesh.add(v);
        }
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i)
        {
            // Rows are n vertices long, so a + n is the neighbour in the next row.
            const uint16_t a = uint16_t(first + j * n + i);
            mesh.quad(a, uint16_t(a + 1), uint16_t(a + n + 1), uint16_t(a + n), {0, 0, 1});
        }
}

void addSphereZone(CMeshBuilder& mesh, float radius, float theta0, float theta1, int rings,
                   int segments, bool inward, uint32_t (*colorOf)(const CVector3& direction))
{
    // The last column repeats the first one's positions with u = 1 instead of 0; sharing them
    // would squeeze the whole texture backwards into the last segment.
    const int columns = segments + 1; // the seam column is doubled for the texture
    const uint16_t first = uint16_t(mesh.vertexCount());
    for (int r = 0; r <= rings; ++r)
    {
        // Both end rings are included, so two zones that meet at the same theta share a border. At
        // a pole the whole ring falls on one point.
        const float theta = theta0 + (theta1 - theta0) * float(r) / float(rings);
        for (int s = 0; s < columns; ++s)
        {
            const float phi = 2.0f * kPi * float(s) / float(segments);
            const CVector3 d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                             std::cos(theta));
            CVertex v;
            v.position = d * radius;
            v.normal = inward ? d * -1.0f : d;
            v.u = float(s) / float(segments);
            v.v = theta / kPi;
            // The colour follows the point's direction, not the normal, so an inward sphere is
            // coloured the same way. Without colorOf the vertex colour is left untouched.
            if (colorOf)
                v.color = colorOf(d);
            mesh.add(v);
        }
    }
    const std::vector<CVertex>& vs = mesh.vertices();
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s)
        {
            const uint16_t a = uint16_t(first + r * columns + s);
            const uint16_t b = uint16_t(a + 1), c = uint16_t(a + columns + 1),
                           d = uint16_t(a + columns);
            // The vertex normals are already flipped for an inward sphere, so their sum gives the
            // right side in both cases.
            const CVector3 out = vs[a].normal + vs[b].normal + vs[c].normal + vs[d].normal;
            mesh.quad(a, b, c, d, out);
        }
}

namespace
{

// The glider's planform and skins over span s (0 centre, 1 tip) and chord
// t (0 leading edge, 1 trailing edge).
CVector3 wingPoint(float side, float s, float t, bool upper)
{
    const float x = side * 0.94f * s;
    // The chord shrinks from 1.45 at the centre (-0.95 to 0.50) to 0.08 at the tip (0.20 to 0.28).
    const float lead = -0.95f + 1.15f * s, trail = 0.50f - 0.22f * s;
    const float y = lead + t * (trail - lead);
    // Thickest a third of the way back; closed at both edges and at the tip.
    const float profile = std::sin(kPi * std::pow(t, 0.75f));
    // Stays near full thickness for most of the span (0.97 at s = 0.5) and drops to 0 at s = 1,
    // where both skins meet at the dihedral height.
    const float envelope = std::sqrt(std::fmax(0.0f, 1.0f - s * s * s * s));
    const float thickness = profile * envelope * (upper ? 0.16f : -0.06f);
    const float dihedral = 0.12f * s * s;
    return {x, y, thickness + dihedral};
}

} // namespace

void addGliderWing(CMeshBuilder& mesh, float side)
{
    const int spans = 12, chords = 14;
    const int columns = chords + 1;
    for (int skin = 0; skin < 2; ++skin)
    {
        const bool upper = skin == 0;
        const float outside = upper ? 1.0f : -1.0f;
        // Each skin has its own 13 x 15 vertices, so the rims where the skins meet keep two
        // separate normals.
        const uint16_t first = uint16_t(mesh.vertexCount());
        for (int i = 0; i <= spans; ++i)
            for (int j = 0; j <= chords; ++j)
            {
                const float s = float(i) / float(spans), t = float(j) / float(chords);
                const float h = 1e-3f;
                // The skin's tangents give its normal, turned to the outside.
                const CVector3 ds = wingPoint(side, std::fmin(1.0f, s + h), t, upper) -
                                    wingPoint(side, std::fmax(0.0f, s - h), t, upper);
                const CVector3 dt = wingPoint(side, s, std::fmin(1.0f, t + h), upper) -
                                    wingPoint(side, s, std::fmax(0.0f, t - h), upper);
                // Differences are clamped to the 0 to 1 range and become one-sided at the rims;
                // their length does not matter after normalising. The cross product changes sign
                // with side but not with the skin, so the z test below settles the direction.
                CVector3 n = normalized(ds.cross(dt));
                if (n.z * outside < 0.0f)
                    n = n * -1.0f;
                CVertex v;
                v.position = wingPoint(side, s, t, upper);
                v.normal = n;
                // Projected straight down: x and y from -1 to 1 map to 0 to 1, alike for both
                // skins.
                v.u = 0.5f + 0.5f * v.position.x;
                v.v = 0.5f + 0.5f * v.position.y;
                mesh.add(v);
            }
        const std::vector<CVertex>& vs = mesh.vertices();
        for (int i = 0; i < spans; ++i)
            for (int j = 0; j < chords; ++j)
            {
                const uint16_t a = uint16_t(first + i * columns + j);
                const uint16_t b = uint16_t(a + 1), c = uint16_t(a + columns + 1),
                               d = uint16_t(a + columns);
                const CVector3 out = vs[a].normal + vs[b].normal + vs[c].normal + vs[d].normal;
                mesh.quad(a, b, c, d, out);
            }
    }
}
