/*
 * Walks the text once, a line at a time, going only forward from before the wanted section to
 * inside it to past it, and stops at the key's first match.
 */
#include "platform/posix/profile_syntax.h"

#include "platform/ascii_case.h"

namespace {

constexpr size_t kMaxValueSize = 2047;

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool FindProfileValue(std::string_view text, std::string_view section,
                      std::string_view key, std::string* value) {
  enum { kBefore, kInside, kAfter } where = kBefore;
  // Editors on Windows save UTF-8 with a byte order mark, which the
  // Windows profile reader skips too.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty() && where != kAfter) {
    const size_t lf = text.find('\n');
    const std::string_view line = Trim(text.substr(0, lf));
    // A last line without a newline takes all that is left, so the loop still ends.
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);

    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      const bool matches = SameFolded(Trim(line.substr(1, close - 1)), section);
      // The next closed header ends the search, even one that repeats the same name.
      if (where == kInside)
        where = kAfter;
      else if (matches)
        where = kInside;
      continue;
    }
    if (where != kInside) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (!SameFolded(Trim(line.substr(0, equals)), key)) continue;

    // Only the first '=' splits: a=b=c gives key a the value b=c.
    std::string_view found = Trim(line.substr(equals + 1));
    // A lone quote is kept, and blanks inside a pair survive, as nothing trims again.
    if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') &&
        found.back() == found.front()) {
      found = found.substr(1, found.size() - 2);
    }
    value->assign(found.substr(0, kMaxValueSize));
    return true;
  }
  // The caller's string is untouched here, whereas "key=" returns true with an empty value.
  return false;
}
