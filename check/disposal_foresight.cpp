// Disposal's calls as the check companion foresees them.
#include "check/disposal_foresight.h"

#include <map>
#include <set>

#include "check/report_parts.h"
#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/name_case.h"
#include "platform/platform.h"
#include "ticket/disposal_calls.h"
#include "ticket/ticket_names.h"

namespace {

// Forgets nothing: the last failure's words stand until they are taken.
// `step` is the run's step that fails; `error` the error that the
// companion's own call met as the run's will, 0 where it met none: the
// companion makes up no error number.
OperationOutcome Fails(DisposalRun* run, const ForeseenFailure& failed,
                       OperationStep step, int error = 0) {
  // DisposalDestinationAsFound may have set this flag before the move is tried, and the assignment
  // below replaces the whole record. Kept aside and or-ed back, it reaches whoever takes the
  // failure; without that, a failing move would lose it.
  const bool past_noted_entries = run->failure.past_noted_entries;
  run->failure = failed;
  run->failure.past_noted_entries |= past_noted_entries;
  return OperationFailed(step, error);
}
// A failure that needs the sysop.
OperationOutcome Fails(DisposalRun* run, const std::string& why,
                       OperationStep step) {
  // Only the words are given, so the other fields keep their defaults: needs_sysop true,
  // cannot_tell false. The step carries error 0, as no system call was made that could have met
  // one.
  return Fails(run, ForeseenFailure{.why = why}, step);
}

bool Done(const OperationOutcome& outcome) {
  return outcome.result == OperationResult::kDone;
}

// The key under which a name is found regardless of case in its directory,
// as the run finds it: the last name in ASCII lower case.
std::string Folded(const std::string& path) {
  // Only the last name is folded; the directory keeps its case. "in/Area/File.ZIP" gives
  // "in/Area/file.zip", which is another key than that of "in/AREA/file.zip".
  const size_t name = DirectoryOfPath(path).size();
  return path.substr(0, name) + FoldedName(path.substr(name));
}

// `gone` and `standing` are changed together, here and in Standing, so that no key is in both. The
// spelling is dropped only if it is this very path: a name in another case may have taken the same
// folded key since, and that one still stands.
void Gone(DisposalRun* run, const std::string& path) {
  run->changes.standing.erase(PathKey(path));
  run->changes.gone.insert(PathKey(path));
  const auto spelled = run->changes.spelled.find(Folded(path));
  if (spelled != run->changes.spelled.end() && spelled->second == path)
    run->changes.spelled.erase(spelled);
}

// The counterpart of Gone. `on_disk` is where the file is at present, or "" for a directory the
// run makes. Entries are numbered from 0 in the order they are made; a second entry under the same
// folded key takes over both the spelling and the number with its own.
void Standing(DisposalRun* run, const std::string& path,
              const std::string& on_disk) {
  run->changes.gone.erase(PathKey(path));
  run->changes.standing[PathKey(path)] = on_disk;
  run->changes.spelled[Folded(path)] = path;
  run->changes.made_as[Folded(path)] = run->changes.entries_made++;
}

// Made by the run past the entries it notes: a name in another case that
// finds it here may find nothing in the run.
bool PastNotedEntries(DisposalRun* run, const std::string& path) {
  // The numbers start at 0, so the entry numbered kMostNewEntriesNoted is the first one past those
  // noted. A name that the run did not make has no number and is not past them.
  const auto made = run->changes.made_as.find(Folded(path));
  return made != run->changes.made_as.end() &&
         made->second >= kMostNewEntriesNoted;
}

// The name an earlier ticket of the run put where `path` finds it
// regardless of case, as it is spelled; "" for none.
std::string SpelledByTheRun(DisposalRun* run, const std::string& path) {
  const auto spelled = run->changes.spelled.find(Folded(path));
  return spelled == run->changes.spelled.end() ? "" : spelled->second;
}

// A directory the run will have made: it may write in it.
bool MadeByTheRun(DisposalRun* run, const std::string& path) {
  // An empty value in `standing` is the mark of a directory; a file moved by the run has the path
  // of its present place there. Callers ask this before they look at the disk, where such a
  // directory does not exist yet.
  const auto made = run->changes.standing.find(PathKey(path));
  return made != run->changes.standing.end() && made->second.empty();
}

// The directory a path is in, without its separator (as the run makes it).
std::string ParentOf(const std::string& path) {
  std::string directory = DirectoryOfPath(path);
  // A lone separator stays, so the parent of "/a" is "/" and not "". "in/a.tic" gives "in", and a
  // bare "a.tic" gives "", for which the looks at permissions ask about ".".
  if (directory.size() > 1 && EndsInSeparator(directory)) directory.pop_back();
  return directory;
}

// Brings its own leading blank and is "" where no owner is known, so that it can be put straight
// after a path in a sentence.
std::string OwnedBy(const std::string& path) {
  const std::string owner = OwnerOf(path);
  return owner.empty() ? "" : " (owner " + owner + ")";
}

// The first answer for a directory holds for the rest of the run. It is kept under the path as
// given, before "" is turned into ".".
Probe MayChangeEntriesOnce(DisposalRun* run, const std::string& directory) {
  const auto asked = run->changes.may_change.find(directory);
  if (asked != run->changes.may_change.end()) return asked->second;
  return run->changes.may_change[directory] =
             MayChangeEntriesIn(directory.empty() ? "." : directory);
}

// The run may create, rename and delete entries in `directory`; else its
// `step` fails.
OperationOutcome MayChange(DisposalRun* run, const std::string& directory,
                           const char* what, OperationStep step) {
  // A directory that the run itself makes is not on disk, so the system could say nothing useful
  // of it: it is passed without asking. After that only a plain kNo fails the step; where the
  // system cannot tell, the step is foreseen to come off.
  if (MadeByTheRun(run, directory)) return {};
  if (MayChangeEntriesOnce(run, directory) != Probe::kNo) return {};
  return Fails(run,
               std::string("you may not ") + what + " " + Shown(directory) +
                   OwnedBy(directory),
               step);
}

// The destination's directory stands when the move comes, and may be
// written.
OperationOutcome DestinationDirectoryReady(DisposalRun* run,
                                           const std::string& to) {
  const std::string directory = ParentOf(to);
  // Links are followed, so an area directory that is a link to a directory will do. What is wrong
  // with the directory is reported as a failure of the rename, the step of the move that would
  // meet it.
  switch (DisposalKindAtFollowingLinks(run, directory)) {
    case PathKind::kDirectory:
      return MayChange(run, directory, "write in the area directory",
                       OperationStep::kRename);
    case PathKind::kNothing:
      // Not made: the words of why stand already.
      if (!run->failure.why.empty())
        return OperationFailed(OperationStep::kRename, 0);
      // Reached only with no words kept from before. Had DisposalCreateOneDirectory just failed,
      // its reason would still stand and say more than that the directory is missing.
      return Fails(run,
                   "the area directory " + Shown(directory) + " is missing",
                   OperationStep::kRename);
    case PathKind::kWritableFile:
    case PathKind::kReadOnlyFile:
    case PathKind::kOther:
    case PathKind::kOtherFilesShortName:
    case PathKind::kCannotTell:
      break;
  }
  return Fails(run, Shown(directory) + " is not a directory",
               OperationStep::kRename);
}

// The companion's look failed where the run's step will act.
ForeseenFailure CannotTell(const std::string& what) {
  return {.why = "the system does not let the check look at " + what +
                 " as the run's step will need it",
          .cannot_tell = true};
}

std::string NoInodeAdvice() {
  return " (df -i): free some there, or give it more";
}

std::string TooLong(const std::string& path) {
  return "the path " + Shown(path) + " is longer than the " +
         std::to_string(LongestPathForTheRun()) +
         " characters a run's calls take here: shorten the file echo's path "
         "or the area's name";
}

// The start of why a move meets a link to nothing at `to`, under Wine.
std::string LinkToNothingAt(const std::string& to) {
  // Ends in a colon and a blank: the caller adds what the move makes of the link and what to do
  // about it.
  return "a link to nothing stands at " + Shown(to) +
         ", which Wine shows to no Windows program: ";
}

// Turns what the platform finds in the way of a move into words and a failed outcome; an empty
// outcome means that nothing hinders it. The names records are left alone here: ForeseenMove and
// DisposalSetTicketAside call Moved once this has passed.
OperationOutcome Hindered(DisposalRun* run, const std::string& from,
                          const std::string& to) {
  // Earlier moves are only foreseen, so the file may still be elsewhere. If an earlier ticket
  // moves in/a.zip to area/a.zip, a move from area/a.zip has to be tried on in/a.zip. The messages
  // still name `from`, the path as the run will know it.
  const std::string source = WhereNowOnDisk(run, from);
  OperationOutcome stopped;
  // The running count of inodes is handed over by pointer, so that copies and new directories of
  // the whole run draw on one count. `stopped` brings back the step and the system's error for the
  // failure.
  const MoveHindrance hindrance =
      WhatHindersMove(source, to, &run->changes.inodes_taken, &stopped);
  if (hindrance == MoveHindrance::kNone) return {};
  const std::string owner = OwnerOf(source);
  // Unlike the failures foreseen from the records alone, these pass on the step and error number
  // that the platform's look came back with.
  const auto fails = [&](const ForeseenFailure& failed) {
    return Fails(run, failed, stopped.step, stopped.error.number);
  };
  switch (hindrance) {
    case MoveHindrance::kNone:
      return {};
    case MoveHindrance::kWriter:
      // Needs no sysop: the hindrance ends when the other program is done with the file. The same
      // holds for an older copy that is open elsewhere.
      return fails(
          {.why = "its file " + Shown(from) + " is still being written",
           .needs_sysop = false});
    case MoveHindrance::kOpenRefused:
      return fails({.why = Shown(from) + " cannot be opened to be moved: " +
                           SystemErrorText(stopped.error.number)});
    case MoveHindrance::kDestinationOpen:
      return fails({.why = "the older copy " + Shown(to) +
                           " is open in another program, which keeps it "
                           "from being replaced",
                    .needs_sysop = false});
    case MoveHindrance::kDestinationRefused:
      return fails({.why = "you may not replace the older copy " + Shown(to) +
                           OwnedBy(to)});
    case MoveHindrance::kDestinationLinkToNothing:
      return fails({.why = LinkToNothingAt(to) +
                           "the copy onto another file system finds the name "
                           "taken on every run: remove the link"});
    case MoveHindrance::kDestinationLinkToNothingMayBeCopied:
      return fails({.why = LinkToNothingAt(to) +
                           "a rename replaces it, a copy onto another file "
                           "system finds the name taken, and the check "
                           "cannot tell which the move makes: remove the "
                           "link",
                    .cannot_tell = true});
    case MoveHindrance::kPathTooLong:
      // One call takes both paths, and the longer one is named as the one to shorten; at equal
      // length it is the destination.
      return fails({.why = TooLong(from.size() > to.size() ? from : to)});
    case MoveHindrance::kCannotTell:
      return fails(CannotTell("the older copy " + Shown(to)));
    case MoveHindrance::kNoInode:
      return fails({.why = "the file system of " + Shown(ParentOf(to)) +
                           " has no inode left for the copy of " + Shown(from) +
                           NoInodeAdvice()});
    case MoveHindrance::kLeaseNotPermitted: {
      // The owner's text is cut at the colon: "anna:users" gives "anna". Without a colon the whole
      // text is taken, and an empty owner leaves `user` empty, for which the message says "its
      // owner".
      const std::string user = owner.substr(0, owner.find(':'));
      return fails(
          {.why = Shown(from) + " belongs to " +
                  (owner.empty() ? std::string("another user") : owner) +
                  ", and a move onto another file system copies it only "
                  "under a lease, which a run as this user may not take on "
                  "another user's file: run KOB_tic as " +
                  (user.empty() ? std::string("its owner") : user) +
                  ", or give it CAP_LEASE"});
    }
    case MoveHindrance::kUnreadable:
      return fails({.why = Shown(from) +
                           " may not be read by this user (its mode), and a "
                           "move onto another file system copies it: make it "
                           "readable"});
    case MoveHindrance::kImmutable:
      return fails({.why = Shown(from) +
                           " is immutable or append-only (chattr -i or -a)"});
    case MoveHindrance::kStickyInbound:
      return fails(
          {.why = "the inbound is sticky and " + Shown(from) + " belongs to " +
                  (owner.empty() ? std::string("another user") : owner) +
                  ": only that user, the inbound's owner or root may move "
                  "it"});
    case MoveHindrance::kNotAFile:
      return fails({.why = Shown(from) +
                           " is a pipe or a device to the system, which a run "
                           "cannot move: move it away"});
    case MoveHindrance::kDestinationNotAFile:
      return fails({.why = "a pipe or a device stands at " + Shown(to) +
                           ", which a run cannot replace: move it away"});
    case MoveHindrance::kNoRoom:
      return fails(
          {.why = Shown(from) + " is larger than the room left where it goes"});
  }
  return {};
}

// The file moves: its name goes, and it stands at `to`.
void Moved(DisposalRun* run, const std::string& from, const std::string& to) {
  // Must be read before Gone, after which WhereNowOnDisk answers "" for `from`. Gone comes before
  // Standing so that a rename to a path with the same key, such as a change of case where the key
  // ignores case, ends with the name standing.
  const std::string on_disk = WhereNowOnDisk(run, from);
  Gone(run, from);
  Standing(run, to, on_disk);
}

// A move of `from` to `to` that finds nothing in its way there: into the
// directory that stands, by a user who may change both, unless something
// hinders it.
OperationOutcome ForeseenMove(DisposalRun* run, const std::string& from,
                              const std::string& to) {
  // Each look is made only if the one before it passed, so the words kept are those of the first
  // obstacle. Moved comes last: a move foreseen to fail leaves the names as they were for the
  // tickets that follow.
  OperationOutcome moved = DestinationDirectoryReady(run, to);
  if (Done(moved))
    moved = MayChange(run, ParentOf(from), "change entries in the inbound",
                      OperationStep::kRename);
  if (Done(moved)) moved = Hindered(run, from, to);
  if (Done(moved)) Moved(run, from, to);
  return moved;
}

}  // namespace

