// Runs the real program, natively and as KOB_tic.exe under Wine, on real
// directories, and checks the whole tree afterwards, the exact bytes on
// standard output and the exit status.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "harness.h"

using namespace e2e;
using namespace std::string_literals;

namespace {

enum class Only { kBoth, kNative, kWindows };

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
  std::string held_open;       // a file another process has open for writing
  bool default_paths = false;  // Windows: the sandbox is c:\mail
  // The inbound on /dev/shm, so that every move crosses file systems.
  bool inbound_in_memory = false;
  // Windows: the holder of `held_open` lets others delete or rename it.
  bool holder_shares_delete = false;
  // Native: the program runs as this user (the tests must run as root).
  std::string user;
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
                  Link("in/F", "../target"), File("in/t.bad", Tic("A", "F"))}},
       .only = Only::kNative},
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
                  File("in/l2.bad", Tic("A", std::string(300, 'f')))}}},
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
                  File("in/w.tic", Tic("a|b", "x<y>\"z*?")),
                  File("in/x<y>\"z*?", "odd")},
       .after = {{Dir("in"), Dir("out"), Dir("out/a|b"),
                  File("out/a|b/x<y>\"z*?", "odd")}},
       .only = Only::kNative},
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
                  File("in/v3.tic", Tic("COM1", "F3")),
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
       .only = Only::kWindows,
       .profile = "[paths]\r\ninput={in}\r\noutput={root}\r\n"},
      {.name = "InboundIsTheFileEchoWithAnEmptyArea",
       .before = {Dir("in"), File("in/t.tic", Tic("", "NEWS.ZIP")),
                  File("in/NEWS.ZIP", "news")},
       .after = {{Dir("in"), File("in/NEWS.ZIP", "news")}},
       .profile = "[paths]\r\ninput={in}\r\noutput={in}\r\n"},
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
       .holder_shares_delete = true},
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
  };
  return scenarios;
}

struct Case {
  Platform platform;
  const Scenario* scenario;
};

std::vector<Case> CasesFor(Platform platform) {
  std::vector<Case> cases;
  for (const Scenario& s : Scenarios()) {
    if (s.only == Only::kNative && platform != Platform::kNative) continue;
    if (s.only == Only::kWindows && platform != Platform::kWindows) continue;
    cases.push_back({platform, &s});
  }
  return cases;
}

class EndToEnd : public testing::TestWithParam<Case> {};

