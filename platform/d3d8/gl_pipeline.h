// What the device's render, stage and sampler states mean in GL terms, set
// up for each draw.
#pragma once

#include "gl_functions.h"
#include "states.h"

#include <string>

namespace platform
{
namespace d3d8
{

// Whether a value is one the state can take; unknown values (they can come
// from data files) are ignored by the device.
bool validRenderStateValue(uint32_t state, DWORD value);
bool validStageStateValue(uint32_t type, DWORD value);

// One line on stderr the first time a key is seen.
void logOnce(const char* key, const char* what);
// A call that failed and why, on stderr.
void logGlFailure(const std::string& call, const std::string& reason);
// What glGetError gave, as text.
std::string glErrorText(GLenum error);

struct StageTexture
{
    GLuint name = 0; // 0: no texture on the stage
    UINT levels = 0;
};

struct DrawSetup
{
    bool pretransformed = false;
    UINT width = 0;
    UINT height = 0;
    const D3DMATRIX* transforms = nullptr; // by transformSlot
    StageTexture textures[D3D_MAX_TEXTURE_STAGES];
    GLuint blackTexture = 0;
    const GLuint* samplers = nullptr; // one per stage
};

// Depth, blending, culling, alpha test, stencil, fog, fill and shading.
void applyRenderStates(const GlFunctions& gl, const DeviceStates& states, bool pretransformed);

// The stages as texture units: combiners, textures, samplers, coordinate
// generation and texture matrices. Returns how many stages are enabled.
uint32_t applyStages(const GlFunctions& gl, const DeviceStates& states, const DrawSetup& setup);

// Projection and modelview for the draw.
void applyMatrices(const DrawSetup& setup);

} // namespace d3d8
} // namespace platform
