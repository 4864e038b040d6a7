// The real Vorlix program in a run directory of its own (Vorlix.cfg, the
// level, the generated data set), headless, driven through its test hook.
#ifndef VORLIX_CLIENT_TESTS_CLIENT_PROCESS_H
#define VORLIX_CLIENT_TESTS_CLIENT_PROCESS_H

#include "testing/temp_dir.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

struct CScreen
{
	int Width = 0;
	int Height = 0;
	std::vector<uint8_t> Rgb;  // rows top first
};

class CClientProcess
{
public:
	CClientProcess(const std::string &login, const std::string &password);
	~CClientProcess();
	CClientProcess(const CClientProcess &) = delete;
	CClientProcess &operator=(const CClientProcess &) = delete;

	// args follow the program's name on its command line.
	bool launch(const std::vector<std::string> &args = {});
	// Waits until log.log holds text; false on time-out or once the program ended.
	bool waitForLog(const std::string &text, int timeoutMs = 10000);
	// The back buffer of the next frame; false when none came in time.
	bool screenshot(CScreen &screen, int timeoutMs = 5000);
	// Escape held from the next frame on.
	void pressEscape();
	// The window's close button, at the next frame.
	void pressClose();
	// Key events played one a frame, once the last ones were taken: lines of
	// "d N" and "u N" (DIK codes).
	bool keys(const std::string &script, int timeoutMs = 5000);
	// Each character down then up: letters (capitals with shift), digits, the
	// blank, '/', '?', '-', '_', '.', '\r' Enter, '\t' Tab, '\b' Backspace, '\x1b' Escape.
	bool type(const std::string &text);
	// Waits until the screen the hook names ("login", "connect", "game") has
	// drawn a frame; false on time-out or once the program ended.
	bool waitForScreen(const std::string &name, int timeoutMs = 20000);
	// Enter on the login screen's password field, then on the connect screen,
	// each once its screen is up.
	bool enterGame();
	// The raw wait status, -1 on time-out.
	int waitExit(int timeoutMs = 10000);

	std::string log() const { return m_Dir.read("log.log"); }
	std::string read(const std::string &name) const { return m_Dir.read(name); }
	std::string errors() const { return m_Dir.read("stderr.txt"); }
	std::string output() const { return m_Dir.read("stdout.txt"); }
	// The mixed output, 44.1 kHz 16-bit stereo.
	std::string audio() const { return m_Dir.read("audio.raw"); }
	const std::string &dir() const { return m_Dir.path(); }

private:
	bool reaped();

	CTempDir m_Dir;
	bool m_Prepared = false;
	pid_t m_Pid = -1;
	int m_Status = -1;
};

// The text of one row of the text console read from the screen by the
// console font's glyphs: a blank cell is a space, a cell that matches no
// glyph '?'; trailing blanks are dropped. The chat's 50 columns by default:
// the HUD's score is drawn right of them.
std::string consoleRow(const CScreen &screen, int row, int columns = 50);

// Runs of 50 ms windows of the mixed output whose energy lies mostly at hz:
// the start of each run in seconds.
std::vector<double> toneStarts(const std::string &raw, double hz);

#endif
