/*
 * Reads models in two ways and draws them in software. Mesh and node files load through the
 * objects' own readChunk, while CWalker steps through the same kind of chunks byte by byte to
 * reach the material values as stored. Helpers then flatten a mesh into plain vectors, list a node
 * tree and measure or find meshes in world space. CPreview draws the flattened meshes into colour,
 * depth and id buffers that its draws share: lookAt must come before project or draw, which use
 * the eye and matrix it sets, and clear starts a new picture.
 */
#include "model_files.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{

template <typename TObject>
bool loadChunkFile(const std::string& path, TObject& object)
{
    CFileStream stream;
    if (!stream.open(path.c_str(), STREAM_READ))
        return false;
    // Success also means that the object used up the whole file; bytes left over after its chunk
    // count as a failure.
    const bool ok = object.readChunk(&stream) && !stream.failed() && stream.tell() == stream.size();
    stream.close();
    return ok;
}

// Gives the first channel of the wanted type, or null when the mesh has none.
template <typename TChannel>
const TChannel* findChannel(const CMesh& mesh)
{
    for (size_t i = 0; i < mesh.channelCount(); ++i)
        if (const auto* c = dynamic_cast<const TChannel*>(mesh.getChannel(i)))
            return c;
    return nullptr;
}

// Copies the channel, so the result does not depend on the mesh's lifetime. A null channel gives
// an empty vector, which lets callers pass on findChannel's result unchecked.
template <typename TElement>
std::vector<TElement> elements(const CMeshArrayChannel<TElement>* c)
{
    if (!c)
        return {};
    return std::vector<TElement>(c->data(), c->data() + c->count());
}

// ---- raw chunks ----

struct CWalker
{
    CReader r;
    // Gets one entry per mesh, added when that mesh has been read. As a node's children come
    // before its own object in the file, their meshes come first here too, unlike the order of
    // allNodes.
    std::vector<std::vector<CRawGroup>>& out;

    bool chunk(bool wantObject);
    bool node(size_t end);
    bool mesh(size_t end);
    bool material(CRawMaterial& m);
};

// Reads one tagged chunk and hands its body to the matching method. The body may leave a tail
// unread, which is skipped, but must not run past its stated end. With wantObject an unknown tag
// is a failure; without it the chunk is stepped over.
bool CWalker::chunk(bool wantObject)
{
    const std::string tag = r.tag();
    const int32_t size = r.i32();
    if (!r.ok || size < 0 || !r.has(size_t(size)))
        return false;
    const size_t end = r.pos + size_t(size);
    bool ok = true;
    if (tag == "MESH")
        ok = mesh(end);
    else if (tag == "RTOM" || tag == "CAMT")
        ok = node(end);
    else if (wantObject)
        return false;
    if (!ok || r.pos > end)
        return false;
    r.pos = end;
    return true;
}

bool CWalker::node(size_t end)
{
    // The string and the floats are read only to move on; if the data ends among them, ok stays
    // false and the has(1) below fails.
    r.str();
    for (int i = 0; i < 23; ++i)
        r.f32();
    if (!r.has(1))
        return false;
    const uint8_t flags = r.data[r.pos++];
    // Each of the three low bits announces one chunk to skip: flags of 5 mean two chunks, for bits
    // 0 and 2.
    for (int bit = 0; bit < 3; ++bit)
        if (flags & (1 << bit))
        {
            r.tag();
            const int32_t size = r.i32();
            if (!r.ok || size < 0 || !r.has(size_t(size)))
                return false;
            r.pos += size_t(size);
        }
    const int32_t children = r.i32();
    if (!r.ok || children < 0)
        return false;
    for (int32_t i = 0; i < children; ++i)
        if (!chunk(true))
            return false;
    if (!r.has(1))
        return false;
    // The node's own object follows all its children, and a zero byte means it has none.
    const uint8_t hasObject = r.data[r.pos++];
    if (hasObject && !chunk(true))
        return false;
    return r.ok && r.pos <= end;
}

