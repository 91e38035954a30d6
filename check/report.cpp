/*
 * Builds the report's text line by line. Lines that need the sysop go through the plain line
 * writer and are also counted, and quoted values are escaped like unquoted ones.
 */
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

std::string Shown(const std::string& text) {
  std::string shown;
  // The unsigned type matters: as signed chars, bytes from 0x80 up would compare below 0x20 and
  // UTF-8 names would be escaped.
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

std::string QuotedLine(bool has_line, const std::string& value) {
  if (!has_line) return "(no line)";
  std::string quoted = "\"";
  quoted += Shown(value);
  quoted += '"';
  return quoted;
}
