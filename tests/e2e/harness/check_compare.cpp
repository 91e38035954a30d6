#include "check_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string_view>

namespace e2e {

namespace {

bool FiledButTicketStays(const Predicted& p) {
  return p.category == "filed" &&
         p.why.find(", but the ticket stays") != std::string::npos;
}

}  // namespace

// Copies the whole stage and changes only the executable's file name, so the check sees the same
// settings and sandbox as the run.
Stage CheckStage(const Stage& run) {
  Stage check = run;
  const fs::path exe = run.runner.exe;
  check.runner.exe =
      (exe.parent_path() / (run.runner.platform == Platform::kWindows
                                ? "KOB_tic-check.exe"
                                : "KOB_tic-check"))
          .string();
  return check;
}

std::vector<Predicted> ParsePredictions(const std::string& out) {
  std::vector<Predicted> predicted;
  std::istringstream lines(out);
  bool in_tickets = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Tickets, in the order a run meets them:", 0) == 0) {
      in_tickets = true;
      continue;
    }
    if (!in_tickets || line == "  none") continue;
    if (line.rfind("  ", 0) != 0) break;
    if (line.rfind("    ", 0) != 0) {
      predicted.push_back({line.substr(2)});
      continue;
    }
    std::string outcome = line.substr(4);
    const bool marked = outcome.rfind("! ", 0) == 0;
    if (marked) outcome = outcome.substr(2);
    if (predicted.empty()) continue;
    if (outcome.rfind("area ", 0) == 0) {
      const size_t file = outcome.rfind(", file \"");
      if (file != std::string::npos && outcome.back() == '"')
        predicted.back().file =
            outcome.substr(file + 8, outcome.size() - file - 9);
      continue;
    }
    predicted.back().needs_sysop = marked;
    predicted.back().category = outcome.substr(0, outcome.find(':'));
    if (outcome.find(": ") != std::string::npos)
      predicted.back().why = outcome.substr(outcome.find(": ") + 2);
    if (predicted.back().category == "filed") {
      std::string where = outcome.substr(outcome.find(':') + 2);
      for (const char* how :
           {"into a new area, ", "into an existing area, ",
            "replaces the older copy, ", "already in place at "})
        if (where.rfind(how, 0) == 0)
          where = where.substr(std::string(how).size());
      for (const char* end :
           {"; the ticket is deleted", ", but the ticket stays"})
        if (const size_t at = where.find(end); at != std::string::npos)
          where = where.substr(0, at);
      predicted.back().file_ends_at = where;
    }
    const size_t quote = outcome.find("reports \"");
    if (quote != std::string::npos) {
      const size_t start = quote + 9;
      predicted.back().report =
          outcome.substr(start, outcome.find('"', start) - start);
    }
  }
  return predicted;
}

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  // The sizes must be compared first, because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a plain char holds for non-ASCII
           // bytes on many platforms.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The file stands where the check said, with the bytes it had. A path
// outside the sandbox's root (Windows' built-in c:\mail) is not looked at.
void ExpectFiledWhereForetold(const Predicted& p,
                              const std::map<std::string, Node>& before,
                              const std::map<std::string, Node>& after,
                              const Stage& stage) {
  // The root is put in the program's own spelling, so that it can be matched as a prefix of the
  // path the check printed.
  const std::string root = ProgramPath(stage.runner, stage.box.root);
  ASSERT_FALSE(p.file_ends_at.empty()) << p.ticket << ": filed where?";
  if (p.file_ends_at.rfind(root, 0) != 0) return;
  std::string relative = p.file_ends_at.substr(root.size());
  for (char& c : relative)
    if (c == '\\') c = '/';
  // The program joins its parts as they are: "out/" and "/abs" make one
  // directory with two separators.
  for (size_t at; (at = relative.find("//")) != std::string::npos;)
    relative.erase(at, 1);
  while (relative.rfind("/", 0) == 0) relative.erase(0, 1);
  const bool windows = stage.runner.platform == Platform::kWindows;
  const Node* filed = nullptr;
  // Scans the tree instead of looking the key up, since on Windows the name on disk may differ in
  // case from the foretold one.
  for (const auto& [path, node] : after)
    if (path == relative || (windows && SameIgnoringCase(path, relative)))
      filed = &node;
  // A fatal assertion leaves only this helper; the caller goes on with its next ticket.
  ASSERT_NE(filed, nullptr)
      << p.ticket << ": foretold filed at " << p.file_ends_at;
  EXPECT_EQ(filed->kind, Kind::kFile) << p.ticket;
  // Without an inbound file of exactly this name there are no earlier bytes to compare, and only
  // the place is checked.
  const auto source = before.find("in/" + p.file);
  if (source != before.end())
    EXPECT_EQ(filed->content, source->second.content)
        << p.ticket << ": foretold filed at " << p.file_ends_at;
}

}  // namespace

