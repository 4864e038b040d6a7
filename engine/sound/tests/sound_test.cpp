// Samples and streams on the real mixer, writing what it mixes to a file
// (SDL's disk driver): 44100 Hz, 16-bit stereo.
#include "sound/sound.h"

#include "file/file_system.h"
#include "platform/fmod.h"
#include "testing/memory_stream.h"

#include <gtest/gtest.h>
#include <lame/lame.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int RATE = 44100;

// Streams that count how many exist and whether FMOD closed them.
int g_liveStreams = 0;
class CCountedStream : public CMemoryStream
{
public:
    // The flag belongs to the file system, not to the stream, so a test can still read it after
    // the stream has been deleted.
    CCountedStream(std::vector<unsigned char> data, bool* closed)
        : CMemoryStream(std::move(data)), m_closed(closed)
    {
        ++g_liveStreams;
    }
    ~CCountedStream() override { --g_liveStreams; }
    // Only notes the call and leaves the memory stream alone; closing and deleting can thus be
    // checked separately, one by the flag and the other by g_liveStreams.
    void close() override { *m_closed = true; }

private:
    bool* m_closed;
};

// Files held in memory, in front of every other file system.
class CMemoryFileSystem : public IFileSystem
{
public:
    std::map<std::string, std::vector<unsigned char>> files;
    std::map<std::string, bool> closed;

    IDataStream* open(const char* name, int32_t) override
    {
        auto it = files.find(name);
        if (it == files.end())
            return nullptr;
        // Opening a name again resets its flag. The stream may keep the flag's address because
        // adding other names to a std::map does not move existing entries.
        closed[name] = false;
        return new CCountedStream(it->second, &closed[name]);
    }
    bool exists(const char* name) override { return files.count(name) != 0; }
    void findFirst(std::string& name, CFileInfo& info) override
    {
        name.clear();
        info = {};
    }
    void findNext(std::string& name, CFileInfo& info) override { findFirst(name, info); }
};

CMemoryFileSystem& memoryFiles()
{
    // Built and registered on first use, then shared by all the tests in the process; SetUp
    // empties the files so that none carry over from the test before.
    static CMemoryFileSystem* fs = []
    {
        auto* f = new CMemoryFileSystem();
        CFileSystemList::add(f, 100);
        return f;
    }();
    return *fs;
}

