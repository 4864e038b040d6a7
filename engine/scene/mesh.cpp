/*
 * Reads, writes, compiles and draws a mesh built from typed channels. IObject::create reads the
 * chunk and CMesh::load turns each stored channel chunk with a known tag into a channel object.
 * compile asks getLayout for the combined size and format, creates the buffers, and lets the
 * static channels fill them and hand over their primitive groups. Dynamic channels write later,
 * through refresh, which like drawing has no buffers to work on until compile has succeeded. When
 * a memory copy is kept, the write targets point at the copy and uploadCopies carries its bytes to
 * the device buffer.
 */
#include "scene/mesh.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "math/transform.h"
#include "mesh_draw.h"
#include "mesh_fill.h"
#include "render/renderer.h"
#include "render/vertex_buffer.h"

// Channel arrays travel as raw little-endian bytes.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "raw channel I/O assumes a little-endian host");
// Whole arrays are read and written in one call, so padding inside either type would shift the
// elements after the first.
static_assert(sizeof(CVector3) == 12 && sizeof(CTexCoord) == 8, "packed channel elements");

namespace
{

// Null stands for an unknown tag as well as for failed allocation. CMesh::load treats both alike
// and steps over the chunk.
IMeshChannel* createChannel(int32_t tag)
{
    switch (tag)
    {
        case TAG_MESH_TEXCOORDS:
            return new (std::nothrow) CMeshTexCoords;
        case TAG_MESH_INDICES:
            return new (std::nothrow) CMeshIndices;
        case TAG_MESH_COLORS:
            return new (std::nothrow) CMeshColors;
        case TAG_MESH_NORMALS:
            return new (std::nothrow) CMeshNormals;
        case TAG_MESH_POSITIONS:
            return new (std::nothrow) CMeshPositions;
        case TAG_MESH_PRIMITIVES:
            return new (std::nothrow) CMeshPrimitives;
        default:
            return nullptr;
    }
}

// After a body that failed to load inside a sound chunk frame: the stream
// stands at the chunk's end, so the error belongs to the body alone.
bool settleAfterBody(IDataStream* stream, const ChunkHeader& header)
{
    // Any other position means the frame itself is in doubt, so the error flag is left as it is
    // and the caller decides whether to skip or stop.
    if (stream->tell() != header.end)
        return false;
    stream->clearFailed();
    return true;
}

} // namespace

// Tells how many indices a group reads, or -1 for a negative count or an unknown type. The
// arithmetic is 64-bit because 1,000,000,000 triangles in a list need 3,000,000,000 indices, more
// than an int32 holds. getLayout uses the result to keep groups inside the index buffer.
int64_t CPrimitiveGroup::indexSpan() const
{
    if (count < 0)
        return -1;
    const int64_t n = count;
    switch (type)
    {
        case PRIMITIVE_POINTLIST:
            return n;
        case PRIMITIVE_LINELIST:
            return 2 * n;
        case PRIMITIVE_LINESTRIP:
            // The first line takes two indices and each further one adds one, so 4 lines need 5.
            // An empty strip must give 0, not 1.
            return n ? n + 1 : 0;
        case PRIMITIVE_TRIANGLELIST:
            return 3 * n;
        case PRIMITIVE_TRIANGLESTRIP:
        case PRIMITIVE_TRIANGLEFAN:
            // The first triangle takes three indices and each further one adds one, so 3 triangles
            // need 5, and none need 0.
            return n ? n + 2 : 0;
        default:
            return -1;
    }
}

// ---- channels ----------------------------------------------------------------

void IMeshChannel::fill(IVertexArray* vertices, IIndexArray* indices,
                        std::vector<CPrimitiveGroup>& groups)
{
    // Primitive channels append copies of their groups here. The copies share the material
    // pointers, which the channel goes on owning.
    fillChannel(*this, vertices, indices, groups);
}

// Replaces the contents with a private copy of the caller's elements. The old array is freed
// first, so a failed call leaves the channel empty, and the source must not be the channel's own
// array.
template <typename TElement>
bool CMeshArrayChannel<TElement>::assign(const TElement* elements, uint32_t count)
{
    m_elements.reset();
    m_count = 0;
    if (count == 0)
        return true;
    if (!elements)
        return false;
    m_elements.reset(new (std::nothrow) TElement[count]);
    if (!m_elements)
        return false;
    std::copy(elements, elements + count, m_elements.get());
    m_count = count;
    return true;
}

