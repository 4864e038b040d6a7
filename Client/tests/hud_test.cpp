// The HUD's frame, its chat and the modal screens' rules on the recording
// device, with the generated sprite bank and login font: what each frame
// puts into the sprite batch, where and in which colour.
#include "hud_fixture.h"
#include "login_path.h"
#include "network.h"
#include "password.h"
#include "player.h"
#include "protocol.h"

#include "nel/net/callback_server.h"

#include "input/input.h"
#include "platform/d3d8_fake.h"
#include "platform/dinput8.h"
#include "platform/dinput8_testing.h"
#include "platform/dpapi.h"
#include "render/font.h"
#include "testing/temp_dir.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{

class HudFake : public CHudTest
{
protected:
	void SetUp() override
	{
		CHudTest::SetUp();
		m_Fake.install();
		openRenderer(0);
		platform::script::reset();
		poll();
	}
	void TearDown() override
	{
		platform::script::reset();
		CHudTest::TearDown();
		m_Fake.uninstall();
	}

	CPlayer *addPlayer(uint8 id, const std::string &name, uint32 score, uint32 total)
	{
		CPlayer *p = new CPlayer();
		p->Id = id;
		p->Name = name;
		p->setScore(score, total);
		world().addPlayer(p);
		return p;
	}

	// The keyboard counts a press only when time has passed since its last poll.
	static void poll()
	{
		waitTick();
		CHud::keyboard()->update();
	}
	static void waitTick() { std::this_thread::sleep_for(std::chrono::milliseconds(3)); }

	platform::CFakeD3D8 m_Fake;
};

TEST_F(HudFake, SpriteFontDrawsLettersAndDigitsEveryTwentyTwoPixels)
{
	struct
	{
		const char *Text;
		const char *Expected;  // as read back: gaps are blanks
	} cases[] = {
	    {"abz", "abz"},
	    {"Go", "go"},
	    {"0189", "0189"},
	    {"a-b c", "a b c"},
	    {"%d%s", " d s"},
	    {"\xe9"
	     "a",
	     " a"},
	    {"Ready ?", "ready"},
	};
	for (const auto &c : cases)
	{
		sprites().clear();
		// Names and rows are drawn as they stand, never as a format.
		drawSpriteText(hud(), 0xff102030, 100.5f, 50.5f, "%s", c.Text);
		Color color = 0;
		EXPECT_EQ(spriteTextAt(100.5f, 50.5f, &color), c.Expected) << c.Text;
		EXPECT_EQ(color, 0xff102030u);
	}

	// Each quad at the sprite's own size in texels.
	sprites().clear();
	drawSpriteText(hud(), 0xffffffff, 10.5f, 20.5f, "w");
	ASSERT_EQ(sprites().getCount(), 1u);
	const CSpriteQuad *q = sprites().getQuad(0);
	const CSprite *w = bankSprite(HudSpriteLetterA + 22);
	EXPECT_FLOAT_EQ(q->x1 - q->x0, 256 * (w->u1 - w->u0));
	EXPECT_FLOAT_EQ(q->y1 - q->y0, 256 * (w->v1 - w->v0));

	// Formatted text is cut at 255 characters.
	sprites().clear();
	drawSpriteText(hud(), 0xffffffff, 0.5f, 0.5f, "%s", std::string(300, 'k').c_str());
	EXPECT_EQ(sprites().getCount(), 255u);
}

TEST_F(HudFake, StateTextFollowsModeAndClockCentredInItsColour)
{
	struct
	{
		int Mode;
		float Clock;
		const char *Text;
	} cases[] = {
	    {1, 0, "Waiting for a new session"},
	    {2, 5.5f, "Ready ?"},
	    {2, 5.0f, "6"},
	    {2, 4.2f, "5"},
	    {2, 1.0f, "2"},
	    {2, 0.3f, "1"},
	    {2, 0.0f, ""},
	    {2, -1.0f, ""},
	    {3, 0.0f, "Go"},
	    {3, 1.99f, "Go"},
	    {3, 2.0f, ""},
	    {4, 0.0f, ""},
	    {0, 5.5f, ""},
	};
	for (const auto &c : cases)
	{
		hud().setMode(c.Mode);
		hud().setClock(c.Clock);
		hud().update(nullptr, world(), 0.016f);
		EXPECT_EQ(hud().getStateText(), c.Text) << c.Mode << " " << c.Clock;
		std::string text = c.Text;
		if (text.empty())
			continue;
		float x = float((640 - 22 * int(text.size())) / 2) + 0.5f;
		std::string expected;
		for (char ch : text)
			expected += std::isalnum((unsigned char)ch) ? char(std::tolower((unsigned char)ch)) : ' ';
		while (!expected.empty() && expected.back() == ' ')
			expected.pop_back();
		Color color = 0;
		EXPECT_EQ(spriteTextAt(x, 140.5f, &color), expected) << text;
		EXPECT_EQ(color, StateTextColor);
	}
	// A text wider than the screen starts left of it, not wrapped far right.
	EXPECT_EQ(centredX(40, 22), -120 + 0.5f);
	EXPECT_EQ(centredX(41, 15), 12.5f);
}

