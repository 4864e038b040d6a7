// Re-entrant mutex and a value guarded by one.
#ifndef NL_MUTEX_H
#define NL_MUTEX_H

#include "nel/misc/types_nl.h"

#include <mutex>
#include <string>

namespace NLMISC
{

// Re-entrant: the owning thread may enter again; it must leave as many times.
class CMutex
{
public:
	CMutex() = default;
	explicit CMutex(const std::string &name) : _Name(name) {}
	CMutex(const CMutex &) = delete;
	CMutex &operator=(const CMutex &) = delete;

	void enter() { _Mutex.lock(); }
	void leave() { _Mutex.unlock(); }
	bool tryEnter() { return _Mutex.try_lock(); }

	const std::string &name() const { return _Name; }

private:
	std::recursive_mutex _Mutex;
	std::string _Name;
};

typedef CMutex CUnfairMutex;
typedef CMutex CFairMutex;

// Holds a mutex for the lifetime of the object.
template <class TMutex = CMutex>
class CAutoMutex
{
public:
	explicit CAutoMutex(TMutex &mutex) : _Mutex(mutex) { _Mutex.enter(); }
	~CAutoMutex() { _Mutex.leave(); }
	CAutoMutex(const CAutoMutex &) = delete;
	CAutoMutex &operator=(const CAutoMutex &) = delete;

private:
	TMutex &_Mutex;
};

// A value reachable only through a CAccessor, which holds the lock while it lives.
template <class T>
class CSynchronized
{
public:
	CSynchronized() = default;
	explicit CSynchronized(const std::string &name) : _Mutex(name) {}
	CSynchronized(const CSynchronized &) = delete;
	CSynchronized &operator=(const CSynchronized &) = delete;

	class CAccessor
	{
	public:
		explicit CAccessor(CSynchronized<T> *cs) : _Cs(cs) { _Cs->_Mutex.enter(); }
		explicit CAccessor(CSynchronized<T> &cs) : CAccessor(&cs) {}
		~CAccessor() { _Cs->_Mutex.leave(); }
		CAccessor(const CAccessor &) = delete;
		CAccessor &operator=(const CAccessor &) = delete;

		T &value() { return _Cs->_Value; }

	private:
		CSynchronized<T> *_Cs;
	};

private:
	CMutex _Mutex;
	T _Value{};
};

typedef CMutex CFastMutex;

}  // namespace NLMISC

#endif  // NL_MUTEX_H
