// The device's own starting values of render and stage states, and which
// numbers are states at all; shared by the GL device and the fake.
#pragma once

#include "platform/d3d8.h"

namespace platform
{
namespace d3d8
{

struct DeviceStates
{
    DWORD render[D3DRS_COUNT];
    DWORD stage[D3D_MAX_TEXTURE_STAGES][D3DTSS_COUNT];
};

// The platform's defaults; ZENABLE is TRUE only with an automatic depth buffer.
void defaultStates(DeviceStates& states, bool autoDepth);

inline bool validRenderState(uint32_t state)
{
    return state < D3DRS_COUNT;
}
inline bool validStageState(uint32_t stage, uint32_t type)
{
    return stage < D3D_MAX_TEXTURE_STAGES && type >= 1 && type < D3DTSS_COUNT;
}
// WORLD, VIEW, PROJECTION and TEXTURE0..7.
bool validTransform(uint32_t type);
// Index of a valid transform type in a table of 11.
int transformSlot(uint32_t type);
constexpr int TRANSFORM_SLOTS = 11;

} // namespace d3d8
} // namespace platform
