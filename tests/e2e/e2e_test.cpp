// Runs the real program, natively and as KOB_tic.exe under Wine, on real
// directories, and checks the whole tree afterwards, the exact bytes on
// standard output and the exit status.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "harness.h"

using namespace e2e;
using namespace std::string_literals;

namespace {

enum class Only { kBoth, kNative, kWindows };

int System(const std::string& command) {
  return Finish(Spawn({"/bin/sh", "-c", command + " >/dev/null 2>&1"}, {}, {}))
      .status;
}

struct Scenario {
  std::string name;
  std::vector<Node> before;
  // The whole sandbox afterwards; none: as before.
  std::optional<std::vector<Node>> after;
  // The message line of the error report; none: "ok".
  std::optional<std::string> report;
  int status = 0;
  Only only = Only::kBoth;
  // "{in}", "{out}", "{root}" become the program's own paths, "{sep}" its
  // separator; none: no profile at all.
  std::optional<std::string> profile = kStandardProfile;
  std::vector<std::string> args;
  Output output = Output::kCaptured;
  std::string held_open;       // a file another process has open (for writing)
  bool default_paths = false;  // Windows: the sandbox is c:\mail
  // The inbound on /dev/shm, so that every move crosses file systems.
  bool inbound_in_memory = false;
  Holding holding = Holding::kWriting;  // how `held_open` is held
  // The program runs as this user (the tests must run as root); under Wine
  // with a prefix of the user's own.
  std::string user;
  // Files given one and the same modification time, as a copy keeps its
  // source's.
  std::vector<std::string> same_time;
  // The order in which the run meets the tickets (the system's) decides the
  // tree and the output: only the check's foresight is held against the run.
  bool order_free = false;
  // With `user`: the sandbox is that user's, but for these paths.
  bool tree_to_user = false;
  std::vector<std::string> kept_by_root;
  // Native: permission bits set once laid.
  std::vector<std::pair<std::string, mode_t>> modes;
  // Native: files with the immutable flag (chattr +i).
  std::vector<std::string> immutable;
  // Native: the file echo is a file system of this many KiB of its own,
  // and of this many inodes where not 0.
  int file_echo_kib = 0;
  int file_echo_inodes = 0;
  // Each first path, laid as a file, becomes a second name (a hard link) of
  // the second.
  std::vector<std::pair<std::string, std::string>> hard_links;
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {.name = "TypicalRun",
       .before = {Dir("in"), Dir("out"),
                  File("in/ab12.tic", Tic("FIDO.NEWS", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "news")}}},
      {.name = "LfLinesAndUpperCaseTicket",
       .before = {Dir("in"), Dir("out"),
                  File("in/CD34.TIC", "Area FIDO.NEWS\nFile NEWS.ZIP\n\x1A"),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "news")}}},
      {.name = "ReplacesOlderCopy",
       .before = {Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "old"),
                  File("in/ab12.tic", Tic("FIDO.NEWS", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "new")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "new")}}},
      {.name = "MissingFileSetsTicketAside",
       .before = {Dir("in"), Dir("out"),
                  File("in/ab12.TIC", Tic("FIDO.NEWS", "NEWS.ZIP"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("in/ab12.bad", Tic("FIDO.NEWS", "NEWS.ZIP"))}}},
      {.name = "BadNameTakenKeepsTicket",
       .before = {Dir("in"), Dir("out"),
                  File("in/ab12.tic", Tic("A", "GONE.ZIP")),
                  File("in/ab12.bad", "earlier")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/ab12.tic", Tic("A", "GONE.ZIP")),
                  File("in/ab12.bad", "earlier")}}},
      {.name = "UnsafeFileNamesAreSetAside",
       .before = {Dir("in"), Dir("out"), File("x", "outside"), Dir("in/a"),
                  File("in/a/b", "deep"), Dir("in/sub"),
                  File("in/u1.tic", Tic("U", "..\\x")),
                  File("in/u2.tic", Tic("U", "c:x")),
                  File("in/u3.tic", Tic("U", "a/b")),
                  File("in/u4.tic", Tic("U", "")),
                  File("in/u5.tic", Tic("U", "sub")),
                  File("in/u6.tic", Tic("U", "../x"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/U"), File("x", "outside"),
                  Dir("in/a"), File("in/a/b", "deep"), Dir("in/sub"),
                  File("in/u1.bad", Tic("U", "..\\x")),
                  File("in/u2.bad", Tic("U", "c:x")),
                  File("in/u3.bad", Tic("U", "a/b")),
                  File("in/u4.bad", Tic("U", "")),
                  File("in/u5.bad", Tic("U", "sub")),
                  File("in/u6.bad", Tic("U", "../x"))}}},
      {.name = "EmptyAreaFilesIntoTheFileEchoDirectory",
       .before = {Dir("in"), Dir("out"), File("in/e.tic", Tic("", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), File("out/NEWS.ZIP", "news")}}},
      {.name = "NestedAreaNeedsItsParent",
       .before = {Dir("in"), Dir("out"), Dir("out/ECHO"),
                  File("in/n1.tic", Tic("FIDO{sep}NEWS", "F1")),
                  File("in/F1", "one"),
                  File("in/n2.tic", Tic("ECHO{sep}SUB", "F2")),
                  File("in/F2", "two")},
       .after = {{Dir("in"), Dir("out"), Dir("out/ECHO"), Dir("out/ECHO/SUB"),
                  File("out/ECHO/SUB/F2", "two"),
                  File("in/n1.tic", Tic("FIDO{sep}NEWS", "F1")),
                  File("in/F1", "one")}}},
      // A file where the area directory belongs: a ticket whose file is
      // there waits, one whose file is missing is set aside all the same.
      {.name = "FileInTheAreasPlace",
       .before = {Dir("in"), Dir("out"), File("out/A", "in the way"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data"),
                  File("in/m.tic", Tic("A", "GONE"))},
       .after = {{Dir("in"), Dir("out"), File("out/A", "in the way"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data"),
                  File("in/m.bad", Tic("A", "GONE"))}}},
      {.name = "ReadOnlyOlderCopyKeepsTicketAndFile",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  ReadOnlyFile("out/A/F", "old"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "new")}},
      {.name = "DirectoryInTheWayKeepsTicketAndFile",
       .before = {Dir("in"), Dir("out"), Dir("out/A"), Dir("out/A/F"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "new")}},
      {.name = "ReadOnlyTicketIsDeletedOnceFiled",
       .before = {Dir("in"), Dir("out"),
                  ReadOnlyFile("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/F", "data")}}},
      {.name = "TicketLackingALineIsSetAside",
       .before = {Dir("in"), Dir("out"), File("in/noarea.tic", "File F\r\n"),
                  File("in/nofile.tic", "Area A\r\n"), File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/noarea.bad", "File F\r\n"),
                  File("in/nofile.bad", "Area A\r\n"), File("in/F", "data")}}},
      {.name = "NulInANameIsSetAsideWithNothingMade",
       .before = {Dir("in"), Dir("out"),
                  File("in/n1.tic", "Area A\0B\r\nFile F\r\n"s),
                  File("in/n2.tic", "Area C\r\nFile F\0G\r\n"s),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"),
                  File("in/n1.bad", "Area A\0B\r\nFile F\r\n"s),
                  File("in/n2.bad", "Area C\r\nFile F\0G\r\n"s),
                  File("in/F", "data")}}},
      {.name = "HiddenTicketIsHandled",
       .before = {Dir("in"), Dir("out"), File("in/.h.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/F", "data")}}},
      {.name = "DirectoryTicketEndsTheRun",
       .before = {Dir("in"), Dir("out"), Dir("in/x.tic")},
       .report = "File access denied",
       .status = 1},
      {.name = "SearchPrefixWithoutSeparator",
       .before = {Dir("in"), File("inx.tic", Tic("A", "F"))},
       .report = "File not found",
       .status = 1,
       .profile = "[paths]\r\ninput={root}in\r\noutput={out}\r\n"},
      {.name = "TicketHeldOpenForWriting",
       .before = {Dir("in"), Dir("out"), File("in/ab12.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .report = "I/O error 32",
       .status = 1,
       .held_open = "in/ab12.tic"},
      // Windows: a reader that lets others read but not delete the ticket:
      // its file is filed, and the ticket stays for the next run.
      {.name = "TicketHeldByAReaderStaysWhenItsFileIsFiled",
       .before = {Dir("in"), Dir("out"), File("in/ab12.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), File("in/ab12.tic", Tic("A", "F")),
                  Dir("out/A"), File("out/A/F", "data")}},
       .only = Only::kWindows,
       .held_open = "in/ab12.tic",
       .holding = Holding::kReading},
      {.name = "EmptyInbound", .before = {Dir("in"), Dir("out")}},
      {.name = "MissingInbound", .before = {Dir("out")}},
      {.name = "ArgumentsAreIgnored",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/F", "data")}},
       .args = {"--help", "/?", "t.tic"}},
      {.name = "OkOnAFullDeviceFails",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/F", "data")}},
       .status = 1,
       .output = Output::kDevFull},
      {.name = "OkWithNoStandardOutputFails",
       .before = {Dir("in"), Dir("out")},
       .status = 1,
       .output = Output::kClosed},
      {.name = "ProfileWithOnlyInput",
       .before = {Dir("in"), File("in/t.tic", Tic("A", "GONE"))},
       .after = {{Dir("in"), File("in/t.bad", Tic("A", "GONE"))}},
       .profile = "[paths]\r\ninput={in}\r\n"},
      {.name = "NoProfileUsesTheDefaults",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .only = Only::kNative,
       .profile = std::nullopt},
      {.name = "NoProfileUsesTheDefaults",
       .before = {Dir("in"), Dir("out"),
                  File("in/ab12.tic", Tic("FIDO.NEWS", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/NEWS.ZIP", "news")}},
       .only = Only::kWindows,
       .profile = std::nullopt,
       .default_paths = true},
      {.name = "ShortNameMatchIsHandled",
       .before = {Dir("in"), Dir("out"), File("in/x.ticket", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/F", "data")}},
       .only = Only::kWindows},
      {.name = "LinksAndFifosArePassedOver",
       .before = {Dir("in"), Dir("out"), File("in/real", Tic("A", "F")),
                  File("in/F", "data"), Link("in/l.tic", "real"),
                  Fifo("in/p.tic")},
       .only = Only::kNative},
      {.name = "DataFileThatIsALinkIsNotFiled",
       .before = {Dir("in"), Dir("out"), File("target", "data"),
                  Link("in/F", "../target"), File("in/t.tic", Tic("A", "F"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("target", "data"),
                  Link("in/F", "../target"), File("in/t.bad", Tic("A", "F"))}}},
      // Under Wine a link to a file looks like the file; read, a ticket that
      // is a link would be its target, deleted once filed.
      {.name = "TicketThatIsALinkIsPassedOver",
       .before = {Dir("in"), Dir("out"), File("real.tic", Tic("A", "G")),
                  Link("in/l.tic", "../real.tic"), File("in/G", "data")},
       .only = Only::kWindows},
      // Hostile tickets: nothing crashes, nothing leaves the two directories.
      {.name = "BinaryGarbageAndEmptyTicketsAreSetAside",
       .before = {Dir("in"), Dir("out"),
                  File("in/g.tic", "\0\xff\x1b[2J\x7f\x80garbage\r\0 Area"s),
                  File("in/e.tic", "")},
       .after = {{Dir("in"), Dir("out"),
                  File("in/g.bad", "\0\xff\x1b[2J\x7f\x80garbage\r\0 Area"s),
                  File("in/e.bad", "")}}},
      {.name = "OverlongNames",
       .before = {Dir("in"), Dir("out"),
                  File("in/l1.tic", Tic(std::string(300, 'a'), "F1")),
                  File("in/F1", "one"),
                  File("in/l2.tic", Tic("A", std::string(300, 'f')))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/l1.tic", Tic(std::string(300, 'a'), "F1")),
                  File("in/F1", "one"),
                  File("in/l2.bad", Tic("A", std::string(300, 'f')))}},
       .only = Only::kNative},
      // Longer than any Windows path (259): the line counts as lacking.
      {.name = "OverlongNames",
       .before = {Dir("in"), Dir("out"),
                  File("in/l1.tic", Tic(std::string(260, 'a'), "F1")),
                  File("in/F1", "one"),
                  File("in/l2.tic", Tic("A", std::string(260, 'f')))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/l1.bad", Tic(std::string(260, 'a'), "F1")),
                  File("in/F1", "one"),
                  File("in/l2.bad", Tic("A", std::string(260, 'f')))}},
       .only = Only::kWindows},
      {.name = "NamesWithSpacesAndShellCharacters",
       .before = {Dir("in"), Dir("out"),
                  File("in/s1.tic", Tic("MY AREA", "my file.zip")),
                  File("in/my file.zip", "spaces"),
                  File("in/s2.tic", Tic("$(touch x);`y`&", "a;b$c'd(e)!.zip")),
                  File("in/a;b$c'd(e)!.zip", "shell")},
       .after = {{Dir("in"), Dir("out"), Dir("out/MY AREA"),
                  File("out/MY AREA/my file.zip", "spaces"),
                  Dir("out/$(touch x);`y`&"),
                  File("out/$(touch x);`y`&/a;b$c'd(e)!.zip", "shell")}}},
      {.name = "CharactersWindowsForbids",
       .before = {Dir("in"), Dir("out"),
                  File("in/w.tic", Tic("ab", "x<y>\"z*?")),
                  File("in/x<y>\"z*?", "odd")},
       .after = {{Dir("in"), Dir("out"), Dir("out/ab"),
                  File("out/ab/x<y>\"z*?", "odd")}},
       .only = Only::kNative},
      // An area name that Windows would change on the way (a trailing blank
      // dropped) or could not make: set aside on both platforms, with no
      // directory made. Windows made "FOO" for "FOO " and then waited for
      // ever, and under Wine "X:Y" was made and filed into.
      {.name = "AreaNamesWindowsWouldChangeAreSetAside",
       .before = {Dir("in"), Dir("out"), Dir("out/FIDO"),
                  File("in/a1.tic", Tic("FOO ", "F1")), File("in/F1", "1"),
                  File("in/a2.tic", Tic("X:Y", "F2")), File("in/F2", "2"),
                  File("in/a3.tic", Tic("FOO::$DATA", "F3")),
                  File("in/F3", "3"), File("in/a4.tic", Tic("A|B", "F4")),
                  File("in/F4", "4"),
                  File("in/a5.tic", Tic("FIDO{sep}NEWS ", "F5")),
                  File("in/F5", "5"), File("in/a6.tic", Tic("NUL", "F6")),
                  File("in/F6", "6")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO"),
                  File("in/a1.bad", Tic("FOO ", "F1")), File("in/F1", "1"),
                  File("in/a2.bad", Tic("X:Y", "F2")), File("in/F2", "2"),
                  File("in/a3.bad", Tic("FOO::$DATA", "F3")),
                  File("in/F3", "3"), File("in/a4.bad", Tic("A|B", "F4")),
                  File("in/F4", "4"),
                  File("in/a5.bad", Tic("FIDO{sep}NEWS ", "F5")),
                  File("in/F5", "5"), File("in/a6.bad", Tic("NUL", "F6")),
                  File("in/F6", "6")}}},
      {.name = "HighBitBytesPassUnconverted",
       .before = {Dir("in"), Dir("out"),
                  File("in/h.tic", Tic("\xC4rea", "\xE9t\xE9.zip")),
                  File("in/\xE9t\xE9.zip", "8-bit")},
       .after = {{Dir("in"), Dir("out"), Dir("out/\xC4rea"),
                  File("out/\xC4rea/\xE9t\xE9.zip", "8-bit")}},
       .only = Only::kNative},
      {.name = "DotsAsAreaAndFileNames",
       .before = {Dir("in"), Dir("out"), File("in/d1.tic", Tic(".", "F1")),
                  File("in/F1", "one"), File("in/d2.tic", Tic("..", "F2")),
                  File("in/F2", "two"), File("in/d3.tic", Tic("X", ".")),
                  File("in/d4.tic", Tic("X", ".."))},
       .after = {{Dir("in"), Dir("out"), Dir("out/_"), File("out/_/F1", "one"),
                  Dir("out/__"), File("out/__/F2", "two"), Dir("out/X"),
                  File("in/d3.bad", Tic("X", ".")),
                  File("in/d4.bad", Tic("X", ".."))}}},
      {.name = "AreasThatTryToLeave",
       .before = {Dir("in"), Dir("out"),
                  File("in/a1.tic", Tic("..{sep}..{sep}escape", "F1")),
                  File("in/F1", "one"),
                  File("in/a2.tic", Tic("{sep}abs", "F2")),
                  File("in/F2", "two")},
       .after = {{Dir("in"), Dir("out"),
                  File("in/a1.tic", Tic("..{sep}..{sep}escape", "F1")),
                  File("in/F1", "one"), Dir("out/abs"),
                  File("out/abs/F2", "two")}}},
      {.name = "DeviceNames",
       .before = {Dir("in"), Dir("out"), File("in/v1.tic", Tic("A", "NUL")),
                  File("in/v2.tic", Tic("A", "CON")),
                  File("in/v3.tic", Tic("COM1", "F3")), File("in/F3", "three")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/v1.bad", Tic("A", "NUL")),
                  File("in/v2.bad", Tic("A", "CON")),
                  File("in/v3.bad", Tic("COM1", "F3")),
                  File("in/F3", "three")}},
       .only = Only::kWindows},
      // The area directory is the inbound itself: the file is already where
      // it belongs, and stays.
      {.name = "AreaDirectoryIsTheInbound",
       .before = {Dir("in"), Dir("out"),
                  File("in/t.tic", Tic("in", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), File("in/NEWS.ZIP", "news")}},
       .profile = "[paths]\r\ninput={in}\r\noutput={root}\r\n"},
      {.name = "AreaDirectoryIsTheInboundWithAReadOnlyFile",
       .before = {Dir("in"), Dir("out"),
                  File("in/t.tic", Tic("in", "NEWS.ZIP")),
                  ReadOnlyFile("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), ReadOnlyFile("in/NEWS.ZIP", "news")}},
       .profile = "[paths]\r\ninput={in}\r\noutput={root}\r\n"},
      {.name = "AreaDirectoryIsTheInboundInOtherCase",
       .before = {Dir("in"), Dir("out"),
                  File("in/t.tic", Tic("IN", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), Dir("out"), File("in/NEWS.ZIP", "news")}},
       .profile = "[paths]\r\ninput={in}\r\noutput={root}\r\n"},
      {.name = "InboundIsTheFileEchoWithAnEmptyArea",
       .before = {Dir("in"), File("in/t.tic", Tic("", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), File("in/NEWS.ZIP", "news")}},
       .profile = "[paths]\r\ninput={in}\r\noutput={in}\r\n"},
      // Names that differ only in letter case find each other, as on
      // Windows: a new file gets the ticket's spelling, an existing area
      // and an older copy keep their own.
      {.name = "CaseFileDeliveredInOtherCase",
       .before = {Dir("in"), Dir("out"),
                  File("in/t.tic", Tic("A", "Mixed.Zip")),
                  File("in/mixed.ZIP", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/Mixed.Zip", "data")}}},
      {.name = "CaseAreaInOtherCase",
       .before = {Dir("in"), Dir("out"), Dir("out/fido_utils"),
                  File("in/t1.tic", Tic("FIDO.UTILS", "F1")),
                  File("in/F1", "1"),
                  File("in/t2.tic", Tic("Fido.Utils", "F2")),
                  File("in/F2", "2"), File("in/t3.tic", Tic("NEW.AREA", "F3")),
                  File("in/F3", "3")},
       .after = {{Dir("in"), Dir("out"), Dir("out/fido_utils"),
                  File("out/fido_utils/F1", "1"),
                  File("out/fido_utils/F2", "2"), Dir("out/NEW_AREA"),
                  File("out/NEW_AREA/F3", "3")}}},
      {.name = "CaseNestedAreaInOtherCase",
       .before = {Dir("in"), Dir("out"), Dir("out/echo"), Dir("out/echo/sub"),
                  File("in/t1.tic", Tic("ECHO{sep}SUB", "F1")),
                  File("in/F1", "1"),
                  File("in/t2.tic", Tic("Echo{sep}New", "F2")),
                  File("in/F2", "2")},
       .after = {{Dir("in"), Dir("out"), Dir("out/echo"), Dir("out/echo/sub"),
                  File("out/echo/sub/F1", "1"), Dir("out/echo/New"),
                  File("out/echo/New/F2", "2")}}},
      {.name = "CaseOlderCopyReplacedUnderItsOwnSpelling",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/older.zip", "old"),
                  File("in/t.tic", Tic("A", "OLDER.ZIP")),
                  File("in/Older.Zip", "new")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/older.zip", "new")}}},
      {.name = "CaseReadOnlyOlderCopyInOtherCaseWaits",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  ReadOnlyFile("out/A/older.zip", "old"),
                  File("in/t.tic", Tic("A", "OLDER.ZIP")),
                  File("in/OLDER.ZIP", "new")}},
      // Two entries that differ only in case: the exact one is taken, and
      // only it is replaced. Only a Linux directory holds such twins; under
      // Wine the check takes names as Windows does, one name for both.
      {.name = "CaseExactSpellingWins",
       .before = {Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  Dir("out/fido_news"), File("out/fido_news/F", "old lower"),
                  File("out/fido_news/f", "another"),
                  File("in/t1.tic", Tic("FIDO.NEWS", "F")),
                  File("in/F", "upper"),
                  File("in/t2.tic", Tic("fido.news", "f")),
                  File("in/f", "lower")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/F", "upper"), Dir("out/fido_news"),
                  File("out/fido_news/F", "old lower"),
                  File("out/fido_news/f", "lower")}},
       .only = Only::kNative},
      // Neither spelling is the ticket's: the first in byte order, natively
      // (under Wine whichever the directory gives first).
      {.name = "CaseSeveralMatchesTakeTheFirstInByteOrder",
       .before = {Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  Dir("out/fido_news"),
                  File("in/t.tic", Tic("Fido.News", "Three.Zip")),
                  File("in/THREE.ZIP", "upper"), File("in/three.zip", "lower")},
       .after = {{Dir("in"), Dir("out"), Dir("out/FIDO_NEWS"),
                  File("out/FIDO_NEWS/Three.Zip", "upper"),
                  Dir("out/fido_news"), File("in/three.zip", "lower")}},
       .only = Only::kNative},
      {.name = "CaseFileMissingInEveryCaseIsSetAside",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "GONE.ZIP")),
                  File("in/GONE.ZI", "another")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.bad", Tic("A", "GONE.ZIP")),
                  File("in/GONE.ZI", "another")}}},
      // Each pair of names below shares the hash a listing keeps of a name
      // in one case: an entry found by the hash alone is not the file.
      {.name = "CaseNameOfTheSameHashIsAnotherFile",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/c124021.zip", "another"),
                  File("in/t1.tic", Tic("A", "C107439.ZIP")),
                  File("in/c69383.zip", "another"),
                  File("in/t2.tic", Tic("A", "C142590.ZIP")),
                  File("in/C142590.ZIP", "new")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/c124021.zip", "another"),
                  File("out/A/C142590.ZIP", "new"),
                  File("in/t1.bad", Tic("A", "C107439.ZIP")),
                  File("in/c69383.zip", "another")}},
       .only = Only::kNative},
      // An area and an older copy in another case across file systems.
      {.name = "CaseAcrossFileSystemsOlderCopyReplaced",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/older.zip", "old"),
                  File("in/t.tic", Tic("a", "OLDER.ZIP")),
                  File("in/older.ZIP", "new")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/older.zip", "new")}},
       .inbound_in_memory = true},
      // Every move below crosses file systems.
      {.name = "AcrossFileSystemsReplacesOlderCopy",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/NEWS.ZIP", "old"),
                  File("in/t.tic", Tic("A", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "new")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/NEWS.ZIP", "new")}},
       .inbound_in_memory = true},
      {.name = "AcrossFileSystemsReadOnlyOlderCopyStays",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  ReadOnlyFile("out/A/F", "old"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "new")},
       .inbound_in_memory = true},
      {.name = "AcrossFileSystemsReadOnlyFileIsFiled",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  ReadOnlyFile("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  ReadOnlyFile("out/A/F", "data")}},
       .inbound_in_memory = true},
      {.name = "AcrossFileSystemsFileStillBeingWrittenWaits",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "half")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "half")}},
       .held_open = "in/F",
       .inbound_in_memory = true},
      // A run stopped after a copy got its final name and before its source
      // went leaves a read-only copy (it took the source's attributes) in
      // the way of the next run: a read-only twin of a read-only source, of
      // its size, time and bytes, is the filed file, and the source goes.
      // A twin of another time, or of a writable source, is an older copy
      // and stays.
      {.name = "ReadOnlyTwinLeftByAStoppedCopyIsTheFiledFile",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  ReadOnlyFile("out/A/F", "data"), ReadOnlyFile("in/F", "data"),
                  File("in/t1.tic", Tic("A", "F")),
                  ReadOnlyFile("out/A/G", "data"), ReadOnlyFile("in/G", "data"),
                  File("in/t2.tic", Tic("A", "G")),
                  ReadOnlyFile("out/A/H", "data"), File("in/H", "data"),
                  File("in/t3.tic", Tic("A", "H"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  ReadOnlyFile("out/A/F", "data"),
                  ReadOnlyFile("out/A/G", "data"), ReadOnlyFile("in/G", "data"),
                  File("in/t2.tic", Tic("A", "G")),
                  ReadOnlyFile("out/A/H", "data"), File("in/H", "data"),
                  File("in/t3.tic", Tic("A", "H"))}},
       .inbound_in_memory = true,
       .same_time = {"out/A/F", "in/F", "in/G", "out/A/H", "in/H"}},
      // That rule is the data file's alone: a ticket whose .bad name is
      // taken by its read-only twin keeps its name, and is never deleted.
      {.name = "ReadOnlyTwinOfTheBadNameKeepsTheTicket",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "GONE")),
                  ReadOnlyFile("in/t.bad", Tic("A", "GONE"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "GONE")),
                  ReadOnlyFile("in/t.bad", Tic("A", "GONE"))}},
       .same_time = {"in/t.tic", "in/t.bad"}},
      // Files named like the temporaries of earlier versions are files like
      // any other.
      {.name = "FilesNamedLikeATemporary",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/.KOB_tic.part", "filed earlier"),
                  File("in/t1.tic", Tic("A", "F")), File("in/F", "data"),
                  File("in/t2.tic", Tic("B", ".KOB_tic.part")),
                  File("in/.KOB_tic.part", "named so")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/.KOB_tic.part", "filed earlier"),
                  File("out/A/F", "data"), Dir("out/B"),
                  File("out/B/.KOB_tic.part", "named so")}},
       .inbound_in_memory = true},
      // A ticket still being written cannot be told from a whole one when
      // the program may not lease it: it is not read.
      {.name = "TicketOfAnotherOwnerIsNotRead",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .report = "File access denied",
       .status = 1,
       .only = Only::kNative,
       .user = "nobody"},
      // Tickets named like devices are read, set aside and deleted as the
      // files they are.
      {.name = "TicketsNamedLikeDevices",
       .before = {Dir("in"), Dir("out"), File("in/aux.tic", Tic("A", "F1")),
                  File("in/F1", "one"), File("in/com1.tic", Tic("A", "F2")),
                  File("in/F2", "two"), File("in/con.tic", Tic("A", "F3")),
                  File("in/F3", "three"), File("in/nul.tic", Tic("A", "GONE"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F1", "one"),
                  File("out/A/F2", "two"), File("out/A/F3", "three"),
                  File("in/nul.bad", Tic("A", "GONE"))}}},
      // Win32 finds a file by its short name too: the area's
      // verylongname.zip is VERY~LM0.ZIP under Wine. A ticket naming that
      // short name replaces nothing; ticket and file wait.
      {.name = "ShortNameOfAFileInTheAreaIsNotReplaced",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/verylongname.zip", "another file"),
                  File("in/t.tic", Tic("A", "VERY~LM0.ZIP")),
                  File("in/VERY~LM0.ZIP", "new")},
       .only = Only::kWindows},
      {.name = "AcrossVolumesShortNameOfAFileInTheAreaIsNotReplaced",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/verylongname.zip", "another file"),
                  File("in/t.tic", Tic("A", "VERY~LM0.ZIP")),
                  File("in/VERY~LM0.ZIP", "new")},
       .only = Only::kWindows,
       .inbound_in_memory = true},
      // An area named by another area's short name (FIDONEWSLETTERS is
      // FIDO~TAQ under Wine), also as the parent of a nested area, reaches
      // that other area's directory: nothing is filed or made there, and
      // ticket and file wait.
      {.name = "AreaThroughAnotherDirectorysShortNameWaits",
       .before = {Dir("in"), Dir("out"), Dir("out/FIDONEWSLETTERS"),
                  File("out/FIDONEWSLETTERS/F", "theirs"),
                  Dir("out/FIDONEWSLETTERS/NEWS"),
                  File("out/FIDONEWSLETTERS/NEWS/G", "theirs too"),
                  File("in/t1.tic", Tic("FIDO~TAQ", "F")), File("in/F", "new"),
                  File("in/t2.tic", Tic("FIDO~TAQ{sep}NEWS", "G")),
                  File("in/G", "new too"),
                  File("in/t3.tic", Tic("fido~taq{sep}NEW", "H")),
                  File("in/H", "new area")},
       .only = Only::kWindows},
      // The short name of another inbound file names no file of the inbound.
      {.name = "ShortNameOfAnotherInboundFileNamesNoFile",
       .before = {Dir("in"), Dir("out"),
                  File("in/verylongname.zip", "another ticket's"),
                  File("in/t.tic", Tic("A", "VERY~LM0.ZIP"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/verylongname.zip", "another ticket's"),
                  File("in/t.bad", Tic("A", "VERY~LM0.ZIP"))}},
       .only = Only::kWindows},
      // Win32 drops a trailing dot or blank from a name. A ticket so named is
      // read and removed through its \\?\ path; a data file so named is
      // set aside, and the file without the dot or blank is not taken for it.
      {.name = "NamesEndingInADotOrABlank",
       .before = {Dir("in"), Dir("out"), File("in/t1.tic", Tic("A", "B.ZIP.")),
                  File("in/B.ZIP.", "X"), File("in/t2.tic", Tic("A", "B.ZIP")),
                  File("in/B.ZIP", "Y"), File("in/t3.tic", Tic("A", "C.ZIP ")),
                  File("in/C.ZIP ", "Z"), File("in/t4.tic", Tic("A", "C.ZIP")),
                  File("in/C.ZIP", "W"), File("in/ab.tic.", Tic("A", "F1")),
                  File("in/F1", "one"), File("in/cd.tic ", Tic("A", "F2")),
                  File("in/F2", "two"), File("in/ef.tic.", Tic("A", "GONE"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/ef..bad", Tic("A", "GONE")),
                  File("in/t1.bad", Tic("A", "B.ZIP.")), File("in/B.ZIP.", "X"),
                  File("out/A/B.ZIP", "Y"),
                  File("in/t3.bad", Tic("A", "C.ZIP ")), File("in/C.ZIP ", "Z"),
                  File("out/A/C.ZIP", "W"), File("out/A/F1", "one"),
                  File("out/A/F2", "two")}},
       .only = Only::kWindows},
      // Names no Win32 path can name: under Wine a Linux name holding a
      // backslash would open a ticket in a subdirectory, and one holding a
      // character Win32 refuses would fail to open in every run.
      {.name = "NamesNoWin32PathCanNameArePassedOver",
       .before = {Dir("in"), Dir("out"), File("in/a\\b.tic", Tic("A", "F1")),
                  Dir("in/a"), File("in/a/b.tic", Tic("B", "F2")),
                  File("in/F1", "one"), File("in/F2", "two"),
                  File("in/q\"x.tic", Tic("A", "F1")),
                  File("in/q*x.tic", Tic("A", "F1")),
                  File("in/q:x.tic", Tic("A", "F1"))},
       .only = Only::kWindows},
      // A writer that lets others delete the file does not let the move
      // take it away on one volume either.
      {.name = "WriterSharingDeleteKeepsTicketAndFile",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "half")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "half")}},
       .only = Only::kWindows,
       .held_open = "in/F",
       .holding = Holding::kWritingSharingDelete},
      // A crash of the whole machine during a copy leaves its partial copy;
      // the next copy into that directory removes it, but not one a live
      // run holds, nor a data file of a like name.
      {.name = "PartialCopyLeftByACrashIsRemoved",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/.KOB_tic.260.0.partial.", "dead"),
                  File("out/A/.KOB_tic.261.0.partial.", "live"),
                  File("out/A/.KOB_tic.260.0.partial", "a data file"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/.KOB_tic.261.0.partial.", "live"),
                  File("out/A/.KOB_tic.260.0.partial", "a data file"),
                  File("out/A/F", "data")}},
       .only = Only::kWindows,
       .held_open = "out/A/.KOB_tic.261.0.partial.",
       .inbound_in_memory = true},
      // The earlier tickets of a run change what the later ones find. The
      // system's order of the tickets decides which comes first; the check
      // foresees each from what the ones before it will have done.
      {.name = "DataFileThatIsALaterTicket",
       .before = {Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "b.tic")),
                  File("in/b.tic", Tic("B", "F")), File("in/F", "data"),
                  File("in/c.tic", Tic("C", "G")), File("in/G", "more")},
       .order_free = true},
      {.name = "DataFileThatIsAnEarlierTicket",
       .before = {Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "F")),
                  File("in/F", "data"), File("in/z.tic", Tic("Z", "a.tic"))},
       .order_free = true},
      {.name = "DataFileThatIsAnEarlierTicketSetAside",
       .before = {Dir("in"), Dir("out"), File("in/a.tic", Tic("A", "GONE")),
                  File("in/z.tic", Tic("Z", "a.bad"))},
       .order_free = true},
      {.name = "NestedAreaWhoseParentAnotherTicketMakes",
       .before = {Dir("in"), Dir("out"), File("in/p.tic", Tic("FIDO", "F1")),
                  File("in/F1", "one"),
                  File("in/n.tic", Tic("FIDO{sep}NEWS", "F2")),
                  File("in/F2", "two")},
       .order_free = true},
      {.name = "FileNamesThatDifferOnlyInCase",
       .before = {Dir("in"), Dir("out"), File("in/u.tic", Tic("A", "FOO.ZIP")),
                  File("in/l.tic", Tic("A", "foo.zip")),
                  File("in/FOO.ZIP", "data")},
       .only = Only::kWindows,
       .order_free = true},
      // Moves that fail on every run, for a reason the check can see.
      {.name = "AcrossFileSystemsUnreadableFileWaits",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  ReadOnlyFile("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "F")),
                  ReadOnlyFile("in/F", "data")}},
       .only = Only::kNative,
       .inbound_in_memory = true,
       .user = "nobody",
       .tree_to_user = true,
       .modes = {{"in/F", 0}}},
      {.name = "AcrossFileSystemsFileOfAnotherUserWaits",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data")}},
       .only = Only::kNative,
       .inbound_in_memory = true,
       .user = "nobody",
       .tree_to_user = true,
       .kept_by_root = {"in/F"}},
      {.name = "StickyInboundFileOfAnotherUserWaits",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data")}},
       .only = Only::kNative,
       .user = "nobody",
       .tree_to_user = true,
       .kept_by_root = {"in", "in/F"},
       .modes = {{"in", 01777}}},
      // Wine as a user other than root refuses the move's open of a
      // read-only file (to set its attributes as well), which Windows
      // allows: it waits on every run. (As root, and natively, it is filed.)
      {.name = "ReadOnlySourceWaitsUnderWineAsAPlainUser",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  ReadOnlyFile("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "F")),
                  ReadOnlyFile("in/F", "data")}},
       .only = Only::kWindows,
       .user = "nobody",
       .tree_to_user = true},
      // The copy is made, but the source cannot go: the copy stays, and so
      // do ticket and file.
      {.name = "AcrossFileSystemsImmutableFileWaits",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "data"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data")}},
       .only = Only::kNative,
       .inbound_in_memory = true,
       .immutable = {"in/F"}},
      {.name = "FullFileEchoWaits",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", std::string(256 * 1024, 'x'))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "F")),
                  File("in/F", std::string(256 * 1024, 'x'))}},
       .only = Only::kNative,
       .file_echo_kib = 64},
      // What the step needs that the check looks for, rather than takes for
      // granted. An older copy open in another program: Windows refuses to
      // replace it when the holder does not share delete, and so does Wine.
      {.name = "OlderCopyOpenInAnotherProgramWaits",
       .before = {Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "old"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "new")},
       .only = Only::kWindows,
       .held_open = "out/A/F"},
      // Wine refuses to replace any open file, whatever its share mode; the
      // check foresees the system it runs on. (Windows would replace it.)
      {.name = "OlderCopyOpenSharingDeleteWaitsUnderWine",
       .before = {Dir("in"), Dir("out"), Dir("out/A"), File("out/A/F", "old"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "new")},
       .only = Only::kWindows,
       .held_open = "out/A/F",
       .holding = Holding::kWritingSharingDelete},
      // Longer than the path limit of the process (MAX_PATH under Wine): the
      // area is made, and the move fails on every run.
      {.name = "DestinationLongerThanThePathLimitWaits",
       .before = {Dir("in"), Dir("out"),
                  File("in/t.tic",
                       Tic(std::string(150, 'L'), std::string(104, 'N'))),
                  File("in/" + std::string(104, 'N'), "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/" + std::string(150, 'L')),
                  File("in/t.tic",
                       Tic(std::string(150, 'L'), std::string(104, 'N'))),
                  File("in/" + std::string(104, 'N'), "data")}},
       .only = Only::kWindows},
      // Room enough, but no inode left: no area can be made, nor a copy.
      {.name = "FileEchoWithoutInodesWaits",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .only = Only::kNative,
       .file_echo_kib = 1024,
       .file_echo_inodes = 1},
      {.name = "AreaWithoutInodesForTheCopyWaits",
       .before = {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data")}},
       .only = Only::kNative,
       .file_echo_kib = 1024,
       .file_echo_inodes = 2},
      // An area that is a link to nothing: no directory can be made under
      // its name, and nothing moved into it.
      {.name = "AreaThatIsALinkToNothingWaits",
       .before = {Dir("in"), Dir("out"), Link("out/A", "nowhere"),
                  File("in/t.tic", Tic("A", "F")), File("in/F", "data")}},
      // A link to nothing under the file's name in the area: natively it
      // stands in the way. Wine shows it to no Windows program, yet a copy
      // onto another file system finds the name taken: both wait on every
      // run, and the check foresees the system it runs on.
      {.name = "DestinationThatIsALinkToNothingWaitsAcrossFileSystems",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  Link("out/A/F", "nowhere"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .inbound_in_memory = true},
      // Within one file system Wine's rename replaces the link: filed.
      // (Windows, and Linux, see the link and wait.)
      {.name = "DestinationThatIsALinkToNothingIsReplacedUnderWine",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  Link("out/A/F", "nowhere"), File("in/t.tic", Tic("A", "F")),
                  File("in/F", "data")},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/F", "data")}},
       .only = Only::kWindows},
      // A data file that is a second name (a hard link) of the filed copy:
      // the inbound name goes, the filed copy stays, read-only or not.
      {.name = "SourceThatIsTheFiledFilesSecondName",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/F1.ZIP", "filed"), File("in/F1.ZIP", "filed"),
                  File("in/t.tic", Tic("A", "F1.ZIP"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  File("out/A/F1.ZIP", "filed")}},
       .hard_links = {{"in/F1.ZIP", "out/A/F1.ZIP"}}},
      {.name = "ReadOnlySecondNameGoesAndTheFiledCopyStays",
       .before = {Dir("in"), Dir("out"), Dir("out/A"),
                  ReadOnlyFile("out/A/F", "data"), ReadOnlyFile("in/F", "data"),
                  File("in/t.tic", Tic("A", "F"))},
       .after = {{Dir("in"), Dir("out"), Dir("out/A"),
                  ReadOnlyFile("out/A/F", "data")}},
       .only = Only::kWindows,
       .hard_links = {{"in/F", "out/A/F"}}},
      {.name = "FifoTicketUnderWine",
       .before = {Dir("in"), Dir("out"), Fifo("in/p.tic")},
       .report = "File access denied",
       .status = 1,
       .only = Only::kWindows},
      // Under Wine a FIFO is no file a run can move, nor one it replaces.
      {.name = "FifosUnderWine",
       .before = {Dir("in"), Dir("out"), Dir("out/A"), Fifo("in/P"),
                  File("in/t1.tic", Tic("A", "P")), Fifo("out/A/Q"),
                  File("in/Q", "new"), File("in/t2.tic", Tic("A", "Q"))},
       .only = Only::kWindows},
      // Area names Windows does not take as they stand: one ending in a
      // blank (set aside, no directory made), one too long for a path
      // (waits).
      {.name = "AreaNamesWindowsCannotTake",
       .before = {Dir("in"), Dir("out"), File("in/b.tic", Tic("BLANK ", "F1")),
                  File("in/F1", "one"),
                  File("in/l.tic", Tic(std::string(200, 'L'), "F3")),
                  File("in/F3", "three")},
       .after = {{Dir("in"), Dir("out"), File("in/b.bad", Tic("BLANK ", "F1")),
                  File("in/F1", "one"),
                  File("in/l.tic", Tic(std::string(200, 'L'), "F3")),
                  File("in/F3", "three")}},
       .only = Only::kWindows},
  };
  return scenarios;
}