// Reads the count, then whatever the channel kind stores through readExtra, then the elements as
// one block. The old contents go first, so after a failure the channel holds no elements.
template <typename TElement>
bool CMeshArrayChannel<TElement>::loadArray(IDataStream* stream, int32_t elementBytes)
{
    m_elements.reset();
    m_count = 0;
    if (!stream)
        return false;
    const int32_t count = stream->readInt();
    if (stream->failed() || !readExtra(stream))
        return false;
    // The product is taken in 64 bits so that a huge count cannot wrap and pass: 400,000,000
    // elements of 12 bytes make 4,800,000,000, which would shrink to 505,032,704 in 32 bits.
    if (count < 0 || int64_t(count) * elementBytes > int64_t(stream->chunkRemaining()))
    {
        stream->setFailed();
        return false;
    }
    if (count == 0)
        return true;
    // The count is bounded by the chunk, but the chunk may still be large.
    std::unique_ptr<TElement[]> elements(new (std::nothrow) TElement[size_t(count)]);
    if (!elements)
        return false;
    const int32_t bytes = count * elementBytes;
    if (stream->read(elements.get(), bytes) != bytes)
    {
        stream->setFailed();
        return false;
    }
    // The array is adopted only after a full read, so a short one never leaves half-filled
    // elements behind.
    m_elements = std::move(elements);
    m_count = uint32_t(count);
    return true;
}

template <typename TElement>
bool CMeshArrayChannel<TElement>::saveArray(IDataStream* stream, int32_t elementBytes)
{
    // Same order as loadArray: count, extra field, elements. An empty channel still writes its
    // extra field, because loadArray reads it before it looks at a zero count.
    if (!stream || !stream->writeInt(int(m_count)) || !writeExtra(stream))
        return false;
    const int32_t bytes = int32_t(m_count) * elementBytes;
    if (bytes && stream->write(m_elements.get(), bytes) != bytes)
    {
        stream->setFailed();
        return false;
    }
    return true;
}

// The template bodies live in this source file, so each element type used elsewhere has to be
// instantiated here. A channel with a new element type needs its own line or it will not link.
template class CMeshArrayChannel<CVector3>;
template class CMeshArrayChannel<CTexCoord>;
template class CMeshArrayChannel<uint16_t>;
template class CMeshArrayChannel<uint32_t>;

uint32_t CMeshPositions::vertexFormatBits() const
{
    return VF_XYZ;
}

uint32_t CMeshNormals::vertexFormatBits() const
{
    return VF_NORMAL;
}

// An out-of-range set is refused and the old one stays. readExtra applies the same limit to stored
// data.
bool CMeshTexCoords::setSet(uint8_t set)
{
    if (set > MESH_MAX_TEXTURE_SET)
        return false;
    m_set = set;
    return true;
}

bool CMeshTexCoords::readExtra(IDataStream* stream)
{
    const uint8_t set = stream->readByte();
    if (stream->failed())
        return false;
    // Marking the stream as failed makes loadArray give up before it reads any elements.
    if (set > MESH_MAX_TEXTURE_SET)
    {
        stream->setFailed();
        return false;
    }
    m_set = set;
    return true;
}

bool CMeshTexCoords::writeExtra(IDataStream* stream)
{
    return stream->writeByte(m_set);
}

uint32_t CMeshColors::vertexFormatBits() const
{
    // The same flag steers fillChannel, so the field reserved here is the one the colours are
    // written to.
    return m_diffuse ? VF_DIFFUSE : VF_SPECULAR;
}

bool CMeshColors::readExtra(IDataStream* stream)
{
    const uint8_t flag = stream->readByte();
    if (stream->failed())
        return false;
    m_diffuse = flag;
    return true;
}

bool CMeshColors::writeExtra(IDataStream* stream)
{
    return stream->writeByte(m_diffuse);
}

// The groups hold plain pointers, so the materials have to be freed by hand. A mesh that compiled
// this channel has copies of those pointers and must drop them no later than the channel goes.
CMeshPrimitives::~CMeshPrimitives()
{
    destroyMaterials();
}

