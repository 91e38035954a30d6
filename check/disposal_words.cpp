// The words of disposal's decisions, for the check's forecast and the
// trace of a run alike.
#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

std::string SetAsideWhy(Reason reason, const std::string& source,
                        const TicketFacts& facts) {
  switch (reason) {
    case Reason::kLacksAreaLine:
      return "it lacks its \"Area \" line";
    case Reason::kLacksFileLine:
      return "it lacks its \"File \" line";
    case Reason::kNameTooLong:
      return std::string("the name on its \"") +
             (facts.area_too_long ? "Area " : "File ") +
             "\" line is longer than any path the system takes (" +
             std::to_string(kLongestPath) + " bytes)";
    case Reason::kTicketTooLong:
      return std::string("it lacks its \"") +
             (facts.has_area ? "File " : "Area ") +
             "\" line within its first " + std::to_string(kTicketReadLimit) +
             " bytes, where reading stops";
    case Reason::kHoldsNul:
      return "its area or file name holds a NUL byte";
    case Reason::kAreaNameWindowsWouldChange:
      return "its area name \"" + Shown(facts.area_name) +
             "\" has a part that ends in a blank or a dot, holds one of "
             ": < > \" | ? * or a control character, or is a device name "
             "such as NUL: Windows would change it or could not make it, "
             "so no directory is made";
    case Reason::kUnsafeFileName:
      return "its file name \"" + Shown(facts.file_name) +
             "\" is empty or holds a separator or a drive";
    case Reason::kFileMissing:
      return "its file " + Shown(source) + " is not in the inbound";
    case Reason::kNotAPlainFile:
      return Shown(source) + " is not a plain file";
    case Reason::kOtherCaseFiledThisRun:
      return "an earlier ticket of the run files " + Shown(source) +
             ", which differs only in case and is another file: keeping "
             "both, rename one and its ticket";
    case Reason::kNone:
    case Reason::kNewArea:
    case Reason::kAreaNotADirectory:
    case Reason::kAreaThroughShortName:
    case Reason::kCannotTell:
    case Reason::kOlderCopy:
    case Reason::kOlderCopyReadOnly:
    case Reason::kInTheWay:
    case Reason::kAlreadyInPlace:
    case Reason::kCopiedBeforeStop:
    case Reason::kMoveFailed:
      break;
  }
  return "reason " + std::to_string(static_cast<int>(reason));
}

std::string WaitWhy(Reason reason, const std::string& path) {
  switch (reason) {
    case Reason::kOlderCopyReadOnly:
      return "the older copy " + Shown(path) +
             " is read-only: make it writable or remove it";
    case Reason::kInTheWay:
      return "a directory, link or device stands at " + Shown(path) +
             ": move it away";
    case Reason::kCannotTell:
      return "the system cannot tell what stands at " + Shown(path);
    case Reason::kMoveFailed:
      return "the older copy at " + Shown(path) +
             " went while the run looked at it";
    case Reason::kAreaThroughShortName: {
      const std::string long_path = LongPathOf(path);
      return "the area directory " + Shown(path) +
             " finds a directory of another name only through its short "
             "(8.3) name" +
             (long_path.empty() ? std::string()
                                : " (it is " + Shown(long_path) + ")") +
             ", another area's: name the area in full";
    }
    case Reason::kAreaNotADirectory:
      return Shown(path) + " is not a directory";
    case Reason::kNone:
    case Reason::kLacksAreaLine:
    case Reason::kLacksFileLine:
    case Reason::kNameTooLong:
    case Reason::kTicketTooLong:
    case Reason::kHoldsNul:
    case Reason::kAreaNameWindowsWouldChange:
    case Reason::kUnsafeFileName:
    case Reason::kFileMissing:
    case Reason::kNotAPlainFile:
    case Reason::kNewArea:
    case Reason::kOlderCopy:
    case Reason::kAlreadyInPlace:
    case Reason::kCopiedBeforeStop:
    case Reason::kOtherCaseFiledThisRun:
      break;
  }
  return "reason " + std::to_string(static_cast<int>(reason));
}
