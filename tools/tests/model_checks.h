// What the model tests share: the level the display model was generated
// from, a rotation computed as the server does, winding and look checks.
#pragma once

#include "model_files.h"

#include "file/file_system.h"
#include "level_reader.h"
#include "platform/d3d8_fake.h"
#include "platform/win32.h"
#include "render/material.h"
#include "render/renderer.h"
#include "render/texture.h"
#include "testing/memory_stream.h"

#include <algorithm>
#include <cmath>
#include <set>

inline std::vector<CLevelBox> g_boxes;
inline std::vector<CLevelStartPoint> g_starts;
inline std::vector<CLevelCamera> g_cameras;

inline void noSphere(const CLevelSphere*) {}
inline void keepBox(const CLevelBox* b)
{
    g_boxes.push_back(*b);
}
inline void keepStart(const CLevelStartPoint* s)
{
    g_starts.push_back(*s);
}
inline void keepCamera(const CLevelCamera* c)
{
    g_cameras.push_back(*c);
}

// The level the build generated the display model from.
inline bool readTheLevel()
{
    g_boxes.clear();
    g_starts.clear();
    g_cameras.clear();
    return readLevel(DATAGEN_LEVEL_FILE, noSphere, keepBox, keepStart, keepCamera);
}

inline float dot3(const CVector3& a, const CVector3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The rotation the server builds from a box's axis and angle (right-handed,
// axis normalised), applied to v: Rodrigues' formula, independent of the
// engine's quaternions.
inline CVector3 rotateLikeTheServer(const float rot[4], const CVector3& v)
{
    CVector3 k(rot[0], rot[1], rot[2]);
    const float len = k.norm();
    if (len == 0.0f)
        return v;
    k = k * (1.0f / len);
    const float c = std::cos(rot[3]), s = std::sin(rot[3]);
    return v * c + k.cross(v) * s + k * (dot3(k, v) * (1.0f - c));
}

// Triangles whose corners do not run clockwise seen from the side the
// normals point to. The engine's world is right-handed and the screen
// left-handed, so such a face has (b - a) x (c - a) against its normals.
inline int wrongWindings(const CMeshData& d, int* triangles = nullptr)
{
    int wrong = 0, total = 0;
    for (const CPrimitiveGroup& g : d.groups)
        for (int t = 0; t < g.count; ++t)
        {
            const size_t k = size_t(g.start) + size_t(t) * 3;
            const uint16_t i[3] = {d.indices[k], d.indices[k + 1], d.indices[k + 2]};
            const CVector3 cross = (d.positions[i[1]] - d.positions[i[0]])
                                       .cross(d.positions[i[2]] - d.positions[i[0]]);
            const CVector3 n = d.normals[i[0]] + d.normals[i[1]] + d.normals[i[2]];
            ++total;
            if (!(dot3(cross, n) < 0.0f))
                ++wrong;
        }
    if (triangles)
        *triangles = total;
    return wrong;
}

inline std::unique_ptr<CMesh> loadMesh(const std::string& file)
{
    auto mesh = std::make_unique<CMesh>();
    if (!loadMeshFile(dataPath(file), *mesh))
        return nullptr;
    return mesh;
}

inline const char* const kPlayerParts[] = {"psopen1.ovm", "psopen2.ovm", "psclose1.ovm",
                                           "psclose2.ovm"};

// Nodes with a mesh in the order their meshes are stored: a node's
// children come before its own object.
inline void meshNodesInFileOrder(CNode* node, std::vector<CNode*>& out)
{
    for (size_t i = 0; i < node->childCount(); ++i)
        meshNodesInFileOrder(node->getChild(i), out);
    if (node->getObject())
        out.push_back(node);
}

// The look a mesh's first group material gives: its texture and whether
// the modulation is doubled.
struct CLook
{
    CPicture texture;
    float scale = 1.0f;
    bool add = false, clamp = false;
};

inline std::vector<CLook> looksOf(const std::string& file)
{
    bool ok = false;
    std::vector<CLook> looks;
    for (const auto& groups : rawMeshGroups(readFile(dataPath(file)), ok))
    {
        CLook look;
        if (!groups.empty() && !groups[0].material.textures.empty())
        {
            const Bytes png = readFile(dataPath(groups[0].material.textures[0].second));
            decodePng(png.data(), png.size(), look.texture);
            const int64_t op = groups[0].material.stageState(0, 1);
            look.scale = op == 5 ? 2.0f : 1.0f;
            look.add = op == 7;
            look.clamp = groups[0].material.stageState(0, 13) == 3;
        }
        looks.push_back(look);
    }
    return looks;
}

inline std::string previewPath(const std::string& name)
{
    return std::string(DATAGEN_PREVIEW_DIR) + "/" + name;
}
