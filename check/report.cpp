#include <cstdio>

#include "check/report_parts.h"
#include "platform/check_platform.h"

void Line(Report* report, const std::string& line) {
  report->text += line + kCheckLineEnd;
}

void Problem(Report* report, const std::string& line) {
  Line(report, "  ! " + line);
  ++report->needs_sysop;
}

namespace {

// Control characters as \xNN, so that none reaches the terminal; with
// `quote_marks`, `"` and `\` escaped too.
std::string Escaped(const std::string& text, bool quote_marks) {
  std::string escaped;
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      escaped += hex;
      continue;
    }
    if (quote_marks && (c == '"' || c == '\\')) escaped += '\\';
    escaped += static_cast<char>(c);
  }
  return escaped;
}

}  // namespace

std::string Shown(const std::string& text) { return Escaped(text, false); }

std::string Quoted(const std::string& text) {
  return '"' + Escaped(text, true) + '"';
}

std::string QuotedLine(bool has_line, const std::string& value) {
  if (!has_line) return "(no line)";
  std::string quoted = "\"";
  quoted += Shown(value);
  quoted += '"';
  return quoted;
}
