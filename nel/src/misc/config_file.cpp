#include "nel/misc/config_file.h"

#include "config_file_parser.h"

#include "nel/misc/debug.h"
#include "nel/misc/time_nl.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace NLMISC
{

EUnknownVar::EUnknownVar(const std::string &fileName, const std::string &varName)
    : EConfigFile("variable \"" + varName + "\" not found in file \"" + fileName + "\"")
{
}

EBadSize::EBadSize(const std::string &varName, uint varSize, uint varIndex)
    : EConfigFile("Trying to access to the index " + std::to_string(varIndex) + " but the variable \"" + varName +
                  "\" size is " + std::to_string(varSize))
{
}

EParseError::EParseError(const std::string &fileName, uint line, const std::string &detail)
    : EConfigFile("Parse error in file \"" + fileName + "\" at line " + std::to_string(line) + ": " + detail),
      _FileName(fileName), _Line(line)
{
}

namespace
{

using ConfigText::isAlnum;
using ConfigText::trim;

// A comment is written back as it was read, so it must read back as one
// comment and nothing else: "//" without a line end, or one whole "/* */".
const std::string &writableComment(const std::string &c, const std::string &varName)
{
	bool line = c.compare(0, 2, "//") == 0 && c.find_first_of("\r\n") == std::string::npos;
	bool block = c.size() >= 4 && c.compare(0, 2, "/*") == 0 && c.find("*/") == c.size() - 2;
	if (!line && !block)
		throw EConfigFile("a comment " + (varName.empty() ? std::string("at the end") : "of \"" + varName + "\"") +
		                  " is not a whole comment, so it can't be written back");
	return c;
}

// Uses to_chars so that the decimal separator is a point in any locale, as the parser requires.
// The buffer holds the largest finite double: a sign, 309 digits, the point and the 6 or 10
// decimals the callers ask for.
std::string formatReal(double v, int precision)
{
	char buf[512];
	auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, precision);
	if (r.ec != std::errc())
		return std::string();
	return std::string(buf, r.ptr);
}

bool readWholeFile(const std::string &fileName, std::string &text, std::string &error)
{
	std::FILE *f = std::fopen(fileName.c_str(), "rb");
	if (f == nullptr)
	{
		error = std::strerror(errno);
		return false;
	}
	text.clear();
	char buf[8192];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
		text.append(buf, n);
	// fread returns 0 at the end of the file and on an error; ferror tells them apart. errno is
	// read before fclose, which may change it.
	bool bad = std::ferror(f) != 0;
	if (bad)
		error = std::strerror(errno);
	std::fclose(f);
	return !bad;
}

// The file a save writes to: through a symbolic link, not over it.
std::string saveTarget(const std::string &fileName)
{
	// realpath fails when the file doesn't exist yet, and the name is then used as given. The
	// buffer it returns is allocated with malloc, so it goes back through free.
	std::string target = fileName;
	if (char *real = ::realpath(fileName.c_str(), nullptr))
	{
		target = real;
		std::free(real);
	}
	return target;
}

const char *const TempSuffix = ".tmp";
const size_t TempRandomChars = 6;  // mkstemp's XXXXXX

// A save killed before its rename leaves its temporary file, which holds all
// the values; this removes the ones of target.
void removeStaleTemporaries(const std::string &target)
{
	size_t slash = target.find_last_of('/');
	std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
	// For /etc/app.cfg this scans /etc for "app.cfg.tmp" and six more characters:
	// app.cfg.tmpa1B2c3 matches, while app.cfg.tmp is too short and app.cfg.tmp-old12 has a dash.
	std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + TempSuffix;
	DIR *d = ::opendir(dir.c_str());
	if (!d)
		return;
	while (dirent *e = ::readdir(d))
	{
		std::string name = e->d_name;
		if (name.size() != prefix.size() + TempRandomChars || name.compare(0, prefix.size(), prefix) != 0)
			continue;
		bool random = true;
		// isAlnum counts the underscore as a letter, so it is ruled out separately.
		for (size_t k = prefix.size(); k < name.size(); ++k)
			random = random && isAlnum(name[k]) && name[k] != '_';
		if (!random)
			continue;
		std::string path = dir + "/" + name;
		if (::unlink(path.c_str()) == 0)
			nlwarning("Removed \"%s\", left by an interrupted save", path.c_str());
	}
	::closedir(d);
}

// Every config file alive, for checkConfigFiles.
struct CConfigRegistry
{
	// Recursive because checkConfigFiles holds it while callbacks run, and a callback may create
	// or destroy a CConfigFile, which locks it again on the same thread. It guards the registry;
	// getVar and the other variable accessors don't take it.
	std::recursive_mutex Mutex;
	std::vector<CConfigFile *> Files;
	bool Checked = false;
	TTime LastCheck = 0;
};

CConfigRegistry &registry()
{
	// Created on first use and never deleted, so a CConfigFile with static lifetime can still
	// unregister while the program shuts down.
	static CConfigRegistry *r = new CConfigRegistry;
	return *r;
}

}  // namespace

