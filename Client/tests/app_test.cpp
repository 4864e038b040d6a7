// The program's start-up, display settings and frame on the recording
// device. Each case runs in a child process: a process opens one window.
#include "Vorlix.h"

#include "game.h"

#include "nel/misc/debug.h"

#include "file/file_system.h"
#include "render/renderer.h"
#include "testing/temp_dir.h"

#include "platform/d3d8_fake.h"
#include "platform/dinput8.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace
{

// The dots are escaped because EXPECT_EXIT takes its text as a regular expression, in which a bare
// dot would match any character.
const char *const Closing = "This application will close\\. Try to fix the problem before relaunching it\\.";

// The first two values go in as bare configuration text, so a case can change a key's type as well
// as its value: "\"yes\"" makes Fullscreen a string. DisplayLevel has to stay the last of the
// fixed keys, since the missing key case cuts the text off at that word.
std::string configText(const std::string &fullscreen = "0", const std::string &z32 = "1", const std::string &extra = "")
{
	return "Fullscreen = " + fullscreen + ";\nUse32BitZBuffer = " + z32 +
	       ";\nServerHost = \"127.0.0.1\";\nLogin = \"alice\";\nPassword = \"pw\";\n"
	       "PhysicLevel = \"level.txt\";\nDisplayLevel = \"phyBox.ovm\";\n" +
	       extra;
}

// A run directory: the configuration, the level and the data set.
class AppTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ASSERT_TRUE(m_Dir.valid());
		// A failed assertion in reset() returns only from reset(), but googletest then skips the
		// test's body, so no case runs in a half-filled directory.
		reset();
	}

	// The directory as a case found it, whatever the last case changed.
	void reset()
	{
		std::error_code ec;
		// The data and the level are deleted before they are copied again because copy_file
		// without options fails on a target that already exists.
		std::filesystem::remove_all(m_Dir.file("data"), ec);
		std::filesystem::remove(m_Dir.file("level.txt"), ec);
		std::filesystem::create_directories(m_Dir.file("data"), ec);
		std::filesystem::copy_file(VORLIX_LEVEL_FILE, m_Dir.file("level.txt"), ec);
		for (const auto &e : std::filesystem::directory_iterator(VORLIX_DATA_DIR, ec))
			std::filesystem::copy_file(e.path(), m_Dir.file("data/" + e.path().filename().string()), ec);
		ASSERT_FALSE(ec) << ec.message();
		// Written back last, so a case that removed or spoiled the configuration leaves nothing
		// behind. A case with settings of its own has to write them after this.
		ASSERT_TRUE(m_Dir.write("Vorlix.cfg", configText()));
	}

	// In the child: the run directory as the current one, the recording
	// device installed and set up, then the body.
	void inRunDir(const std::function<void(platform::CFakeD3D8 &)> &setup, const std::function<void()> &body)
	{
		// Exit code 126 is none of the codes the cases expect (0 or 1), so a failed change of
		// directory can't pass for a result. Only the child moves; the parent keeps its current
		// directory.
		if (chdir(m_Dir.path().c_str()) != 0)
			std::_Exit(126);
		// The device has to outlive setup(), which may leave a callback in it that refers back to
		// it, as the "no sprite batch" case does. It is kept until the child ends.
		platform::CFakeD3D8 *fake = new platform::CFakeD3D8();
		// The failures are set before install(), so they are in place for the client's very first
		// Direct3D call.
		setup(*fake);
		fake->install();
		m_Fake = fake;
		body();
	}

	void start()
	{
		// Static, so the object lives on after start() has returned and the client goes on reading
		// its data.
		static CDirFileSystem dataDirectory;
		// The log comes first, so that what start-up reports is already written to log.log, which
		// some cases read back.
		initEngineLog();
		registerDataDirectory(dataDirectory);
		startClient();
	}

	CTempDir m_Dir{"vorlix_app"};
	// Set only in the child, so it is still null in the code after an EXPECT_EXIT. What a case
	// learns from the device has to come back as text on stderr, as an exit code or as a file in
	// m_Dir.
	platform::CFakeD3D8 *m_Fake = nullptr;
};