// The pointers are nulled so that a second call before the groups are cleared frees nothing twice.
void CMeshPrimitives::destroyMaterials()
{
    for (CPrimitiveGroup& g : m_groups)
    {
        destroyMaterial(g.material);
        g.material = nullptr;
    }
}

bool CMeshPrimitives::load(IDataStream* stream)
{
    // The old materials go before the vector is cleared, since clearing it would only lose their
    // pointers.
    destroyMaterials();
    m_groups.clear();
    if (!stream)
        return false;
    const int32_t count = stream->readInt();
    if (stream->failed())
        return false;
    // Every record holds at least its four int32 fields.
    if (count < 0 || int64_t(count) * 16 > int64_t(stream->chunkRemaining()))
    {
        stream->setFailed();
        return false;
    }
    // Grown as records arrive: each needs its bytes in the stream.
    std::vector<CPrimitiveGroup> groups;
    bool ok = true;
    for (int32_t i = 0; i < count && ok; ++i)
    {
        CPrimitiveGroup g;
        g.start = stream->readInt();
        g.count = stream->readInt();
        // The type is taken as four raw bytes and any value is accepted here. indexSpan answers -1
        // for a kind it does not know, and getLayout then refuses a mesh that has indices.
        ok = stream->read(&g.type, 4) == 4;
        // A material that does not load still gives true with a null pointer, so the group is kept
        // and can draw with the default material. On false g.material is left null, so dropping g
        // loses nothing.
        if (!ok || stream->failed() || !readMaterialReference(stream, &g.material))
            ok = false;
        else
            groups.push_back(g);
    }
    if (!ok)
    {
        // The groups read so far are still local and their pointers are plain, so their materials
        // must be freed before the vector goes.
        for (CPrimitiveGroup& g : groups)
            destroyMaterial(g.material);
        stream->setFailed();
        return false;
    }
    m_groups.swap(groups);
    return true;
}

bool CMeshPrimitives::save(IDataStream* stream)
{
    if (!stream || !stream->writeInt(int(m_groups.size())))
        return false;
    for (const CPrimitiveGroup& g : m_groups)
    {
        if (!stream->writeInt(g.start) || !stream->writeInt(g.count) || !stream->writeInt(g.type) ||
            !writeMaterialReference(stream, g.material))
            return false;
    }
    return true;
}

// ---- the object factory ----------------------------------------------------------

IObject* IObject::create(IDataStream* stream)
{
    // The caller owns the returned mesh. Null alone does not mean the stream is broken: a foreign
    // chunk gives null too, which is why CNode::load also looks at the stream's error flag.
    if (!stream || stream->failed())
        return nullptr;
    ChunkHeader header;
    if (stream->readChunkHeader(&header) < 0)
        return nullptr;
    if (header.tag != TAG_MESH)
    {
        stream->skipChunk(&header);
        return nullptr;
    }
    CMesh* mesh = new (std::nothrow) CMesh;
    if (mesh && mesh->loadChunkBody(stream, header))
        return mesh;
    delete mesh;
    // Covers failed allocation as well: the body was then not read, so the stream normally stands
    // short of the chunk's end and skipChunk moves it there.
    if (!settleAfterBody(stream, header))
        stream->skipChunk(&header);
    return nullptr;
}

// ---- the mesh --------------------------------------------------------------------

CMesh::CMesh() = default;

CMesh::~CMesh() = default;

