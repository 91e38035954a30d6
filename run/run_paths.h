#pragma once

// RunPaths is declared with ticket disposal, which makes every path of the
// run from it; the run only fills it from the profile.
#include "ticket/ticket_disposal.h"

RunPaths ReadRunPaths();
