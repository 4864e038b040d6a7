#pragma once

// Meshes: data channels stored as a "MESH" chunk, compiled into one vertex
// and one index buffer and drawn as indexed primitive groups.

#include <cstdint>
#include <memory>
#include <vector>

#include "file/data_stream.h"
#include "math/vector.h"
#include "scene/object.h"

class CMaterial;
class IVertexArray;
class IIndexArray;
class CVertexArray;
class CIndexArray;
class CVertexBuffer;
class CIndexBuffer;

constexpr int32_t TAG_MESH = makeTag("MESH");
constexpr int32_t TAG_MESH_POSITIONS = makeTag("MDPO");
constexpr int32_t TAG_MESH_NORMALS = makeTag("MDNO");
constexpr int32_t TAG_MESH_TEXCOORDS = makeTag("MDTC");
constexpr int32_t TAG_MESH_INDICES = makeTag("MDIN");
constexpr int32_t TAG_MESH_COLORS = makeTag("MDCO");
constexpr int32_t TAG_MESH_PRIMITIVES = makeTag("MDPR");

// Highest texture-coordinate set a vertex can carry.
constexpr uint32_t MESH_MAX_TEXTURE_SET = 7;

// Primitive types, with Direct3D's numbers.
enum
{
    PRIMITIVE_POINTLIST = 1,
    PRIMITIVE_LINELIST = 2,
    PRIMITIVE_LINESTRIP = 3,
    PRIMITIVE_TRIANGLELIST = 4,
    PRIMITIVE_TRIANGLESTRIP = 5,
    PRIMITIVE_TRIANGLEFAN = 6
};

struct CPrimitiveGroup
{
    int32_t start = 0; // first index
    int32_t count = 0; // primitives
    int32_t type = 0;
    CMaterial* material = nullptr; // null: the mesh's default material

    // Indices the group reads; -1 for an unknown type or a negative count.
    int64_t indexSpan() const;
};

class IMeshChannel : public ISerializable
{
public:
    virtual uint32_t vertexFormatBits() const = 0;
    virtual uint8_t texSetMask() const = 0;
    virtual uint32_t vertexCount() const = 0;
    virtual uint32_t indexCount() const = 0;
    virtual bool needsVertexReadBack() const = 0;
    virtual bool needsDynamicIndices() const = 0;
    // Writes the channel's elements into the locked arrays (either may be
    // null) or appends its groups. The six kinds share this one.
    virtual void fill(IVertexArray* vertices, IIndexArray* indices,
                      std::vector<CPrimitiveGroup>& groups);
};

// A channel that rewrites vertices after compile. Nothing implements it yet.
class IMeshDynamic : public IMeshChannel
{
public:
    virtual bool wantsVertexCopy() const = 0;
    virtual bool wantsIndexCopy() const = 0;
    // Rewrites the locked arrays (the index array may be null).
    virtual void refresh(int32_t argument, IVertexArray* vertices, IIndexArray* indices) = 0;
};

// The array channels share this: an element count and the array, read from
// the file in one block. A count whose elements do not fit in what is left
// of the chunk fails the load; a failed load leaves the channel empty.
template <typename TElement>
class CMeshArrayChannel : public IMeshChannel
{
public:
    CMeshArrayChannel() = default;
    CMeshArrayChannel(const CMeshArrayChannel&) = delete;
    CMeshArrayChannel& operator=(const CMeshArrayChannel&) = delete;

    uint32_t count() const { return m_count; }
    const TElement* data() const { return m_elements.get(); }
    // False when the array cannot be allocated; the channel is then empty.
    bool assign(const TElement* elements, uint32_t count);

    uint32_t vertexFormatBits() const override { return 0; }
    uint8_t texSetMask() const override { return 0; }
    uint32_t vertexCount() const override { return 0; }
    uint32_t indexCount() const override { return 0; }
    bool needsVertexReadBack() const override { return false; }
    bool needsDynamicIndices() const override { return false; }

protected:
    // Reads int32 count, then (after readExtra) the elements.
    bool loadArray(IDataStream* stream, int32_t elementBytes);
    bool saveArray(IDataStream* stream, int32_t elementBytes);
    virtual bool readExtra(IDataStream*) { return true; }
    virtual bool writeExtra(IDataStream*) { return true; }