TEST_F(HudFake, GaugeAndMarkerFollowTheOwnPlayersHeightWithinTheRange)
{
	CPlayer *own = addPlayer(1, "alice", 0, 0);
	hud().setMode(3);
	struct
	{
		float Z;
		float MarkerY;
	} cases[] = {{2000, 206.5f}, {1000, 206.5f}, {500, 328.5f}, {0, 450.5f}, {-5, 450.5f}, {NAN, 450.5f}};
	for (const auto &c : cases)
	{
		own->Position = CVector3(0, 0, c.Z);
		hud().update(own, world(), 0);
		std::vector<const CSpriteQuad *> gauge = quadsOf(HudSpriteGauge), marker = quadsOf(HudSpriteMarker);
		ASSERT_EQ(gauge.size(), 1u);
		ASSERT_EQ(marker.size(), 1u);
		EXPECT_EQ(gauge[0]->x0, 600.5f);
		EXPECT_EQ(gauge[0]->y0, 224.5f);
		EXPECT_EQ(gauge[0]->colors[0], 0xffffffffu);
		EXPECT_EQ(marker[0]->x0, 580.5f);
		EXPECT_FLOAT_EQ(marker[0]->y0, c.MarkerY) << c.Z;
	}
	// Without an own player the marker rests at the bottom; mode 0 has no gauge.
	hud().update(nullptr, world(), 0);
	EXPECT_FLOAT_EQ(quadsOf(HudSpriteMarker)[0]->y0, 450.5f);
	hud().setMode(0);
	hud().update(own, world(), 0);
	EXPECT_TRUE(quadsOf(HudSpriteGauge).empty());
	EXPECT_TRUE(quadsOf(HudSpriteMarker).empty());
}

TEST_F(HudFake, ScoreShowsTheOwnTotal)
{
	CPlayer *own = addPlayer(1, "alice", 3, 42);
	hud().update(own, world(), 0);
	Color color = 0;
	EXPECT_EQ(spriteTextAt(530.5f, 0.5f, &color), "score");
	EXPECT_EQ(color, ScoreColor);
	EXPECT_EQ(spriteTextAt(530.5f, 20.5f, &color), "   42");
	EXPECT_EQ(color, ScoreColor);
	hud().update(nullptr, world(), 0);
	EXPECT_EQ(spriteTextAt(530.5f, 0.5f), "");
}

TEST_F(HudFake, ScoreTableOrdersByTotalInThreeColumnsAtTheEnd)
{
	CPlayer *a = addPlayer(1, "a", 1, 10);
	addPlayer(2, "b", 2, 30);
	addPlayer(3, "c", 3, 30);
	hud().setMode(4);
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 70.5f), "name       score total");
	Color color = 0;
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f, &color), "b              2    30");
	EXPECT_EQ(color, 0xffffffffu);
	EXPECT_EQ(spriteTextAt(40.5f, 110.5f, &color), "c              3    30");
	EXPECT_EQ(spriteTextAt(40.5f, 130.5f, &color), "a              1    10");
	EXPECT_EQ(color, OwnRowColor);

	// Tab during the table changes nothing.
	platform::script::keyDown(DIK_TAB);
	poll();
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f), "b              2    30");
}

TEST_F(HudFake, TabShowsTheTwoColumnTableOutsideTheEnd)
{
	CPlayer *a = addPlayer(1, "alice", 1, 10);
	addPlayer(2, "bob", 2, 30);
	hud().setMode(3);
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 70.5f), "");
	platform::script::keyDown(DIK_TAB);
	poll();
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 70.5f), "name       score total");
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f), "bob                 30");
	EXPECT_EQ(spriteTextAt(40.5f, 110.5f), "alice               10");
	platform::script::keyUp(DIK_TAB);
	poll();
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f), "");
}

TEST_F(HudFake, TheGameControllersBackButtonShowsTheTableAsTabDoes)
{
	CPlayer *a = addPlayer(1, "alice", 1, 10);
	hud().setMode(3);
	int handle = 0;
	CDInputDevice pad;
	ASSERT_TRUE(pad.init(platform::testing::plugInPad(nullptr, &handle)));
	game()->setGameController(&pad);
	platform::script::padButton(handle, PAD_BUTTON_BACK, true);
	pad.update();
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 70.5f), "name       score total");
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f), "alice               10");
	platform::script::padButton(handle, PAD_BUTTON_BACK, false);
	pad.update();
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 70.5f), "");
	game()->setGameController(nullptr);
}

