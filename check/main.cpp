/*
 * Hands the command line's arguments to RunCheck and returns its result as the exit status.
 */
#include <string>
#include <vector>

#include "check/check.h"

int main(int argc, char** argv) {
  return RunCheck(std::vector<std::string>(argv + 1, argv + argc));
}