void ExpectPredictionsKept(const std::vector<Predicted>& predicted,
                           const std::map<std::string, Node>& before,
                           const std::map<std::string, Node>& after,
                           const Outcome& run, const Outcome& check,
                           const Stage& stage) {
  SCOPED_TRACE(check.out);
  EXPECT_TRUE(check.status == 0 || check.status == 1) << check.err;
  EXPECT_NE(check.out.find("Tickets, in the order a run meets them:"),
            std::string::npos);
  // Every plain ticket file of the inbound is foretold, where the inbound is
  // the sandbox's.
  const size_t inbound = check.out.find("Inbound (input): ");
  const std::string inbound_line =
      inbound == std::string::npos
          ? ""
          : check.out.substr(inbound, check.out.find('\n', inbound) - inbound);
  const bool sandbox_inbound = inbound_line.find("/in/") != std::string::npos ||
                               inbound_line.find("\\in\\") != std::string::npos;
  // The Windows search passes over names that no Win32 path can name: a
  // run never meets them, nor does the check.
  const bool windows_inbound = inbound_line.find("\\in\\") != std::string::npos;
  const auto win32_can_name = [](const std::string& name) {
    for (const unsigned char c : name)
      if (c < 0x20 ||
          std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos)
        return false;
    return true;
  };
  for (const auto& [path, node] : before) {
    if (!sandbox_inbound) break;
    if (node.kind != Kind::kFile || path.rfind("in/", 0) != 0 ||
        path.find('/', 3) != std::string::npos || path.size() < 7 ||
        path.substr(path.size() - 4) != ".tic")
      continue;
    if (windows_inbound && !win32_can_name(path.substr(3))) continue;
    bool foretold = false;
    for (const Predicted& p : predicted) foretold |= "in/" + p.ticket == path;
    EXPECT_TRUE(foretold) << path << " is not in the check's report";
  }
  bool stop_predicted = false;
  for (const Predicted& p : predicted) {
    std::string key = "in/" + p.ticket;
    if (before.count(key) == 0) key = p.ticket;  // an inbound without "/"
    ASSERT_TRUE(before.count(key)) << p.ticket << " was not laid";
    const std::string bad =
        key.substr(0, key.size() - std::min<size_t>(key.size(), 4)) + ".bad";
    std::string happened;
    if (after.count(key))
      happened = "stays";
    else if (after.count(bad) && !before.count(bad))
      happened = "set aside";
    else
      happened = "filed";
    // The check could not tell: whatever the run did is no contradiction.
    if (p.category == "cannot tell") continue;
    std::string expected = p.category;
    // Filed, but the ticket cannot be deleted (a reader holds it): it stays
    // for the next run, and the sysop is told.
    if (FiledButTicketStays(p)) expected = "stays";
    if (p.category == "waits" || p.category == "not reached" ||
        p.category == "passed over" || p.category == "stops the run")
      expected = "stays";
    // A ticket that an earlier one filed as its data file is gone, and the
    // run finds no file when it comes to its name; a .bad that a later one
    // filed is gone too.
    const std::string bad_name = bad.substr(bad.rfind('/') + 1);
    for (const Predicted& other : predicted)
      if (&other != &p && other.category == "filed" &&
          ((other.file == p.ticket && p.category == "stops the run") ||
           (other.file == bad_name && p.category == "set aside")))
        expected = "filed";
    EXPECT_EQ(happened, expected) << p.ticket << ": predicted " << p.category;
    if (p.category == "filed" &&
        (happened == "filed" || FiledButTicketStays(p)))
      ExpectFiledWhereForetold(p, before, after, stage);
    if (p.category == "stops the run") {
      stop_predicted = true;
      EXPECT_EQ(run.status, 1) << p.ticket;
      EXPECT_NE(run.out.find("\n" + p.report + "\r\n"), std::string::npos)
          << p.ticket << ": predicted " << p.report << ", printed " << run.out;
    }
  }
  if (run.out.rfind("Exception ", 0) == 0)
    EXPECT_TRUE(stop_predicted) << "the run stopped unforetold";
}

}  // namespace e2e

namespace e2e {

void ExpectSysopNeedsKept(const std::vector<Predicted>& predicted,
                          const std::map<std::string, Node>& after_second) {
  for (const Predicted& p : predicted) {
    if (p.category == "filed" && !FiledButTicketStays(p))
      EXPECT_FALSE(p.needs_sysop) << p.ticket << ": filed, yet marked \"!\"";
    // A ticket set aside for want of its file is filed when the file comes;
    // one set aside for any other reason never is.
    if (p.category == "set aside") {
      const bool may_come =
          p.why.find(" is not in the inbound") != std::string::npos &&
          p.why.find("can never be filed") == std::string::npos;
      EXPECT_EQ(p.needs_sysop, !may_come)
          << p.ticket << ": set aside (" << p.why << "), "
          << (may_come ? "yet marked \"!\"" : "yet not marked \"!\"");
    }
    if (p.category != "waits") continue;
    const bool stays = after_second.count("in/" + p.ticket) != 0;
    EXPECT_EQ(p.needs_sysop, stays)
        << p.ticket
        << (stays ? ": waits on every run, yet not marked \"!\""
                  : ": taken by the next run, yet marked \"!\"");
  }
}

}  // namespace e2e
