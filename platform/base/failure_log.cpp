/*
 * Turns a failed call into one stderr line, built whole before a single fwrite and flushed.
 */
#include "platform/failure_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform
{

void logFailure(const char* layer, const std::string& call, const std::string& reason)
{
    const std::string line = std::string(layer) + ": " + call + " failed: " +
                             (reason.empty() ? std::string("no reason given") : reason) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Call it right after the failure: later library calls may change errno.
std::string errnoReason()
{
    return std::strerror(errno);
}

} // namespace platform
