// The model files: the level's display model built from the level text file
// the server ships, the decoration around the start platform, the sky, the
// four parts of the players' ball and the box inside it. Everything is
// written through the engine's node and mesh saves.
#include "datagen.h"
#include "model_materials.h"
#include "model_shapes.h"
#include "output.h"

#include "level_reader.h"
#include "math/quaternion.h"
#include "scene/node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr float kPi = 3.14159265f;
// Texture repeat of the level's surfaces, in world units.
constexpr float kLevelTile = 4.0f;

std::string g_levelFile = DATAGEN_LEVEL_FILE;

// The level reader calls plain functions; the records are gathered here.
std::vector<CLevelBox> g_boxes;
std::vector<CLevelStartPoint> g_starts;

void onSphere(const CLevelSphere*) {}
void onBox(const CLevelBox* box)
{
    g_boxes.push_back(*box);
}
void onStart(const CLevelStartPoint* start)
{
    g_starts.push_back(*start);
}
void onCamera(const CLevelCamera*) {}

bool readLevelFile()
{
    g_boxes.clear();
    g_starts.clear();
    if (!readLevel(g_levelFile.c_str(), onSphere, onBox, onStart, onCamera))
    {
        std::fprintf(stderr, "vorlix_datagen: cannot read the level %s\n", g_levelFile.c_str());
        return false;
    }
    return true;
}

bool saveNode(const std::string& path, CNode& root)
{
    return writeStream(path, [&](IDataStream* s) { return root.writeChunk(s); });
}

bool saveMesh(const std::string& path, CMesh* mesh)
{
    std::unique_ptr<CMesh> owned(mesh);
    return owned && writeStream(path, [&](IDataStream* s) { return owned->writeChunk(s); });
}

// Plain scenery is pale, scoring boxes are coloured by their score, and the
// sides of bouncing boxes are orange.
void boxColors(const CLevelBox& box, uint32_t& top, uint32_t& sides)
{
    if (box.score == 0)
        top = argb(0.78f, 0.80f, 0.86f);
    else if (box.score <= 5)
        top = argb(0.38f, 0.86f, 0.42f);
    else if (box.score <= 10)
        top = argb(1.00f, 0.84f, 0.26f);
    else
        top = argb(0.96f, 0.32f, 0.36f);
    sides = box.bounce ? argb(1.00f, 0.55f, 0.18f) : top;
}

CVector3 vec(const float v[3])
{
    return {v[0], v[1], v[2]};
}

// The rotation the server gives a box: the axis normalised, turned by the angle.
CQuaternion boxRotation(const CLevelBox& box)
{
    CQuaternion q;
    q.fromAxisAngle(CAxisAngle(box.rot[0], box.rot[1], box.rot[2], box.rot[3]));
    return q;
}

CNode* meshNode(const char* name, CMesh* mesh)
{
    auto node = std::make_unique<CNode>();
    node->setName(name);
    if (!mesh)
        return nullptr;
    node->setObject(mesh);
    return node.release();
}

// The corners of a box of the level in world coordinates.
void boxBounds(const CLevelBox& box, CVector3& low, CVector3& high)
{
    CTransform t;
    t.setRotQuat(boxRotation(box));
    t.fill();
    low = CVector3(1e30f, 1e30f, 1e30f);
    high = CVector3(-1e30f, -1e30f, -1e30f);
    for (int i = 0; i < 8; ++i)
    {
        const float c[3] = {(i & 1 ? 0.5f : -0.5f) * box.size[0],
                            (i & 2 ? 0.5f : -0.5f) * box.size[1],
                            (i & 4 ? 0.5f : -0.5f) * box.size[2]};
        float p[3];
        for (int k = 0; k < 3; ++k)
            p[k] = box.pos[k] + c[0] * t.m[k] + c[1] * t.m[3 + k] + c[2] * t.m[6 + k];
        low = CVector3(std::fmin(low.x, p[0]), std::fmin(low.y, p[1]), std::fmin(low.z, p[2]));
        high = CVector3(std::fmax(high.x, p[0]), std::fmax(high.y, p[1]), std::fmax(high.z, p[2]));
    }
}