    uint32_t m_count = 0;
    std::unique_ptr<TElement[]> m_elements;
};

class CMeshPositions : public CMeshArrayChannel<CVector3>
{
public:
    int32_t classTag() const override { return TAG_MESH_POSITIONS; }
    bool load(IDataStream* stream) override { return loadArray(stream, 12); }
    bool save(IDataStream* stream) override { return saveArray(stream, 12); }
    uint32_t vertexFormatBits() const override;
    uint32_t vertexCount() const override { return count(); }
};

class CMeshNormals : public CMeshArrayChannel<CVector3>
{
public:
    int32_t classTag() const override { return TAG_MESH_NORMALS; }
    bool load(IDataStream* stream) override { return loadArray(stream, 12); }
    bool save(IDataStream* stream) override { return saveArray(stream, 12); }
    uint32_t vertexFormatBits() const override;
    uint32_t vertexCount() const override { return count(); }
};

struct CTexCoord
{
    float u = 0.0f, v = 0.0f;
};

// A set above MESH_MAX_TEXTURE_SET fails the load.
class CMeshTexCoords : public CMeshArrayChannel<CTexCoord>
{
public:
    int32_t classTag() const override { return TAG_MESH_TEXCOORDS; }
    bool load(IDataStream* stream) override { return loadArray(stream, 8); }
    bool save(IDataStream* stream) override { return saveArray(stream, 8); }
    uint8_t texSetMask() const override { return uint8_t(1u << m_set); }
    uint32_t vertexCount() const override { return count(); }
    uint8_t set() const { return m_set; }
    bool setSet(uint8_t set);

protected:
    bool readExtra(IDataStream* stream) override;
    bool writeExtra(IDataStream* stream) override;

private:
    uint8_t m_set = 0;
};

class CMeshIndices : public CMeshArrayChannel<uint16_t>
{
public:
    int32_t classTag() const override { return TAG_MESH_INDICES; }
    bool load(IDataStream* stream) override { return loadArray(stream, 2); }
    bool save(IDataStream* stream) override { return saveArray(stream, 2); }
    uint32_t indexCount() const override { return count(); }
};

// Diffuse colours when the flag is non-zero, else specular; 0xAARRGGBB.
class CMeshColors : public CMeshArrayChannel<uint32_t>
{
public:
    int32_t classTag() const override { return TAG_MESH_COLORS; }
    bool load(IDataStream* stream) override { return loadArray(stream, 4); }
    bool save(IDataStream* stream) override { return saveArray(stream, 4); }
    uint32_t vertexFormatBits() const override;
    uint32_t vertexCount() const override { return count(); }
    bool isDiffuse() const { return m_diffuse != 0; }
    void setDiffuse(bool diffuse) { m_diffuse = diffuse ? 1 : 0; }

protected:
    bool readExtra(IDataStream* stream) override;
    bool writeExtra(IDataStream* stream) override;

private:
    uint8_t m_diffuse = 1;
};

// The primitive groups, each with a material of its own (which this channel
// owns). A group whose material does not load gets none.
class CMeshPrimitives : public IMeshChannel
{
public:
    CMeshPrimitives() = default;
    CMeshPrimitives(const CMeshPrimitives&) = delete;
    CMeshPrimitives& operator=(const CMeshPrimitives&) = delete;
    ~CMeshPrimitives() override;

    int32_t classTag() const override { return TAG_MESH_PRIMITIVES; }
    bool load(IDataStream* stream) override;
    bool save(IDataStream* stream) override;
    uint32_t vertexFormatBits() const override { return 0; }
    uint8_t texSetMask() const override { return 0; }
    uint32_t vertexCount() const override { return 0; }
    uint32_t indexCount() const override { return 0; }
    bool needsVertexReadBack() const override { return false; }
    bool needsDynamicIndices() const override { return false; }

    const std::vector<CPrimitiveGroup>& groups() const { return m_groups; }
    // The channel takes ownership of the group's material.
    void addGroup(const CPrimitiveGroup& group) { m_groups.push_back(group); }

private:
    void destroyMaterials();

    std::vector<CPrimitiveGroup> m_groups;
};

// What compile builds from the channels: the vertex-format flags (with the
// buffer usage bits), the texture-set count, the counts, the index usage and
// whether CPU copies are kept.
struct CMeshLayout
{
    uint32_t format = 0;
    uint32_t textureSets = 0;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    uint32_t indexUsage = 0;
    bool keepVertexCopy = false;
    bool keepIndexCopy = false;
};

