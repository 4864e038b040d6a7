#include "Vorlix.h"

#include "fatal_error.h"
#include "frame_pacer.h"
#include "game.h"
#include "network.h"
#include "test_hook.h"

#include "nel/misc/config_file.h"
#include "nel/misc/displayer.h"
#include "nel/misc/log.h"

#include "file/file_system.h"
#include "input/input.h"
#include "render/renderer.h"
#include "sound/sound.h"
#include "system/log.h"

#include <cstdio>

CTimer *AppTimer = nullptr;

const char *const GameTitle = "Vorlix";

namespace
{

CRenderer *Renderer = nullptr;

// The engine's own lines (a missing data directory, why the device failed)
// reach stderr, and log.log beside the game's lines, so that the reason for
// a start-up failure is kept with it.
class CEngineLogDisplayer : public ILogDisplayer
{
public:
	CEngineLogDisplayer() : m_File("log.log"), m_Errors(NLMISC::CLog::LOG_ERROR), m_Info(NLMISC::CLog::LOG_INFO)
	{
		m_Errors.addDisplayer(&m_File);
		m_Info.addDisplayer(&m_File);
	}
	void display(const char *line, bool isError, int32_t) override
	{
		std::fputs(line, stderr);
		std::fflush(stderr);
		(isError ? m_Errors : m_Info).displayString(line, false);
	}

private:
	NLMISC::CFileDisplayer m_File;
	NLMISC::CLog m_Errors;
	NLMISC::CLog m_Info;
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
	if (config.FrameRateCap > 0)
		s.DeviceFlags |= DEVICE_WINDOW_VSYNC;
	return s;
}

void initEngineLog()
{
	// Never destroyed: engine lines may come until the process ends.
	static CEngineLogDisplayer *engineLog = new CEngineLogDisplayer();
	addLogDisplayer(engineLog);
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
	SetWindowText(Renderer->getWindow(), GameTitle);
	setFramePacing(config.FrameRateCap);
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
	gamePacer().endFrame();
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
	installFatalErrorBox();
	// In this frame for the whole run: the registry keeps its address.
	CDirFileSystem dataDirectory;
	registerDataDirectory(dataDirectory);
	startClient();
	runFrameLoop();
	shutdownClient();
	return 0;
}
