// The device object every kind of device shares.
#include "layer.h"

#include "platform/win32.h"

#include <algorithm>
#include <cstdio>

namespace platform
{
namespace dinput
{

namespace
{
// Keeps the acquisition, properties and event queue common to all kinds of device; what differs by
// kind comes through calls such as objects(), dataFormat() and readState(). A data format must be
// set before Acquire, and the device must be acquired before its state or records can be read.
// Events enter through record() and wait until GetDeviceData takes them. Each change of
// acquisition runs applyHolds, which works out the grabs again from the shared device list.
constexpr DWORD MAX_BUFFER = 65536;
}

const GUID GUID_Key = {0x8a2f7c20, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x20}};
const GUID GUID_Button = {
    0x8a2f7c21, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x21}};
const GUID GUID_Axis = {0x8a2f7c22, 0x5d31, 0x4e6b, {0x9c, 1, 0x22, 0x41, 0x76, 0x0b, 0xd3, 0x22}};

CDevice::CDevice(DeviceKind kind) : m_kind(kind)
{
    // The list holds plain pointers and owns nothing. It is how focus changes and applyHolds reach
    // the device, so Release must take the entry out before deleting.
    state().devices.push_back(this);
}

CDevice::~CDevice() = default;

ULONG CDevice::AddRef()
{
    return ++m_refs;
}

ULONG CDevice::Release()
{
    const ULONG left = --m_refs;
    if (left == 0)
    {
        // Done while the device is still listed, so that applyHolds visits it and can let go of
        // its window's keyboard grab.
        if (m_acquired)
            Unacquire();
        auto& list = state().devices;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        delete this;
    }
    return left;
}

HRESULT CDevice::EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID ref, DWORD flags)
{
    if (callback == nullptr)
        return DIERR_INVALIDPARAM;
    for (const DIDEVICEOBJECTINSTANCEA& object : objects())
    {
        // Only the low byte of dwType tells the kind of object; the bits above it number the
        // instance and must not affect the filter.
        if (flags != DIDFT_ALL && (object.dwType & flags & 0xFF) == 0)
            continue;
        // Stopping early is the callback's choice, so the result is still DI_OK.
        if (callback(&object, ref) == DIENUM_STOP)
            break;
    }
    return DI_OK;
}

HRESULT CDevice::GetProperty(REFDIPROP property, DIPROPHEADER* header)
{
    if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER))
        return DIERR_INVALIDPARAM;
    if (property == DIPROP_BUFFERSIZE)
    {
        // The size is checked before the cast, so dwData is not touched in a structure too short
        // to hold it.
        if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        reinterpret_cast<DIPROPDWORD*>(header)->dwData = m_bufferSize;
        return DI_OK;
    }
    if (property == DIPROP_RANGE)
        return getRange(header);
    return DIERR_UNSUPPORTED;
}

HRESULT CDevice::SetProperty(REFDIPROP property, const DIPROPHEADER* header)
{
    if (header == nullptr || header->dwHeaderSize != sizeof(DIPROPHEADER))
        return DIERR_INVALIDPARAM;
    if (property == DIPROP_BUFFERSIZE)
    {
        if (header->dwSize != sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE)
            return DIERR_INVALIDPARAM;
        if (m_acquired)
            return DIERR_ACQUIRED;
        // A request for 100000 records is cut to 65536 and still succeeds; GetProperty then
        // reports the smaller number.
        m_bufferSize = std::min(reinterpret_cast<const DIPROPDWORD*>(header)->dwData, MAX_BUFFER);
        // Shrinking drops the newest records and keeps the oldest, in order. A size of 0 empties
        // the queue and turns buffering off.
        while (m_records.size() > m_bufferSize)
            m_records.pop_back();
        return DI_OK;
    }
    if (property == DIPROP_RANGE)
        return setRange(header);
    return DIERR_UNSUPPORTED;
}

HRESULT CDevice::Acquire()
{
    if (m_format == nullptr)
        return DIERR_INVALIDPARAM;
    if (!attached())
        return DIERR_UNPLUGGED;
    if (m_foreground && !state().focused)
        return DIERR_OTHERAPPHASPRIO;
    // Tested before anything is cleared, so a repeated Acquire keeps the records still waiting.
    if (m_acquired)
        return DI_NOEFFECT;
    m_acquired = true;
    // A loss not yet reported is forgotten, since the device is readable again.
    m_lost = false;
    clearMotion();
    m_records.clear();
    applyHolds();
    return DI_OK;
}

HRESULT CDevice::Unacquire()
{
    if (!m_acquired)
        return DI_NOEFFECT;
    m_acquired = false;
    applyHolds();
    return DI_OK;
}

HRESULT CDevice::GetDeviceState(DWORD size, LPVOID data)
{
    // The size must equal that of the format exactly, because readState is given no length.
    if (data == nullptr || m_format == nullptr || size != m_format->dwDataSize)
        return DIERR_INVALIDPARAM;
    if (const HRESULT hr = readable(); FAILED(hr))
        return hr;
    readState(data);
    return DI_OK;
}

