/*
 * Writes and reads recordings of server messages: a header, then one record per message, with CRCs
 * over the header, each record's head and each message. The encode functions build the bytes;
 * readDemoFile loads a file and passes it to parseDemo, which accepts a record only when its CRCs,
 * its limits and the protocol's own parsers agree. A recording that stops in the middle of a
 * record is still usable up to there, while damage refuses the whole of it. levelFingerprint uses
 * the same CRC to identify a file by content and size.
 */
#include "demo_file.h"

#include "protocol.h"

#include "nel/misc/stream.h"
#include "nel/net/message.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The closing CR LF makes a copy whose line ends were converted fail the magic test at once.
const char DemoMagic[DemoMagicSize + 1] = "VXDEMO\r\n";

namespace
{

// The header's fixed part: magic, version, field size; its CRC follows the fields.
const size_t HeaderLead = DemoMagicSize + 2 + 2;
// A record's head: arrival, step, length, the head's CRC.
const size_t RecordHead = 8 + 4 + 4 + 4;
// The field bytes a version 1 header holds besides its two strings.
const size_t HeaderFixedFields = 4 + 4 + 4 + 1 + 4 + 8;

// Low byte first whatever the machine's own order: 0x1234 is stored as 34 12. get32 and get64 rely
// on this order.
void put16(std::vector<uint8> &out, uint16 v)
{
	out.push_back(uint8(v));
	out.push_back(uint8(v >> 8));
}

void put32(std::vector<uint8> &out, uint32 v)
{
	for (int i = 0; i < 4; ++i)
		out.push_back(uint8(v >> (8 * i)));
}

void put64(std::vector<uint8> &out, uint64 v)
{
	for (int i = 0; i < 8; ++i)
		out.push_back(uint8(v >> (8 * i)));
}

void putString(std::vector<uint8> &out, const std::string &s)
{
	put32(out, (uint32)s.size());
	out.insert(out.end(), s.begin(), s.end());
}

uint32 get32(const uint8 *p)
{
	// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
	// shifted into the sign bit.
	return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24;
}

uint64 get64(const uint8 *p)
{
	return uint64(get32(p)) | uint64(get32(p + 4)) << 32;
}

// Bounds-checked reads over a range of bytes.
class CCursor
{
public:
	CCursor(const uint8 *data, size_t size) : m_Data(data), m_Size(size) {}

	// Cannot wrap below 0: m_Pos moves only after a read has been checked against what is left.
	size_t left() const { return m_Size - m_Pos; }
	bool u8(uint8 &v)
	{
		if (left() < 1)
			return false;
		v = m_Data[m_Pos++];
		return true;
	}
	bool u32(uint32 &v)
	{
		if (left() < 4)
			return false;
		v = get32(m_Data + m_Pos);
		m_Pos += 4;
		return true;
	}
	bool u64(uint64 &v)
	{
		if (left() < 8)
			return false;
		v = get64(m_Data + m_Pos);
		m_Pos += 8;
		return true;
	}
	bool str(std::string &v, uint32 maxLength)
	{
		uint32 n = 0;
		// The length is compared with the bytes after its own four. On failure the cursor may
		// already stand past the length, so a caller must give up at the first false.
		if (!u32(n) || n > maxLength || n > left())
			return false;
		v.assign(reinterpret_cast<const char *>(m_Data + m_Pos), n);
		m_Pos += n;
		return true;
	}

private:
	const uint8 *m_Data;
	size_t m_Size;
	size_t m_Pos = 0;
};

std::string byteText(size_t at)
{
	return " at byte " + std::to_string(at);
}

bool parseHeader(const uint8 *data, size_t size, CDemoHeader &h, size_t &end, std::string &error)
{
	if (size < DemoMagicSize || std::memcmp(data, DemoMagic, DemoMagicSize) != 0)
	{
		error = "it is not a Vorlix recording";
		return false;
	}
	if (size < HeaderLead)
	{
		error = "it ends inside its header";
		return false;
	}
	uint16 version = uint16(data[8] | data[9] << 8);
	uint16 fields = uint16(data[10] | data[11] << 8);
	// Tested before the size and the CRC, so that a recording of another version is reported as
	// such and not as damaged.
	if (version != DemoVersion)
	{
		error = "it is in format version " + std::to_string(version) + ", this client reads version " +
		        std::to_string(DemoVersion);
		return false;
	}
	if (size < HeaderLead + fields + 4)
	{
		error = "it ends inside its header";
		return false;
	}
	if (demoCrc(data, HeaderLead + fields) != get32(data + HeaderLead + fields))
	{
		error = "its header is damaged";
		return false;
	}
	// The cursor sees the field bytes alone, so a wrong string length cannot reach into the CRC or
	// the records. The order of reads must match encodeDemoHeader.
	CCursor c(data + HeaderLead, fields);
	if (!c.str(h.LevelName, MaxDemoNameLength) || !c.u32(h.LevelCrc) || !c.u32(h.LevelSize) || !c.u8(h.OwnId) ||
	    !c.str(h.OwnName, MaxDemoNameLength) || !c.u64(h.StartTime))
	{
		error = "its header is damaged";
		return false;
	}
	end = HeaderLead + fields + 4;
	return true;
}

// Runs a parser of the protocol on the message; a header NeL refuses throws.
template <class F>
bool parsesWith(const uint8 *data, uint32 size, F parse)
{
	try
	{
		NLNET::CMessage msg(data, size);
		return parse(msg);
	}
	catch (const NLMISC::EStream &)
	{
		return false;
	}
}

}  // namespace