// CVar

uint CConfigFile::CVar::size() const
{
	switch (Type)
	{
		case T_INT:
			return static_cast<uint>(IntValues.size());
		case T_REAL:
			return static_cast<uint>(RealValues.size());
		case T_STRING:
			return static_cast<uint>(StrValues.size());
		default:
			return 0;
	}
}

const char *CConfigFile::CVar::getTypeName() const
{
	switch (Type)
	{
		case T_INT:
			return "Integer";
		case T_REAL:
			return "Real";
		case T_STRING:
			return "String";
		default:
			return "Unknown";
	}
}

// A variable of unknown type has size 0, so each index is refused here. The accessors rely on
// that: past this call, their default branch can only mean a string.
void CConfigFile::CVar::checkIndex(uint index) const
{
	if (index >= size())
		throw EBadSize(Name, size(), index);
}

sint32 CConfigFile::CVar::asInt(uint index) const
{
	checkIndex(index);
	double d = 0;
	switch (Type)
	{
		case T_INT:
			return IntValues[index];
		case T_REAL:
			d = RealValues[index];
			break;
		default:
		{
			std::string text = trim(StrValues[index]);
			sint32 i;
			if (fromString(text, i))
				return i;
			if (!fromString(text, d))
				throw EBadType("variable \"" + Name + "\" (index " + std::to_string(index) +
				               ") holds a string that is not a number");
			break;
		}
	}
	if (!(d > -2147483649.0 && d < 2147483648.0))
		throw EBadType("variable \"" + Name + "\" (index " + std::to_string(index) + ") does not fit an integer");
	return static_cast<sint32>(d);
}

double CConfigFile::CVar::asDouble(uint index) const
{
	checkIndex(index);
	switch (Type)
	{
		case T_INT:
			return IntValues[index];
		case T_REAL:
			return RealValues[index];
		default:
		{
			double d = 0;
			if (!fromString(trim(StrValues[index]), d))
				throw EBadType("variable \"" + Name + "\" (index " + std::to_string(index) +
				               ") holds a string that is not a number");
			return d;
		}
	}
}

float CConfigFile::CVar::asFloat(uint index) const
{
	// asDouble also checks the index and converts strings, so only the float range is left to
	// test.
	double d = asDouble(index);
	if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max()))
		throw EBadType("variable \"" + Name + "\" (index " + std::to_string(index) + ") does not fit a float");
	return static_cast<float>(d);
}

std::string CConfigFile::CVar::asString(uint index) const
{
	checkIndex(index);
	switch (Type)
	{
		case T_INT:
			return std::to_string(IntValues[index]);
		case T_REAL:
			return formatReal(RealValues[index], 6);
		default:
			return StrValues[index];
	}
}

// The setters call this first, so a refused value leaves the variable unchanged. An index equal to
// the size appends, and a larger one throws: with two values, index 2 adds a third and index 3
// fails. Nothing is converted, so setAsInt on a real variable throws.
void CConfigFile::CVar::prepareSet(TVarType type, uint index)
{
	uint n = size();
	if (index > n)
		throw EBadSize(Name, n, index);
	if (Type == T_UNKNOWN)
		Type = type;
	else if (Type != type)
		throw EBadType("variable \"" + Name + "\" is a " + getTypeName() + " and can't take this value");
	// Adding to a variable that already has a value makes it an array; a first value leaves Comp
	// as it was.
	if (index == n && n >= 1)
		Comp = true;
}

