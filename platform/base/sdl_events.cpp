/*
 * Keeps the callback and user pointer pairs in one list and hands each event to them in the order
 * they were added; adding a pair twice keeps one entry.
 */
#include "platform/sdl_events.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace platform
{
namespace
{
// Built on first use, so a listener can be added even during static initialisation.
std::vector<std::pair<SdlEventListener, void*>>& listeners()
{
    static std::vector<std::pair<SdlEventListener, void*>> list;
    return list;
}
} // namespace

void addSdlEventListener(SdlEventListener listener, void* user)
{
    auto& list = listeners();
    if (std::find(list.begin(), list.end(), std::make_pair(listener, user)) == list.end())
        list.emplace_back(listener, user);
}

void removeSdlEventListener(SdlEventListener listener, void* user)
{
    auto& list = listeners();
    list.erase(std::remove(list.begin(), list.end(), std::make_pair(listener, user)), list.end());
}

void dispatchSdlEvent(const SDL_Event& event)
{
    // A copy: a listener may remove itself while it runs.
    const auto list = listeners();
    for (const auto& l : list)
        l.first(event, l.second);
}

} // namespace platform
