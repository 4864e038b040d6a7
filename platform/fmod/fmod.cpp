// FSOUND over SDL2_mixer.
#include "platform/fmod.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Owns its decoded chunk from FSOUND_Sample_Load until FSOUND_Sample_Free; channels only point at
// the sample.
struct FSOUND_SAMPLE
{
    Mix_Chunk* chunk = nullptr;
};

// Play settings wait here until FSOUND_Stream_Play hands them to the mixer, so a new mode or loop
// count leaves a play in progress as it is.
struct FSOUND_STREAM
{
    Mix_Music* music = nullptr;
    unsigned int mode = FSOUND_LOOP_OFF;
    // Repeats after the first play, read only in FSOUND_LOOP_NORMAL mode; -1 repeats without end.
    int loopCount = -1;
    // Where the next play begins; cleared once that play has started.
    int startMs = 0;
};

namespace
{

// Handles: the generation above the index; the music has its own index.
constexpr int INDEX_BITS = 9;
// 511, the index part with every bit set. FSOUND_Init refuses 511 channels or more, so no sample's
// channel can have this index.
constexpr int MUSIC_INDEX = (1 << INDEX_BITS) - 1;
// 22 bits, up to 4194303. With the 9 index bits that fills 31 bits and leaves the sign bit clear,
// so a handle is never negative and -1 can mean failure.
constexpr uint32_t GENERATION_MASK = (1u << (31 - INDEX_BITS)) - 1;

// What the layer remembers of one mixer channel; its position in g_mixer.channels is the mixer's
// channel number.
struct Channel
{
    // Moves on when FSOUND_PlaySound takes the channel and when its sample is freed; either makes
    // older handles stale.
    uint32_t generation = 0;
    // The last sample played here, kept after the sound ends and nulled when the sample is freed.
    FSOUND_SAMPLE* sample = nullptr;
    unsigned int loopMode = FSOUND_LOOP_OFF;
    // As the caller set it, 0-255, not on the mixer's own scale.
    int volume = 255;
};

struct Callbacks
{
    FSOUND_OPENCALLBACK open = nullptr;
    FSOUND_CLOSECALLBACK close = nullptr;
    FSOUND_READCALLBACK read = nullptr;
    FSOUND_SEEKCALLBACK seek = nullptr;
    FSOUND_TELLCALLBACK tell = nullptr;
};

struct Mixer
{
    bool started = false;
    bool silent = false;
    bool silenced = false; // the driver hint is ours to take back
    int error = FMOD_ERR_NONE;
    std::string failure; // the last SDL or mixer call that failed, and why
    std::string logged;  // the last failure written to stderr
    Callbacks callbacks;
    std::vector<Channel> channels;
    FSOUND_STREAM* music = nullptr; // the stream last played
    uint32_t musicGeneration = 0;
    int musicVolume = 255;
};

Mixer g_mixer;

// Records the code and gives result back, so a caller can fail and return in one statement. A call
// that succeeds does not clear the code; only a fresh start in FSOUND_Init does.
template <typename T>
T fail(int error, T result)
{
    g_mixer.error = error;
    return result;
}

// An SDL or mixer call failed: its reason is kept and written to stderr,
// once while the same failure repeats (a cue retried every frame).
void noteFailure(const char* call, const char* reason)
{
    // Copied into a string at once, because reason may point into SDL's error buffer, which later
    // calls overwrite.
    g_mixer.failure =
        std::string(call) + ": " + (reason != nullptr && *reason ? reason : "no reason given");
    // Only the last written line is compared: failures A, A, A write one line, but A, B, A write
    // three.
    if (g_mixer.failure == g_mixer.logged)
        return;
    g_mixer.logged = g_mixer.failure;
    std::fprintf(stderr, "Sound over SDL_mixer: %s\n", g_mixer.failure.c_str());
    std::fflush(stderr);
}

template <typename T>
T failSdl(int error, const char* call, T result)
{
    noteFailure(call, SDL_GetError());
    return fail(error, result);
}

template <typename T>
T failMixer(int error, const char* call, T result)
{
    noteFailure(call, Mix_GetError());
    return fail(error, result);
}

// Wraps within 22 bits and skips 0: after 4194303 comes 1. The handle of a played sound or stream
// therefore never carries generation 0.
uint32_t nextGeneration(uint32_t g)
{
    g = (g + 1) & GENERATION_MASK;
    return g == 0 ? 1 : g;
}

// Generation 1 on channel 3 gives 1 * 512 + 3 = 515; the music at generation 1 gives 512 + 511 =
// 1023.
int makeHandle(uint32_t generation, int index)
{
    return int((generation << INDEX_BITS) | uint32_t(index));
}

// Scales 0-255 to 0-MIX_MAX_VOLUME (128). Adding 127 keeps the quietest setting audible: 1 gives
// (128 + 127) / 255 = 1, not 0, while 255 still gives 128.
int mixerVolume(int volume)
{
    return (volume * MIX_MAX_VOLUME + 127) / 255;
}

// The channel a handle names while it is current, else null.
Channel* channelOf(int handle, int* index)
{
    if (!g_mixer.started || handle < 0)
        return nullptr;
    const int i = handle & MUSIC_INDEX;
    const uint32_t generation = uint32_t(handle) >> INDEX_BITS;
    // The music's index, 511, is past the end of any channel table, so a music handle gets null
    // here. A sound that has ended still matches until its channel is used again.
    if (i >= int(g_mixer.channels.size()) || g_mixer.channels[size_t(i)].generation != generation)
        return nullptr;
    *index = i;
    return &g_mixer.channels[size_t(i)];
}

// True for the handle of the latest FSOUND_Stream_Play, even after the music ends, until the
// stream is stopped or closed or another play raises the generation.
bool isMusic(int handle)
{
    return g_mixer.started && handle >= 0 && (handle & MUSIC_INDEX) == MUSIC_INDEX &&
           (uint32_t(handle) >> INDEX_BITS) == g_mixer.musicGeneration && g_mixer.music != nullptr;
}

// An SDL_RWops over the installed callbacks.
Sint64 rwSeek(SDL_RWops* rw, Sint64 offset, int whence)
{
    const Callbacks* cb = static_cast<const Callbacks*>(rw->hidden.unknown.data2);
    void* handle = rw->hidden.unknown.data1;
    // The callbacks take an int position, so a larger offset is refused rather than cut.
    // SDL_SetError returns -1, SDL's sign of a failed seek.
    if (offset < INT_MIN || offset > INT_MAX)
        return SDL_SetError("seek out of range");
    const signed char mode = whence == RW_SEEK_CUR ? 1 : whence == RW_SEEK_END ? 2 : 0;
    if (cb->seek(handle, int(offset), mode) != 0)
        return SDL_SetError("seek failed");
    return cb->tell(handle);
}

// The callbacks have no size call: seek to the end, ask the position, then go back to where the
// file was. -1 when the position or the end cannot be had.
Sint64 rwSize(SDL_RWops* rw)
{
    const Callbacks* cb = static_cast<const Callbacks*>(rw->hidden.unknown.data2);
    void* handle = rw->hidden.unknown.data1;
    const int here = cb->tell(handle);
    if (here < 0 || cb->seek(handle, 0, 2) != 0)
        return -1;
    const int size = cb->tell(handle);
    cb->seek(handle, here, 0);
    return size;
}

size_t rwRead(SDL_RWops* rw, void* buffer, size_t size, size_t count)
{
    const Callbacks* cb = static_cast<const Callbacks*>(rw->hidden.unknown.data2);
    if (size == 0 || size > size_t(INT_MAX))
        return 0;
    // Keeps size * count within the int that the read callback takes. The caller then sees a short
    // read, which SDL allows.
    count = std::min(count, size_t(INT_MAX) / size);
    if (count == 0)
        return 0;
    const int n = cb->read(buffer, int(size * count), rw->hidden.unknown.data1);
    // SDL counts whole elements, the callback bytes: 10 bytes read with size 4 report 2. An error
    // or the end of the file reports 0.
    return n > 0 ? size_t(n) / size : 0;
}

size_t rwWrite(SDL_RWops*, const void*, size_t, size_t)
{
    SDL_SetError("read only");
    return 0;
}

// Ends everything openSource made: the caller's handle, the copied callbacks and the SDL_RWops.
// The copy goes only after its close has been called.
int rwClose(SDL_RWops* rw)
{
    Callbacks* cb = static_cast<Callbacks*>(rw->hidden.unknown.data2);
    cb->close(rw->hidden.unknown.data1);
    delete cb;
    SDL_FreeRW(rw);
    return 0;
}

// The file behind a name, or null with the error set.
SDL_RWops* openSource(const char* name)
{
    if (name == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, static_cast<SDL_RWops*>(nullptr));
    const Callbacks& cb = g_mixer.callbacks;
    // FSOUND_File_SetCallbacks installs all five callbacks or none, so testing open is enough.
    if (cb.open == nullptr)
    {
        SDL_RWops* rw = SDL_RWFromFile(name, "rb");
        return rw != nullptr ? rw : failSdl(FMOD_ERR_FILE_NOTFOUND, "SDL_RWFromFile", rw);
    }
    void* handle = cb.open(name);
    // Sets the error code only; soundFailure() keeps its earlier text, as no SDL call failed.
    if (handle == nullptr)
        return fail(FMOD_ERR_FILE_NOTFOUND, static_cast<SDL_RWops*>(nullptr));
    SDL_RWops* rw = SDL_AllocRW();
    if (rw == nullptr)
    {
        // No SDL_RWops exists yet to close the handle later, so it is closed here.
        cb.close(handle);
        return failSdl(FMOD_ERR_FILE_NOTFOUND, "SDL_AllocRW", rw);
    }
    rw->type = SDL_RWOPS_UNKNOWN;
    rw->size = rwSize;
    rw->seek = rwSeek;
    rw->read = rwRead;
    rw->write = rwWrite;
    rw->close = rwClose;
    rw->hidden.unknown.data1 = handle;
    // The stream keeps the callbacks it was opened with.
    rw->hidden.unknown.data2 = new Callbacks(cb);
    return rw;
}

uint32_t littleEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The mixer allocates what a RIFF file's chunk sizes claim, up to 4 GB: a
// RIFF size or a chunk that runs past the end of the file is refused with the
// reason in why. Anything that is not RIFF passes. The file is left where it
// was found.
bool riffSizesFit(SDL_RWops* rw, std::string& why)
{
    const Sint64 start = SDL_RWtell(rw);
    const Sint64 size = SDL_RWsize(rw);
    // A source that cannot tell its position or size is let through, as there is nothing to
    // measure the sizes against.
    if (start < 0 || size < start)
        return true;
    const Sint64 length = size - start;
    uint8_t header[12];
    bool fits = true;
    if (SDL_RWread(rw, header, 1, sizeof(header)) == sizeof(header) &&
        std::memcmp(header, "RIFF", 4) == 0)
    {
        const uint32_t riff = littleEndian32(header + 4);
        char text[160];
        // The RIFF size leaves out the 8 bytes of tag and size before it: a 244-byte file allows
        // at most 236.
        if (Sint64(riff) > length - 8)
        {
            std::snprintf(text, sizeof(text), "RIFF size %u past the end of a file of %lld bytes",
                          unsigned(riff), static_cast<long long>(length));
            why = text;
            fits = false;
        }
        // A RIFF size of 0 (a writer that could not seek back) stands for the file.
        const Sint64 end = riff == 0 ? length : 8 + Sint64(riff);
        // Chunks start after "RIFF", the size and the form type, 12 bytes in. Sums are 64-bit, so
        // a size near 4 GB cannot wrap.
        for (Sint64 at = 12; fits && at + 8 <= end;)
        {
            uint8_t chunk[8];
            if (SDL_RWseek(rw, start + at, RW_SEEK_SET) < 0 ||
                SDL_RWread(rw, chunk, 1, sizeof(chunk)) != sizeof(chunk))
                break;
            const uint32_t n = littleEndian32(chunk + 4);
            // Measured against the file's end, not the RIFF end, so a chunk may run past a RIFF
            // size that is too short. In a 244-byte file a chunk at 36 may claim 244 - 36 - 8 =
            // 200 bytes.
            if (Sint64(n) > length - at - 8)
            {
                std::snprintf(text, sizeof(text),
                              "chunk \"%.4s\" of %u bytes past the end of a file of %lld bytes",
                              reinterpret_cast<const char*>(chunk), unsigned(n),
                              static_cast<long long>(length));
                why = text;
                fits = false;
            }
            // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14. Even an
            // empty chunk moves on by 8, so the walk ends.
            at += 8 + Sint64(n) + (n & 1);
        }
    }
    SDL_RWseek(rw, start, RW_SEEK_SET);
    return fits;
}

// Null with the file closed when its RIFF sizes do not fit.
SDL_RWops* checkedSource(SDL_RWops* rw)
{
    std::string why;
    // A null source passes straight through, with the error openSource set left in place.
    if (rw == nullptr || riffSizesFit(rw, why))
        return rw;
    SDL_RWclose(rw);
    noteFailure("RIFF sizes", why.c_str());
    return fail(FMOD_ERR_FILE_FORMAT, static_cast<SDL_RWops*>(nullptr));
}

} // namespace

