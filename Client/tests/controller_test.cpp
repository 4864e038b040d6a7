// The controller on a scripted keyboard and game controller with chosen
// frame times. What it sends goes to a server of the test's own; a marker
// CHAT after every frame tells which frame sent what.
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

namespace
{

const char *const FrameMark = "#frame";
const float Half = std::sqrt(0.5f);

LRESULT CALLBACK plainProc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
	return DefWindowProc(w, m, wp, lp);
}

// One hidden window for the process: a foreground keyboard follows its focus.
HWND testWindow()
{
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

uint64_t NowMs = 0;
uint64_t testClock()
{
	return NowMs * 1000000ull;
}

// What the server got, decoded.
struct CSent
{
	std::string Name;
	uint8 Id = 0;
	float A = 0, B = 0, C = 0;
	std::string Text;
};

bool sameMatrix(const CTransform &a, const CTransform &b)
{
	return a.flags == b.flags && std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.pos, b.pos, sizeof a.pos) == 0;
}

bool finiteMatrix(const CTransform &t)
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
double length(const CVector3 &v)
{
	return std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
}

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
		p.diph = {sizeof p, sizeof p.diph, 0, DIPH_DEVICE};
		p.dwData = 512;
		device->SetProperty(DIPROP_BUFFERSIZE, &p.diph);
		m_Keyboard = new CKeyboard();
		ASSERT_TRUE(m_Keyboard->init(device, false));
	}

	// A new game object for another row, with the same keyboard.
	void freshGame()
	{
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
		platform::script::padAxis(m_PadHandle, 0, 0);
		platform::script::padAxis(m_PadHandle, 1, 0);
		platform::script::padDirection(m_PadHandle, false, false, false, false);
	}

	void listen()
	{
		static const NLNET::TCallbackItem capture[] = {
		    {MsgUpdate, keep}, {MsgCommand, keep}, {MsgOpenClose, keep}, {MsgChat, keep}};
		m_Server.addCallbackArray(capture, 4);
		m_Server.setConnectionCallback(onConnection, nullptr);
		m_Server.init(0);
		vxClient = new NLNET::CCallbackClient();
		vxClient->connect(NLNET::CInetAddress("127.0.0.1", m_Server.listenAddress().port()));
		vxClient->addCallbackArray(vxCallbackArray, vxCallbackCount);
		ASSERT_TRUE(pumpUntil([] { return s_Peer != NLNET::InvalidSockId; }));
	}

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
		NowMs += 10;
		m_Keyboard->update();
		if (m_Pad)
			m_Pad->update();
		controller()->update(dt, true);
		if (vxClient)
		{
			vxSendChat(FrameMark);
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
		out.emplace_back();
		for (CMessage &m : s_Received)
		{
			CSent s;
			s.Name = m.getName();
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
		s_Received.clear();
		m_Frames = 0;
		return out;
	}

	static int marks()
	{
		int n = 0;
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

	static void keep(CMessage &msgin, NLNET::TSockId, NLNET::CCallbackNetBase &) { s_Received.push_back(msgin); }
	static void onConnection(NLNET::TSockId from, void *) { s_Peer = from; }

	CKeyboard *m_Keyboard = nullptr;
	CDInputDevice *m_Pad = nullptr;
	int m_PadHandle = 0;
	NLNET::CCallbackServer m_Server;
	int m_Frames = 0;
	static std::vector<CMessage> s_Received;
	static NLNET::TSockId s_Peer;
};

std::vector<CMessage> ControllerTest::s_Received;
NLNET::TSockId ControllerTest::s_Peer = NLNET::InvalidSockId;

TEST_F(ControllerTest, ClosedKeysPushAlongTheCameraAxes)
{
	listen();
	// Above and beside the ball: J = (-1, 0, -1) / sqrt 2, I = (0, 1, 0).
	controller()->setStartPosition(10, 0.1f, 10);
	controller()->reset();
	login(1, CVector3(0, 0.1f, 0));
	struct
	{
		std::initializer_list<BYTE> Keys;
		float A, B;  // force x and y over one 0.1 s frame
	} rows[] = {
	    {{}, 0, 0},
	    {{DIK_LEFT}, 5 * Half, 0},
	    {{DIK_RIGHT}, -5 * Half, 0},
	    {{DIK_LEFT, DIK_RIGHT}, 0, 0},
	    {{DIK_UP}, 0, -1},
	    {{DIK_DOWN}, 0, 1},
	    {{DIK_UP, DIK_DOWN}, 0, 0},
	    {{DIK_LEFT, DIK_UP}, 5 * Half, -1},
	    {{DIK_RIGHT, DIK_DOWN}, -5 * Half, 1},
	    {{DIK_LEFT, DIK_RIGHT, DIK_UP, DIK_DOWN}, 0, 0},
	};
	for (const auto &r : rows)
	{
		hold(r.Keys);
		frame(0.1f);
		release(r.Keys);
	}
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), std::size(rows));
	for (size_t i = 0; i < sent.size(); ++i)
	{
		ASSERT_EQ(sent[i].size(), 1u) << "row " << i;
		const CSent &s = sent[i][0];
		EXPECT_EQ(s.Name, MsgUpdate) << "row " << i;
		EXPECT_EQ(s.Id, 1) << "row " << i;
		EXPECT_NEAR(s.A, rows[i].A, 1e-5f) << "row " << i;
		EXPECT_NEAR(s.B, rows[i].B, 1e-5f) << "row " << i;
		// The force has a z (the camera looks down), but it is never sent.
		EXPECT_EQ(s.C, 0.0f) << "row " << i;
	}
}