void CConfigFile::CVar::setAsInt(sint32 val, uint index)
{
	prepareSet(T_INT, index);
	if (index == IntValues.size())
		IntValues.push_back(val);
	else
		IntValues[index] = val;
}

void CConfigFile::CVar::setAsDouble(double val, uint index)
{
	prepareSet(T_REAL, index);
	if (index == RealValues.size())
		RealValues.push_back(val);
	else
		RealValues[index] = val;
}

void CConfigFile::CVar::setAsString(const std::string &val, uint index)
{
	prepareSet(T_STRING, index);
	if (index == StrValues.size())
		StrValues.push_back(val);
	else
		StrValues[index] = val;
}

// Comp is compared too, so an edit from 5 to {5} counts as a change in reparse and fires the
// callback.
bool CConfigFile::CVar::operator==(const CVar &other) const
{
	return Name == other.Name && Type == other.Type && Comp == other.Comp && IntValues == other.IntValues &&
	       RealValues == other.RealValues && StrValues == other.StrValues;
}

// CConfigFile

CConfigFile::CConfigFile()
{
	// The registry keeps the plain address, so the destructor has to take it out again before the
	// object is gone.
	CConfigRegistry &r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.Mutex);
	r.Files.push_back(this);
}

CConfigFile::~CConfigFile()
{
	CConfigRegistry &r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.Mutex);
	r.Files.erase(std::remove(r.Files.begin(), r.Files.end(), this), r.Files.end());
}

std::vector<CConfigFile::CVar> CConfigFile::parse(const std::string &text, const std::string &fileName)
{
	return ConfigText::parse(text, fileName);
}

// result stays untouched when stat fails. Nanoseconds are kept so that two writes within one
// second can be told apart where the file system records them.
bool CConfigFile::modTime(const std::string &fileName, TModTime &result)
{
	struct stat st;
	if (::stat(fileName.c_str(), &st) != 0)
		return false;
	result.Sec = st.st_mtim.tv_sec;
	result.NSec = st.st_mtim.tv_nsec;
	return true;
}

void CConfigFile::load(const std::string &fileName)
{
	removeStaleTemporaries(saveTarget(fileName));
	// The time is taken before the read, so a change made during it is seen later.
	TModTime t;
	modTime(fileName, t);
	std::string text, error;
	if (!readWholeFile(fileName, text, error))
		throw EConfigFile("Can't read config file \"" + fileName + "\": " + error);
	// Some editors start a UTF-8 file with a byte-order mark.
	static const char Bom[] = "\xEF\xBB\xBF";
	if (text.compare(0, 3, Bom) == 0)
		text.erase(0, 3);
	std::vector<std::string> endComments;
	std::vector<CVar> vars = ConfigText::parse(text, fileName, &endComments);
	_FileName = fileName;
	_ModTime = t;
	_Vars.swap(vars);
	_EndComments.swap(endComments);
}

void CConfigFile::reparse()
{
	reparse(true);
}

// Callbacks run once all the new values are in place, so one callback can read other variables. A
// variable that is new or differs from the old copy triggers its callback; one that vanished from
// the file doesn't.
void CConfigFile::reparse(bool callCallbacks)
{
	if (_FileName.empty())
		throw EConfigFile("No config file loaded");
	std::vector<CVar> old = _Vars;
	load(_FileName);
	if (!callCallbacks)
		return;
	std::vector<std::string> changed;
	for (const CVar &v : _Vars)
	{
		auto it = std::find_if(old.begin(), old.end(), [&](const CVar &o) { return o.Name == v.Name; });
		if (it == old.end() || *it != v)
			changed.push_back(v.Name);
	}
	for (const std::string &name : changed)
	{
		auto cb = _Callbacks.find(name);
		if (cb == _Callbacks.end() || cb->second == nullptr)
			continue;
		// Looked up again each time: a callback may change the variables.
		CVar *var = getVarPtr(name);
		if (var)
			cb->second(*var);
	}
}

