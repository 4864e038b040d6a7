// The sound cues and the music: well-formed PCM WAVs of the right lengths,
// one pitch per cue, and an MP3 made of valid frames that SDL_mixer decodes.
#include "data_files.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

struct CWave
{
    int channels = 0;
    int rate = 0;
    std::vector<float> samples; // the first channel
    double seconds() const { return rate ? double(samples.size()) / rate : 0.0; }
};

// The fatal checks return from this function only, so the caller goes on with whatever was filled
// in; that is why the tests check the rate or the sample count after calling it.
void readWave(const std::string& name, CWave& wave)
{
    const Bytes file = readFile(dataPath(name));
    CReader r(file);
    ASSERT_EQ(r.tag(), "RIFF");
    // The RIFF size field leaves out the tag and the size itself, hence the 8 added.
    EXPECT_EQ(size_t(r.u32()) + 8, file.size());
    ASSERT_EQ(r.tag(), "WAVE");
    bool haveFormat = false;
    int bits = 0;
    while (r.has(8))
    {
        const std::string id = r.tag();
        const uint32_t size = r.u32();
        ASSERT_TRUE(r.has(size)) << id;
        // Chunks are padded to an even length: a size of 5 moves on by 6. This is worked out
        // before the fields are read, because reading moves the position.
        const size_t next = r.pos + size + (size & 1);
        if (id == "fmt ")
        {
            ASSERT_GE(size, 16u);
            EXPECT_EQ(r.u16(), 1); // PCM
            wave.channels = r.u16();
            wave.rate = int(r.u32());
            const uint32_t byteRate = r.u32();
            const int align = r.u16();
            bits = r.u16();
            EXPECT_EQ(bits, 16);
            EXPECT_EQ(align, wave.channels * 2);
            EXPECT_EQ(byteRate, uint32_t(wave.rate * align));
            haveFormat = true;
        }
        else if (id == "data")
        {
            ASSERT_TRUE(haveFormat);
            ASSERT_GT(wave.channels, 0);
            const size_t frames = size / size_t(wave.channels * 2);
            EXPECT_EQ(frames * size_t(wave.channels * 2), size);
            for (size_t i = 0; i < frames; ++i)
            {
                // A separate reader per frame leaves r.pos at the start of the data and picks out
                // the first channel. Dividing by 32768 maps samples to -1.0 up to just below 1.0.
                CReader s(file, r.pos + i * size_t(wave.channels * 2));
                wave.samples.push_back(float(int16_t(s.u16())) / 32768.0f);
            }
        }
        // Jumping to the precomputed end skips unknown chunks and any format fields past the first
        // 16 bytes.
        r.pos = next;
    }
    EXPECT_TRUE(haveFormat);
    EXPECT_EQ(r.pos, file.size());
}

// Power of one frequency over the whole signal (Goertzel), per sample.
double power(const CWave& w, double hz)
{
    // The recurrence below resonates at hz and needs only its last two values. Dividing by the
    // sample count doesn't remove all dependence on length, so compare results only within one
    // signal.
    const double k = 2.0 * std::cos(2.0 * M_PI * hz / w.rate);
    double s1 = 0.0, s2 = 0.0;
    for (float x : w.samples)
    {
        const double s = x + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - k * s1 * s2) / double(w.samples.size());
}

struct CCue
{
    const char* file;
    double pitch;
    double minSeconds, maxSeconds;
};

const CCue kCues[] = {
    {"fly.wav", 300.0, 1.0, 10.0},
    {"close.wav", 450.0, 0.05, 0.6},
    {"open.wav", 700.0, 0.05, 0.6}, // short: the glide loop waits for it
    {"ready.wav", 1000.0, 0.9, 1.1},
};

class Mixer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO), 0) << SDL_GetError();
        // DecodesTheMusicToSound relies on this format: 16-bit stereo makes 4 bytes per frame, at
        // 44100 frames a second.
        ASSERT_EQ(Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 1024), 0) << Mix_GetError();
    }
    void TearDown() override
    {
        Mix_CloseAudio();
        SDL_Quit();
    }
};

} // namespace

TEST(Sounds, CuesHaveTheirLengthsAndPitches)
{
    for (const CCue& cue : kCues)
    {
        SCOPED_TRACE(cue.file);
        CWave w;
        readWave(cue.file, w);
        ASSERT_GT(w.rate, 0);
        EXPECT_GE(w.seconds(), cue.minSeconds);
        EXPECT_LE(w.seconds(), cue.maxSeconds);
        // Its own pitch stands far above every other cue's.
        const double own = power(w, cue.pitch);
        for (const CCue& other : kCues)
            if (&other != &cue)
            {
                // A factor of 20 in power is about 4.5 in amplitude.
                EXPECT_GT(own, 20.0 * power(w, other.pitch)) << other.pitch;
            }
    }
}