TEST_F(ControllerTest, OpenKeysSetPitchAndHeading)
{
	listen();
	login(2, CVector3(0, 0.1f, 0), true);
	struct
	{
		std::initializer_list<BYTE> Keys;
		float Pitch, Yaw;  // after one 0.1 s frame from 0.5 and 0
	} rows[] = {
	    {{}, 0.5f, 0},
	    {{DIK_UP}, 0.45f, 0},
	    {{DIK_DOWN}, 0.55f, 0},
	    {{DIK_UP, DIK_DOWN}, 0.5f, 0},
	    {{DIK_LEFT}, 0.5f, 0.05f},
	    {{DIK_RIGHT}, 0.5f, -0.05f},
	    {{DIK_LEFT, DIK_RIGHT}, 0.5f, 0},
	    {{DIK_DOWN, DIK_LEFT}, 0.55f, 0.05f},
	};
	for (const auto &r : rows)
	{
		controller()->resetControls();
		hold(r.Keys);
		frame(0.1f);
		release(r.Keys);
	}
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), std::size(rows));
	for (size_t i = 0; i < sent.size(); ++i)
	{
		ASSERT_EQ(sent[i].size(), 1u) << "row " << i;
		const CSent &s = sent[i][0];
		EXPECT_EQ(s.Name, MsgUpdate) << "row " << i;
		EXPECT_EQ(s.Id, 2) << "row " << i;
		EXPECT_NEAR(s.A, rows[i].Yaw - 1.57075f, 1e-5f) << "row " << i;
		EXPECT_EQ(s.B, 0.0f) << "row " << i;
		EXPECT_NEAR(s.C, rows[i].Pitch, 1e-5f) << "row " << i;
	}
}

TEST_F(ControllerTest, PitchStaysWithinZeroAndOneAndTheHeadingIsNotWrapped)
{
	listen();
	login(2, CVector3(0, 0.1f, 0), true);
	struct
	{
		BYTE Key;
		int Frames;  // of 0.1 s
		float Pitch, Yaw;
	} rows[] = {
	    {DIK_DOWN, 30, 1.0f, 0},
	    {DIK_UP, 30, 0.0f, 0},
	    {DIK_LEFT, 100, 0.5f, 5.0f},
	    {DIK_RIGHT, 160, 0.5f, -8.0f},
	};
	for (const auto &r : rows)
	{
		controller()->resetControls();
		hold({r.Key});
		frames(r.Frames, 0.1f);
		release({r.Key});
		std::vector<std::vector<CSent>> sent = sentByFrame();
		ASSERT_EQ(sent.size(), size_t(r.Frames));
		for (const std::vector<CSent> &f : sent)
		{
			ASSERT_EQ(f.size(), 1u);
			EXPECT_GE(f[0].C, 0.0f);
			EXPECT_LE(f[0].C, 1.0f);
		}
		EXPECT_NEAR(sent.back()[0].C, r.Pitch, 1e-5f) << int(r.Key);
		EXPECT_NEAR(sent.back()[0].A, r.Yaw - 1.57075f, 1e-4f) << int(r.Key);
	}
}