TEST_F(AppTest, StartUpStopsAtTheFirstFailureWithItsText)
{
	auto noFake = [](platform::CFakeD3D8 &) {};
	// Gives back a step that deletes one file of the run directory, named by its full path, when
	// the child runs it.
	auto without = [this](const char *name) { return [this, name] { std::remove(m_Dir.file(name).c_str()); }; };
	struct
	{
		const char *Name;
		// Runs in the child once the device is installed and just before start(), while Device
		// runs before the installation. The files it changes are the parent's too, which is why
		// each case begins with reset().
		std::function<void()> Prepare;
		std::function<void(platform::CFakeD3D8 &)> Device;
		// A piece of a regular expression, used twice in the pattern. It need only match the
		// beginning of the message, as the pattern lets the rest of the line be anything.
		std::string Expected;
	} cases[] = {
	    {"no configuration", without("Vorlix.cfg"), noFake, "Error: Can't read config file \"Vorlix\\.cfg\""},
	    {"bad syntax", [this] { m_Dir.write("Vorlix.cfg", "Fullscreen = 0\nLogin = ;"); }, noFake,
	     "Error: Parse error in file \"Vorlix\\.cfg\" at line 1"},
	    {"missing key",
	     [this] { m_Dir.write("Vorlix.cfg", configText().substr(0, configText().find("DisplayLevel"))); }, noFake,
	     "Error: variable \"DisplayLevel\" not found in file \"Vorlix\\.cfg\""},
	    {"key of the wrong type", [this] { m_Dir.write("Vorlix.cfg", configText("\"yes\"")); }, noFake,
	     "Error: variable \"Fullscreen\""},
	    {"no Direct3D", [] {}, [](platform::CFakeD3D8 &f) { f.failCreate = true; },
	     "Error: Can't init 3D\\.\\.\\. Driver problem \\?"},
	    {"no device", [] {}, [](platform::CFakeD3D8 &f) { f.failing.insert("CreateDevice"); },
	     "Error: Can't open device\\.\\.\\."},
	    {"no music", without("data/zik.mp3"), noFake, "Error: can't load zik\\.mp3"},
	    {"no fly cue", without("data/fly.wav"), noFake, "Error: can't load fly\\.wav"},
	    {"no open cue", without("data/open.wav"), noFake, "Error: can't load open\\.wav"},
	    {"no close cue", without("data/close.wav"), noFake, "Error: can't load close\\.wav"},
	    {"no ready cue", without("data/ready.wav"), noFake, "Error: can't load ready\\.wav"},
	    {"no sprite bank", without("data/hud.ovs"), noFake, "Error: can't load hud\\.ovs"},
	    {"no logo", without("data/logo.png"), noFake, "Error: can't open logo\\.png"},
	    {"no login font", without("data/login.ovf"), noFake, "Error: can't load login\\.ovf"},
	    {"no background", without("data/back.png"), noFake, "Error: can't create texture from back\\.png"},
	    // The HUD's batch alone asks for 4000 quads' indices.
	    {"no sprite batch", [] {},
	     [](platform::CFakeD3D8 &f)
	     {
		     // The failing set knows calls by name only, so failing CreateIndexBuffer from the
		     // start would also stop index buffers made earlier. The callback waits for the one
		     // size that matters: 4000 quads of 6 indices at 2 bytes each are 48000 bytes.
		     f.onCall = [&f](const std::string &call)
		     {
			     if (call.rfind("CreateIndexBuffer(48000,", 0) == 0)
				     f.failing.insert("CreateIndexBuffer");
		     };
	     },
	     "Error: can't init sprites"},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.Name);
		reset();
		// The text on stderr, then the box's (there under tests) with the closing sentence.
		EXPECT_EXIT(inRunDir(c.Device,
		                     [&]
		                     {
			                     c.Prepare();
			                     start();
			                     // Reached only when start() comes back in spite of the fault. The
			                     // code 0 then fails the case, which expects 1.
			                     std::_Exit(0);
		                     }),
		            ::testing::ExitedWithCode(1), c.Expected + "[^\n]*\n" + c.Expected + "[^\n]*\n\n" + Closing);
	}
}