HRESULT CDevice::GetDeviceData(DWORD recordSize, DIDEVICEOBJECTDATA* records, DWORD* count,
                               DWORD flags)
{
    if (count == nullptr || recordSize != sizeof(DIDEVICEOBJECTDATA))
        return DIERR_INVALIDPARAM;
    if (m_format == nullptr)
        return DIERR_INVALIDPARAM;
    if (m_bufferSize == 0)
        return DIERR_NOTBUFFERED;
    if (const HRESULT hr = readable(); FAILED(hr))
        return hr;
    // On entry the count is the room in records, on return the number handled. With 10 queued and
    // a count of 4, the 4 oldest are copied and 6 remain. A null records pointer copies nothing
    // but still removes them, unless DIGDD_PEEK is set.
    const size_t n = std::min<size_t>(*count, m_records.size());
    if (records != nullptr)
        std::copy(m_records.begin(), m_records.begin() + long(n), records);
    if ((flags & DIGDD_PEEK) == 0)
        m_records.erase(m_records.begin(), m_records.begin() + long(n));
    *count = DWORD(n);
    // An overflow is reported by one call and then forgotten, even if that call only peeked.
    const bool overflowed = m_overflow;
    m_overflow = false;
    return overflowed ? DI_BUFFEROVERFLOW : DI_OK;
}

HRESULT CDevice::SetDataFormat(const DIDATAFORMAT* format)
{
    if (m_acquired)
        return DIERR_ACQUIRED;
    // Compares addresses, not contents: a copy of the format with equal fields is refused.
    if (format != &dataFormat())
        return DIERR_INVALIDPARAM;
    m_format = format;
    return DI_OK;
}

HRESULT CDevice::SetCooperativeLevel(HWND window, DWORD flags)
{
    const DWORD mode = flags & (DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE);
    const DWORD ground = flags & (DISCL_FOREGROUND | DISCL_BACKGROUND);
    // Exactly one flag of each pair is needed. DISCL_FOREGROUND | DISCL_NONEXCLUSIVE is 4 | 2 and
    // passes; 0x3 or 0xC would mean both flags of a pair, and bits above 0xF are refused.
    if ((flags & ~DWORD(0xF)) != 0 || mode == 0 || mode == 0x3 || ground == 0 || ground == 0xC)
        return DIERR_INVALIDPARAM;
    if (!IsWindow(window))
        return DIERR_HANDLE;
    if (m_acquired)
        return DIERR_ACQUIRED;
    m_window = window;
    m_exclusive = mode == DISCL_EXCLUSIVE;
    m_foreground = ground == DISCL_FOREGROUND;
    return DI_OK;
}

HRESULT CDevice::GetDeviceInfo(DIDEVICEINSTANCEA* info)
{
    if (info == nullptr || info->dwSize != sizeof(DIDEVICEINSTANCEA))
        return DIERR_INVALIDPARAM;
    describe(*info);
    return DI_OK;
}

HRESULT CDevice::Poll()
{
    if (const HRESULT hr = readable(); FAILED(hr))
        return hr;
    return DI_NOEFFECT; // events arrive by themselves
}

void CDevice::record(DWORD offset, DWORD data)
{
    if (!m_acquired || m_bufferSize == 0)
        return;
    // When the queue is full the new event is dropped and the older ones stay. It takes no
    // sequence number.
    if (m_records.size() >= m_bufferSize)
    {
        m_overflow = true;
        return;
    }
    DIDEVICEOBJECTDATA r{};
    r.dwOfs = offset;
    r.dwData = data;
    r.dwTimeStamp = GetTickCount();
    // The counter is shared by all devices, so records from a keyboard and a mouse can be put in
    // order.
    r.dwSequence = ++state().sequence;
    m_records.push_back(r);
}

void CDevice::focusLost()
{
    // A background device stays acquired when the focus goes.
    if (m_foreground)
        inputLost();
}

// Unlike Unacquire, this leaves m_lost set, so the next read can tell a loss from a device its
// owner let go.
void CDevice::inputLost()
{
    if (m_acquired)
    {
        m_acquired = false;
        m_lost = true;
        applyHolds();
    }
}

// Forgets unread input without changing the acquisition.
void CDevice::dropRecords()
{
    m_records.clear();
    m_overflow = false;
    clearMotion();
}

void CDevice::addObject(std::vector<DIDEVICEOBJECTINSTANCEA>& list, const GUID& guid, DWORD offset,
                        DWORD type, const char* name)
{
    DIDEVICEOBJECTINSTANCEA o{};
    o.dwSize = sizeof o;
    o.guidType = guid;
    o.dwOfs = offset;
    o.dwType = type;
    std::snprintf(o.tszName, sizeof o.tszName, "%s", name);
    list.push_back(o);
}

// Asking changes the answer: after a loss the first read gets DIERR_INPUTLOST and later ones
// DIERR_NOTACQUIRED, until Acquire succeeds.
HRESULT CDevice::readable()
{
    if (m_acquired)
        return DI_OK;
    if (m_lost)
    {
        m_lost = false;
        return DIERR_INPUTLOST;
    }
    return DIERR_NOTACQUIRED;
}

// Has no success result: an object that exists gives DIERR_UNSUPPORTED and an unknown one
// DIERR_OBJECTNOTFOUND. DIPH_DEVICE matches no object.
HRESULT CDevice::rangeOf(const DIPROPHEADER* header) const
{
    if (header->dwSize != sizeof(DIPROPRANGE))
        return DIERR_INVALIDPARAM;
    for (const DIDEVICEOBJECTINSTANCEA& o : objects())
    {
        const bool match = (header->dwHow == DIPH_BYID && o.dwType == header->dwObj) ||
                           (header->dwHow == DIPH_BYOFFSET && o.dwOfs == header->dwObj);
        if (match)
            return DIERR_UNSUPPORTED;
    }
    return DIERR_OBJECTNOTFOUND;
}

} // namespace dinput
} // namespace platform