TEST_F(ControllerTest, UpdateGoesAtTheFirstFrameAtOrAfterEachTenthOfASecond)
{
	listen();
	// Looking along +Y: Left pushes along -Y.
	login(3, CVector3(0, 0.1f, 0));
	struct
	{
		float Dt;
		int Frames;
		std::vector<int> Sending;  // frame indices that send an UPDATE
		float B;                   // the force y of each of them
	} rows[] = {
	    // Every row ends on an UPDATE, so the next starts from a zero clock.
	    {0.03f, 12, {3, 7, 11}, -6.0f},  // F x 1.2
	    {0.1f, 3, {0, 1, 2}, -5.0f},    {0.05f, 6, {1, 3, 5}, -5.0f},
	    {0.07f, 6, {1, 3, 5}, -7.0f},  // a clock cut by 0.1 would send at 1, 2, 5
	    {0.25f, 2, {0, 1}, -12.5f},
	};
	hold({DIK_LEFT});
	for (const auto &r : rows)
	{
		frames(r.Frames, r.Dt);
		std::vector<std::vector<CSent>> sent = sentByFrame();
		ASSERT_EQ(sent.size(), size_t(r.Frames));
		std::vector<int> sending;
		for (int i = 0; i < r.Frames; ++i)
		{
			std::vector<CSent> updates = named(sent[size_t(i)], MsgUpdate);
			EXPECT_EQ(updates.size(), sent[size_t(i)].size());
			if (updates.empty())
				continue;
			sending.push_back(i);
			EXPECT_EQ(updates.size(), 1u);
			EXPECT_NEAR(updates[0].A, 0.0f, 1e-5f);
			EXPECT_NEAR(updates[0].B, r.B, 1e-4f) << "dt " << r.Dt;
			EXPECT_EQ(updates[0].C, 0.0f);
		}
		EXPECT_EQ(sending, r.Sending) << "dt " << r.Dt;
		EXPECT_EQ(controller()->getUpdateClock(), 0.0f);
	}
}

TEST_F(ControllerTest, CommandKeysSendOncePerFrameWhileHeld)
{
	listen();
	login(1, CVector3(0, 0.1f, 0));
	struct
	{
		std::initializer_list<BYTE> Keys;
		int Frames;
		std::vector<std::string> PerFrame;
	} rows[] = {
	    {{DIK_F5}, 10, {"forceEnd"}},
	    {{DIK_F6}, 3, {"reset"}},
	    {{DIK_F5, DIK_F6}, 2, {"forceEnd", "reset"}},
	    {{}, 2, {}},
	};
	for (const auto &r : rows)
	{
		hold(r.Keys);
		// Short frames, so that an UPDATE seldom comes between.
		frames(r.Frames, 0.01f);
		release(r.Keys);
		std::vector<std::vector<CSent>> sent = sentByFrame();
		ASSERT_EQ(sent.size(), size_t(r.Frames));
		for (const std::vector<CSent> &f : sent)
		{
			std::vector<std::string> commands;
			for (const CSent &s : named(f, MsgCommand))
				commands.push_back(s.Text);
			EXPECT_EQ(commands, r.PerFrame);
		}
	}
}

TEST_F(ControllerTest, RightCtrlSendsOneOpenCloseOnRelease)
{
	listen();
	CPlayer *own = login(1, CVector3(0, 0.1f, 0));
	hold({DIK_RCONTROL});
	frames(20, 0.01f);
	release({DIK_RCONTROL});
	frames(5, 0.01f);
	// A second tap: down for one frame, up the next.
	hold({DIK_RCONTROL});
	frame(0.01f);
	release({DIK_RCONTROL});
	frame(0.01f);
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), 27u);
	std::vector<int> toggling;
	for (size_t i = 0; i < sent.size(); ++i)
	{
		std::vector<CSent> toggles = named(sent[i], MsgOpenClose);
		EXPECT_LE(toggles.size(), 1u);
		if (!toggles.empty())
			toggling.push_back(int(i));
	}
	EXPECT_EQ(toggling, (std::vector<int>{20, 26}));
	// The form changes only when the server answers.
	EXPECT_FALSE(own->isOpen());
}