TEST_F(HudFake, ScoreTableShowsNineteenRows)
{
	for (int i = 0; i < 25; ++i)
		addPlayer(uint8(i + 1), "p" + std::to_string(i), 0, uint32(i));
	hud().setMode(4);
	hud().update(nullptr, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f), "p24            0    24");
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f + 18 * 20), "p6             0     6");
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f + 19 * 20), "");
}

TEST_F(HudFake, ScoreRowsWithEqualTotalsKeepListOrder)
{
	std::vector<CScoreRow> rows;
	uint32 totals[] = {10, 30, 30, 5, 30, 40};
	for (uint32 i = 0; i < 6; ++i)
		insertScoreRow(rows, {nullptr, std::string(1, char('a' + i)), 0, totals[i]});
	std::string order;
	for (const CScoreRow &r : rows)
		order += r.Name;
	EXPECT_EQ(order, "fbcead");
}

TEST_F(HudFake, ChatBandAndWatchedNameInEveryFrame)
{
	hud().setWatchedName("bob%s");
	hud().update(nullptr, world(), 0);
	std::vector<const CSpriteQuad *> band = quadsOf(HudSpriteChatBox);
	ASSERT_EQ(band.size(), 1u);
	EXPECT_EQ(band[0]->x0, 0.5f);
	EXPECT_EQ(band[0]->y0, 0.5f);
	EXPECT_EQ(band[0]->x1, 400.0f);
	EXPECT_EQ(band[0]->y1, 64.0f);
	EXPECT_EQ(band[0]->colors[0], ChatBoxColor);
	Color color = 0;
	// Five characters centred: the % a gap, the s drawn.
	EXPECT_EQ(spriteTextAt(265.5f, 460.5f, &color), "bob s");
	EXPECT_EQ(color, 0xffffffffu);
}

TEST_F(HudFake, ChatRingKeepsThreeLinesOfFiftyCharacters)
{
	hud().addChatLine(std::string(60, 'x'));
	EXPECT_EQ(hud().getChatLine(2), std::string(50, 'x'));
	hud().addChatLine("two");
	hud().addChatLine("three\x01");
	hud().addChatLine("four");
	EXPECT_EQ(hud().getChatLine(0), "two");
	EXPECT_EQ(hud().getChatLine(1), "three ");
	EXPECT_EQ(hud().getChatLine(2), "four");
	hud().handleChatText("hey");
	m_Renderer->clearText();
	hud().drawChat();
	// Oldest on top, the input line under the three.
	const char *rows[4] = {"two", "three", "four", "> hey"};
	const CTextGrid &grid = m_Renderer->getTextGrid();
	for (uint32 r = 0; r < 4; ++r)
	{
		std::string row;
		for (uint32 c = 0; c < grid.columns(); ++c)
			row += char(grid.cell(c, r) ? grid.cell(c, r) : ' ');
		while (!row.empty() && row.back() == ' ')
			row.pop_back();
		EXPECT_EQ(row, rows[r]) << r;
	}
}

TEST_F(HudFake, ChatInputRules)
{
	struct
	{
		const char *Typed;
		std::string Expected;
	} cases[] = {
	    {"ab\x08"
	     "c",
	     "ac"},
	    {"\x08\x08", ""},
	    {"a\x1b"
	     "b",
	     "ab"},
	    {"a\tb\x01\x7f", "ab"},
	    {"\xe9t\xff", "t"},
	    {"hello all !", "hello all !"},
	    {"/forceEnd", "/forceEnd"},
	};
	for (const auto &c : cases)
	{
		CHud h;
		h.handleChatText(c.Typed);
		EXPECT_EQ(h.getChatInput(), c.Expected) << c.Typed;
	}
	CHud h;
	h.handleChatText(std::string(45, 'q').c_str());
	EXPECT_EQ(h.getChatInput(), std::string(40, 'q'));
	h.handleChatText("\x08z");
	EXPECT_EQ(h.getChatInput(), std::string(39, 'q') + "z");
	// An empty line sends nothing: without a client a send would end the program.
	CHud empty;
	empty.handleChatText("\r\r");
	EXPECT_EQ(empty.getChatInput(), "");
}

TEST_F(HudFake, TypingBeforeTheConnectionIsDropped)
{
	// Enter with no connection would end the program through the sender.
	platform::script::keyDown(DIK_A);
	poll();
	hud().processChatInput();
	platform::script::keyUp(DIK_A);
	platform::script::keyDown(DIK_RETURN);
	poll();
	ASSERT_STRNE(CHud::keyboard()->getTypedText(), "");
	hud().processChatInput();
	EXPECT_EQ(hud().getChatInput(), "");
}

