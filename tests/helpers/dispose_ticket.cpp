// Disposes of one ticket as a run does, and prints what its Disposal holds of
// a failure: the step of disposal, the step inside the operation that failed
// and the system's error number there; and the same of making the area
// directory, where it was to be made and was not.
// Usage: dispose_ticket INBOUND FILE_ECHO TICKET
//   prints "FAILED STEP ERROR" (none: "none none 0"), and where the area was
//   not made " area STEP ERROR"; exits with 2 when the ticket cannot be read.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "ticket/disposal_acting.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

namespace {

const char* Named(Step step) {
  switch (step) {
    case Step::kNone:
      return "none";
    case Step::kSetAside:
      return "set-aside";
    case Step::kMove:
      return "move";
    case Step::kSettleTaken:
      return "settle-taken";
    case Step::kDeleteTicket:
      return "delete-ticket";
  }
  return "?";
}

const char* Named(OperationStep step) {
  switch (step) {
    case OperationStep::kNone:
      return "none";
    case OperationStep::kMakeDirectory:
      return "make-directory";
    case OperationStep::kSyncDirectory:
      return "sync-directory";
    case OperationStep::kOpenSource:
      return "open-source";
    case OperationStep::kLease:
      return "lease";
    case OperationStep::kLookAtDestination:
      return "look-at-destination";
    case OperationStep::kRename:
      return "rename";
    case OperationStep::kLink:
      return "link";
    case OperationStep::kCreateCopy:
      return "create-copy";
    case OperationStep::kRead:
      return "read";
    case OperationStep::kWrite:
      return "write";
    case OperationStep::kKeepAttributes:
      return "keep-attributes";
    case OperationStep::kSyncCopy:
      return "sync-copy";
    case OperationStep::kNameCopy:
      return "name-copy";
    case OperationStep::kCloseCopy:
      return "close-copy";
    case OperationStep::kTakeAside:
      return "take-aside";
    case OperationStep::kCompare:
      return "compare";
    case OperationStep::kRemove:
      return "remove";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  PrepareProcess();
  const RunPaths paths{argv[1], argv[2]};
  TicketFacts facts;
  int error = 0;
  DisposalRun run;
  run.platform = StartPlatformRun();
  if (!ReadTicketFacts(run.platform, paths.inbound + argv[3], &facts, &error))
    return 2;
  const Disposal done = DisposeTicket(&run, paths, facts, argv[3]);
  EndDisposalRun(&run);
  EndPlatformRun(run.platform);
  std::printf("%s %s %d", Named(done.failed), Named(done.failure.step),
              done.failure.error.number);
  if (done.area.action == Action::kMakeArea &&
      done.area_made.result != OperationResult::kDone)
    std::printf(" area %s %d", Named(done.area_made.step),
                done.area_made.error.number);
  std::printf("\n");
  return 0;
}