bool CWalker::mesh(size_t end)
{
    std::vector<CRawGroup> groups;
    const int32_t n = r.i32();
    if (!r.ok || n < 0)
        return false;
    for (int32_t i = 0; i < n; ++i)
    {
        const std::string tag = r.tag();
        const int32_t size = r.i32();
        if (!r.ok || size < 0 || !r.has(size_t(size)))
            return false;
        const size_t chunkEnd = r.pos + size_t(size);
        // Only this chunk is looked into; the others are passed over by their size.
        if (tag == "MDPR")
        {
            const int32_t count = r.i32();
            for (int32_t g = 0; r.ok && g < count; ++g)
            {
                CRawGroup group;
                group.start = r.i32();
                group.count = r.i32();
                group.type = r.i32();
                // Taken before the id is read, so it is the file position of the id itself. An id
                // of 0 means that no material chunk follows.
                group.material.offset = r.pos;
                group.material.id = r.i32();
                if (r.ok && group.material.id != 0 && !material(group.material))
                    return false;
                groups.push_back(group);
            }
            // The groups must fill their chunk exactly, so a field too many or too few is noticed
            // here and not as nonsense further on.
            if (!r.ok || r.pos != chunkEnd)
                return false;
        }
        r.pos = chunkEnd;
    }
    r.i32(); // further chunks: none written
    out.push_back(groups);
    return r.ok && r.pos <= end;
}

// Reads four counted lists in a row. Each loop also tests ok, so a damaged count of billions stops
// as soon as the bytes run out.
bool CWalker::material(CRawMaterial& m)
{
    if (r.tag() != "MATE")
        return false;
    const int32_t size = r.i32();
    if (!r.ok || size < 0 || !r.has(size_t(size)))
        return false;
    const size_t end = r.pos + size_t(size);
    const uint32_t n1 = r.u32();
    for (uint32_t i = 0; r.ok && i < n1; ++i)
    {
        // Read in its own statement because C++ leaves the order of evaluating arguments open; two
        // reads in one call could swap state and value.
        const uint32_t state = r.u32();
        m.renderStates.emplace_back(state, r.u32());
    }
    const uint32_t n2 = r.u32();
    for (uint32_t i = 0; r.ok && i < n2; ++i)
    {
        CRawMaterial::CStage s;
        s.stage = r.u32();
        s.type = r.u32();
        s.value = r.u32();
        m.stageStates.push_back(s);
    }
    const uint32_t n3 = r.u32();
    for (uint32_t i = 0; r.ok && i < n3; ++i)
    {
        const uint32_t stage = r.u32();
        m.textures.emplace_back(stage, r.str());
    }
    const uint32_t n4 = r.u32();
    for (uint32_t i = 0; r.ok && i < n4; ++i)
    {
        // A transform is counted but not kept: one value and 52 further bytes, 56 in all.
        r.u32();
        if (!r.has(52))
            return false;
        r.pos += 52;
        ++m.transforms;
    }
    // True only when the four lists end exactly where the chunk does.
    m.chunk = r.ok && r.pos == end;
    return m.chunk;
}

uint8_t channelOf(uint32_t c, int shift)
{
    return uint8_t((c >> shift) & 0xFF);
}

} // namespace

bool loadMeshFile(const std::string& path, CMesh& mesh)
{
    return loadChunkFile(path, mesh);
}

bool loadNodeFile(const std::string& path, CNode& node)
{
    return loadChunkFile(path, node);
}

// Flattens the channels into vectors; one that is absent leaves its vector empty. All texture sets
// and colour channels are counted, but only the coordinates of set 0 and the diffuse colours are
// copied.
CMeshData meshData(const CMesh& mesh)
{
    CMeshData d;
    d.positions = elements<CVector3>(findChannel<CMeshPositions>(mesh));
    d.normals = elements<CVector3>(findChannel<CMeshNormals>(mesh));
    d.indices = elements<uint16_t>(findChannel<CMeshIndices>(mesh));
    for (size_t i = 0; i < mesh.channelCount(); ++i)
    {
        if (const auto* t = dynamic_cast<const CMeshTexCoords*>(mesh.getChannel(i)))
        {
            ++d.texSets;
            d.texSetMask |= t->texSetMask();
            if (t->set() == 0)
                d.uvs = elements<CTexCoord>(t);
        }
        if (const auto* c = dynamic_cast<const CMeshColors*>(mesh.getChannel(i)))
        {
            ++d.colorChannels;
            if (c->isDiffuse())
                d.colors = elements<uint32_t>(c);
        }
    }
    if (const auto* p = findChannel<CMeshPrimitives>(mesh))
        d.groups = p->groups();
    return d;
}