TEST_F(ControllerTest, WatchKeysStepThroughThePlayerList)
{
	CPlayer *alice = login(1, CVector3());
	CPlayer *bob = addPlayer(2, "bob", CVector3(5, 0, 0));
	CPlayer *carol = addPlayer(3, "carol", CVector3(0, 5, 0));
	struct
	{
		BYTE Key;
		CPlayer *Watched;
	} steps[] = {
	    {DIK_F9, bob},    {DIK_F9, carol},  {DIK_F9, alice},  // wraps to the first
	    {DIK_F10, carol},                                     // back from the first to the last
	    {DIK_F10, bob},   {DIK_F11, alice},                   // the own player; the index stays 1
	    {DIK_F9, carol},  {DIK_F10, bob},
	};
	int n = 0;
	for (const auto &s : steps)
	{
		hold({s.Key});
		frame(0.01f);
		release({s.Key});
		frame(0.01f);
		EXPECT_EQ(controller()->getTarget(), s.Watched) << "step " << n;
		EXPECT_EQ(game()->getHud().getWatchedName(), s.Watched->Name) << "step " << n;
		++n;
	}

	// Alone in the list, both keys keep watching the own player.
	freshGame();
	alice = login(1, CVector3());
	for (BYTE key : {DIK_F9, DIK_F10, DIK_F10, DIK_F9})
	{
		hold({key});
		frame(0.01f);
		release({key});
		frame(0.01f);
		EXPECT_EQ(controller()->getTarget(), alice) << int(key);
		EXPECT_EQ(controller()->getWatchedIndex(), 0u);
	}
}

TEST_F(ControllerTest, NothingIsReadSentOrMovedWithoutAnOwnPlayer)
{
	listen();
	controller()->setStartPosition(10, 20, 30);
	controller()->reset();
	CTransform before = controller()->getMatrix();
	CPlayer *bob = addPlayer(2, "bob", CVector3(1, 2, 3));
	std::initializer_list<BYTE> all = {DIK_LEFT, DIK_RIGHT, DIK_UP,  DIK_DOWN, DIK_F5,
	                                   DIK_F6,   DIK_F9,    DIK_F10, DIK_F11,  DIK_RCONTROL};
	hold(all);
	frames(3, 0.1f);
	bob->Position = CVector3(100, 0, 0);
	release(all);
	frames(3, 0.1f);
	for (const std::vector<CSent> &f : sentByFrame())
		EXPECT_TRUE(f.empty());
	EXPECT_EQ(controller()->getTarget(), nullptr);
	EXPECT_TRUE(sameMatrix(controller()->getMatrix(), before));
	EXPECT_EQ(controller()->getPitch(), 0.5f);
	EXPECT_EQ(controller()->getUpdateClock(), 0.0f);

	// The right Ctrl let go before the login sends nothing after it.
	login(1, CVector3(0, 0.1f, 0));
	frames(2, 0.01f);
	for (const std::vector<CSent> &f : sentByFrame())
		EXPECT_TRUE(named(f, MsgOpenClose).empty());
}

