// The modal login and connect screens' rules on the recording device, with
// the generated sprite bank and login font, and what the login screen
// stores once the server accepts it.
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

// Covers the editing rules on plain CLoginFields, without drawing a frame. Active 0 is the login
// field and 1 the password field. Enter or Tab in the login field moves on and drops what follows
// in the same text, but Escape in the password field empties it, goes back to the login and lets
// the rest be typed there: "ab"/"pw" with Escape and "c" ends as "abc" with an empty password.
TEST_F(HudFake, LoginKeys)
{
	struct
	{
		std::string Login, Password;
		int Active;
		// One frame's typed text, with the control keys as characters: \r Enter, \t Tab, \x08
		// Backspace, \x1b Escape.
		const char *Typed;
		// What the caller is told after the whole text: Enter in the password field gives
		// ScreenDone, Escape in the login field ScreenQuit, and the other cases stay on the
		// screen.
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
		// Fresh fields for each case, so no case depends on the one before it.
		CLoginFields f;
		f.Login = c.Login;
		f.Password = c.Password;
		f.Active = c.Active;
		// The last case shows that the ten character limit stops typing but does not shorten a
		// prefill: with twelve characters present the "m" is refused, and the Backspace then takes
		// the "l", leaving eleven.
		EXPECT_EQ(handleLoginText(f, c.Typed), c.Step) << c.Typed;
		EXPECT_EQ(f.Login, c.ExpectedLogin) << c.Typed;
		EXPECT_EQ(f.Password, c.ExpectedPassword) << c.Typed;
		EXPECT_EQ(f.Active, c.ExpectedActive) << c.Typed;
	}
}

// Tries each byte value alone in both fields against the allowed set, so a character accepted in
// one field and refused in the other shows up as a failure with its field and byte.
TEST_F(HudFake, BothFieldsTakeExactlyTheCharactersTheServerAcceptsInALogin)
{
	const std::string allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.";
	for (int field = 0; field < 2; ++field)
	{
		// Starts at 1 because a zero byte would end the typed string before it began.
		for (int b = 1; b < 256; ++b)
		{
			const char c = char(b);
			// The keys that move, end or edit act, and are not taken.
			if (c == 8 || c == 9 || c == 13 || c == 27)
				continue;
			// The fields start empty for each byte, so the length limit cannot be the cause of a
			// refusal.
			CLoginFields f;
			f.Active = field;
			const char typed[2] = {c, 0};
			handleLoginText(f, typed);
			// Taken means that the active field now holds exactly this one character. A character
			// that was dropped, or changed on the way in, counts as not taken.
			const bool taken = (field == 0 ? f.Login : f.Password) == std::string(1, c);
			EXPECT_EQ(taken, allowed.find(c) != std::string::npos) << field << " " << b;
		}
	}
}

// The password is used only along with a login: an empty login leaves both fields empty and the
// cursor on the login. With a login given, the cursor starts on the password.
TEST_F(HudFake, LoginPrefill)
{
	EXPECT_EQ(CHud::loginFields().Active, 0);
	CHud::prefillLogin("", "ignored");
	EXPECT_EQ(CHud::loginFields().Login, "");
	EXPECT_EQ(CHud::loginFields().Password, "");
	EXPECT_EQ(CHud::loginFields().Active, 0);
	// A prefill has its own limit, 31 characters, apart from the ten that typing allows, so 40
	// letters are cut to 31.
	CHud::prefillLogin(std::string(40, 'l'), "pw");
	EXPECT_EQ(CHud::loginFields().Login, std::string(31, 'l'));
	EXPECT_EQ(CHud::loginFields().Password, "pw");
	EXPECT_EQ(CHud::loginFields().Active, 1);
	// Only the ASCII letters change case; the byte \xc9 passes through as it is, whatever the
	// locale says about it.
	EXPECT_EQ(lowerAscii("AliCE\xc9Z9"), "alice\xc9z9");
}

