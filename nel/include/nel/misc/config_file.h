// Configuration files: "Name = value;" lines with ints, reals, strings and
// arrays of them, re-read when they change on disk and saved back atomically.
#ifndef NL_CONFIG_FILE_H
#define NL_CONFIG_FILE_H

#include "nel/misc/common.h"

#include <map>
#include <string>
#include <vector>

namespace NLMISC
{

class EConfigFile : public Exception
{
public:
	explicit EConfigFile(const std::string &reason) : Exception(reason) {}
};

class EUnknownVar : public EConfigFile
{
public:
	// variable "NAME" not found in file "PATH"
	EUnknownVar(const std::string &fileName, const std::string &varName);
};

class EBadType : public EConfigFile
{
public:
	explicit EBadType(const std::string &reason) : EConfigFile(reason) {}
};

class EBadSize : public EConfigFile
{
public:
	EBadSize(const std::string &varName, uint varSize, uint varIndex);
};

class EParseError : public EConfigFile
{
public:
	// Parse error in file "PATH" at line N: DETAIL
	EParseError(const std::string &fileName, uint line, const std::string &detail);
	const std::string &fileName() const { return _FileName; }
	uint line() const { return _Line; }

private:
	std::string _FileName;
	uint _Line;
};

class CConfigFile
{
public:
	struct CVar
	{
		enum TVarType
		{
			T_UNKNOWN,
			T_INT,
			T_STRING,
			T_REAL
		};

		std::string Name;
		TVarType Type = T_UNKNOWN;  // T_UNKNOWN only for an empty array
		bool Comp = false;          // written as an array, even with one element
		std::vector<sint32> IntValues;
		std::vector<double> RealValues;
		std::vector<std::string> StrValues;
		// Kept through a save: the comment lines before the variable and a
		// comment after its ';' on the same line, as written ("// ..." or
		// "/* ... */"). Not part of its value.
		std::vector<std::string> Comments;
		std::string TrailingComment;

		// Numbers convert between int and real; a string is read as a number
		// only when its whole text is one, otherwise EBadType. A real that does
		// not fit the asked type is EBadType too. An index past the end is EBadSize.
		sint32 asInt(uint index = 0) const;
		double asDouble(uint index = 0) const;
		float asFloat(uint index = 0) const;
		// Numbers are written in decimal ("%d", "%f").
		std::string asString(uint index = 0) const;

		// index < size() rewrites the element, index == size() appends, more is
		// EBadSize. The value must be of the variable's type (EBadType), except
		// that an empty array takes any type.
		void setAsInt(sint32 val, uint index = 0);
		void setAsDouble(double val, uint index = 0);
		void setAsFloat(float val, uint index = 0) { setAsDouble(val, index); }
		void setAsString(const std::string &val, uint index = 0);

		// 1 for a scalar, the element count for an array (0 for {}).
		uint size() const;

		const char *getTypeName() const;

		// Same type, same shape, same values.
		bool operator==(const CVar &other) const;
		bool operator!=(const CVar &other) const { return !(*this == other); }

	private:
		void checkIndex(uint index) const;
		void prepareSet(TVarType type, uint index);
	};

	typedef void (*TVarCallback)(CVar &var);

	CConfigFile();
	~CConfigFile();
	CConfigFile(const CConfigFile &) = delete;
	CConfigFile &operator=(const CConfigFile &) = delete;

	// Throws EConfigFile when the file cannot be read, EParseError on bad
	// syntax; on failure the variables already loaded are kept.
	void load(const std::string &fileName);
	bool loaded() const { return !_FileName.empty(); }
	// Reads the file again; the change callbacks of variables whose value
	// differs are called. Throws like load, keeping the old values.
	void reparse();

	// Writes every variable back through a temporary file renamed over the old
	// one. Returns false (with a warning logged) and leaves the old file
	// untouched when a string cannot be written back readably or writing fails.
	bool save();

	// A save in two steps, for an owner whose writes run on another thread.
	// snapshot(), on the owner's thread, takes what save() would write and
	// marks a save in flight: until endSave() the file is not re-read, as the
	// values in memory are newer than it. write() touches no object, so any
	// thread may run it; it saves as save() does.
	struct CSnapshot
	{
		std::string FileName;
		std::vector<CVar> Vars;
		std::vector<std::string> EndComments;
	};
	CSnapshot snapshot();
	static bool write(const CSnapshot &snapshot);
	// Back on the owner's thread; written is what write() returned.
	void endSave(bool written);

	// Throws EUnknownVar. References and pointers stay valid until the next
	// load or re-read, which replaces every variable.
	CVar &getVar(const std::string &varName);
	CVar *getVarPtr(const std::string &varName);
	bool exists(const std::string &varName) const;
	uint getNumVar() const { return static_cast<uint>(_Vars.size()); }
	CVar *getVar(uint varId) { return varId < _Vars.size() ? &_Vars[varId] : nullptr; }

	// Called after a re-read gives the variable a different value (or makes it
	// appear). A null callback removes it.
	void setCallback(const std::string &varName, TVarCallback cb);

	const std::string &getFilename() const { return _FileName; }

	// Re-reads every loaded file whose modification time changed, at most once
	// a second (by CTime::getLocalTime). A file that fails to parse keeps its
	// old values and a warning is logged.
	static void checkConfigFiles();

	// Parses text as if read from fileName (used by load; handy for tools).
	static std::vector<CVar> parse(const std::string &text, const std::string &fileName);
	// The text save() writes, each variable after its comment lines and
	// endComments last. Throws EConfigFile when a value or a comment cannot
	// be written back.
	static std::string serialize(const std::vector<CVar> &vars, const std::vector<std::string> &endComments = {});

private:
	struct TModTime
	{
		sint64 Sec = 0;
		sint64 NSec = 0;
		bool operator!=(const TModTime &o) const { return Sec != o.Sec || NSec != o.NSec; }
	};
	static bool modTime(const std::string &fileName, TModTime &result);
	void checkFile();
	void reparse(bool callCallbacks);

	static bool writeVars(const std::string &fileName, const std::vector<CVar> &vars,
	                      const std::vector<std::string> &endComments);

	std::string _FileName;
	TModTime _ModTime;
	uint _SavesInFlight = 0;
	std::vector<CVar> _Vars;
	// The comment lines after the last variable.
	std::vector<std::string> _EndComments;
	std::map<std::string, TVarCallback> _Callbacks;
};

}  // namespace NLMISC

#endif  // NL_CONFIG_FILE_H
