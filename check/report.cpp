/*
 * Builds the report as text and, beside it, a list of problems that can be read without that text.
 * The two are tied by the heading: Line remembers the last line that is not indented, and
 * ProblemAbout puts it before each problem, so a heading has to be written before its problems.
 * The rest makes text fit to print and judges whether a run can read a profile.
 */
#include <algorithm>
#include <cstdio>

#include "check/report_parts.h"
#include "platform/check_platform.h"

void Line(Report* report, const std::string& line) {
  report->text += line + kCheckLineEnd;
  if (!line.empty() && line[0] != ' ') report->heading = line;
}

void ProblemAbout(Report* report, const std::string& subject,
                  const std::string& line) {
  // Indented, so the heading stays as it was for the next problem.
  Line(report, "  ! " + line);
  ++report->needs_sysop;
  std::string heading = report->heading;
  // "Left behind by runs:" with subject "a.held" becomes "Left behind by runs: a.held: " and the
  // line.
  if (!heading.empty() && heading.back() == ':') heading.pop_back();
  if (!subject.empty()) heading += (heading.empty() ? "" : ": ") + subject;
  report->problems.push_back(heading.empty() ? line : heading + ": " + line);
}

void Problem(Report* report, const std::string& line) {
  ProblemAbout(report, "", line);
}

namespace {

// Appends `text` to `*out` with control characters as \xNN, so that none
// reaches the terminal; with `quote_marks`, `"` and `\` escaped too.
void AppendEscaped(std::string* out, const std::string& text,
                   bool quote_marks) {
  const auto plain = [quote_marks](unsigned char c) {
    return c >= 0x20 && c != 0x7F && !(quote_marks && (c == '"' || c == '\\'));
  };
  // Most names need nothing escaped.
  if (std::all_of(text.begin(), text.end(), plain)) {
    *out += text;
    return;
  }
  // Unsigned, so bytes from 0x80 up are not negative and pass unchanged; 0x1B becomes \x1B.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      *out += hex;
      continue;
    }
    if (quote_marks && (c == '"' || c == '\\')) *out += '\\';
    *out += static_cast<char>(c);
  }
}

}  // namespace

std::string Shown(const std::string& text) {
  std::string shown;
  AppendEscaped(&shown, text, false);
  return shown;
}

void AppendQuoted(std::string* out, const std::string& text) {
  *out += '"';
  AppendEscaped(out, text, true);
  *out += '"';
}

std::string Quoted(const std::string& text) {
  std::string quoted;
  AppendQuoted(&quoted, text);
  return quoted;
}

std::string QuotedLine(bool has_line, const std::string& value) {
  // Keeps a missing line apart from an empty one, which shows as "".
  if (!has_line) return "(no line)";
  std::string quoted = "\"";
  quoted += Shown(value);
  quoted += '"';
  return quoted;
}

bool IsUtf16Text(const std::string& text) {
  return text.rfind("\xFF\xFE", 0) == 0 || text.rfind("\xFE\xFF", 0) == 0;
}

bool ARunReadsProfile(const TextFile& file) {
  return file.kind == TextFileKind::kPlainFile && !file.longer &&
         (!IsUtf16Text(file.text) || kRunReadsUtf16Profile);
}
