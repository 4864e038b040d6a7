/*
 * Rewrites text byte by byte for a log line; a newline comes out as the four characters \x0a.
 */
#include "log_escape.h"

std::string escapeForLog(const std::string &text)
{
	static const char hex[] = "0123456789abcdef";
	std::string out;
	out.reserve(text.size());
	// Unsigned, so that ch >> 4 stays within the hex table for bytes from 0x80 up.
	for (unsigned char ch : text)
	{
		if (ch < 0x20 || ch >= 0x7f || ch == '\\')
		{
			out += "\\x";
			out += hex[ch >> 4];
			out += hex[ch & 15];
		}
		else
			out += (char)ch;
	}
	return out;
}
