// The HUD's frame and its chat on the recording device, with the generated
// sprite bank and login font: what each frame puts into the sprite batch,
// where and in which colour.
#include "hud_fake.h"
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

// A character without a sprite still takes its 22 pixels, so "a-b c" keeps its columns and reads
// "a b c". Capitals use the same sprites as small letters. The gap for the "?" in "Ready ?" is at
// the end and cannot be read back.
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
		// drawSpriteText adds to the batch, so the quads of the case before would be read along
		// with the new ones.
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
	// The letter sprites lie in a row from A on, so index 22 is the w. The factor 256 turns
	// texture coordinates into texels.
	const CSprite *w = bankSprite(HudSpriteLetterA + 22);
	EXPECT_FLOAT_EQ(q->x1 - q->x0, 256 * (w->u1 - w->u0));
	EXPECT_FLOAT_EQ(q->y1 - q->y0, 256 * (w->v1 - w->v0));

	// Formatted text is cut at 255 characters.
	sprites().clear();
	drawSpriteText(hud(), 0xffffffff, 0.5f, 0.5f, "%s", std::string(300, 'k').c_str());
	// One quad for each k, so the quad count is the length after the cut.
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
		// With no text there is no position to look at; the getStateText check above has covered
		// the case.
		if (text.empty())
			continue;
		// "Go" takes 44 pixels, which gives 298 and so 298.5. The length is made an int first,
		// because unsigned arithmetic would wrap for a text wider than the screen.
		float x = float((640 - 22 * int(text.size())) / 2) + 0.5f;
		std::string expected;
		for (char ch : text)
			expected += std::isalnum((unsigned char)ch) ? char(std::tolower((unsigned char)ch)) : ' ';
		// The reader drops trailing gaps, so the expected text must lose them too: "Ready ?"
		// becomes "ready".
		while (!expected.empty() && expected.back() == ' ')
			expected.pop_back();
		Color color = 0;
		EXPECT_EQ(spriteTextAt(x, 140.5f, &color), expected) << text;
		EXPECT_EQ(color, StateTextColor);
	}
	// A text wider than the screen starts left of it, not wrapped far right.
	EXPECT_EQ(centredX(40, 22), -120 + 0.5f);
	// 41 * 15 is 615; the remaining 25 halves to 12 in whole numbers, and 0.5 is added.
	EXPECT_EQ(centredX(41, 15), 12.5f);
}

// Height 0 to 1000 maps onto 450.5 up to 206.5, that is 244 pixels: 500 gives 450.5 - 122 = 328.5.
// Heights outside the range stop at its ends, and NAN, which fails ordinary comparisons, must
// still end up at the bottom.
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
		// update builds the batch anew: after several calls without a clear there is still just
		// one gauge and one marker.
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
	// Score and total differ, so showing 3 in place of 42 would be noticed.
	CPlayer *own = addPlayer(1, "alice", 3, 42);
	hud().update(own, world(), 0);
	Color color = 0;
	EXPECT_EQ(spriteTextAt(530.5f, 0.5f, &color), "score");
	EXPECT_EQ(color, ScoreColor);
	// The number is padded to five places and so ends under the last letter of "score".
	EXPECT_EQ(spriteTextAt(530.5f, 20.5f, &color), "   42");
	EXPECT_EQ(color, ScoreColor);
	// Without an own player there is no total to show, and the heading goes too.
	hud().update(nullptr, world(), 0);
	EXPECT_EQ(spriteTextAt(530.5f, 0.5f), "");
}

// Rows start at 90.5 and follow every 20 pixels below the heading at 70.5. b and c have equal
// totals and keep the order in which they were added, although c has the higher score: the score
// does not break ties.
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
	// The player passed to update gets its own row colour; the other rows are white.
	EXPECT_EQ(color, OwnRowColor);

	// Tab during the table changes nothing.
	platform::script::keyDown(DIK_TAB);
	// Brings the scripted key into the keyboard's state before update looks at it.
	poll();
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f), "b              2    30");
}

// Outside mode 4 the table shows only while Tab is held. The heading stays the same but the score
// column is left blank, and the totals keep their place under "total".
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
	// The scripted pad is reached through two ends: the device object the game reads, and the
	// handle by which the script presses its buttons.
	ASSERT_TRUE(pad.init(platform::testing::plugInPad(nullptr, &handle)));
	game()->setGameController(&pad);
	platform::script::padButton(handle, PAD_BUTTON_BACK, true);
	// Does for the pad what poll() does for the keyboard; without it the game would not see the
	// button change.
	pad.update();
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 70.5f), "name       score total");
	EXPECT_EQ(spriteTextAt(40.5f, 90.5f), "alice               10");
	platform::script::padButton(handle, PAD_BUTTON_BACK, false);
	pad.update();
	hud().update(a, world(), 0);
	EXPECT_EQ(spriteTextAt(40.5f, 70.5f), "");
	// The game was given a pointer to a local object, so it has to be taken back before that
	// object goes out of scope.
	game()->setGameController(nullptr);
}

