// A relay between real clients and the real server that makes the network
// worse on purpose: each direction gets its own delay and jitter (the order
// of the bytes is kept, as TCP keeps it), and a lost segment is played as
// what TCP makes of it, a stall of everything that follows for about one
// retransmission time.
//
// The game's port is fixed, so a client cannot be pointed at another one.
// Instead the client runs in a network namespace of its own, through the
// program vorlix_netns_run (no root needed): there 127.0.0.1 port 51574 is a
// listening socket that the program hands over to the relay before it
// starts the client. The relay connects each client to the server on the
// test's own loopback.
#ifndef VORLIX_TESTING_RELAY_H
#define VORLIX_TESTING_RELAY_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Gives a listening socket to the relay waiting on the local socket at
// path, and waits for its word that it has it (what vorlix_netns_run does).
bool handOverListener(const char *path, int listener);

// One direction of the relay.
struct CLinkConditions
{
	int DelayMs = 0;
	// Each segment's delay is drawn from DelayMs +/- JitterMs.
	int JitterMs = 0;
	// The share of segments lost once and resent.
	double StallRate = 0;
	// How long a lost segment holds up the stream; below 0, one
	// retransmission time: TCP's least, 200 ms, plus the round trip.
	int StallMs = -1;
};

class CRelay
{
public:
	CRelay(const CLinkConditions &toServer, const CLinkConditions &toClient, uint16_t serverPort = 51574,
	       unsigned seed = 1);
	~CRelay();
	CRelay(const CRelay &) = delete;
	CRelay &operator=(const CRelay &) = delete;

	// Opens the hand-over socket and starts the relay's thread.
	bool start();
	void stop();

	// The environment a client started through vorlix_netns_run needs:
	// VORLIX_RELAY_SOCKET. Set in this process, children inherit it.
	void exportEnvironment() const;
	const std::string &handoverPath() const { return m_HandoverPath; }

	// Connections relayed so far, and segments stalled in each direction.
	int connections() const { return m_Connections.load(); }
	int stallsToServer() const { return m_StallsToServer.load(); }
	int stallsToClient() const { return m_StallsToClient.load(); }
	// Every byte each client sent, one entry per connection in the order
	// they came.
	std::vector<std::vector<uint8_t>> clientBytes() const;

private:
	struct CChunk
	{
		int64_t DueUs;
		std::vector<uint8_t> Bytes;
		size_t Sent;
	};
	struct CPipe
	{
		int From = -1, To = -1;
		std::vector<CChunk> Queue;
		int64_t LastDueUs = 0;
		bool Ended = false;
	};
	struct CConnection
	{
		CPipe Up, Down;  // client to server, server to client
		size_t Record;   // index into m_Recorded
	};

	void run();
	void acceptHandover();
	void acceptClient(int listener);
	// Reads what the pipe's source has; false when the source ended.
	void readInto(CPipe &pipe, const CLinkConditions &link, bool up, size_t record);
	void writeDue(CPipe &pipe, int64_t now);
	int64_t delayUs(const CLinkConditions &link, bool up);

	CLinkConditions m_ToServer, m_ToClient;
	uint16_t m_ServerPort;
	std::mt19937 m_Random;
	std::string m_Dir;
	std::string m_HandoverPath;
	int m_Handover = -1;
	int m_Wake[2] = {-1, -1};
	std::vector<int> m_Listeners;
	std::vector<CConnection> m_Links;
	std::thread m_Thread;
	std::atomic<bool> m_Stop{false};
	std::atomic<int> m_Connections{0};
	std::atomic<int> m_StallsToServer{0};
	std::atomic<int> m_StallsToClient{0};
	mutable std::mutex m_RecordLock;
	std::vector<std::vector<uint8_t>> m_Recorded;
};

#endif