// Lists the tree level by level with the root first. The vector is also the queue: it grows while
// it is walked, so the loop uses an index, as push_back may invalidate iterators.
std::vector<CNode*> allNodes(CNode& root)
{
    std::vector<CNode*> out{&root};
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t c = 0; c < out[i]->childCount(); ++c)
            out.push_back(out[i]->getChild(c));
    return out;
}

int64_t CRawMaterial::renderState(uint32_t state) const
{
    // The last entry for a state wins, and -1 means it is not set. The 64-bit result keeps -1
    // apart from the stored value 0xFFFFFFFF.
    int64_t v = -1;
    for (const auto& e : renderStates)
        if (e.first == state)
            v = e.second;
    return v;
}

int64_t CRawMaterial::stageState(uint32_t stage, uint32_t type) const
{
    int64_t v = -1;
    for (const CStage& e : stageStates)
        if (e.stage == stage && e.type == type)
            v = e.value;
    return v;
}

std::vector<std::vector<CRawGroup>> rawMeshGroups(const Bytes& file, bool& ok)
{
    std::vector<std::vector<CRawGroup>> out;
    CWalker walker{CReader(file), out};
    // One top-level object must fill the file. Meshes read before a failure are still returned, so
    // look at ok first.
    ok = walker.chunk(true) && walker.r.pos == file.size();
    return out;
}

// Treats the point as a row vector: the x axis (1, 0, 0) lands on m[0], m[1], m[2] plus the
// position. fill() runs on a copy, so the caller's transform stays as it was.
CVector3 transformPoint(const CTransform& t, const CVector3& p)
{
    CTransform f = t;
    f.fill();
    return CVector3(p.x * f.m[0] + p.y * f.m[3] + p.z * f.m[6] + f.pos[0],
                    p.x * f.m[1] + p.y * f.m[4] + p.z * f.m[7] + f.pos[1],
                    p.x * f.m[2] + p.y * f.m[5] + p.z * f.m[8] + f.pos[2]);
}

// Like transformPoint but without the position, since a direction has no place. The result is not
// normalised; draw divides by its length itself.
CVector3 transformDirection(const CTransform& t, const CVector3& d)
{
    CTransform f = t;
    f.fill();
    return CVector3(d.x * f.m[0] + d.y * f.m[3] + d.z * f.m[6],
                    d.x * f.m[1] + d.y * f.m[4] + d.z * f.m[7],
                    d.x * f.m[2] + d.y * f.m[5] + d.z * f.m[8]);
}

// Null both for a node without an object and for one whose object is not a mesh.
const CMesh* meshOf(const CNode* node)
{
    return node->getObject() ? dynamic_cast<const CMesh*>(node->getObject()) : nullptr;
}

void CBounds::add(const CVector3& p)
{
    low = CVector3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    high = CVector3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
}

CBounds boundsOf(const std::vector<CVector3>& points)
{
    CBounds b;
    for (const CVector3& p : points)
        b.add(p);
    return b;
}

// Transforms every vertex and not just the corners of a local box, so the bounds stay tight around
// rotated meshes.
CBounds worldBounds(CNode& root)
{
    CBounds b;
    for (CNode* n : allNodes(root))
        if (const CMesh* m = meshOf(n))
            for (const CVector3& p : meshData(*m).positions)
                b.add(transformPoint(n->getWorld(), p));
    return b;
}

// Finds an unused node whose mesh is a box of this size, centred at pos and turned by rotate, or
// returns null. Comparing each corner with its own target also tells apart turns that give the
// same outline, such as a cube turned by 90 degrees. To match several equal boxes, the caller adds
// each node found to used.
const CNode* findBoxMesh(CNode& root, const CVector3& pos, const CVector3& size,
                         const std::function<CVector3(const CVector3&)>& rotate,
                         const std::set<const CNode*>& used)
{
    const CVector3 half = size * 0.5f;
    for (CNode* n : allNodes(root))
    {
        const CMesh* m = meshOf(n);
        if (!m || used.count(n))
            continue;
        const CTransform& w = n->getWorld();
        if ((transformPoint(w, CVector3()) - pos).norm() > 1e-4f)
            continue;
        const CBounds local = boundsOf(meshData(*m).positions);
        bool same = (local.low + half).norm() < 1e-4f && (local.high - half).norm() < 1e-4f;
        for (int c = 0; same && c < 8; ++c)
        {
            // The bits of c choose the signs: c = 5 gives +x, -y, +z.
            const CVector3 corner((c & 1 ? 1 : -1) * half.x, (c & 2 ? 1 : -1) * half.y,
                                  (c & 4 ? 1 : -1) * half.z);
            same = (transformPoint(w, corner) - (pos + rotate(corner))).norm() < 1e-4f;
        }
        if (same)
            return n;
    }
    return nullptr;
}