TEST_F(ControllerTest, FollowCameraRules)
{
	struct Row
	{
		const char *What;
		bool OwnOpen;
		bool WatchOther;  // a player of the other form is watched
		float Gain;
		float Dt;
		CVector3 Eye, From, To;
		bool Untouched;
		CVector3 Want;  // the eye after the frame
	};
	const Row rows[] = {
	    {"closed, still, near", false, false, 1, 0.1f, {0, 10, 0}, {}, {}, true, {}},
	    {"open, still, near", true, false, 1, 0.1f, {0, 10, 0}, {}, {}, true, {}},
	    {"closed, speed exactly 1, near", false, false, 1, 0.1f, {0, 10, 0}, {}, {0.1f, 0, 0}, true, {}},
	    {"closed, still, 30 away", false, false, 1, 0.1f, {0, 30, 0}, {}, {}, false, {0, 29.1f, 0.09f}},
	    {"open, still, 30 away", true, false, 1, 0.1f, {0, 30, 0}, {}, {}, false, {0, 28.5f, 0.25f}},
	    {"open, still, 30 away, short frame", true, false, 1, 0.02f, {0, 30, 0}, {}, {}, false, {0, 28.5f, 0.25f}},
	    {"open, moving along x", true, false, 1, 0.1f, {0, 10, 0}, {}, {1, 0, 0}, false, {-0.2f, 9.5f, 0.25f}},
	    {"open, climbing: the floor", true, false, 1, 0.1f, {0, 10, 0}, {}, {0, 0, 1}, false, {0, 9.5f, 0.3f}},
	    {"open, diving", true, false, 1, 0.1f, {0, 10, 0}, {0, 0, 1}, {}, false, {0, 9.5f, 0.5f}},
	    {"closed, speed 10", false, false, 1, 0.1f, {0, 10, 0}, {}, {1, 0, 0}, false, {0.03f, 9.7f, 0.09f}},
	    {"closed, speed 50: lerp 0.8", false, false, 1, 0.1f, {0, 10, 0}, {}, {5, 0, 0}, false, {4, 2, 2.4f}},
	    {"closed, speed 50: lerp capped at 1", false, false, 1, 0.2f, {0, 10, 0}, {}, {10, 0, 0}, false, {10, 0, 3}},
	    {"closed, speed 50, gain 0", false, false, 0, 0.1f, {0, 10, 0}, {}, {5, 0, 0}, false, {0, 10, 0}},
	    {"open, moving, gain 0", true, false, 0, 0.1f, {0, 10, 0}, {}, {1, 0, 0}, false, {0, 10, 0}},
	    {"own open, watching a closed ball", true, true, 1, 0.1f, {0, 30, 0}, {}, {}, false, {0, 28.5f, 0.25f}},
	    {"own closed, watching a glider", false, true, 1, 0.1f, {0, 30, 0}, {}, {}, false, {0, 29.1f, 0.09f}},
	};
	for (const Row &r : rows)
	{
		freshGame();
		controller()->setStartPosition(r.Eye.x, r.Eye.y, r.Eye.z);
		controller()->reset();
		controller()->setGain(r.Gain);
		CPlayer *own = login(1, r.WatchOther ? CVector3(0, 0, -50) : r.From, r.OwnOpen);
		CPlayer *target = own;
		if (r.WatchOther)
		{
			target = addPlayer(2, "bob", r.From, !r.OwnOpen);
			controller()->setTarget(target);
		}
		CTransform before = controller()->getMatrix();
		target->Position = r.To;
		frame(r.Dt);
		const CTransform &after = controller()->getMatrix();
		if (r.Untouched)
		{
			EXPECT_TRUE(sameMatrix(after, before)) << r.What;
			continue;
		}
		CVector3 eye = controller()->getEyePosition();
		EXPECT_VEC_NEAR(eye, r.Want.x, r.Want.y, r.Want.z, r.What);
		EXPECT_VEC_NEAR(after.getPos(), eye.x, eye.y, eye.z, r.What);
		// The camera looks at the target wherever the eye went.
		CVector3 d = r.To - eye;
		d = d * (1 / d.norm());
		EXPECT_VEC_NEAR(after.getJ(), d.x, d.y, d.z, r.What);
	}
}

TEST_F(ControllerTest, WithoutATargetTheCameraStandsStill)
{
	CPlayer *own = login(1, CVector3());
	CPlayer *bob = addPlayer(2, "bob", CVector3(0, 50, 0));
	controller()->setTarget(bob);
	world().removePlayer(bob);
	EXPECT_EQ(controller()->getTarget(), nullptr);
	EXPECT_EQ(game()->getHud().getWatchedName(), "bob");
	CTransform before = controller()->getMatrix();
	for (int i = 0; i < 5; ++i)
	{
		own->Position = CVector3(float(i) * 10, 40, 0);
		frame(0.1f);
	}
	EXPECT_TRUE(sameMatrix(controller()->getMatrix(), before));
	delete bob;
}

TEST_F(ControllerTest, AFrameTimeOfAboutZeroLeavesEverythingUsable)
{
	const float rows[] = {0.0f, 1e-9f, -0.01f, std::numeric_limits<float>::quiet_NaN(),
	                      std::numeric_limits<float>::infinity()};
	for (float dt : rows)
	{
		freshGame();
		controller()->setStartPosition(0, 30, 0);
		controller()->reset();
		CPlayer *own = login(1, CVector3());
		CTransform before = controller()->getMatrix();
		hold({DIK_LEFT});
		frame(dt);
		EXPECT_TRUE(sameMatrix(controller()->getMatrix(), before)) << dt;
		EXPECT_LT(controller()->getUpdateClock(), 1e-6f) << dt;
		EXPECT_LT(controller()->getForceAccumulator().norm(), 1e-6f) << dt;
		// An ordinary frame afterwards follows as ever, toward a target
		// that has moved meanwhile.
		own->Position = CVector3(0, 0, 0.5f);
		frame(0.05f);
		release({DIK_LEFT});
		EXPECT_VEC_NEAR(controller()->getEyePosition(), 0, 29.1f, 0.105f, dt);
		EXPECT_NEAR(controller()->getForceAccumulator().norm(), 2.5f, 1e-5f) << dt;
	}
}