// A server of the test's own that keeps what arrives.
class HudChatSend : public HudFake
{
protected:
	void SetUp() override
	{
		HudFake::SetUp();
		s_Received.clear();
		static const NLNET::TCallbackItem capture[] = {{MsgCommand, keep}, {MsgChat, keep}};
		m_Server.addCallbackArray(capture, 2);
		m_Server.init(0);
		vxClient = new NLNET::CCallbackClient();
		vxClient->connect(NLNET::CInetAddress("127.0.0.1", m_Server.listenAddress().port()));
	}
	void TearDown() override
	{
		HudFake::TearDown();
		s_Received.clear();
	}
	bool receive(size_t count)
	{
		for (int i = 0; i < 2500 && s_Received.size() < count; ++i)
		{
			vxClient->flush();
			m_Server.update(0);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		return s_Received.size() >= count;
	}
	static void keep(NLNET::CMessage &msgin, NLNET::TSockId, NLNET::CCallbackNetBase &)
	{
		std::string text;
		if (msgin.getName() == MsgChat)
			parseChat(msgin, text);
		else
			parseCommand(msgin, text);
		s_Received.push_back(msgin.getName() + ":" + text);
	}

	NLNET::CCallbackServer m_Server;
	static std::vector<std::string> s_Received;
};

std::vector<std::string> HudChatSend::s_Received;

TEST_F(HudChatSend, EnterSendsTheLineAndEmptiesIt)
{
	hud().handleChatText("\rhi all\r\r/forceEnd\r");
	EXPECT_EQ(hud().getChatInput(), "");
	ASSERT_TRUE(receive(2));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	m_Server.update(0);
	ASSERT_EQ(s_Received.size(), 2u);
	EXPECT_EQ(s_Received[0], std::string(MsgChat) + ":hi all");
	EXPECT_EQ(s_Received[1], std::string(MsgCommand) + ":forceEnd");
	// A sent line shows only when the server's CHAT brings it back.
	EXPECT_EQ(hud().getChatLine(2), "");

	// Typed through the keyboard once connected.
	platform::script::keyDown(DIK_O);
	poll();
	hud().processChatInput();
	EXPECT_EQ(hud().getChatInput(), "o");
}

TEST_F(HudFake, LoginKeys)
{
	struct
	{
		std::string Login, Password;
		int Active;
		const char *Typed;
		TScreenStep Step;
		std::string ExpectedLogin, ExpectedPassword;
		int ExpectedActive;
	} cases[] = {
	    {"", "", 0, "Alice9", ScreenGoesOn, "Alice9", "", 0},
	    {"", "", 0, "abcdefghijk", ScreenGoesOn, "abcdefghij", "", 0},
	    {"", "", 0, "a b.c-\xe9_!", ScreenGoesOn, "ab.c-_", "", 0},
	    {"ab", "", 1, "p-w_.x y", ScreenGoesOn, "ab", "p-w_.xy", 1},
	    {"", "", 0, "ab\rpw", ScreenGoesOn, "ab", "", 1},  // the rest of the frame is dropped
	    {"", "", 0, "ab\tpw", ScreenGoesOn, "ab", "", 1},
	    {"ab", "", 1, "pw\t", ScreenGoesOn, "ab", "pw", 1},
	    {"ab", "pw", 1, "\r", ScreenDone, "ab", "pw", 1},
	    {"ab", "pw", 1, "\x08", ScreenGoesOn, "ab", "p", 1},
	    {"ab", "", 1, "\x08", ScreenGoesOn, "ab", "", 1},
	    {"ab", "pw", 1, "\x1b", ScreenGoesOn, "ab", "", 0},
	    {"ab", "pw", 1,
	     "\x1b"
	     "c",
	     ScreenGoesOn, "abc", "", 0},
	    {"ab", "pw", 1, "\x1b\x1b", ScreenQuit, "ab", "", 0},
	    {"ab", "", 0, "\x1b", ScreenQuit, "ab", "", 0},
	    // A prefill longer than ten characters takes no more.
	    {"abcdefghijkl", "", 0, "m\x08", ScreenGoesOn, "abcdefghijk", "", 0},
	};
	for (const auto &c : cases)
	{
		CLoginFields f;
		f.Login = c.Login;
		f.Password = c.Password;
		f.Active = c.Active;
		EXPECT_EQ(handleLoginText(f, c.Typed), c.Step) << c.Typed;
		EXPECT_EQ(f.Login, c.ExpectedLogin) << c.Typed;
		EXPECT_EQ(f.Password, c.ExpectedPassword) << c.Typed;
		EXPECT_EQ(f.Active, c.ExpectedActive) << c.Typed;
	}
}

TEST_F(HudFake, BothFieldsTakeExactlyTheCharactersTheServerAcceptsInALogin)
{
	const std::string allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
	for (int field = 0; field < 2; ++field)
	{
		for (int b = 1; b < 256; ++b)
		{
			const char c = char(b);
			// The keys that move, end or edit act, and are not taken.
			if (c == 8 || c == 9 || c == 13 || c == 27)
				continue;
			CLoginFields f;
			f.Active = field;
			const char typed[2] = {c, 0};
			handleLoginText(f, typed);
			const bool taken = (field == 0 ? f.Login : f.Password) == std::string(1, c);
			EXPECT_EQ(taken, allowed.find(c) != std::string::npos) << field << " " << b;
		}
	}
}

TEST_F(HudFake, LoginPrefill)
{
	EXPECT_EQ(CHud::loginFields().Active, 0);
	CHud::prefillLogin("", "ignored");
	EXPECT_EQ(CHud::loginFields().Login, "");
	EXPECT_EQ(CHud::loginFields().Password, "");
	EXPECT_EQ(CHud::loginFields().Active, 0);
	CHud::prefillLogin(std::string(40, 'l'), "pw");
	EXPECT_EQ(CHud::loginFields().Login, std::string(31, 'l'));
	EXPECT_EQ(CHud::loginFields().Password, "pw");
	EXPECT_EQ(CHud::loginFields().Active, 1);
	EXPECT_EQ(lowerAscii("AliCE\xc9Z9"), "alice\xc9z9");
}

// The font's glyph quads printed on a row, read back as text.
std::string fontTextAt(CSpriteBatch &batch, float y, Color *color = nullptr)
{
	std::string text;
	for (uint32 i = 0; i < batch.getCount(); ++i)
	{
		const CSpriteQuad *q = batch.getQuad(i);
		if (q->y0 != y)
			continue;
		for (uint32 g = 0x21; g < 0x7f; ++g)
		{
			const CGlyph *glyph = CHud::font().getGlyph(g);
			if (glyph && glyph->sprite.texture == q->sprite.texture && glyph->sprite.u0 == q->sprite.u0 &&
			    glyph->sprite.v0 == q->sprite.v0 && glyph->sprite.u1 == q->sprite.u1)
			{
				text += char(g);
				if (color)
					*color = q->colors[0];
				break;
			}
		}
	}
	return text;
}

float firstX(CSpriteBatch &batch, float y)
{
	for (uint32 i = 0; i < batch.getCount(); ++i)
		if (batch.getQuad(i)->y0 == y)
			return batch.getQuad(i)->x0;
	return -1;
}

TEST_F(HudFake, LoginFrameShowsTheLoginAndMasksThePassword)
{
	CHud::prefillLogin("alice", "secret");
	const double t = std::acos(-1.0) / 5;  // the pulse at its darkest
	hud().drawLoginFrame(t);
	Color color = 0;
	EXPECT_EQ(fontTextAt(sprites(), 350, &color), "LOGIN:");
	EXPECT_EQ(color, LoginInactiveColor);
	EXPECT_EQ(fontTextAt(sprites(), 350.5f, &color), "alice");
	EXPECT_EQ(color, LoginInactiveColor);
	EXPECT_EQ(fontTextAt(sprites(), 390.5f, &color), "PASSWORD:XXXXXX");
	EXPECT_EQ(color, 0xffc0c0c0u);

	CHud::loginFields().Active = 0;
	hud().drawLoginFrame(t);
	EXPECT_EQ(fontTextAt(sprites(), 350, &color), "LOGIN:");
	EXPECT_EQ(color, 0xffc0c0c0u);
	fontTextAt(sprites(), 390.5f, &color);
	EXPECT_EQ(color, LoginInactiveColor);
}

TEST_F(HudFake, PulseGreyStaysOpaqueAndBright)
{
	const double pi = std::acos(-1.0);
	struct
	{
		double T;
		Color Expected;
	} cases[] = {{0, 0xffffffff}, {pi / 5, 0xffc0c0c0}, {pi / 10, 0xffe0e0e0}, {2 * pi / 5, 0xffffffff}};
	for (const auto &c : cases)
		EXPECT_EQ(pulseColor(c.T), c.Expected) << c.T;
}

TEST_F(HudFake, BackgroundTilesDriftAboveAndLeftOfTheCorner)
{
	for (double t : {0.0, 1.7, 123.4})
	{
		sprites().clear();
		hud().drawBackground(t);
		ASSERT_EQ(sprites().getCount(), 13u);
		float ox = float(std::cos(std::sin(1.2 * t + 0.5)) * 70 - 128);
		float oy = float(std::cos(std::cos(0.9 * t + 3)) * 60 - 128);
		for (uint32 k = 0; k < 12; ++k)
		{
			const CSpriteQuad *q = sprites().getQuad(k);
			EXPECT_FLOAT_EQ(q->x0, 256.0f * (k % 4) + ox - 0.5f);
			EXPECT_FLOAT_EQ(q->y0, 256.0f * (k / 4) + oy - 0.5f);
			EXPECT_FLOAT_EQ(q->x1 - q->x0, 256);
			EXPECT_TRUE(sameSprite(q->sprite, &CHud::backgroundSprite()));
		}
		// Every offset covers the whole screen.
		EXPECT_LE(sprites().getQuad(0)->x0, 0);
		EXPECT_LE(sprites().getQuad(0)->y0, 0);
		EXPECT_GE(sprites().getQuad(11)->x1, 640);
		EXPECT_GE(sprites().getQuad(11)->y1, 480);
		const CSpriteQuad *logo = sprites().getQuad(12);
		EXPECT_EQ(logo->x0, 200);
		EXPECT_EQ(logo->y0, 50);
		EXPECT_TRUE(sameSprite(logo->sprite, &CHud::logoSprite()));
	}
}

TEST_F(HudFake, ConnectErrorSplitsAfterSocketError)
{
	struct
	{
		const char *Text, *Line1, *Line2;
	} cases[] = {
	    {"Can't connect to server: Socket error: Connection to 1.2.3.4:51574 failed (refused)",
	     "Can't connect to server: Socket error: ", "Connection to 1.2.3.4:51574 failed (refused)"},
	    {"Can't connect to server: Unknown variable ServerHost", "Can't connect to server: Unknown variable ServerHost",
	     ""},
	    {"Socket error: a Socket error: b", "Socket error: ", "a Socket error: b"},
	    {"", "", ""},
	};
	for (const auto &c : cases)
	{
		std::string l1 = "old", l2 = "old";
		splitConnectError(c.Text, l1, l2);
		EXPECT_EQ(l1, c.Line1);
		EXPECT_EQ(l2, c.Line2);
	}
}

TEST_F(HudFake, ConnectFrameShowsTheFailureForFiveSeconds)
{
	CConnectScreen screen;
	hud().drawConnectFrame(screen, 0);
	EXPECT_EQ(fontTextAt(sprites(), 360.5f), "pressentertoconnecttoserver");
	EXPECT_EQ(firstX(sprites(), 360.5f), 80.5f);  // (640 - 15 * 32) / 2 + 0.5

	screen.Line1 = "Can't connect to server: Socket error: ";
	screen.Line2 = "Connection refused";
	screen.FirstAttempt = false;
	screen.FailureTime = 10;
	struct
	{
		double T;
		bool Shown;
	} cases[] = {{10, true}, {14.99, true}, {15.0, false}, {30, false}};
	for (const auto &c : cases)
	{
		hud().drawConnectFrame(screen, c.T);
		EXPECT_EQ(fontTextAt(sprites(), 390.5f), c.Shown ? "Can'tconnecttoserver:Socketerror:" : "") << c.T;
		EXPECT_EQ(fontTextAt(sprites(), 420.5f), c.Shown ? "Connectionrefused" : "") << c.T;
		Color color = 0;
		EXPECT_EQ(fontTextAt(sprites(), 360.5f, &color), "pressentertoretrytoconnecttoserver");
		EXPECT_EQ(color, 0xffffffffu);
		EXPECT_EQ(firstX(sprites(), 360.5f), 12.5f);
	}
}

// The font's quads below the prompt: the rows they stand on, the text they
// spell (blanks are not drawn) and their right and bottom extents.
struct CFailureDrawn
{
	std::vector<float> Rows;
	std::string Text;
	float Right = 0;
	float Bottom = 0;
};

CFailureDrawn failureDrawn(CSpriteBatch &batch, float promptY)
{
	CFailureDrawn d;
	std::vector<float> ys;
	for (uint32 i = 0; i < batch.getCount(); ++i)
	{
		const CSpriteQuad *q = batch.getQuad(i);
		if (q->y0 > promptY && std::find(ys.begin(), ys.end(), q->y0) == ys.end() &&
		    q->sprite.texture == CHud::font().getTexture(0))
			ys.push_back(q->y0);
	}
	std::sort(ys.begin(), ys.end());
	for (float y : ys)
	{
		d.Rows.push_back(y);
		d.Text += fontTextAt(batch, y);
		for (uint32 i = 0; i < batch.getCount(); ++i)
		{
			const CSpriteQuad *q = batch.getQuad(i);
			if (q->y0 == y)
			{
				d.Right = std::max(d.Right, q->x1);
				d.Bottom = std::max(d.Bottom, q->y1);
			}
		}
	}
	return d;
}

std::string withoutBlanks(std::string text)
{
	text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
	return text;
}

TEST_F(HudFake, AConnectFailureIsWrappedWithinTheWindowBelowThePrompt)
{
	const std::string socket = "Can't connect to server: Socket error: ";
	struct
	{
		const char *Name;
		std::string Line2;
		size_t Rows;
	} cases[] = {
	    {"short", "Connection refused", 2},
	    {"refused", "Connection to 127.0.0.1:51574 failed (Connection refused)", 3},
	    {"one long word", std::string(70, 'w'), 3},
	    {"long enough to lift the block",
	     "Connection to a.very.long.host.name.of.some.network.example:51574 failed (Name or service not known, "
	     "try again later)",
	     5},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Name);
		CConnectScreen screen;
		screen.Line1 = socket;
		screen.Line2 = c.Line2;
		screen.FirstAttempt = false;
		hud().drawConnectFrame(screen, 0);
		float promptY = 0;
		for (float y = 0; y < 480 && promptY == 0; y += 0.5f)
			if (fontTextAt(sprites(), y) == "pressentertoretrytoconnecttoserver")
				promptY = y;
		ASSERT_GT(promptY, 0);
		CFailureDrawn d = failureDrawn(sprites(), promptY);
		EXPECT_EQ(d.Text, withoutBlanks(socket + c.Line2));
		ASSERT_EQ(d.Rows.size(), c.Rows);
		EXPECT_LE(d.Right, 640);
		EXPECT_LE(d.Bottom, 480);
		for (size_t i = 1; i < d.Rows.size(); ++i)
			EXPECT_EQ(d.Rows[i] - d.Rows[i - 1], 30) << i;
		// In place while it fits; lifted, with the prompt a row above it, when not.
		if (c.Rows <= 3)
		{
			EXPECT_EQ(d.Rows[0], 390.5f);
			EXPECT_EQ(promptY, 360.5f);
		}
		else
		{
			EXPECT_LT(d.Rows[0], 390.5f);
			EXPECT_EQ(promptY, d.Rows[0] - 30);
		}
	}
}

