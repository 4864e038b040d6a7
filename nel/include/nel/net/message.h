// A named message: the unit that travels between callback clients and servers.
#ifndef NL_MESSAGE_H
#define NL_MESSAGE_H

#include "nel/misc/stream.h"
#include "nel/misc/types_nl.h"

#include <string>
#include <vector>

namespace NLNET
{

// Payload encoding. Only the binary form exists; String is refused.
enum TStreamFormat
{
	UseDefault,
	Binary,
	String
};

// Layout of the bytes (everything little-endian):
//   uint32 123 (placeholder, ignored on input), uint8 format 0x01,
//   uint32 name length n, n name bytes, then the payload.
// On the stream each message is preceded by its length as a big-endian uint32.
class CMessage
{
public:
	// An output message named name (non-empty), or, with inputStream, an
	// input message holding only that header.
	explicit CMessage(const std::string &name = "", bool inputStream = false, TStreamFormat streamFormat = UseDefault,
	                  uint32 defaultCapacity = 1000);

	// An input message made from received bytes (the block without its length
	// prefix). Throws NLMISC::EStream when the header is malformed; the read
	// position is then after the header.
	CMessage(const uint8 *data, uint32 size);
	explicit CMessage(const std::vector<uint8> &data);
	explicit CMessage(std::vector<uint8> &&data);

	bool isReading() const { return _Reading; }

	// Whole message, header included: the block length on the stream.
	uint32 length() const { return (uint32)_Buffer.size(); }
	const uint8 *buffer() const { return _Buffer.data(); }
	const std::string &getName() const { return _Name; }

	// Bytes left to read (input) or 0 (output).
	uint32 remaining() const { return _Reading ? (uint32)(_Buffer.size() - _Pos) : 0; }

	// Reads into the value on an input message, appends it on an output one.
	// Reading past the end throws NLMISC::EStreamOverflow.
	void serial(uint8 &v);
	void serial(uint16 &v);
	void serial(uint32 &v);
	void serial(sint32 &v);
	void serial(float &v);
	void serial(bool &v);
	void serial(std::string &v);

	template <class T0, class T1, class... TRest>
	void serial(T0 &a, T1 &b, TRest &...rest)
	{
		serial(a);
		serial(b, rest...);
	}

private:
	// Checks the header and sets the name and the read position.
	void parseHeader();
	void write(const void *src, uint32 n);
	void read(void *dst, uint32 n);

	std::vector<uint8> _Buffer;
	std::string _Name;
	uint32 _Pos = 0;
	bool _Reading = false;
};

}  // namespace NLNET

#endif  // NL_MESSAGE_H