// Only stores the wish. FSOUND_Init reads it, so a mixer already open keeps its driver until it is
// closed and started again.
void platform::setSilentSound(bool silent)
{
    g_mixer.silent = silent;
}

// The pointer is into the stored string, so copy the text if it must outlast the next failure.
const char* platform::soundFailure()
{
    return g_mixer.failure.c_str();
}

signed char FSOUND_Init(int mixRate, int maxChannels, unsigned int)
{
    if (g_mixer.started)
        return 1;
    if (mixRate <= 0 || maxChannels <= 0 || maxChannels >= MUSIC_INDEX)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    // Lets a failure be written again after a new start, even if it is the same one.
    g_mixer.logged.clear();
    // A plain hint loses to SDL_AUDIODRIVER in the environment.
    if (g_mixer.silent)
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    else if (g_mixer.silenced)
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    // Stored before the driver starts, so that after a failed silent start the next one still
    // knows to take the hint back.
    g_mixer.silenced = g_mixer.silent;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return failSdl(FMOD_ERR_INIT, "SDL_InitSubSystem(SDL_INIT_AUDIO)", 0);
    // Without it WAV still plays; an MP3 then fails to load.
    if ((Mix_Init(MIX_INIT_MP3) & MIX_INIT_MP3) == 0)
        noteFailure("Mix_Init(MIX_INIT_MP3)", Mix_GetError());
    // The buffer is 1024 sample frames, about 23 ms at 44100 Hz.
    if (Mix_OpenAudio(mixRate, AUDIO_S16SYS, 2, 1024) != 0)
    {
        // The reason is copied before SDL_QuitSubSystem, which undoes the SDL_InitSubSystem above
        // and could disturb SDL's error text.
        const signed char result = failMixer(FMOD_ERR_INIT, "Mix_OpenAudio", 0);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return result;
    }
    Mix_AllocateChannels(maxChannels);
    // Generations go on from the last start, so no old handle matches.
    const uint32_t base = g_mixer.musicGeneration;
    g_mixer.channels.assign(size_t(maxChannels), Channel{});
    for (Channel& c : g_mixer.channels)
        c.generation = base;
    g_mixer.started = true;
    g_mixer.error = FMOD_ERR_NONE;
    return 1;
}

