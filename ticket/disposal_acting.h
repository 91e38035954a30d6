// What the run's side of disposal's calls (ticket/disposal_calls.cpp) keeps
// for one run: for the program that links it.
#pragma once

#include "platform/platform.h"
#include "ticket/disposal_calls.h"

struct DisposalRun {
  // What the platform keeps for the run.
  PlatformRun* platform = nullptr;
  // The ticket whose file the run files: the moves of that file and the
  // ticket's deletion are told it.
  TicketInHand in_hand;
};

// Lets go of the last ticket in hand, once the run is done.
void EndDisposalRun(DisposalRun* run);
