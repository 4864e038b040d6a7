#include "testing/wire_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

int64_t nowMs()
{
	return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
	    .count();
}

void putLE(std::vector<uint8_t> &b, uint64_t v, int n)
{
	for (int i = 0; i < n; ++i)
		b.push_back((uint8_t)(v >> (8 * i)));
}

}  // namespace

CPayload &CPayload::u8(uint8_t v)
{
	putLE(m_Bytes, v, 1);
	return *this;
}
CPayload &CPayload::u16(uint16_t v)
{
	putLE(m_Bytes, v, 2);
	return *this;
}
CPayload &CPayload::u32(uint32_t v)
{
	putLE(m_Bytes, v, 4);
	return *this;
}
CPayload &CPayload::f32(float v)
{
	uint32_t u;
	std::memcpy(&u, &v, 4);
	return u32(u);
}
CPayload &CPayload::str(const std::string &s)
{
	u32((uint32_t)s.size());
	m_Bytes.insert(m_Bytes.end(), s.begin(), s.end());
	return *this;
}
CPayload &CPayload::raw(const std::vector<uint8_t> &b)
{
	m_Bytes.insert(m_Bytes.end(), b.begin(), b.end());
	return *this;
}

bool CReader::take(size_t n)
{
	if (m_Failed || m_Bytes.size() - m_Pos < n)
	{
		m_Failed = true;
		return false;
	}
	return true;
}
uint8_t CReader::u8()
{
	if (!take(1))
		return 0;
	return m_Bytes[m_Pos++];
}
uint16_t CReader::u16()
{
	if (!take(2))
		return 0;
	uint16_t v = (uint16_t)(m_Bytes[m_Pos] | (m_Bytes[m_Pos + 1] << 8));
	m_Pos += 2;
	return v;
}
uint32_t CReader::u32()
{
	if (!take(4))
		return 0;
	uint32_t v = 0;
	for (int i = 3; i >= 0; --i)
		v = (v << 8) | m_Bytes[m_Pos + i];
	m_Pos += 4;
	return v;
}
float CReader::f32()
{
	uint32_t u = u32();
	float f;
	std::memcpy(&f, &u, 4);
	return f;
}
std::string CReader::str()
{
	uint32_t n = u32();
	if (!take(n))
		return std::string();
	std::string s(m_Bytes.begin() + m_Pos, m_Bytes.begin() + m_Pos + n);
	m_Pos += n;
	return s;
}

std::vector<uint8_t> encodeBlock(const std::string &name, const std::vector<uint8_t> &payload)
{
	uint32_t n = (uint32_t)(4 + 1 + 4 + name.size() + payload.size());
	std::vector<uint8_t> block;
	block.reserve(4 + n);
	for (int shift = 24; shift >= 0; shift -= 8)
		block.push_back((uint8_t)(n >> shift));
	putLE(block, 123, 4);
	block.push_back(0x01);
	putLE(block, name.size(), 4);
	for (char ch : name)
		block.push_back((uint8_t)ch);
	for (uint8_t b : payload)
		block.push_back(b);
	return block;
}

CWireClient::~CWireClient()
{
	close();
}

bool CWireClient::connect(uint16_t port, int timeoutMs, const std::string &localHost)
{
	close();
	int64_t end = nowMs() + timeoutMs;
	while (true)
	{
		int fd = ::socket(AF_INET, SOCK_STREAM, 0);
		if (fd < 0)
			return false;
		if (!localHost.empty())
		{
			sockaddr_in local{};
			local.sin_family = AF_INET;
			if (inet_pton(AF_INET, localHost.c_str(), &local.sin_addr) != 1 ||
			    ::bind(fd, (sockaddr *)&local, sizeof local) != 0)
			{
				::close(fd);
				return false;
			}
		}
		sockaddr_in addr{};
		addr.sin_family = AF_INET;
		addr.sin_port = htons(port);
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (::connect(fd, (sockaddr *)&addr, sizeof addr) == 0)
		{
			int one = 1;
			setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
			m_Fd = fd;
			m_In.clear();
			return true;
		}
		::close(fd);
		if (nowMs() >= end)
			return false;
		usleep(20000);
	}
}

