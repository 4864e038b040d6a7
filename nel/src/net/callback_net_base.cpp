#include "nel/net/callback_net_base.h"

#include "net_core.h"

#include "nel/misc/debug.h"

#include <chrono>

namespace NLNET
{

using detail::CNetEvent;

namespace
{

// A name no callback knows comes from the peer, and a malformed message's
// name length may run over its payload (a LOGIN's password): the log gets the
// length and at most a short prefix of name characters, cut at the first
// other byte.
std::string unknownNameText(const std::string &name)
{
	const size_t maxShown = 16;
	std::string shown;
	for (size_t i = 0; i < name.size() && i < maxShown; ++i)
	{
		char c = name[i];
		bool nameChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
		if (!nameChar)
			break;
		shown += c;
	}
	return "'" + shown + (shown.size() < name.size() ? "...'" : "'") + " (name of " + std::to_string(name.size()) +
	       " bytes)";
}

}  // namespace

CCallbackNetBase::CCallbackNetBase(uint32 maxBlockSize) : _Core(new detail::CNetCore(maxBlockSize)) {}

CCallbackNetBase::~CCallbackNetBase() = default;

void CCallbackNetBase::addCallbackArray(const TCallbackItem *callbackArray, sint arraySize)
{
	for (sint i = 0; i < arraySize; ++i)
	{
		if (!callbackArray[i].Key)
			continue;
		// emplace keeps an earlier registration of the same name
		_Callbacks.emplace(callbackArray[i].Key, callbackArray[i].Callback);
	}
}

void CCallbackNetBase::setDisconnectionCallback(TNetCallback cb, void *arg)
{
	_DisconnectionCallback = cb;
	_DisconnectionCbArg = arg;
}

void CCallbackNetBase::update(sint32 timeout)
{
	using clock = std::chrono::steady_clock;
	const clock::time_point end = clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
	for (;;)
	{
		_Core->flushDirty();
		processEvents();
		_Core->flushDirty();
		if (timeout <= 0)
			return;
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
		if (left <= 0)
			return;
		waitNetworkActivity((uint32)left);
	}
}

void CCallbackNetBase::processEvents()
{
	if (_PendingHead >= _Pending.size())
	{
		_Pending.clear();
		_PendingHead = 0;
	}
	_Core->takeEvents(_Pending);
	while (_PendingHead < _Pending.size())
	{
		CNetEvent ev = std::move(_Pending[_PendingHead++]);
		dispatch(ev);
	}
	_Pending.clear();
	_PendingHead = 0;
}

void CCallbackNetBase::dispatch(CNetEvent &ev)
{
	TSockId from = detail::toSockId(ev.Id);
	switch (ev.Type)
	{
		case CNetEvent::Connection:
			if (_ConnectionCallback)
				_ConnectionCallback(from, _ConnectionCbArg);
			break;

		case CNetEvent::Message:
		{
			auto conn = _Core->find(ev.Id);
			if (!conn)
				return;
			conn->dispatched(ev.Data.size());  // before the bytes move into the message
			// After a local disconnect nothing more is delivered from that peer.
			if (conn->userClosed())
				return;
			CMessage msg;
			try
			{
				msg = CMessage(std::move(ev.Data));
			}
			catch (const NLMISC::EStream &e)
			{
				nlwarning("LNET: malformed message from %s dropped: %s", conn->Peer.asString().c_str(), e.what());
				return;
			}
			auto it = _Callbacks.find(msg.getName());
			if (it == _Callbacks.end())
			{
				nlwarning("LNET: no callback for the message %s from %s, dropped",
				          unknownNameText(msg.getName()).c_str(), conn->Peer.asString().c_str());
				return;
			}
			if (it->second)
				it->second(msg, from, *this);
			break;
		}

		case CNetEvent::Disconnection:
		{
			// The id stays known (hostAddress works) until its callback has run.
			struct CErase
			{
				detail::CNetCore &Core;
				uint64 Id;
				~CErase() { Core.erase(Id); }
			} erase{*_Core, ev.Id};
			if (_DisconnectionCallback)
				_DisconnectionCallback(from, _DisconnectionCbArg);
			break;
		}
	}
}

}  // namespace NLNET