std::vector<int16_t> tone(double hz, int ms)
{
    // 200 ms gives 44100 * 200 / 1000 = 8820 samples. The peak of 12000 fits easily in 16 bits and
    // lies well above the 2000 that runs() counts as sound.
    std::vector<int16_t> s(size_t(RATE) * size_t(ms) / 1000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(12000 * std::sin(2 * M_PI * hz * double(i) / RATE));
    return s;
}

std::vector<unsigned char> wav(const std::vector<int16_t>& samples)
{
    std::vector<unsigned char> out;
    auto put = [&out](uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    auto tag = [&out](const char* t) { out.insert(out.end(), t, t + 4); };
    const uint32_t data = uint32_t(samples.size() * 2);
    tag("RIFF");
    // The RIFF size counts what follows its own field: 4 bytes for WAVE, 24 for the fmt chunk and
    // 8 for the data header, then the samples. For 8820 samples that is 36 + 17640 = 17676.
    put(36 + data, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(RATE, 4);
    // Bytes per second, then bytes per frame and bits per sample: one channel of 16 bits makes 2
    // bytes a frame.
    put(RATE * 2, 4);
    put(2, 2);
    put(16, 2);
    tag("data");
    put(data, 4);
    for (int16_t s : samples)
        put(uint16_t(s), 2);
    return out;
}

std::vector<unsigned char> mp3(const std::vector<int16_t>& samples)
{
    lame_t lame = lame_init();
    lame_set_in_samplerate(lame, RATE);
    lame_set_num_channels(lame, 1);
    lame_set_mode(lame, MONO);
    lame_set_brate(lame, 64);
    lame_init_params(lame);
    // LAME's worst case for one encode call is 1.25 times the sample count plus 7200 bytes; the
    // other 8192 leave room for the flush.
    std::vector<unsigned char> out(samples.size() * 5 / 4 + 7200 + 8192);
    int n = lame_encode_buffer(lame, const_cast<short*>(samples.data()), nullptr,
                               int(samples.size()), out.data(), int(out.size()));
    // The encoder holds back the last frames until it is flushed; they go right after the bytes
    // already written.
    n += lame_encode_flush(lame, out.data() + n, int(out.size()) - n);
    lame_close(lame);
    out.resize(size_t(std::max(n, 0)));
    return out;
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    // Counts its sleeps rather than the clock, so 2000 means 200 polls and may take somewhat
    // longer in real time.
    for (int t = 0; t < ms; t += 10)
    {
        if (done())
            return true;
        sleepMs(10);
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
}

// Runs of sound in the left channel, 10 ms windows, with their pitch from
// the zero crossings.
struct CSoundRun
{
    int startMs, lengthMs;
    double hz;
};

class Sound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id too: another build's run of the same test may mix at the same time.
        output = ::testing::TempDir() + "vorlix_sound_" + std::to_string(getpid()) + "_" +
                 info->name() + ".raw";
        // Has to be set before initSound, as SDL looks up the output file when it opens the audio
        // device.
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        memoryFiles().files.clear();
        ASSERT_TRUE(initSound());
    }
    void TearDown() override
    {
        FSOUND_Close();
        std::remove(output.c_str());
        // Sounds local to a test body are destroyed before TearDown runs, so an engine stream
        // still counted here has leaked.
        EXPECT_EQ(g_liveStreams, 0);
    }

    std::vector<CSoundRun> runs()
    {
        // Ends all playback too, so a test calls this last, after its sounds have been destroyed
        // or closed.
        FSOUND_Close(); // flushes the file
        std::ifstream in(output, std::ios::binary);
        std::vector<int16_t> frames;
        int16_t lr[2];
        // Each frame is a left and a right sample, four bytes together; only the left one is kept.
        while (in.read(reinterpret_cast<char*>(lr), sizeof lr))
            frames.push_back(lr[0]);
        std::vector<CSoundRun> result;
        // 441 frames, which is 10 ms.
        const size_t window = RATE / 100;
        bool inRun = false;
        size_t start = 0;
        auto finish = [&](size_t end)
        {
            // The pitch from the middle half, away from the edges of the windows.
            const size_t a = start + (end - start) / 4, b = end - (end - start) / 4;
            int crossings = 0;
            // A sine changes sign twice per cycle, hence the division by two below. A 440 Hz run
            // of 200 ms is measured over its middle 100 ms: about 88 crossings, / 2 / 0.1 = 440.
            for (size_t i = a + 1; i < b; ++i)
                crossings += (frames[i - 1] < 0) != (frames[i] < 0);
            const double seconds = double(b - a) / RATE;
            result.push_back({int(start * 1000 / RATE), int((end - start) * 1000 / RATE),
                              crossings / 2.0 / seconds});
        };
        for (size_t w = 0; w + window <= frames.size(); w += window)
        {
            int peak = 0;
            for (size_t i = w; i < w + window; ++i)
                peak = std::max(peak, std::abs(int(frames[i])));
            // The lowest tone used, 330 Hz, passes through three full cycles in a window, so every
            // window inside a tone contains a peak near 12000.
            const bool loud = peak > 2000;
            if (loud && !inRun)
                start = w;
            if (!loud && inRun)
                finish(w);
            inRun = loud;
        }
        // Sound that lasts to the end of the file has no quiet window to close it, so it ends at
        // the last whole window: with 1000 frames, at 882.
        if (inRun)
            finish(frames.size() / window * window);
        return result;
    }

    std::string output;
};

TEST_F(Sound, TwoCuesOfDifferentPitchAreToldApart)
{
    memoryFiles().files["low.wav"] = wav(tone(440, 200));
    memoryFiles().files["high.wav"] = wav(tone(1760, 200));
    {
        // The inner block destroys both samples before runs() shuts FMOD down.
        CSoundSample low, high;
        ASSERT_TRUE(low.load("low.wav"));
        ASSERT_TRUE(high.load("high.wav"));
        EXPECT_EQ(g_liveStreams, 0) << "a sample's stream is deleted once read";
        EXPECT_TRUE(memoryFiles().closed["low.wav"]);
        low.play(false);
        ASSERT_TRUE(low.isPlaying());
        ASSERT_TRUE(waitFor([&] { return !low.isPlaying(); }, 2000));
        // Leaves many quiet windows between the cues, so that runs() sees two runs and not one.
        sleepMs(150);
        high.play(false);
        ASSERT_TRUE(waitFor([&] { return !high.isPlaying(); }, 2000));
        sleepMs(100);
    }
    const std::vector<CSoundRun> r = runs();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NEAR(r[0].hz, 440, 25);
    EXPECT_NEAR(r[1].hz, 1760, 40);
    // A run starts and ends on window borders, so its length can be off by about a window at
    // either end.
    EXPECT_NEAR(r[0].lengthMs, 200, 20);
    EXPECT_NEAR(r[1].lengthMs, 200, 20);
}

TEST_F(Sound, ALoopingStreamPlaysPastItsLengthUntilStopped)
{
    memoryFiles().files["loop.wav"] = wav(tone(660, 300));
    {
        CSoundStream stream;
        ASSERT_TRUE(stream.open("loop.wav"));
        EXPECT_NEAR(stream.getLength(), 300, 2);
        stream.play(true);
        EXPECT_TRUE(stream.isLooping());
        sleepMs(1000);
        EXPECT_TRUE(stream.isPlaying()) << "still playing after three lengths";
        stream.stop();
        EXPECT_FALSE(stream.isLooping());
        EXPECT_FALSE(stream.isPlaying());
        EXPECT_EQ(stream.getChannel(), -1);
        // One more full length of the loop, time enough for a wrong restart to show.
        sleepMs(300);
        EXPECT_FALSE(stream.isPlaying()) << "a stop is not undone by a restart";
    }
    const std::vector<CSoundRun> r = runs();
    // A single run also shows that the loop has no gap: one quiet window at a seam would have
    // split it.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_GT(r[0].lengthMs, 800);
    EXPECT_NEAR(r[0].hz, 660, 30);
}

TEST_F(Sound, ANonLoopingStreamEndsOnce)
{
    memoryFiles().files["once.wav"] = wav(tone(660, 300));
    {
        CSoundStream stream;
        ASSERT_TRUE(stream.open("once.wav"));
        stream.play(false);
        EXPECT_TRUE(stream.isPlaying());
        EXPECT_TRUE(waitFor([&] { return !stream.isPlaying(); }, 2000));
        // Longer than the stream itself, so a second pass would be caught here and in the run
        // count.
        sleepMs(400);
        EXPECT_FALSE(stream.isPlaying());
    }
    const std::vector<CSoundRun> r = runs();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_NEAR(r[0].lengthMs, 300, 30);
}

TEST_F(Sound, StaleHandlesNeverReachTheNextSoundOnTheirChannel)
{
    memoryFiles().files["short.wav"] = wav(tone(440, 50));
    memoryFiles().files["long.wav"] = wav(tone(880, 2000));
    CSoundSample first, second;
    ASSERT_TRUE(first.load("short.wav"));
    ASSERT_TRUE(second.load("long.wav"));
    EXPECT_FALSE(first.isPlaying()) << "never played";
    EXPECT_EQ(first.getVolume(), 0);
    first.play(false);
    const int32_t old = first.getChannel();
    ASSERT_NE(old, -1);
    // The short sound ends by itself, which frees its channel in the mixer while first keeps the
    // old number.
    ASSERT_TRUE(waitFor([&] { return !first.isPlaying(); }, 2000));
    second.play(false);
    ASSERT_NE(second.getChannel(), old);
    // The low nine bits name the mixer's channel and the rest differ from play to play, so the
    // numbers are unequal although the channel is the same.
    ASSERT_EQ(second.getChannel() & 511, old & 511) << "the mixer reused the channel";
    second.setVolume(1000);
    EXPECT_EQ(second.getVolume(), 255);
    second.setVolume(100);
    // Everything through the old handle misses the new sound.
    EXPECT_FALSE(first.isPlaying());
    EXPECT_EQ(first.getVolume(), 0);
    // Had any of these three calls got through, second would be at volume 7, paused or stopped in
    // the checks below.
    first.setVolume(7);
    first.pause(true);
    first.stop();
    EXPECT_EQ(first.getChannel(), old) << "a failed stop keeps the channel";
    EXPECT_TRUE(second.isPlaying());
    EXPECT_EQ(second.getVolume(), 100);
    EXPECT_EQ(FSOUND_GetPaused(second.getChannel()), 0);
    // Played twice: a new channel each time, and stop ends only the newest.
    const int32_t earlier = second.getChannel();
    second.play(false);
    const int32_t newest = second.getChannel();
    // The earlier play still holds the reused channel, so the new one must be on another.
    EXPECT_NE(newest & 511, old & 511);
    second.stop();
    EXPECT_EQ(second.getChannel(), -1);
    EXPECT_FALSE(FSOUND_IsPlaying(newest));
    EXPECT_TRUE(FSOUND_IsPlaying(earlier));
}

TEST_F(Sound, StreamTimesAreInMilliseconds)
{
    memoryFiles().files["music.wav"] = wav(tone(330, 1500));
    CSoundStream stream;
    EXPECT_EQ(stream.getLength(), 0);
    ASSERT_TRUE(stream.open("music.wav"));
    EXPECT_NEAR(stream.getLength(), 1500, 2);
    stream.play(false);
    sleepMs(300);
    // The bounds are wide around the 300 ms slept, because start-up and scheduling shift the
    // position.
    EXPECT_GE(stream.getTime(), 150);
    EXPECT_LE(stream.getTime(), 700);
    stream.setTime(1000);
    EXPECT_GE(stream.getTime(), 990);
    EXPECT_LT(stream.getTime(), 1400);
    // Channel calls on a stream go to the music.
    stream.setVolume(300);
    // 300 is cut to the limit of 255.
    EXPECT_EQ(stream.getVolume(), 255);
    stream.setVolume(100);
    EXPECT_EQ(stream.getVolume(), 100) << "kept 0-255, not rounded through the mixer's 0-128";
    stream.pause(true);
    EXPECT_EQ(FSOUND_GetPaused(stream.getChannel()), 1);
    stream.pause(false);
    stream.stop();
}

TEST_F(Sound, AnMp3StreamPlays)
{
    memoryFiles().files["zik.mp3"] = mp3(tone(500, 1000));
    CSoundStream stream;
    ASSERT_TRUE(stream.open("zik.mp3"));
    EXPECT_NEAR(stream.getLength(), 1000, 100) << "the encoder pads a little";
    stream.play(false);
    sleepMs(400);
    EXPECT_TRUE(stream.isPlaying());
    // Closed by hand because the stream lives until the end of the test, while runs() shuts FMOD
    // down before that; the destructor then finds nothing left to release.
    stream.close();
    const std::vector<CSoundRun> r = runs();
    ASSERT_GE(r.size(), 1u);
    EXPECT_NEAR(r[0].hz, 500, 30);
}

TEST_F(Sound, ReopeningAStreamClosesTheOldOne)
{
    memoryFiles().files["a.wav"] = wav(tone(440, 1000));
    memoryFiles().files["b.wav"] = wav(tone(880, 1000));
    // The file exists but has no format FMOD can recognise, so the failure comes from FMOD and not
    // from the file lookup.
    memoryFiles().files["junk.wav"] = std::vector<unsigned char>(4000, 'x');
    CSoundStream stream;
    ASSERT_TRUE(stream.open("a.wav"));
    stream.play(true);
    // Kept aside because reopening resets the stream's channel to -1, and the old play is still to
    // be checked.
    const int32_t first = stream.getChannel();
    EXPECT_EQ(g_liveStreams, 1);
    ASSERT_TRUE(stream.open("b.wav"));
    EXPECT_TRUE(memoryFiles().closed["a.wav"]);
    EXPECT_FALSE(memoryFiles().closed["b.wav"]);
    EXPECT_EQ(g_liveStreams, 1) << "the old engine stream is deleted";
    EXPECT_EQ(stream.getChannel(), -1);
    EXPECT_FALSE(stream.isLooping());
    EXPECT_FALSE(FSOUND_IsPlaying(first));
    // A failed open closes what was open and leaves nothing behind.
    EXPECT_FALSE(stream.open("junk.wav"));
    EXPECT_TRUE(memoryFiles().closed["b.wav"]);
    EXPECT_TRUE(memoryFiles().closed["junk.wav"]);
    EXPECT_EQ(g_liveStreams, 0);
    // Here the lookup itself fails, before any engine stream is made.
    EXPECT_FALSE(stream.open("missing.wav"));
    EXPECT_EQ(stream.getLength(), 0);
    // With nothing open, play returns before asking FMOD, so the channel stays -1.
    stream.play(false);
    EXPECT_FALSE(stream.isPlaying());
    CSoundSample sample;
    EXPECT_FALSE(sample.load("junk.wav"));
    // A failed sample load deletes its engine stream as well.
    EXPECT_EQ(g_liveStreams, 0);
}

} // namespace
