// The controller on a scripted keyboard and game controller with chosen
// frame times. What it sends goes to a server of the test's own; a marker
// CHAT after every frame tells which frame sent what.
#ifndef VORLIX_CLIENT_TESTS_CONTROLLER_FIXTURE_H
#define VORLIX_CLIENT_TESTS_CONTROLLER_FIXTURE_H

#include "client_fixture.h"
#include "protocol.h"

#include "input/input.h"
#include "platform/dinput8.h"
#include "platform/dinput8_testing.h"
#include "platform/win32.h"

#include "nel/net/callback_server.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

using NLNET::CMessage;

// A CHAT with this text closes one frame's list in sentByFrame(), so a test must not send the same
// text as ordinary chat.
inline const char *const FrameMark = "#frame";
// About 0.7071, each component of a unit vector at 45 degrees: a push of 5 along such an axis
// gives 5 * Half = 3.54 per component.
inline const float Half = std::sqrt(0.5f);

inline LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
	return DefWindowProc(w, m, wp, lp);
}

// One hidden window for the process: a foreground keyboard follows its focus.
inline HWND testWindow()
{
	// The lambda runs on the first call only, so the class is registered once and later calls get
	// the same handle.
	static HWND window = []
	{
		WNDCLASSEX wc{};
		wc.cbSize = sizeof wc;
		wc.lpfnWndProc = plainProc;
		wc.lpszClassName = "client_controller_test";
		RegisterClassEx(&wc);
		return CreateWindowEx(0, "client_controller_test", "", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr,
		                      GetModuleHandle(nullptr), nullptr);
	}();
	return window;
}

// Scripted time in milliseconds. Only SetUp() and frame() move it, so it is independent of the
// frame time given to the controller.
inline uint64_t NowMs = 0;
inline uint64_t testClock()
{
	return NowMs * 1000000ull;
}

// What the server got, decoded.
struct CSent
{
	// The message name decides which other fields are filled: UPDATE sets Id, A, B and C, COMMAND
	// and CHAT set Text, OPEN_CLOSE sets none.
	std::string Name;
	uint8 Id = 0;
	float A = 0, B = 0, C = 0;
	std::string Text;
};

// Compares bits, without tolerance: it proves a matrix was left alone, and even 0 against -0
// counts as a change.
inline bool sameMatrix(const CTransform &a, const CTransform &b)
{
	return a.flags == b.flags && std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.pos, b.pos, sizeof a.pos) == 0;
}

inline bool finiteMatrix(const CTransform &t)
{
	for (float v : t.m)
		if (!std::isfinite(v))
			return false;
	for (float v : t.pos)
		if (!std::isfinite(v))
			return false;
	return true;
}

