// A block of device state set while something is drawn: render states,
// texture-stage states, stage textures and transforms, each remembering the
// value it replaced. Stored in files as a "MATE" chunk.
#pragma once

#include "file/data_stream.h"
#include "math/transform.h"

#include <cstdint>
#include <vector>

class CRenderer;
class CTexture;

class CMaterial : public ISerializable
{
public:
    struct RenderStateEntry
    {
        uint32_t state;
        uint32_t value;
        uint32_t saved;
    };
    struct StageStateEntry
    {
        uint32_t stage;
        uint32_t type;
        uint32_t value;
        uint32_t saved;
    };
    struct TextureEntry
    {
        uint32_t stage;
        CTexture* texture;
        CTexture* saved;
    };
    struct TransformEntry
    {
        uint32_t type;
        CTransform transform;
        CTransform saved;
    };

    // Empty; the id is new, non-zero and unique among live materials.
    CMaterial();
    // Unbinds itself from the renderer first (restoring what it replaced).
    ~CMaterial() override;

    int32_t classTag() const override;
    // Appends the chunk body's entries; false when a texture entry failed
    // or the body is malformed.
    bool load(IDataStream* stream) override;
    bool save(IDataStream* stream) override;
    // Sets every entry through the renderer's caches, remembering the
    // values replaced; null does nothing.
    virtual void apply(CRenderer* renderer);
    // Sets every entry's remembered value back, in insertion order.
    virtual void restore(CRenderer* renderer);

    void addRenderState(uint32_t state, uint32_t value);
    void addStageState(uint32_t stage, uint32_t type, uint32_t value);
    void addTexture(uint32_t stage, CTexture* texture);
    void addTransform(uint32_t type, const CTransform& transform);

    // An int32 id, 0 for none, a non-zero id followed by the "MATE" chunk.
    static CMaterial* readReference(IDataStream* stream);
    static bool writeReference(IDataStream* stream, CMaterial* material);

    // A texture going away: entries and remembered values naming it become null.
    static void forgetTexture(CTexture* texture);

    uint32_t getId() const { return m_id; }
    const std::vector<RenderStateEntry>& getRenderStates() const { return m_renderStates; }
    const std::vector<StageStateEntry>& getStageStates() const { return m_stageStates; }
    const std::vector<TextureEntry>& getTextures() const { return m_textures; }
    const std::vector<TransformEntry>& getTransforms() const { return m_transforms; }

private:
    CMaterial(const CMaterial&) = delete;
    CMaterial& operator=(const CMaterial&) = delete;

    uint32_t m_id;
    std::vector<RenderStateEntry> m_renderStates;
    std::vector<StageStateEntry> m_stageStates;
    std::vector<TextureEntry> m_textures;
    std::vector<TransformEntry> m_transforms;
    // Live materials, so that a texture's end reaches every reference to it.
    CMaterial* m_prevLive;
    CMaterial* m_nextLive;
};

// One texture on a stage, modulated by the vertex colour.
class CTextureMaterial : public CMaterial
{
public:
    CTextureMaterial(CTexture* texture, uint32_t stage);
    ~CTextureMaterial() override;
};
