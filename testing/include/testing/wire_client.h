// A test client that speaks the game's wire format on its own: it encodes
// and decodes the blocks byte by byte, sharing no code with the server.
#ifndef VORLIX_TESTING_WIRE_CLIENT_H
#define VORLIX_TESTING_WIRE_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

// Little-endian payload writer.
class CPayload
{
public:
	CPayload &u8(uint8_t v);
	CPayload &u16(uint16_t v);
	CPayload &u32(uint32_t v);
	CPayload &f32(float v);
	CPayload &str(const std::string &s);
	CPayload &raw(const std::vector<uint8_t> &b);
	const std::vector<uint8_t> &bytes() const { return m_Bytes; }

private:
	std::vector<uint8_t> m_Bytes;
};

// Little-endian payload reader; reading past the end sets failed().
class CReader
{
public:
	explicit CReader(const std::vector<uint8_t> &b) : m_Bytes(b) {}
	uint8_t u8();
	uint16_t u16();
	uint32_t u32();
	float f32();
	std::string str();
	bool failed() const { return m_Failed; }
	size_t left() const { return m_Failed ? 0 : m_Bytes.size() - m_Pos; }

private:
	bool take(size_t n);
	const std::vector<uint8_t> &m_Bytes;
	size_t m_Pos = 0;
	bool m_Failed = false;
};

struct CWireMessage
{
	std::string Name;
	std::vector<uint8_t> Payload;
};

// The whole block as it travels: big-endian length, then the message.
std::vector<uint8_t> encodeBlock(const std::string &name, const std::vector<uint8_t> &payload);

class CWireClient
{
public:
	CWireClient() = default;
	~CWireClient();
	CWireClient(const CWireClient &) = delete;
	CWireClient &operator=(const CWireClient &) = delete;

	// localHost, when given, is the loopback address to connect from
	// ("127.0.0.2"), so that one process can be many peers.
	bool connect(uint16_t port, int timeoutMs = 5000, const std::string &localHost = "");
	void close();
	bool isOpen() const { return m_Fd >= 0; }
	// The local "ip:port" of this connection.
	std::string localAddress() const;

	bool send(const std::string &name, const CPayload &payload = CPayload());
	bool sendRaw(const std::vector<uint8_t> &bytes);

	// Next message within timeoutMs; false on time-out or closed connection.
	bool receive(CWireMessage &msg, int timeoutMs);
	// Skips messages until one named name arrives; false on time-out.
	bool receiveNamed(const std::string &name, CWireMessage &msg, int timeoutMs);
	// Messages other than UPDATE and DEBUG, for up to timeoutMs or until one
	// named until has arrived.
	std::vector<CWireMessage> receiveEvents(int timeoutMs, const std::string &until = "");
	// True once the server has closed the connection (reads all that is left).
	bool closedByPeer(int timeoutMs);

	// Message helpers.
	bool login(const std::string &login, const std::string &password);
	std::string lastError;

private:
	bool fill(int timeoutMs);
	int m_Fd = -1;
	std::vector<uint8_t> m_In;
};

#endif
