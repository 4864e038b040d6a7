/*
 * Runs the real client as a child process in a run directory of its own and steers it through
 * files in that directory's hook folder. The constructor fills the directory, launch() starts the
 * program, and key presses, closing and screenshots are requested by writing files there. Each
 * wait polls every 10 ms and gives up early once reaped() finds the child gone, which also stores
 * its exit status and frees the object for another launch. The free functions at the end turn a
 * screenshot into console text and recorded sound into the times at which a tone begins.
 */
#include "client_process.h"

#include "render/console_font.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CClientProcess::CClientProcess(const std::string &login, const std::string &password) : m_Dir("vorlix_client")
{
	if (!m_Dir.valid())
		return;
	std::string cfg = "Fullscreen = 0;\nUse32BitZBuffer = 1;\nServerHost = \"127.0.0.1\";\nLogin = \"" + login +
	                  "\";\nPassword = \"" + password +
	                  "\";\nPhysicLevel = \"level.txt\";\nDisplayLevel = \"phyBox.ovm\";\n";
	std::error_code ec;
	std::filesystem::create_directories(m_Dir.file("data"), ec);
	std::filesystem::create_directories(m_Dir.file("hook"), ec);
	std::filesystem::copy_file(VORLIX_LEVEL_FILE, m_Dir.file("level.txt"), ec);
	if (ec)
		return;
	for (const auto &e : std::filesystem::directory_iterator(VORLIX_DATA_DIR, ec))
	{
		std::filesystem::copy_file(e.path(), m_Dir.file("data/" + e.path().filename().string()), ec);
		// Checked after each file, because the next successful copy would clear the error.
		if (ec)
			return;
	}
	m_Prepared = !ec && m_Dir.write("Vorlix.cfg", cfg);
}

CClientProcess::~CClientProcess()
{
	// The child is killed and collected first, so nothing writes to the directory while it is
	// renamed or removed.
	if (m_Pid > 0)
	{
		kill(m_Pid, SIGKILL);
		waitExit(10000);
	}
	if (std::getenv("VORLIX_E2E_KEEP") != nullptr && m_Dir.valid())
		std::rename(m_Dir.path().c_str(), (m_Dir.path() + "_kept").c_str());
}

bool CClientProcess::launch(const std::vector<std::string> &args)
{
	if (!m_Prepared || m_Pid > 0)
		return false;
	// Forgets an earlier run's status; if fork() fails, waitExit() then returns -1 rather than the
	// old result.
	m_Status = -1;
	m_Pid = fork();
	if (m_Pid < 0)
		return false;
	if (m_Pid == 0)
	{
		// The child leaves through _exit() when something fails, so it neither runs the test
		// program's exit handlers nor flushes its buffered output a second time.
		if (chdir(m_Dir.path().c_str()) != 0)
			_exit(126);
		int in = open("/dev/null", O_RDONLY);
		int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(in, 0);
		dup2(out, 1);
		dup2(err, 2);
		setenv("SDL_VIDEODRIVER", "offscreen", 1);
		setenv("SDL_AUDIODRIVER", "disk", 1);
		setenv("SDL_DISKAUDIOFILE", (m_Dir.path() + "/audio.raw").c_str(), 1);
		setenv("VORLIX_TEST_HOOK", (m_Dir.path() + "/hook").c_str(), 1);
		setenv("VORLIX_MESSAGE_BOX", "stderr", 1);
		// The data protection key stays in the run directory.
		setenv("XDG_CONFIG_HOME", m_Dir.path().c_str(), 1);
		std::vector<char *> argv{const_cast<char *>("Vorlix")};
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(VORLIX_CLIENT_BIN, argv.data());
		_exit(127);
	}
	return true;
}

bool CClientProcess::reaped()
{
	// True also when no child is running. A status can be collected only once, so it is kept in
	// m_Status, and the pid is dropped so that the destructor can't signal a process that has
	// since been given the same number.
	if (m_Pid <= 0)
		return true;
	int status = 0;
	if (waitpid(m_Pid, &status, WNOHANG) != m_Pid)
		return false;
	m_Status = status;
	m_Pid = -1;
	return true;
}

