// A Direct3D texture with the name it was made under.
#pragma once

#include "render/render_target.h"

class CTexture : public IRenderTarget
{
public:
    CTexture();
    // Releases the texture, its level-0 surface and the depth surface.
    ~CTexture() override;

    IDirect3DTexture8* getTexture() override { return m_texture; }
    IDirect3DSurface8* getSurface() override { return m_surface; }
    IDirect3DSurface8* getDepthSurface() override { return m_depthSurface; }
    // Of level 0; 0 without a texture.
    uint32_t getWidth() override;
    uint32_t getHeight() override;
    // Takes over one reference (releasing the previous texture and its
    // surface) and fetches level 0's surface.
    virtual void setTexture(IDirect3DTexture8* texture);

    // At most 63 characters are kept.
    void setName(const char* name);
    const char* getName() const { return m_name; }

private:
    char m_name[64];
    IDirect3DTexture8* m_texture;
    IDirect3DSurface8* m_surface;
    IDirect3DSurface8* m_depthSurface;
};
