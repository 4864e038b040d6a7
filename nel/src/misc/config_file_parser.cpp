/*
 * Turns configuration text of the form name = value; or name = { a, b }; into CVar records in a
 * single forward pass. parse builds a CParser, whose run loop pulls tokens from next, hands values
 * to parseScalar or parseArray and merges repeated names. Before each token, skipBlanks moves _Pos
 * and _Line forward and stores the comments it passes in _Comments; run empties that store at two
 * points to decide which variable owns each comment. A syntax error leaves through fail as an
 * EParseError, so no partial list is returned.
 */
#include "config_file_parser.h"

#include "nel/misc/common.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>

namespace NLMISC
{
namespace ConfigText
{

// Compared with fixed characters, so the result does not follow the C locale and a negative char
// needs no cast.
bool isBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool isDigit(char c)
{
	return c >= '0' && c <= '9';
}
bool isAlpha(char c)
{
	// The underscore counts as a letter, so a name may begin with it. Bytes above 0x7F match
	// nothing here and are accepted only inside strings and comments.
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isAlnum(char c)
{
	return isAlpha(c) || isDigit(c);
}

std::string trim(const std::string &s)
{
	size_t b = 0, e = s.size();
	// The range is [b, e): "  a " ends with b = 2 and e = 3. The second loop stops at b, so a
	// string of blanks gives an empty one.
	while (b < e && isBlank(s[b]))
		++b;
	while (e > b && isBlank(s[e - 1]))
		--e;
	return s.substr(b, e - b);
}

namespace
{

std::string printable(char c)
{
	// Without this cast a negative char would be sign-extended when passed to snprintf, and byte
	// 0xE9 would print as 0xFFFFFFE9.
	unsigned char u = static_cast<unsigned char>(c);
	if (u >= 0x20 && u < 0x7F)
		return std::string("'") + c + "'";
	char buf[16];
	std::snprintf(buf, sizeof(buf), "0x%02X", u);
	return buf;
}

// Works through the text once: run does not reset the position, so each text needs its own parser.
class CParser
{
public:
	CParser(const std::string &text, const std::string &fileName) : _Text(text), _File(fileName) {}

	// endComments receives the comment lines after the last variable.
	std::vector<CConfigFile::CVar> run(std::vector<std::string> &endComments)
	{
		std::vector<CConfigFile::CVar> vars;
		std::vector<std::string> pending;
		// An index rather than a pointer, because push_back may move the elements of vars.
		size_t last = 0;
		uint lastSemiLine = 0;
		for (;;)
		{
			TToken t = next();
			// Between the last ';' and this token: a comment right after the
			// ';' on its line belongs to that variable; comment lines go with
			// the next one.
			for (const TComment &c : takeComments())
			{
				if (c.OwnLine)
					pending.push_back(c.Text);
				else if (!vars.empty() && c.Line == lastSemiLine)
				{
					// Several comments after one ';' are joined with a space. A block comment
					// counts by the line it starts on, even if it ends further down.
					std::string &trailing = vars[last].TrailingComment;
					trailing += (trailing.empty() ? "" : " ") + c.Text;
				}
			}
			if (t.Kind == T_END)
				break;
			if (t.Kind != T_IDENT)
				fail(t.Line, "expected a variable name, found " + describe(t));
			std::string name = t.Text;
			if (name == "RootConfigFilename")
				fail(t.Line, "RootConfigFilename is not supported");
			TToken eq = next();
			if (!isPunct(eq, '='))
				fail(eq.Line, "expected '=' after \"" + name + "\", found " + describe(eq));

			CConfigFile::CVar var;
			var.Name = name;
			TToken v = next();
			if (isPunct(v, '{'))
				parseArray(var);
			else
				parseScalar(var, v);

			// Must be read before the next call, which moves _Line over line ends and comments
			// while looking for the ';'.
			uint valueLine = _Line;
			TToken semi = next();
			// Reported on the value's line: the next token may be lines below.
			if (!isPunct(semi, ';'))
				fail(valueLine, "expected ';' after the value of \"" + name + "\", found " + describe(semi));
			// Comment lines inside the value go before the variable.
			for (const TComment &c : takeComments())
				if (c.OwnLine)
					pending.push_back(c.Text);
			var.Comments.swap(pending);

			// A later assignment replaces the value and keeps the first place,
			// with the comments of both.
			auto it =
			    std::find_if(vars.begin(), vars.end(), [&](const CConfigFile::CVar &o) { return o.Name == name; });
			if (it != vars.end())
			{
				// Copied before var overwrites the whole entry, comments included. The older lines
				// stay in front of the newer ones.
				std::vector<std::string> comments = it->Comments;
				comments.insert(comments.end(), var.Comments.begin(), var.Comments.end());
				*it = var;
				it->Comments.swap(comments);
				// A comment after this ';' must go to the reused entry: in "a = 1; b = 2; a = 3;
				// // x" the index returns to 0 and x lands on a.
				last = (size_t)(it - vars.begin());
			}
			else
			{
				vars.push_back(var);
				last = vars.size() - 1;
			}
			lastSemiLine = semi.Line;
		}
		endComments.swap(pending);
		return vars;
	}

private:
	// Separate from CVar::TVarType, which also has T_INT, T_REAL and T_STRING; in parseScalar only
	// the CVar:: prefix tells the two apart.
	enum TKind
	{
		T_END,
		T_IDENT,
		T_INT,
		T_REAL,
		T_STRING,
		T_PUNCT
	};
	struct TToken
	{
		// A fresh token already means the end of the text, and next returns it unchanged when
		// nothing is left.
		TKind Kind = T_END;
		uint Line = 0;
		std::string Text;  // identifier, string, or the punctuation character
		uint64 Int = 0;    // magnitude; the sign comes from a unary minus
		bool Hex = false;
		double Real = 0;
	};

	// Being noreturn lets next and parseScalar end a branch here without a return value or a value
	// for type.
	[[noreturn]] void fail(uint line, const std::string &detail) { throw EParseError(_File, line, detail); }

	// The kind is tested first, so a quoted ";" is a string and does not end a variable.
	static bool isPunct(const TToken &t, char c) { return t.Kind == T_PUNCT && t.Text[0] == c; }

	static std::string describe(const TToken &t)
	{
		switch (t.Kind)
		{
			case T_END:
				return "the end of the file";
			case T_IDENT:
				return "\"" + t.Text + "\"";
			case T_INT:
			case T_REAL:
				return "a number";
			case T_STRING:
				return "a string";
			default:
				return "'" + t.Text + "'";
		}
	}

	// Stops at the first character that is neither blank nor part of a comment. It loops because
	// blanks and comments can alternate.
	void skipBlanks()
	{
		for (;;)
		{
			while (_Pos < _Text.size() && isBlank(_Text[_Pos]))
			{
				if (_Text[_Pos] == '\n')
				{
					++_Line;
					_LineStart = _Pos + 1;
				}
				++_Pos;
			}
			if (_Pos + 1 < _Text.size() && _Text[_Pos] == '/' && _Text[_Pos + 1] == '/')
			{
				size_t b = _Pos;
				// The line end is left unread so that the blank loop above counts it in _Line.
				while (_Pos < _Text.size() && _Text[_Pos] != '\n')
					++_Pos;
				size_t e = _Pos;
				// With "\r\n" line ends the '\r' must not become part of the comment text.
				if (e > b && _Text[e - 1] == '\r')
					--e;
				noteComment(b, e, _Line);
				continue;
			}
			if (_Pos + 1 < _Text.size() && _Text[_Pos] == '/' && _Text[_Pos + 1] == '*')
			{
				// A block comment may span lines and move _Line and _LineStart, so the values at
				// its opening are kept for the error and for noteComment.
				uint start = _Line;
				size_t b = _Pos, lineStart = _LineStart;
				_Pos += 2;
				for (;;)
				{
					if (_Pos + 1 >= _Text.size())
						fail(start, "unterminated comment");
					if (_Text[_Pos] == '*' && _Text[_Pos + 1] == '/')
					{
						_Pos += 2;
						break;
					}
					if (_Text[_Pos] == '\n')
					{
						++_Line;
						_LineStart = _Pos + 1;
					}
					++_Pos;
				}
				noteComment(b, _Pos, start, lineStart);
				continue;
			}
			return;
		}
	}

	struct TComment
	{
		std::string Text;
		uint Line = 0;         // where it starts
		bool OwnLine = false;  // nothing but blanks before it on its line
	};

	void noteComment(size_t b, size_t e, uint line) { noteComment(b, e, line, _LineStart); }
	void noteComment(size_t b, size_t e, uint line, size_t lineStart)
	{
		TComment c;
		c.Text = _Text.substr(b, e - b);
		c.Line = line;
		c.OwnLine = true;
		// One non-blank character before the comment clears the flag: it is true for "  // x" and
		// false for "a = 1; // x". A comment at the very start of a line skips the loop and stays
		// true.
		for (size_t i = lineStart; i < b; ++i)
			c.OwnLine = c.OwnLine && isBlank(_Text[i]);
		_Comments.push_back(c);
	}

	std::vector<TComment> takeComments()
	{
		std::vector<TComment> out;
		// The swap empties the store, so each comment is handed out once.
		out.swap(_Comments);
		return out;
	}

	TToken next()
	{
		skipBlanks();
		TToken t;
		// Taken after the blanks are skipped, so it is the line of the token itself.
		t.Line = _Line;
		if (_Pos >= _Text.size())
			return t;
		char c = _Text[_Pos];
		if (isAlpha(c))
		{
			size_t b = _Pos;
			while (_Pos < _Text.size() && isAlnum(_Text[_Pos]))
				++_Pos;
			t.Kind = T_IDENT;
			t.Text = _Text.substr(b, _Pos - b);
			return t;
		}
		// A dot starts a number only before a digit: ".5" is read, while a lone "." ends as an
		// unexpected character.
		if (isDigit(c) || (c == '.' && _Pos + 1 < _Text.size() && isDigit(_Text[_Pos + 1])))
		{
			lexNumber(t);
			return t;
		}
		if (c == '"')
		{
			// There are no escape sequences: a backslash is kept as it is and the next quote
			// closes the string, which must be on the same line.
			size_t b = ++_Pos;
			while (_Pos < _Text.size() && _Text[_Pos] != '"' && _Text[_Pos] != '\n')
				++_Pos;
			if (_Pos >= _Text.size() || _Text[_Pos] != '"')
				fail(t.Line, "unterminated string");
			t.Kind = T_STRING;
			t.Text = _Text.substr(b, _Pos - b);
			++_Pos;
			return t;
		}
		// strchr also finds the terminating zero, so without the second test a zero byte in the
		// text would pass as punctuation.
		if (std::strchr("=;{},-", c) != nullptr && c != '\0')
		{
			++_Pos;
			if (c == '=' && _Pos < _Text.size() && _Text[_Pos] == '=')
				fail(t.Line, "unexpected '=='");
			t.Kind = T_PUNCT;
			t.Text = std::string(1, c);
			return t;
		}
		if (c == '+' && _Pos + 1 < _Text.size() && _Text[_Pos + 1] == '=')
			fail(t.Line, "'+=' is not supported");
		if (c == '#')
			fail(t.Line, "directives such as #include are not supported");
		fail(t.Line, "unexpected character " + printable(c));
	}

	void lexNumber(TToken &t)
	{
		size_t b = _Pos;
		if (_Text[_Pos] == '0' && _Pos + 1 < _Text.size() && (_Text[_Pos + 1] == 'x' || _Text[_Pos + 1] == 'X'))
		{
			_Pos += 2;
			size_t digits = _Pos;
			uint64 v = 0;
			while (_Pos < _Text.size() && std::isxdigit(static_cast<unsigned char>(_Text[_Pos])))
			{
				char h = _Text[_Pos];
				// Setting bit 0x20 turns upper case into lower: 'F' (0x46) becomes 'f' (0x66),
				// which gives 15.
				uint d = isDigit(h) ? uint(h - '0') : uint((h | 0x20) - 'a' + 10);
				v = v * 16 + d;
				// Tested at each digit, so v cannot wrap around however long the number is.
				if (v > 0xFFFFFFFFull)
					fail(t.Line, "integer out of range");
				++_Pos;
			}
			if (_Pos == digits)
				fail(t.Line, "bad number \"" + _Text.substr(b, _Pos - b) + "\"");
			checkNumberEnd(t, b);
			t.Kind = T_INT;
			t.Int = v;
			t.Hex = true;
			return;
		}
		while (_Pos < _Text.size() && isDigit(_Text[_Pos]))
			++_Pos;
		bool real = false;
		if (_Pos < _Text.size() && _Text[_Pos] == '.')
		{
			real = true;
			++_Pos;
			while (_Pos < _Text.size() && isDigit(_Text[_Pos]))
				++_Pos;
			// An exponent is read only after a dot: "1.5e3" is 1500, while "1e5" stops at the 'e'
			// and is refused by checkNumberEnd.
			if (_Pos < _Text.size() && (_Text[_Pos] == 'e' || _Text[_Pos] == 'E'))
			{
				++_Pos;
				if (_Pos < _Text.size() && (_Text[_Pos] == '+' || _Text[_Pos] == '-'))
					++_Pos;
				size_t digits = _Pos;
				while (_Pos < _Text.size() && isDigit(_Text[_Pos]))
					++_Pos;
				if (_Pos == digits)
					fail(t.Line, "bad number \"" + _Text.substr(b, _Pos - b) + "\"");
			}
		}
		checkNumberEnd(t, b);
		std::string text = _Text.substr(b, _Pos - b);
		if (real)
		{
			double v = 0;
			if (!fromString(text, v))
				fail(t.Line, "real out of range \"" + text + "\"");
			t.Kind = T_REAL;
			t.Real = v;
			return;
		}
		uint64 v = 0;
		for (char d : text)
		{
			v = v * 10 + uint64(d - '0');
			// The limit is one above the largest sint32 so that -2147483648 can be written;
			// parseScalar refuses 2147483648 without the minus. Leading zeros do not mean octal:
			// "010" is ten.
			if (v > 0x80000000ull)
				fail(t.Line, "integer out of range \"" + text + "\"");
		}
		t.Kind = T_INT;
		t.Int = v;
	}

	// A number must not run into letters, digits or a dot ("1e5", "12abc", "1.2.3").
	void checkNumberEnd(const TToken &t, size_t b)
	{
		if (_Pos < _Text.size() && (isAlnum(_Text[_Pos]) || _Text[_Pos] == '.'))
		{
			size_t e = _Pos;
			while (e < _Text.size() && (isAlnum(_Text[e]) || _Text[e] == '.'))
				++e;
			fail(t.Line, "bad number \"" + _Text.substr(b, e - b) + "\"");
		}
	}

	void parseArray(CConfigFile::CVar &var)
	{
		// Set before the test for '}', so "{}" is still marked as an array although it has no
		// values.
		var.Comp = true;
		TToken t = next();
		if (isPunct(t, '}'))
			return;
		// On entry t is the first token of an element. "{1, 2,}" is accepted, but "{,}" and
		// "{1,,2}" fail in parseScalar, which finds a ',' where a value should be.
		for (;;)
		{
			if (isPunct(t, '{'))
				fail(t.Line, "nested arrays are not supported");
			parseScalar(var, t);
			TToken sep = next();
			if (isPunct(sep, '}'))
				return;
			if (!isPunct(sep, ','))
				fail(sep.Line, "expected ',' or '}' in the array \"" + var.Name + "\", found " + describe(sep));
			t = next();
			if (isPunct(t, '}'))
				return;  // trailing comma
		}
	}

	// Appends one value to var, for a single value as well as for each array element. The token is
	// passed by value because a '-' is replaced by the number after it.
	void parseScalar(CConfigFile::CVar &var, TToken t)
	{
		bool negative = false;
		if (isPunct(t, '-'))
		{
			negative = true;
			t = next();
			if (t.Kind != T_INT && t.Kind != T_REAL)
				fail(t.Line, "expected a number after '-', found " + describe(t));
		}
		typedef CConfigFile::CVar CVar;
		CVar::TVarType type;
		sint32 intValue = 0;
		double realValue = 0;
		switch (t.Kind)
		{
			case T_INT:
			{
				type = CVar::T_INT;
				sint64 v;
				if (negative)
				{
					// Converted to signed before negating, since an unsigned value would wrap.
					// Under a minus, hex is a plain magnitude: -0x80000000 is the smallest value
					// allowed and -0xFFFFFFFF is out of range.
					v = -static_cast<sint64>(t.Int);
					if (v < std::numeric_limits<sint32>::min())
						fail(t.Line, "integer out of range");
				}
				else if (t.Hex)
				{
					// Hex keeps its 32 bits: 0xFFFFFFFF reads as -1.
					v = static_cast<sint32>(static_cast<uint32>(t.Int));
				}
				else
				{
					if (t.Int > 0x7FFFFFFFull)
						fail(t.Line, "integer out of range");
					v = static_cast<sint64>(t.Int);
				}
				intValue = static_cast<sint32>(v);
				break;
			}
			case T_REAL:
				type = CVar::T_REAL;
				realValue = negative ? -t.Real : t.Real;
				break;
			case T_STRING:
				type = CVar::T_STRING;
				break;
			default:
				fail(t.Line, std::string("expected a value for \"") + var.Name + "\", found " + describe(t));
		}

		// The first value fixes the type of the array. Integers are widened in a real array, so
		// {1.5, 2} stores 2.0, but {1, 2.5} fails because the type is already integer.
		if (var.Type == CVar::T_UNKNOWN)
			var.Type = type;
		else if (var.Type == CVar::T_REAL && type == CVar::T_INT)
		{
			type = CVar::T_REAL;
			realValue = intValue;
		}
		else if (var.Type != type)
			fail(t.Line, std::string("the array \"") + var.Name + "\" holds " + typeName(var.Type) + " values, not " +
			                 typeName(type));

		switch (type)
		{
			case CVar::T_INT:
				var.IntValues.push_back(intValue);
				break;
			case CVar::T_REAL:
				var.RealValues.push_back(realValue);
				break;
			default:
				var.StrValues.push_back(t.Text);
				break;
		}
	}

	static const char *typeName(CConfigFile::CVar::TVarType t)
	{
		switch (t)
		{
			case CConfigFile::CVar::T_INT:
				return "integer";
			case CConfigFile::CVar::T_REAL:
				return "real";
			case CConfigFile::CVar::T_STRING:
				return "string";
			default:
				return "unknown";
		}
	}

	// Only references are kept, so both strings must outlive the parser.
	const std::string &_Text;
	const std::string &_File;
	size_t _Pos = 0;
	uint _Line = 1;
	// Index of the first character of the current line; it must change together with _Line or
	// OwnLine is judged on the wrong text.
	size_t _LineStart = 0;
	std::vector<TComment> _Comments;
};

}  // namespace

std::vector<CConfigFile::CVar> parse(const std::string &text, const std::string &fileName,
                                     std::vector<std::string> *endComments)
{
	CParser parser(text, fileName);
	// Filled locally, so the caller's list stays untouched when run throws.
	std::vector<std::string> end;
	std::vector<CConfigFile::CVar> vars = parser.run(end);
	if (endComments)
		endComments->swap(end);
	return vars;
}

}  // namespace ConfigText
}  // namespace NLMISC
