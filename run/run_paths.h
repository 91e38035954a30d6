#pragma once

#include <string>

// The two directories of a run, taken from the profile. Each is used as a
// prefix: every path of the run is one of them immediately followed by a name.
struct RunPaths {
  std::string inbound;    // key "input"
  std::string file_echo;  // key "output"
};

RunPaths ReadRunPaths();
