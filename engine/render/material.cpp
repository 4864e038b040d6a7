/*
 * Holds four lists of renderer settings: render states, texture stage states, textures and
 * transforms. Applying a material sends them to the renderer in that order and keeps what the
 * renderer's caches held before; restoring sends the kept values back, so it belongs after an
 * apply. The same four lists travel through a chunk stream, with an id in front when a material is
 * written as a reference. Living materials are linked in one global list, which lets a texture
 * about to be destroyed be cleared from all of them. That list, the id counter and the log flags
 * are globals without locking.
 */
#include "render/material.h"

#include "render/renderer.h"
#include "render/texture.h"
#include "system/log.h"

namespace
{

const int32_t MATE_TAG = makeTag("MATE");

// Bytes an entry takes at least in a chunk body: a count must fit in what
// is left, or a huge count would loop until memory runs out.
constexpr uint32_t RENDER_STATE_BYTES = 8;
constexpr uint32_t STAGE_STATE_BYTES = 12;
// 4 bytes for the stage, and 4 as the least a name takes, even an empty one.
constexpr uint32_t TEXTURE_BYTES = 8;
constexpr uint32_t TRANSFORM_BYTES = 4 + 52;
// The reader keeps at most this much of a texture name.
constexpr uint32_t NAME_BYTES = 256;

uint32_t g_nextId = 1;
CMaterial* g_live = nullptr;

// These hold for the whole program, not per material. Stage numbers and stage state types share
// g_loggedStageState, so a bad stage also silences a later bad type.
bool g_loggedRenderState = false;
bool g_loggedStageState = false;
bool g_loggedTextureStage = false;
bool g_loggedTransform = false;

void logOnce(bool& logged, const char* what, uint32_t value)
{
    if (logged)
        return;
    logged = true;
    logError("Material: ignoring %s %u (and any later ones)\n", what, value);
}

// Accepts view, projection, the first world matrix and the eight texture matrices; the further
// world matrices used for vertex blending are turned down.
bool validTransformType(uint32_t type)
{
    return type == D3DTS_VIEW || type == D3DTS_PROJECTION || type == D3DTS_WORLD ||
           (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7);
}

// Reads a count and checks that count entries of at least entryBytes fit.
bool readCount(IDataStream* stream, uint32_t entryBytes, uint32_t& count)
{
    count = uint32_t(stream->readInt());
    if (stream->failed())
        return false;
    // A negative remainder is tested first, since cast to unsigned it would let any count pass.
    // The product is 64-bit: 0x20000000 entries of 8 bytes would wrap to 0 in 32 bits and seem to
    // fit. A negative count in the stream becomes a huge unsigned one and is refused too.
    const int32_t remaining = stream->chunkRemaining();
    if (remaining < 0 || uint64_t(count) * entryBytes > uint64_t(remaining))
    {
        stream->setFailed();
        return false;
    }
    return true;
}

} // namespace

// The new material becomes the head of the live list; the back link lets the destructor unlink it
// without a walk.
CMaterial::CMaterial() : m_id(g_nextId), m_prevLive(nullptr), m_nextLive(g_live)
{
    // Ids start at 1 and skip 0 when they wrap: 0 means "no material" in files.
    if (++g_nextId == 0)
        g_nextId = 1;
    if (g_live)
        g_live->m_prevLive = this;
    g_live = this;
}

CMaterial::~CMaterial()
{
    // g_renderer is null before create and after release, and a material may outlive the renderer.
    if (g_renderer)
        g_renderer->forgetMaterial(this);
    if (m_prevLive)
        m_prevLive->m_nextLive = m_nextLive;
    else
        g_live = m_nextLive;
    if (m_nextLive)
        m_nextLive->m_prevLive = m_prevLive;
}

int32_t CMaterial::classTag() const
{
    return MATE_TAG;
}

