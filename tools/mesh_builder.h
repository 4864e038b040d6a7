// Geometry of the generated models, gathered vertex by vertex and turned
// into the engine's mesh channels, so every model file is written by the
// engine's own save.
#pragma once

#include "math/vector.h"
#include "scene/mesh.h"

#include <cstdint>
#include <vector>

class CMaterial;

struct CVertex
{
    CVector3 position;
    CVector3 normal;
    float u = 0.0f, v = 0.0f;
    uint32_t color = 0xFFFFFFFF; // ARGB
};

class CMeshBuilder
{
public:
    explicit CMeshBuilder(bool withColors) : m_withColors(withColors) {}
    CMeshBuilder(const CMeshBuilder&) = delete;
    CMeshBuilder& operator=(const CMeshBuilder&) = delete;
    // Destroys the materials of groups no mesh was built from.
    ~CMeshBuilder();

    uint16_t add(const CVertex& v);

    // A triangle seen from the side outward points to. The engine's world is
    // right-handed and the device's screen left-handed, so a face whose
    // corners run clockwise on screen has (b - a) x (c - a) pointing away
    // from the viewer: the corners are ordered to make that cross product
    // point against outward.
    void triangle(uint16_t a, uint16_t b, uint16_t c, const CVector3& outward);
    // Two triangles a-b-c and a-c-d; faces without area are left out.
    void quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d, const CVector3& outward);

    // Triangles added from here on form a new triangle-list group with the
    // material (owned by the mesh afterwards; null for none).
    void beginGroup(CMaterial* material);

    size_t vertexCount() const { return m_vertices.size(); }
    const std::vector<CVertex>& vertices() const { return m_vertices; }
    std::vector<CVertex>& vertices() { return m_vertices; }

    // A mesh with positions, normals, texture set 0, the colours when asked
    // for, 16-bit indices and the groups; null when a channel cannot be made.
    // The builder keeps no material afterwards.
    CMesh* build();

private:
    bool m_withColors;
    std::vector<CVertex> m_vertices;
    std::vector<uint16_t> m_indices;
    std::vector<CPrimitiveGroup> m_groups;
};

// ARGB from 0..1 components, alpha opaque.
uint32_t argb(float r, float g, float b);
// The colour with its red, green and blue scaled by s (clamped).
uint32_t shade(uint32_t color, float s);

CVector3 normalized(const CVector3& v);
float dot(const CVector3& a, const CVector3& b);
