// Clocks, message box, cursor and module handle.
#include "platform/win32.h"
#include "recorder.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{

// Checks the clock, message box, cursor and module calls against exact expected values. The clock
// tests hand testClock to the layer and then set the time by writing g_testNanoseconds, so no real
// time passes in them. The variable keeps its value from one test to the next, so a test must
// write it before it reads a clock. The message box tests steer output to stderr through
// environment variables and compare the captured text. The cursor test changes state shared by the
// whole process, so it works from the count it finds and puts the old cursor back.
uint64_t g_testNanoseconds = 0;

// Time stands still between writes to g_testNanoseconds, so two reads in a row give the same
// value.
uint64_t testClock()
{
    return g_testNanoseconds;
}

// Installs the test clock for one test and always restores the real one.
struct TestClock
{
    TestClock() { platform::setWin32Clock(testClock); }
    // Runs even when a failed ASSERT leaves the test early, so the next test does not inherit a
    // frozen clock.
    ~TestClock() { platform::setWin32Clock(nullptr); }
};

// Nanoseconds in a millisecond. The 64-bit type keeps products such as 0x100000000 * kMs from
// overflowing.
constexpr uint64_t kMs = 1000000;

// Sets an environment variable for one scope and then puts back the old value, or its absence.
struct EnvSwitch
{
    EnvSwitch(const char* name, const char* value) : m_name(name)
    {
        // The value is copied into m_old before setenv runs, because setenv may invalidate the
        // pointer getenv returned.
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        setenv(name, value, 1);
    }
    ~EnvSwitch()
    {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* m_name;
    // Kept apart from m_old because a variable set to an empty string is not the same as an unset
    // one.
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(Win32Clock, TickCountIsTheTestClockInMillisecondsWrappingAt32Bits)
{
    TestClock clock;
    struct Case
    {
        uint64_t nanoseconds;
        DWORD ticks;
    };
    // The rule is nanoseconds / 1000000, rounded down, then the low 32 bits: 999999 gives 0, and
    // 2^32 + 5 milliseconds give 5.
    const Case cases[] = {
        {0, 0},
        {999999, 0},
        {kMs, 1},
        {123456 * kMs + 999999, 123456},
        {0xFFFFFFFFull * kMs, 0xFFFFFFFFu},
        {0x100000000ull * kMs, 0},
        {(0x100000000ull + 5) * kMs, 5},
    };
    for (const auto& c : cases)
    {
        g_testNanoseconds = c.nanoseconds;
        EXPECT_EQ(GetTickCount(), c.ticks) << c.nanoseconds;
    }
    // Elapsed time across the wrap, as the frame-rate statistic computes it.
    g_testNanoseconds = (0xFFFFFFFFull - 199) * kMs;
    // Reads 4294967096, which is 200 ticks short of the wrap. After 700 ms more the count reads
    // 500.
    const DWORD before = GetTickCount();
    g_testNanoseconds += 700 * kMs;
    EXPECT_LT(GetTickCount(), before);
    // Unsigned subtraction undoes the wrap: 500 - 4294967096 is 700 modulo 2^32.
    EXPECT_EQ(DWORD(GetTickCount() - before), 700u);
}

TEST(Win32Clock, PerformanceCounterIsTheTestClockInNanosecondsWithoutWrap)
{
    TestClock clock;
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    // A billion counts a second makes one count one nanosecond, so the counter can be compared
    // with the clock directly.
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    LARGE_INTEGER count{};
    // The third value is past the point where the tick count wraps to 0; the last is the largest a
    // signed QuadPart can hold.
    for (uint64_t ns : {uint64_t(0), uint64_t(1), uint64_t(0x100000000ull * kMs + 3),
                        uint64_t(0x7FFFFFFFFFFFFFFFull)})
    {
        g_testNanoseconds = ns;
        ASSERT_TRUE(QueryPerformanceCounter(&count));
        EXPECT_EQ(uint64_t(count.QuadPart), ns);
    }
    // Needs more than 32 bits, so both halves are checked: high part 1, low part 0x23456789.
    g_testNanoseconds = 0x123456789ull;
    ASSERT_TRUE(QueryPerformanceCounter(&count));
    EXPECT_EQ(count.LowPart, 0x23456789u);
    EXPECT_EQ(count.HighPart, 1);
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(Win32Clock, RealClockIsMonotonicAndSleepWaits)
{
    platform::setWin32Clock(nullptr);
    LARGE_INTEGER a{}, b{};
    QueryPerformanceCounter(&a);
    const DWORD t0 = GetTickCount();
    Sleep(30);
    const DWORD t1 = GetTickCount();
    // The counter reads enclose the tick reads and the sleep, so their difference covers the whole
    // 30 ms.
    QueryPerformanceCounter(&b);
    EXPECT_GE(DWORD(t1 - t0), 29u); // whole milliseconds truncate
    EXPECT_GE(b.QuadPart - a.QuadPart, 30 * LONGLONG(kMs));
    Sleep(0);
}

TEST(Win32MessageBox, GoesToStderrUnderTheTestSwitch)
{
    EnvSwitch toStderr("VORLIX_MESSAGE_BOX", "stderr");
    struct Case
    {
        const char* text;
        const char* caption;
        const char* expected;
    };
    // The output is caption, colon, text and a newline. "\r\n" becomes "\n", a null caption
    // becomes "Error" and a null text is empty.
    const Case cases[] = {
        {"Can't open device...\r\n\r\nThis application will close.", "Error",
         "Error: Can't open device...\n\nThis application will close.\n"},
        {"a lone \r stays", "Note", "Note: a lone \r stays\n"},
        {nullptr, nullptr, "Error: \n"},
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStderr();
        const int result = MessageBox(nullptr, c.text, c.caption, MB_OK | MB_ICONERROR);
        // The capture ends before the checks, so a failure report is not swallowed by it.
        const std::string written = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(written, c.expected);
    }
}

TEST(Win32MessageBox, GoesToStderrWithoutADisplay)
{
    // The tests run on the offscreen driver: no display, so no box to wait on.
    EnvSwitch offscreen("SDL_VIDEODRIVER", "offscreen");
    // Without this an inherited switch could send the text to stderr and hide what the driver
    // choice does.
    unsetenv("VORLIX_MESSAGE_BOX");
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBox(nullptr, "no display", "Error", MB_ICONERROR), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: no display\n");
}

TEST(Win32Cursor, DisplayCountAndCurrentCursorDecideVisibility)
{
    Recorder rec; // starts video, so SDL's cursor state can be read
    HWND w = rec.create(0, 10, 10);
    ASSERT_NE(w, nullptr);
    const HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(LoadCursor(nullptr, IDC_ARROW), arrow);
    EXPECT_NE(LoadCursor(nullptr, IDC_IBEAM), arrow);
    EXPECT_EQ(LoadCursor(nullptr, MAKEINTRESOURCE(1)), nullptr);
    EXPECT_EQ(LoadCursor(GetModuleHandle(nullptr), IDC_ARROW), nullptr);

    const HCURSOR before = SetCursor(arrow);
    EXPECT_EQ(GetCursor(), arrow);
    // ShowCursor returns the count after the change, so one less is the count the test started
    // with.
    const int base = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE, base >= 0);

    // A null cursor hides it whatever the count.
    EXPECT_EQ(SetCursor(nullptr), arrow);
    EXPECT_EQ(GetCursor(), nullptr);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    // The count checks below need a cursor, since a null one stays hidden at any count.
    SetCursor(arrow);

    // Hiding counts down; the cursor shows again only once the count is back.
    EXPECT_EQ(ShowCursor(FALSE), base - 1);
    EXPECT_EQ(ShowCursor(FALSE), base - 2);
    // A starting count of 2 or more would still leave the cursor visible here.
    if (base - 2 < 0)
    {
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    }
    EXPECT_EQ(ShowCursor(TRUE), base - 1);
    EXPECT_EQ(ShowCursor(TRUE), base);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE, base >= 0);

    // WM_SETCURSOR's default handling sets the class cursor.
    SetCursor(nullptr);
    // The cursor was just set to null, so the arrow found afterwards comes from the class of the
    // window.
    EXPECT_EQ(DefWindowProc(w, WM_SETCURSOR, reinterpret_cast<WPARAM>(w),
                            MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)),
              TRUE);
    EXPECT_EQ(GetCursor(), arrow);
    SetCursor(before);
}

TEST(Win32System, ModuleHandleAndLastError)
{
    const HMODULE self = GetModuleHandle(nullptr);
    EXPECT_NE(self, nullptr);
    EXPECT_EQ(GetModuleHandle(nullptr), self);
    EXPECT_EQ(GetModuleHandle("other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // Clears the error left by the failed lookup, and shows that a written value is read back.
    SetLastError(0);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_NE(GetDesktopWindow(), nullptr);
    // The desktop has a handle but no entry in the window table.
    EXPECT_FALSE(IsWindow(GetDesktopWindow()));
}