TEST(Sounds, ReadyIsABeepThenSilence)
{
    CWave w;
    readWave("ready.wav", w);
    ASSERT_GT(w.rate, 0);
    const size_t beepEnd = size_t(0.3 * w.rate);
    float loud = 0.0f, after = 0.0f;
    // The conditional is an lvalue, so each sample raises the peak of its own side of beepEnd.
    for (size_t i = 0; i < w.samples.size(); ++i)
        (i < beepEnd ? loud : after) =
            std::max(i < beepEnd ? loud : after, std::fabs(w.samples[i]));
    EXPECT_GT(loud, 0.3f);
    // Exact comparison works because a zero sample converts to exactly 0.0; a single nonzero
    // sample after the beep fails.
    EXPECT_EQ(after, 0.0f);
}

TEST(Sounds, FlyLoopsWithoutAJump)
{
    CWave w;
    readWave("fly.wav", w);
    ASSERT_GT(w.samples.size(), 1000u);
    std::vector<float> steps;
    for (size_t i = 0; i + 1 < w.samples.size(); ++i)
        steps.push_back(std::fabs(w.samples[i + 1] - w.samples[i]));
    std::sort(steps.begin(), steps.end());
    // The 99th percentile keeps a few large steps from loosening the limit: 1001 samples give 1000
    // steps, and the one at index 990 is taken.
    const float typical = steps[steps.size() * 99 / 100];
    EXPECT_LE(std::fabs(w.samples.front() - w.samples.back()), typical);
}

TEST(Sounds, MusicIsAStreamOfValidFrames)
{
    const Bytes file = readFile(dataPath("zik.mp3"));
    ASSERT_GT(file.size(), 4u);
    // Indexed by the header's 4-bit field, in kbit/s. The zeros at both ends are entries without a
    // usable rate, which the check in the loop rejects.
    static const int kBitrates[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                      112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    size_t pos = 0, frames = 0;
    int rate = 0;
    while (pos + 4 <= file.size())
    {
        const uint32_t h = uint32_t(file[pos]) << 24 | uint32_t(file[pos + 1]) << 16 |
                           uint32_t(file[pos + 2]) << 8 | file[pos + 3];
        ASSERT_EQ(h >> 21, 0x7ffu) << "sync at " << pos;
        ASSERT_EQ((h >> 19) & 3, 3u) << "MPEG-1 at " << pos;
        ASSERT_EQ((h >> 17) & 3, 1u) << "layer III at " << pos;
        const int bitrate = kBitrates[(h >> 12) & 15];
        rate = kRates[(h >> 10) & 3];
        ASSERT_GT(bitrate, 0);
        ASSERT_GT(rate, 0);
        // The frame length in bytes, header included, leads to the next header. At 128 kbit/s and
        // 44100 Hz the division gives 417, or 418 with the padding bit set. The rate check above
        // also prevents a division by zero here.
        pos += size_t(144 * bitrate * 1000 / rate + ((h >> 9) & 1));
        ++frames;
    }
    // A truncated last frame would overshoot the end, and one to three stray bytes would stop the
    // loop short of it.
    EXPECT_EQ(pos, file.size());
    // Each MPEG-1 layer III frame holds 1152 samples per channel, so 383 frames at 44100 Hz last
    // just over 10 seconds. The last frame's rate stands for the whole stream.
    const double seconds = double(frames) * 1152.0 / rate;
    EXPECT_GT(seconds, 10.0);
    EXPECT_LT(seconds, 60.0);
}

TEST_F(Mixer, LoadsEveryCue)
{
    for (const CCue& cue : kCues)
    {
        // Loading converts to the opened device's format, so it depends on the fixture's SetUp.
        Mix_Chunk* chunk = Mix_LoadWAV(dataPath(cue.file).c_str());
        EXPECT_NE(chunk, nullptr) << cue.file << ": " << Mix_GetError();
        if (chunk)
            Mix_FreeChunk(chunk);
    }
}

TEST_F(Mixer, DecodesTheMusicToSound)
{
    Mix_Music* music = Mix_LoadMUS(dataPath("zik.mp3").c_str());
    ASSERT_NE(music, nullptr) << Mix_GetError();
    EXPECT_EQ(Mix_GetMusicType(music), MUS_MP3);
    Mix_FreeMusic(music);

    // Decoded whole: about the stream's length, and not silent.
    Mix_Chunk* chunk = Mix_LoadWAV(dataPath("zik.mp3").c_str());
    ASSERT_NE(chunk, nullptr) << Mix_GetError();
    const size_t frames = chunk->alen / 4; // 16-bit stereo, as opened
    const int16_t* s = reinterpret_cast<const int16_t*>(chunk->abuf);
    double sum = 0.0;
    for (size_t i = 0; i < frames * 2; ++i)
        sum += double(s[i]) * double(s[i]);
    // The samples belong to the chunk, so it is freed only after the sum is complete.
    Mix_FreeChunk(chunk);
    EXPECT_GT(double(frames) / 44100.0, 10.0);
    // Root mean square over both channels; 1000 is about 3% of 16-bit full scale.
    EXPECT_GT(std::sqrt(sum / double(frames * 2)), 1000.0);
}
