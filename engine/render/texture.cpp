/*
 * Owns a Direct3D texture, the surface of its top level and a depth surface, and releases them
 * when replaced or destroyed.
 */
#include "render/texture.h"

#include "render/material.h"
#include "render/renderer.h"

#include <cstring>

CTexture::CTexture() : m_texture(nullptr), m_surface(nullptr), m_depthSurface(nullptr)
{
    m_name[0] = '\0';
}

CTexture::~CTexture()
{
    // Caches compare pointers: nothing may keep this address once it is gone.
    if (g_renderer)
        g_renderer->forgetTexture(this);
    CMaterial::forgetTexture(this);
    setTexture(nullptr);
    if (m_depthSurface)
        m_depthSurface->Release();
}

uint32_t CTexture::getWidth()
{
    D3DSURFACE_DESC desc;
    if (!m_texture || FAILED(m_texture->GetLevelDesc(0, &desc)))
        return 0;
    return desc.Width;
}

uint32_t CTexture::getHeight()
{
    D3DSURFACE_DESC desc;
    if (!m_texture || FAILED(m_texture->GetLevelDesc(0, &desc)))
        return 0;
    return desc.Height;
}

// Takes over the caller's reference: there is no AddRef, and the previous texture is released.
void CTexture::setTexture(IDirect3DTexture8* texture)
{
    if (m_surface)
        m_surface->Release();
    if (m_texture)
        m_texture->Release();
    m_surface = nullptr;
    m_texture = texture;
    // GetSurfaceLevel adds a reference of its own, which is why the surface is released
    // separately.
    if (m_texture && FAILED(m_texture->GetSurfaceLevel(0, &m_surface)))
        m_surface = nullptr;
}

void CTexture::setName(const char* name)
{
    if (!name)
        name = "";
    std::strncpy(m_name, name, sizeof(m_name) - 1);
    // strncpy writes no terminator when the name fills the space it is given.
    m_name[sizeof(m_name) - 1] = '\0';
}
