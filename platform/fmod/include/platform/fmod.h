// The FMOD (FSOUND) calls the engine's sound makes, over SDL2_mixer. Our own
// declarations: only the names and values the code above this layer uses.
//
// Channel handles carry a generation: the mixer reuses channel numbers, so a
// handle to a sound that has finished never reaches the sound that plays on
// its channel next. One stream (music) plays at a time; its channel handle
// routes the channel calls to the music. Volumes are 0-255. Calls belong to
// one thread; the music's file is read on the audio thread.
#pragma once

#include <cstdint>

struct FSOUND_SAMPLE;
struct FSOUND_STREAM;

constexpr int FSOUND_FREE = -1;

// Loop modes for samples' channels and for streams.
constexpr unsigned int FSOUND_LOOP_OFF = 1;
constexpr unsigned int FSOUND_LOOP_NORMAL = 2;

// FSOUND_GetError codes.
enum
{
    FMOD_ERR_NONE = 0,
    FMOD_ERR_UNINITIALIZED = 2,
    FMOD_ERR_INIT = 3,
    FMOD_ERR_PLAY = 5,
    FMOD_ERR_FILE_NOTFOUND = 9,
    FMOD_ERR_FILE_FORMAT = 10,
    FMOD_ERR_INVALID_PARAM = 14,
    FMOD_ERR_CHANNEL_ALLOC = 18,
};

// The file callbacks: every file the layer opens from then on goes through
// them, and the "name" is passed to open unchanged. seek's mode is 0 from
// the start, 1 from the current position, 2 from the end; it returns 0 on
// success. close is called once for every handle open returned.
typedef void* (*FSOUND_OPENCALLBACK)(const char* name);
typedef void (*FSOUND_CLOSECALLBACK)(void* handle);
typedef int (*FSOUND_READCALLBACK)(void* buffer, int size, void* handle);
typedef int (*FSOUND_SEEKCALLBACK)(void* handle, int position, signed char mode);
typedef int (*FSOUND_TELLCALLBACK)(void* handle);

// Opens the mixer at the rate, 16-bit stereo, with the channel count.
// Already started: TRUE and nothing changes. flags are ignored.
signed char FSOUND_Init(int mixRate, int maxChannels, unsigned int flags);
// Stops everything and closes the mixer; every handle becomes stale.
void FSOUND_Close();
// The error of the last call that failed.
int FSOUND_GetError();
// Null callbacks restore plain file names.
void FSOUND_File_SetCallbacks(FSOUND_OPENCALLBACK open, FSOUND_CLOSECALLBACK close,
                              FSOUND_READCALLBACK read, FSOUND_SEEKCALLBACK seek,
                              FSOUND_TELLCALLBACK tell);

// Reads the whole file (any format the mixer decodes); the file is closed
// before this returns. index must be FSOUND_FREE; mode and length are unused.
FSOUND_SAMPLE* FSOUND_Sample_Load(int index, const char* name, unsigned int mode, int length);
// Stops the sample's channels first.
void FSOUND_Sample_Free(FSOUND_SAMPLE* sample);

// The new channel handle, or -1.
int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);
signed char FSOUND_StopSound(int channel);
signed char FSOUND_IsPlaying(int channel);
signed char FSOUND_SetPaused(int channel, signed char paused);
signed char FSOUND_GetPaused(int channel);
// 0-255; larger values are cut to 255.
signed char FSOUND_SetVolume(int channel, int volume);
int FSOUND_GetVolume(int channel);
// The mixer fixes looping at the start of a sound, so a change restarts the
// channel's sound with the new mode. Not for a stream's channel.
signed char FSOUND_SetLoopMode(int channel, unsigned int loopMode);

// The file stays open while the stream exists and is read as it plays;
// closing the stream closes it. When opening fails the file is closed too.
FSOUND_STREAM* FSOUND_Stream_OpenFile(const char* name, unsigned int mode, int length);
signed char FSOUND_Stream_Close(FSOUND_STREAM* stream);
// Starts the stream, stopping any other; the channel handle, or -1.
int FSOUND_Stream_Play(int channel, FSOUND_STREAM* stream);
signed char FSOUND_Stream_Stop(FSOUND_STREAM* stream);
// FSOUND_LOOP_NORMAL loops through the mixer's own loop from the next play.
signed char FSOUND_Stream_SetMode(FSOUND_STREAM* stream, unsigned int mode);
// Plays after the first when looping: -1 (the default) for ever.
signed char FSOUND_Stream_SetLoopCount(FSOUND_STREAM* stream, int count);
// Milliseconds. A time set while the stream is not playing applies at its next play.
signed char FSOUND_Stream_SetTime(FSOUND_STREAM* stream, int milliseconds);
int FSOUND_Stream_GetTime(FSOUND_STREAM* stream);
int FSOUND_Stream_GetLengthMs(FSOUND_STREAM* stream);

namespace platform
{

// The next FSOUND_Init mixes into SDL's silent dummy output whatever
// SDL_AUDIODRIVER says: for tests, and for a program that found no usable
// audio device.
void setSilentSound(bool silent);

// The last SDL or SDL_mixer call that failed, with the reason it gave
// ("Mix_OpenAudio: ..."); empty until one fails. Each such failure is also
// written to stderr.
const char* soundFailure();

} // namespace platform
