#pragma once

#include <string_view>

// "*" matches any run of characters, "?" any one; ASCII case is ignored.
bool MatchesWildcard(std::string_view pattern, std::string_view name);
