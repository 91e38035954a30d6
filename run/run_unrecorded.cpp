// KOB_tic keeps no record of its run: only its output goes out.
#include "run/run_record.h"

void RecordPassedOver(const std::string&) {}

void RecordTicketRead(const std::string&) {}

void RecordDisposal(const std::string&, const TicketFacts&, const Disposal&) {}

void RecordStop(const std::string&, int, const TicketRefusal&,
                DirectorySearch*) {}

bool WriteRunOutput(const std::string& bytes, int* error) {
  return WriteStandardOutput(bytes, error);
}

std::string RunModuleName() { return ExecutableFileName(); }
