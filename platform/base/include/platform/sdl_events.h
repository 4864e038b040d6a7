// For the platform layers only, never the engine: every SDL event that the
// Win32 layer's message pump drains is offered to the listeners first, so the
// input layer keeps its key state and focus from the same events.
#pragma once

union SDL_Event;

namespace platform
{

using SdlEventListener = void (*)(const SDL_Event& event, void* user);

void addSdlEventListener(SdlEventListener listener, void* user);
void removeSdlEventListener(SdlEventListener listener, void* user);
// Called by the pump for each event it drains, in order.
void dispatchSdlEvent(const SDL_Event& event);

} // namespace platform
