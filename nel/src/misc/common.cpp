#include "nel/misc/common.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "vformat.h"

namespace NLMISC
{

namespace
{

// Optional sign then decimal digits, nothing else.
bool parseSigned(const std::string &str, sint64 lo, sint64 hi, sint64 &out)
{
	const char *s = str.c_str();
	// strtoll would skip leading blanks, so the first character is checked here and " 5" is
	// refused.
	if (*s != '-' && *s != '+' && (*s < '0' || *s > '9'))
		return false;
	errno = 0;
	char *end = nullptr;
	long long v = std::strtoll(s, &end, 10);
	// An out-of-range value comes back clamped to the 64-bit limit, which could pass the range
	// test below, so errno is needed as well. Comparing end with the string's real end catches a
	// zero byte inside the text, as in "12", zero byte, "34".
	if (end == s || *end != '\0' || errno == ERANGE || end != s + str.size())
		return false;
	if (v < lo || v > hi)
		return false;
	out = v;
	return true;
}

bool parseUnsigned(const std::string &str, uint64 hi, uint64 &out)
{
	const char *s = str.c_str();
	if (*s == '+')
		++s;
	// strtoull accepts a minus and wraps, turning "-1" into 18446744073709551615. Requiring a
	// digit here refuses that.
	if (*s < '0' || *s > '9')
		return false;
	errno = 0;
	char *end = nullptr;
	unsigned long long v = std::strtoull(s, &end, 10);
	if (end == s || *end != '\0' || errno == ERANGE || end != str.c_str() + str.size())
		return false;
	if (v > hi)
		return false;
	out = v;
	return true;
}

// Locale-independent, whole text, finite values only.
bool parseReal(const std::string &str, double &out)
{
	const char *b = str.data();
	const char *e = b + str.size();
	// One sign at most: from_chars takes '-' but not '+'.
	if (b != e && *b == '+')
	{
		++b;
		if (b != e && *b == '-')
			return false;
	}
	if (b == e || *b == '+' || *b == ' ' || *b == '\t')
		return false;
	double v = 0;
	auto r = std::from_chars(b, e, v);
	// from_chars understands "inf" and "nan"; isfinite turns them away.
	if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
		return false;
	out = v;
	return true;
}

}  // namespace

std::string vformat(const char *format, va_list args)
{
	if (format == nullptr)
		return std::string();
	char buffer[512];
	va_list copy;
	// vsnprintf uses up its argument list. The measuring pass gets a copy so that args is still
	// unread if a second pass is needed.
	va_copy(copy, args);
	int n = std::vsnprintf(buffer, sizeof(buffer), format, copy);
	va_end(copy);
	if (n < 0)
		return std::string();
	// n leaves out the terminator: 511 characters fit the buffer, 512 need the longer path.
	if (static_cast<size_t>(n) < sizeof(buffer))
		return std::string(buffer, static_cast<size_t>(n));
	std::string result(static_cast<size_t>(n) + 1, '\0');
	std::vsnprintf(&result[0], result.size(), format, args);
	result.resize(static_cast<size_t>(n));
	return result;
}

Exception::Exception() : _Reason("Unknown Exception") {}

Exception::Exception(const std::string &reason) : _Reason(reason) {}

Exception::Exception(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	_Reason = vformat(format, args);
	va_end(args);
}

const char *Exception::what() const noexcept
{
	return _Reason.c_str();
}

// Builds a std::string, which picks the constructor that takes the text as it is; a '%' in the
// file name is not read as a format.
EFileNotFound::EFileNotFound(const std::string &filename) : Exception("File '" + filename + "' not found") {}

void nlSleep(uint32 ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string toLower(const std::string &str)
{
	std::string result(str);
	for (char &c : result)
	{
		// Only ASCII letters change, so the bytes of UTF-8 characters pass through intact.
		unsigned char u = static_cast<unsigned char>(c);
		if (u >= 'A' && u <= 'Z')
			c = static_cast<char>(u - 'A' + 'a');
	}
	return result;
}

std::string toString(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	std::string result = vformat(format, args);
	va_end(args);
	return result;
}

std::string toString(float f)
{
	return toString("%f", static_cast<double>(f));
}
std::string toString(double d)
{
	return toString("%f", d);
}

bool fromString(const std::string &str, sint32 &val)
{
	sint64 v;
	if (!parseSigned(str, std::numeric_limits<sint32>::min(), std::numeric_limits<sint32>::max(), v))
		return false;
	val = static_cast<sint32>(v);
	return true;
}

bool fromString(const std::string &str, sint64 &val)
{
	sint64 v;
	if (!parseSigned(str, std::numeric_limits<sint64>::min(), std::numeric_limits<sint64>::max(), v))
		return false;
	val = v;
	return true;
}

bool fromString(const std::string &str, uint32 &val)
{
	uint64 v;
	if (!parseUnsigned(str, std::numeric_limits<uint32>::max(), v))
		return false;
	val = static_cast<uint32>(v);
	return true;
}

bool fromString(const std::string &str, uint64 &val)
{
	uint64 v;
	if (!parseUnsigned(str, std::numeric_limits<uint64>::max(), v))
		return false;
	val = v;
	return true;
}

bool fromString(const std::string &str, uint16 &val)
{
	uint64 v;
	if (!parseUnsigned(str, std::numeric_limits<uint16>::max(), v))
		return false;
	val = static_cast<uint16>(v);
	return true;
}

// Reads a number, not a character: "65" gives 65, and "256" is refused.
bool fromString(const std::string &str, uint8 &val)
{
	uint64 v;
	if (!parseUnsigned(str, std::numeric_limits<uint8>::max(), v))
		return false;
	val = static_cast<uint8>(v);
	return true;
}

bool fromString(const std::string &str, double &val)
{
	double v;
	if (!parseReal(str, v))
		return false;
	val = v;
	return true;
}

bool fromString(const std::string &str, float &val)
{
	double v;
	if (!parseReal(str, v))
		return false;
	// Checked before narrowing, since 1e39 is a valid double but too large for a float.
	if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
		return false;
	val = static_cast<float>(v);
	return true;
}

bool fromString(const std::string &str, bool &val)
{
	if (str == "1" || str == "true")
		val = true;
	else if (str == "0" || str == "false")
		val = false;
	else
		return false;
	return true;
}

}  // namespace NLMISC