// Passing an earlier result as crc continues it, so a file read in blocks gives the same value as
// one read whole. Size 0 returns crc unchanged without calling zlib.
uint32 demoCrc(const uint8 *data, size_t size, uint32 crc)
{
	// zlib takes at most uInt bytes at a time.
	while (size > 0)
	{
		uInt n = size > 0x40000000u ? 0x40000000u : (uInt)size;
		crc = (uint32)crc32(crc, data, n);
		data += n;
		size -= n;
	}
	return crc;
}

std::vector<uint8> encodeDemoHeader(const CDemoHeader &header)
{
	std::vector<uint8> fields;
	// Names are cut to the length parseHeader accepts; a longer one would make the header
	// unreadable.
	putString(fields, header.LevelName.substr(0, MaxDemoNameLength));
	put32(fields, header.LevelCrc);
	put32(fields, header.LevelSize);
	fields.push_back(header.OwnId);
	putString(fields, header.OwnName.substr(0, MaxDemoNameLength));
	put64(fields, header.StartTime);

	std::vector<uint8> out(DemoMagic, DemoMagic + DemoMagicSize);
	put16(out, DemoVersion);
	// The size has 16 bits. The fixed fields and string lengths take 25 bytes, so two full names
	// fit only while MaxDemoNameLength is at most 32755.
	put16(out, (uint16)fields.size());
	out.insert(out.end(), fields.begin(), fields.end());
	put32(out, demoCrc(out.data(), out.size()));
	return out;
}

// A 10-byte message becomes 34 bytes: 20 of head, the message, 4 of CRC. Nothing is checked here,
// so the caller must keep to the limits parseDemo enforces: times that never fall, a step no
// greater than the time, and a length from 1 to MaxDemoMessageSize.
std::vector<uint8> encodeDemoRecord(uint64 timeUs, uint32 stepUs, const uint8 *message, uint32 length)
{
	std::vector<uint8> out;
	out.reserve(RecordHead + length + 4);
	put64(out, timeUs);
	put32(out, stepUs);
	put32(out, length);
	put32(out, demoCrc(out.data(), out.size()));
	out.insert(out.end(), message, message + length);
	put32(out, demoCrc(message, length));
	return out;
}

// The parsed values are thrown away; only whether the parser accepts the message counts. A ping
// passes by its name alone. The text in why continues parseDemo's "it holds ".
bool checkServerMessage(const uint8 *data, uint32 size, std::string &why)
{
	std::string name;
	try
	{
		name = NLNET::CMessage(data, size).getName();
	}
	catch (const NLMISC::EStream &)
	{
		why = "a message with a broken header";
		return false;
	}
	bool ok = false;
	if (name == MsgUpdate)
		ok = parsesWith(data, size,
		                [](NLNET::CMessage &m)
		                {
			                uint16 interval;
			                std::vector<CUpdateEntry> entries;
			                return parseServerUpdate(m, interval, entries);
		                });
	else if (name == MsgLogin)
		ok = parsesWith(data, size,
		                [](NLNET::CMessage &m)
		                {
			                CLoginInfo info;
			                return parseLoginAnswer(m, info);
		                });
	else if (name == MsgLogout || name == MsgOpenClose)
		ok = parsesWith(data, size,
		                [&name](NLNET::CMessage &m)
		                {
			                uint8 id;
			                return name == MsgLogout ? parseLogout(m, id) : parseOpenCloseAnswer(m, id);
		                });
	else if (name == MsgError || name == MsgChat)
		ok = parsesWith(data, size,
		                [&name](NLNET::CMessage &m)
		                {
			                std::string text;
			                return name == MsgError ? parseError(m, text) : parseChat(m, text);
		                });
	else if (name == MsgStartSession)
		ok = parsesWith(data, size,
		                [](NLNET::CMessage &m)
		                {
			                float ms;
			                return parseStartSession(m, ms);
		                });
	else if (name == MsgEndSession)
		ok = parsesWith(data, size,
		                [](NLNET::CMessage &m)
		                {
			                std::vector<CScoreEntry> entries;
			                return parseEndSession(m, entries);
		                });
	else if (name == MsgDebug)
		ok = parsesWith(data, size,
		                [](NLNET::CMessage &m)
		                {
			                float a[3], b[3], c[3];
			                return parseDebug(m, a, b, c);
		                });
	else if (name == MsgPing)
		ok = true;
	else
	{
		why = "a message the client does not handle";
		return false;
	}
	if (!ok)
		why = "an unreadable " + name + " message";
	return ok;
}

