/*
 * Holds the back buffer's colour and depth surfaces and reads its size from the colour surface,
 * giving 0 when there is none. set drops the old pair and takes over the caller's references
 * without adding its own; release nulls both pointers, so the destructor may follow an explicit
 * release.
 */
#include "render/render_target.h"

CBackBufferTarget::CBackBufferTarget() : m_surface(nullptr), m_depthSurface(nullptr) {}

CBackBufferTarget::~CBackBufferTarget()
{
    release();
}

uint32_t CBackBufferTarget::getWidth()
{
    D3DSURFACE_DESC desc;
    if (!m_surface || FAILED(m_surface->GetDesc(&desc)))
        return 0;
    return desc.Width;
}

uint32_t CBackBufferTarget::getHeight()
{
    D3DSURFACE_DESC desc;
    if (!m_surface || FAILED(m_surface->GetDesc(&desc)))
        return 0;
    return desc.Height;
}

void CBackBufferTarget::set(IDirect3DSurface8* surface, IDirect3DSurface8* depthSurface)
{
    release();
    m_surface = surface;
    m_depthSurface = depthSurface;
}

void CBackBufferTarget::release()
{
    if (m_surface)
        m_surface->Release();
    if (m_depthSurface)
        m_depthSurface->Release();
    m_surface = nullptr;
    m_depthSurface = nullptr;
}
