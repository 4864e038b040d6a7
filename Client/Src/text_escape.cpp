/*
 * Blanks control bytes in a copy; the unsigned cast keeps bytes from 0x80 up.
 */
#include "text_escape.h"

std::string blankControlBytes(const std::string &text)
{
	std::string out = text;
	for (char &c : out)
	{
		unsigned char ch = (unsigned char)c;
		if (ch < 0x20 || ch == 0x7f)
			c = ' ';
	}
	return out;
}