TEST_F(AppTest, WithoutAUsableAudioDeviceTheGameStartsSilentAndSaysSoOnce)
{
	EXPECT_EXIT(inRunDir([](platform::CFakeD3D8 &) {},
	                     [&]
	                     {
		                     // Set before start(), and with overwriting on, so that it wins over
		                     // any audio driver the test run itself was given.
		                     setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
		                     start();
		                     CGame *game = CGame::instance();
		                     game->setState(CGame::StateWaiting);
		                     // The cues go on as with sound: open, then the glide loop.
		                     game->setSoundState(0);
		                     // Three frames at most; the loop ends sooner if runFrame() returns
		                     // false. More than one frame is run so that a warning repeated in
		                     // each frame would show up in the count below.
		                     for (int i = 0; i < 3 && runFrame(); ++i)
		                     {
		                     }
		                     std::fprintf(stderr, "frames run, music %d, open cue %d\n", game->getMusic().isPlaying(),
		                                  game->getOpen().isPlaying());
		                     // The log is read while this process still has it open, so lines held
		                     // in a buffer have to reach the file first.
		                     NLMISC::WarningLog->flush();
		                     std::string log = m_Dir.read("log.log");
		                     size_t first = log.find("can't init sound");
		                     // Counts up to two: 1 for the first match and 1 more for a match
		                     // after it. Without a match, first + 1 wraps round to 0, the second
		                     // search finds nothing either, and the sum is 0; the whole log is
		                     // then printed to show what happened instead.
		                     std::fprintf(stderr, "lines %d: %s\n",
		                                  int(first != std::string::npos) +
		                                      int(log.find("can't init sound", first + 1) != std::string::npos),
		                                  log.substr(first == std::string::npos ? 0 : first).c_str());
		                     std::_Exit(0);
	                     }),
	            ::testing::ExitedWithCode(0),
	            "frames run, music 1, open cue 1\nlines 1: can't init sound \\(SDL_InitSubSystem\\(SDL_INIT_AUDIO\\): "
	            "[^\n]*nosuchdriver[^\n]*\\): playing on without sound\n");
}

TEST_F(AppTest, ADeviceThatCannotBeMadeLeavesWhyInTheLog)
{
	EXPECT_EXIT(inRunDir([](platform::CFakeD3D8 &f) { f.failing.insert("CreateDevice"); },
	                     [&]
	                     {
		                     start();
		                     std::_Exit(0);
	                     }),
	            ::testing::ExitedWithCode(1), "Error: Can't open device\\.\\.\\.");
	// The box says what failed; the log says why, on every path tried.
	const std::string log = m_Dir.read("log.log");
	// The child's log outlives it in the shared run directory. The fake refuses CreateDevice by
	// name, whatever its arguments, so a line for each of the three kinds shows that start-up
	// tried them all before it gave up.
	for (const char *processing : {"hardware", "mixed", "software"})
		EXPECT_NE(log.find(std::string("Renderer: CreateDevice (") + processing +
		                   " vertex processing) failed: 0x8876086C (D3DERR_INVALIDCALL)\n"),
		          std::string::npos)
		    << log;
}

TEST_F(AppTest, StartsWithTheDataInTheCurrentDirectoryWhenThereIsNoDataDirectory)
{
	EXPECT_EXIT(inRunDir([](platform::CFakeD3D8 &) {},
	                     [&]
	                     {
		                     // The relative paths work because inRunDir() has already made the run
		                     // directory the current one.
		                     for (const auto &e : std::filesystem::directory_iterator("data"))
			                     std::filesystem::rename(e.path(), e.path().filename());
		                     // This remove() deletes only an empty directory, so every file has to
		                     // be moved out before it.
		                     std::filesystem::remove("data");
		                     start();
		                     std::fprintf(stderr, "started, state %d\n", CGame::instance()->getState());
		                     std::_Exit(0);
	                     }),
	            // Found in the current directory up to the sky, which is opened
	            // with its directory.
	            ::testing::ExitedWithCode(1), "Cannot add search directory!\n(.|\n)*Error: Can't open skybox.ovm");
}