struct Case {
  Platform platform;
  const Scenario* scenario;
  // Run as every packaged example runs it, through KOB_tic-check --run: the
  // same tree and status, and each ticket's line as the check foresaw it.
  bool traced = false;
};

std::vector<Case> CasesFor(Platform platform, bool traced = false) {
  std::vector<Case> cases;
  for (const Scenario& s : Scenarios()) {
    if (s.only == Only::kNative && platform != Platform::kNative) continue;
    if (s.only == Only::kWindows && platform != Platform::kWindows) continue;
    // The trace keeps the run's output for its last line: a closed standard
    // output is the trace's own.
    if (traced && (s.output != Output::kCaptured || s.order_free)) continue;
    cases.push_back({platform, &s, traced});
  }
  return cases;
}

// The trace's line for each ticket against what the check foresaw for it,
// and its last line against the run's status and output.
void ExpectTraceAsForeseen(const std::vector<Predicted>& predicted,
                           const Outcome& traced, const Scenario& s,
                           const Runner& runner) {
  const std::map<std::string, std::string> words = {
      {"filed", "filed"},
      {"set aside", "set-aside"},
      {"waits", "waits"},
      {"stops the run", "stopped"},
      {"not reached", "not-reached"},
      {"passed over", "passed-over"}};
  const std::regex ticket_line(R"re(^\S+ ([a-z-]+) "((?:[^"\\]|\\.)*)".*)re");
  const std::regex marked_line(R"re(^\S+ ! ticket "((?:[^"\\]|\\.)*)".*)re");
  std::map<std::string, std::string> told;
  std::set<std::string> marked;
  std::string last;
  std::istringstream lines(traced.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch parts;
    if (std::regex_match(line, parts, ticket_line))
      told[parts[2]] = parts[1] == "replaced" ? "filed" : parts[1].str();
    if (std::regex_match(line, parts, marked_line)) marked.insert(parts[1]);
    last = line;
  }
  for (const Predicted& p : predicted) {
    // What the check could not foresee, the run may do either way.
    if (p.category == "cannot tell") continue;
    const auto word = words.find(p.category);
    ASSERT_NE(word, words.end()) << p.category;
    EXPECT_EQ(told[p.ticket], word->second) << p.ticket;
    // A ticket the check marks, the trace marks too; but what waits for a
    // later ticket of the same run the trace cannot know to pass, nor on
    // Windows a holder of the older copy from a refusal (both "access
    // denied").
    const bool holder =
        runner.platform == Platform::kWindows &&
        p.why.find(" is open in another program") != std::string::npos;
    if (p.category != "stops the run" && !holder &&
        p.why.find("lets the next run take it") == std::string::npos)
      EXPECT_EQ(marked.count(p.ticket) == 1, p.needs_sysop)
          << p.ticket << ": " << p.why << "\n"
          << traced.out;
  }
  EXPECT_EQ(told.size(), predicted.size()) << traced.out;
  const std::string printed =
      s.report ? "KOB_tic printed \"Exception EInOutError in module " +
                     runner.module + " at "
               : "KOB_tic printed \"ok\"";
  EXPECT_NE(last.find(printed), std::string::npos) << last;
  EXPECT_NE(last.find(" ended status " + std::to_string(s.status) + ": "),
            std::string::npos)
      << last;
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Scenario) {
  const Scenario& s = *GetParam().scenario;
  if (GetParam().traced && !CompareWithCheck())
    GTEST_SKIP() << "the trace runs beside the check, which is not here";
  if (!s.user.empty() && geteuid() != 0)
    GTEST_SKIP() << "running the program as " << s.user << " needs root";
  if (s.inbound_in_memory && !fs::is_directory("/dev/shm"))
    GTEST_SKIP() << "no /dev/shm here";
  const Stage run = PrepareRun(GetParam().platform, s.name,
                               {.profile = s.profile,
                                .default_paths = s.default_paths,
                                .inbound_in_memory = s.inbound_in_memory,
                                .user = s.user});
  if (HasFatalFailure()) return;
  const std::vector<Node> before = Expanded(s.before, run.runner, run.box);
  Lay(run.box, before);
  const timespec one_time[2] = {{1000000000, 0}, {1000000000, 123456700}};
  for (const std::string& path : s.same_time)
    utimensat(AT_FDCWD, Where(run.box, path).c_str(), one_time, 0);
  const fs::path out = Where(run.box, "out");
  if (s.file_echo_kib != 0) {
    ASSERT_EQ(
        System("mount -t tmpfs -o size=" + std::to_string(s.file_echo_kib) +
               "k" +
               (s.file_echo_inodes == 0
                    ? std::string()
                    : ",nr_inodes=" + std::to_string(s.file_echo_inodes)) +
               " tmpfs '" + out.string() + "'"),
        0);
  }
  if (s.tree_to_user) {
    GiveTree(run.box.root, s.user);
    if (s.inbound_in_memory) GiveTree(run.box.in_name, s.user);
    for (const std::string& path : s.kept_by_root)
      ASSERT_EQ(lchown(Where(run.box, path).c_str(), 0, 0), 0) << path;
  }
  for (const auto& [name, file] : s.hard_links) {
    fs::remove(Where(run.box, name));
    fs::create_hard_link(Where(run.box, file), Where(run.box, name));
  }
  for (const auto& [path, mode] : s.modes)
    ASSERT_EQ(chmod(Where(run.box, path).c_str(), mode), 0) << path;
  for (const std::string& path : s.immutable)
    ASSERT_EQ(System("chattr +i '" + Where(run.box, path).string() + "'"), 0);
  // Whatever the outcome, the sandbox can be removed afterwards.
  struct Undo {
    const Scenario& s;
    const Stage& run;
    ~Undo() {
      for (const std::string& path : s.immutable)
        System("chattr -i '" + Where(run.box, path).string() + "'");
      if (s.file_echo_kib != 0)
        System("umount '" + Where(run.box, "out").string() + "'");
      std::error_code ignored;
      if (s.inbound_in_memory)
        fs::remove_all(run.box.root / run.box.in_name, ignored);
    }
  } undo{s, run};

  Holder holder;
  if (!s.held_open.empty())
    holder = HoldOpen(run.runner, Where(run.box, s.held_open), s.holding);
  // The check companion first: it changes nothing, and the run does what it
  // foretold for each ticket.
  Outcome checked;
  if (CompareWithCheck()) {
    checked = RunProgram(CheckStage(run), {.user = s.user});
    EXPECT_TRUE(Snapshot(run.box) == AsTree(before)) << checked.out;
  }
  const bool traced = GetParam().traced;
  const Outcome outcome =
      traced ? RunProgram(CheckStage(run), {.args = {"--run"}, .user = s.user})
             : RunProgram(run,
                          {.args = s.args, .output = s.output, .user = s.user});
  Release(holder);

  if (traced) {
    // The setup's marks come first, as the check's report gives them before
    // the tickets set aside and those a run meets; any of them makes a run
    // that ended need the sysop.
    const std::string setup_report = checked.out.substr(
        0,
        std::min(checked.out.find("Tickets set aside (.bad):"),
                 checked.out.find("Tickets, in the order a run meets them:")));
    size_t marks = 0;
    for (size_t at = 0;
         (at = setup_report.find("  ! ", at)) != std::string::npos; ++at)
      ++marks;
    size_t setup_lines = 0;
    for (size_t at = 0;
         (at = outcome.out.find(" ! setup ", at)) != std::string::npos; ++at)
      ++setup_lines;
    EXPECT_GE(setup_lines, marks) << checked.out << outcome.out;
    const bool marked = outcome.out.find(" ! ") != std::string::npos;
    EXPECT_EQ(outcome.status, s.status == 0 && marked ? 3 : s.status)
        << outcome.out;
  } else if (!s.order_free) {
    EXPECT_EQ(outcome.status, s.status);
  }
  if (traced) {
    ExpectTraceAsForeseen(ParsePredictions(checked.out), outcome, s,
                          run.runner);
  } else if (s.output == Output::kCaptured && !s.order_free) {
    if (s.report)
      ExpectReport(outcome.out, run.runner.module, *s.report);
    else
      EXPECT_EQ(outcome.out, "ok\r\n");
  }
  if (run.runner.platform == Platform::kNative) EXPECT_EQ(outcome.err, "");
  const auto expected =
      AsTree(Expanded(s.after.value_or(s.before), run.runner, run.box));
  const auto actual = Snapshot(run.box);
  if (!s.order_free)
    EXPECT_TRUE(actual == expected) << "expected:\n"
                                    << Describe(expected) << "actual:\n"
                                    << Describe(actual);
  if (CompareWithCheck() && !traced) {
    const std::vector<Predicted> predicted = ParsePredictions(checked.out);
    ExpectPredictionsKept(predicted, AsTree(before), actual, outcome, checked,
                          run);
    // Whether a ticket needs the sysop: for one that waits, the next run
    // says.
    bool any_waits = false;
    for (const Predicted& p : predicted) any_waits |= p.category == "waits";
    if (any_waits) RunProgram(run, {.args = s.args, .user = s.user});
    ExpectSysopNeedsKept(predicted, Snapshot(run.box));
  }
}

std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.scenario->name;
}

INSTANTIATE_TEST_SUITE_P(Native, EndToEnd,
                         testing::ValuesIn(CasesFor(Platform::kNative)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Windows, EndToEnd,
                         testing::ValuesIn(CasesFor(Platform::kWindows)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(NativeTraced, EndToEnd,
                         testing::ValuesIn(CasesFor(Platform::kNative, true)),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(WindowsTraced, EndToEnd,
                         testing::ValuesIn(CasesFor(Platform::kWindows, true)),
                         CaseName);

// ---------------------------------------------------------------- beyond the
// table

class EndToEndOn : public testing::TestWithParam<Platform> {};

// The run stops at the directory; of the others, whatever the search order,
// each ticket is either wholly done or wholly untouched.
TEST_P(EndToEndOn, TenTicketsOneOfThemADirectory) {
  const Stage run = PrepareRun(GetParam(), "TenTicketsOneOfThemADirectory",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  std::vector<Node> nodes = {Dir("in"), Dir("out"), Dir("in/t4.tic")};
  for (int i = 0; i < 10; ++i) {
    if (i == 4) continue;
    const std::string n = std::to_string(i);
    nodes.push_back(File("in/t" + n + ".tic", Tic("A" + n, "F" + n)));
    nodes.push_back(File("in/F" + n, "data " + n));
  }
  Lay(run.box, nodes);
  const Outcome outcome = RunProgram(run);
  EXPECT_EQ(outcome.status, 1);
  ExpectReport(outcome.out, run.runner.module, "File access denied");
  EXPECT_TRUE(fs::is_directory(Where(run.box, "in/t4.tic")));
  for (int i = 0; i < 10; ++i) {
    if (i == 4) continue;
    const std::string n = std::to_string(i);
    const bool filed = fs::exists(Where(run.box, "out/A" + n + "/F" + n));
    EXPECT_EQ(fs::exists(Where(run.box, "in/t" + n + ".tic")), !filed) << n;
    EXPECT_EQ(fs::exists(Where(run.box, "in/F" + n)), !filed) << n;
    if (filed)
      EXPECT_EQ(ReadAll(Where(run.box, "out/A" + n + "/F" + n)), "data " + n);
  }
}

// Two deliveries whose names differ only in case, each with its ticket: as
// on Windows they name one file in the area, so the first filed stays and
// the second ticket is set aside with its file, whatever the search order.
// Before, the second replaced the first (under Wine; natively once names
// matched regardless of case), and the first one's data existed nowhere. A
// second run changes nothing.
TEST_P(EndToEndOn, CaseTwinsInTheInboundLoseNothing) {
  const Stage run = PrepareRun(GetParam(), "CaseTwinsInTheInboundLoseNothing",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  const std::vector<Node> before = {Dir("in"),
                                    Dir("out"),
                                    File("in/t1.tic", Tic("A", "THREE.ZIP")),
                                    File("in/THREE.ZIP", "upper"),
                                    File("in/t2.tic", Tic("A", "three.zip")),
                                    File("in/three.zip", "lower")};
  Lay(run.box, before);
  // Not where only the program's own system calls are to be seen.
  const Outcome checked =
      CompareWithCheck() ? RunProgram(CheckStage(run)) : Outcome{};
  for (int pass = 0; pass < 2; ++pass) {
    const Outcome outcome = RunProgram(run);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "ok\r\n");
    const auto actual = Snapshot(run.box);
    if (pass == 0 && CompareWithCheck())
      ExpectPredictionsKept(ParsePredictions(checked.out), AsTree(before),
                            actual, outcome, checked, run);
    const bool upper_filed = actual.count("out/A/THREE.ZIP") != 0;
    const auto expected =
        upper_filed ? AsTree({Dir("in"), Dir("out"), Dir("out/A"),
                              File("out/A/THREE.ZIP", "upper"),
                              File("in/t2.bad", Tic("A", "three.zip")),
                              File("in/three.zip", "lower")})
                    : AsTree({Dir("in"), Dir("out"), Dir("out/A"),
                              File("out/A/three.zip", "lower"),
                              File("in/t1.bad", Tic("A", "THREE.ZIP")),
                              File("in/THREE.ZIP", "upper")});
    EXPECT_TRUE(actual == expected) << "pass " << pass << ":\n"
                                    << Describe(actual);
  }
}

INSTANTIATE_TEST_SUITE_P(Native, EndToEndOn,
                         testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, EndToEndOn,
                         testing::Values(Platform::kWindows));

// ------------------------------------------------------------ hostile tickets
// and profiles: whatever stands under a ticket's or the profile's name, the
// run and the check end at once, with status 0 or 1 and nothing on standard
// error.

enum class Hostile {
  kTicketOfAPebibyte,  // sparse, without a line end
  kNameWithoutEnd,     // "Area " and then 4 GiB without a line end
  // Natively put under the ticket's name after the search, which passes
  // over a link or a pipe; under Wine there from the start, since the search
  // sees what a link leads to. A .bad ticket of the same kind is read by
  // the check.
  kTicketLinkToZero,  // a link to /dev/zero
  kTicketFifo,        // a pipe whose writer never writes
  kProfileFifo,       // likewise
  kProfileLinkToZero,
  kProfileOfGigabytes,     // the paths, then 2 GiB of zeros (sparse)
  kProfileLinkToAProfile,  // followed: the profile it leads to is read
};

struct HostileCase {
  Platform platform;
  const char* name;
  Hostile hostile;
};

std::vector<HostileCase> HostileCasesFor(Platform platform) {
  return {{platform, "TicketOfAPebibyte", Hostile::kTicketOfAPebibyte},
          {platform, "NameWithoutEnd", Hostile::kNameWithoutEnd},
          {platform, "TicketLinkToZero", Hostile::kTicketLinkToZero},
          {platform, "TicketFifo", Hostile::kTicketFifo},
          {platform, "ProfileFifo", Hostile::kProfileFifo},
          {platform, "ProfileLinkToZero", Hostile::kProfileLinkToZero},
          {platform, "ProfileOfGigabytes", Hostile::kProfileOfGigabytes},
          {platform, "ProfileLinkToAProfile", Hostile::kProfileLinkToAProfile}};
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileInput : public testing::TestWithParam<HostileCase> {};

// A program that grows without bound meets this and fails, rather than
// taking the machine's memory (none under the sanitizers, whose own
// mappings are larger). Under Wine it lies above the 2 GiB profile, which
// Wine's profile functions would take whole.
size_t DataLimit(Platform platform) {
  if (KOB_TIC_SANITIZED) return 0;
  return platform == Platform::kNative ? size_t{1} << 30 : size_t{3} << 30;
}
// Far more than any of these runs takes: a program still running then is
// stuck.
constexpr std::chrono::seconds kHang{20};

void LaySparse(const fs::path& path, const std::string& head, uintmax_t size) {
  std::ofstream(path, std::ios::binary) << head;
  fs::resize_file(path, size);
}

// A writer that writes nothing, for as long as the test holds it.
int HoldWriter(const fs::path& fifo) {
  const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << fifo;
  return fd;
}

TEST_P(HostileInput, RunAndCheckEndAtOnce) {
  const HostileCase& c = GetParam();
  const Hostile h = c.hostile;
  const bool native = c.platform == Platform::kNative;
  const bool at_profile = h >= Hostile::kProfileFifo;
  const bool sparse_ticket =
      h == Hostile::kTicketOfAPebibyte || h == Hostile::kNameWithoutEnd;
  const bool hostile_ticket =
      h == Hostile::kTicketLinkToZero || h == Hostile::kTicketFifo;
  // Under Wine the search tells a link by what it opens, and passes it over
  // as Windows passes over a reparse point.
  const bool passed_over = !native && h == Hostile::kTicketLinkToZero;
  const bool stops_the_run = hostile_ticket && !passed_over;
  const bool built_in_paths =
      at_profile && h != Hostile::kProfileLinkToAProfile;
  if (sparse_ticket && !fs::is_directory("/dev/shm"))
    GTEST_SKIP() << "no /dev/shm here";
  // Where the built-in paths apply, Windows' are a sandbox of their own;
  // the Linux ones are not there.
  const Stage run = PrepareRun(
      c.platform, std::string("Hostile") + c.name,
      {.profile = at_profile ? std::nullopt
                             : std::optional<std::string>(kStandardProfile),
       .default_paths = built_in_paths && !native,
       .inbound_in_memory = sparse_ticket});
  if (HasFatalFailure()) return;
  const fs::path in = Where(run.box, "in");
  Lay(run.box, {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F")),
                File("in/F", "data")});
  std::vector<int> writers;

  // 1 PiB where the file system takes it (tmpfs does; ext4 stops at 16 TiB).
  if (h == Hostile::kTicketOfAPebibyte)
    LaySparse(in / "h.tic", "Area BIG\r\nDesc ", uintmax_t{1} << 50);
  if (h == Hostile::kNameWithoutEnd)
    LaySparse(in / "h.tic", "Area ", uintmax_t{4} << 30);
  // What stands under the ticket's name when the run opens it.
  const fs::path hostile = native ? in / "hostile" : in / "t.tic";
  if (hostile_ticket) {
    for (const fs::path& path : {hostile, in / "old.bad"}) {
      fs::remove(path);
      if (h == Hostile::kTicketLinkToZero) {
        fs::create_symlink("/dev/zero", path);
      } else {
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        writers.push_back(HoldWriter(path));
      }
    }
  }
  const fs::path profile = run.runner.profile_file;
  const std::string paths = Expand(kStandardProfile, run.runner, run.box);
  if (at_profile) fs::create_directories(profile.parent_path());
  if (h == Hostile::kProfileFifo) {
    ASSERT_EQ(mkfifo(profile.c_str(), 0644), 0);
    writers.push_back(HoldWriter(profile));
  }
  if (h == Hostile::kProfileLinkToZero)
    fs::create_symlink("/dev/zero", profile);
  if (h == Hostile::kProfileOfGigabytes)
    LaySparse(profile, paths, uintmax_t{2} << 30);
  if (h == Hostile::kProfileLinkToAProfile) {
    std::ofstream(run.box.root / "elsewhere.ini", std::ios::binary) << paths;
    fs::create_symlink(run.box.root / "elsewhere.ini", profile);
  }

  std::vector<std::string> env =
      native ? std::vector<std::string>{} : WineEnvironment();
  const SpawnOptions options = {.cwd = run.box.root,
                                .data_limit = DataLimit(c.platform)};
  const Outcome checked = Finish(
      Spawn(CommandLine(CheckStage(run).runner, {}), env, options), kHang);
  const fs::path log = run.box.root / "swap.log";
  if (native && stops_the_run) {
    env = {"LD_PRELOAD="s + KOB_TIC_FAULT_SHIM,
           "KOB_SWAP_FUNC=readdir",
           "KOB_SWAP_MATCH=" + in.string(),
           "KOB_SWAP_AT=1",
           "KOB_SWAP_FROM=" + hostile.string(),
           "KOB_SWAP_TO=" + (in / "t.tic").string(),
           "KOB_FAULT_LOG=" + log.string(),
           "ASAN_OPTIONS=verify_asan_link_order=0"};
  }
  const Outcome outcome =
      Finish(Spawn(CommandLine(run.runner, {}), env, options), kHang);
  for (int fd : writers) close(fd);

  EXPECT_TRUE(checked.status == 0 || checked.status == 1) << checked.status;
  EXPECT_EQ(checked.err, "");
  EXPECT_EQ(outcome.err, "");
  const fs::path filed = Where(run.box, "out/A/F");
  if (passed_over) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "ok\r\n");
    EXPECT_EQ(fs::symlink_status(in / "t.tic").type(), fs::file_type::symlink);
    EXPECT_TRUE(fs::exists(in / "F"));
    EXPECT_FALSE(fs::exists(filed));
  } else if (stops_the_run) {
    EXPECT_EQ(outcome.status, 1);
    ExpectReport(outcome.out, run.runner.module, "File access denied");
    const fs::file_status left = fs::symlink_status(in / "t.tic");
    EXPECT_EQ(left.type(), h == Hostile::kTicketLinkToZero
                               ? fs::file_type::symlink
                               : fs::file_type::fifo);
    EXPECT_TRUE(fs::exists(in / "F"));
    EXPECT_NE(checked.out.find("  old.bad" + std::string(native ? "" : "\r") +
                               "\n  ! cannot be read: File access denied"),
              std::string::npos)
        << checked.out;
    if (native) {
      EXPECT_EQ(ReadAll(log).rfind("swapped " + hostile.string() + " onto " +
                                       (in / "t.tic").string() + "\n",
                                   0),
                0u)
          << "the ticket was not put there after the search";
    } else {
      EXPECT_NE(checked.out.find("stops the run: reading"), std::string::npos)
          << checked.out;
    }
  } else {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "ok\r\n");
    // The profile that counts as missing leaves the sandbox alone natively,
    // and under Wine the built-in paths are the sandbox.
    EXPECT_EQ(fs::exists(filed), !(built_in_paths && native));
    EXPECT_EQ(fs::exists(in / "t.tic"), built_in_paths && native);
  }
  if (sparse_ticket) {
    EXPECT_FALSE(fs::exists(in / "h.tic"));
    EXPECT_TRUE(fs::exists(in / "h.bad"));
    const std::string why = h == Hostile::kTicketOfAPebibyte
                                ? "set aside: it lacks its \"File \" line "
                                  "within its first 104857600 bytes"
                                : "set aside: the name on its \"Area \" line "
                                  "is longer than any path";
    EXPECT_NE(checked.out.find(why), std::string::npos) << checked.out;
  }
  fs::remove(profile);
  if (sparse_ticket) fs::remove_all(in);
}

std::string HostileCaseName(const testing::TestParamInfo<HostileCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Native, HostileInput,
                         testing::ValuesIn(HostileCasesFor(Platform::kNative)),
                         HostileCaseName);
INSTANTIATE_TEST_SUITE_P(Windows, HostileInput,
                         testing::ValuesIn(HostileCasesFor(Platform::kWindows)),
                         HostileCaseName);

// Inbound in memory, file echo on disk: the file is copied with its bytes,
// modification time and mode, and nothing else is left behind.
TEST(NativeAcrossFileSystems, MoveKeepsContentTimeAndMode) {
  const fs::path shm = "/dev/shm/KOB_tic-e2e-" + std::to_string(getpid());
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  Stage run = PrepareRun(
      Platform::kNative, "AcrossFileSystems",
      {.profile = "[paths]\ninput=" + shm.string() + "/\noutput={out}\n"});
  fs::remove_all(shm);
  fs::create_directories(shm);
  Lay(run.box, {Dir("out")});
  std::string data(3 << 20, 'x');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 131 % 251);
  std::ofstream(shm / "BIG.ZIP", std::ios::binary) << data;
  std::ofstream(shm / "t.tic", std::ios::binary) << Tic("A", "BIG.ZIP");
  chmod((shm / "BIG.ZIP").c_str(), 0640);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 123456789}};
  utimensat(AT_FDCWD, (shm / "BIG.ZIP").c_str(), times, 0);

  const Outcome outcome = RunProgram(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_FALSE(fs::exists(shm / "BIG.ZIP"));
  EXPECT_FALSE(fs::exists(shm / "t.tic"));
  const fs::path filed = Where(run.box, "out/A/BIG.ZIP");
  EXPECT_EQ(ReadAll(filed), data);
  struct stat st;
  ASSERT_EQ(stat(filed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(std::distance(fs::directory_iterator(filed.parent_path()),
                          fs::directory_iterator()),
            1);
  fs::remove_all(shm);
}

// A data file still being written when the run meets it stays, with its
// ticket; once its writer is done the next run files all of it.
TEST(NativeAcrossFileSystems, FileStillBeingWrittenIsFiledWholeLater) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  const Stage run =
      PrepareRun(Platform::kNative, "WriterAcrossFileSystems",
                 {.profile = kStandardProfile, .inbound_in_memory = true});
  const fs::path in = run.box.root / run.box.in_name;
  Lay(run.box, {Dir("in"), Dir("out"), File("in/t.tic", Tic("A", "F"))});
  const std::string first(1000, 'a'), second(1000, 'b');
  const int writer = open((in / "F").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, first.data(), first.size()), 1000);

  Outcome outcome = RunProgram(run);
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_TRUE(fs::exists(in / "t.tic"));
  EXPECT_EQ(ReadAll(in / "F"), first);
  EXPECT_FALSE(fs::exists(Where(run.box, "out/A/F")));

  ASSERT_EQ(write(writer, second.data(), second.size()), 1000);
  close(writer);
  outcome = RunProgram(run);
  EXPECT_EQ(outcome.out, "ok\r\n");
  EXPECT_FALSE(fs::exists(in / "t.tic"));
  EXPECT_FALSE(fs::exists(in / "F"));
  EXPECT_EQ(ReadAll(Where(run.box, "out/A/F")), first + second);
  fs::remove_all(in);
}

// Where the file system gives no unnamed file, the copy is written under a
// partial name of the run's own, made anew: a file of that shape that some
// other run left (or a data file that happens to have such a name) is never
// taken, replaced or removed.
TEST(NativeAcrossFileSystems, WithoutUnnamedFilesThePartialFileIsTheRunsOwn) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  const Stage run =
      PrepareRun(Platform::kNative, "WithoutUnnamedFiles",
                 {.profile = kStandardProfile, .inbound_in_memory = true});
  const fs::path log = run.box.root / "fault.log";
  const std::vector<std::string> env = {
      "LD_PRELOAD="s + KOB_TIC_FAULT_SHIM, "KOB_NO_TMPFILE=1",
      "KOB_FAULT_LOG=" + log.string(), "ASAN_OPTIONS=verify_asan_link_order=0"};
  const std::vector<Node> left_by_others = {
      File("out/A/.KOB_tic\\partial", "an older version's"),
      File("out/A/.KOB_tic.1.1.partial", "a killed run's"),
      File("out/A/.KOB_tic.part", "filed earlier")};
  std::vector<Node> before = {Dir("in"),
                              Dir("out"),
                              Dir("out/A"),
                              File("out/A/G", "old"),
                              File("in/t1.tic", Tic("A", "F")),
                              File("in/F", "new file"),
                              File("in/t2.tic", Tic("A", "G")),
                              File("in/G", "new copy")};
  before.insert(before.end(), left_by_others.begin(), left_by_others.end());
  Lay(run.box, before);
  EXPECT_EQ(Finish(Spawn({NativeExe()}, env, {.cwd = run.box.root})).out,
            "ok\r\n");
  // The copies were made without an unnamed file.
  EXPECT_NE(ReadAll(log).find("refused O_TMPFILE"), std::string::npos);
  fs::remove(log);
  std::vector<Node> after = {Dir("in"), Dir("out"), Dir("out/A"),
                             File("out/A/F", "new file"),
                             File("out/A/G", "new copy")};
  after.insert(after.end(), left_by_others.begin(), left_by_others.end());
  const auto filed = Snapshot(run.box);
  EXPECT_TRUE(filed == AsTree(after)) << Describe(filed);
  fs::remove_all(run.box.root / run.box.in_name);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new WineServerStopper);
  return RUN_ALL_TESTS();
}
