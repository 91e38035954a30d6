// The mailer's configuration: which inbound its sessions deliver into.
#include <vector>

#include "check/check.h"
#include "check/report_parts.h"
#include "platform/ascii_case.h"
#include "platform/check_platform.h"
#include "platform/platform.h"

namespace {

// binkd follows include lines this deep (an include in an included file is
// two deep), and no deeper.
constexpr int kBinkdIncludeDepth = 8;

bool SameDirectory(const std::string& a, const std::string& b) {
  if (WithoutTrailingSeparators(a) == WithoutTrailingSeparators(b)) return true;
  return IsSameFile(WithoutTrailingSeparators(a),
                    WithoutTrailingSeparators(b)) == Probe::kYes;
}

// Reads one file of the configuration and, in their place, the files it
// includes; `chain` holds the files being read, outermost first.
void ReadBinkdFile(const std::string& path, std::vector<std::string>* chain,
                   MailerInbounds* inbounds) {
  const TextFile file = LookAtTextFile(path);
  if (file.kind != TextFileKind::kPlainFile) {
    inbounds->problems.push_back(
        Shown(path) +
        (file.kind == TextFileKind::kMissing ? " is not there"
         : file.kind == TextFileKind::kUnreadable
             ? " cannot be read (" + file.what + ")"
             : " is " + file.what + ", not a plain file") +
        ", so the check does not know all of binkd's configuration");
    return;
  }
  chain->push_back(path);
  const std::string& text = file.text;
  int number = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    const MailerLine at = {path, number};
    const MailerInbounds words = ParseBinkdConfig(line);
    if (!words.include.empty()) {
      const std::string where = "the include line at " + Shown(path) +
                                " line " + std::to_string(number);
      if (!IsFullPath(words.include)) {
        inbounds->problems.push_back(
            where + " names " + Shown(words.include) +
            " from binkd's current directory, which the check cannot see: "
            "name it by its full path");
      } else if (chain->size() > static_cast<size_t>(kBinkdIncludeDepth)) {
        inbounds->problems.push_back(
            where + " goes deeper than binkd follows includes (" +
            std::to_string(kBinkdIncludeDepth) + " deep)");
      } else {
        bool loop = false;
        for (const std::string& open : *chain) {
          loop = loop || open == words.include ||
                 IsSameFile(open, words.include) == Probe::kYes;
        }
        if (loop) {
          inbounds->problems.push_back(
              where + " includes " + Shown(words.include) +
              ", which is already being read: binkd goes round until it "
              "gives up; remove the loop");
        } else {
          ReadBinkdFile(words.include, chain, inbounds);
        }
      }
    }
    if (!words.secure.empty()) {
      inbounds->secure = words.secure;
      inbounds->secure_at = at;
    }
    if (words.unsecure_named) {
      inbounds->unsecure = words.unsecure;
      inbounds->unsecure_named = true;
      inbounds->unsecure_at = at;
    }
  }
  chain->pop_back();
}

// A path as binkd's configuration wants it written: each backslash doubled.
std::string AsBinkdWord(const std::string& path) {
  std::string word;
  for (const char c : path)
    word += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return word;
}

std::string Where(const MailerLine& at) {
  return Shown(at.file) + " line " + std::to_string(at.line);
}

}  // namespace

MailerInbounds ReadBinkdConfig(const std::string& path) {
  MailerInbounds inbounds;
  std::vector<std::string> chain;
  ReadBinkdFile(path, &chain, &inbounds);
  if (!inbounds.unsecure_named) inbounds.unsecure = inbounds.secure;
  return inbounds;
}

