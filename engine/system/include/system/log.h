// Engine log: printf-style lines handed to every registered displayer.
#pragma once

#include <cstdint>

class ILogDisplayer
{
public:
    virtual ~ILogDisplayer() = default;
    // One formatted line; the caller of logInfo/logError supplies any line end.
    virtual void display(const char* line, bool isError, int32_t value) = 0;
};

// Longest line a displayer receives; longer lines are cut to this length.
constexpr int LOG_LINE_MAX = 1023;

void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log does not own displayers. Adding one twice registers it once.
void addLogDisplayer(ILogDisplayer* displayer);
void removeLogDisplayer(ILogDisplayer* displayer);
