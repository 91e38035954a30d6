#include "platform/posix/wildcard_match.h"

#include "platform/ascii_case.h"

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // "*" and a tail with no other "*", as every search of the inbound has
  // ("*.tic", "*.bad"): only the name's end is compared, with the tail.
  if (!pattern.empty() && pattern[0] == '*' &&
      pattern.find('*', 1) == std::string_view::npos) {
    const std::string_view tail = pattern.substr(1);
    if (name.size() < tail.size()) return false;
    const std::string_view end = name.substr(name.size() - tail.size());
    for (size_t i = 0; i < tail.size(); ++i) {
      if (tail[i] != '?' && FoldedLetter(tail[i]) != FoldedLetter(end[i]))
        return false;
    }
    return true;
  }
  size_t p = 0, n = 0;
  // Where the last "*" was, to let it take one more character on a mismatch.
  size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() &&
               (pattern[p] == '?' ||
                FoldedLetter(pattern[p]) == FoldedLetter(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}
