// Exceptions of the serialisation streams.
#ifndef NL_STREAM_H
#define NL_STREAM_H

#include "nel/misc/common.h"

namespace NLMISC
{

class EStream : public Exception
{
public:
	EStream() : Exception(std::string("Stream Error")) {}
	explicit EStream(const std::string &str) : Exception(str) {}
};

// Reading past the end of a stream.
class EStreamOverflow : public EStream
{
public:
	EStreamOverflow() : EStream(std::string("Stream Overflow Error")) {}
	explicit EStreamOverflow(const std::string &str) : EStream(str) {}
};

}  // namespace NLMISC

#endif  // NL_STREAM_H
