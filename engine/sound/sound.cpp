/*
 * Plays samples and streams through FMOD, with file reads routed to engine streams. The address of
 * an open engine stream travels through FMOD as a file name, comes back to the open callback, and
 * serves as the handle for the read, seek, tell and close callbacks. FMOD must therefore be
 * started and the callbacks installed before anything is loaded. Playing stores a channel number,
 * which the shared base methods use for volume, pause and state, while -1 turns them into no-ops
 * or neutral answers.
 */
#include "sound/sound.h"

#include "file/data_stream.h"
#include "file/file_system.h"
#include "platform/fmod.h"

#include <algorithm>

namespace
{

// FMOD's "file name" is the address of an open engine stream.
const char* asName(IDataStream* stream)
{
    return reinterpret_cast<const char*>(stream);
}

void* openCallback(const char* name)
{
    // The name already is the stream's address, so nothing is opened here; the loaders have
    // checked it for null beforehand.
    return const_cast<char*>(name);
}

void closeCallback(void* handle)
{
    // Closes without deleting, because the loader or the stream object still owns the pointer and
    // deletes it afterwards.
    static_cast<IDataStream*>(handle)->close();
}

int readCallback(void* buffer, int size, void* handle)
{
    return static_cast<IDataStream*>(handle)->read(buffer, size);
}

int seekCallback(void* handle, int position, signed char mode)
{
    const int32_t origin = mode == 1 ? 1 : mode == 2 ? 2 : 0;
    // The result follows fseek: 0 means success, so the engine's true is inverted.
    return static_cast<IDataStream*>(handle)->seek(position, origin) ? 0 : 1;
}

int tellCallback(void* handle)
{
    return static_cast<IDataStream*>(handle)->tell();
}

} // namespace

bool initSound()
{
    if (!FSOUND_Init(44100, 32, 0))
    {
        FSOUND_GetError();
        return false;
    }
    FSOUND_File_SetCallbacks(openCallback, closeCallback, readCallback, seekCallback, tellCallback);
    return true;
}

bool initSilentSound()
{
    // Set before FMOD starts, since initSound opens the output.
    platform::setSilentSound(true);
    return initSound();
}

const char* soundFailureReason()
{
    return platform::soundFailure();
}

void releaseSound()
{
    FSOUND_Close();
}

bool ISound::isPlaying()
{
    // A sound that ends by itself leaves its channel number behind, so FMOD has to be asked as
    // well.
    return m_channel != -1 && FSOUND_IsPlaying(m_channel) == 1;
}

void ISound::setTime(int32_t) {}

int32_t ISound::getTime()
{
    return 0;
}

int32_t ISound::getLength()
{
    return 0;
}

void ISound::pause(bool paused)
{
    if (m_channel != -1 && !FSOUND_SetPaused(m_channel, paused ? 1 : 0))
        FSOUND_GetError();
}

void ISound::setVolume(uint32_t volume)
{
    // Clamped while still unsigned: 300 becomes 255, and 4000000000 does too instead of turning
    // negative in the cast.
    if (m_channel != -1)
        FSOUND_SetVolume(m_channel, int(std::min<uint32_t>(volume, 255)));
}

int32_t ISound::getVolume()
{
    return m_channel != -1 ? FSOUND_GetVolume(m_channel) : 0;
}

void ISound::setLoop(bool loop)
{
    if (m_channel != -1)
        FSOUND_SetLoopMode(m_channel, loop ? FSOUND_LOOP_NORMAL : FSOUND_LOOP_OFF);
}

CSoundSample::~CSoundSample()
{
    m_channel = -1;
    if (m_sample != nullptr)
        FSOUND_Sample_Free(m_sample);
}

bool CSoundSample::load(const char* fileName)
{
    // Opened before the old sample is freed, so a file that cannot be opened leaves the old one
    // playable; a failed decode later leaves none.
    IDataStream* stream = CFileSystemList::open(fileName, STREAM_READ);
    if (stream == nullptr)
        return false;
    m_channel = -1;
    if (m_sample != nullptr)
    {
        FSOUND_Sample_Free(m_sample);
        m_sample = nullptr;
    }
    m_sample = FSOUND_Sample_Load(FSOUND_FREE, asName(stream), 0, 0);
    delete stream; // FMOD has read and closed it
    if (m_sample == nullptr)
    {
        FSOUND_GetError();
        return false;
    }
    return true;
}

void CSoundSample::play(bool loop)
{
    // FMOD picks a free channel for each play, so plays can overlap, and stop or setVolume then
    // reaches only the latest.
    m_channel = FSOUND_PlaySound(FSOUND_FREE, m_sample);
    if (m_channel == -1)
        FSOUND_GetError();
    else
        setLoop(loop);
}

void CSoundSample::stop()
{
    if (m_channel == -1)
        return;
    if (FSOUND_StopSound(m_channel))
        m_channel = -1;
    else
        FSOUND_GetError();
}

CSoundStream::~CSoundStream()
{
    close();
}

bool CSoundStream::open(const char* fileName)
{
    IDataStream* stream = CFileSystemList::open(fileName, STREAM_READ);
    if (stream == nullptr)
        return false;
    // Must come before m_data is replaced, as it deletes the previous engine stream.
    close();
    m_stream = FSOUND_Stream_OpenFile(asName(stream), 0, 0);
    if (m_stream == nullptr)
    {
        FSOUND_GetError();
        delete stream; // FMOD closed it when the open failed
        return false;
    }
    m_data = stream;
    return true;
}

void CSoundStream::close()
{
    m_channel = -1;
    m_loop = false;
    if (m_stream != nullptr)
    {
        // FMOD may read the engine stream until this call, so it comes before the delete.
        if (!FSOUND_Stream_Close(m_stream))
            FSOUND_GetError();
        m_stream = nullptr;
    }
    // FMOD has released the stream's file by now.
    delete m_data;
    m_data = nullptr;
}

void CSoundStream::play(bool loop)
{
    m_loop = loop;
    if (m_stream == nullptr)
        return;
    // The mixer loops the stream itself; a restart from its end report
    // would also come when the stream is stopped.
    FSOUND_Stream_SetMode(m_stream, loop ? FSOUND_LOOP_NORMAL : FSOUND_LOOP_OFF);
    m_channel = FSOUND_Stream_Play(FSOUND_FREE, m_stream);
    if (m_channel == -1)
        FSOUND_GetError();
}

void CSoundStream::stop()
{
    // Cleared first, so isLooping reports false even if nothing is open or FMOD fails to stop.
    m_loop = false;
    if (m_stream == nullptr)
        return;
    if (FSOUND_Stream_Stop(m_stream))
        m_channel = -1;
    else
        FSOUND_GetError();
}

void CSoundStream::setTime(int32_t milliseconds)
{
    // Works on the stream rather than a channel, so the position can be set without a prior play.
    if (m_stream != nullptr && !FSOUND_Stream_SetTime(m_stream, milliseconds))
        FSOUND_GetError();
}

int32_t CSoundStream::getTime()
{
    return m_stream != nullptr ? FSOUND_Stream_GetTime(m_stream) : 0;
}

int32_t CSoundStream::getLength()
{
    return m_stream != nullptr ? FSOUND_Stream_GetLengthMs(m_stream) : 0;
}