TEST_F(ControllerTest, ANonFiniteEyeIsReset)
{
	struct
	{
		const char *What;
		bool Open;
		CVector3 From, To;
	} rows[] = {
	    // The approach velocity overflows.
	    {"glider leaps far", true, {}, {3e38f, 0, 0}},
	    // So does the motion itself, and the point to follow with it.
	    {"ball leaps across the float range", false, {-3e38f, 0, 0}, {3e38f, 0, 0}},
	    {"glider leaps across the float range", true, {-3e38f, 0, 0}, {3e38f, 0, 0}},
	};
	for (const auto &r : rows)
	{
		freshGame();
		controller()->setStartPosition(0, 30, 0);
		controller()->reset();
		CPlayer *own = login(1, r.From, r.Open);
		own->Position = r.To;
		frame(0.001f);
		CVector3 eye = controller()->getEyePosition();
		EXPECT_TRUE(std::isfinite(eye.x) && std::isfinite(eye.y) && std::isfinite(eye.z)) << r.What;
		EXPECT_TRUE(std::isfinite(controller()->getEyeVelocity().norm())) << r.What;
		EXPECT_TRUE(finiteMatrix(controller()->getMatrix())) << r.What;
		// Back at the origin, the camera heads for it again.
		own->Position = CVector3();
		double far = length(eye);
		frames(10, 0.1f);
		EXPECT_LT(length(controller()->getEyePosition()), far) << r.What;
		EXPECT_TRUE(finiteMatrix(controller()->getMatrix())) << r.What;
	}
}

// The game controller: the left stick or the pad steers as the arrows do.
struct CPadRow
{
	int X, Y;                          // the left stick, as SDL gives it
	bool Up, Right, Down, Left;        // the pad
	std::initializer_list<BYTE> Keys;  // arrows held with it
	float A, B;                        // what the row sends
};

TEST_F(ControllerTest, PadSteersTheClosedBallAlongTheCameraAxesLikeTheArrows)
{
	listen();
	plugInPad();
	// As for the keys: J = (-1, 0, -1) / sqrt 2, I = (0, 1, 0); A is -5 X / sqrt 2, B is Y.
	controller()->setStartPosition(10, 0.1f, 10);
	controller()->reset();
	login(1, CVector3(0, 0.1f, 0));
	const float Diagonal = std::sqrt(0.5f);
	const int Half = 20479;     // 0.625 of the travel: half-way through the steering range
	const int DeadZone = 6553;  // 0.2 of the travel
	const CPadRow rows[] = {
	    {-32768, 0, false, false, false, false, {}, 5 * ::Half, 0},
	    {32767, 0, false, false, false, false, {}, -5 * ::Half, 0},
	    {0, 32767, false, false, false, false, {}, 0, 1},
	    {0, -32768, false, false, false, false, {}, 0, -1},
	    {DeadZone, -DeadZone / 2, false, false, false, false, {}, 0, 0},
	    {Half, 0, false, false, false, false, {}, -2.5f * ::Half, 0},
	    // Round, not square: a full diagonal is a full push.
	    {23170, 23170, false, false, false, false, {}, -5 * ::Half * Diagonal, Diagonal},
	    {0, 0, false, false, false, true, {}, 5 * ::Half, 0},
	    {0, 0, true, true, false, false, {}, -5 * ::Half, -1},
	    // With the arrows: never more than one key's push along each axis.
	    {-32768, 0, false, false, false, false, {DIK_LEFT}, 5 * ::Half, 0},
	    {-32768, 0, false, false, false, false, {DIK_RIGHT}, 0, 0},
	    {0, 0, false, false, true, false, {DIK_DOWN}, 0, 1},
	    {0, 0, false, false, false, false, {DIK_UP}, 0, -1},
	};
	for (const CPadRow &r : rows)
	{
		platform::script::padAxis(m_PadHandle, 0, r.X);
		platform::script::padAxis(m_PadHandle, 1, r.Y);
		platform::script::padDirection(m_PadHandle, r.Up, r.Right, r.Down, r.Left);
		hold(r.Keys);
		frame(0.1f);
		release(r.Keys);
		padAtRest();
	}
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), std::size(rows));
	for (size_t i = 0; i < sent.size(); ++i)
	{
		std::vector<CSent> updates = named(sent[i], MsgUpdate);
		ASSERT_EQ(updates.size(), 1u) << "row " << i;
		EXPECT_NEAR(updates[0].A, rows[i].A, 1e-3f) << "row " << i;
		EXPECT_NEAR(updates[0].B, rows[i].B, 1e-3f) << "row " << i;
		EXPECT_EQ(updates[0].C, 0.0f) << "row " << i;
	}
}