// Taking the failure clears it, so that the next ticket does not report the reason of this one.
ForeseenFailure TakeForeseenFailure(DisposalRun* run) {
  const ForeseenFailure taken = run->failure;
  run->failure = {};
  return taken;
}

// A path the run has not touched is given back as it is, whether or not anything exists there; the
// caller still has to look. "" stands both for a name that is gone and for a directory the run
// makes, so where the two differ MadeByTheRun is asked first.
std::string WhereNowOnDisk(const DisposalRun* run, const std::string& path) {
  const std::string key = PathKey(path);
  if (run->changes.gone.count(key) != 0) return "";
  const auto standing = run->changes.standing.find(key);
  return standing == run->changes.standing.end() ? path : standing->second;
}

PathKind DisposalKindAt(DisposalRun* run, const std::string& path) {
  // Asked first because WhereNowOnDisk gives "" for such a directory, which the last line would
  // take for nothing at all.
  if (MadeByTheRun(run, path)) return PathKind::kDirectory;
  const std::string on_disk = WhereNowOnDisk(run, path);
  return on_disk.empty() ? PathKind::kNothing : KindAt(run->platform, on_disk);
}

PathKind DisposalKindAtFollowingLinks(DisposalRun* run,
                                      const std::string& path) {
  if (MadeByTheRun(run, path)) return PathKind::kDirectory;
  const std::string on_disk = WhereNowOnDisk(run, path);
  return on_disk.empty() ? PathKind::kNothing
                         : KindAtFollowingLinks(run->platform, on_disk);
}