bool CClientProcess::waitForLog(const std::string &text, int timeoutMs)
{
	for (int waited = 0;; waited += 10)
	{
		if (log().find(text) != std::string::npos)
			return true;
		// The log is read once more after the exit, as the client may have written the text
		// between the first look and its end.
		if (reaped())
			return log().find(text) != std::string::npos;
		if (waited >= timeoutMs)
			return false;
		sleepMs(10);
	}
}

bool CClientProcess::screenshot(CScreen &screen, int timeoutMs)
{
	std::string shot = m_Dir.file("hook/shot");
	// An old picture is removed first, so it can't be taken for the new one. The client's removal
	// of the request file is the sign that the picture is ready.
	std::remove(m_Dir.file("hook/screen.ppm").c_str());
	if (!m_Dir.write("hook/shot", ""))
		return false;
	for (int waited = 0; access(shot.c_str(), F_OK) == 0; waited += 10)
	{
		if (waited >= timeoutMs || reaped())
			return false;
		sleepMs(10);
	}
	std::string ppm = m_Dir.read("hook/screen.ppm");
	// The header ends at its third line break: a trailing "\n" in a scanf
	// format would also eat pixel bytes that look like blanks.
	int w = 0, h = 0, n = 0;
	size_t end = ppm.find('\n', ppm.find('\n', ppm.find('\n') + 1) + 1);
	if (end == std::string::npos || std::sscanf(ppm.c_str(), "P6 %d %d 255", &w, &h) != 2 || w <= 0 || h <= 0)
		return false;
	n = int(end + 1);
	// The size must match exactly, which rules out a picture cut short: 640x480 with a 15-byte
	// header makes 15 + 921600 bytes.
	if (ppm.size() != size_t(n) + size_t(w) * h * 3)
		return false;
	screen.Width = w;
	screen.Height = h;
	screen.Rgb.assign(ppm.begin() + n, ppm.end());
	return true;
}

void CClientProcess::pressEscape()
{
	m_Dir.write("hook/escape", "");
}

void CClientProcess::pressClose()
{
	m_Dir.write("hook/close", "");
}

bool CClientProcess::keys(const std::string &script, int timeoutMs)
{
	std::string path = m_Dir.file("hook/keys");
	// Waits until the previous script has been taken, since the rename below would replace it and
	// lose its keys.
	for (int waited = 0; access(path.c_str(), F_OK) == 0; waited += 10)
	{
		if (waited >= timeoutMs || reaped())
			return false;
		sleepMs(10);
	}
	// Whole or not at all: the hook reads it once it has its name.
	return m_Dir.write("hook/keys.tmp", script) && std::rename(m_Dir.file("hook/keys.tmp").c_str(), path.c_str()) == 0;
}

bool CClientProcess::type(const std::string &text)
{
	// Neighbouring keys in a row have consecutive scan codes, so a code is the row's first plus
	// the position: 'e' is 0x10 + 2 = 18 and becomes "d 18", "u 18". 'E' has the same pair between
	// "d 42" and "u 42".
	static const char rows[][11] = {"1234567890", "qwertyuiop", "asdfghjkl", "zxcvbnm"};
	static const int firsts[] = {0x02, 0x10, 0x1e, 0x2c};
	std::string script;
	for (char c : text)
	{
		int key = 0;
		bool shift = c >= 'A' && c <= 'Z';
		char lower = shift ? char(c - 'A' + 'a') : c;
		for (int r = 0; r < 4 && !key; ++r)
			for (int k = 0; rows[r][k] && !key; ++k)
				if (rows[r][k] == lower)
					key = firsts[r] + k;
		if (c == ' ')
			key = 0x39;
		else if (c == '/' || c == '?')
			key = 0x35, shift = c == '?';
		else if (c == '-' || c == '_')
			key = 0x0c, shift = c == '_';
		else if (c == '.')
			key = 0x34;
		else if (c == '\r')
			key = 0x1c;
		else if (c == '\t')
			key = 0x0f;
		else if (c == '\b')
			key = 0x0e;
		else if (c == '\x1b')
			key = 0x01;
		// A character without a key fails the whole text before any of it is sent.
		if (!key)
			return false;
		if (shift)
			script += "d 42\n";
		script += "d " + std::to_string(key) + "\nu " + std::to_string(key) + "\n";
		if (shift)
			script += "u 42\n";
	}
	return keys(script);
}

