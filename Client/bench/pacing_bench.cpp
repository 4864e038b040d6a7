// What the login screen, the connect screen and the game's frames cost
// paced as FrameRateCap in Vorlix.cfg sets them, against the same frames
// unpaced, in one run of the real client code on this machine's renderer:
// frames a second and processor time (every thread, Mesa's included) as a
// share of one core.
//
//   SDL_VIDEODRIVER=offscreen build/bench/client_pacing_bench [cap] [seconds per phase]
//
// Without a server: the connect screen is never asked to connect and the
// game frames are those of a client waiting for a session.
#include "Vorlix.h"
#include "frame_pacer.h"
#include "game.h"
#include "hud.h"

#include "file/file_system.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

typedef std::chrono::steady_clock Clock;

double cpuSeconds()
{
	rusage u;
	getrusage(RUSAGE_SELF, &u);
	return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct CMeasure
{
	double FramesPerSecond;
	double CoreShare;  // processor seconds per second
};

CMeasure measure(double seconds, const std::function<void()> &frame)
{
	// A second to settle: caches, the first frames' shaders.
	const Clock::time_point warm = Clock::now() + std::chrono::milliseconds(1000);
	while (Clock::now() < warm)
		frame();
	const double cpu0 = cpuSeconds();
	const Clock::time_point t0 = Clock::now();
	const Clock::time_point end =
	    t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
	long frames = 0;
	while (Clock::now() < end)
	{
		frame();
		++frames;
	}
	const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
	return {double(frames) / wall, (cpuSeconds() - cpu0) / wall};
}

// A run directory for the client: its configuration, the level and the data.
bool makeRunDirectory(int cap, std::string &dir)
{
	char name[] = "/tmp/vorlix_pacing_XXXXXX";
	if (!mkdtemp(name))
		return false;
	dir = name;
	std::error_code ec;
	std::filesystem::create_directory_symlink(VORLIX_DATA_DIR, dir + "/data", ec);
	std::filesystem::copy_file(VORLIX_LEVEL_FILE, dir + "/level.txt", ec);
	if (ec)
		return false;
	std::ofstream(dir + "/Vorlix.cfg") << "Fullscreen = 0;\nUse32BitZBuffer = 1;\nServerHost = \"127.0.0.1\";\n"
	                                      "Login = \"bench\";\nPassword = \"\";\nPhysicLevel = \"level.txt\";\n"
	                                      "DisplayLevel = \"phyBox.ovm\";\nFrameRateCap = "
	                                   << cap << ";\n";
	return chdir(name) == 0;
}

void report(const char *screen, int rate, const CMeasure &paced, const CMeasure &unpaced)
{
	std::printf("%-8s unpaced %6.1f frames/s %6.1f%% of a core | paced at %d: %6.1f frames/s %6.1f%% of a core\n",
	            screen, unpaced.FramesPerSecond, unpaced.CoreShare * 100, rate, paced.FramesPerSecond,
	            paced.CoreShare * 100);
}

}  // namespace

int main(int argc, char **argv)
{
	const int cap = argc > 1 ? std::atoi(argv[1]) : DefaultFrameRateCap;
	const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
	setenv("SDL_VIDEODRIVER", "offscreen", 0);
	setenv("SDL_AUDIODRIVER", "dummy", 0);
	std::string dir;
	if (cap <= 0 || seconds <= 0 || !makeRunDirectory(cap, dir))
	{
		std::fprintf(stderr, "usage: client_pacing_bench [cap > 0] [seconds > 0]\n");
		return 2;
	}
	initEngineLog();
	static CDirFileSystem dataDirectory;
	registerDataDirectory(dataDirectory);
	startClient();
	std::printf("video driver %s, %d cores; the window's swap interval as the driver reports it: %d\n",
	            SDL_GetCurrentVideoDriver(), int(sysconf(_SC_NPROCESSORS_ONLN)), SDL_GL_GetSwapInterval());

	CGame *game = CGame::instance();
	CHud &hud = game->getHud();
	CConnectScreen connect;
	const struct
	{
		const char *Name;
		CFramePacer *Pacer;
		std::function<void()> Frame;
	} screens[] = {
	    {"login", &screenPacer(), [&] { hud.loginStep(); }},
	    {"connect", &screenPacer(), [&] { hud.connectStep(connect); }},
	    {"game", &gamePacer(),
	     [&]
	     {
		     game->setState(CGame::StateWaiting);
		     runFrame();
	     }},
	};
	for (const auto &s : screens)
	{
		setFramePacing(0);
		CMeasure unpaced = measure(seconds, s.Frame);
		setFramePacing(cap);
		CMeasure paced = measure(seconds, s.Frame);
		report(s.Name, s.Pacer->getRate(), paced, unpaced);
		std::fflush(stdout);
	}
	std::error_code ec;
	std::filesystem::remove_all(dir, ec);
	// As the program ends: the audio thread still runs.
	shutdownClient();
	std::_Exit(0);
}
