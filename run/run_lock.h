// One run at a time per inbound directory: how long a run waits for the one
// before it.
#pragma once

#include <string>

#include "platform/platform.h"

// Waits until no other run holds the directory that `pattern` searches, or
// until the wait's bound; then the run goes on, locked or not. Returns the
// directory it waited for, for the caller to keep (KeepInboundDirectory), or
// nullptr where it cannot be opened and the run goes on without.
InboundDirectory* WaitForInboundLock(const std::string& pattern);