std::string CConfigFile::serialize(const std::vector<CVar> &vars, const std::vector<std::string> &endComments)
{
	std::string out;
	for (const CVar &var : vars)
	{
		for (const std::string &c : var.Comments)
			out += writableComment(c, var.Name) + "\n";
		std::string line = var.Name;
		if (line.size() < 20)
			line.append(20 - line.size(), ' ');
		line += " = ";
		uint n = var.size();
		auto element = [&](uint i) -> std::string
		{
			switch (var.Type)
			{
				case CVar::T_INT:
					return std::to_string(var.IntValues[i]);
				case CVar::T_REAL:
				{
					double d = var.RealValues[i];
					if (!std::isfinite(d))
						throw EConfigFile("variable \"" + var.Name + "\" holds a real that is not finite");
					return formatReal(d, 10);
				}
				default:
				{
					const std::string &s = var.StrValues[i];
					for (char c : s)
					{
						unsigned char u = static_cast<unsigned char>(c);
						if (u == '"' || u < 0x20 || u == 0x7F)
							throw EConfigFile("variable \"" + var.Name + "\" holds a string with " +
							                  (u == '"' ? std::string("a '\"'") : std::string("a control byte")) +
							                  ", which can't be written back");
					}
					return "\"" + s + "\"";
				}
			}
		};
		if (var.Comp || n != 1)
		{
			line += "{";
			for (uint i = 0; i < n; ++i)
			{
				line += element(i);
				if (i + 1 < n)
				{
					line += ", ";
					if ((i + 1) % 6 == 0)
						line += "\n\t";
				}
			}
			line += "}";
		}
		else
			line += element(0);
		line += ";";
		if (!var.TrailingComment.empty())
			line += " " + writableComment(var.TrailingComment, var.Name);
		out += line + "\n";
	}
	for (const std::string &c : endComments)
		out += writableComment(c, "") + "\n";
	return out;
}

bool CConfigFile::save()
{
	if (_FileName.empty())
	{
		nlwarning("Can't save a config file that was never loaded");
		return false;
	}
	bool written = writeVars(_FileName, _Vars, _EndComments);
	if (written)
	{
		// Our own write is not a change to re-read.
		modTime(_FileName, _ModTime);
	}
	return written;
}

CConfigFile::CSnapshot CConfigFile::snapshot()
{
	++_SavesInFlight;
	return CSnapshot{_FileName, _Vars, _EndComments};
}

bool CConfigFile::write(const CSnapshot &snapshot)
{
	if (snapshot.FileName.empty())
	{
		nlwarning("Can't save a config file that was never loaded");
		return false;
	}
	return writeVars(snapshot.FileName, snapshot.Vars, snapshot.EndComments);
}

void CConfigFile::endSave(bool written)
{
	if (_SavesInFlight > 0)
		--_SavesInFlight;
	if (written && !_FileName.empty())
		modTime(_FileName, _ModTime);
}

