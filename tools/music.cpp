// zik.mp3: a sixteen-second loop (eight bars at 120 beats a minute) of pad,
// bass, arpeggio and drums, synthesised and encoded with LAME.
#include "audio.h"
#include "datagen.h"
#include "output.h"

#include <lame/lame.h>

#include <cmath>

namespace
{

constexpr float kTwoPi = 6.2831853f;
constexpr float kBeat = 0.5f;
constexpr int kBars = 8;
constexpr float kLength = kBars * 4 * kBeat;

// Equal temperament around note 69 at 440 Hz; 12 steps double the pitch, so 57 gives 220 Hz.
float noteHz(int midi)
{
    return 440.0f * std::pow(2.0f, float(midi - 69) / 12.0f);
}

struct CChord
{
    int root;     // bass note
    int tones[3]; // pad and arpeggio notes
};

// A minor, F, C, G, twice.
const CChord kChords[4] = {
    {45, {69, 72, 76}},
    {41, {65, 69, 72}},
    {48, {67, 72, 76}},
    {43, {67, 71, 74}},
};

// The mix that the voices add into. Both channels must be given the same length before the first
// add, since only left's size is checked.
struct CStereo
{
    std::vector<float> left, right;
    void add(size_t i, float v, float pan) // pan -1 left .. 1 right
    {
        // Sound past the end is dropped, not wrapped round to the start of the loop.
        if (i >= left.size())
            return;
        // Linear panning: the two gains sum to 1, so the centre gets 0.5 each and pan 0.6 gets 0.2
        // left and 0.8 right.
        left[i] += v * (0.5f - 0.5f * pan);
        right[i] += v * (0.5f + 0.5f * pan);
    }
};

void pluck(CStereo& mix, float start, float seconds, float hz, float gain, float decay, float pan,
           float bright)
{
    const size_t s0 = size_t(start * kSampleRate), n = size_t(seconds * kSampleRate);
    for (size_t k = 0; k < n; ++k)
    {
        const float t = float(k) / kSampleRate;
        const float ph = kTwoPi * hz * t;
        // A 3 ms rise, an exponential decay and a 10 ms fade to zero. A bass note of 0.225 s with
        // decay 0.12 is still at about 15 percent when it ends, so without the fade it would
        // click.
        const float env = std::fmin(1.0f, t / 0.003f) * std::exp(-t / decay) *
                          std::fmin(1.0f, (seconds - t) / 0.01f);
        // bright scales the second and third harmonics; 0 leaves a pure sine.
        const float v = std::sin(ph) + bright * 0.5f * std::sin(2.0f * ph) +
                        bright * 0.25f * std::sin(3.0f * ph);
        mix.add(s0 + k, gain * env * v, pan);
    }
}

void pad(CStereo& mix, float start, float seconds, const CChord& chord)
{
    const size_t s0 = size_t(start * kSampleRate), n = size_t(seconds * kSampleRate);
    for (size_t k = 0; k < n; ++k)
    {
        const float t = float(k) / kSampleRate;
        // Fades in and out over a quarter second, so the chord change between bars, and the loop
        // point, fall where the pad is silent.
        const float env = std::fmin(1.0f, t / 0.25f) * std::fmin(1.0f, (seconds - t) / 0.25f);
        for (int v = 0; v < 3; ++v)
        {
            // An octave below the written tones, which the arpeggio plays as they stand.
            const float hz = noteHz(chord.tones[v] - 12);
            // Two slightly detuned voices, one to each side.
            for (int side = 0; side < 2; ++side)
            {
                const float f = hz * (side ? 1.003f : 0.997f);
                const float ph = kTwoPi * f * t;
                const float w =
                    std::sin(ph) + 0.3f * std::sin(2.0f * ph) + 0.12f * std::sin(3.0f * ph);
                mix.add(s0 + k, 0.035f * env * w, side ? 0.6f : -0.6f);
            }
        }
    }
}

void kick(CStereo& mix, float start)
{
    const size_t s0 = size_t(start * kSampleRate), n = size_t(0.3f * kSampleRate);
    float ph = 0.0f;
    for (size_t k = 0; k < n; ++k)
    {
        const float t = float(k) / kSampleRate;
        // The pitch falls from 155 Hz towards 45 Hz. The phase is summed step by step, because
        // multiplying a changing frequency by t would bend the pitch wrongly.
        ph += kTwoPi * (45.0f + 110.0f * std::exp(-t / 0.03f)) / kSampleRate;
        mix.add(s0 + k, 0.55f * std::exp(-t / 0.09f) * std::sin(ph), 0.0f);
    }
}

void hit(CStereo& mix, CNoise& noise, float start, float seconds, float gain, float decay,
         float high, float pan)
{
    // Noise, high-passed by subtracting a smoothed copy.
    const size_t s0 = size_t(start * kSampleRate), n = size_t(seconds * kSampleRate);
    float low = 0.0f;
    for (size_t k = 0; k < n; ++k)
    {
        const float t = float(k) / kSampleRate;
        const float x = noise.next();
        // What remains, x - low, is high times the gap before the step: 0.35 keeps more body,
        // while 0.05 leaves a thin, quiet hiss.
        low += (1.0f - high) * (x - low);
        mix.add(s0 + k, gain * std::exp(-t / decay) * (x - low), pan);
    }
}

CStereo compose()
{
    CStereo mix;
    const size_t n = size_t(kLength * kSampleRate);
    // The buffers are sized before any voice plays, since add ignores samples beyond them.
    mix.left.assign(n, 0.0f);
    mix.right.assign(n, 0.0f);
    // A fixed seed, and one generator shared by every hit: adding or reordering hits changes the
    // noise of the later ones.
    CNoise noise(0x21c0ffeu);
    for (int bar = 0; bar < kBars; ++bar)
    {
        const CChord& chord = kChords[bar % 4];
        const float t0 = float(bar) * 4.0f * kBeat;
        pad(mix, t0, 4.0f * kBeat, chord);
        for (int e = 0; e < 8; ++e) // bass in eighths, the octave on the off-beats
            pluck(mix, t0 + e * kBeat * 0.5f, kBeat * 0.45f, noteHz(chord.root + (e % 2 ? 12 : 0)),
                  0.20f, 0.12f, 0.0f, 0.8f);
        for (int s = 0; s < 16; ++s) // arpeggio in sixteenths, up and down
        {
            static const int order[4] = {0, 1, 2, 1};
            // In the second pass through the chords, the latter half of each bar climbs an octave.
            const int note = chord.tones[order[s % 4]] + (s >= 8 && bar >= 4 ? 12 : 0);
            pluck(mix, t0 + s * kBeat * 0.25f, kBeat * 0.24f, noteHz(note), 0.07f, 0.07f,
                  (s % 2) ? 0.5f : -0.5f, 0.3f);
        }
        // Kick on the first and third beats, with an extra one on the last beat of every fourth
        // bar; a noise burst on the second and fourth, and a short tick between beats.
        for (int b = 0; b < 4; ++b)
        {
            const float tb = t0 + b * kBeat;
            if (b % 2 == 0 || (bar % 4 == 3 && b == 3))
                kick(mix, tb);
            if (b % 2 == 1)
                hit(mix, noise, tb, 0.2f, 0.22f, 0.05f, 0.35f, 0.1f);
            hit(mix, noise, tb + kBeat * 0.5f, 0.05f, 0.08f, 0.012f, 0.05f, -0.3f);
        }
    }
    float peak = 0.0f;
    for (size_t i = 0; i < n; ++i)
        peak = std::fmax(peak, std::fmax(std::fabs(mix.left[i]), std::fabs(mix.right[i])));
    // Scales the loudest sample to 0.8, so a peak of 1.6 gives gain 0.5. A silent mix keeps gain 1
    // and avoids dividing by zero.
    const float gain = peak > 0.0f ? 0.8f / peak : 1.0f;
    for (size_t i = 0; i < n; ++i)
    {
        mix.left[i] *= gain;
        mix.right[i] *= gain;
    }
    return mix;
}

} // namespace