bool CClientProcess::waitForScreen(const std::string &name, int timeoutMs)
{
	for (int waited = 0; m_Dir.read("hook/screen") != name; waited += 10)
	{
		if (waited >= timeoutMs || reaped())
			return false;
		sleepMs(10);
	}
	return true;
}

bool CClientProcess::enterGame()
{
	// Each Enter waits for its screen, so it can't go to the one before.
	return waitForScreen("login") && type("\r") && waitForScreen("connect") && type("\r");
}

int CClientProcess::waitExit(int timeoutMs)
{
	for (int waited = 0;; waited += 10)
	{
		// This is the raw waitpid() status: an exit code of 1 comes back as 256, and -1 means the
		// time ran out.
		if (reaped())
			return m_Status;
		if (waited >= timeoutMs)
			return -1;
		sleepMs(10);
	}
}

std::string consoleRow(const CScreen &screen, int row, int columns)
{
	std::string text;
	for (int column = 0; column < columns && (column + 1) * 8 <= screen.Width && (row + 1) * 16 <= screen.Height;
	     ++column)
	{
		uint8_t bits[16];
		for (int y = 0; y < 16; ++y)
		{
			bits[y] = 0;
			for (int x = 0; x < 8; ++x)
			{
				const uint8_t *p = &screen.Rgb[(size_t(row * 16 + y) * screen.Width + column * 8 + x) * 3];
				// The console's glyphs are pure white over the 3D view, which
				// never is: it is tinted or blended everywhere.
				if (p[0] == 255 && p[1] == 255 && p[2] == 255)
					bits[y] |= uint8_t(0x80 >> x);
			}
		}
		static const uint8_t blank[16] = {};
		// Stays '?' when the cell matches no printable glyph exactly.
		char c = '?';
		if (std::memcmp(bits, blank, 16) == 0)
			c = ' ';
		else
		{
			for (unsigned g = 0x21; g < 0x7f; ++g)
			{
				if (std::memcmp(bits, &g_consoleFont8x16[g * CONSOLE_FONT_GLYPH_BYTES], 16) == 0)
				{
					c = char(g);
					break;
				}
			}
		}
		text += c;
	}
	while (!text.empty() && text.back() == ' ')
		text.pop_back();
	return text;
}

std::vector<double> toneStarts(const std::string &raw, double hz)
{
	const int rate = 44100;
	// 2205 frames, or 50 ms, which is also the precision of the returned times. A frame is two
	// 16-bit samples, and an incomplete last window is ignored.
	const size_t window = rate / 20;
	const size_t frames = raw.size() / 4;
	std::vector<double> starts;
	bool inTone = false;
	for (size_t first = 0; first + window <= frames; first += window)
	{
		// Goertzel over a Hann-weighted window of the mono mix.
		const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
		// The energy starts at 1 so that silence doesn't divide by zero.
		double s1 = 0, s2 = 0, energy = 1;
		for (size_t k = 0; k < window; ++k)
		{
			int16_t lr[2];
			std::memcpy(lr, raw.data() + (first + k) * 4, 4);
			const double v = (lr[0] + lr[1]) * 0.5;
			const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * k / (window - 1));
			const double s0 = v * hann + c * s1 - s2;
			s2 = s1;
			s1 = s0;
			energy += v * v;
		}
		// For amplitude A and N frames, a tone at hz gives a power near A²N²/16 and an energy of
		// A²N/2, hence 0.5 below. The limit of 0.25 thus asks for about half of the window's
		// energy to lie in the tone.
		const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
		// A pure tone of the window's energy gives about 0.5.
		const bool tone = power / (energy * window / 4) > 0.25;
		if (tone && !inTone)
			starts.push_back(double(first) / rate);
		inTone = tone;
	}
	return starts;
}