PathKind DisposalKindAtArea(DisposalRun* run, const std::string& file_echo,
                            const std::string& area_name) {
  // The two parts are joined as they are, with no separator put between them.
  const std::string path = file_echo + area_name;
  if (MadeByTheRun(run, path)) return PathKind::kDirectory;
  const std::string on_disk = WhereNowOnDisk(run, path);
  if (on_disk.empty()) return PathKind::kNothing;
  // The look that takes the area's name apart from its file echo fits only while the run has
  // changed nothing at the path. Once something from another place stands there, its present path
  // no longer splits into those two parts.
  return on_disk == path ? KindAtArea(run->platform, file_echo, area_name)
                         : KindAtFollowingLinks(run->platform, on_disk);
}

// Makes one level only: a missing parent is a failure. A parent made by an earlier call counts as
// standing, so nested directories have to be made from the top down. The checks go from the parent
// to the name itself, and the first that fails gives the words.
OperationOutcome DisposalCreateOneDirectory(DisposalRun* run,
                                            const std::string& path) {
  const std::string parent = ParentOf(path);
  const std::string shown =
      "the area directory " + Shown(path) + " cannot be made: ";
  const std::string its_parent = "its parent " + Shown(DirectoryOfPath(path));
  constexpr OperationStep kMake = OperationStep::kMakeDirectory;
  switch (DisposalKindAtFollowingLinks(run, parent.empty() ? "." : parent)) {
    case PathKind::kDirectory:
      break;
    case PathKind::kNothing:
      return Fails(run, shown + its_parent + " is missing", kMake);
    case PathKind::kWritableFile:
    case PathKind::kReadOnlyFile:
    case PathKind::kOther:
    case PathKind::kOtherFilesShortName:
    case PathKind::kCannotTell:
      return Fails(run, shown + its_parent + " is not a directory", kMake);
  }
  // MayChangeEntriesOnce is asked directly, not through MayChange, so that the message can begin
  // as the others here do.
  if (!MadeByTheRun(run, parent) &&
      MayChangeEntriesOnce(run, parent) == Probe::kNo)
    return Fails(run,
                 shown + "you may not write in " + its_parent + OwnedBy(parent),
                 kMake);
  // Following links, such a name looks like nothing, yet making a directory there finds the name
  // taken. The disk is asked only where the run has not changed the path.
  if (WhereNowOnDisk(run, path) == path && IsLinkToNothing(path))
    return Fails(run,
                 shown +
                     "a link to nothing stands under its name: remove it, "
                     "or make what it points to",
                 kMake);
  // The free inodes are those on disk now, before the run has used its share. With 3 free and 2
  // already counted, one is left and the directory can be made; with 3 counted, 3 <= 3 fails.
  if (FreeInodesFor(path) <= run->changes.inodes_taken)
    return Fails(run,
                 shown + "the file system of " + its_parent +
                     " has no inode left" + NoInodeAdvice(),
                 kMake);
  switch (DirectoryNameRefusal(path)) {
    case NameRefusal::kNone:
      break;
    case NameRefusal::kTooLong:
      return Fails(run, shown + "the name is longer than the system takes",
                   kMake);
    case NameRefusal::kNotTaken:
      return Fails(run,
                   shown +
                       "the system takes no directory of that name as "
                       "it stands (a device, a name ending in a dot or a "
                       "blank)",
                   kMake);
  }
  // Counted only once nothing refuses the directory. The "" then marks it as one, so that later
  // steps may write in it though it is not on disk.
  ++run->changes.inodes_taken;
  Standing(run, path, "");
  return {};
}

