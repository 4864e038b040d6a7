/*
 * Collects vertices, 16-bit indices and material groups, then hands them over as the channels of
 * one mesh. Callers add vertices first and pass the returned indices to triangle or quad, which
 * fix the winding and append to the group begun last. A group records only where its indices
 * start; build works out the counts once all triangles are in. Materials belong to the builder
 * until build passes them on or deletes them.
 */
#include "mesh_builder.h"

#include "render/material.h"

#include <algorithm>
#include <cmath>
#include <memory>

uint32_t argb(float r, float g, float b)
{
    auto byte = [](float c) { return uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); };
    return 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// Each channel is scaled, rounded and shifted back in place, and alpha is kept. 0xFF804020 scaled
// by 2 gives 0xFFFF8040, red being clamped from 256 to 255.
uint32_t shade(uint32_t color, float s)
{
    auto channel = [&](int shift)
    {
        const float c = float((color >> shift) & 0xFF) * s;
        return uint32_t(std::lround(std::clamp(c, 0.0f, 255.0f))) << shift;
    };
    return (color & 0xFF000000u) | channel(16) | channel(8) | channel(0);
}

// A zero vector comes back unchanged, which avoids dividing by zero.
CVector3 normalized(const CVector3& v)
{
    const float n = v.norm();
    return n > 0.0f ? v * (1.0f / n) : v;
}

float dot(const CVector3& a, const CVector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

CMeshBuilder::~CMeshBuilder()
{
    for (CPrimitiveGroup& g : m_groups)
        delete g.material;
}

uint16_t CMeshBuilder::add(const CVertex& v)
{
    m_vertices.push_back(v);
    // Past 16 bits the index wraps; build refuses such a mesh.
    return uint16_t(m_vertices.size() - 1);
}

void CMeshBuilder::triangle(uint16_t a, uint16_t b, uint16_t c, const CVector3& outward)
{
    const CVector3& pa = m_vertices[a].position;
    const CVector3 cross = (m_vertices[b].position - pa).cross(m_vertices[c].position - pa);
    // Corners that coincide (a sphere's poles) make no face.
    if (cross.norm() < 1e-9f)
        return;
    // Corners (0,0,0), (1,0,0), (0,1,0) have the cross product (0,0,1); with outward (0,0,1) the
    // dot product is 1, so b and c change places.
    if (dot(cross, outward) > 0.0f)
        std::swap(b, c);
    if (m_groups.empty())
        beginGroup(nullptr);
    m_indices.insert(m_indices.end(), {a, b, c});
}

// The corners must follow each other round the edge, in either direction, as a-c is the shared
// diagonal.
void CMeshBuilder::quad(uint16_t a, uint16_t b, uint16_t c, uint16_t d, const CVector3& outward)
{
    triangle(a, b, c, outward);
    triangle(a, c, d, outward);
}

void CMeshBuilder::beginGroup(CMaterial* material)
{
    CPrimitiveGroup group;
    group.start = int32_t(m_indices.size());
    group.type = PRIMITIVE_TRIANGLELIST;
    group.material = material;
    m_groups.push_back(group);
}

CMesh* CMeshBuilder::build()
{
    // Once swapped out, the groups are no longer seen by the destructor, so no material is deleted
    // twice.
    std::vector<CPrimitiveGroup> groups;
    groups.swap(m_groups);
    for (size_t i = 0; i < groups.size(); ++i)
    {
        // A group ends where the next starts: starts 0 and 36 with 60 indices give 12 and 8
        // triangles.
        const size_t end = i + 1 < groups.size() ? size_t(groups[i + 1].start) : m_indices.size();
        groups[i].count = int32_t((end - size_t(groups[i].start)) / 3);
    }
    auto dropMaterials = [&]
    {
        for (CPrimitiveGroup& g : groups)
            delete g.material;
        return nullptr;
    };
    // 0x10000 vertices still fit, the last having index 0xFFFF.
    if (m_vertices.empty() || m_vertices.size() > 0x10000)
        return dropMaterials();

    std::vector<CVector3> positions, normals;
    std::vector<CTexCoord> uvs;
    std::vector<uint32_t> colors;
    for (const CVertex& v : m_vertices)
    {
        positions.push_back(v.position);
        normals.push_back(v.normal);
        uvs.push_back({v.u, v.v});
        colors.push_back(v.color);
    }

    auto mesh = std::make_unique<CMesh>();
    auto pos = std::make_unique<CMeshPositions>();
    auto nor = std::make_unique<CMeshNormals>();
    auto tex = std::make_unique<CMeshTexCoords>();
    auto idx = std::make_unique<CMeshIndices>();
    auto prim = std::make_unique<CMeshPrimitives>();
    for (CPrimitiveGroup& g : groups)
    {
        prim->addGroup(g);
        g.material = nullptr; // the channel owns it now
    }
    // The vertex channels share this length and order, so one index picks all attributes of a
    // vertex.
    const uint32_t n = uint32_t(m_vertices.size());
    if (!pos->assign(positions.data(), n) || !nor->assign(normals.data(), n) || !tex->setSet(0) ||
        !tex->assign(uvs.data(), n) || !idx->assign(m_indices.data(), uint32_t(m_indices.size())))
        return nullptr;
    mesh->addChannel(pos.release());
    mesh->addChannel(nor.release());
    mesh->addChannel(tex.release());
    if (m_withColors)
    {
        auto col = std::make_unique<CMeshColors>();
        col->setDiffuse(true);
        if (!col->assign(colors.data(), n))
            return nullptr;
        mesh->addChannel(col.release());
    }
    mesh->addChannel(idx.release());
    mesh->addChannel(prim.release());
    m_vertices.clear();
    m_indices.clear();
    return mesh.release();
}
