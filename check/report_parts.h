// The parts of the check companion's report, one file each: the words of the
// report, the setup (profile and directories), the mailer, the tickets a run
// meets, the tickets set aside, and the names runs left behind.
#pragma once

#include <string>
#include <vector>

#include "check/ticket_claims.h"
#include "platform/check_platform.h"
#include "ticket/ticket_disposal.h"
#include "ticket/ticket_reader.h"

// The report as it grows, and how many of its lines need the sysop.
struct Report {
  std::string text;
  int needs_sysop = 0;
  // Each line that needs the sysop, after the last line of the report that
  // it belongs to ("Inbound (input): /x/in/: it lacks its trailing /..."),
  // for KOB_tic-check --run.
  std::vector<std::string> problems;
  std::string heading;  // the last line of the report not indented
  // Set where unsecure sessions deliver into the profile's input: what to
  // change in the mailer's configuration.
  std::string unsafe_inbound;
};

void Line(Report* report, const std::string& line);
// A line that needs the sysop, marked so that it is found in a long report.
void Problem(Report* report, const std::string& line);
// The same, for a line about `subject`, an entry of the list it stands in:
// the report shows the subject on the line before, the trace's setup line
// names it.
void ProblemAbout(Report* report, const std::string& subject,
                  const std::string& line);
// Names as they are, but a control character cannot reach the terminal.
std::string Shown(const std::string& text);
// Text from outside in double quotes, with `"`, `\` and control characters
// escaped (`\"`, `\\`, `\x1B`); bytes from 0x80 up stay as they are, the
// letters of the code pages in use.
std::string Quoted(const std::string& text);
// The same, appended to `*out`.
void AppendQuoted(std::string* out, const std::string& text);
// A ticket line's name, shown in double quotes, or "(no line)".
std::string QuotedLine(bool has_line, const std::string& value);

// The user the check runs as against the inbound's owner: the superuser
// takes the owner's identity, so that what follows is foreseen for the runs.
void ReportUser(Report* report, const std::string& inbound);
// Whether `text` begins with a UTF-16 byte order mark, either way round.
bool IsUtf16Text(const std::string& text);
// Whether a run reads the profile `file` (a plain file, within the bytes a
// run reads, and in UTF-16 only where the run's reader takes it); else it
// takes the built-in paths.
bool ARunReadsProfile(const TextFile& file);
// The profile a run reads, and one of the two paths it names.
void ReportProfile(Report* report);
void ReportDirectory(Report* report, const std::string& label,
                     const std::string& key, const std::string& path);
// Each directory (or link to one) under the file-echo directory, by path.
std::vector<std::string> AreaDirectoriesIn(const RunPaths& paths);
// Area directories a run as this user cannot file into.
void ReportAreaDirectories(Report* report, const RunPaths& paths);
// The mailer's inbounds against the profile's input, and whether binkd runs
// KOB_tic and may write its log, from the configuration at `config` ("" for
// the one the system keeps). Gives binkd's unsecure inbound where it is a
// directory other than the input, else "".
std::string ReportMailer(Report* report, const RunPaths& paths,
                         const std::string& config);
// What a run would do with one ticket it meets.
enum class Foreseen {
  kFiled,
  kSetAside,
  kWaits,
  kStopsTheRun,
  kNotReached,
  kPassedOver,
  kCannotTell,  // a look at what a step needs failed
};
// Its words in the report: "filed", "set aside", "waits", "stops the run",
// "not reached", "passed over", "cannot tell".
std::string ForeseenWords(Foreseen foreseen);
struct Prediction {
  Foreseen category = Foreseen::kNotReached;
  std::string why;
  bool needs_sysop = false;
};
enum class Meeting {
  kPassedOver,   // fails the attribute test
  kNotReached,   // after a ticket that stops the run
  kStopsTheRun,  // cannot be read
  kRead,         // read, then disposed of as `prediction` says
};
struct TicketForecast {
  std::string ticket_name;
  Meeting meeting = Meeting::kRead;
  int read_error = 0;  // the platform's code, when it stops the run
  TicketFacts facts;
  Disposal disposal;         // what the run will do, when it reads it
  std::string file_ends_at;  // where the data file will stand, when filed
  Prediction prediction;
  TicketClaims claims;  // the ticket's Size, Crc and Desc
  // Where a file to be filed is not what its ticket says, in words.
  std::string differs;
};
// Every ticket a run would meet now, in the order the run meets it.
std::vector<TicketForecast> ForeseeRun(PlatformRun* platform,
                                       const RunPaths& paths);