class CMesh : public IObject
{
public:
    CMesh();
    CMesh(const CMesh&) = delete;
    CMesh& operator=(const CMesh&) = delete;
    ~CMesh() override;

    int32_t classTag() const override { return TAG_MESH; }
    bool isA(int32_t tag) const override { return tag == TAG_MESH || tag == TAG_OBJECT; }
    // The body: int32 n, n channel chunks (other tags stepped over), int32 m,
    // m further chunks (stepped over). After a channel that fails, the rest
    // is still read and the result is false.
    bool load(IDataStream* stream) override;
    bool save(IDataStream* stream) override;
    // Drops the materials, the copy flags and the CPU copies; the buffers,
    // channels and groups stay.
    void reset() override;
    void clear() override;
    // Builds the vertex and the index buffer from the channels and fills
    // them; run again, it releases what the last run built first. Vertex
    // fields no channel fills read zero. False, with nothing to draw, when
    // the layout is refused or a buffer cannot be made.
    bool compile() override;
    // Lets the dynamic channels rewrite the compiled arrays; kept copies are
    // uploaded again afterwards.
    void refresh(int32_t argument) override;
    void prePass(int32_t) override {}
    // Mode 2 draws each group with its material; nothing without indices.
    void draw(int32_t pass, int32_t mode, const CTransform* world) override;

    // The mesh takes ownership of the channel.
    virtual void addChannel(IMeshChannel* channel);
    virtual void addDynamic(IMeshDynamic* channel);

    // False when the channels cannot make a mesh: no vertex-format bit, no
    // vertices, an index at or past the vertex count, a group reading past
    // the indices or a group type outside 1-6.
    bool getLayout(CMeshLayout& out) const;

    void setMaterial(CMaterial* material) { m_defaultMaterial = material; }
    void setOverrideMaterial(CMaterial* material) { m_overrideMaterial = material; }
    void setExtraMaterial(CMaterial* material) { m_extraMaterial = material; }
    CMaterial* getMaterial() const { return m_defaultMaterial; }

    size_t channelCount() const { return m_channels.size(); }
    IMeshChannel* getChannel(size_t i) const { return m_channels[i].get(); }
    const std::vector<CPrimitiveGroup>& getGroups() const { return m_groups; }
    bool isCompiled() const { return m_compiled; }
    CVertexBuffer* getVertexBuffer() const { return m_vertexBuffer.get(); }
    CIndexBuffer* getIndexBuffer() const { return m_indexBuffer.get(); }
    CVertexArray* getVertexCopy() const { return m_vertexCopy.get(); }
    CIndexArray* getIndexCopy() const { return m_indexCopy.get(); }

private:
    // Frees the buffers and copies of the last compile and its groups.
    void releaseCompiled();
    // Copies the kept CPU arrays into the device buffers.
    bool uploadCopies();

    CMaterial* m_defaultMaterial = nullptr;
    CMaterial* m_overrideMaterial = nullptr;
    CMaterial* m_extraMaterial = nullptr;
    bool m_keepVertexCopy = false;
    bool m_keepIndexCopy = false;
    bool m_compiled = false;
    IVertexArray* m_vertexTarget = nullptr;
    IIndexArray* m_indexTarget = nullptr;
    std::unique_ptr<CVertexBuffer> m_vertexBuffer;
    std::unique_ptr<CIndexBuffer> m_indexBuffer;
    std::unique_ptr<CVertexArray> m_vertexCopy;
    std::unique_ptr<CIndexArray> m_indexCopy;
    std::vector<std::unique_ptr<IMeshChannel>> m_channels;
    std::vector<std::unique_ptr<IMeshDynamic>> m_dynamicChannels;
    std::vector<CPrimitiveGroup> m_groups;
};

// The group material's file form: int32 id, 0 for none, else a "MATE" chunk.
// read gives false only when the stream cannot be stepped past the reference;
// a material that does not load (another tag, a body that fails) leaves *out
// null and the stream's error flag clear.
bool readMaterialReference(IDataStream* stream, CMaterial** out);
bool writeMaterialReference(IDataStream* stream, CMaterial* material);
void destroyMaterial(CMaterial* material);
