#include "ticket/ticket_names.h"

#include <gtest/gtest.h>

#include "ticket/ticket_disposal.h"

TEST(TicketNames, FileNameNamesAFileOfTheInboundDirectory) {
  const struct {
    std::string name;
    bool names_inbound_file;
  } cases[] = {
      {"NEWS.ZIP", true}, {"news.old.zip", true}, {"a b", true},
      {"..", true},  // no separator: the file test decides (a directory)
      {"", false},        {"..\\x", false},       {"c:x", false},
      {"a/b", false},     {"\\x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesInboundFile(c.name), c.names_inbound_file) << c.name;
  }
}

// A ticket set aside ends in ".bad" in any letter case (Windows finds
// "*.bad" so), and is renamed back to a ".tic" of its stem.
TEST(TicketNames, SetAsideEndingInAnyCase) {
  const struct {
    std::string name;
    bool set_aside;
  } cases[] = {
      {"ab12.bad", true},  {"ab12.BAD", true},   {"ab12.Bad", true},
      {".bad", true},      {"bad", false},       {"ab12.bax", false},
      {"ab12.tic", false}, {"ab12.badx", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EndsInBad(c.name), c.set_aside) << c.name;
  EXPECT_EQ(TicketNameOfBad("ab12.BAD"), "ab12.tic");
  EXPECT_EQ(TicketNameOfBad("ab12.bad"), "ab12.tic");
}

TEST(DisposalDecision, WhatStandsAtTheSourceAndTheDestination) {
  using K = PathKind;
  const struct {
    K source;
    Action action;
    Reason reason;
  } sources[] = {
      {K::kWritableFile, Action::kMove, Reason::kNone},
      {K::kReadOnlyFile, Action::kMove, Reason::kNone},
      {K::kNothing, Action::kSetAside, Reason::kFileMissing},
      {K::kOtherFilesShortName, Action::kSetAside, Reason::kFileMissing},
      {K::kDirectory, Action::kSetAside, Reason::kNotAPlainFile},
      {K::kOther, Action::kSetAside, Reason::kNotAPlainFile},
      // A failed look is no proof of absence: the ticket waits.
      {K::kCannotTell, Action::kWait, Reason::kCannotTell},
  };
  for (const auto& c : sources) {
    const Decision d = JudgeSource(c.source);
    EXPECT_EQ(d.action, c.action) << static_cast<int>(c.source);
    EXPECT_EQ(d.reason, c.reason) << static_cast<int>(c.source);
  }

  const struct {
    K destination;
    Probe same_file;
    Action action;
    Reason reason;
  } destinations[] = {
      {K::kWritableFile, Probe::kNo, Action::kReplace, Reason::kOlderCopy},
      // A second name of the data file is writable too, and is not replaced.
      {K::kWritableFile, Probe::kYes, Action::kDropSecondName,
       Reason::kAlreadyInPlace},
      {K::kReadOnlyFile, Probe::kYes, Action::kDropSecondName,
       Reason::kAlreadyInPlace},
      {K::kReadOnlyFile, Probe::kNo, Action::kWait, Reason::kOlderCopyReadOnly},
      {K::kDirectory, Probe::kNo, Action::kWait, Reason::kInTheWay},
      {K::kOther, Probe::kNo, Action::kWait, Reason::kInTheWay},
      {K::kOtherFilesShortName, Probe::kNo, Action::kWait, Reason::kInTheWay},
      {K::kWritableFile, Probe::kCannotTell, Action::kWait,
       Reason::kCannotTell},
      {K::kCannotTell, Probe::kNo, Action::kWait, Reason::kCannotTell},
      {K::kNothing, Probe::kNo, Action::kWait, Reason::kMoveFailed},
  };
  for (const auto& c : destinations) {
    const Decision d = JudgeTakenDestination(c.destination, c.same_file);
    EXPECT_EQ(d.action, c.action) << static_cast<int>(c.destination);
    EXPECT_EQ(d.reason, c.reason) << static_cast<int>(c.destination);
  }
}

TEST(DisposalDecision, TicketLinesAndArea) {
  TicketFacts facts;
  EXPECT_EQ(JudgeFacts(facts).reason, Reason::kLacksAreaLine);
  facts.has_area = true;
  facts.area_name = std::string("A\0B", 3);
  EXPECT_EQ(JudgeFacts(facts).reason, Reason::kHoldsNul);
  facts.area_name = "A";
  EXPECT_EQ(JudgeFacts(facts).action, Action::kGoOn);
  EXPECT_EQ(JudgeFileName(facts).reason, Reason::kLacksFileLine);
  facts.has_file = true;
  facts.file_name = "..\\x";
  EXPECT_EQ(JudgeFileName(facts).reason, Reason::kUnsafeFileName);

  EXPECT_EQ(JudgeArea(PathKind::kNothing).action, Action::kMakeArea);
  EXPECT_EQ(JudgeArea(PathKind::kNothing).reason, Reason::kNewArea);
  EXPECT_EQ(JudgeArea(PathKind::kDirectory).action, Action::kGoOn);
  EXPECT_EQ(JudgeArea(PathKind::kWritableFile).action,
            Action::kWaitUnlessSetAside);
  EXPECT_EQ(JudgeArea(PathKind::kWritableFile).reason,
            Reason::kAreaNotADirectory);
  EXPECT_EQ(JudgeArea(PathKind::kCannotTell).action, Action::kWait);
  // Another area's directory, found through its short name.
  EXPECT_EQ(JudgeArea(PathKind::kOtherFilesShortName).action, Action::kWait);
  EXPECT_EQ(JudgeArea(PathKind::kOtherFilesShortName).reason,
            Reason::kAreaThroughShortName);
  EXPECT_EQ(BadTicketName("ab12.TIC"), "ab12.bad");
}

// Area names that Windows would change on the way or could not make are set
// aside on every platform; `\` and `/` separate the parts of a nested area.
TEST(DisposalDecision, AreaNamesWindowsWouldChangeAreSetAside) {
  const struct {
    std::string area;
    bool kept;
  } cases[] = {
      {"FIDO_NEWS", true},
      {"MY AREA", true},   // a blank inside a name is kept
      {" LEADING", true},  // and one at its start
      {"", true},          // the file-echo directory itself
      {"FIDO\\NEWS", true},
      {"FIDO/NEWS", true},
      {"\\abs", true},  // separators at the ends name no part
      {"FIDO\\\\NEWS", true},
      {"$(touch x);`y`&", true},
      {"\xC4rea", true},
      {"CONSOLE", true},
      {"COM0", true},
      {"LPT10", true},
      {"FOO ", false},
      {"FOO.", false},
      {" ", false},
      {"FIDO\\NEWS ", false},
      {"FIDO /NEWS", false},
      {"X:Y", false},
      {"FOO::$DATA", false},
      {"A|B", false},
      {"A<B", false},
      {"A>B", false},
      {"A\"B", false},
      {"A?B", false},
      {"A*", false},
      {"A\tB", false},
      {"A\x1F", false},
      {"NUL", false},
      {"con", false},
      {"Aux", false},
      {"PRN", false},
      {"COM1", false},
      {"lpt9", false},
      {"FIDO\\NUL", false},
  };
  for (const auto& c : cases) {
    const Decision d = JudgeAreaName(c.area);
    EXPECT_EQ(d.action, c.kept ? Action::kGoOn : Action::kSetAside) << c.area;
    EXPECT_EQ(d.reason,
              c.kept ? Reason::kNone : Reason::kAreaNameWindowsWouldChange)
        << c.area;
    // The ticket's facts are judged by the same rule.
    TicketFacts facts;
    facts.has_area = true;
    facts.area_name = c.area;
    EXPECT_EQ(JudgeFacts(facts).reason, d.reason) << c.area;
  }
}

// A read-only file in the way is the data file's twin that a stopped copy
// left only where the source is read-only too (the copy takes its
// attributes) and the twin was seen; otherwise the ticket waits.
TEST(DisposalDecision, ReadOnlyTwinLeftByAStoppedCopy) {
  using K = PathKind;
  const struct {
    K source;
    Probe twin;
    Action action;
  } cases[] = {
      {K::kReadOnlyFile, Probe::kYes, Action::kDropCopiedSource},
      {K::kReadOnlyFile, Probe::kNo, Action::kWait},
      {K::kReadOnlyFile, Probe::kCannotTell, Action::kWait},
      {K::kWritableFile, Probe::kYes, Action::kWait},
      {K::kOther, Probe::kYes, Action::kWait},
  };
  for (const auto& c : cases) {
    const Decision d = JudgeReadOnlyCopy(c.source, c.twin);
    EXPECT_EQ(d.action, c.action) << static_cast<int>(c.source);
    EXPECT_EQ(d.reason, c.action == Action::kWait ? Reason::kOlderCopyReadOnly
                                                  : Reason::kCopiedBeforeStop);
  }
}

// An older copy in another spelling: one that came during the run is
// another delivery, kept, unless it holds the data file's own bytes (the
// copy a stopped or parallel run filed of this very file).
TEST(DisposalDecision, OlderCopyInAnotherSpelling) {
  const struct {
    Probe came, same;
    Action action;
  } cases[] = {
      {Probe::kNo, Probe::kNo, Action::kReplace},
      {Probe::kYes, Probe::kNo, Action::kSetAside},
      {Probe::kYes, Probe::kYes, Action::kReplace},
      {Probe::kYes, Probe::kCannotTell, Action::kWait},
      {Probe::kCannotTell, Probe::kNo, Action::kWait},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeOtherSpelling(c.came, c.same).action, c.action)
        << static_cast<int>(c.came) << " " << static_cast<int>(c.same);
  }
}
