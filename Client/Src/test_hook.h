// Test-only control of a running client, off unless VORLIX_TEST_HOOK names
// a directory. Once a frame, before present: a file "shot" there asks for
// the back buffer, written as "screen.ppm" before "shot" is removed; a file
// "escape" there is removed and Escape goes down through the input layer;
// a file "keys" there is read and removed, its lines ("d N" key N down,
// "u N" key N up, N a DIK code) played one a frame; a file "pad" there
// likewise plays a virtual game controller ("attach", "axis A V",
// "button B 0|1", "pad UP RIGHT DOWN LEFT" as 0|1, "detach"). The file "screen" there
// names the screen that drew the last frame ("login", "connect" or "game"),
// so that a test types only once the screen that takes the keys is up.
#ifndef VORLIX_CLIENT_TEST_HOOK_H
#define VORLIX_CLIENT_TEST_HOOK_H

#include "nel/misc/types_nl.h"

// Reads the environment once.
bool testHookActive();
// Device flags the hook needs on top of the configured ones.
uint32 testHookDeviceFlags();
void testHookFrame(const char *screen);

#endif
