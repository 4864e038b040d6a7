/*
 * Lets another process drive and watch the client through files in one directory. testHookFrame
 * does the work: each call publishes the screen's name, answers the request files it finds, plays
 * at most one key line and one pad line, and may append a trace line. The key and pad queues, the
 * pad's number and the two callbacks are statics without a lock, so the calls belong on one
 * thread.
 */
#include "test_hook.h"

#include "render/renderer.h"

#include "platform/dinput8.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

const std::string &hookDir()
{
	// The lambda runs on the first call alone, so later changes to the environment go unnoticed;
	// an unset variable becomes an empty string, as std::string cannot be built from null.
	static const std::string dir = []
	{
		const char *d = std::getenv("VORLIX_TEST_HOOK");
		return std::string(d ? d : "");
	}();
	return dir;
}

bool exists(const std::string &path)
{
	return access(path.c_str(), F_OK) == 0;
}

// B, G, R, A rows top first, as the back buffer reads, into a binary PPM.
bool writeScreen(const std::string &path)
{
	IDirect3DSurface8 *surface = g_renderer ? g_renderer->getBackBuffer()->getSurface() : nullptr;
	if (!surface)
		return false;
	uint32 width = g_renderer->getBackBuffer()->getWidth();
	uint32 height = g_renderer->getBackBuffer()->getHeight();
	D3DLOCKED_RECT locked;
	if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
		return false;
	std::vector<uint8> rgb(size_t(width) * height * 3);
	for (uint32 y = 0; y < height; ++y)
	{
		// Stepped by Pitch and not by width * 4, as a locked surface may pad its rows.
		const uint8 *row = static_cast<const uint8 *>(locked.pBits) + size_t(y) * locked.Pitch;
		for (uint32 x = 0; x < width; ++x)
		{
			// With a width of 800, pixel x = 2 of row 1 starts at (800 + 2) * 3 = 2406.
			uint8 *out = &rgb[(size_t(y) * width + x) * 3];
			out[0] = row[x * 4 + 2];
			out[1] = row[x * 4 + 1];
			out[2] = row[x * 4 + 0];
		}
	}
	surface->UnlockRect();
	std::string temp = path + ".tmp";
	FILE *f = std::fopen(temp.c_str(), "wb");
	if (!f)
		return false;
	std::fprintf(f, "P6\n%u %u\n255\n", width, height);
	bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
	// fclose stands first so that the file is closed even after a short write; its result counts
	// because buffered bytes may fail only then.
	ok = std::fclose(f) == 0 && ok;
	return ok && std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string (*ShotNote)() = nullptr;
std::string (*Tracer)() = nullptr;

// Key events read from the "keys" file, one played per frame.
std::deque<std::string> &keyQueue()
{
	static std::deque<std::string> queue;
	return queue;
}

// The file's lines go to the end of the queue, and the file away.
void takeLines(const std::string &path, std::deque<std::string> &queue)
{
	if (!exists(path))
		return;
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line))
	{
		if (!line.empty())
			queue.push_back(line);
	}
	unlink(path.c_str());
}

// The event played, or an empty string.
std::string playKeys(const std::string &dir)
{
	takeLines(dir + "/keys", keyQueue());
	if (keyQueue().empty())
		return "";
	std::string played = keyQueue().front();
	std::istringstream event(played);
	keyQueue().pop_front();
	char kind = 0;
	int key = 0;
	// The line has already left the queue, so a malformed one or a key outside 1 to 255 uses up
	// its frame but does not block those behind it.
	if (!(event >> kind >> key) || key <= 0 || key > 255)
		return "";
	if (kind == 'd')
		platform::script::keyDown((BYTE)key);
	else if (kind == 'u')
		platform::script::keyUp((BYTE)key);
	return played;
}

void writeTrace(const std::string &dir, const std::string &played)
{
	double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
	std::ofstream out(dir + "/trace.txt", std::ios::app);
	char stamp[32];
	std::snprintf(stamp, sizeof stamp, "%.3f ", ms);
	out << stamp << (Tracer ? Tracer() : std::string());
	if (!played.empty())
		out << " k " << played;
	out << "\n";
}

// One line of the "pad" file a frame, on the one virtual controller.
void playPad(const std::string &dir)
{
	static std::deque<std::string> queue;
	static int pad = 0;
	takeLines(dir + "/pad", queue);
	if (queue.empty())
		return;
	std::istringstream line(queue.front());
	queue.pop_front();
	std::string kind;
	int a = 0, b = 0, c = 0, d = 0;
	// A kind whose numbers are missing fails its branch below and does nothing; a negative button
	// is refused before the cast to DWORD could make it huge.
	line >> kind;
	// 0 stands for no pad, so a second attach without a detach between is ignored.
	if (kind == "attach" && pad == 0)
		pad = platform::script::attachPad();
	else if (kind == "detach")
	{
		platform::script::detachPad(pad);
		pad = 0;
	}
	else if (kind == "axis" && line >> a >> b)
		platform::script::padAxis(pad, a, b);
	else if (kind == "button" && line >> a >> b && a >= 0)
		platform::script::padButton(pad, (DWORD)a, b != 0);
	else if (kind == "pad" && line >> a >> b >> c >> d)
		platform::script::padDirection(pad, a != 0, b != 0, c != 0, d != 0);
}

}  // namespace

bool testHookActive()
{
	return !hookDir().empty();
}

uint32 testHookDeviceFlags()
{
	// writeScreen locks the back buffer itself, which Direct3D 8 allows only if the device was
	// created with a lockable one.
	return testHookActive() ? DEVICE_LOCKABLE_BACKBUFFER : 0;
}

void testHookFrame(const char *screen)
{
	if (!testHookActive())
		return;
	const std::string &dir = hookDir();
	static std::string shown;
	if (shown != screen)
	{
		// Whole or not at all, as the test reads it at any time.
		std::ofstream(dir + "/screen.tmp") << screen;
		// Remembered only after the rename worked, so a failed one is tried again next frame.
		if (std::rename((dir + "/screen.tmp").c_str(), (dir + "/screen").c_str()) == 0)
			shown = screen;
	}
	if (exists(dir + "/shot"))
	{
		if (ShotNote)
		{
			std::ofstream(dir + "/screen.txt.tmp") << ShotNote();
			std::rename((dir + "/screen.txt.tmp").c_str(), (dir + "/screen.txt").c_str());
		}
		writeScreen(dir + "/screen.ppm");
		unlink((dir + "/shot").c_str());
	}
	// The request waits in place until there is a renderer, whose window the message needs.
	if (exists(dir + "/close") && g_renderer)
	{
		unlink((dir + "/close").c_str());
		// What the window's close button sends.
		PostMessage(g_renderer->getWindow(), WM_CLOSE, 0, 0);
	}
	if (exists(dir + "/escape"))
	{
		unlink((dir + "/escape").c_str());
		platform::script::keyDown(DIK_ESCAPE);
	}
	// Played before the trace so that its line can name this frame's event; "d 30" and "u 30"
	// queued together fall in two successive frames.
	std::string played = playKeys(dir);
	playPad(dir);
	if (exists(dir + "/trace"))
		writeTrace(dir, played);
}

std::string testHookPath(const std::string &name)
{
	return testHookActive() ? hookDir() + "/" + name : std::string();
}

void setTestHookShotNote(std::string (*note)())
{
	ShotNote = note;
}

void setTestHookTrace(std::string (*tracer)())
{
	Tracer = tracer;
}