TEST_F(AppTest, WindowKindAndDepthBufferFollowTheConfiguration)
{
	// Only 1 selects full screen or the 24-bit depth buffer: "2" with "0" gives a framed window
	// and D3DFMT_D16. With Extra empty, FrameRateCap is absent and a window still gets the swap
	// effect tied to the retrace; only a cap of 0 takes it away. Full screen has the same swap
	// effect and interval either way.
	struct
	{
		const char *Fullscreen;
		const char *Z32;
		const char *Extra;
		int Kind;
		int Windowed;
		int Depth;
		int SwapEffect;
		int Interval;
	} cases[] = {
	    {"0", "1", "", WINDOW_FRAMED, 1, D3DFMT_D24S8, D3DSWAPEFFECT_COPY_VSYNC, 0},
	    {"1", "1", "", WINDOW_FULLSCREEN, 0, D3DFMT_D24S8, D3DSWAPEFFECT_FLIP, D3DPRESENT_INTERVAL_ONE},
	    {"2", "0", "", WINDOW_FRAMED, 1, D3DFMT_D16, D3DSWAPEFFECT_COPY_VSYNC, 0},
	    {"-1", "2", "", WINDOW_FRAMED, 1, D3DFMT_D16, D3DSWAPEFFECT_COPY_VSYNC, 0},
	    {"0", "-1", "", WINDOW_FRAMED, 1, D3DFMT_D16, D3DSWAPEFFECT_COPY_VSYNC, 0},
	    // Unpaced: a window presents at once, full screen still at the retrace.
	    {"0", "1", "FrameRateCap = 0;", WINDOW_FRAMED, 1, D3DFMT_D24S8, D3DSWAPEFFECT_FLIP, 0},
	    {"1", "1", "FrameRateCap = 0;", WINDOW_FULLSCREEN, 0, D3DFMT_D24S8, D3DSWAPEFFECT_FLIP,
	     D3DPRESENT_INTERVAL_ONE},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(std::string(c.Fullscreen) + " " + c.Z32 + " " + c.Extra);
		reset();
		// Has to follow reset(), which puts the default configuration back.
		ASSERT_TRUE(m_Dir.write("Vorlix.cfg", configText(c.Fullscreen, c.Z32, c.Extra)));
		// Built with the same layout as the child's line below. It holds no character special to a
		// regular expression, so it can serve as the pattern unescaped.
		char expected[128];
		std::snprintf(expected, sizeof(expected), "kind %d windowed %d depth %d swap %d interval %d size 640x480\n",
		              c.Kind, c.Windowed, c.Depth, c.SwapEffect, c.Interval);
		EXPECT_EXIT(inRunDir([](platform::CFakeD3D8 &) {},
		                     [&]
		                     {
			                     // Opening the device is enough here, so the sound, the images and
			                     // the level are left out.
			                     init3D();
			                     const D3DPRESENT_PARAMETERS &p = m_Fake->presentParams;
			                     std::fprintf(stderr, "kind %d windowed %d depth %d swap %d interval %d size %ux%u\n",
			                                  g_renderer->getWindowKind(), int(p.Windowed),
			                                  int(p.AutoDepthStencilFormat), int(p.SwapEffect),
			                                  int(p.FullScreen_PresentationInterval),
			                                  g_renderer->getDisplayMode().width, g_renderer->getDisplayMode().height);
			                     std::_Exit(0);
		                     }),
		            ::testing::ExitedWithCode(0), expected);
	}
}