TEST_P(EndToEnd, Scenario) {
  const Scenario& s = *GetParam().scenario;
  if (!s.user.empty() && geteuid() != 0)
    GTEST_SKIP() << "running the program as " << s.user << " needs root";
  if (s.inbound_in_memory && !fs::is_directory("/dev/shm"))
    GTEST_SKIP() << "no /dev/shm here";
  const Stage run = PrepareRun(GetParam().platform, s.name,
                               {.profile = s.profile,
                                .default_paths = s.default_paths,
                                .inbound_in_memory = s.inbound_in_memory});
  if (HasFatalFailure()) return;
  const std::vector<Node> before = Expanded(s.before, run.runner, run.box);
  Lay(run.box, before);

  Holder holder;
  if (!s.held_open.empty())
    holder = HoldOpen(run.runner, Where(run.box, s.held_open),
                      s.holder_shares_delete);
  // The check companion first: it changes nothing, and the run does what it
  // foretold for each ticket.
  Outcome checked;
  if (CompareWithCheck()) {
    checked = RunProgram(CheckStage(run), {.user = s.user});
    EXPECT_TRUE(Snapshot(run.box) == AsTree(before)) << checked.out;
  }
  const Outcome outcome =
      RunProgram(run, {.args = s.args, .output = s.output, .user = s.user});
  Release(holder);

  EXPECT_EQ(outcome.status, s.status);
  if (s.output == Output::kCaptured) {
    if (s.report)
      ExpectReport(outcome.out, run.runner.module, *s.report);
    else
      EXPECT_EQ(outcome.out, "ok\r\n");
  }
  if (run.runner.platform == Platform::kNative) EXPECT_EQ(outcome.err, "");
  const auto expected =
      AsTree(Expanded(s.after.value_or(s.before), run.runner, run.box));
  const auto actual = Snapshot(run.box);
  EXPECT_TRUE(actual == expected) << "expected:\n"
                                  << Describe(expected) << "actual:\n"
                                  << Describe(actual);
  if (CompareWithCheck())
    ExpectPredictionsKept(ParsePredictions(checked.out), AsTree(before), actual,
                          outcome, checked);
  if (s.inbound_in_memory) fs::remove_all(run.box.root / run.box.in_name);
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

INSTANTIATE_TEST_SUITE_P(Native, EndToEndOn,
                         testing::Values(Platform::kNative));
INSTANTIATE_TEST_SUITE_P(Windows, EndToEndOn,
                         testing::Values(Platform::kWindows));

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

// A data file in the inbound that is a read-only second name (a hard link)
// of the filed copy: the inbound name goes, the filed copy stays read-only.
TEST(WindowsSecondName, ReadOnlySecondNameGoesAndTheFiledCopyStays) {
  const Stage run = PrepareRun(Platform::kWindows, "ReadOnlySecondName",
                               {.profile = kStandardProfile});
  if (HasFatalFailure()) return;
  Lay(run.box,
      {Dir("in"), Dir("out"), Dir("out/A"), ReadOnlyFile("out/A/F", "data"),
       File("in/t.tic", Tic("A", "F"))});
  fs::create_hard_link(Where(run.box, "out/A/F"), Where(run.box, "in/F"));
  const Outcome outcome = RunProgram(run);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "ok\r\n");
  const auto expected = AsTree(
      {Dir("in"), Dir("out"), Dir("out/A"), ReadOnlyFile("out/A/F", "data")});
  const auto actual = Snapshot(run.box);
  EXPECT_TRUE(actual == expected) << Describe(actual);
}

// A run killed after a copy across volumes got its final name, and before
// its source went, leaves a read-only copy in the way: one with the source's
// size, time and bytes is taken for the filed file. One of another time is
// an older copy, and stays.
TEST(WindowsAcrossVolumes, ReadOnlyCopyLeftByAKillIsTheFiledFile) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
  const Stage run =
      PrepareRun(Platform::kWindows, "ReadOnlyCopyLeftByAKill",
                 {.profile = kStandardProfile, .inbound_in_memory = true});
  if (HasFatalFailure()) return;
  const std::vector<Node> older = {ReadOnlyFile("out/A/G", "data"),
                                   ReadOnlyFile("in/G", "data"),
                                   File("in/t2.tic", Tic("A", "G"))};
  Lay(run.box,
      {Dir("in"), Dir("out"), Dir("out/A"), ReadOnlyFile("out/A/F", "data"),
       ReadOnlyFile("in/F", "data"), File("in/t1.tic", Tic("A", "F"))});
  Lay(run.box, older);
  const timespec times[2] = {{1000000000, 0}, {1000000000, 123456700}};
  for (const char* path : {"out/A/F", "in/F", "in/G"})
    utimensat(AT_FDCWD, Where(run.box, path).c_str(), times, 0);
  const Outcome outcome = RunProgram(run);
  EXPECT_EQ(outcome.out, "ok\r\n");
  std::vector<Node> expected = {Dir("in"), Dir("out"), Dir("out/A"),
                                ReadOnlyFile("out/A/F", "data")};
  expected.insert(expected.end(), older.begin(), older.end());
  const auto actual = Snapshot(run.box);
  EXPECT_TRUE(actual == AsTree(expected)) << Describe(actual);
  fs::remove_all(run.box.root / run.box.in_name);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new WineServerStopper);
  return RUN_ALL_TESTS();
}