OperationOutcome DisposalSetTicketAside(DisposalRun* run,
                                        const std::string& ticket,
                                        const std::string& bad_ticket) {
  // The name as it stands, as a rename that never replaces sees it: "nul.bad"
  // is a file's name, not the device.
  const std::string bad_on_disk = WhereNowOnDisk(run, bad_ticket);
  // Where the run has changed nothing at the name, the disk is asked. Otherwise the records
  // decide: a file an earlier ticket puts there takes the name, and a name that is gone is free
  // although the disk still shows it.
  const bool taken = bad_on_disk == bad_ticket
                         ? NameTaken(bad_ticket) == Probe::kYes
                         : !bad_on_disk.empty();
  // A taken name is an answer of its own, not a failure, and leaves no words.
  if (taken) return DestinationTaken(OperationStep::kRename, 0);
  OperationOutcome renamed =
      MayChange(run, ParentOf(ticket), "change entries in the inbound",
                OperationStep::kRename);
  if (Done(renamed)) renamed = Hindered(run, ticket, bad_ticket);
  if (Done(renamed)) Moved(run, ticket, bad_ticket);
  return renamed;
}

OperationOutcome DisposalMoveFileNoReplace(DisposalRun* run,
                                           const std::string& from,
                                           const std::string& to) {
  // The second look catches a name that is taken although its kind comes out as nothing. It holds
  // only for a path the run has left as it is: at one that is gone, the disk would still show the
  // old entry.
  if (DisposalKindAt(run, to) != PathKind::kNothing ||
      (WhereNowOnDisk(run, to) == to && NameTaken(to) == Probe::kYes))
    return DestinationTaken(OperationStep::kRename, 0);
  const OperationOutcome moved = ForeseenMove(run, from, to);
  // Once the file has moved, words left by an earlier step, such as a directory that could not be
  // made, no longer matter.
  if (Done(moved)) run->failure = {};
  return moved;
}

