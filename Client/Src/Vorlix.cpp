#include "Vorlix.h"

#include "fatal_error.h"
#include "game.h"
#include "network.h"
#include "test_hook.h"

#include "nel/misc/config_file.h"

#include "file/file_system.h"
#include "input/input.h"
#include "render/renderer.h"
#include "sound/sound.h"
#include "system/log.h"

#include <cstdio>

CTimer *AppTimer = nullptr;

namespace
{

CRenderer *Renderer = nullptr;

// The engine's own lines (a missing data directory, device trouble) reach
// stderr; NeL's logs start only with the game.
class CStderrDisplayer : public ILogDisplayer
{
public:
	void display(const char *line, bool, int32_t) override
	{
		std::fputs(line, stderr);
		std::fflush(stderr);
	}
};

}  // namespace

int CAppEventHandler::onClose()
{
	PostQuitMessage(0);
	return 0;
}

int CAppEventHandler::onKeyDown(int)
{
	return 1;
}

CDisplaySettings displaySettings(const CClientConfig &config)
{
	CDisplaySettings s;
	s.DeviceFlags = config.Use32BitZBuffer == 1 ? DEVICE_VSYNC | DEVICE_D24S8 : DEVICE_VSYNC;
	s.WindowKind = config.Fullscreen == 1 ? WINDOW_FULLSCREEN : WINDOW_FRAMED;
	return s;
}

void initEngineLog()
{
	static CStderrDisplayer engineLog;
	addLogDisplayer(&engineLog);
}

bool registerDataDirectory(CDirFileSystem &dataDirectory)
{
	if (!dataDirectory.setRoot("data/", ""))
	{
		logError("Cannot add search directory!\n");
		return false;
	}
	CFileSystemList::add(&dataDirectory, 0);
	return true;
}

bool init3D()
{
	Renderer = CRenderer::create();
	if (!Renderer)
		fatalError("Can't init 3D... Driver problem ?");
	try
	{
		ConfigFile.load("Vorlix.cfg");
	}
	catch (const NLMISC::EConfigFile &e)
	{
		fatalError(e.what());
	}
	// Every key is checked here, so that no later read can throw.
	CClientConfig config;
	std::string error;
	if (!readClientConfig(ConfigFile, config, error))
		fatalError(error);
	setClientConfig(config);

	if (!Renderer->initDirect3D())
		fatalError("Can't init 3D... Driver problem ?");
	CDisplaySettings display = displaySettings(config);
	CAppEventHandler *handler = new CAppEventHandler();
	if (!Renderer->openWindow(640, 480, 32, display.WindowKind, false, display.DeviceFlags | testHookDeviceFlags(),
	                          handler, 60))
		fatalError("Can't open device...");
	Renderer->initTextConsole();
	return true;
}

void startClient()
{
	init3D();
	CGame::instance()->init();
	AppTimer = new CTimer(1000, 1.0f);
	AppTimer->start();
}

bool runFrame()
{
	CGame *game = CGame::instance();
	AppTimer->update();
	// The keyboard was polled by the last update.
	CKeyboard *keyboard = game->getKeyboard();
	if (keyboard && keyboard->isKeyDown(DIK_ESCAPE))
		return false;
	g_renderer->clear(3, 0, 0, 0, 1.0f, 0);
	g_renderer->clearText();
	game->update(AppTimer->getTime());
	game->render();
	// The console over everything, in a scene of its own.
	g_renderer->beginScene();
	g_renderer->drawText(true);
	g_renderer->endScene();
	testHookFrame("game");
	g_renderer->present();
	Sleep(1);
	return true;
}

void runFrameLoop()
{
	while (g_renderer->pumpMessages(false))
	{
		if (!runFrame())
			break;
	}
}

void shutdownClient()
{
	vxRelease();
	CGame::instance()->getWorld().getPrediction().close();
	releaseSound();
	std::fflush(nullptr);
}

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
	initEngineLog();
	// In this frame for the whole run: the registry keeps its address.
	CDirFileSystem dataDirectory;
	registerDataDirectory(dataDirectory);
	startClient();
	runFrameLoop();
	shutdownClient();
	return 0;
}
