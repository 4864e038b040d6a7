// Console variables: commands named after a global that show it and, unless
// read-only, set it from one argument.
#ifndef NL_VARIABLE_H
#define NL_VARIABLE_H

#include "nel/misc/command.h"
#include "nel/misc/common.h"

#include <atomic>
#include <string>

namespace NLMISC
{

class IVariable : public ICommand
{
public:
	IVariable(const char *commandName, const char *commandHelp, bool readOnly);

	// No argument: "Variable NAME = VALUE". One argument: sets the value, then
	// shows it; a value that does not parse (or is not finite) is refused and
	// the old value kept. More arguments: false (usage).
	bool execute(const std::vector<std::string> &args, CLog &log, bool quiet, bool human) override;

	virtual std::string toString(bool human = false) const = 0;
	// False when the text is not a valid value; the value is then unchanged.
	virtual bool fromString(const std::string &val, bool human = false) = 0;

	bool isReadOnly() const { return _ReadOnly; }
	void setReadOnly(bool readOnly) { _ReadOnly = readOnly; }

private:
	bool _ReadOnly;
};

namespace NLVARIABLE
{
// Help suffixes and text forms of the supported types.
template <class T>
struct CTraits;
template <>
struct CTraits<float>
{
	static const char *suffix() { return " (float)"; }
	static std::string format(float v) { return NLMISC::toString("%f", static_cast<double>(v)); }
	static bool parse(const std::string &s, float &v) { return NLMISC::fromString(s, v); }
};
template <>
struct CTraits<uint32>
{
	static const char *suffix() { return " (uint32)"; }
	static std::string format(uint32 v) { return std::to_string(v); }
	static bool parse(const std::string &s, uint32 &v) { return NLMISC::fromString(s, v); }
};
template <>
struct CTraits<std::string>
{
	static const char *suffix() { return " (string)"; }
	static std::string format(const std::string &v) { return v; }
	static bool parse(const std::string &s, std::string &v)
	{
		v = s;
		return true;
	}
};
}  // namespace NLVARIABLE

// Wraps a global of type T (float, uint32 or std::string). float and uint32
// may also wrap a std::atomic global, read and written with relaxed order, for
// values that another thread reads without a lock.
template <class T>
class CVariable : public IVariable
{
public:
	CVariable(const char *commandName, const char *commandHelp, T *valuePtr, bool readOnly = false)
	    : IVariable(commandName, (std::string(commandHelp) + NLVARIABLE::CTraits<T>::suffix()).c_str(), readOnly),
	      _Ptr(valuePtr)
	{
	}

	CVariable(const char *commandName, const char *commandHelp, std::atomic<T> *valuePtr, bool readOnly = false)
	    : IVariable(commandName, (std::string(commandHelp) + NLVARIABLE::CTraits<T>::suffix()).c_str(), readOnly),
	      _AtomicPtr(valuePtr)
	{
	}

	T get() const { return _AtomicPtr ? _AtomicPtr->load(std::memory_order_relaxed) : *_Ptr; }
	void set(const T &val)
	{
		if (_AtomicPtr)
			_AtomicPtr->store(val, std::memory_order_relaxed);
		else
			*_Ptr = val;
	}

	std::string toString(bool /*human*/ = false) const override { return NLVARIABLE::CTraits<T>::format(get()); }

	bool fromString(const std::string &val, bool /*human*/ = false) override
	{
		T v{};
		if (!NLVARIABLE::CTraits<T>::parse(val, v))
			return false;
		set(v);
		return true;
	}

private:
	T *_Ptr = nullptr;
	std::atomic<T> *_AtomicPtr = nullptr;
};

// std::atomic<std::string> does not exist; strings are plain globals.
template <>
class CVariable<std::string> : public IVariable
{
public:
	CVariable(const char *commandName, const char *commandHelp, std::string *valuePtr, bool readOnly = false)
	    : IVariable(commandName, (std::string(commandHelp) + NLVARIABLE::CTraits<std::string>::suffix()).c_str(),
	                readOnly),
	      _Ptr(valuePtr)
	{
	}

	std::string get() const { return *_Ptr; }
	void set(const std::string &val) { *_Ptr = val; }
	std::string toString(bool /*human*/ = false) const override { return *_Ptr; }
	bool fromString(const std::string &val, bool /*human*/ = false) override
	{
		*_Ptr = val;
		return true;
	}

private:
	std::string *_Ptr;
};

}  // namespace NLMISC

// NLMISC_VARIABLE(float, Gravity, "gravity") registers a variable named
// Gravity over the global Gravity; the _READONLY form refuses assignment.
#define NLMISC_VARIABLE(__type, __name, __help)                                                                        \
	static NLMISC::CVariable<__type> __name##Instance(#__name, __help, &__name)
#define NLMISC_VARIABLE_READONLY(__type, __name, __help)                                                               \
	static NLMISC::CVariable<__type> __name##Instance(#__name, __help, &__name, true)

#endif  // NL_VARIABLE_H
