// Records what the server sends, while the client plays, into a recording
// file (demo_file.h): `Vorlix --record FILE`, or RecordDemos = 1 in
// Vorlix.cfg for one file per connection under demos/.
#ifndef VORLIX_CLIENT_DEMO_RECORDER_H
#define VORLIX_CLIENT_DEMO_RECORDER_H

#include "demo_file.h"

#include "nel/misc/types_nl.h"
#include "nel/net/message.h"

#include <cstdio>
#include <string>
#include <vector>

// The folder RecordDemos writes into, beside Vorlix.cfg.
extern const char *const DemoFolder;

class CDemoRecorder
{
public:
	CDemoRecorder() = default;
	~CDemoRecorder();
	CDemoRecorder(const CDemoRecorder &) = delete;
	CDemoRecorder &operator=(const CDemoRecorder &) = delete;

	// Takes the open file. The header goes out once the server's LOGIN has
	// named the own player; what came before waits for it.
	void start(FILE *file, const std::string &path, const CDemoHeader &header);
	bool active() const { return m_File != nullptr; }
	const std::string &path() const { return m_Path; }

	// The clock is the sum of the game's frame steps since the start, so that
	// a replay driven by it sees the frames' steps the game saw.
	void frame(double dt);
	double clock() const { return m_Clock; }
	// A received message, before its handler runs. Each record is flushed:
	// whatever ends the program keeps the file whole up to it.
	void message(const NLNET::CMessage &msg);
	// A write failed (a full disk): recording stops, what was written stays.
	bool failed() const { return m_Failed; }
	void stop();

private:
	bool write(const std::vector<uint8> &bytes);

	FILE *m_File = nullptr;
	std::string m_Path;
	CDemoHeader m_Header;
	bool m_HeaderWritten = false;
	std::vector<std::vector<uint8>> m_Waiting;
	double m_Clock = 0;
	double m_LastStep = 0;
	bool m_Failed = false;
};

// The program's recorder; inactive unless asked for.
CDemoRecorder &demoRecorder();

// `--record FILE`: the file is created at start-up, so that a path that
// cannot be written is said at once. False with the reason.
bool openRecordFile(const std::string &path, std::string &error);
// A connection is up: records into the --record file, or into a new file
// under demos/ when the configuration asks for it. A file that cannot be
// made is logged and the game goes on unrecorded.
void startRecordingIfAsked();

// "demos/2024-05-01_18-30-05.vxd" for that local time; n > 1 adds "_n".
std::string demoFileName(time_t when, int n);

#endif