void FSOUND_Close()
{
    if (!g_mixer.started)
        return;
    Mix_HaltMusic();
    Mix_HaltChannel(-1);
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // The next start gives one generation to all channels, so it must follow the highest in use:
    // with music at 3 and a channel at 7 it becomes 8, and the first sound then gets 9.
    uint32_t highest = g_mixer.musicGeneration;
    for (const Channel& c : g_mixer.channels)
        highest = std::max(highest, c.generation);
    g_mixer.musicGeneration = nextGeneration(highest);
    g_mixer.channels.clear();
    g_mixer.music = nullptr;
    g_mixer.started = false;
}

int FSOUND_GetError()
{
    return g_mixer.error;
}

void FSOUND_File_SetCallbacks(FSOUND_OPENCALLBACK open, FSOUND_CLOSECALLBACK close,
                              FSOUND_READCALLBACK read, FSOUND_SEEKCALLBACK seek,
                              FSOUND_TELLCALLBACK tell)
{
    // One missing callback counts as none at all: the layer goes back to opening names as files.
    // Files already open keep their own copy.
    if (open && close && read && seek && tell)
        g_mixer.callbacks = {open, close, read, seek, tell};
    else
        g_mixer.callbacks = {};
}

FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* name, unsigned int, int)
{
    if (!g_mixer.started)
        return fail(FMOD_ERR_UNINITIALIZED, static_cast<FSOUND_SAMPLE*>(nullptr));
    if (index != FSOUND_FREE)
        return fail(FMOD_ERR_INVALID_PARAM, static_cast<FSOUND_SAMPLE*>(nullptr));
    SDL_RWops* rw = checkedSource(openSource(name));
    if (rw == nullptr)
        return nullptr;
    Mix_Chunk* chunk = Mix_LoadWAV_RW(rw, 1); // closes the file either way
    if (chunk == nullptr)
        return failMixer(FMOD_ERR_FILE_FORMAT, "Mix_LoadWAV_RW",
                         static_cast<FSOUND_SAMPLE*>(nullptr));
    FSOUND_SAMPLE* sample = new FSOUND_SAMPLE;
    sample->chunk = chunk;
    return sample;
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample)
{
    if (sample == nullptr)
        return;
    // Channels whose sound has already ended count too, as they still point at the sample. Raising
    // the generation makes their handles stale, so FSOUND_SetLoopMode cannot reach the freed
    // chunk.
    for (size_t i = 0; i < g_mixer.channels.size(); ++i)
    {
        Channel& c = g_mixer.channels[i];
        if (c.sample != sample)
            continue;
        Mix_HaltChannel(int(i));
        c.sample = nullptr;
        c.generation = nextGeneration(c.generation);
    }
    Mix_FreeChunk(sample->chunk);
    delete sample;
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample)
{
    if (!g_mixer.started)
        return fail(FMOD_ERR_UNINITIALIZED, -1);
    if (sample == nullptr || channel < FSOUND_FREE || channel >= int(g_mixer.channels.size()))
        return fail(FMOD_ERR_INVALID_PARAM, -1);
    // channel is a plain channel number here, not a handle; FSOUND_FREE is -1, which asks the
    // mixer for a free one. The 0 means no repeats.
    const int index = Mix_PlayChannel(channel, sample->chunk, 0);
    if (index < 0)
        return failMixer(FMOD_ERR_CHANNEL_ALLOC, "Mix_PlayChannel", -1);
    if (index >= int(g_mixer.channels.size()))
        return fail(FMOD_ERR_CHANNEL_ALLOC, -1);
    Channel& c = g_mixer.channels[size_t(index)];
    // Done only once the mixer has accepted the sound, so a failed play leaves existing handles
    // valid.
    c.generation = nextGeneration(c.generation);
    c.sample = sample;
    c.loopMode = FSOUND_LOOP_OFF;
    c.volume = 255;
    // The mixer keeps a channel's volume from one sound to the next, so without this a sound would
    // inherit the last one's.
    Mix_Volume(index, MIX_MAX_VOLUME);
    return makeHandle(c.generation, index);
}

