// The recording file: a small versioned header, then every message the
// server sent, as the wire carried it, with the client's clock when it was
// handled.
//
// Layout, everything little-endian; a string is a uint32 length and its bytes:
//   8 bytes    "VXDEMO\r\n"
//   uint16     format version (1)
//   uint16     n, the bytes of the header fields that follow
//   n bytes    string level file name, uint32 CRC-32 of the level file,
//              uint32 its size in bytes, uint8 own player id (0: a
//              spectator), string own login, uint64 start (Unix seconds);
//              a later version may add fields here, which this one skips
//   uint32     CRC-32 of everything above
// then records up to the end of the file:
//   uint64     arrival, microseconds on the client's clock from the connection
//   uint32     the step of the frame that handled it, microseconds
//   uint32     m, the message's bytes (its name header and payload)
//   uint32     CRC-32 of the arrival, the step and m
//   m bytes    the message
//   uint32     CRC-32 of the message bytes
// Each record is written whole and flushed, so a file cut short (a crash, a
// full disk) ends inside its last record at worst: the records before the
// cut are kept.
#ifndef VORLIX_CLIENT_DEMO_FILE_H
#define VORLIX_CLIENT_DEMO_FILE_H

#include "nel/misc/types_nl.h"

#include <string>
#include <vector>

const uint16 DemoVersion = 1;
const size_t DemoMagicSize = 8;
extern const char DemoMagic[DemoMagicSize + 1];
// Bounds a reader holds a file to.
const size_t MaxDemoFileSize = 256u * 1024u * 1024u;
const uint32 MaxDemoMessageSize = 1024u * 1024u;
const uint32 MaxDemoNameLength = 1024;
// About 12 days: a clock beyond it is damage, not a long game.
const uint64 MaxDemoTimeUs = uint64(1) << 40;

struct CDemoHeader
{
	std::string LevelName;
	uint32 LevelCrc = 0;
	uint32 LevelSize = 0;
	uint8 OwnId = 0;
	std::string OwnName;
	uint64 StartTime = 0;
};

// One message of a read recording; its bytes are CDemo::Bytes[Offset,
// Offset + Length).
struct CDemoMessage
{
	uint64 TimeUs;
	// The frame that handled it began this long before: the replay steps
	// there first, so that the frame's step is the one the game took.
	uint32 StepUs;
	uint32 Offset;
	uint32 Length;
};

struct CDemo
{
	CDemoHeader Header;
	std::vector<uint8> Bytes;
	std::vector<CDemoMessage> Messages;
	// The file ends inside a record: what came before it is played.
	bool Truncated = false;
	size_t CutAt = 0;  // the byte where the incomplete record starts

	double durationSeconds() const { return Messages.empty() ? 0 : Messages.back().TimeUs * 1e-6; }
	const uint8 *messageBytes(const CDemoMessage &m) const { return Bytes.data() + m.Offset; }
};

std::vector<uint8> encodeDemoHeader(const CDemoHeader &header);
std::vector<uint8> encodeDemoRecord(uint64 timeUs, uint32 stepUs, const uint8 *message, uint32 length);

// Any bytes: true with the recording, or false with what is wrong. Every
// message must be one the client handles, with a payload its handler can
// read; the arrivals must not go back in time, nor a frame's step before 0.
bool parseDemo(const uint8 *data, size_t size, CDemo &out, std::string &error);
bool readDemoFile(const std::string &path, CDemo &out, std::string &error);

// True when the bytes are a server message the client has a handler for,
// with a payload that handler can read; why says what is wrong otherwise.
bool checkServerMessage(const uint8 *data, uint32 size, std::string &why);

// The level text file's CRC-32 and size; false when it cannot be read.
bool levelFingerprint(const std::string &path, uint32 &crc, uint32 &size);

uint32 demoCrc(const uint8 *data, size_t size, uint32 crc = 0);

#endif
