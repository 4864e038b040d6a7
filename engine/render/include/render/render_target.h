// What can be drawn into: the Direct3D objects behind a surface, and its size.
#pragma once

#include "platform/d3d8.h"

#include <cstdint>

class IRenderTarget
{
public:
    virtual ~IRenderTarget() {}
    // Null when the target is not a texture.
    virtual IDirect3DTexture8* getTexture() = 0;
    virtual IDirect3DSurface8* getSurface() = 0;
    // Null when the target has no depth surface.
    virtual IDirect3DSurface8* getDepthSurface() = 0;
    virtual uint32_t getWidth() = 0;
    virtual uint32_t getHeight() = 0;
};

// The device's back buffer and its automatic depth buffer; one reference to each.
class CBackBufferTarget : public IRenderTarget
{
public:
    CBackBufferTarget();
    ~CBackBufferTarget() override;

    IDirect3DTexture8* getTexture() override { return nullptr; }
    IDirect3DSurface8* getSurface() override { return m_surface; }
    IDirect3DSurface8* getDepthSurface() override { return m_depthSurface; }
    uint32_t getWidth() override;
    uint32_t getHeight() override;

    // Takes over one reference to each (either may be null).
    void set(IDirect3DSurface8* surface, IDirect3DSurface8* depthSurface);
    // Releases both surfaces.
    void release();

private:
    IDirect3DSurface8* m_surface;
    IDirect3DSurface8* m_depthSurface;
};
