/*
 * Opens the mixer twice, with the silent override on and then off, and compares the driver names
 * SDL reports. The run must already have SDL_AUDIODRIVER set to disk. SetUp gives the disk driver
 * a temp file named by process id, so parallel runs do not share one, and TearDown removes it.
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
        EXPECT_EQ(FSOUND_Init(44100, 32, 0), 1);
        const char* name = SDL_GetCurrentAudioDriver();
        std::string driver = name != nullptr ? name : "";
        // FSOUND_Init changes nothing on a started mixer, so closing here lets the next call
        // choose its driver afresh.
        FSOUND_Close();
        return driver;
    }

    std::string output;
};

TEST_F(SilentSound, WinsOverTheEnvironmentAndCanBeTurnedOff)
{
    ASSERT_STREQ(std::getenv("SDL_AUDIODRIVER"), "disk");
    platform::setSilentSound(true);
    EXPECT_EQ(driverAfterInit(), "dummy");
    platform::setSilentSound(false);
    EXPECT_EQ(driverAfterInit(), "disk");
}

} // namespace