TEST(WrapText, BreaksAtBlanksAndCutsAWordWiderThanTheRow)
{
	registerTestData();
	CFont font;
	ASSERT_TRUE(font.load("login.ovf"));
	const float w = textRight(font, "abc", 0);
	struct
	{
		const char *Text;
		float Right;
		std::vector<std::string> Rows;
	} cases[] = {
	    {"", 100, {}},
	    {"abc abc", 1000, {"abc abc"}},
	    {"abc abc abc", w, {"abc", "abc", "abc"}},
	    {"abcabc ab", w, {"abc", "abc", "ab"}},
	    {"abc  abc", w, {"abc", "abc"}},
	};
	for (const auto &c : cases)
		EXPECT_EQ(wrapText(font, c.Text, 0, c.Right), c.Rows) << c.Text;
	// Every row ends at the edge or before.
	for (const std::string &row : wrapText(font, std::string(200, 'm') + " x y", 0.5f, 640))
		EXPECT_LE(textRight(font, row, 0.5f), 640) << row;
}

class HudConnect : public HudFake
{
protected:
	void SetUp() override
	{
		HudFake::SetUp();
		// Nothing listens on the game port while this test holds it.
		ASSERT_TRUE(m_Dir.write("Vorlix.cfg", "ServerHost = \"127.0.0.1\";\nLogin = \"alice\";\nPassword = \"pw\";\n"));
		ConfigFile.load(m_Dir.file("Vorlix.cfg"));
	}
	CTempDir m_Dir{"vorlix_hud_connect"};
};