// Reads a count and that many channel chunks, then a second count and chunks that are only stepped
// over. Channels are appended to those already present; nothing is cleared first.
bool CMesh::load(IDataStream* stream)
{
    if (!stream)
        return false;
    bool result = true;
    const int32_t n = stream->readInt();
    if (stream->failed() || n < 0)
        return false;
    for (int32_t i = 0; i < n; ++i)
    {
        ChunkHeader header;
        if (stream->readChunkHeader(&header) < 0)
            return false;
        std::unique_ptr<IMeshChannel> channel(createChannel(header.tag));
        if (!channel)
        {
            if (!stream->skipChunk(&header))
                return false;
            continue;
        }
        if (channel->loadChunkBody(stream, header))
        {
            m_channels.push_back(std::move(channel));
            continue;
        }
        // One damaged channel makes the final result false, but the rest is still read so that the
        // stream passes the whole body. IObject::create then discards the mesh.
        result = false;
        if (!settleAfterBody(stream, header))
            return false;
    }
    // save writes the dynamic channels in this second list. Their chunks are skipped here, so
    // dynamic channels have to come from addDynamic.
    const int32_t m = stream->readInt();
    if (stream->failed() || m < 0)
        return false;
    for (int32_t i = 0; i < m; ++i)
    {
        ChunkHeader header;
        if (stream->readChunkHeader(&header) < 0 || !stream->skipChunk(&header))
            return false;
    }
    return result;
}

// The order of the two counted lists is what load expects. The second count is written even when
// it is zero, because load reads it in every case.
bool CMesh::save(IDataStream* stream)
{
    if (!stream || !stream->writeInt(int(m_channels.size())))
        return false;
    for (auto& c : m_channels)
        if (!c->writeChunk(stream))
            return false;
    if (!stream->writeInt(int(m_dynamicChannels.size())))
        return false;
    for (auto& c : m_dynamicChannels)
        if (!c->writeChunk(stream))
            return false;
    return true;
}

// Materials are only forgotten here, not freed. Device buffers and the compiled flag stay, but
// with the targets gone refresh does nothing until the next compile.
void CMesh::reset()
{
    m_defaultMaterial = m_overrideMaterial = m_extraMaterial = nullptr;
    m_keepVertexCopy = m_keepIndexCopy = false;
    m_vertexTarget = nullptr;
    m_indexTarget = nullptr;
    m_vertexCopy.reset();
    m_indexCopy.reset();
}

void CMesh::clear()
{
    // The groups' materials belong to the primitive channels going here.
    m_groups.clear();
    m_channels.clear();
    m_dynamicChannels.clear();
    reset();
}

// Takes ownership; null is ignored. The buffers do not change until the next compile.
void CMesh::addChannel(IMeshChannel* channel)
{
    if (channel)
        m_channels.emplace_back(channel);
}

void CMesh::addDynamic(IMeshDynamic* channel)
{
    if (channel)
        m_dynamicChannels.emplace_back(channel);
}

// Works out what compile has to create without changing the mesh. It gives false when no channel
// brings a vertex field or a vertex, or when an index or group would reach outside the buffers.
bool CMesh::getLayout(CMeshLayout& out) const
{
    out = CMeshLayout();
    uint32_t format = 0, vertexCount = 0, indexCount = 0;
    uint8_t mask = 0;
    bool readBack = false, dynamicIndices = false;
    bool keepVertexCopy = m_keepVertexCopy, keepIndexCopy = m_keepIndexCopy;
    auto gather = [&](const IMeshChannel& c)
    {
        format |= c.vertexFormatBits();
        mask |= c.texSetMask();
        // The longest channel decides: channels of 100 and 80 vertices give 100, and compile
        // zeroes what the shorter one leaves unwritten.
        vertexCount = std::max(vertexCount, c.vertexCount());
        indexCount = std::max(indexCount, c.indexCount());
        readBack = readBack || c.needsVertexReadBack();
        dynamicIndices = dynamicIndices || c.needsDynamicIndices();
    };
    for (const auto& c : m_channels)
        gather(*c);
    for (const auto& c : m_dynamicChannels)
    {
        gather(*c);
        keepVertexCopy = keepVertexCopy || c->wantsVertexCopy();
        keepIndexCopy = keepIndexCopy || c->wantsIndexCopy();
    }
    if (format == 0 || vertexCount == 0)
        return false;

    // Indices and groups must stay inside what the buffers will hold.
    for (const auto& c : m_channels)
    {
        if (const auto* indices = dynamic_cast<const CMeshIndices*>(c.get()))
        {
            // Checked against the final vertex count, which is why this needs a second pass over
            // the channels. With 24 vertices the highest index allowed is 23.
            for (uint32_t i = 0; i < indices->count(); ++i)
                if (indices->data()[i] >= vertexCount)
                    return false;
        }
        else if (const auto* primitives = dynamic_cast<const CMeshPrimitives*>(c.get()))
        {
            if (indexCount == 0)
                continue; // such a mesh draws no groups
            for (const CPrimitiveGroup& g : primitives->groups())
            {
                // A list of 10 triangles starting at 6 spans 30 indices and needs an indexCount of
                // at least 36. The sum is 64-bit so that a large start cannot wrap below the
                // limit.
                const int64_t span = g.indexSpan();
                if (span < 0 || g.start < 0 || int64_t(g.start) + span > int64_t(indexCount))
                    return false;
            }
        }
    }

    // Counts up to the highest set in use, gaps included: a mask of binary 101 gives 3 sets, and
    // set 1 exists although no channel writes it.
    uint32_t sets = 0;
    while (mask >> sets)
        ++sets;
    // The buffer may be write-only when nobody reads vertices back, or when reading is served by
    // the memory copy.
    if (keepVertexCopy || !readBack)
        format |= VF_WRITEONLY;
    out.format = format;
    out.textureSets = sets;
    out.vertexCount = vertexCount;
    out.indexCount = indexCount;
    // A kept copy takes precedence over the dynamic flag, since channels then write to the copy
    // and the buffer itself is only written by uploadCopies.
    out.indexUsage = keepIndexCopy ? VF_WRITEONLY : dynamicIndices ? VF_DYNAMIC : 0;
    out.keepVertexCopy = keepVertexCopy;
    out.keepIndexCopy = keepIndexCopy;
    return true;
}

