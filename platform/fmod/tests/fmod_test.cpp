/*
 * Checks which SDL audio driver the layer starts on. Each test sets the silent flag or the
 * environment, starts the mixer through the fixture or directly, and compares the driver's name or
 * the failure kept. The flag and the environment outlast a test, so both are put back.
 */
#include "platform/fmod.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{

class SilentSound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        output = ::testing::TempDir() + "vorlix_fmod_" + std::to_string(getpid()) + ".raw";
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    }
    void TearDown() override
    {
        FSOUND_Close();
        platform::setSilentSound(false);
        std::remove(output.c_str());
    }

    // The driver the mixer opened on.
    std::string driverAfterInit()
    {
        // The name is read and copied before the close, since SDL has no current driver
        // afterwards.
        EXPECT_EQ(FSOUND_Init(44100, 32, 0), 1);
        const char* name = SDL_GetCurrentAudioDriver();
        std::string driver = name != nullptr ? name : "";
        FSOUND_Close();
        return driver;
    }

    std::string output;
};

TEST_F(SilentSound, WinsOverTheEnvironmentAndCanBeTurnedOff)
{
    // The program must be run with this variable already set.
    ASSERT_STREQ(std::getenv("SDL_AUDIODRIVER"), "disk");
    platform::setSilentSound(true);
    EXPECT_EQ(driverAfterInit(), "dummy");
    platform::setSilentSound(false);
    EXPECT_EQ(driverAfterInit(), "disk");
}

TEST_F(SilentSound, ADriverThatCannotStartKeepsSdlsReasonAndTheSilentOneStillStarts)
{
    // The failed start leaves the mixer closed, so the silent start below really opens it.
    setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(FSOUND_Init(44100, 32, 0), 0);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INIT);
    const std::string reason = platform::soundFailure();
    EXPECT_EQ(reason.rfind("SDL_InitSubSystem(SDL_INIT_AUDIO): ", 0), 0u) << reason;
    EXPECT_NE(reason.find("nosuchdriver"), std::string::npos) << reason;
    EXPECT_EQ(logged, "Sound over SDL_mixer: " + reason + "\n");
    platform::setSilentSound(true);
    EXPECT_EQ(driverAfterInit(), "dummy");
    setenv("SDL_AUDIODRIVER", "disk", 1);
}

} // namespace
