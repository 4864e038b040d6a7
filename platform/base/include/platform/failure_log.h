// For the platform layers only: why a call a layer made failed, as one line
// on stderr, where the engine's log lines also go:
// "<layer>: <call> failed: <reason>". A reason never holds a secret.
#pragma once

#include <string>

namespace platform
{

void logFailure(const char* layer, const std::string& call, const std::string& reason);
// The text of errno as it is now.
std::string errnoReason();

} // namespace platform