// An axis-aligned bar between two points, thick across.
void addBar(CMeshBuilder& mesh, const CVector3& a, const CVector3& b, float thick, uint32_t color)
{
    const CVector3 center = (a + b) * 0.5f;
    const CVector3 half(std::fabs(b.x - a.x) * 0.5f + thick * 0.5f,
                        std::fabs(b.y - a.y) * 0.5f + thick * 0.5f,
                        std::fabs(b.z - a.z) * 0.5f + thick * 0.5f);
    addBox(mesh, center, half, color, color, 1.0f);
}

uint32_t skyColor(const CVector3& d)
{
    // Deep blue overhead, pale at the horizon, greyer below it.
    const float up = d.z;
    if (up >= 0.0f)
    {
        const float k = std::pow(up, 0.6f);
        return argb(0.82f - 0.55f * k, 0.90f - 0.42f * k, 1.00f - 0.12f * k);
    }
    const float k = std::fmin(1.0f, -up * 3.0f);
    return argb(0.82f - 0.40f * k, 0.90f - 0.35f * k, 1.00f - 0.25f * k);
}

} // namespace

void setLevelFile(const std::string& path)
{
    g_levelFile = path;
}

bool writeDisplayLevel(const std::string& dir)
{
    if (!readLevelFile())
        return false;
    CNode root;
    root.setName("phyBox");
    int index = 0;
    for (const CLevelBox& box : g_boxes)
    {
        uint32_t top, sides;
        boxColors(box, top, sides);
        CMeshBuilder mesh(true);
        mesh.beginGroup(makeLevelMaterial());
        const CVector3 half(box.size[0] * 0.5f, box.size[1] * 0.5f, box.size[2] * 0.5f);
        addBox(mesh, CVector3(), half, top, sides, kLevelTile);
        char name[32];
        std::snprintf(name, sizeof name, "box%d", ++index);
        CNode* node = meshNode(name, mesh.build());
        if (!node)
            return false;
        // The box's own frame: the mesh is centred, the node carries the pose.
        node->setPosition(vec(box.pos));
        node->setRotation(boxRotation(box));
        root.addChild(node);
    }
    CMeshBuilder water(true);
    water.beginGroup(makeWaterMaterial());
    addWaterPlane(water, 400.0f, 16, 8.0f);
    CNode* waterNode = meshNode("water", water.build());
    if (!waterNode)
        return false;
    root.addChild(waterNode);
    return saveNode(dir + "/phyBox.ovm", root);
}

bool writeRampDecoration(const std::string& dir)
{
    if (!readLevelFile())
        return false;
    CNode root;
    root.setName("rampe2");
    if (g_starts.empty())
        return saveNode(dir + "/rampe2.ovm", root);

    // The start platform: the highest box under the start points' middle.
    CVector3 middle;
    for (const CLevelStartPoint& s : g_starts)
        middle = middle + vec(s.pos) * (1.0f / float(g_starts.size()));
    CVector3 low = middle - CVector3(1, 1, 1.5f), high = middle + CVector3(1, 1, -1.5f);
    float best = -1e30f;
    for (const CLevelBox& box : g_boxes)
    {
        CVector3 l, h;
        boxBounds(box, l, h);
        if (middle.x >= l.x && middle.x <= h.x && middle.y >= l.y && middle.y <= h.y &&
            h.z <= middle.z && h.z > best)
        {
            best = h.z;
            low = l;
            high = h;
        }
    }

    // Posts at the corners, low rails on three sides and a gate over the
    // side that faces the level's middle, where the balls roll off.
    const float m = 0.35f, z0 = low.z, zt = high.z;
    const float x0 = low.x - m, x1 = high.x + m, y0 = low.y - m, y1 = high.y + m;
    const bool alongY = std::fabs(middle.y) >= std::fabs(middle.x);
    const bool frontLow = alongY ? middle.y > 0.0f : middle.x > 0.0f;
    const uint32_t post = argb(0.94f, 0.94f, 0.97f), rail = argb(1.0f, 0.55f, 0.15f);
    CMeshBuilder mesh(true);
    mesh.beginGroup(makeLevelMaterial());
    const CVector3 corners[4] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
    for (int i = 0; i < 4; ++i)
    {
        const CVector3& a = corners[i];
        const CVector3& b = corners[(i + 1) % 4];
        // Edge i runs from corner i to i + 1: 0 low y, 1 high x, 2 high y, 3 low x.
        const bool front = alongY ? (frontLow ? i == 0 : i == 2) : (frontLow ? i == 3 : i == 1);
        const bool frontCorner =
            alongY ? (frontLow ? a.y == y0 : a.y == y1) : (frontLow ? a.x == x0 : a.x == x1);
        addBar(mesh, CVector3(a.x, a.y, z0), CVector3(a.x, a.y, zt + (frontCorner ? 6.0f : 1.8f)),
               0.5f, post);
        const float h = front ? zt + 5.75f : zt + 1.3f;
        addBar(mesh, CVector3(a.x, a.y, h), CVector3(b.x, b.y, h), front ? 0.5f : 0.25f, rail);
    }
    CMesh* frame = mesh.build();
    if (!frame)
        return false;
    root.setObject(frame);
    return saveNode(dir + "/rampe2.ovm", root);
}