TEST_F(ControllerTest, PadSetsPitchAndHeadingWhenOpenLikeTheArrows)
{
	listen();
	plugInPad();
	login(2, CVector3(0, 0.1f, 0), true);
	const CPadRow rows[] = {
	    // A is the heading, B the pitch after one 0.1 s frame from 0 and 0.5.
	    {0, -32768, false, false, false, false, {}, 0, 0.45f},
	    {0, 32767, false, false, false, false, {}, 0, 0.55f},
	    {-32768, 0, false, false, false, false, {}, 0.05f, 0.5f},
	    {32767, 0, false, false, false, false, {}, -0.05f, 0.5f},
	    {20479, 0, false, false, false, false, {}, -0.025f, 0.5f},
	    {3000, 3000, false, false, false, false, {}, 0, 0.5f},
	    {0, 0, false, false, true, true, {}, 0.05f, 0.55f},
	    {0, -32768, false, false, false, false, {DIK_UP}, 0, 0.45f},
	    {0, 0, false, false, false, true, {DIK_RIGHT}, 0, 0.5f},
	};
	for (const CPadRow &r : rows)
	{
		controller()->resetControls();
		platform::script::padAxis(m_PadHandle, 0, r.X);
		platform::script::padAxis(m_PadHandle, 1, r.Y);
		platform::script::padDirection(m_PadHandle, r.Up, r.Right, r.Down, r.Left);
		hold(r.Keys);
		frame(0.1f);
		release(r.Keys);
		padAtRest();
	}
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), std::size(rows));
	for (size_t i = 0; i < sent.size(); ++i)
	{
		std::vector<CSent> updates = named(sent[i], MsgUpdate);
		ASSERT_EQ(updates.size(), 1u) << "row " << i;
		EXPECT_NEAR(updates[0].A, rows[i].A - 1.57075f, 1e-4f) << "row " << i;
		EXPECT_EQ(updates[0].B, 0.0f) << "row " << i;
		EXPECT_NEAR(updates[0].C, rows[i].B, 1e-4f) << "row " << i;
	}
}

TEST_F(ControllerTest, PadButtonAOpensAndClosesOnReleaseOnly)
{
	listen();
	plugInPad();
	CPlayer *own = login(1, CVector3(0, 0.1f, 0));
	platform::script::padButton(m_PadHandle, PAD_BUTTON_A, true);
	frames(20, 0.01f);
	platform::script::padButton(m_PadHandle, PAD_BUTTON_A, false);
	frames(5, 0.01f);
	// Unplugged while down: the game then has no controller, and nothing goes.
	platform::script::padButton(m_PadHandle, PAD_BUTTON_A, true);
	frame(0.01f);
	platform::script::detachPad(m_PadHandle);
	game()->setGameController(nullptr);
	frames(3, 0.01f);
	std::vector<std::vector<CSent>> sent = sentByFrame();
	ASSERT_EQ(sent.size(), 29u);
	std::vector<int> toggling;
	for (size_t i = 0; i < sent.size(); ++i)
	{
		std::vector<CSent> toggles = named(sent[i], MsgOpenClose);
		EXPECT_LE(toggles.size(), 1u);
		if (!toggles.empty())
			toggling.push_back(int(i));
	}
	EXPECT_EQ(toggling, (std::vector<int>{20}));
	EXPECT_FALSE(own->isOpen()) << "the form changes only when the server answers";
}

TEST_F(ControllerTest, PadShouldersWatchTheNextAndPreviousPlayer)
{
	plugInPad();
	CPlayer *alice = login(1, CVector3());
	CPlayer *bob = addPlayer(2, "bob", CVector3(5, 0, 0));
	CPlayer *carol = addPlayer(3, "carol", CVector3(0, 5, 0));
	struct
	{
		DWORD Button;
		CPlayer *Watched;
	} steps[] = {
	    {PAD_BUTTON_RIGHTSHOULDER, bob},  {PAD_BUTTON_RIGHTSHOULDER, carol}, {PAD_BUTTON_RIGHTSHOULDER, alice},
	    {PAD_BUTTON_LEFTSHOULDER, carol}, {PAD_BUTTON_LEFTSHOULDER, bob},
	};
	int n = 0;
	for (const auto &s : steps)
	{
		// Down and up between two frames still counts as one press.
		platform::script::padButton(m_PadHandle, s.Button, true);
		platform::script::padButton(m_PadHandle, s.Button, false);
		frame(0.01f);
		EXPECT_EQ(controller()->getTarget(), s.Watched) << "step " << n;
		EXPECT_EQ(game()->getHud().getWatchedName(), s.Watched->Name) << "step " << n;
		++n;
	}
	// Back shows the score table, as Tab does; no other button does.
	EXPECT_FALSE(padShowsScoreTable(m_Pad));
	platform::script::padButton(m_PadHandle, PAD_BUTTON_BACK, true);
	frame(0.01f);
	EXPECT_TRUE(padShowsScoreTable(m_Pad));
	EXPECT_FALSE(padShowsScoreTable(nullptr));
}

