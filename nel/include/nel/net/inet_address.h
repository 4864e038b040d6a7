// An IPv4 address and a TCP port.
#ifndef NL_INET_ADDRESS_H
#define NL_INET_ADDRESS_H

#include "nel/misc/common.h"
#include "nel/misc/types_nl.h"

#include <string>

namespace NLNET
{

class CInetAddress
{
public:
	// Invalid until set.
	CInetAddress() = default;

	// Resolves hostName (a name or a dotted address) to IPv4; throws
	// NLMISC::Exception when it cannot be resolved.
	CInetAddress(const std::string &hostName, uint16 port);

	// From an address in host byte order.
	static CInetAddress fromIPv4(uint32 address, uint16 port);

	bool isValid() const { return _Valid; }
	// The host as given to the constructor (or the dotted address).
	const std::string &hostName() const { return _HostName; }
	// Dotted address, e.g. "127.0.0.1".
	std::string ipAddress() const;
	uint16 port() const { return _Port; }
	uint32 internalIPAddress() const { return _Address; }

	// "ip:port"
	std::string asString() const;

	bool operator==(const CInetAddress &o) const
	{
		return _Valid == o._Valid && _Address == o._Address && _Port == o._Port;
	}
	bool operator!=(const CInetAddress &o) const { return !(*this == o); }

private:
	std::string _HostName;
	uint32 _Address = 0;  // host byte order
	uint16 _Port = 0;
	bool _Valid = false;
};

}  // namespace NLNET

#endif  // NL_INET_ADDRESS_H