TakenDestination DisposalLookAtTakenDestination(
    DisposalRun* run, const std::string& source,
    const std::string& destination) {
  const std::string from = WhereNowOnDisk(run, source),
                    to = WhereNowOnDisk(run, destination);
  // At least one of the two has no file on disk to compare: it is gone, or is a directory the run
  // makes. They then count as not the same.
  if (from.empty() || to.empty())
    return {DisposalKindAt(run, destination), Probe::kNo};
  // Both paths lead to one file on disk, so it is the same file without any look at it.
  if (PathKey(from) == PathKey(to))
    return {DisposalKindAt(run, destination), Probe::kYes};
  return LookAtTakenDestination(run->platform, from, to);
}

OperationOutcome DisposalMoveFileReplacing(DisposalRun* run,
                                           const std::string& from,
                                           const std::string& to) {
  // What stands at `to` is not asked about first: Standing simply takes its place in the records.
  // Unlike the move that never replaces, success leaves `failure` alone, and with it the flag set
  // by DisposalDestinationAsFound.
  return ForeseenMove(run, from, to);
}

OperationOutcome DisposalRemoveSecondName(DisposalRun* run,
                                          const std::string& from,
                                          const std::string& to) {
  // One entry under two spellings stays: it is the file's only name.
  if (PathKey(WhereNowOnDisk(run, from)) == PathKey(WhereNowOnDisk(run, to)))
    return {};
  const OperationOutcome removed =
      MayChange(run, ParentOf(from), "change entries in the inbound",
                OperationStep::kRemove);
  // Only the name at `from` goes. The file keeps its other name at `to`, so nothing new is
  // recorded as standing.
  if (Done(removed)) Gone(run, from);
  return removed;
}