// ---- the software projection ----

CPreview::CPreview(int width, int height)
    : m_width(width), m_height(height), m_focal(float(width) * 0.5f),
      m_color(size_t(width) * size_t(height), 0xFF000000u),
      m_depth(size_t(width) * size_t(height), 0.0f), m_ids(size_t(width) * size_t(height), 0)
{
}

void CPreview::lookAt(const CVector3& eye, const CVector3& target)
{
    m_eye = eye;
    m_camera.identity();
    m_camera.lookAt(eye, target, CVector3(0, 0, 1));
    m_camera.fill();
}

void CPreview::clear(uint32_t argb)
{
    std::fill(m_color.begin(), m_color.end(), argb);
    // The depth buffer holds 1 / distance, so 0 is infinitely far and anything drawn is nearer.
    std::fill(m_depth.begin(), m_depth.end(), 0.0f);
    std::fill(m_ids.begin(), m_ids.end(), 0);
}

// Takes the offset from the eye along the camera's axes: x to the right, y into the picture and z
// up. A point no more than 0.1 in front of the eye returns false and leaves x and y unset.
bool CPreview::project(const CVector3& p, float& x, float& y) const
{
    const CVector3 d = p - m_eye;
    const float* m = m_camera.m;
    const float cx = d.x * m[0] + d.y * m[1] + d.z * m[2];
    const float cy = d.x * m[3] + d.y * m[4] + d.z * m[5];
    const float cz = d.x * m[6] + d.y * m[7] + d.z * m[8];
    if (cy <= 0.1f)
        return false;
    // The focal length is half the width, which makes a view 90 degrees wide: at width 640, a
    // point with cx equal to cy lands on x = 320 + 320 = 640, the right edge.
    x = float(m_width) * 0.5f + cx / cy * m_focal;
    y = float(m_height) * 0.5f - cz / cy * m_focal;
    return true;
}

