// Sound files the layer is handed: the reasons it keeps when the mixer
// refuses them.
#include "platform/fmod.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes;

class SoundFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platform::setSilentSound(true);
        ASSERT_EQ(FSOUND_Init(44100, 8, 0), 1);
        path = ::testing::TempDir() + "vorlix_fmod_files_" + std::to_string(getpid()) + ".wav";
    }
    void TearDown() override
    {
        FSOUND_Close();
        platform::setSilentSound(false);
        std::remove(path.c_str());
    }

    void write(const Bytes& bytes)
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }

    std::string path;
};

TEST_F(SoundFiles, AFileTheMixerRefusesKeepsItsReasonAndLogsItOnceWhileItRepeats)
{
    write(Bytes(4000, 'x'));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), 0, 0), nullptr);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string reason = platform::soundFailure();
    ASSERT_EQ(reason.rfind("Mix_LoadWAV_RW: ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), std::string("Mix_LoadWAV_RW: ").size());
    EXPECT_EQ(logged, "Sound over SDL_mixer: " + reason + "\n");
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_FORMAT);
}

} // namespace