void ReportTickets(Report* report, PlatformRun* platform,
                   const RunPaths& paths);
// Whether the walk over the .bad tickets renames back those whose file has
// arrived (never onto a ticket), and how.
enum class RenameBack {
  kNo,
  // Holding the run's lock from then until the check ends, so that no run
  // meets a ticket half renamed.
  kHoldingTheLock,
  // By a process that holds the run's lock already, for its own run.
  kLockHeld,
};
// What the walk found of one .bad ticket, and did with it.
enum class BadTicketState {
  kUnreadable,
  kCannotBeFiled,    // its lines, or its file not (yet) in the inbound
  kOtherCaseInArea,  // its area holds a file of a name differing only in case
  // A ticket in the inbound (or a .bad ticket before it, renamed back or to
  // be) names its file too, in any case: renamed back, it could be filed
  // with that ticket's file.
  kNamedByAnotherTicket,
  // A ticket in the inbound cannot be read, and may name its file.
  kAnotherTicketUnreadable,
  kArrived,  // its file has arrived: not renamed back (kNo)
  kRenamedBack,
  kTicketNameTaken,
  kRenameFailed,
};
struct BadTicket {
  std::string name;         // as the search gave it
  std::string ticket_name;  // the name it is renamed back to
  BadTicketState state = BadTicketState::kUnreadable;
  int read_error = 0;  // kUnreadable: the platform's code
  TicketFacts facts;
  Decision decision;   // why it cannot be filed (kCannotBeFiled)
  std::string source;  // its data file, as found in the inbound
  // Where the decision is to wait: what stands in the way, the area or the
  // file.
  std::string waits_on;
  std::string other_case;  // kOtherCaseInArea: the file in the area
  // kNamedByAnotherTicket, kAnotherTicketUnreadable: that ticket's name.
  std::string other_ticket;
};
// Every .bad ticket in the inbound, in the order the search gives them.
// Before the first whose file has arrived is renamed back (or said to be
// renameable), the tickets in the inbound are read once, as a run reads
// them, for the files they name.
// Judged by DisposeTicket's looks (LookBeforeDisposing), with `run`.
std::vector<BadTicket> WalkBadTickets(DisposalRun* run, const RunPaths& paths,
                                      RenameBack rename);
// The .bad tickets, and what became of each.
void ReportBadTickets(Report* report, DisposalRun* run, const RunPaths& paths,
                      RenameBack rename);

// The names runs made for themselves and left behind, in the inbound and
// the area directories: a file held aside that may exist nowhere else is
// marked. Then the data files in the inbound that no ticket names (marked
// after a day), and what `unsecure_inbound` (binkd's, when it is another
// directory than the input; "" for none) holds.
void ReportLeftovers(Report* report, const RunPaths& paths,
                     const std::string& unsecure_inbound);

// For the check's report, names as they are (Shown); for the trace, every
// name from outside Quoted.
enum class Wording { kReport, kTrace };
// Why a ticket is set aside, in words; of one that lacks a line, whether
// the ticket at `ticket` has it in another case, which a run does not read.
std::string SetAsideWhy(Reason reason, const std::string& source,
                        const TicketFacts& facts, const std::string& ticket,
                        Wording wording = Wording::kReport);
// Why a ticket waits on what stands at `path`, in words.
std::string WaitWhy(Reason reason, const std::string& path,
                    Wording wording = Wording::kReport);
