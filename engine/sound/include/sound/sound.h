// Sounds over FMOD: samples loaded whole into memory for short effects, and
// one stream decoded as it plays for music. Every sound file is opened
// through the engine's file registry.
#pragma once

#include <cstdint>

class IDataStream;
struct FSOUND_SAMPLE;
struct FSOUND_STREAM;

// Starts FMOD and installs the file callbacks that read engine streams;
// once, before any load.
bool initSound();
// The same over a silent output that needs no audio device: everything
// loads and plays, and nothing is heard.
bool initSilentSound();
// Why the last sound call that failed did, as the platform gave it; empty
// when none has.
const char* soundFailureReason();
// Stops every sound and the mixer's thread; for a program about to end.
void releaseSound();

class ISound
{
public:
    ISound() = default;
    ISound(const ISound&) = delete;
    ISound& operator=(const ISound&) = delete;
    virtual ~ISound() = default;

    virtual void play(bool loop) = 0;
    virtual void stop() = 0;
    virtual bool isPlaying();
    virtual void setTime(int32_t milliseconds);
    virtual int32_t getTime();
    virtual int32_t getLength();
    virtual void pause(bool paused);
    // 0-255; more is 255.
    virtual void setVolume(uint32_t volume);
    virtual int32_t getVolume();
    virtual void setLoop(bool loop);

    // The FMOD channel of the last play, -1 when none.
    int32_t getChannel() const { return m_channel; }

protected:
    int32_t m_channel = -1;
};

class CSoundSample : public ISound
{
public:
    ~CSoundSample() override;

    // Replaces any sample already loaded.
    bool load(const char* fileName);

    void play(bool loop) override;
    void stop() override;

private:
    FSOUND_SAMPLE* m_sample = nullptr;
};

class CSoundStream : public ISound
{
public:
    ~CSoundStream() override;

    // Closes any stream already open first.
    bool open(const char* fileName);
    void close();

    // A looping stream starts over each time it ends, until stopped.
    void play(bool loop) override;
    void stop() override;
    void setTime(int32_t milliseconds) override;
    int32_t getTime() override;
    int32_t getLength() override;
    void setLoop(bool) override {}

    bool isLooping() const { return m_loop; }

private:
    FSOUND_STREAM* m_stream = nullptr;
    // The engine stream FMOD reads; deleted once FMOD has closed it.
    IDataStream* m_data = nullptr;
    bool m_loop = false;
};
