/*
 * Holds an IPv4 address and port, keeping the address in host byte order and swapping it only
 * around the socket calls.
 */
#include "nel/net/inet_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace NLNET
{

CInetAddress::CInetAddress(const std::string &hostName, uint16 port) : _HostName(hostName), _Port(port)
{
	in_addr a;
	// A numeric address is parsed directly, so the resolver, which may block, is asked only for
	// real names.
	if (inet_pton(AF_INET, hostName.c_str(), &a) == 1)
	{
		_Address = ntohl(a.s_addr);
		_Valid = true;
		return;
	}
	addrinfo hints;
	std::memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM;
	addrinfo *res = nullptr;
	// An empty name fails here without a lookup and takes the same throwing path as an unknown
	// one.
	int err = hostName.empty() ? EAI_NONAME : getaddrinfo(hostName.c_str(), nullptr, &hints, &res);
	if (err != 0 || !res)
		throw NLMISC::Exception("Socket error: Hostname '" + hostName + "' could not be resolved (" +
		                        (err ? gai_strerror(err) : "no address") + ")");
	// Only the first result is used; the AF_INET hint makes the cast to sockaddr_in valid.
	_Address = ntohl(((const sockaddr_in *)res->ai_addr)->sin_addr.s_addr);
	freeaddrinfo(res);
	_Valid = true;
}

CInetAddress CInetAddress::fromIPv4(uint32 address, uint16 port)
{
	CInetAddress r;
	r._Address = address;
	r._Port = port;
	r._Valid = true;
	r._HostName = r.ipAddress();
	return r;
}

std::string CInetAddress::ipAddress() const
{
	in_addr a;
	a.s_addr = htonl(_Address);
	char buf[INET_ADDRSTRLEN];
	if (!inet_ntop(AF_INET, &a, buf, sizeof(buf)))
		return "0.0.0.0";
	return buf;
}

std::string CInetAddress::asString() const
{
	return ipAddress() + ":" + std::to_string(_Port);
}

}  // namespace NLNET