// Builds everything anew from the channels and may be called again after they change. Each failure
// after the old state is released leaves the mesh uncompiled, with channels and materials
// untouched.
bool CMesh::compile()
{
    releaseCompiled();
    CMeshLayout layout;
    if (!g_renderer || !getLayout(layout))
        return false;
    // The copy flags only ever turn on.
    m_keepVertexCopy = layout.keepVertexCopy;
    m_keepIndexCopy = layout.keepIndexCopy;

    // The copy is laid out as the buffer, without the buffer's usage bit.
    const uint32_t copyFormat = layout.format & ~uint32_t(VF_WRITEONLY);
    if (m_keepVertexCopy)
    {
        m_vertexCopy.reset(new (std::nothrow) CVertexArray);
        if (!m_vertexCopy ||
            !m_vertexCopy->create(layout.vertexCount, copyFormat, layout.textureSets, 0))
            return releaseCompiled(), false;
    }
    m_vertexBuffer.reset(g_renderer->createVertexBuffer(
        CVertexFormat{layout.vertexCount, layout.format, layout.textureSets, 0}));
    if (!m_vertexBuffer)
        return releaseCompiled(), false;
    // Everything that writes vertices goes through this pointer and need not know whether a copy
    // exists. The cast gives both arms one type.
    m_vertexTarget =
        m_keepVertexCopy ? static_cast<IVertexArray*>(m_vertexCopy.get()) : m_vertexBuffer.get();

    // Without indices no index buffer is made. compile can still succeed, but draw then submits no
    // groups.
    if (layout.indexCount > 0)
    {
        if (m_keepIndexCopy)
        {
            m_indexCopy.reset(new (std::nothrow) CIndexArray);
            if (!m_indexCopy || !m_indexCopy->create(layout.indexCount, false))
                return releaseCompiled(), false;
        }
        m_indexBuffer.reset(
            g_renderer->createIndexBuffer(layout.indexCount, layout.indexUsage, false));
        if (!m_indexBuffer)
            return releaseCompiled(), false;
        m_indexTarget =
            m_keepIndexCopy ? static_cast<IIndexArray*>(m_indexCopy.get()) : m_indexBuffer.get();
    }

    // A buffer holds whatever its memory held: fields no channel writes, and
    // vertices past a shorter channel, must not draw garbage.
    uint8_t* vertices = m_vertexTarget->lock(0, 0);
    uint8_t* indices = m_indexTarget ? m_indexTarget->lock(0, 0) : nullptr;
    if (!vertices || (m_indexTarget && !indices))
    {
        m_vertexTarget->unlock();
        if (m_indexTarget)
            m_indexTarget->unlock();
        return releaseCompiled(), false;
    }
    std::memset(vertices, 0, size_t(m_vertexTarget->getStride()) * layout.vertexCount);
    if (indices)
        std::memset(indices, 0, size_t(m_indexTarget->getIndexSize()) * layout.indexCount);
    // Channels run in the order they were added, so a later one of the same kind overwrites the
    // earlier. Dynamic channels counted towards the layout but do not write here; fields only they
    // supply stay zero until refresh.
    for (const auto& c : m_channels)
        c->fill(m_vertexTarget, m_indexTarget, m_groups);
    m_vertexTarget->unlock();
    if (m_indexTarget)
        m_indexTarget->unlock();

    // Must follow the unlocks above, because uploadCopies locks the copies again.
    if (!uploadCopies())
        return releaseCompiled(), false;
    m_compiled = true;
    return true;
}

