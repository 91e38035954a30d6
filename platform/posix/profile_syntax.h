#pragma once

#include <string>
#include <string_view>

// The profile syntax on POSIX: "[section]" and "key=value" lines, blanks
// around names and values trimmed, names matched ignoring ASCII case, the
// first matching key of the first matching section, ';' and '#' comments,
// one pair of enclosing quotes removed, values cut to 2047 bytes.
bool FindProfileValue(std::string_view text, std::string_view section,
                      std::string_view key, std::string* value);
