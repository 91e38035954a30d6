// The words of disposal's decisions, for the check's forecast and the
// trace of a run alike.
#include <algorithm>

#include "check/report_parts.h"
#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/platform.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

namespace {

// A path from outside: in the report as it stands, in the trace quoted.
std::string PathShown(const std::string& path, Wording wording) {
  return wording == Wording::kTrace ? Quoted(path) : Shown(path);
}

// A name from a ticket's line, in double quotes.
std::string NameShown(const std::string& name, Wording wording) {
  return wording == Wording::kTrace ? Quoted(name) : QuotedLine(true, name);
}

// Of a ticket that lacks the line of `keyword` ("Area "), how it is there
// in another case, which a run does not read: " (it has "AREA " in
// capitals, which a run does not read)"; "" where it is not.
std::string KeywordInOtherCase(const std::string& ticket,
                               const std::string& keyword) {
  // Anything but a plain file gives no note, and the caller's sentence stands without it.
  const TextFile file = LookAtTextFile(ticket);
  if (file.kind != TextFileKind::kPlainFile) return "";
  const std::string& text = file.text;
  for (size_t start = 0; start < text.size();) {
    // The last line may lack its newline: the search then finds none, and the minimum brings the
    // end back to the size of the text. `start` goes one past it, which ends the loop.
    const size_t end = std::min(text.find('\n', start), text.size());
    // On a line shorter than the keyword this runs on into the next line. It then holds a newline,
    // which the keyword does not, so it cannot match.
    const std::string head = text.substr(start, keyword.size());
    start = end + 1;
    // The keyword spelled as a run reads it is passed over, as the note is about other spellings.
    // The first line that differs from it only in case gives the note.
    if (head == keyword || !SameFolded(head, keyword)) continue;
    // Only the small letters a to z count against capitals, so the blank in the keyword does no
    // harm: "AREA " is in capitals, "area " and "ArEa " are in another case.
    const bool capitals = std::none_of(
        head.begin(), head.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    std::string note = " (it has \"";
    note += Shown(head);
    note += '"';
    note += capitals ? " in capitals" : " in another case";
    note += ", which a run does not read)";
    return note;
  }
  return "";
}

}  // namespace

// Gives the clause that says why a ticket is set aside. `source` is used where the reason concerns
// the ticket's file, `facts` where it concerns a name or line, and `ticket` is read again only to
// look for a keyword in another case.
std::string SetAsideWhy(Reason reason, const std::string& source,
                        const TicketFacts& facts, const std::string& ticket,
                        Wording wording) {
  switch (reason) {
    case Reason::kLacksAreaLine:
      return "it lacks its \"Area \" line" +
             KeywordInOtherCase(ticket, "Area ");
    case Reason::kLacksFileLine:
      return "it lacks its \"File \" line" +
             KeywordInOtherCase(ticket, "File ");
    case Reason::kNameTooLong:
      // If both names are too long, the Area line is the one named.
      return std::string("the name on its \"") +
             (facts.area_too_long ? "Area " : "File ") +
             "\" line is longer than any path the system takes (" +
             std::to_string(kLongestPath) + " bytes)";
    case Reason::kTicketTooLong:
      // The line that is lacking is told from the one that was found: with an Area line it is the
      // File line. With neither, the Area line is named.
      return std::string("it lacks its \"") +
             (facts.has_area ? "File " : "Area ") +
             "\" line within its first " + std::to_string(kTicketReadLimit) +
             " bytes, where reading stops";
    case Reason::kHoldsNul:
      return "its area or file name holds a NUL byte";
    case Reason::kAreaNameWindowsWouldChange:
      return "its area name " + NameShown(facts.area_name, wording) +
             " has a part that ends in a blank or a dot, holds one of "
             ": < > \" | ? * or a control character, or is a device name "
             "such as NUL: Windows would change it or could not make it, "
             "so no directory is made";
    case Reason::kUnsafeFileName:
      return "its file name " + NameShown(facts.file_name, wording) +
             " is empty or holds a separator or a drive";
    case Reason::kFileMissing:
      return "its file " + PathShown(source, wording) +
             " is not in the inbound";
    case Reason::kNotAPlainFile:
      return PathShown(source, wording) + " is not a plain file";
    case Reason::kOtherCaseFiledThisRun:
      return "an earlier ticket of the run files " +
             PathShown(source, wording) +
             ", which differs only in case and is another file: keeping "
             "both, rename one and its ticket";
    // These reasons do not set a ticket aside and have no words here. They are listed one by one
    // and leave the switch for the numbered text at the end.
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
  // A reason without words still shows up by its number, so the caller never gets an empty text.
  return "reason " + std::to_string(static_cast<int>(reason));
}

// The counterpart of SetAsideWhy for a ticket that has to wait. What `path` must be depends on the
// reason: the older copy, whatever stands in the way, or the area directory.
std::string WaitWhy(Reason reason, const std::string& path, Wording wording) {
  switch (reason) {
    case Reason::kOlderCopyReadOnly:
      return "the older copy " + PathShown(path, wording) +
             " is read-only: make it writable or remove it";
    case Reason::kInTheWay:
      return "a directory, link or device stands at " +
             PathShown(path, wording) + ": move it away";
    case Reason::kCannotTell:
      return "the system cannot tell what stands at " +
             PathShown(path, wording);
    case Reason::kMoveFailed:
      return "the older copy at " + PathShown(path, wording) +
             " went while the run looked at it";
    case Reason::kAreaThroughShortName: {
      // May come back empty; the bracket with the full name is then left out, and the sentence
      // reads on without it.
      const std::string long_path = LongPathOf(path);
      return "the area directory " + PathShown(path, wording) +
             " finds a directory of another name only through its short "
             "(8.3) name" +
             (long_path.empty()
                  ? std::string()
                  : " (it is " + PathShown(long_path, wording) + ")") +
             ", another area's: name the area in full";
    }
    case Reason::kAreaNotADirectory:
      return PathShown(path, wording) + " is not a directory";
    // The reasons that SetAsideWhy words, and those that hold nothing up, end here and give their
    // number.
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