bool writeMusic(const std::string& dir)
{
    const CStereo mix = compose();
    const size_t n = mix.left.size();
    std::vector<short> left(n), right(n);
    for (size_t i = 0; i < n; ++i)
    {
        left[i] = toSample(mix.left[i]);
        right[i] = toSample(mix.right[i]);
    }

    lame_global_flags* lame = lame_init();
    if (!lame)
        return false;
    // The settings must be in place before lame_init_params, which works out the encoder's setup
    // from them.
    lame_set_num_channels(lame, 2);
    lame_set_in_samplerate(lame, kSampleRate);
    lame_set_out_samplerate(lame, kSampleRate);
    lame_set_brate(lame, 128);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_quality(lame, 2);
    // No tag frames: the stream is frames only, the same bytes on every run.
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_write_id3tag_automatic(lame, 0);
    std::vector<uint8_t> mp3;
    bool ok = lame_init_params(lame) >= 0;
    if (ok)
    {
        // Room for LAME's worst case, 1.25 bytes a sample plus 7200; a buffer too small makes the
        // encoder return a negative code.
        std::vector<unsigned char> buffer(n * 5 / 4 + 7200);
        const int bytes = lame_encode_buffer(lame, left.data(), right.data(), int(n), buffer.data(),
                                             int(buffer.size()));
        ok = bytes >= 0;
        if (ok)
            mp3.assign(buffer.begin(), buffer.begin() + bytes);
        if (ok)
        {
            // The encoder holds back samples until a frame is full; without the flush the end of
            // the loop would be missing. The buffer can be reused because its bytes are already in
            // mp3.
            const int tail = lame_encode_flush(lame, buffer.data(), int(buffer.size()));
            ok = tail >= 0;
            if (ok)
                mp3.insert(mp3.end(), buffer.begin(), buffer.begin() + tail);
        }
    }
    // Reached on success and failure alike once lame_init has succeeded, so the encoder is freed
    // on both.
    lame_close(lame);
    return ok && !mp3.empty() && writeBytes(dir + "/zik.mp3", mp3);
}