// With prediction on: what is held goes as soon as it changes, unless the
// last UPDATE left less than 50 ms ago, and every 0.1 s besides.
class ControllerPredictionTest : public ControllerTest
{
protected:
	void SetUp() override
	{
		ControllerTest::SetUp();
		CClientConfig config = clientConfig();
		config.Prediction = 1;
		setClientConfig(config);
	}

	// Sending frames and their UPDATEs, frames of 1/32 s (exact sums).
	std::vector<std::pair<int, CSent>> sends()
	{
		std::vector<std::pair<int, CSent>> out;
		std::vector<std::vector<CSent>> sent = sentByFrame();
		for (size_t i = 0; i < sent.size(); ++i)
		{
			std::vector<CSent> updates = named(sent[i], MsgUpdate);
			EXPECT_LE(updates.size(), 1u) << "frame " << i;
			if (!updates.empty())
				out.push_back({int(i), updates[0]});
		}
		return out;
	}
};

const float Tick = 1.0f / 32;

TEST_F(ControllerPredictionTest, ChangesGoAtOnceWithinTheRateAndTheClockStillRuns)
{
	listen();
	login(3, CVector3(0, 0.1f, 0));
	// Frame: 0 nothing; 1 the first UPDATE; 2 Left down, too soon after it;
	// 3 Left goes; 7 the clock; 10 Left up, long enough after; 14 the clock.
	for (int i = 0; i < 16; ++i)
	{
		if (i == 2)
			hold({DIK_LEFT});
		if (i == 10)
			release({DIK_LEFT});
		frame(Tick);
	}
	std::vector<std::pair<int, CSent>> got = sends();
	const struct
	{
		int Frame;
		float B;  // the force's y: Left pushes along -y
	} want[] = {{1, 0}, {3, -5}, {7, -5}, {10, 0}, {14, 0}};
	ASSERT_EQ(got.size(), std::size(want));
	for (size_t i = 0; i < got.size(); ++i)
	{
		EXPECT_EQ(got[i].first, want[i].Frame) << i;
		EXPECT_NEAR(got[i].second.B, want[i].B, 1e-5f) << i;
		EXPECT_NEAR(got[i].second.A, 0.0f, 1e-5f) << i;
		EXPECT_EQ(got[i].second.C, 0.0f) << i;
	}
}

TEST_F(ControllerPredictionTest, KeysChangingAllTheTimeSendAtMostTwentyASecond)
{
	listen();
	struct
	{
		const char *What;
		bool Open;
		BYTE Key;
	} rows[] = {
	    {"Left down and up every other frame", false, DIK_LEFT},
	    {"Up held: the pitch changes in every frame", true, DIK_UP},
	};
	for (const auto &r : rows)
	{
		freshGame();
		login(3, CVector3(0, 0.1f, 0), r.Open);
		// One second (the pitch reaches 0 in about that).
		for (int i = 0; i < 32; ++i)
		{
			if (!r.Open && (i / 2) % 2 == 1)
				release({r.Key});
			else
				hold({r.Key});
			frame(Tick);
		}
		release({r.Key});
		std::vector<std::pair<int, CSent>> got = sends();
		EXPECT_LE(got.size(), 20u) << r.What;
		EXPECT_GE(got.size(), 15u) << r.What << ": every change, as soon as the rate lets it";
		for (size_t i = 1; i < got.size(); ++i)
			EXPECT_GE((got[i].first - got[i - 1].first) * Tick, MinControlInterval) << r.What << " " << i;
		if (r.Open)
		{
			EXPECT_LT(got.back().second.C, got.front().second.C) << "the pitch sent follows the key";
		}
	}
}

}  // namespace
