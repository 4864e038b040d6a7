#include "client_fixture.h"

#include "nel/net/callback_client.h"

#include <cstring>

bool deliver(const NLNET::CMessage &out)
{
	// Handlers only read the message; any network object does for the rest.
	NLNET::CCallbackClient unused;
	NLNET::CMessage in = toInput(out);
	for (const NLNET::TCallbackItem &item : vxCallbackArray)
	{
		if (in.getName() == item.Key)
		{
			item.Callback(in, NLNET::InvalidSockId, unused);
			return true;
		}
	}
	return false;
}
