// Base exception, small string helpers and sleeping.
#ifndef NL_COMMON_H
#define NL_COMMON_H

#include "nel/misc/types_nl.h"

#include <exception>
#include <string>
#include <type_traits>

#if defined(__GNUC__)
#define NL_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define NL_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

namespace NLMISC
{

class Exception : public std::exception
{
public:
	Exception();
	explicit Exception(const std::string &reason);
	// printf-style; a plain text holding '%' must go through the std::string constructor.
	explicit Exception(const char *format, ...) NL_PRINTF_FORMAT(2, 3);
	~Exception() noexcept override = default;

	const char *what() const noexcept override;

protected:
	std::string _Reason;
};

class EFileNotFound : public Exception
{
public:
	explicit EFileNotFound(const std::string &filename);
};

// Suspends the calling thread for at least ms milliseconds.
void nlSleep(uint32 ms);

// ASCII only: bytes outside A-Z are kept as they are.
std::string toLower(const std::string &str);

// printf-style formatting into a std::string, of any length.
std::string toString(const char *format, ...) NL_PRINTF_FORMAT(1, 2);

inline std::string toString(const std::string &s)
{
	return s;
}
inline std::string toString(bool b)
{
	return b ? "1" : "0";
}
std::string toString(float f);   // "%f"
std::string toString(double d);  // "%f"

template <class T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value, int>::type = 0>
std::string toString(T v)
{
	return std::to_string(v);
}

// Whole-text conversions: leading or trailing garbage, an empty text or a
// value out of the type's range give false and leave the result unchanged.
bool fromString(const std::string &str, sint32 &val);
bool fromString(const std::string &str, uint32 &val);
bool fromString(const std::string &str, sint64 &val);
bool fromString(const std::string &str, uint64 &val);
bool fromString(const std::string &str, uint16 &val);
bool fromString(const std::string &str, uint8 &val);
bool fromString(const std::string &str, float &val);   // finite values only
bool fromString(const std::string &str, double &val);  // finite values only
bool fromString(const std::string &str, bool &val);    // "0", "1", "true", "false"
inline bool fromString(const std::string &str, std::string &val)
{
	val = str;
	return true;
}

}  // namespace NLMISC

#endif  // NL_COMMON_H