// The handle stays valid after the stop: FSOUND_IsPlaying then returns 0 without setting an error.
// FSOUND_Stream_Stop, by contrast, makes the music's handle stale.
signed char FSOUND_StopSound(int channel)
{
    if (isMusic(channel))
    {
        Mix_HaltMusic();
        return 1;
    }
    int index = 0;
    if (channelOf(channel, &index) == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    Mix_HaltChannel(index);
    return 1;
}

signed char FSOUND_IsPlaying(int channel)
{
    if (isMusic(channel))
        return Mix_PlayingMusic() ? 1 : 0;
    int index = 0;
    if (channelOf(channel, &index) == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    // The mixer counts a paused channel as playing, so this is 1 for a paused sound.
    return Mix_Playing(index) ? 1 : 0;
}

signed char FSOUND_SetPaused(int channel, signed char paused)
{
    if (isMusic(channel))
    {
        if (paused)
            Mix_PauseMusic();
        else
            Mix_ResumeMusic();
        return 1;
    }
    int index = 0;
    if (channelOf(channel, &index) == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    if (paused)
        Mix_Pause(index);
    else
        Mix_Resume(index);
    return 1;
}

signed char FSOUND_GetPaused(int channel)
{
    if (isMusic(channel))
        return Mix_PausedMusic() ? 1 : 0;
    int index = 0;
    if (channelOf(channel, &index) == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    return Mix_Paused(index) ? 1 : 0;
}

signed char FSOUND_SetVolume(int channel, int volume)
{
    volume = std::clamp(volume, 0, 255);
    if (isMusic(channel))
    {
        g_mixer.musicVolume = volume;
        Mix_VolumeMusic(mixerVolume(volume));
        return 1;
    }
    int index = 0;
    Channel* c = channelOf(channel, &index);
    if (c == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    // The unscaled value is kept because scaling loses steps: 200 becomes 100 in the mixer, which
    // would read back as 199.
    c->volume = volume;
    Mix_Volume(index, mixerVolume(volume));
    return 1;
}

int FSOUND_GetVolume(int channel)
{
    if (isMusic(channel))
        return g_mixer.musicVolume;
    int index = 0;
    const Channel* c = channelOf(channel, &index);
    return c != nullptr ? c->volume : fail(FMOD_ERR_INVALID_PARAM, 0);
}

signed char FSOUND_SetLoopMode(int channel, unsigned int loopMode)
{
    int index = 0;
    Channel* c = channelOf(channel, &index);
    if (c == nullptr || c->sample == nullptr ||
        (loopMode != FSOUND_LOOP_OFF && loopMode != FSOUND_LOOP_NORMAL))
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    if (loopMode == c->loopMode)
        return 1;
    c->loopMode = loopMode;
    // A sound that has ended is not started again; the mode is only recorded.
    if (Mix_Playing(index))
    {
        // Mix_PlayChannel clears the pause, so it is read first and put back afterwards. The
        // generation is untouched: the caller's handle still names the restarted sound.
        const bool paused = Mix_Paused(index) != 0;
        if (Mix_PlayChannel(index, c->sample->chunk, loopMode == FSOUND_LOOP_NORMAL ? -1 : 0) < 0)
            return failMixer(FMOD_ERR_PLAY, "Mix_PlayChannel", 0);
        if (paused)
            Mix_Pause(index);
    }
    return 1;
}

FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* name, unsigned int mode, int)
{
    if (!g_mixer.started)
        return fail(FMOD_ERR_UNINITIALIZED, static_cast<FSOUND_STREAM*>(nullptr));
    SDL_RWops* rw = checkedSource(openSource(name));
    if (rw == nullptr)
        return nullptr;
    Mix_Music* music = Mix_LoadMUS_RW(rw, 1); // on failure the file is closed
    if (music == nullptr)
        return failMixer(FMOD_ERR_FILE_FORMAT, "Mix_LoadMUS_RW",
                         static_cast<FSOUND_STREAM*>(nullptr));
    FSOUND_STREAM* stream = new FSOUND_STREAM;
    stream->music = music;
    // Any value other than FSOUND_LOOP_NORMAL, 0 included, opens as FSOUND_LOOP_OFF;
    // FSOUND_Stream_SetMode refuses such values instead.
    stream->mode = mode == FSOUND_LOOP_NORMAL ? FSOUND_LOOP_NORMAL : FSOUND_LOOP_OFF;
    return stream;
}

signed char FSOUND_Stream_Close(FSOUND_STREAM* stream)
{
    if (stream == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    // Forgotten before the stream is deleted, so that isMusic stops matching and no call compares
    // with a dead pointer.
    if (g_mixer.music == stream)
    {
        Mix_HaltMusic();
        g_mixer.music = nullptr;
    }
    Mix_FreeMusic(stream->music); // closes the file once the mixer is done with it
    delete stream;
    return 1;
}

int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream)
{
    if (!g_mixer.started)
        return fail(FMOD_ERR_UNINITIALIZED, -1);
    if (stream == nullptr || channel != FSOUND_FREE)
        return fail(FMOD_ERR_INVALID_PARAM, -1);
    // Mix_PlayMusic counts plays, where Mix_PlayChannel counts repeats: a loopCount of 2 gives 3
    // plays, 0 gives one, -1 loops for ever.
    int loops = 1;
    if (stream->mode == FSOUND_LOOP_NORMAL)
        loops = stream->loopCount < 0 ? -1 : stream->loopCount + 1;
    if (Mix_PlayMusic(stream->music, loops) != 0)
        return failMixer(FMOD_ERR_PLAY, "Mix_PlayMusic", -1);
    // The mixer can only seek music that is playing, so this follows Mix_PlayMusic. If the seek
    // fails, the stream plays on from its start and only the reason is noted.
    if (stream->startMs > 0 && Mix_SetMusicPosition(stream->startMs / 1000.0) != 0)
        noteFailure("Mix_SetMusicPosition", Mix_GetError());
    stream->startMs = 0;
    g_mixer.music = stream;
    // Playing the same stream again also makes its earlier handle stale.
    g_mixer.musicGeneration = nextGeneration(g_mixer.musicGeneration);
    g_mixer.musicVolume = 255;
    Mix_VolumeMusic(MIX_MAX_VOLUME);
    return makeHandle(g_mixer.musicGeneration, MUSIC_INDEX);
}

signed char FSOUND_Stream_Stop(FSOUND_STREAM* stream)
{
    if (stream == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    if (g_mixer.music == stream)
    {
        Mix_HaltMusic();
        g_mixer.music = nullptr;
    }
    return 1;
}

signed char FSOUND_Stream_SetMode(FSOUND_STREAM* stream, unsigned int mode)
{
    if (stream == nullptr || (mode != FSOUND_LOOP_OFF && mode != FSOUND_LOOP_NORMAL))
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    stream->mode = mode;
    return 1;
}

signed char FSOUND_Stream_SetLoopCount(FSOUND_STREAM* stream, int count)
{
    if (stream == nullptr || count < -1)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    stream->loopCount = count;
    return 1;
}

signed char FSOUND_Stream_SetTime(FSOUND_STREAM* stream, int milliseconds)
{
    if (stream == nullptr || milliseconds < 0)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    // Paused music counts as playing and is moved at once. Music that has ended takes the other
    // path, and the time waits in startMs.
    if (g_mixer.music == stream && Mix_PlayingMusic())
    {
        if (Mix_SetMusicPosition(milliseconds / 1000.0) != 0)
            return failMixer(FMOD_ERR_INVALID_PARAM, "Mix_SetMusicPosition", 0);
        return 1;
    }
    stream->startMs = milliseconds;
    return 1;
}

int FSOUND_Stream_GetTime(FSOUND_STREAM* stream)
{
    if (stream == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    // While stopped, the answer is the time waiting for the next play, or 0 when none was set
    // since the last one.
    if (g_mixer.music != stream || !Mix_PlayingMusic())
        return stream->startMs;
    const double seconds = Mix_GetMusicPosition(stream->music);
    // The mixer reports a negative position when the format cannot tell it; that becomes 0.
    // Otherwise it rounds to the nearest millisecond: 1.2346 s gives 1235.
    return seconds < 0 ? 0 : int(seconds * 1000.0 + 0.5);
}

int FSOUND_Stream_GetLengthMs(FSOUND_STREAM* stream)
{
    if (stream == nullptr)
        return fail(FMOD_ERR_INVALID_PARAM, 0);
    const double seconds = Mix_MusicDuration(stream->music);
    // A length the mixer cannot tell is negative and becomes 0, with the error code left
    // unchanged.
    return seconds < 0 ? 0 : int(seconds * 1000.0 + 0.5);
}