// The font's glyph quads printed on a row, read back as text.
std::string fontTextAt(CSpriteBatch &batch, float y, Color *color = nullptr)
{
	// The text comes out in the order the quads were drawn, not sorted by x. Blanks leave no quad,
	// so "press enter" reads as "pressenter", and expected strings must be written without them.
	std::string text;
	for (uint32 i = 0; i < batch.getCount(); ++i)
	{
		const CSpriteQuad *q = batch.getQuad(i);
		// An exact comparison on purpose: rows half a pixel apart, such as 350 and 350.5, are read
		// as different rows.
		if (q->y0 != y)
			continue;
		// The printable ASCII range without the blank. Matching on texture as well as coordinates
		// keeps the quads of the background and the logo out of the text.
		for (uint32 g = 0x21; g < 0x7f; ++g)
		{
			const CGlyph *glyph = CHud::font().getGlyph(g);
			if (glyph && glyph->sprite.texture == q->sprite.texture && glyph->sprite.u0 == q->sprite.u0 &&
			    glyph->sprite.v0 == q->sprite.v0 && glyph->sprite.u1 == q->sprite.u1)
			{
				text += char(g);
				// Ends up with the colour of the last glyph matched. With no match the caller's
				// value stays, so a colour is worth checking only together with the text.
				if (color)
					*color = q->colors[0];
				break;
			}
		}
	}
	return text;
}

// Takes the quad drawn first on the row, which is the leftmost one only when the row is drawn from
// left to right. Returns -1 when nothing stands on it.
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
	// The pulse runs from 0xff at 0 down to 0xc0 at pi / 5. Taking the darkest point tells the
	// pulsing active row from a plain white one.
	const double t = std::acos(-1.0) / 5;  // the pulse at its darkest
	hud().drawLoginFrame(t);
	Color color = 0;
	EXPECT_EQ(fontTextAt(sprites(), 350, &color), "LOGIN:");
	EXPECT_EQ(color, LoginInactiveColor);
	// The label stands at 350 and the entered login at 350.5, which lets the row reader fetch them
	// apart. The password row has label and mask on one height and is read as one text.
	EXPECT_EQ(fontTextAt(sprites(), 350.5f, &color), "alice");
	EXPECT_EQ(color, LoginInactiveColor);
	// Six X for the six letters of "secret": the mask gives away the length but no character. The
	// prefill made the password active, hence the pulse colour here.
	EXPECT_EQ(fontTextAt(sprites(), 390.5f, &color), "PASSWORD:XXXXXX");
	EXPECT_EQ(color, 0xffc0c0c0u);

	CHud::loginFields().Active = 0;
	// Drawn again without clearing the batch here. The label must still read "LOGIN:" once, so the
	// frame has to start from an empty batch itself.
	hud().drawLoginFrame(t);
	EXPECT_EQ(fontTextAt(sprites(), 350, &color), "LOGIN:");
	EXPECT_EQ(color, 0xffc0c0c0u);
	fontTextAt(sprites(), 390.5f, &color);
	EXPECT_EQ(color, LoginInactiveColor);
}

// One period is 2 * pi / 5. A quarter of it, pi / 10, gives 0xe0, about midway between 0xff and
// 0xc0. Alpha stays 0xff throughout, so the pulse dims the text without making it transparent.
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
		// Emptied first, so that the count below is that of this one call: twelve tiles and the
		// logo.
		sprites().clear();
		hud().drawBackground(t);
		ASSERT_EQ(sprites().getCount(), 13u);
		// The inner sine stays within -1 to 1, so its cosine lies between about 0.54 and 1 and ox
		// between about -90.2 and -58. The grid's left edge is thus left of the screen, and its
		// right edge, 1024 pixels further, is beyond 640. In the same way oy lies between about
		// -95.6 and -68, and three rows reach down to at least 671.
		float ox = float(std::cos(std::sin(1.2 * t + 0.5)) * 70 - 128);
		float oy = float(std::cos(std::cos(0.9 * t + 3)) * 60 - 128);
		for (uint32 k = 0; k < 12; ++k)
		{
			const CSpriteQuad *q = sprites().getQuad(k);
			// Tiles are drawn row by row, four to a row: k % 4 is the column and k / 4 the row.
			// Tile 6, for example, is the third of the second row.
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
		// The logo must come after the tiles, since later quads are drawn over earlier ones.
		// Unlike them it does not drift.
		const CSpriteQuad *logo = sprites().getQuad(12);
		EXPECT_EQ(logo->x0, 200);
		EXPECT_EQ(logo->y0, 50);
		EXPECT_TRUE(sameSprite(logo->sprite, &CHud::logoSprite()));
	}
}

// The cut comes after the first "Socket error: ", which stays on the first line with its trailing
// blank. A second one further on is left in the second line, and a text without it stays whole.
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
		// Filled beforehand to show that both outputs are overwritten, also when the second line
		// is to be empty.
		std::string l1 = "old", l2 = "old";
		splitConnectError(c.Text, l1, l2);
		EXPECT_EQ(l1, c.Line1);
		EXPECT_EQ(l2, c.Line2);
	}
}

