// Fixed-size integer names used across the code base, and the time type.
#ifndef NL_TYPES_NL_H
#define NL_TYPES_NL_H

#include <cstddef>
#include <cstdint>

#ifndef NL_OS_UNIX
#define NL_OS_UNIX
#endif

typedef std::uint8_t uint8;
typedef std::int8_t sint8;
typedef std::uint16_t uint16;
typedef std::int16_t sint16;
typedef std::uint32_t uint32;
typedef std::int32_t sint32;
typedef std::uint64_t uint64;
typedef std::int64_t sint64;

typedef unsigned int uint;
typedef signed int sint;

namespace NLMISC
{

// Milliseconds.
typedef sint64 TTime;

}  // namespace NLMISC

#endif  // NL_TYPES_NL_H
