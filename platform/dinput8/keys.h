// The keys the layer knows: SDL scancode, DIK code, its fixed virtual key and name.
#pragma once

#include "platform/dinput8.h"

#include <SDL.h>

namespace platform
{
namespace dinput
{

struct KeyDef
{
    SDL_Scancode scancode;
    BYTE dik;
    BYTE vk; // the key's virtual key when the layout gives it no letter or digit
    const char* name;
};

// Sorted by DIK code.
const KeyDef* keyTable(int* count);
const KeyDef* keyByDik(BYTE dik);
BYTE dikFromScancode(SDL_Scancode scancode);

// The virtual key a key has under the current layout; keypad keys give their
// Num Lock on keys when numLock is set. 0 for a key the layer does not know.
BYTE virtualKeyOf(BYTE dik, bool numLock);

} // namespace dinput
} // namespace platform