bool writeSkyBox(const std::string& dir)
{
    // Drawn 100 times larger about the eye: 45 units become 4500, inside
    // the far plane at 10000.
    CMeshBuilder mesh(true);
    mesh.beginGroup(makeSkyMaterial());
    addSphereZone(mesh, 45.0f, 0.0f, kPi, 16, 32, true, skyColor);
    // The sun: directions seen from the middle map onto the highlight's
    // tangent plane (a gnomonic projection), flattened past 60 degrees.
    const CVector3 sun = normalized(CVector3(0.45f, 1.0f, 0.42f));
    const CVector3 e1 = normalized(sun.cross(CVector3(0, 0, 1)));
    const CVector3 e2 = e1.cross(sun);
    const float cu = 88.0f / 256.0f, cv = 180.0f / 256.0f, k = 0.64f;
    for (CVertex& v : mesh.vertices())
    {
        const CVector3 d = normalized(v.position);
        const float c = std::fmax(dot(d, sun), 0.5f);
        v.u = cu + k * dot(d, e1) / c;
        v.v = cv - k * dot(d, e2) / c;
    }
    return saveMesh(dir + "/skybox.ovm", mesh.build());
}

// The closed ball: its upper and lower half, together the unit sphere.
bool writeClosedPart1(const std::string& dir)
{
    CMeshBuilder mesh(false);
    mesh.beginGroup(nullptr);
    addSphereZone(mesh, 1.0f, 0.0f, kPi * 0.5f, 12, 32, false, nullptr);
    return saveMesh(dir + "/psclose1.ovm", mesh.build());
}

bool writeClosedPart2(const std::string& dir)
{
    CMeshBuilder mesh(false);
    mesh.beginGroup(nullptr);
    addSphereZone(mesh, 1.0f, kPi * 0.5f, kPi, 12, 32, false, nullptr);
    return saveMesh(dir + "/psclose2.ovm", mesh.build());
}

// The open ball: the glider's left and right wing.
bool writeOpenPart1(const std::string& dir)
{
    CMeshBuilder mesh(false);
    mesh.beginGroup(nullptr);
    addGliderWing(mesh, -1.0f);
    return saveMesh(dir + "/psopen1.ovm", mesh.build());
}

bool writeOpenPart2(const std::string& dir)
{
    CMeshBuilder mesh(false);
    mesh.beginGroup(nullptr);
    addGliderWing(mesh, 1.0f);
    return saveMesh(dir + "/psopen2.ovm", mesh.build());
}

bool writePlayerBox(const std::string& dir)
{
    CMeshBuilder mesh(true);
    mesh.beginGroup(makeCoreMaterial());
    const uint32_t gold = argb(1.0f, 0.80f, 0.30f);
    addBox(mesh, CVector3(), CVector3(0.35f, 0.35f, 0.35f), gold, gold, 0.7f);
    return saveMesh(dir + "/pbox.ovm", mesh.build());
}