bool parseDemo(const uint8 *data, size_t size, CDemo &out, std::string &error)
{
	// Filled aside and moved to out at the end, so a refused recording leaves out as it was.
	CDemo demo;
	size_t pos = 0;
	if (!parseHeader(data, size, demo.Header, pos, error))
		return false;
	// The messages' bytes, without the framing: a few bytes less than the file.
	demo.Bytes.reserve(size - pos);
	uint64 last = 0;
	while (pos < size)
	{
		size_t left = size - pos;
		const uint8 *p = data + pos;
		if (left < RecordHead)
		{
			demo.Truncated = true;
			break;
		}
		uint64 time = get64(p);
		uint32 step = get32(p + 8);
		uint32 length = get32(p + 12);
		// The head has its own CRC so that a damaged length is caught before it is used to find
		// the message's end.
		if (demoCrc(p, 16) != get32(p + 16))
		{
			error = "it is damaged" + byteText(pos);
			return false;
		}
		// Equal times are allowed, falling ones are not. A step reaching back before the start is
		// refused too: time 5000 with step 6000 fails.
		if (length == 0 || length > MaxDemoMessageSize || time > MaxDemoTimeUs || time < last || step > time)
		{
			error = "it is damaged" + byteText(pos);
			return false;
		}
		// left is at least RecordHead here, so the subtraction cannot wrap. With 60 bytes after
		// the head and a length of 100, 104 are needed and the recording counts as cut.
		if (left - RecordHead < (size_t)length + 4)
		{
			demo.Truncated = true;
			break;
		}
		const uint8 *message = p + RecordHead;
		std::string why;
		if (demoCrc(message, length) != get32(message + length))
		{
			error = "it is damaged" + byteText(pos);
			return false;
		}
		if (!checkServerMessage(message, length, why))
		{
			error = "it holds " + why + byteText(pos);
			return false;
		}
		// Stored as an offset, since Bytes may move as it grows, and taken before the insert:
		// messages of 10 and 25 bytes get offsets 0 and 10.
		demo.Messages.push_back(CDemoMessage{time, step, (uint32)demo.Bytes.size(), length});
		demo.Bytes.insert(demo.Bytes.end(), message, message + length);
		last = time;
		pos += RecordHead + length + 4;
	}
	// pos still marks the start of the incomplete record, the end of the last whole one.
	if (demo.Truncated)
		demo.CutAt = pos;
	out = std::move(demo);
	return true;
}

bool readDemoFile(const std::string &path, CDemo &out, std::string &error)
{
	FILE *f = std::fopen(path.c_str(), "rb");
	if (!f)
	{
		error = std::strerror(errno);
		return false;
	}
	std::vector<uint8> bytes;
	uint8 block[65536];
	bool tooLarge = false;
	for (;;)
	{
		size_t n = std::fread(block, 1, sizeof block, f);
		if (n == 0)
			break;
		// Tested before the block is added, so memory stays within the limit whatever the file's
		// size.
		if (bytes.size() + n > MaxDemoFileSize)
		{
			tooLarge = true;
			break;
		}
		bytes.insert(bytes.end(), block, block + n);
	}
	// fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
	// before the file is closed.
	bool readError = std::ferror(f) != 0;
	std::fclose(f);
	if (tooLarge)
	{
		error = "it is larger than " + std::to_string(MaxDemoFileSize / (1024 * 1024)) + " MiB";
		return false;
	}
	if (readError)
	{
		error = "it could not be read";
		return false;
	}
	// An empty file gets here too and fails parseHeader's magic test.
	return parseDemo(bytes.data(), bytes.size(), out, error);
}

bool levelFingerprint(const std::string &path, uint32 &crc, uint32 &size)
{
	FILE *f = std::fopen(path.c_str(), "rb");
	if (!f)
		return false;
	uint32 c = 0;
	// Counted in 64 bits: a file of exactly 4 GiB would wrap a uint32 to 0 instead of being
	// refused below.
	uint64 n = 0;
	uint8 block[65536];
	size_t got;
	while ((got = std::fread(block, 1, sizeof block, f)) > 0)
	{
		c = demoCrc(block, got, c);
		n += got;
	}
	bool ok = std::ferror(f) == 0 && n <= 0xffffffffu;
	std::fclose(f);
	if (!ok)
		return false;
	// Set only after the whole file was read, so a failure leaves both outputs alone. An empty
	// file succeeds with 0 for each.
	crc = c;
	size = (uint32)n;
	return true;
}