// Clips, culls and rasters the triangle lists; other group types are skipped. The result counts
// the triangles left after clipping and culling, even if they are hidden or off the picture.
int CPreview::draw(const CMeshData& mesh, const CTransform& world, const CPreviewStyle& style)
{
    const float* m = m_camera.m;
    auto corner = [&](uint16_t i)
    {
        CCorner c;
        const CVector3 p = transformPoint(world, mesh.positions[i]);
        const CVector3 d = p - m_eye;
        c.camera =
            CVector3(d.x * m[0] + d.y * m[1] + d.z * m[2], d.x * m[3] + d.y * m[4] + d.z * m[5],
                     d.x * m[6] + d.y * m[7] + d.z * m[8]);
        // Optional channels may be empty or short: coordinates then default to 0 and the colour to
        // white. The indices themselves must lie within positions.
        c.u = i < mesh.uvs.size() ? mesh.uvs[i].u : 0.0f;
        c.v = i < mesh.uvs.size() ? mesh.uvs[i].v : 0.0f;
        const uint32_t col = i < mesh.colors.size() ? mesh.colors[i] : 0xFFFFFFFFu;
        float k = 1.0f;
        if (style.light && i < mesh.normals.size())
        {
            CVector3 n = transformDirection(world, mesh.normals[i]);
            const float len = n.norm();
            const CVector3 toEye = m_eye - p;
            const float along =
                len > 0 ? (n.x * toEye.x + n.y * toEye.y + n.z * toEye.z) / (len * toEye.norm())
                        : 0.0f;
            // Lit from the eye: 1 when the normal points along the view, 0.35 when it is at right
            // angles or zero. The absolute value lights both sides alike, so a cosine of -0.5
            // gives 0.675.
            k = 0.35f + 0.65f * std::fabs(along);
        }
        c.r = channelOf(col, 16) / 255.0f * channelOf(style.tint, 16) / 255.0f * k;
        c.g = channelOf(col, 8) / 255.0f * channelOf(style.tint, 8) / 255.0f * k;
        c.b = channelOf(col, 0) / 255.0f * channelOf(style.tint, 0) / 255.0f * k;
        return c;
    };
    auto screen = [&](const CCorner& c, float& x, float& y)
    {
        x = float(m_width) * 0.5f + c.camera.x / c.camera.y * m_focal;
        y = float(m_height) * 0.5f - c.camera.z / c.camera.y * m_focal;
    };
    auto lerp = [](const CCorner& a, const CCorner& b, float t)
    {
        CCorner c;
        // Interpolates in camera space, before the perspective division, where straight mixing is
        // exact.
        c.camera = a.camera + (b.camera - a.camera) * t;
        c.u = a.u + (b.u - a.u) * t;
        c.v = a.v + (b.v - a.v) * t;
        c.r = a.r + (b.r - a.r) * t;
        c.g = a.g + (b.g - a.g) * t;
        c.b = a.b + (b.b - a.b) * t;
        return c;
    };

    int drawn = 0;
    for (const CPrimitiveGroup& g : mesh.groups)
    {
        if (g.type != PRIMITIVE_TRIANGLELIST)
            continue;
        for (int t = 0; t < g.count; ++t)
        {
            const size_t k = size_t(g.start) + size_t(t) * 3;
            // start counts indices and count counts triangles, so start 6 and t 2 give k = 12. A
            // group that runs past the index list ends at its last whole triangle.
            if (k + 2 >= mesh.indices.size())
                break;
            // Clip against the near plane.
            const CCorner in[3] = {corner(mesh.indices[k]), corner(mesh.indices[k + 1]),
                                   corner(mesh.indices[k + 2])};
            std::vector<CCorner> poly;
            const float nearPlane = 0.1f;
            // Walks the edges, keeping corners in front and adding a point where an edge crosses.
            // From depth 0.5 to -0.3, t is -0.4 / -0.8 = 0.5. One corner behind leaves four
            // corners, two leave three and three leave none.
            for (int i = 0; i < 3; ++i)
            {
                const CCorner& a = in[i];
                const CCorner& b = in[(i + 1) % 3];
                const bool ain = a.camera.y >= nearPlane, bin = b.camera.y >= nearPlane;
                if (ain)
                    poly.push_back(a);
                if (ain != bin)
                    poly.push_back(
                        lerp(a, b, (nearPlane - a.camera.y) / (b.camera.y - a.camera.y)));
            }
            if (poly.size() < 3)
                continue;
            // Clockwise on the screen (y down) is a positive area.
            float ax, ay, bx, by, cx, cy;
            screen(poly[0], ax, ay);
            screen(poly[1], bx, by);
            screen(poly[2], cx, cy);
            const float area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
            // Corners (0,0), (10,0), (0,10) have area 100 and run clockwise, so they pass the
            // counter-clockwise cull and fail the other.
            if ((style.cull == PREVIEW_CULL_CCW && area <= 0.0f) ||
                (style.cull == PREVIEW_CULL_CW && area >= 0.0f))
                continue;
            ++drawn;
            // A fan from the first corner: four corners give the triangles 0-1-2 and 0-2-3.
            for (size_t i = 1; i + 1 < poly.size(); ++i)
                raster(poly[0], poly[i], poly[i + 1], style);
        }
    }
    return drawn;
}