// Does nothing and succeeds when no copy is kept, so callers need not ask first.
bool CMesh::uploadCopies()
{
    if (m_vertexCopy && m_vertexBuffer)
    {
        // The size comes from the copy alone. That holds for the buffer because compile gives both
        // the same fields, texture sets and count: 24 vertices of 32 bytes move 768 bytes.
        const size_t bytes = size_t(m_vertexCopy->getStride()) * m_vertexCopy->getVertexCount();
        uint8_t* to = m_vertexBuffer->lock(0, 0);
        const uint8_t* from = m_vertexCopy->lock(0, 0);
        if (to && from)
            std::memcpy(to, from, bytes);
        m_vertexCopy->unlock();
        m_vertexBuffer->unlock();
        if (!to || !from)
            return false;
    }
    if (m_indexCopy && m_indexBuffer)
    {
        const size_t bytes = size_t(m_indexCopy->getIndexSize()) * m_indexCopy->getIndexCount();
        uint8_t* to = m_indexBuffer->lock(0, 0);
        const uint8_t* from = m_indexCopy->lock(0, 0);
        if (to && from)
            std::memcpy(to, from, bytes);
        m_indexCopy->unlock();
        m_indexBuffer->unlock();
        if (!to || !from)
            return false;
    }
    return true;
}

// The targets are cleared along with the buffers and copies they point into. The keep-copy flags
// stay on for the next compile.
void CMesh::releaseCompiled()
{
    m_compiled = false;
    m_vertexTarget = nullptr;
    m_indexTarget = nullptr;
    m_vertexBuffer.reset();
    m_indexBuffer.reset();
    m_vertexCopy.reset();
    m_indexCopy.reset();
    // The groups point at materials their channels own; they are copied
    // again by the next compile.
    m_groups.clear();
}

void CMesh::refresh(int32_t argument)
{
    if (m_dynamicChannels.empty() || !m_compiled || !m_vertexTarget)
        return;
    const bool vertices = m_vertexTarget->lock(0, 0) != nullptr;
    // A failed index lock does not stop the refresh: the channels get a null index array and can
    // still update vertices. A failed vertex lock skips them all.
    const bool indices = m_indexTarget && m_indexTarget->lock(0, 0);
    if (vertices)
        for (const auto& c : m_dynamicChannels)
            c->refresh(argument, m_vertexTarget, indices ? m_indexTarget : nullptr);
    // Unlocked before uploadCopies, which takes its own locks on the same copies.
    m_vertexTarget->unlock();
    if (m_indexTarget)
        m_indexTarget->unlock();
    // What the channels wrote into the copies reaches the device too.
    if (vertices)
        uploadCopies();
}

void CMesh::draw(int32_t, int32_t mode, const CTransform* world)
{
    if (!g_renderer)
        return;
    // The matrix is set in every mode.
    if (world)
        g_renderer->setMatrix(D3DTS_WORLD, *world);
    // A mesh that is not compiled or has no index buffer ends here, having set at most the matrix.
    // With a null world the renderer keeps the matrix it had.
    if (mode != 2 || !m_compiled || !m_vertexBuffer || !m_indexBuffer)
        return;
    g_renderer->setIndexBuffer(m_indexBuffer.get());
    g_renderer->setVertexBuffer(m_vertexBuffer.get());
    g_renderer->setVertexShader(nullptr);
    drawGroups(*g_renderer, m_groups, m_overrideMaterial, m_defaultMaterial, m_extraMaterial);
}
