// vorlix_netns_run [program [arguments]]: runs the program (by default the
// one $VORLIX_RELAY_EXEC names, as "Vorlix") in a network namespace of its
// own, whose loopback port ($VORLIX_RELAY_PORT, 51574 by default) listens
// through the relay waiting on the local socket $VORLIX_RELAY_SOCKET (see
// testing/relay.h). Without the right to make a network namespace it makes a
// user namespace for it first, so no root is needed.
#include "testing/relay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

int fail(const char *what)
{
	std::fprintf(stderr, "vorlix_netns_run: %s: %s\n", what, std::strerror(errno));
	return 125;
}

bool writeFile(const char *path, const std::string &text)
{
	int fd = open(path, O_WRONLY);
	if (fd < 0)
		return false;
	bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
	return close(fd) == 0 && ok;
}

bool ownNetwork()
{
	if (unshare(CLONE_NEWNET) == 0)
		return true;
	uid_t uid = getuid();
	gid_t gid = getgid();
	if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
		return false;
	// The same ids inside, so that the program's files stay its own.
	return writeFile("/proc/self/setgroups", "deny") &&
	       writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
	       writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

bool loopbackUp()
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	if (s < 0)
		return false;
	ifreq ifr{};
	std::strcpy(ifr.ifr_name, "lo");
	bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
	ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
	ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
	close(s);
	return ok;
}

int listenOn(unsigned short port)
{
	int l = socket(AF_INET, SOCK_STREAM, 0);
	int one = 1;
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (l < 0 || bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 16) != 0)
		return -1;
	return l;
}

}  // namespace

int main(int argc, char **argv)
{
	const char *path = std::getenv("VORLIX_RELAY_SOCKET");
	const char *program = argc > 1 ? argv[1] : std::getenv("VORLIX_RELAY_EXEC");
	const char *portText = std::getenv("VORLIX_RELAY_PORT");
	if (!path || !program)
	{
		std::fprintf(stderr, "vorlix_netns_run: VORLIX_RELAY_SOCKET and a program are needed\n");
		return 125;
	}
	unsigned short port = (unsigned short)(portText ? std::atoi(portText) : 51574);
	if (!ownNetwork())
		return fail("network namespace");
	if (!loopbackUp())
		return fail("loopback");
	int listener = listenOn(port);
	if (listener < 0)
		return fail("listen");
	if (!handOverListener(path, listener))
		return fail("hand-over");
	close(listener);
	if (argc > 1)
		execv(program, argv + 1);
	else
	{
		char name[] = "Vorlix";
		char *args[] = {name, nullptr};
		execv(program, args);
	}
	return fail("exec");
}