TEST_F(AppTest, TheGameFramesAndTheScreensAreHeldToTheCap)
{
	// A cap of 10 makes a period of 100 ms, long enough for the pacing to stand out from the time
	// the frames themselves take.
	ASSERT_TRUE(m_Dir.write("Vorlix.cfg", configText("0", "1", "FrameRateCap = 10;\n")));
	EXPECT_EXIT(inRunDir([](platform::CFakeD3D8 &) {},
	                     [&]
	                     {
		                     start();
		                     CGame *game = CGame::instance();
		                     game->setState(CGame::StateWaiting);
		                     typedef std::chrono::steady_clock Clock;
		                     // Four frames of each: three periods of 100 ms, less the
		                     // millisecond each sleep may wake early.
		                     Clock::time_point t0 = Clock::now();
		                     for (int i = 0; i < 4; ++i)
			                     runFrame();
		                     Clock::time_point t1 = Clock::now();
		                     // Calls a single step of the login screen, so the test keeps control
		                     // between frames instead of entering the screen's own loop.
		                     for (int i = 0; i < 4; ++i)
			                     game->getHud().loginStep();
		                     Clock::time_point t2 = Clock::now();
		                     // The bound is 3 × 100 ms less 3 × 1 ms, 297 ms. It is a lower bound
		                     // only, so a slow or busy machine can't make the case fail. Each half
		                     // is timed by itself, so one that isn't held back can't hide behind
		                     // the other.
		                     std::fprintf(stderr, "game %d screens %d\n",
		                                  int(t1 - t0 >= std::chrono::milliseconds(297)),
		                                  int(t2 - t1 >= std::chrono::milliseconds(297)));
		                     std::_Exit(0);
	                     }),
	            ::testing::ExitedWithCode(0), "game 1 screens 1\n");
}

TEST_F(AppTest, TheWindowIsTitledAfterTheGame)
{
	EXPECT_EXIT(inRunDir([](platform::CFakeD3D8 &) {},
	                     [&]
	                     {
		                     init3D();
		                     // If GetWindowText() wrote nothing, the output would say "unset"
		                     // instead of showing garbage or an empty title.
		                     char title[64] = "unset";
		                     GetWindowText(g_renderer->getWindow(), title, sizeof(title));
		                     std::fprintf(stderr, "title [%s]\n", title);
		                     std::_Exit(0);
	                     }),
	            ::testing::ExitedWithCode(0), "title \\[Vorlix\\]\n");
}

// Needs neither a window nor a run directory, as displaySettings() works from the configuration
// object alone; the cases therefore run in the test process itself.
TEST(DisplaySettingsTest, OnlyOneMeansFullScreenOrTheDeepBuffer)
{
	struct
	{
		sint32 Fullscreen, Z32, Cap;
		int Kind;
		// The expected bits add up from the row: 1 in all of them, 4 more when Z32 is exactly 1,
		// and 0x40 more when Cap is above 0. {0, 1, 60} thus gives 1 + 4 + 0x40 = 0x45, while a
		// cap of -1 adds nothing, like 0.
		uint32 Flags;
	} cases[] = {
	    {1, 1, 0, WINDOW_FULLSCREEN, 5},
	    {0, 1, 0, WINDOW_FRAMED, 5},
	    {2, 0, 0, WINDOW_FRAMED, 1},
	    {-1, 2, 0, WINDOW_FRAMED, 1},
	    {1, 0, 0, WINDOW_FULLSCREEN, 1},
	    // A capped frame rate asks a window for vertical sync too.
	    {0, 1, 60, WINDOW_FRAMED, 0x45},
	    {1, 0, 1, WINDOW_FULLSCREEN, 0x41},
	    {0, 0, -1, WINDOW_FRAMED, 1},
	};
	for (const auto &c : cases)
	{
		CClientConfig config;
		config.Fullscreen = c.Fullscreen;
		config.Use32BitZBuffer = c.Z32;
		config.FrameRateCap = c.Cap;
		CDisplaySettings s = displaySettings(config);
		EXPECT_EQ(s.WindowKind, c.Kind) << c.Fullscreen;
		EXPECT_EQ(s.DeviceFlags, c.Flags) << c.Z32;
	}
}