TEST_F(HudConnect, EnterTriesEscapeQuitsAndAFailureIsShownWithTheRetryPrompt)
{
	CConnectScreen screen;
	EXPECT_EQ((waitTick(), hud().connectStep(screen)), ScreenGoesOn);
	EXPECT_TRUE(screen.FirstAttempt);

	m_Counter.advance(2.0);
	platform::script::keyDown(DIK_RETURN);
	EXPECT_EQ((waitTick(), hud().connectStep(screen)), ScreenGoesOn);
	EXPECT_EQ(vxClient, nullptr);
	EXPECT_FALSE(screen.FirstAttempt);
	EXPECT_EQ(screen.Line1, "Can't connect to server: Socket error: ");
	EXPECT_EQ(screen.Line2.rfind("Connection to 127.0.0.1:51574 failed", 0), 0u) << screen.Line2;
	EXPECT_DOUBLE_EQ(screen.FailureTime, CHud::timer().getTime());
	EXPECT_EQ(fontTextAt(sprites(), 390.5f), "Can'tconnecttoserver:Socketerror:");
	platform::script::keyUp(DIK_RETURN);

	m_Counter.advance(5.0);
	EXPECT_EQ((waitTick(), hud().connectStep(screen)), ScreenGoesOn);
	EXPECT_EQ(fontTextAt(sprites(), 390.5f), "");
	EXPECT_EQ(fontTextAt(sprites(), 360.5f), "pressentertoretrytoconnecttoserver");

	platform::script::keyDown(DIK_ESCAPE);
	EXPECT_EQ((waitTick(), hud().connectStep(screen)), ScreenQuit);
}

