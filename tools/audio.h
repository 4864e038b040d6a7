// Sound synthesis shared by the cues and the music.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kSampleRate = 44100;

// A fixed-seed generator: the same noise on every run.
class CNoise
{
public:
    explicit CNoise(uint32_t seed) : m_state(seed ? seed : 1) {}
    float next(); // -1..1

private:
    uint32_t m_state;
};

int16_t toSample(float v);
// A 16-bit PCM WAV file of interleaved samples.
bool writeWav(const std::string& path, int channels, const std::vector<int16_t>& samples);
