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

  EXPECT_EQ(JudgeArea(PathKind::kNothing).reason, Reason::kNewArea);
  EXPECT_EQ(JudgeArea(PathKind::kDirectory).action, Action::kGoOn);
  EXPECT_EQ(JudgeArea(PathKind::kWritableFile).reason,
            Reason::kAreaNotADirectory);
  EXPECT_EQ(JudgeArea(PathKind::kCannotTell).action, Action::kWait);
  EXPECT_EQ(BadTicketName("ab12.TIC"), "ab12.bad");
}
