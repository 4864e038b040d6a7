// Sound files the layer is handed: what it refuses before the mixer sees
// them, and the reasons it keeps when the mixer refuses them.
#include "platform/fmod.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes;

// Lowest byte first, as RIFF stores sizes, whatever the machine's own order: 244 is written as F4
// 00 00 00.
void put32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// Copies exactly four characters without the terminating zero, so t must have at least four: "fmt
// " needs its space.
void tag(Bytes& out, const char* t)
{
    out.insert(out.end(), t, t + 4);
}

// A mono 16-bit PCM WAV of n zero samples at 22050 Hz, with an extra chunk
// of 4 bytes before the data when one is named; each size as given, or the
// true one where ~0u.
Bytes wav(uint32_t samples, uint32_t riffSize = ~0u, uint32_t fmtSize = ~0u,
          uint32_t dataSize = ~0u, const char* extra = nullptr, uint32_t extraSize = ~0u)
{
    Bytes out;
    const uint32_t data = samples * 2;
    tag(out, "RIFF");
    // 36 is "WAVE" (4), the format chunk (8 + 16) and the data chunk's header (8). With 100
    // samples the size is 236 and the file 244 bytes; an extra chunk adds 8 + 4, making it 256.
    put32(out, riffSize != ~0u ? riffSize : 36 + data + (extra ? 12 : 0));
    tag(out, "WAVE");
    tag(out, "fmt ");
    put32(out, fmtSize != ~0u ? fmtSize : 16);
    const uint8_t fmt[16] = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xac, 0, 0, 2, 0, 16, 0};
    out.insert(out.end(), fmt, fmt + 16);
    if (extra)
    {
        tag(out, extra);
        put32(out, extraSize != ~0u ? extraSize : 4);
        tag(out, "INFO");
    }
    tag(out, "data");
    put32(out, dataSize != ~0u ? dataSize : data);
    // The bytes written follow samples, never dataSize, so a false size in a header leaves the
    // file's real length alone.
    out.insert(out.end(), data, 0);
    return out;
}

// Each test gets a mixer on the silent driver, so no audio device is needed, and a file name of
// its own process, so parallel runs do not overwrite each other's file.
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
        // Closes the mixer before clearing the silent flag, which only the next FSOUND_Init reads.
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

TEST_F(SoundFiles, RiffSizesPastTheEndOfTheFileAreRefusedBeforeTheMixerAllocatesThem)
{
    // The limits are tried one byte over. The data chunk starts at 36 of 244 bytes, leaving 244 -
    // 36 - 8 = 200, so 201 is refused; the RIFF size may be 244 - 8 = 236, so 237 is refused.
    struct
    {
        const char* name;
        Bytes file;
        bool loads;
        const char* reason; // the start of soundFailure() when refused
    } cases[] = {
        {"true sizes", wav(100), true, ""},
        {"RIFF size of 0", wav(100, 0), true, ""},
        {"RIFF size short of the file", wav(100, 36), true, ""},
        {"huge data chunk", wav(100, ~0u, ~0u, 0xfffffff0u), false,
         "RIFF sizes: chunk \"data\" of 4294967280 bytes past the end of a file of 244 bytes"},
        {"data chunk one byte too long", wav(100, ~0u, ~0u, 201), false,
         "RIFF sizes: chunk \"data\" of 201 bytes"},
        {"huge format chunk", wav(100, ~0u, 0xffffff00u), false,
         "RIFF sizes: chunk \"fmt \" of 4294967040 bytes"},
        {"huge RIFF size", wav(100, 0xfffffff8u), false,
         "RIFF sizes: RIFF size 4294967288 past the end of a file of 244 bytes"},
        {"RIFF size one byte too long", wav(100, 237), false, "RIFF sizes: RIFF size 237"},
        {"a LIST chunk", wav(100, ~0u, ~0u, ~0u, "LIST"), true, ""},
        {"huge LIST chunk", wav(100, ~0u, ~0u, ~0u, "LIST", 0xfffffff0u), false,
         "RIFF sizes: chunk \"LIST\" of 4294967280 bytes past the end of a file of 256 bytes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        write(c.file);
        FSOUND_SAMPLE* sample = FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), 0, 0);
        // Samples and streams load through different mixer calls but share the size check, so each
        // file goes through both. Mode 0 opens the stream without looping.
        FSOUND_STREAM* stream = FSOUND_Stream_OpenFile(path.c_str(), 0, 0);
        if (c.loads)
        {
            EXPECT_NE(sample, nullptr) << platform::soundFailure();
            EXPECT_NE(stream, nullptr) << platform::soundFailure();
        }
        else
        {
            EXPECT_EQ(sample, nullptr);
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_FORMAT);
            // rfind from position 0 can only match at the start, so this tests for a prefix and
            // the table may leave out the end of a message.
            EXPECT_EQ(std::string(platform::soundFailure()).rfind(c.reason, 0), 0u)
                << platform::soundFailure();
        }
        // Freeing a null sample does nothing, but closing a null stream sets an error, hence the
        // test below.
        FSOUND_Sample_Free(sample);
        if (stream)
            FSOUND_Stream_Close(stream);
    }
}

TEST_F(SoundFiles, AFileTheMixerRefusesKeepsItsReasonAndLogsItOnceWhileItRepeats)
{
    // Without a RIFF tag the size check lets the file through, so the refusal comes from the mixer
    // itself.
    write(Bytes(4000, 'x'));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, path.c_str(), 0, 0), nullptr);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    const std::string reason = platform::soundFailure();
    ASSERT_EQ(reason.rfind("Mix_LoadWAV_RW: ", 0), 0u) << reason;
    // Something must follow the call's name.
    EXPECT_GT(reason.size(), std::string("Mix_LoadWAV_RW: ").size());
    // Comparing the whole output proves that three equal failures wrote one line.
    EXPECT_EQ(logged, "Sound over SDL_mixer: " + reason + "\n");
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_FORMAT);
}

} // namespace
