// The mailer's configuration: which inbound its sessions deliver into.
#include <fstream>
#include <sstream>

#include "check/check.h"
#include "check/report_parts.h"
#include "platform/check_platform.h"
#include "platform/platform.h"

namespace {

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && EndsInSeparator(path)) path.pop_back();
  return path;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  if (WithoutTrailingSeparators(a) == WithoutTrailingSeparators(b)) return true;
  return IsSameFile(WithoutTrailingSeparators(a),
                    WithoutTrailingSeparators(b)) == Probe::kYes;
}

}  // namespace

void ReportMailer(Report* report, const RunPaths& paths) {
  const std::string config = MailerConfigPath();
  if (config.empty() || KindAtFollowingLinks(config) == PathKind::kNothing)
    return;
  std::ifstream file(config, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  const MailerInbounds inbounds = ParseBinkdConfig(text.str());
  Line(report, "Mailer: " + Shown(config));
  if (inbounds.secure.empty()) {
    Line(report, "  names no inbound");
    return;
  }
  Line(report, "  secure sessions into " + Shown(inbounds.secure) +
                   ", unsecure sessions into " + Shown(inbounds.unsecure) +
                   (inbounds.unsecure_named
                        ? ""
                        : " (no inbound-nonsecure: binkd takes the inbound)"));
  if (SameDirectory(inbounds.unsecure, paths.inbound)) {
    Problem(report,
            "unsecure sessions (nodes without a password) deliver into the "
            "profile's input, so any node can have files filed into your "
            "areas: give them a directory of their own, e.g. "
            "\"inbound-nonsecure /var/spool/ftn/inb/insecure\" (made for the "
            "mail user), and restart binkd");
  } else if (!SameDirectory(inbounds.secure, paths.inbound)) {
    Line(report,
         "  the profile's input is not binkd's secure inbound: "
         "tickets from binkd are not met by a run");
  }
}

MailerInbounds ParseBinkdConfig(const std::string& text) {
  MailerInbounds inbounds;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    std::istringstream words(line);
    std::string keyword, value;
    if (!(words >> keyword >> value)) continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (keyword == "inbound") inbounds.secure = value;
    if (keyword == "inbound-nonsecure") {
      inbounds.unsecure = value;
      inbounds.unsecure_named = true;
    }
  }
  if (!inbounds.unsecure_named) inbounds.unsecure = inbounds.secure;
  return inbounds;
}
