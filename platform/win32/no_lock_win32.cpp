// For the tests only: runs that never wait for each other, linked into
// KOB_tic_unlocked.exe to show that overlapping runs lose nothing.
#include "platform/platform.h"

void HoldDirectoryLock(const std::string&) {}