// The number is not checked here: load filters what comes from a stream, and the renderer refuses
// states outside its cache.
void CMaterial::addRenderState(uint32_t state, uint32_t value)
{
    m_renderStates.push_back({state, value, 0});
}

void CMaterial::addStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    m_stageStates.push_back({stage, type, value, 0});
}

// The pointer is borrowed. The material never releases it, and forgetTexture nulls it when the
// texture goes away.
void CMaterial::addTexture(uint32_t stage, CTexture* texture)
{
    m_textures.push_back({stage, texture, nullptr});
}

void CMaterial::addTransform(uint32_t type, const CTransform& transform)
{
    m_transforms.push_back({type, transform, CTransform()});
}

// Each old value is read before the set that replaces it in the cache. A second apply without a
// restore between would save the material's own values and lose the earlier ones.
void CMaterial::apply(CRenderer* renderer)
{
    if (!renderer)
        return;
    for (RenderStateEntry& e : m_renderStates)
    {
        e.saved = renderer->getRenderState(D3DRENDERSTATETYPE(e.state));
        renderer->setRenderState(D3DRENDERSTATETYPE(e.state), e.value);
    }
    for (StageStateEntry& e : m_stageStates)
    {
        const D3DTEXTURESTAGESTATETYPE type = D3DTEXTURESTAGESTATETYPE(e.type);
        e.saved = renderer->getTextureStageState(e.stage, type);
        renderer->setTextureStageState(e.stage, type, e.value);
    }
    for (TextureEntry& e : m_textures)
    {
        e.saved = renderer->getTexture(e.stage);
        renderer->setTexture(e.stage, e.texture);
    }
    // The renderer keeps no transforms: the saved one stays the identity.
    for (TransformEntry& e : m_transforms)
        renderer->setMatrix(D3DTRANSFORMSTATETYPE(e.type), e.transform);
}

// Before any apply the saved values are still the 0, null and identity given by the add methods,
// and those would be sent.
void CMaterial::restore(CRenderer* renderer)
{
    if (!renderer)
        return;
    for (const RenderStateEntry& e : m_renderStates)
        renderer->setRenderState(D3DRENDERSTATETYPE(e.state), e.saved);
    for (const StageStateEntry& e : m_stageStates)
        renderer->setTextureStageState(e.stage, D3DTEXTURESTAGESTATETYPE(e.type), e.saved);
    for (const TextureEntry& e : m_textures)
        renderer->setTexture(e.stage, e.saved);
    for (const TransformEntry& e : m_transforms)
        renderer->setMatrix(D3DTRANSFORMSTATETYPE(e.type), e.saved);
}

// Each list is a count followed by its entries, in the order load reads them. After the first
// failure ok skips the remaining writes. The saved values are not written.
bool CMaterial::save(IDataStream* stream)
{
    if (!stream)
        return false;
    bool ok = stream->writeInt(int(m_renderStates.size()));
    for (const RenderStateEntry& e : m_renderStates)
        ok = ok && stream->writeInt(int(e.state)) && stream->writeInt(int(e.value));
    ok = ok && stream->writeInt(int(m_stageStates.size()));
    for (const StageStateEntry& e : m_stageStates)
        ok = ok && stream->writeInt(int(e.stage)) && stream->writeInt(int(e.type)) &&
             stream->writeInt(int(e.value));
    ok = ok && stream->writeInt(int(m_textures.size()));
    for (const TextureEntry& e : m_textures)
        ok = ok && stream->writeInt(int(e.stage)) &&
             stream->writeString(e.texture ? e.texture->getName() : "");
    ok = ok && stream->writeInt(int(m_transforms.size()));
    for (const TransformEntry& e : m_transforms)
        ok = ok && stream->writeInt(int(e.type)) && e.transform.save(stream);
    return ok && !stream->failed();
}