// Totals rise with the index, so row r shows player 24 - r: the first is p24 and the nineteenth,
// at 90.5 + 360, is p6. The twentieth would start at 470.5 and must stay empty.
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

// Inserted one at a time, a row goes behind those with an equal total: b, c and e with 30 stay in
// that order, f with 40 comes before them, then a with 10 and d with 5.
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
	// The name holds a conversion on purpose. Used as a format it would ask for an argument that
	// is not there.
	hud().setWatchedName("bob%s");
	hud().update(nullptr, world(), 0);
	std::vector<const CSpriteQuad *> band = quadsOf(HudSpriteChatBox);
	// The band is there although no chat line has been added.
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

// Index 2 is the newest line and 0 the oldest, so a fourth line pushes out the first. A line is
// cut at 50 characters, and a control character becomes a blank instead of vanishing, as "three "
// shows.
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
	// Empties the text grid, so the rows read below come from drawChat alone.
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
		// Trimmed because the rest of a row is blank; the blank at the end of "three " goes with
		// it, hence the expected "three".
		while (!row.empty() && row.back() == ' ')
			row.pop_back();
		EXPECT_EQ(row, rows[r]) << r;
	}
}

// Escape, Tab, other control characters and bytes outside ASCII are skipped without ending the
// text, unlike on the login screen, where Escape clears. The slash of a command stays in the input
// line as typed.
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
	// Input stops at 40 characters: of 45 typed the last five are lost. A Backspace then frees one
	// place, which the z takes.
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
	// Released and followed by Enter, so both an ordinary character and the sending key are tried
	// without a client.
	platform::script::keyUp(DIK_A);
	platform::script::keyDown(DIK_RETURN);
	poll();
	// Makes sure the keyboard did deliver something; otherwise the empty input line below would
	// prove nothing.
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
		// Both message names lead to the same callback, which records the name too, so chat and
		// commands stay apart in one list.
		static const NLNET::TCallbackItem capture[] = {{MsgCommand, keep}, {MsgChat, keep}};
		m_Server.addCallbackArray(capture, 2);
		// Port 0 lets the system pick a free port; the client then asks the server which one it
		// got.
		m_Server.init(0);
		vxClient = new NLNET::CCallbackClient();
		vxClient->connect(NLNET::CInetAddress("127.0.0.1", m_Server.listenAddress().port()));
	}
	void TearDown() override
	{
		HudFake::TearDown();
		s_Received.clear();
	}
	// Client and server run on this one thread, so both have to be driven in turn for a message to
	// cross. Gives up after 2500 rounds of 2 milliseconds, about five seconds, so a lost message
	// fails the test instead of hanging it.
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
	// Static because the callback is a static function without access to the fixture. It therefore
	// outlives a test and is cleared before and after each.
	static std::vector<std::string> s_Received;
};

std::vector<std::string> HudChatSend::s_Received;

TEST_F(HudChatSend, EnterSendsTheLineAndEmptiesIt)
{
	// Four Enters but two messages: the first and the third meet an empty line and send nothing.
	hud().handleChatText("\rhi all\r\r/forceEnd\r");
	EXPECT_EQ(hud().getChatInput(), "");
	ASSERT_TRUE(receive(2));
	// Leaves time for a surplus message to arrive, since receive stops as soon as it has two.
	// Without this pause the exact count below could miss a third.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	m_Server.update(0);
	ASSERT_EQ(s_Received.size(), 2u);
	EXPECT_EQ(s_Received[0], std::string(MsgChat) + ":hi all");
	// The slash decides that the line goes out as a command and is not sent with it.
	EXPECT_EQ(s_Received[1], std::string(MsgCommand) + ":forceEnd");
	// A sent line shows only when the server's CHAT brings it back.
	EXPECT_EQ(hud().getChatLine(2), "");

	// Typed through the keyboard once connected.
	platform::script::keyDown(DIK_O);
	poll();
	hud().processChatInput();
	// With a client in place the typed letter is kept, where without one it is dropped.
	EXPECT_EQ(hud().getChatInput(), "o");
}

}  // namespace