class StoreLogin : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const char *old = std::getenv("XDG_CONFIG_HOME");
		m_HadOld = old != nullptr;
		m_Old = old ? old : "";
		setenv("XDG_CONFIG_HOME", m_Dir.file("home").c_str(), 1);
		ASSERT_TRUE(m_Dir.write("Vorlix.cfg", "Login = \"Old\";\nPassword = \"oldpw\";\nServerHost = \"h\";\n"));
		m_Config.load(m_Dir.file("Vorlix.cfg"));
	}
	void TearDown() override
	{
		forgetEnteredLogin();
		if (m_HadOld)
			setenv("XDG_CONFIG_HOME", m_Old.c_str(), 1);
		else
			unsetenv("XDG_CONFIG_HOME");
	}
	CTempDir m_Dir{"vorlix_store_login"};
	NLMISC::CConfigFile m_Config;
	bool m_HadOld = false;
	std::string m_Old;
};

TEST_F(StoreLogin, TheLoginInClearAndThePasswordOnlyProtected)
{
	EXPECT_TRUE(storeLogin(m_Config, "alice", "hunter2"));
	std::string file = m_Dir.read("Vorlix.cfg");
	EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
	NLMISC::CConfigFile again;
	again.load(m_Dir.file("Vorlix.cfg"));
	EXPECT_EQ(again.getVar("Login").asString(), "alice");
	EXPECT_EQ(again.getVar("ServerHost").asString(), "h");
	std::string stored = again.getVar("Password").asString();
	EXPECT_TRUE(platform::isProtectedText(stored)) << stored;
	EXPECT_EQ(readStoredPassword(stored), "hunter2");
}

