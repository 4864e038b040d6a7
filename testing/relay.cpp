#include "testing/relay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// The least retransmission time of Linux's TCP.
const int MinRetransmitMs = 200;

int64_t nowUs()
{
	return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

void setNonBlocking(int fd)
{
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void noDelay(int fd)
{
	int one = 1;
	setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int connectToServer(uint16_t port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		return -1;
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
	{
		close(fd);
		return -1;
	}
	noDelay(fd);
	setNonBlocking(fd);
	return fd;
}

// The descriptor sent along with a message on a local socket, or -1.
int receiveDescriptor(int from)
{
	char byte;
	iovec io{&byte, 1};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
	msghdr msg{};
	msg.msg_iov = &io;
	msg.msg_iovlen = 1;
	msg.msg_control = control;
	msg.msg_controllen = sizeof control;
	if (recvmsg(from, &msg, 0) <= 0)
		return -1;
	cmsghdr *c = CMSG_FIRSTHDR(&msg);
	if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
		return -1;
	int fd;
	std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
	return fd;
}

}  // namespace

bool handOverListener(const char *path, int listener)
{
	int u = socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un a{};
	a.sun_family = AF_UNIX;
	if (u < 0 || std::strlen(path) >= sizeof a.sun_path)
		return false;
	std::strcpy(a.sun_path, path);
	if (connect(u, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
	{
		close(u);
		return false;
	}
	char byte = 1;
	iovec io{&byte, 1};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	msghdr msg{};
	msg.msg_iov = &io;
	msg.msg_iovlen = 1;
	msg.msg_control = control;
	msg.msg_controllen = sizeof control;
	cmsghdr *c = CMSG_FIRSTHDR(&msg);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	std::memcpy(CMSG_DATA(c), &listener, sizeof listener);
	bool ok = sendmsg(u, &msg, 0) == 1 && recv(u, &byte, 1, 0) == 1;
	close(u);
	return ok;
}

CRelay::CRelay(const CLinkConditions &toServer, const CLinkConditions &toClient, uint16_t serverPort, unsigned seed)
    : m_ToServer(toServer), m_ToClient(toClient), m_ServerPort(serverPort), m_Random(seed)
{
}

CRelay::~CRelay()
{
	stop();
}

bool CRelay::start()
{
	if (m_Thread.joinable())
		return false;
	const char *tmp = std::getenv("TMPDIR");
	std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vorlix_relay_XXXXXX";
	std::vector<char> name(pattern.begin(), pattern.end());
	name.push_back('\0');
	if (!mkdtemp(name.data()))
		return false;
	m_Dir = name.data();
	m_HandoverPath = m_Dir + "/handover";
	sockaddr_un a{};
	a.sun_family = AF_UNIX;
	if (m_HandoverPath.size() >= sizeof a.sun_path)
		return false;
	std::strcpy(a.sun_path, m_HandoverPath.c_str());
	m_Handover = socket(AF_UNIX, SOCK_STREAM, 0);
	if (m_Handover < 0 || bind(m_Handover, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
	    listen(m_Handover, 16) != 0 || pipe(m_Wake) != 0)
		return false;
	m_Stop = false;
	m_Thread = std::thread([this] { run(); });
	return true;
}

void CRelay::stop()
{
	if (m_Thread.joinable())
	{
		m_Stop = true;
		char b = 0;
		if (write(m_Wake[1], &b, 1) != 1)
			m_Stop = true;
		m_Thread.join();
	}
	for (CConnection &c : m_Links)
	{
		close(c.Up.From);
		close(c.Up.To);
	}
	m_Links.clear();
	for (int l : m_Listeners)
		close(l);
	m_Listeners.clear();
	for (int *fd : {&m_Handover, &m_Wake[0], &m_Wake[1]})
	{
		if (*fd >= 0)
			close(*fd);
		*fd = -1;
	}
	if (!m_Dir.empty())
	{
		unlink(m_HandoverPath.c_str());
		rmdir(m_Dir.c_str());
		m_Dir.clear();
	}
}

void CRelay::exportEnvironment() const
{
	setenv("VORLIX_RELAY_SOCKET", m_HandoverPath.c_str(), 1);
}

std::vector<std::vector<uint8_t>> CRelay::clientBytes() const
{
	std::lock_guard<std::mutex> lock(m_RecordLock);
	return m_Recorded;
}

int64_t CRelay::delayUs(const CLinkConditions &link, bool up)
{
	int64_t us = int64_t(link.DelayMs) * 1000;
	if (link.JitterMs > 0)
		us += std::uniform_int_distribution<int64_t>(-link.JitterMs * 1000, link.JitterMs * 1000)(m_Random);
	if (link.StallRate > 0 && std::uniform_real_distribution<double>(0, 1)(m_Random) < link.StallRate)
	{
		int stallMs = link.StallMs >= 0 ? link.StallMs : MinRetransmitMs + m_ToServer.DelayMs + m_ToClient.DelayMs;
		us += int64_t(stallMs) * 1000;
		++(up ? m_StallsToServer : m_StallsToClient);
	}
	return std::max<int64_t>(0, us);
}

void CRelay::acceptHandover()
{
	int from = accept(m_Handover, nullptr, nullptr);
	if (from < 0)
		return;
	int listener = receiveDescriptor(from);
	// The answer tells the program its port is served.
	char ok = 1;
	if (listener >= 0 && send(from, &ok, 1, MSG_NOSIGNAL) == 1)
	{
		setNonBlocking(listener);
		m_Listeners.push_back(listener);
	}
	else if (listener >= 0)
		close(listener);
	close(from);
}

void CRelay::acceptClient(int listener)
{
	int client = accept(listener, nullptr, nullptr);
	if (client < 0)
		return;
	int server = connectToServer(m_ServerPort);
	if (server < 0)
	{
		close(client);
		return;
	}
	noDelay(client);
	setNonBlocking(client);
	CConnection c;
	c.Up.From = c.Down.To = client;
	c.Up.To = c.Down.From = server;
	{
		std::lock_guard<std::mutex> lock(m_RecordLock);
		c.Record = m_Recorded.size();
		m_Recorded.emplace_back();
	}
	m_Links.push_back(std::move(c));
	++m_Connections;
}

void CRelay::readInto(CPipe &pipe, const CLinkConditions &link, bool up, size_t record)
{
	uint8_t buf[65536];
	ssize_t n = recv(pipe.From, buf, sizeof buf, 0);
	if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
		return;
	if (n <= 0)
	{
		pipe.Ended = true;
		return;
	}
	// TCP keeps the order: nothing overtakes what came before.
	int64_t due = std::max(pipe.LastDueUs, nowUs() + delayUs(link, up));
	pipe.LastDueUs = due;
	pipe.Queue.push_back(CChunk{due, std::vector<uint8_t>(buf, buf + n), 0});
	if (up)
	{
		std::lock_guard<std::mutex> lock(m_RecordLock);
		m_Recorded[record].insert(m_Recorded[record].end(), buf, buf + n);
	}
}

void CRelay::writeDue(CPipe &pipe, int64_t now)
{
	while (!pipe.Queue.empty() && pipe.Queue.front().DueUs <= now)
	{
		CChunk &c = pipe.Queue.front();
		ssize_t n = send(pipe.To, c.Bytes.data() + c.Sent, c.Bytes.size() - c.Sent, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
			return;
		if (n < 0)
		{
			pipe.Queue.clear();
			pipe.Ended = true;
			return;
		}
		c.Sent += size_t(n);
		if (c.Sent < c.Bytes.size())
			return;
		pipe.Queue.erase(pipe.Queue.begin());
	}
	if (pipe.Ended && pipe.Queue.empty())
		shutdown(pipe.To, SHUT_WR);
}

void CRelay::run()
{
	while (!m_Stop)
	{
		std::vector<pollfd> fds;
		fds.push_back({m_Wake[0], POLLIN, 0});
		fds.push_back({m_Handover, POLLIN, 0});
		for (int l : m_Listeners)
			fds.push_back({l, POLLIN, 0});
		size_t firstLink = fds.size();
		for (CConnection &c : m_Links)
		{
			fds.push_back({c.Up.Ended ? -1 : c.Up.From, POLLIN, 0});
			fds.push_back({c.Down.Ended ? -1 : c.Down.From, POLLIN, 0});
		}

		int64_t now = nowUs();
		int64_t wait = 50000;
		for (CConnection &c : m_Links)
			for (CPipe *p : {&c.Up, &c.Down})
				if (!p->Queue.empty())
					wait = std::min(wait, std::max<int64_t>(1000, p->Queue.front().DueUs - now));
		poll(fds.data(), fds.size(), int((wait + 999) / 1000));
		if (m_Stop)
			break;

		if (fds[1].revents & POLLIN)
			acceptHandover();
		for (size_t i = 2; i < firstLink; ++i)
			if (fds[i].revents & POLLIN)
				acceptClient(fds[i].fd);
		for (size_t i = 0; i < m_Links.size() && firstLink + 2 * i + 1 < fds.size(); ++i)
		{
			CConnection &c = m_Links[i];
			if (fds[firstLink + 2 * i].revents & (POLLIN | POLLHUP | POLLERR))
				readInto(c.Up, m_ToServer, true, c.Record);
			if (fds[firstLink + 2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR))
				readInto(c.Down, m_ToClient, false, c.Record);
		}

		now = nowUs();
		for (CConnection &c : m_Links)
		{
			writeDue(c.Up, now);
			writeDue(c.Down, now);
		}
		for (size_t i = 0; i < m_Links.size();)
		{
			CConnection &c = m_Links[i];
			if (c.Up.Ended && c.Down.Ended && c.Up.Queue.empty() && c.Down.Queue.empty())
			{
				close(c.Up.From);
				close(c.Up.To);
				m_Links.erase(m_Links.begin() + long(i));
			}
			else
				++i;
		}
	}
}
