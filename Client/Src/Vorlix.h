// The client program: its entry, the 3D start-up with the configuration
// file, the frame loop and the window event handler.
#ifndef VORLIX_CLIENT_VORLIX_H
#define VORLIX_CLIENT_VORLIX_H

#include "config.h"

#include "render/window.h"
#include "system/timer.h"

#include "platform/win32.h"

class CDirFileSystem;

class CAppEventHandler : public CWindowEventHandler
{
public:
	// Posts the quit message and returns 0, so the window stays until the
	// loop has ended.
	int onClose() override;
	// Keys are read through the input devices.
	int onKeyDown(int virtualKey) override;
};

// The main loop's timer, made once the game is initialised.
extern CTimer *AppTimer;

// The window's title.
extern const char *const GameTitle;

struct CDisplaySettings
{
	int WindowKind;
	uint32 DeviceFlags;
};

// Only Fullscreen 1 gives full screen; only Use32BitZBuffer 1 the 24-bit
// depth buffer with stencil. Full screen waits for vertical sync; a window
// too while the frame rate is capped.
CDisplaySettings displaySettings(const CClientConfig &config);

// The engine's log lines to stderr and log.log.
void initEngineLog();
// "data/" registered in front of the names as they stand; false (logged)
// when the directory does not exist.
bool registerDataDirectory(CDirFileSystem &dataDirectory);
// Renderer, configuration, window (titled after the game), text console and
// the frame pacing; every failure ends the program through fatalError.
bool init3D();
// The start-up after the data directory: 3D, the game, the main timer.
void startClient();
// One frame, paced; false when Escape was held at the last poll.
bool runFrame();
// Frames until the quit message or Escape.
void runFrameLoop();
// Ends the network and audio threads before the program returns.
void shutdownClient();

// 0 on a normal end; a fatal error box exits 1, a lost connection or a kick 2.
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showFlag);

#endif