// In doubles: a float norm overflows far out.
inline double length(const CVector3 &v)
{
	// Casting one factor makes each product a double: 3e38 squared is 9e76, past the float range
	// but not the double's.
	return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

// The vector argument is evaluated three times, so pass one without side effects.
#define EXPECT_VEC_NEAR(v, x_, y_, z_, what)                                                                           \
	do                                                                                                                 \
	{                                                                                                                  \
		EXPECT_NEAR((v).x, (x_), 1e-4f) << what;                                                                       \
		EXPECT_NEAR((v).y, (y_), 1e-4f) << what;                                                                       \
		EXPECT_NEAR((v).z, (z_), 1e-4f) << what;                                                                       \
	} while (0)

class ControllerTest : public CClientTest
{
protected:
	void SetUp() override
	{
		CClientTest::SetUp();
		// The controls as they always were: the accumulator, every 0.1 s.
		CClientConfig config = clientConfig();
		// ControllerPredictionTest turns this back on after calling this SetUp().
		config.Prediction = 0;
		setClientConfig(config);
		s_Received.clear();
		s_Peer = NLNET::InvalidSockId;
		m_Frames = 0;
		NowMs = 50000;
		platform::setWin32Clock(testClock);
		ASSERT_NE(testWindow(), nullptr);
		makeKeyboard();
		game()->setKeyboard(m_Keyboard);
	}

	void TearDown() override
	{
		// The base goes first, because the game was given raw pointers to the keyboard and
		// controller deleted below.
		CClientTest::TearDown();
		delete m_Keyboard;
		m_Keyboard = nullptr;
		delete m_Pad;
		m_Pad = nullptr;
		platform::script::reset();
		platform::setWin32Clock(nullptr);
		s_Received.clear();
		s_Peer = NLNET::InvalidSockId;
	}

	// A keyboard of the test's own, made as the input manager makes one.
	void makeKeyboard()
	{
		platform::script::reset();
		void *di = nullptr;
		ASSERT_EQ(DirectInput8Create(GetModuleHandle(nullptr), DIRECTINPUT_VERSION, IID_IDirectInput8A, &di, nullptr),
		          DI_OK);
		IDirectInputDevice8A *device = nullptr;
		ASSERT_EQ(static_cast<IDirectInput8A *>(di)->CreateDevice(GUID_SysKeyboard, &device, nullptr), DI_OK);
		static_cast<IDirectInput8A *>(di)->Release();
		device->SetCooperativeLevel(testWindow(), DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
		DIPROPDWORD p{};
		// Object 0 with DIPH_DEVICE addresses the whole device rather than one key.
		p.diph = {sizeof p, sizeof p.diph, 0, DIPH_DEVICE};
		// Room for 512 events. DirectInput's default is 0, which buffers nothing, and the size has
		// to be set before the device is acquired.
		p.dwData = 512;
		device->SetProperty(DIPROP_BUFFERSIZE, &p.diph);
		m_Keyboard = new CKeyboard();
		ASSERT_TRUE(m_Keyboard->init(device, false));
	}

	// A new game object for another row, with the same keyboard.
	void freshGame()
	{
		// The new game knows neither device nor player: the devices are handed over here (a null
		// m_Pad means no controller), and the caller must log in again.
		CGame::destroyInstance();
		game()->setKeyboard(m_Keyboard);
		game()->setGameController(m_Pad);
	}

	// A virtual game controller plugged in, read as the game reads one.
	void plugInPad()
	{
		IDirectInputDevice8A *device = platform::testing::plugInPad(testWindow(), &m_PadHandle);
		ASSERT_NE(device, nullptr);
		m_Pad = new CDInputDevice();
		ASSERT_TRUE(m_Pad->init(device));
		game()->setGameController(m_Pad);
	}

	// The controller back at rest.
	void padAtRest()
	{
		// Only the stick and the directions are reset; a button held down stays down.
		platform::script::padAxis(m_PadHandle, 0, 0);
		platform::script::padAxis(m_PadHandle, 1, 0);
		platform::script::padDirection(m_PadHandle, false, false, false, false);
	}

	// Callbacks are registered before the client connects, so the connection is noticed and no
	// early message is missed. Without this call frame() needs no server, and sentByFrame() must
	// not be used.
	void listen()
	{
		static const NLNET::TCallbackItem capture[] = {
		    {MsgUpdate, keep}, {MsgCommand, keep}, {MsgOpenClose, keep}, {MsgChat, keep}};
		m_Server.addCallbackArray(capture, 4);
		m_Server.setConnectionCallback(onConnection, nullptr);
		// Port 0 lets the system pick a free port, which the client then reads from
		// listenAddress().
		m_Server.init(0);
		vxClient = new NLNET::CCallbackClient();
		vxClient->connect(NLNET::CInetAddress("127.0.0.1", m_Server.listenAddress().port()));
		vxClient->addCallbackArray(vxCallbackArray, vxCallbackCount);
		ASSERT_TRUE(pumpUntil([] { return s_Peer != NLNET::InvalidSockId; }));
	}

	// Runs both ends on this thread, up to 2500 rounds of 2 ms, so it gives up after about 5 s.
	// The condition is tested after each round, at least once.
	bool pumpUntil(const std::function<bool()> &done)
	{
		for (int i = 0; i < 2500; ++i)
		{
			vxClient->flush();
			m_Server.update(0);
			if (done())
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return false;
	}

	// The order of calls is the order in which the watch keys step through the players. A test
	// that takes a player out with removePlayer() deletes it itself.
	CPlayer *addPlayer(uint8 id, const std::string &name, const CVector3 &pos, bool open = false)
	{
		CPlayer *p = new CPlayer();
		p->Id = id;
		p->Name = name;
		p->Position = pos;
		p->Open = open;
		world().addPlayer(p);
		return p;
	}

	CPlayer *login(uint8 id, const CVector3 &pos, bool open = false)
	{
		CPlayer *p = addPlayer(id, "alice", pos, open);
		controller()->setOwnPlayer(p);
		return p;
	}

	// Keys stay down across frames until release(); the controller sees a change only at the next
	// frame().
	static void hold(std::initializer_list<BYTE> keys)
	{
		for (BYTE k : keys)
			platform::script::keyDown(k);
	}

	static void release(std::initializer_list<BYTE> keys)
	{
		for (BYTE k : keys)
			platform::script::keyUp(k);
	}

	// The keyboard polled 10 ms after the last frame, then the controller;
	// with a connection, a marker follows what the frame sent.
	void frame(float dt)
	{
		// The order matters: time moves, the devices are polled, the controller reads them, and
		// the marker goes last so that it arrives behind all the frame sent.
		NowMs += 10;
		m_Keyboard->update();
		if (m_Pad)
			m_Pad->update();
		controller()->update(dt, true);
		if (vxClient)
		{
			vxSendChat(FrameMark);
			// Must rise once per marker, since sentByFrame() waits for this many.
			++m_Frames;
		}
	}

	void frames(int n, float dt)
	{
		for (int i = 0; i < n; ++i)
			frame(dt);
	}

	// Everything sent since the last call, one list per frame.
	std::vector<std::vector<CSent>> sentByFrame()
	{
		std::vector<std::vector<CSent>> out;
		EXPECT_TRUE(pumpUntil([this] { return marks() >= m_Frames; }));
		// The first list is open before any message, and each marker opens another. UPDATE,
		// marker, marker gives {UPDATE}, {}, {}; the last is dropped, leaving two frames.
		out.emplace_back();
		for (CMessage &m : s_Received)
		{
			CSent s;
			s.Name = m.getName();
			// OPEN_CLOSE is not parsed, so it counts as read.
			bool read = true;
			if (s.Name == MsgUpdate)
				read = parseClientUpdate(m, s.Id, s.A, s.B, s.C);
			else if (s.Name == MsgCommand)
				read = parseCommand(m, s.Text);
			else if (s.Name == MsgChat)
				read = parseChat(m, s.Text);
			EXPECT_TRUE(read) << s.Name;
			if (s.Name == MsgChat && s.Text == FrameMark)
				out.emplace_back();
			else
				out.back().push_back(s);
		}
		// What came after the last marker belongs to no frame.
		EXPECT_TRUE(out.back().empty());
		out.pop_back();
		// Both are cleared together, so the next batch counts its frames from 0 again.
		s_Received.clear();
		m_Frames = 0;
		return out;
	}

	static int marks()
	{
		int n = 0;
		// A copy on purpose: parsing moves a message's read position, and sentByFrame() still has
		// to parse the stored one from its start.
		for (CMessage m : s_Received)
		{
			std::string text;
			if (m.getName() == MsgChat && parseChat(m, text) && text == FrameMark)
				++n;
		}
		return n;
	}

	static std::vector<CSent> named(const std::vector<CSent> &sent, const std::string &name)
	{
		std::vector<CSent> out;
		for (const CSent &s : sent)
			if (s.Name == name)
				out.push_back(s);
		return out;
	}

	// Static, because the network library takes plain function pointers; hence the static
	// s_Received and s_Peer, which outlive a test and are cleared in SetUp() and TearDown().
	static void keep(CMessage &msgin, NLNET::TSockId, NLNET::CCallbackNetBase &) { s_Received.push_back(msgin); }
	static void onConnection(NLNET::TSockId from, void *) { s_Peer = from; }

	CKeyboard *m_Keyboard = nullptr;
	CDInputDevice *m_Pad = nullptr;
	int m_PadHandle = 0;
	NLNET::CCallbackServer m_Server;
	int m_Frames = 0;
	inline static std::vector<CMessage> s_Received;
	inline static NLNET::TSockId s_Peer = NLNET::InvalidSockId;
};

#endif
