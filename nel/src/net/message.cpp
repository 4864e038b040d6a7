/*
 * Encodes and decodes a message held in one byte buffer: a fixed header, the name, then the
 * payload with its integers in little-endian order. A message built from a name writes its header
 * at once and appends after it; one built from received bytes has its header checked and then
 * reads from behind the name. The same serial() calls serve both directions, chosen by _Reading,
 * so both sides must serialize the same fields in the same order.
 */
#include "nel/net/message.h"

#include <algorithm>
#include <cstring>

using NLMISC::EStream;
using NLMISC::EStreamOverflow;

namespace NLNET
{

namespace
{

const uint32 Placeholder = 123;
const uint8 FormatLong = 0x01;    // bit 0: the name travels as a string
const uint8 FormatString = 0x02;  // bit 1: text payload (unsupported)
// Placeholder, format byte and name length: nine bytes ahead of the name.
const uint32 HeaderFixed = 4 + 1 + 4;

void putLE32(uint8 *p, uint32 v)
{
	p[0] = (uint8)v;
	p[1] = (uint8)(v >> 8);
	p[2] = (uint8)(v >> 16);
	p[3] = (uint8)(v >> 24);
}

uint32 getLE32(const uint8 *p)
{
	// Each byte is widened before the shift, as a byte of 0x80 or more shifted by 24 would not fit
	// a signed int.
	return (uint32)p[0] | ((uint32)p[1] << 8) | ((uint32)p[2] << 16) | ((uint32)p[3] << 24);
}

}  // namespace

CMessage::CMessage(const std::string &name, bool inputStream, TStreamFormat streamFormat, uint32 defaultCapacity)
    : _Name(name)
{
	if (streamFormat == String)
		throw EStream("string message format is not supported");
	_Buffer.reserve(std::max<size_t>(defaultCapacity, HeaderFixed + name.size()));
	uint8 fixed[HeaderFixed];
	putLE32(fixed, Placeholder);
	fixed[4] = FormatLong;
	putLE32(fixed + 5, (uint32)name.size());
	write(fixed, HeaderFixed);
	write(name.data(), (uint32)name.size());
	_Reading = inputStream;
	_Pos = length();
}

CMessage::CMessage(const uint8 *data, uint32 size) : _Buffer(data, data + size)
{
	parseHeader();
}

CMessage::CMessage(const std::vector<uint8> &data) : _Buffer(data)
{
	parseHeader();
}

CMessage::CMessage(std::vector<uint8> &&data) : _Buffer(std::move(data))
{
	parseHeader();
}

void CMessage::parseHeader()
{
	_Reading = true;
	const uint8 *data = _Buffer.data();
	const size_t size = _Buffer.size();
	if (size < HeaderFixed)
		throw EStreamOverflow("message shorter than its header");
	uint8 format = data[4];
	if (!(format & FormatLong))
		throw EStream("message in short format is not supported");
	if (format & FormatString)
		throw EStream("message in string format is not supported");
	uint32 nameLen = getLE32(data + 5);
	if (nameLen == 0)
		throw EStream("message with an empty name");
	// The subtraction cannot wrap after the size check above, whereas HeaderFixed + nameLen could.
	// A 20-byte message allows a name of at most 11 bytes.
	if (nameLen > size - HeaderFixed)
		throw EStreamOverflow("message name longer than the message");
	_Name.assign((const char *)data + HeaderFixed, nameLen);
	_Pos = HeaderFixed + nameLen;
}

void CMessage::write(const void *src, uint32 n)
{
	const uint8 *p = (const uint8 *)src;
	_Buffer.insert(_Buffer.end(), p, p + n);
}

void CMessage::read(void *dst, uint32 n)
{
	// _Pos never passes the end of the buffer, so this cannot wrap; a read that throws leaves _Pos
	// and dst as they were.
	if (n > _Buffer.size() - _Pos)
		throw EStreamOverflow();
	if (n)
		std::memcpy(dst, _Buffer.data() + _Pos, n);
	_Pos += n;
}

void CMessage::serial(uint8 &v)
{
	if (_Reading)
		read(&v, 1);
	else
		write(&v, 1);
}

void CMessage::serial(uint16 &v)
{
	uint8 b[2];
	if (_Reading)
	{
		read(b, 2);
		v = (uint16)(b[0] | (b[1] << 8));
	}
	else
	{
		b[0] = (uint8)v;
		b[1] = (uint8)(v >> 8);
		write(b, 2);
	}
}

void CMessage::serial(uint32 &v)
{
	uint8 b[4];
	if (_Reading)
	{
		read(b, 4);
		v = getLE32(b);
	}
	else
	{
		putLE32(b, v);
		write(b, 4);
	}
}

void CMessage::serial(sint32 &v)
{
	// When reading, v may be uninitialized, so it is not looked at.
	uint32 u = _Reading ? 0 : (uint32)v;
	serial(u);
	if (_Reading)
		v = (sint32)u;
}

void CMessage::serial(float &v)
{
	static_assert(sizeof(float) == 4, "IEEE single expected");
	// The bits travel through an integer, which gives floats the same byte order as uint32 and
	// keeps every bit pattern.
	uint32 u = 0;
	if (!_Reading)
		std::memcpy(&u, &v, 4);
	serial(u);
	if (_Reading)
		std::memcpy(&v, &u, 4);
}

void CMessage::serial(bool &v)
{
	uint8 b = 0;
	if (_Reading)
	{
		serial(b);
		// Any nonzero byte reads as true, though only 0 and 1 are written.
		v = b != 0;
	}
	else
	{
		b = v ? 1 : 0;
		serial(b);
	}
}

void CMessage::serial(std::string &v)
{
	if (_Reading)
	{
		uint32 n;
		serial(n);
		// Checked before anything is allocated: the length comes from the peer.
		if (n > _Buffer.size() - _Pos)
			throw EStreamOverflow("string length beyond the end of the message");
		v.assign((const char *)_Buffer.data() + _Pos, n);
		_Pos += n;
	}
	else
	{
		// A string is its length in four bytes, then its raw bytes: "ab" takes six, 2 0 0 0 and
		// the two letters.
		uint32 n = (uint32)v.size();
		serial(n);
		write(v.data(), n);
	}
}

}  // namespace NLNET