bool CConfigFile::writeVars(const std::string &fileName, const std::vector<CVar> &vars,
                            const std::vector<std::string> &endComments)
{
	std::string text;
	try
	{
		text = serialize(vars, endComments);
	}
	catch (const EConfigFile &e)
	{
		nlwarning("Config file \"%s\" not saved: %s", fileName.c_str(), e.what());
		return false;
	}

	std::string target = saveTarget(fileName);
	std::string tmp = target + TempSuffix + std::string(TempRandomChars, 'X');
	std::vector<char> tmpName(tmp.begin(), tmp.end());
	tmpName.push_back('\0');
	int fd = ::mkstemp(tmpName.data());
	if (fd < 0)
	{
		nlwarning("Config file \"%s\" not saved: can't create a temporary file: %s", fileName.c_str(),
		          std::strerror(errno));
		return false;
	}
	auto failWith = [&](const char *what)
	{
		int err = errno;
		::close(fd);
		::unlink(tmpName.data());
		nlwarning("Config file \"%s\" not saved: %s: %s", fileName.c_str(), what, std::strerror(err));
		return false;
	};

	// The file's mode and owner from the start, so that what a kill leaves
	// behind is guarded like the file it would have replaced.
	struct stat st;
	if (::stat(target.c_str(), &st) == 0)
	{
		if (::fchmod(fd, st.st_mode & 07777) != 0)
			return failWith("can't keep the permissions");
		// Ownership is kept when we may; otherwise the file becomes ours.
		if (::fchown(fd, st.st_uid, st.st_gid) != 0)
		{
		}
	}
	else if (::fchmod(fd, 0644) != 0)
		return failWith("can't set the permissions");

	const char *p = text.data();
	size_t left = text.size();
	while (left > 0)
	{
		ssize_t w = ::write(fd, p, left);
		if (w < 0)
		{
			if (errno == EINTR)
				continue;
			return failWith("write failed");
		}
		p += w;
		left -= static_cast<size_t>(w);
	}

	if (::fsync(fd) != 0)
		return failWith("flush failed");
	if (::close(fd) != 0)
	{
		int err = errno;
		::unlink(tmpName.data());
		nlwarning("Config file \"%s\" not saved: close failed: %s", fileName.c_str(), std::strerror(err));
		return false;
	}
	if (::rename(tmpName.data(), target.c_str()) != 0)
	{
		int err = errno;
		::unlink(tmpName.data());
		nlwarning("Config file \"%s\" not saved: rename failed: %s", fileName.c_str(), std::strerror(err));
		return false;
	}

	// Make the rename itself durable.
	std::string dir = target.substr(0, target.find_last_of('/') == std::string::npos ? 0 : target.find_last_of('/'));
	if (dir.empty())
		dir = target.find('/') == 0 ? "/" : ".";
	int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
	if (dfd >= 0)
	{
		::fsync(dfd);
		::close(dfd);
	}

	return true;
}

CConfigFile::CVar &CConfigFile::getVar(const std::string &varName)
{
	CVar *v = getVarPtr(varName);
	if (v == nullptr)
		throw EUnknownVar(_FileName, varName);
	return *v;
}

// Points into _Vars, so the result is good only until the next load or reparse replaces that
// vector. getVar's reference has the same limit. Names are matched with case.
CConfigFile::CVar *CConfigFile::getVarPtr(const std::string &varName)
{
	for (CVar &v : _Vars)
		if (v.Name == varName)
			return &v;
	return nullptr;
}

bool CConfigFile::exists(const std::string &varName) const
{
	for (const CVar &v : _Vars)
		if (v.Name == varName)
			return true;
	return false;
}

// Each name has one callback: setting another replaces it and null removes it. The variable need
// not exist yet, as the name is looked up when reparse runs.
void CConfigFile::setCallback(const std::string &varName, TVarCallback cb)
{
	if (cb == nullptr)
		_Callbacks.erase(varName);
	else
		_Callbacks[varName] = cb;
}

void CConfigFile::checkFile()
{
	// A save in flight holds newer values than the file.
	if (_FileName.empty() || _SavesInFlight > 0)
		return;
	TModTime t;
	if (!modTime(_FileName, t) || !(t != _ModTime))
		return;
	try
	{
		reparse(true);
	}
	catch (const Exception &e)
	{
		// Not retried until the file changes again.
		_ModTime = t;
		nlwarning("Config file \"%s\" changed but can't be read, keeping its old values: %s", _FileName.c_str(),
		          e.what());
	}
}

void CConfigFile::checkConfigFiles()
{
	CConfigRegistry &r = registry();
	std::lock_guard<std::recursive_mutex> lock(r.Mutex);
	TTime now = CTime::getLocalTime();
	// A clock that went back (a substituted one) counts as time passed.
	if (r.Checked && now >= r.LastCheck && now - r.LastCheck < 1000)
		return;
	r.Checked = true;
	// Set before the files are visited, so a callback that calls this function again normally
	// returns at once instead of starting a second round.
	r.LastCheck = now;
	// Callbacks may add or remove registry entries, which would upset a loop over the live list. A
	// file object created by a callback waits for a later check.
	std::vector<CConfigFile *> files = r.Files;
	for (CConfigFile *f : files)
	{
		// A callback may have destroyed a file object.
		if (std::find(r.Files.begin(), r.Files.end(), f) != r.Files.end())
			f->checkFile();
	}
}

}  // namespace NLMISC
