// Child processes: started with chosen standard streams, in a chosen
// directory, as a chosen user; their output and exit status collected.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace e2e {

enum class Output { kCaptured, kDevFull, kClosed, kDiscarded };

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
};

struct SpawnOptions {
  // Standard output: a pipe, the full device or closed; standard error a
  // pipe; both discarded for kDiscarded.
  Output output = Output::kCaptured;
  // Standard input a pipe to the child, else /dev/null.
  bool with_stdin = false;
  fs::path cwd;      // none: the test's own
  std::string user;  // none: the test's own
  // The most data memory the child may map (RLIMIT_DATA), so that a program
  // that grows without bound fails at once instead of taking the machine's
  // memory; 0: no limit.
  size_t data_limit = 0;
};

// Starts `argv` with the given environment.
Child Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& env,
            const SpawnOptions& options = {});

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Collects both streams to their end and the exit status; kills a child
// whose streams are still open after `limit`, a failure of the test.
Outcome Finish(Child child,
               std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace e2e