void ReportMailer(Report* report, const RunPaths& paths,
                  const std::string& named) {
  const std::string config = named.empty() ? MailerConfigPath() : named;
  if (config.empty()) return;
  if (named.empty() && KindAtFollowingLinks(config) == PathKind::kNothing)
    return;
  Line(report, "Mailer: " + Shown(config));
  const MailerInbounds inbounds = ReadBinkdConfig(config);
  for (const std::string& problem : inbounds.problems) Problem(report, problem);
  if (inbounds.secure.empty()) {
    if (inbounds.problems.empty()) Line(report, "  names no inbound");
    return;
  }
  Line(report, "  secure sessions into " + Shown(inbounds.secure) +
                   ", unsecure sessions into " + Shown(inbounds.unsecure) +
                   (inbounds.unsecure_named
                        ? ""
                        : " (no inbound-nonsecure: binkd takes the inbound)"));
  const std::string unsecure_hazard =
      "unsecure sessions (nodes without a password) deliver into the "
      "profile's input, so any node can have files filed into your areas: ";
  if (SameDirectory(inbounds.unsecure, paths.inbound)) {
    if (inbounds.unsecure_named &&
        !SameDirectory(inbounds.secure, inbounds.unsecure)) {
      // binkd is set up right; the profile names the wrong one of the two.
      Problem(report, unsecure_hazard +
                          "the profile's input is binkd's inbound-nonsecure (" +
                          Where(inbounds.unsecure_at) + "): set input=" +
                          Shown(WithoutTrailingSeparators(inbounds.secure)) +
                          kPathSeparator +
                          " in the profile, binkd's secure inbound");
    } else {
      const std::string line =
          "\"inbound-nonsecure " +
          AsBinkdWord(Shown(WithoutTrailingSeparators(inbounds.secure)) +
                      kPathSeparator + "insecure") +
          "\"";
      Problem(
          report,
          unsecure_hazard + "give them a directory of their own: " +
              (inbounds.unsecure_named
                   ? "change " + Where(inbounds.unsecure_at) + " to " + line
                   : "add " + line + " after " + Where(inbounds.secure_at)) +
              " (made for the mail user), and restart binkd");
    }
    report->unsafe_inbound = report->problems.back();
  } else if (!SameDirectory(inbounds.secure, paths.inbound)) {
    Problem(report, "the profile's input is not binkd's secure inbound " +
                        Shown(inbounds.secure) + " (" +
                        Where(inbounds.secure_at) +
                        "): tickets from binkd are not met by a run; set "
                        "input=" +
                        Shown(WithoutTrailingSeparators(inbounds.secure)) +
                        kPathSeparator + " in the profile");
  }
}

MailerInbounds ParseBinkdConfig(const std::string& text) {
  MailerInbounds inbounds;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    // Two words: the keyword (in any case, as binkd takes it) and a value,
    // which may be quoted.
    const char* blanks = " \t\r";
    const size_t keyword_start = line.find_first_not_of(blanks);
    if (keyword_start == std::string::npos) continue;
    const size_t keyword_end = line.find_first_of(blanks, keyword_start);
    if (keyword_end == std::string::npos) continue;
    const std::string keyword =
        line.substr(keyword_start, keyword_end - keyword_start);
    const size_t value_start = line.find_first_not_of(blanks, keyword_end);
    if (value_start == std::string::npos) continue;
    // A word as binkd reads one: quotes keep blanks in it, and a backslash
    // takes the next character as it is (so c:\\fido is c:\fido).
    std::string value;
    bool quoted = false;
    for (size_t i = value_start; i < line.size(); ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) {
        value += line[++i];
      } else if (line[i] == '"') {
        quoted = !quoted;
      } else if (!quoted &&
                 std::string(blanks).find(line[i]) != std::string::npos) {
        break;
      } else {
        value += line[i];
      }
    }
    if (SameFolded(keyword, "inbound")) inbounds.secure = value;
    if (SameFolded(keyword, "inbound-nonsecure")) {
      inbounds.unsecure = value;
      inbounds.unsecure_named = true;
    }
    if (SameFolded(keyword, "include")) inbounds.include = value;
  }
  if (!inbounds.unsecure_named) inbounds.unsecure = inbounds.secure;
  return inbounds;
}
