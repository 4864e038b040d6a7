// The sound cues. Each has its own main pitch (fly 300 Hz, close 450 Hz,
// open 700 Hz, ready 1000 Hz), so a recording of the mix tells which played.
#include "audio.h"
#include "datagen.h"
#include "output.h"

#include <cmath>

namespace
{

constexpr float kTwoPi = 6.2831853f;

float envelope(float t, float attack, float length)
{
    if (t < 0.0f || t >= length)
        return 0.0f;
    const float in = attack > 0.0f ? std::fmin(1.0f, t / attack) : 1.0f;
    const float out = std::fmin(1.0f, (length - t) / 0.01f); // no click at the end
    return in * out;
}

std::vector<int16_t> render(const std::vector<float>& wave)
{
    std::vector<int16_t> out(wave.size());
    for (size_t i = 0; i < wave.size(); ++i)
        out[i] = toSample(wave[i]);
    return out;
}

// A tone gliding from f0 to f1 over the glide time, then held, with a
// decaying envelope and a little breath of noise.
std::vector<float> cue(float seconds, float f0, float f1, float glide, float decay, uint32_t seed)
{
    const size_t n = size_t(seconds * kSampleRate);
    std::vector<float> wave(n);
    CNoise noise(seed);
    float phase = 0.0f, low = 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const float t = float(i) / kSampleRate;
        const float f = t < glide ? f0 + (f1 - f0) * (t / glide) : f1;
        phase += kTwoPi * f / kSampleRate;
        if (phase > kTwoPi)
            phase -= kTwoPi;
        low += 0.08f * (noise.next() - low);
        const float env = envelope(t, 0.004f, seconds) * std::exp(-t / decay);
        wave[i] = env * (0.55f * std::sin(phase) + 0.12f * std::sin(2.0f * phase) + 0.25f * low);
    }
    return wave;
}

} // namespace

float CNoise::next()
{
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return float(m_state) / 2147483648.0f - 1.0f;
}

int16_t toSample(float v)
{
    const float c = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
    return int16_t(std::lround(c * 32767.0f));
}

bool writeWav(const std::string& path, int channels, const std::vector<int16_t>& samples)
{
    const int32_t dataBytes = int32_t(samples.size() * 2);
    return writeStream(path,
                       [&](IDataStream* s)
                       {
                           auto tag = [&](const char* t) { return s->write(t, 4) == 4; };
                           auto u16 = [&](int v)
                           { return s->writeByte(v & 0xff) && s->writeByte((v >> 8) & 0xff); };
                           bool ok = tag("RIFF") && s->writeInt(36 + dataBytes) && tag("WAVE");
                           ok = ok && tag("fmt ") && s->writeInt(16) && u16(1) && u16(channels) &&
                                s->writeInt(kSampleRate) &&
                                s->writeInt(kSampleRate * channels * 2) && u16(channels * 2) &&
                                u16(16);
                           ok = ok && tag("data") && s->writeInt(dataBytes);
                           std::vector<uint8_t> bytes;
                           bytes.reserve(samples.size() * 2);
                           for (int16_t v : samples)
                           {
                               bytes.push_back(uint8_t(uint16_t(v)));
                               bytes.push_back(uint8_t(uint16_t(v) >> 8));
                           }
                           return ok && s->write(bytes.data(), dataBytes) == dataBytes;
                       });
}

bool writeFlySound(const std::string& dir)
{
    // Wind over a soft hum, looped while gliding: every part repeats a whole
    // number of times in the two seconds, and the filtered noise is run
    // round the loop twice so its end joins its start.
    const size_t n = size_t(2 * kSampleRate);
    std::vector<float> raw(n);
    CNoise noise(0x5eed0001u);
    for (float& v : raw)
        v = noise.next();
    std::vector<float> wind(n);
    float a = 0.0f, b = 0.0f;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < n; ++i)
        {
            const float t = float(i) / kSampleRate;
            const float cut = 0.02f + 0.015f * std::sin(kTwoPi * t * 1.0f); // gusts
            a += cut * (raw[i] - a);
            b += cut * (a - b);
            wind[i] = b;
        }
    std::vector<float> wave(n);
    for (size_t i = 0; i < n; ++i)
    {
        const float t = float(i) / kSampleRate;
        const float gust = 0.75f + 0.25f * std::sin(kTwoPi * t * 0.5f);
        const float hum =
            std::sin(kTwoPi * 300.0f * t) * (0.8f + 0.2f * std::sin(kTwoPi * 3.0f * t));
        wave[i] = 1.6f * gust * wind[i] + 0.30f * hum;
    }
    return writeWav(dir + "/fly.wav", 1, render(wave));
}

bool writeOpenSound(const std::string& dir)
{
    // Short: gliding starts only once it has played.
    return writeWav(dir + "/open.wav", 1, render(cue(0.35f, 560.0f, 700.0f, 0.06f, 0.18f, 0x0e1u)));
}

bool writeCloseSound(const std::string& dir)
{
    return writeWav(dir + "/close.wav", 1,
                    render(cue(0.30f, 560.0f, 450.0f, 0.05f, 0.15f, 0xc105u)));
}

bool writeReadySound(const std::string& dir)
{
    // A beep, then silence up to one second: the countdown replays it
    // whenever it has stopped, so this sets the beat.
    const size_t n = size_t(kSampleRate);
    std::vector<float> wave(n, 0.0f);
    for (size_t i = 0; i < n; ++i)
    {
        const float t = float(i) / kSampleRate;
        const float env = envelope(t, 0.005f, 0.15f);
        wave[i] = env * 0.6f * std::sin(kTwoPi * 1000.0f * t);
    }
    return writeWav(dir + "/ready.wav", 1, render(wave));
}