// The device calls of one frame that show its order.
std::string frameCalls(const platform::CFakeD3D8 &fake)
{
	std::string out;
	for (const std::string &call : fake.calls)
	{
		// Calls that match no prefix are dropped, so state changes and buffer work don't disturb
		// the expected order. Only the view transform passes among the SetTransform calls, as 2 is
		// D3DTS_VIEW.
		for (const char *prefix :
		     {"Clear", "SetTransform(2)", "BeginScene", "EndScene", "DrawIndexedPrimitive", "Present"})
		{
			if (call.rfind(prefix, 0) == 0)
			{
				// Cuts the arguments off at the bracket, so the text doesn't depend on sizes or
				// counts. The view transform gets its name back: "SetTransform(2)" with its
				// arguments becomes "SetTransform(view) ".
				out += call.substr(0, call.find('(')) + (call.rfind("SetTransform", 0) == 0 ? "(view)" : "") + " ";
				break;
			}
		}
	}
	return out;
}

TEST_F(AppTest, AFrameClearsUpdatesDrawsTheGameThenTheConsoleAndPresents)
{
	EXPECT_EXIT(inRunDir([](platform::CFakeD3D8 &) {},
	                     [&]
	                     {
		                     start();
		                     CGame *game = CGame::instance();
		                     // The screen states run the HUD's modal screens (tested with the HUD).
		                     game->setState(CGame::StateWaiting);
		                     // Gives the console a line to draw; the second BeginScene and
		                     // EndScene pair in the expected text is the console's.
		                     game->getHud().addChatLine("hello");
		                     // Drops what start-up drew, so that the text below holds this one
		                     // frame.
		                     m_Fake->calls.clear();
		                     bool on = runFrame();
		                     std::fprintf(stderr, "waiting %d: %s| mode %d\n", on, frameCalls(*m_Fake).c_str(),
		                                  game->getHud().getMode());
		                     // Escape is seen by the next frame's test, which then draws nothing.
		                     platform::script::keyDown(DIK_ESCAPE);
		                     // This frame still returns true although the key is already down. Its
		                     // calls are cleared afterwards, so the empty list printed below
		                     // belongs to the following frame alone, the one that returns false.
		                     on = runFrame();
		                     m_Fake->calls.clear();
		                     bool again = runFrame();
		                     std::fprintf(stderr, "escape %d %d: %s|\n", on, again, frameCalls(*m_Fake).c_str());
		                     std::_Exit(0);
	                     }),
	            ::testing::ExitedWithCode(0),
	            "waiting 1: Clear SetTransform\\(view\\) Clear Clear BeginScene (DrawIndexedPrimitive )+EndScene "
	            "BeginScene "
	            "(DrawIndexedPrimitive )+EndScene Present \\| mode 1\n"
	            "escape 1 0: \\|\n");
}

}  // namespace

namespace
{

TEST_F(AppTest, ClosingTheWindowEndsTheLoopAtTheNextPump)
{
	EXPECT_EXIT(inRunDir([](platform::CFakeD3D8 &) {},
	                     [&]
	                     {
		                     start();
		                     CAppEventHandler handler;
		                     // The handler is called directly, so no real window message is
		                     // needed. The two answers differ, 0 for the close and 1 for a key,
		                     // and both are checked.
		                     int closed = handler.onClose();
		                     int key = handler.onKeyDown(65);
		                     // Presents made during start-up must not count towards the loop's.
		                     m_Fake->calls.clear();
		                     // Returns only because of the close request above; a loop that missed
		                     // it would go on running. The expected 0 presents show that the
		                     // request is seen before a first frame is shown.
		                     runFrameLoop();
		                     std::fprintf(stderr, "close %d key %d, loop ended after %d presents\n", closed, key,
		                                  int(m_Fake->callsStartingWith("Present").size()));
		                     std::_Exit(0);
	                     }),
	            ::testing::ExitedWithCode(0), "close 0 key 1, loop ended after 0 presents\n");
}

}  // namespace