TEST_F(HudFake, ConnectFrameShowsTheFailureForFiveSeconds)
{
	CConnectScreen screen;
	// A screen with no attempt behind it: the prompt has no "retry" and there is no failure to
	// show.
	hud().drawConnectFrame(screen, 0);
	EXPECT_EQ(fontTextAt(sprites(), 360.5f), "pressentertoconnecttoserver");
	EXPECT_EQ(firstX(sprites(), 360.5f), 80.5f);  // (640 - 15 * 32) / 2 + 0.5

	screen.Line1 = "Can't connect to server: Socket error: ";
	screen.Line2 = "Connection refused";
	screen.FirstAttempt = false;
	// The failure is visible from its time up to, but not including, five seconds later: with 10
	// here, 14.99 still shows it and 15.0 does not.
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
		// The prompt outlasts the message and is the same white at each of these times, so it does
		// not pulse as the login fields do.
		EXPECT_EQ(fontTextAt(sprites(), 360.5f, &color), "pressentertoretrytoconnecttoserver");
		EXPECT_EQ(color, 0xffffffffu);
		// The retry prompt has 41 characters: 640 - 15 * 41 is 25, halved to 12 in whole numbers,
		// plus 0.5.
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

// Works in two passes: first the distinct heights of font quads below the prompt, then the text
// and extents of each such row. The texture test keeps the background tiles from counting as rows.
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
	// The heights were gathered in drawing order; sorted, the rows are joined from top to bottom.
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

// Brings an expected text into the form the glyph quads can give back, as blanks are not drawn.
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
		// Rows of both lines together. Line1 takes one row, so the 70 letter word is cut into two.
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
		// The prompt moves up with a lifted block, so it is searched for. Steps of 0.5 are exact
		// in a float and meet the half pixel rows that the exact comparison needs.
		for (float y = 0; y < 480 && promptY == 0; y += 0.5f)
			if (fontTextAt(sprites(), y) == "pressentertoretrytoconnecttoserver")
				promptY = y;
		ASSERT_GT(promptY, 0);
		CFailureDrawn d = failureDrawn(sprites(), promptY);
		// Wrapping may move text to another row but must not lose, repeat or reorder a character.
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
	// A plain TEST has no fixture to register the data, and the font is loaded by name through the
	// file registry.
	registerTestData();
	CFont font;
	ASSERT_TRUE(font.load("login.ovf"));
	// Exactly the right edge of "abc", so the cases at this width also show that a row ending on
	// the limit still fits.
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

// Adds a configuration on disk to the HUD fixture, so that a connection attempt has an address, a
// login and a password to work with.
class HudConnect : public HudFake
{
protected:
	void SetUp() override
	{
		HudFake::SetUp();
		// Nothing listens on the game port while this test holds it.
		ASSERT_TRUE(m_Dir.write("Vorlix.cfg", "ServerHost = \"127.0.0.1\";\nLogin = \"alice\";\nPassword = \"pw\";\n"));
		// Loaded into the program's shared ConfigFile, which is where the address in the expected
		// failure comes from.
		ConfigFile.load(m_Dir.file("Vorlix.cfg"));
	}
	CTempDir m_Dir{"vorlix_hud_connect"};
};

// Runs one screen through its whole course. The keys are only scripted, without a poll() here, so
// connectStep has to update the keyboard itself.
TEST_F(HudConnect, EnterTriesEscapeQuitsAndAFailureIsShownWithTheRetryPrompt)
{
	CConnectScreen screen;
	EXPECT_EQ(hud().connectStep(screen), ScreenGoesOn);
	EXPECT_TRUE(screen.FirstAttempt);

	m_Counter.advance(2.0);
	platform::script::keyDown(DIK_RETURN);
	EXPECT_EQ(hud().connectStep(screen), ScreenGoesOn);
	// A failed attempt must leave no client behind, since other code takes a client that is set
	// for a connection.
	EXPECT_EQ(vxClient, nullptr);
	EXPECT_FALSE(screen.FirstAttempt);
	EXPECT_EQ(screen.Line1, "Can't connect to server: Socket error: ");
	// Only the start is compared: the reason that follows comes from the system and its wording
	// may differ.
	EXPECT_EQ(screen.Line2.rfind("Connection to 127.0.0.1:51574 failed", 0), 0u) << screen.Line2;
	EXPECT_DOUBLE_EQ(screen.FailureTime, CHud::timer().getTime());
	EXPECT_EQ(fontTextAt(sprites(), 390.5f), "Can'tconnecttoserver:Socketerror:");
	// Released before the next step, so that the held Enter cannot pass for another attempt and
	// renew the message.
	platform::script::keyUp(DIK_RETURN);

	// Exactly five seconds after the failure, the first moment at which its text is gone.
	m_Counter.advance(5.0);
	EXPECT_EQ(hud().connectStep(screen), ScreenGoesOn);
	EXPECT_EQ(fontTextAt(sprites(), 390.5f), "");
	EXPECT_EQ(fontTextAt(sprites(), 360.5f), "pressentertoretrytoconnecttoserver");

	platform::script::keyDown(DIK_ESCAPE);
	EXPECT_EQ(hud().connectStep(screen), ScreenQuit);
}

// Works on a configuration file in a temporary folder and points XDG_CONFIG_HOME there as well, so
// that the key for protecting passwords is not made in the user's own folder.
class StoreLogin : public ::testing::Test
{
protected:
	void SetUp() override
	{
		const char *old = std::getenv("XDG_CONFIG_HOME");
		m_HadOld = old != nullptr;
		// Copied before setenv, which may invalidate the pointer getenv returned.
		m_Old = old ? old : "";
		setenv("XDG_CONFIG_HOME", m_Dir.file("home").c_str(), 1);
		ASSERT_TRUE(m_Dir.write("Vorlix.cfg", "Login = \"Old\";\nPassword = \"oldpw\";\nServerHost = \"h\";\n"));
		m_Config.load(m_Dir.file("Vorlix.cfg"));
	}
	void TearDown() override
	{
		// The entered login is kept outside the fixture and would otherwise reach the next test.
		forgetEnteredLogin();
		if (m_HadOld)
			setenv("XDG_CONFIG_HOME", m_Old.c_str(), 1);
		else
			unsetenv("XDG_CONFIG_HOME");
	}
	CTempDir m_Dir{"vorlix_store_login"};
	NLMISC::CConfigFile m_Config;
	// Kept apart from the value, because a variable that was set but empty must be restored as
	// set, not removed.
	bool m_HadOld = false;
	std::string m_Old;
};

TEST_F(StoreLogin, TheLoginInClearAndThePasswordOnlyProtected)
{
	EXPECT_TRUE(storeLogin(m_Config, "alice", "hunter2"));
	std::string file = m_Dir.read("Vorlix.cfg");
	// Searches the raw file text, so the password would be found under whatever variable it had
	// been written.
	EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
	NLMISC::CConfigFile again;
	// A second object reads the file anew; m_Config could answer from memory. ServerHost shows
	// that the other variables survive the rewrite.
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
	// False reports the password alone: the new login is written all the same, and the file keeps
	// the old password rather than the new one in clear.
	EXPECT_FALSE(storeLogin(m_Config, "alice", "hunter2"));
	std::string file = m_Dir.read("Vorlix.cfg");
	EXPECT_EQ(file.find("hunter2"), std::string::npos) << file;
	NLMISC::CConfigFile again;
	again.load(m_Dir.file("Vorlix.cfg"));
	EXPECT_EQ(again.getVar("Login").asString(), "alice");
	EXPECT_EQ(again.getVar("Password").asString(), "oldpw");
	// The connection still uses what was entered.
	setEnteredPassword("hunter2");
	// An entered password goes before the one passed in; once it is forgotten, the passed one is
	// used again.
	EXPECT_EQ(loginPassword("oldpw"), "hunter2");
	forgetEnteredPassword();
	EXPECT_EQ(loginPassword("oldpw"), "oldpw");
}

// Follows the values in their order of use: takeEnteredLogin puts them in place for the
// connection, and storeAcceptedLogin writes them after the server's consent. A refused login thus
// leaves the file as it was.
TEST_F(StoreLogin, EnteredValuesServeTheConnectionAndAreWrittenOnlyOnceAccepted)
{
	const std::string before = m_Dir.read("Vorlix.cfg");
	takeEnteredLogin(m_Config, "alice", "hunter2");
	// What the connection reads, while the file keeps the values last accepted.
	EXPECT_EQ(m_Config.getVar("Login").asString(), "alice");
	// The entered password is held beside the configuration, so it has to be asked for through
	// loginPassword.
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
	// False here means that nothing was left to store, as the first call used up the entered
	// values.
	EXPECT_FALSE(storeAcceptedLogin(m_Config));
	EXPECT_EQ(m_Dir.read("Vorlix.cfg"), before);
}

}  // namespace