void CWireClient::close()
{
	if (m_Fd >= 0)
		::close(m_Fd);
	m_Fd = -1;
}

std::string CWireClient::localAddress() const
{
	sockaddr_in addr{};
	socklen_t len = sizeof addr;
	if (m_Fd < 0 || getsockname(m_Fd, (sockaddr *)&addr, &len) != 0)
		return "";
	char ip[INET_ADDRSTRLEN];
	inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
	return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

bool CWireClient::sendRaw(const std::vector<uint8_t> &bytes)
{
	size_t done = 0;
	while (done < bytes.size())
	{
		ssize_t n = ::send(m_Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += (size_t)n;
	}
	return true;
}

bool CWireClient::send(const std::string &name, const CPayload &payload)
{
	return sendRaw(encodeBlock(name, payload.bytes()));
}

bool CWireClient::fill(int timeoutMs)
{
	if (m_Fd < 0)
		return false;
	pollfd p{m_Fd, POLLIN, 0};
	int r = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
	if (r <= 0)
		return false;
	uint8_t buf[65536];
	ssize_t n = ::recv(m_Fd, buf, sizeof buf, 0);
	if (n <= 0)
	{
		close();
		return false;
	}
	m_In.insert(m_In.end(), buf, buf + n);
	return true;
}

bool CWireClient::receive(CWireMessage &msg, int timeoutMs)
{
	int64_t end = nowMs() + timeoutMs;
	while (true)
	{
		if (m_In.size() >= 4)
		{
			uint32_t len = ((uint32_t)m_In[0] << 24) | ((uint32_t)m_In[1] << 16) | ((uint32_t)m_In[2] << 8) | m_In[3];
			if (m_In.size() >= 4 + (size_t)len)
			{
				std::vector<uint8_t> block(m_In.begin() + 4, m_In.begin() + 4 + len);
				m_In.erase(m_In.begin(), m_In.begin() + 4 + len);
				CReader r(block);
				uint32_t placeholder = r.u32();
				uint8_t format = r.u8();
				uint32_t n = r.u32();
				(void)placeholder;
				if (r.failed() || format != 0x01 || n > r.left())
					return false;
				size_t nameAt = 9;
				msg.Name.assign(block.begin() + nameAt, block.begin() + nameAt + n);
				msg.Payload.assign(block.begin() + nameAt + n, block.end());
				return true;
			}
		}
		int64_t left = end - nowMs();
		if (left <= 0 || !fill((int)left))
			return false;
	}
}

bool CWireClient::receiveNamed(const std::string &name, CWireMessage &msg, int timeoutMs)
{
	int64_t end = nowMs() + timeoutMs;
	while (true)
	{
		int64_t left = end - nowMs();
		if (left <= 0 || !receive(msg, (int)left))
			return false;
		if (msg.Name == name)
			return true;
	}
}

std::vector<CWireMessage> CWireClient::receiveEvents(int timeoutMs, const std::string &until)
{
	std::vector<CWireMessage> out;
	int64_t end = nowMs() + timeoutMs;
	CWireMessage m;
	while (true)
	{
		int64_t left = end - nowMs();
		if (left <= 0 || !receive(m, (int)left))
			break;
		if (m.Name == "UPDATE" || m.Name == "DEBUG")
			continue;
		out.push_back(m);
		if (!until.empty() && m.Name == until)
			break;
	}
	return out;
}

bool CWireClient::closedByPeer(int timeoutMs)
{
	int64_t end = nowMs() + timeoutMs;
	while (m_Fd >= 0)
	{
		int64_t left = end - nowMs();
		if (left <= 0)
			return false;
		m_In.clear();
		fill((int)left);
	}
	return true;
}

bool CWireClient::login(const std::string &login, const std::string &password)
{
	return send("LOGIN", CPayload().str(login).str(password));
}