Probe DisposalIsTwinCopy(DisposalRun* run, const std::string& source,
                         const std::string& copy) {
  const std::string from = WhereNowOnDisk(run, source),
                    to = WhereNowOnDisk(run, copy);
  if (from.empty() || to.empty()) return Probe::kNo;
  return IsTwinCopy(run->platform, from, to);
}

// Removing the source depends only on the right to change its directory, so the copy is not looked
// at.
OperationOutcome DisposalRemoveCopiedSource(DisposalRun* run,
                                            const std::string& source,
                                            const std::string& /*copy*/) {
  const OperationOutcome removed =
      MayChange(run, ParentOf(source), "change entries in the inbound",
                OperationStep::kRemove);
  if (Done(removed)) Gone(run, source);
  return removed;
}

// Must come before DisposalDeleteTicketFile, which takes its path from here.
void DisposalTakeTicket(DisposalRun* run, const std::string& ticket) {
  run->ticket = ticket;
}

OperationOutcome DisposalDeleteTicketFile(DisposalRun* run) {
  const std::string& path = run->ticket;
  OperationOutcome deleted =
      MayChange(run, ParentOf(path), "change entries in the inbound",
                OperationStep::kRemove);
  // With nothing on disk behind the name there is nothing to ask the system about, and the name is
  // just recorded as gone.
  const std::string on_disk = WhereNowOnDisk(run, path);
  if (Done(deleted) && !on_disk.empty()) {
    switch (WhatHindersDeleting(on_disk, &deleted)) {
      case MoveHindrance::kNone:
        // The outcome was lent to the look above; it is reset so that the ticket is recorded as
        // gone below.
        deleted = {};
        break;
      case MoveHindrance::kDestinationOpen:
        return Fails(run,
                     Shown(path) +
                         " is open in another program, which keeps it from "
                         "being deleted",
                     deleted.step);
      case MoveHindrance::kDestinationRefused:
        return Fails(run, "you may not delete " + Shown(path) + OwnedBy(path),
                     deleted.step);
      case MoveHindrance::kCannotTell:
        return Fails(run, CannotTell(Shown(path)), deleted.step);
      case MoveHindrance::kWriter:
      case MoveHindrance::kOpenRefused:
      case MoveHindrance::kLeaseNotPermitted:
      case MoveHindrance::kUnreadable:
      case MoveHindrance::kImmutable:
      case MoveHindrance::kStickyInbound:
      case MoveHindrance::kNoRoom:
      case MoveHindrance::kNoInode:
      case MoveHindrance::kNotAFile:
      case MoveHindrance::kDestinationNotAFile:
      case MoveHindrance::kPathTooLong:
      case MoveHindrance::kDestinationLinkToNothing:
      case MoveHindrance::kDestinationLinkToNothingMayBeCopied:
        break;
    }
  }
  if (Done(deleted)) Gone(run, path);
  return deleted;
}

