/*
 * Formats printf-style calls into a bounded line and hands it to the registered displayers in the
 * order they were added. Both log functions go through one sender, which shares a single registry
 * with the add and remove functions.
 */
#include "system/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace
{

struct CLog
{
    std::vector<ILogDisplayer*> displayers;
    int32_t value = 0;
};

CLog& theLog()
{
    // Built on first use, so a static initialiser elsewhere may register a displayer.
    static CLog log;
    return log;
}

void send(bool isError, const char* format, va_list args)
{
    if (!format)
        return;
    char line[LOG_LINE_MAX + 1];
    // vsnprintf cuts and terminates, so an over-long line never overruns.
    if (std::vsnprintf(line, sizeof line, format, args) < 0)
        line[0] = '\0';
    CLog& log = theLog();
    // Copy: a displayer may unregister itself while displaying.
    const std::vector<ILogDisplayer*> displayers = log.displayers;
    // A displayer removed during this loop still gets the line from the copy, so it must stay
    // alive until the loop ends.
    for (ILogDisplayer* d : displayers)
        d->display(line, isError, log.value);
}

} // namespace

void logInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    send(false, format, args);
    va_end(args);
}

void logError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    send(true, format, args);
    va_end(args);
}

void addLogDisplayer(ILogDisplayer* displayer)
{
    if (!displayer)
        return;
    auto& list = theLog().displayers;
    if (std::find(list.begin(), list.end(), displayer) == list.end())
        list.push_back(displayer);
}

void removeLogDisplayer(ILogDisplayer* displayer)
{
    auto& list = theLog().displayers;
    list.erase(std::remove(list.begin(), list.end(), displayer), list.end());
}
