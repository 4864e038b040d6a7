// For tests of the DirectInput layer and what sits on it: a window for the
// cooperative level and a Win32 clock the test moves by hand.
#pragma once

#include "platform/dinput8.h"
#include "platform/win32_types.h"

#include <cstdint>

namespace platform
{
namespace testing
{

// One hidden window for the whole process: foreground devices follow its
// focus, and the class table lives as long. Null when it cannot be made.
HWND inputTestWindow();

// Points the Win32 layer's clock at a value the test sets, in nanoseconds.
void startTestClock(uint64_t nowNs);
void advanceTestClock(uint64_t ns);
uint64_t testClockNow();
// Gives the Win32 layer its own clock back.
void stopTestClock();

// Sets the device's buffer to hold this many records.
HRESULT setBufferSize(IDirectInputDevice8A* device, DWORD records);

// A virtual game controller plugged in through the scripted source, and a
// device for it made as the engine's input manager makes one (non-exclusive
// foreground on the window, when there is one; 512 records). Null when
// either fails; *pad is the scripted source's handle.
IDirectInputDevice8A* plugInPad(HWND window, int* pad);

} // namespace testing
} // namespace platform