std::string DisposalPathAsFound(DisposalRun* run, const std::string& path,
                                size_t first) {
  // Asked where `path` as it stands finds nothing.
  const std::string spelled = SpelledByTheRun(run, path);
  if (!spelled.empty()) return spelled;
  // The run's own spelling has been tried by now. A search of the disk would still find the entry
  // that is foreseen to be gone, so the path is given back as asked.
  if (run->changes.gone.count(PathKey(path)) != 0) return path;
  return PathAsFound(run->platform, path, first);
}

std::string DisposalDestinationAsFound(DisposalRun* run,
                                       const std::string& destination) {
  // The exact spelling first, as the run's listing gives it.
  if (run->changes.standing.count(PathKey(destination)) != 0)
    return destination;
  // A name that is gone is still on disk, so neither look at the disk below is made for it. What
  // remains is a spelling the run put there in another case, or else the path as given.
  const bool gone = run->changes.gone.count(PathKey(destination)) != 0;
  if (!gone && KindAt(run->platform, destination) != PathKind::kNothing)
    return destination;
  const std::string spelled = SpelledByTheRun(run, destination);
  if (!spelled.empty()) {
    // Set before the move is tried; Fails carries it over, so a failure can still tell that the
    // run might file beside this entry.
    if (PastNotedEntries(run, spelled)) run->failure.past_noted_entries = true;
    return spelled;
  }
  return gone ? destination : DestinationAsFound(run->platform, destination);
}

// What the run makes stands in the foresight already.
void DisposalNoteNewEntry(DisposalRun*, const std::string&) {}

std::string DisposalSpellingAt(DisposalRun* run, const std::string& path) {
  const std::string spelled = SpelledByTheRun(run, path);
  // A spelling under the same folded key may belong to a different file where case matters. It is
  // used only if `path` itself stands: where keys ignore case, "area/FILE.ZIP" then gives
  // "File.zip" for an entry made as "area/File.zip".
  if (spelled.empty() || run->changes.standing.count(PathKey(path)) == 0)
    return SpellingAt(path);
  return spelled.substr(DirectoryOfPath(spelled).size());
}

Probe DisposalCameDuringRun(DisposalRun* run, const std::string& path) {
  // Whatever the run puts at a path came during the run, though the disk does not show it yet.
  if (run->changes.standing.count(PathKey(path)) != 0) return Probe::kYes;
  return CameDuringRun(run->platform, path);
}

Probe DisposalFilesHoldTheSameBytes(DisposalRun* run, const std::string& a,
                                    const std::string& b) {
  // A move leaves the bytes as they are, so the files are compared where they are now. A path with
  // no file behind it equals nothing, not even another such path.
  const std::string first = WhereNowOnDisk(run, a),
                    second = WhereNowOnDisk(run, b);
  if (first.empty() || second.empty()) return Probe::kNo;
  return FilesHoldTheSameBytes(run->platform, first, second);
}

PlatformRun* DisposalPlatformRun(DisposalRun* run) { return run->platform; }