// Appends to the lists without emptying them. After an early return the entries read so far stay,
// which is why readReference deletes a material that failed.
bool CMaterial::load(IDataStream* stream)
{
    if (!stream)
        return false;
    bool result = true;

    uint32_t count = 0;
    if (!readCount(stream, RENDER_STATE_BYTES, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The whole entry is read before its range test, so a skipped one still leaves the stream
        // at the start of the next.
        const uint32_t state = uint32_t(stream->readInt());
        const uint32_t value = uint32_t(stream->readInt());
        if (stream->failed())
            return false;
        // State numbers index the renderer's caches.
        if (state >= D3DRS_COUNT)
            logOnce(g_loggedRenderState, "render state", state);
        else
            addRenderState(state, value);
    }

    if (!readCount(stream, STAGE_STATE_BYTES, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t stage = uint32_t(stream->readInt());
        const uint32_t type = uint32_t(stream->readInt());
        const uint32_t value = uint32_t(stream->readInt());
        if (stream->failed())
            return false;
        if (stage >= D3D_MAX_TEXTURE_STAGES)
            logOnce(g_loggedStageState, "texture stage", stage);
        else if (type >= D3DTSS_COUNT)
            logOnce(g_loggedStageState, "texture stage state", type);
        else
            addStageState(stage, type, value);
    }

    if (!readCount(stream, TEXTURE_BYTES, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t stage = uint32_t(stream->readInt());
        char name[NAME_BYTES + 1];
        stream->readString(name, sizeof(name));
        if (stream->failed())
            return false;
        if (stage >= D3D_MAX_TEXTURE_STAGES)
        {
            logOnce(g_loggedTextureStage, "texture stage", stage);
            continue;
        }
        // An empty name or a missing renderer counts as a texture not found: the entry is dropped
        // and load ends false, unlike an out-of-range stage, which is only logged.
        CTexture* texture = name[0] && g_renderer ? g_renderer->loadTexture(name, 1) : nullptr;
        if (texture)
            addTexture(stage, texture);
        else
            result = false; // the rest of the body is still read
    }

    if (!readCount(stream, TRANSFORM_BYTES, count))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t type = uint32_t(stream->readInt());
        CTransform transform;
        if (stream->failed() || !transform.load(stream))
            return false;
        if (!validTransformType(type))
            logOnce(g_loggedTransform, "transform type", type);
        else
            addTransform(type, transform);
    }
    return result && !stream->failed();
}

// Makes a new material on each call; the id is not looked up among living ones. Null means either
// id 0 or a failure.
CMaterial* CMaterial::readReference(IDataStream* stream)
{
    if (!stream)
        return nullptr;
    const int32_t id = stream->readInt();
    if (stream->failed() || id == 0)
        return nullptr;
    CMaterial* material = new CMaterial();
    if (!material->readChunk(stream))
    {
        delete material;
        return nullptr;
    }
    // The stored id replaces the one the constructor gave, so writing the material again gives the
    // same number.
    material->m_id = uint32_t(id);
    return material;
}

bool CMaterial::writeReference(IDataStream* stream, CMaterial* material)
{
    if (!stream)
        return false;
    if (!material)
        return stream->writeInt(0);
    return stream->writeInt(int(material->m_id)) && material->writeChunk(stream);
}

// Saved pointers are cleared as well, or a later restore would bind the destroyed texture; with
// null it leaves the stage without one.
void CMaterial::forgetTexture(CTexture* texture)
{
    if (!texture)
        return;
    for (CMaterial* m = g_live; m; m = m->m_nextLive)
        for (TextureEntry& e : m->m_textures)
        {
            if (e.texture == texture)
                e.texture = nullptr;
            if (e.saved == texture)
                e.saved = nullptr;
        }
}

CTextureMaterial::CTextureMaterial(CTexture* texture, uint32_t stage)
{
    addStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    addStageState(stage, D3DTSS_COLOROP, D3DTOP_MODULATE);
    addStageState(stage, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    addStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    addStageState(stage, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    addStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    addStageState(stage, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    addTexture(stage, texture);
}

CTextureMaterial::~CTextureMaterial() {}
