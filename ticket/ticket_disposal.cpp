#include "ticket/ticket_disposal.h"

#include "platform/platform.h"

bool NamesInboundFile(const std::string& file_name) {
  return !file_name.empty() &&
         file_name.find_first_of("\\/:") == std::string::npos;
}

namespace {

// The ticket keeps its name if the bad name is taken, and is tried again by
// the next run.
void SetTicketAside(const RunPaths& paths, const std::string& ticket_name) {
  const std::string stem = ticket_name.size() >= 4
                               ? ticket_name.substr(0, ticket_name.size() - 4)
                               : std::string();
  MoveFileNoReplace(paths.inbound + ticket_name, paths.inbound + stem + ".bad");
}

}  // namespace

void DisposeTicket(const RunPaths& paths, const TicketFacts& facts,
                   const std::string& ticket_name) {
  // A NUL would cut a path short at the system's boundary and name
  // something the ticket did not.
  const auto holds_nul = [](const std::string& s) {
    return s.find('\0') != std::string::npos;
  };
  if (!facts.has_area || holds_nul(facts.area_name) ||
      holds_nul(facts.file_name)) {
    SetTicketAside(paths, ticket_name);
    return;
  }

  // Made before the file is looked for, so a bad ticket leaves it too.
  const std::string area_directory = paths.file_echo + facts.area_name;
  if (!DirectoryExists(area_directory)) CreateOneDirectory(area_directory);

  const std::string source = paths.inbound + facts.file_name;
  if (!facts.has_file || !NamesInboundFile(facts.file_name) ||
      !RegularFileExists(source)) {
    SetTicketAside(paths, ticket_name);
    return;
  }

  // From here on a failure keeps ticket and file where they are, so the next
  // run tries again. An older copy is replaced by the move itself, never
  // deleted first, and only where it is a plain writable file.
  const std::string destination =
      area_directory + kPathSeparator + facts.file_name;
  switch (MoveFileNoReplace(source, destination)) {
    case MoveResult::kMoved:
      break;
    case MoveResult::kDestinationTaken:
      // Replacing the file with itself (the area directory is the inbound)
      // leaves it as it is.
      if (ReplaceableFileExists(destination)) {
        if (!MoveFileReplacing(source, destination)) return;
        break;
      }
      // A read-only file is not replaced, not even by itself; it is
      // already where it belongs all the same.
      if (!IsSameFile(source, destination)) return;
      break;
    case MoveResult::kFailed:
      return;
  }
  DeleteTicketFile(paths.inbound + ticket_name);
}
