#pragma once

// The drawable that scene nodes carry.

#include <cstdint>

#include "file/data_stream.h"

class CTransform;

constexpr int32_t TAG_OBJECT = makeTag("OBJE");

class IObject : public ISerializable
{
public:
    int32_t classTag() const override { return TAG_OBJECT; }
    bool load(IDataStream* stream) override = 0;
    bool save(IDataStream* stream) override = 0;
    virtual void reset() {}
    virtual void clear() {}
    virtual bool isA(int32_t tag) const { return tag == TAG_OBJECT; }
    virtual bool compile() = 0;
    virtual void refresh(int32_t argument) = 0;
    virtual void prePass(int32_t pass) = 0;
    // Only mode 2 draws; world, when given, becomes the world matrix first.
    virtual void draw(int32_t pass, int32_t mode, const CTransform* world) = 0;

    // Reads one chunk and makes the object its tag names ("MESH"); null for
    // another tag or a body that does not load. A stream whose header could
    // be read is left at the chunk's end with its error flag clear, so the
    // caller can go on; after a bad header the flag stays set.
    static IObject* create(IDataStream* stream);
};
