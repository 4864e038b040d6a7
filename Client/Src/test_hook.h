// Test-only control of a running client, off unless VORLIX_TEST_HOOK names
// a directory. Once a frame, before present: a file "shot" there asks for
// the back buffer, written as "screen.ppm" before "shot" is removed; a file
// "escape" there is removed and Escape goes down through the input layer;
// a file "close" there is removed and the window gets the message its close
// button sends;
// a file "keys" there is read and removed, its lines ("d N" key N down,
// "u N" key N up, N a DIK code) played one a frame; a file "pad" there
// likewise plays a virtual game controller ("attach", "axis A V",
// "button B 0|1", "pad UP RIGHT DOWN LEFT" as 0|1, "detach"). The file "screen" there
// names the screen that drew the last frame ("login", "connect" or "game"),
// so that a test types only once the screen that takes the keys is up. With
// a note set, "screen.txt" beside "screen.ppm" holds the note's text for
// that frame. While a file "trace" is there, each frame appends a line to
// "trace.txt": the monotonic time in milliseconds, the tracer's text and the
// key event played in that frame ("k d N").
#ifndef VORLIX_CLIENT_TEST_HOOK_H
#define VORLIX_CLIENT_TEST_HOOK_H

#include "nel/misc/types_nl.h"

#include <string>

// Reads the environment once.
bool testHookActive();
// Device flags the hook needs on top of the configured ones.
uint32 testHookDeviceFlags();
void testHookFrame(const char *screen);
// The path of a file in the hook's directory, or empty when the hook is off.
std::string testHookPath(const std::string &name);
void setTestHookShotNote(std::string (*note)());
// What the game has to say about the frame it is about to show.
void setTestHookTrace(std::string (*tracer)());

#endif