void CPreview::raster(const CCorner& a, const CCorner& b, const CCorner& c,
                      const CPreviewStyle& style)
{
    const CCorner* v[3] = {&a, &b, &c};
    float sx[3], sy[3], w[3];
    for (int i = 0; i < 3; ++i)
    {
        // The near clip in draw keeps the depth around 0.1 or more, so this never divides by zero.
        w[i] = 1.0f / v[i]->camera.y;
        sx[i] = float(m_width) * 0.5f + v[i]->camera.x * w[i] * m_focal;
        sy[i] = float(m_height) * 0.5f - v[i]->camera.z * w[i] * m_focal;
    }
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
    // A triangle seen edge-on covers nothing and would spoil the division by area below.
    if (std::fabs(area) < 1e-9f)
        return;
    const int x0 = std::max(0, int(std::floor(std::min({sx[0], sx[1], sx[2]}))));
    const int x1 = std::min(m_width - 1, int(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
    const int y0 = std::max(0, int(std::floor(std::min({sy[0], sy[1], sy[2]}))));
    const int y1 = std::min(m_height - 1, int(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            float l[3];
            for (int i = 0; i < 3; ++i)
            {
                const int j = (i + 1) % 3, k = (i + 2) % 3;
                // The weight of corner i at the pixel's centre, measured against the opposite
                // edge. Dividing by the signed area makes the weights positive inside for either
                // winding, and they add up to 1.
                l[i] = ((sx[k] - sx[j]) * (py - sy[j]) - (sy[k] - sy[j]) * (px - sx[j])) / area;
            }
            if (l[0] < 0 || l[1] < 0 || l[2] < 0)
                continue;
            // 1 / depth is linear on the screen, so the weights give it exactly. Larger is nearer:
            // after a pixel at depth 2 (0.5), one at depth 4 (0.25) is rejected, and so is a tie.
            const float iw = l[0] * w[0] + l[1] * w[1] + l[2] * w[2];
            const size_t at = size_t(y) * size_t(m_width) + size_t(x);
            if (iw <= m_depth[at])
                continue;
            // Mixes attribute / depth and divides by iw, which keeps textures from bending in
            // perspective. Halfway between u 0 at depth 1 and u 1 at depth 3, this gives 0.1667 /
            // 0.6667 = 0.25, not 0.5.
            auto attr = [&](float CCorner::*field) {
                return (l[0] * w[0] * (a.*field) + l[1] * w[1] * (b.*field) +
                        l[2] * w[2] * (c.*field)) /
                       iw;
            };
            float r = attr(&CCorner::r), g = attr(&CCorner::g), bl = attr(&CCorner::b);
            if (style.texture && style.texture->width > 0)
            {
                const float u = attr(&CCorner::u), vv = attr(&CCorner::v);
                const int tw = style.texture->width, th = style.texture->height;
                int tx = int(std::floor(u * float(tw))), ty = int(std::floor(vv * float(th)));
                if (style.textureClamp)
                {
                    tx = std::clamp(tx, 0, tw - 1);
                    ty = std::clamp(ty, 0, th - 1);
                }
                else
                {
                    // C++ remainders keep the sign, so the size is added: texel -1 of 64 becomes
                    // 63.
                    tx = (tx % tw + tw) % tw;
                    ty = (ty % th + th) % th;
                }
                const uint8_t* t = style.texture->at(tx, ty);
                if (style.textureAdd)
                {
                    r += t[0] / 255.0f;
                    g += t[1] / 255.0f;
                    bl += t[2] / 255.0f;
                }
                else
                {
                    r *= t[0] / 255.0f * style.textureScale;
                    g *= t[1] / 255.0f * style.textureScale;
                    bl *= t[2] / 255.0f * style.textureScale;
                }
            }
            auto byte = [](float f)
            { return uint32_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255)); };
            // Blends with what is already in the picture, so see-through meshes must be drawn
            // after whatever lies behind them.
            if (style.alpha < 1.0f)
            {
                const uint32_t old = m_color[at];
                const float keep = 1.0f - style.alpha;
                r = r * style.alpha + channelOf(old, 16) / 255.0f * keep;
                g = g * style.alpha + channelOf(old, 8) / 255.0f * keep;
                bl = bl * style.alpha + channelOf(old, 0) / 255.0f * keep;
            }
            m_color[at] = 0xFF000000u | byte(r) << 16 | byte(g) << 8 | byte(bl);
            m_ids[at] = style.id;
            // Without this the pixel keeps its colour and id but hides nothing: a later surface
            // behind it can still replace it.
            if (style.depthWrite)
                m_depth[at] = iw;
        }
}

bool CPreview::save(const std::string& path) const
{
    return savePicture(path, m_color, m_width, m_height);
}

// The whole picture must fit at x, y: a row passing sheetWidth would run on into the sheet's next
// row.
void CPreview::blit(std::vector<uint32_t>& sheet, int sheetWidth, int x, int y) const
{
    for (int row = 0; row < m_height; ++row)
        std::copy(m_color.begin() + row * m_width, m_color.begin() + (row + 1) * m_width,
                  sheet.begin() + (size_t(y + row) * size_t(sheetWidth) + size_t(x)));
}

// Expects width * height pixels as 0xAARRGGBB and writes them as opaque RGBA: 0x00804020 becomes
// 80 40 20 FF.
bool savePicture(const std::string& path, const std::vector<uint32_t>& argb, int width, int height)
{
    std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < argb.size(); ++i)
    {
        rgba[i * 4 + 0] = channelOf(argb[i], 16);
        rgba[i * 4 + 1] = channelOf(argb[i], 8);
        rgba[i * 4 + 2] = channelOf(argb[i], 0);
        rgba[i * 4 + 3] = 255;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 tells libpng that the rows follow each other without gaps.
    return png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) != 0;
}
