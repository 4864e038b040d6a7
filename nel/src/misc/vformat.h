#ifndef NL_SRC_MISC_VFORMAT_H
#define NL_SRC_MISC_VFORMAT_H

#include <cstdarg>
#include <string>

namespace NLMISC
{

// printf-style formatting of any length; an empty string for a null format.
std::string vformat(const char *format, va_list args);

}  // namespace NLMISC

#endif
