// How the device's pixel and vertex formats lie in memory and in GL.
#pragma once

#include "platform/d3d8.h"

#include <SDL.h>
#include <SDL_opengl.h>

namespace platform
{
namespace d3d8
{

// How a format is stored, uploaded and read back.
struct PixelFormat
{
    GLenum internal;
    GLenum format;
    GLenum type;
    UINT bytes;
};

// The formats a back buffer can have.
bool colorFormat(D3DFORMAT f, PixelFormat& out);
// The formats a texture can have.
bool textureFormat(D3DFORMAT f, PixelFormat& out);
bool depthFormat(D3DFORMAT f, GLenum& internal, bool& stencil);

// Where the parts of a vertex lie, from its FVF.
struct VertexLayout
{
    bool valid = false;
    bool pretransformed = false;
    UINT stride = 0;
    UINT normal = 0, diffuse = 0, specular = 0;
    bool hasNormal = false, hasDiffuse = false, hasSpecular = false;
    UINT sets = 0;
    UINT texCoord[8] = {};
};

VertexLayout layoutOf(DWORD fvf);

} // namespace d3d8
} // namespace platform
