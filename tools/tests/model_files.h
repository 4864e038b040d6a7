// Helpers of the model tests: the generated models loaded through the
// engine's loaders, their material references read from the raw bytes, and
// a small software projection that draws them into PNG previews the way the
// device would (clockwise faces in front, the client's camera and lens).
#pragma once

#include "data_files.h"

#include "math/transform.h"
#include "scene/mesh.h"
#include "scene/node.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Loads a "MESH" (or "RTOM") chunk file through the engine; false when the
// file does not open, the chunk does not load or bytes follow it.
bool loadMeshFile(const std::string& path, CMesh& mesh);
bool loadNodeFile(const std::string& path, CNode& node);

// What a loaded mesh holds, channel by channel.
struct CMeshData
{
    std::vector<CVector3> positions, normals;
    std::vector<CTexCoord> uvs;
    int texSets = 0; // texture-coordinate channels
    int texSetMask = 0;
    int colorChannels = 0;
    std::vector<uint32_t> colors;
    std::vector<uint16_t> indices;
    std::vector<CPrimitiveGroup> groups;
};
CMeshData meshData(const CMesh& mesh);

// Every node of a tree, root first.
std::vector<CNode*> allNodes(CNode& root);

// A material reference as stored: the id and, when it is not 0, the
// "MATE" body's entries.
struct CRawMaterial
{
    int32_t id = 0;
    size_t offset = 0;  // where the reference starts in the file
    bool chunk = false; // a well-formed "MATE" chunk follows the id
    std::vector<std::pair<uint32_t, uint32_t>> renderStates;
    struct CStage
    {
        uint32_t stage, type, value;
    };
    std::vector<CStage> stageStates;
    std::vector<std::pair<uint32_t, std::string>> textures;
    int transforms = 0;

    // The value the material sets for a render state, or -1.
    int64_t renderState(uint32_t state) const;
    int64_t stageState(uint32_t stage, uint32_t type) const;
};
struct CRawGroup
{
    int32_t start = 0, count = 0, type = 0;
    CRawMaterial material;
};
// The primitive groups of every "MESH" chunk in a model file, in file order
// (node trees are walked); ok false when the bytes do not parse.
std::vector<std::vector<CRawGroup>> rawMeshGroups(const Bytes& file, bool& ok);

// p * M + pos of a transform.
CVector3 transformPoint(const CTransform& t, const CVector3& p);
CVector3 transformDirection(const CTransform& t, const CVector3& d);

const CMesh* meshOf(const CNode* node);

struct CBounds
{
    CVector3 low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
    void add(const CVector3& p);
    CVector3 centre() const { return (low + high) * 0.5f; }
    float radius() const { return (high - low).norm() * 0.5f; }
};
CBounds boundsOf(const std::vector<CVector3>& points);
// Every vertex of the tree's meshes placed by its node's world transform.
CBounds worldBounds(CNode& root);

// The first node of the tree, outside used, whose mesh is the box of full
// edge lengths size centred on its local origin and whose world transform
// puts each corner c at pos + rotate(c); null when there is none.
const CNode* findBoxMesh(CNode& root, const CVector3& pos, const CVector3& size,
                         const std::function<CVector3(const CVector3&)>& rotate,
                         const std::set<const CNode*>& used);

// The software projection.
enum
{
    PREVIEW_CULL_NONE = 1, // Direct3D's cull modes
    PREVIEW_CULL_CW = 2,
    PREVIEW_CULL_CCW = 3
};

struct CPreviewStyle
{
    int cull = PREVIEW_CULL_CCW;
    bool depthWrite = true;
    const CPicture* texture = nullptr;
    float textureScale = 1.0f;  // 2 for a doubled modulation
    bool textureAdd = false;    // added to the colour instead of multiplied
    bool textureClamp = false;  // edges repeated instead of the texture
    uint32_t tint = 0xFFFFFFFF; // ARGB, multiplies the vertex colours
    bool light = false;         // shade by the normal, for shapes without colours
    int id = 1;                 // written to the id buffer where drawn
    float alpha = 1.0f;         // blended over what is there
};

class CPreview
{
public:
    CPreview(int width, int height);

    // The client's lens: horizontal field of view pi / 2, near plane 0.1.
    void lookAt(const CVector3& eye, const CVector3& target);
    void clear(uint32_t argb);
    // Draws the mesh with the world transform; returns the triangles that
    // passed the culling.
    int draw(const CMeshData& mesh, const CTransform& world, const CPreviewStyle& style);

    // Where a world point lands on the picture; false behind the eye.
    bool project(const CVector3& p, float& x, float& y) const;
    int idAt(int x, int y) const { return m_ids[size_t(y) * size_t(m_width) + size_t(x)]; }
    uint32_t colorAt(int x, int y) const
    {
        return m_color[size_t(y) * size_t(m_width) + size_t(x)];
    }
    int width() const { return m_width; }
    int height() const { return m_height; }
    const CVector3& eye() const { return m_eye; }
    bool save(const std::string& path) const;
    // Copies into a larger picture at (x, y).
    void blit(std::vector<uint32_t>& sheet, int sheetWidth, int x, int y) const;

private:
    struct CCorner
    {
        CVector3 camera; // right, forward, up
        float u, v;
        float r, g, b;
    };
    void raster(const CCorner& a, const CCorner& b, const CCorner& c, const CPreviewStyle& style);

    int m_width, m_height;
    CTransform m_camera;
    CVector3 m_eye;
    float m_focal;
    std::vector<uint32_t> m_color;
    std::vector<float> m_depth;
    std::vector<int> m_ids;
};

bool savePicture(const std::string& path, const std::vector<uint32_t>& argb, int width, int height);