TEST_F(StoreLogin, APasswordThatCannotBeProtectedKeepsTheOldValue)
{
	// The key folder cannot be made under a plain file.
	ASSERT_TRUE(m_Dir.write("home", "a file"));
	EXPECT_FALSE(storeLogin(m_Config, "alice", "hunter2"));
	std::string file = m_Dir.read("Vorlix.cfg");
	EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
	NLMISC::CConfigFile again;
	again.load(m_Dir.file("Vorlix.cfg"));
	EXPECT_EQ(again.getVar("Login").asString(), "alice");
	EXPECT_EQ(again.getVar("Password").asString(), "oldpw");
	// The connection still uses what was entered.
	setEnteredPassword("hunter2");
	EXPECT_EQ(loginPassword("oldpw"), "hunter2");
	forgetEnteredPassword();
	EXPECT_EQ(loginPassword("oldpw"), "oldpw");
}

TEST_F(StoreLogin, EnteredValuesServeTheConnectionAndAreWrittenOnlyOnceAccepted)
{
	const std::string before = m_Dir.read("Vorlix.cfg");
	takeEnteredLogin(m_Config, "alice", "hunter2");
	// What the connection reads, while the file keeps the values last accepted.
	EXPECT_EQ(m_Config.getVar("Login").asString(), "alice");
	EXPECT_EQ(loginPassword(m_Config.getVar("Password").asString()), "hunter2");
	EXPECT_EQ(m_Dir.read("Vorlix.cfg"), before);

	EXPECT_TRUE(storeAcceptedLogin(m_Config));
	NLMISC::CConfigFile again;
	again.load(m_Dir.file("Vorlix.cfg"));
	EXPECT_EQ(again.getVar("Login").asString(), "alice");
	EXPECT_EQ(readStoredPassword(again.getVar("Password").asString()), "hunter2");
	EXPECT_EQ(m_Dir.read("Vorlix.cfg").find("hunter2"), std::string::npos);

	// Stored once: a later change to the file is not overwritten.
	ASSERT_TRUE(m_Dir.write("Vorlix.cfg", before));
	EXPECT_FALSE(storeAcceptedLogin(m_Config));
	EXPECT_EQ(m_Dir.read("Vorlix.cfg"), before);
}

}  // namespace
