/*
 * Runs a program as a child process and collects what it prints. Spawn sets up the pipes, forks
 * and hands back the parent's ends in a Child; Finish reads them until they close or time runs
 * out, then reaps the process. Finish consumes the Child, so call it once for each. It leaves
 * stdin_fd alone: a program that reads its input to the end needs the caller to close that first.
 */
#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace e2e {

Child Spawn(const std::vector<std::string>& argv,
            const std::vector<std::string>& env, const SpawnOptions& options) {
  const Output output = options.output;
  const bool with_stdin = options.with_stdin;
  const std::string& user = options.user;
  const passwd* account = user.empty() ? nullptr : getpwnam(user.c_str());
  if (!user.empty() && account == nullptr) std::abort();
  const uid_t uid = account ? account->pw_uid : 0;
  const gid_t gid = account ? account->pw_gid : 0;
  const bool discarded = output == Output::kDiscarded;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec keeps stray pipe ends out of the program; the copies dup2 makes lose the flag
  // and survive. A child holding the write end of its own stdin would never see end of file.
  if (with_stdin && pipe2(in, O_CLOEXEC) != 0) std::abort();
  if (output == Output::kCaptured && pipe2(out, O_CLOEXEC) != 0) std::abort();
  if (!discarded && pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    // Failures here leave by _exit, which skips the exit handlers and stdio buffers inherited from
    // the test process. Status 126 means the setup failed, 127 that execve did.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    const rlimit data = {options.data_limit, options.data_limit};
    if (options.data_limit != 0 && setrlimit(RLIMIT_DATA, &data) != 0)
      _exit(126);
    // The user must change last: once root is given up, the groups can no longer be set.
    if (account &&
        (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      _exit(126);
    const int null = open("/dev/null", O_RDWR);
    dup2(with_stdin ? in[0] : null, 0);
    if (output == Output::kCaptured) dup2(out[1], 1);
    // Writes to /dev/full fail with "no space left"; stderr is still a pipe in this mode, so
    // complaints can be read.
    if (output == Output::kDevFull) dup2(open("/dev/full", O_WRONLY), 1);
    if (output == Output::kClosed) close(1);
    if (discarded) dup2(null, 1);
    dup2(discarded ? null : err[1], 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent must drop the child's ends. If it kept a write end open, Finish would never see end
  // of file and would wait until its limit.
  if (with_stdin) {
    close(in[0]);
    child.stdin_fd = in[1];
  }
  if (output == Output::kCaptured) {
    close(out[1]);
    child.stdout_fd = out[0];
  }
  if (!discarded) {
    close(err[1]);
    child.stderr_fd = err[0];
  }
  return child;
}

// Both streams are polled together, because a child blocked on a full stderr pipe would hang a
// reader that waits for stdout alone.
Outcome Finish(Child child, std::chrono::seconds limit) {
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pollfd> fds;
  if (child.stdout_fd >= 0) fds.push_back({child.stdout_fd, POLLIN, 0});
  if (child.stderr_fd >= 0) fds.push_back({child.stderr_fd, POLLIN, 0});
  while (!fds.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds.data(), fds.size(), left.count()) <= 0) {
      kill(child.pid, SIGKILL);
      ADD_FAILURE() << "the program did not end within " << limit.count()
                    << " s";
      break;
    }
    for (size_t i = 0; i < fds.size();) {
      char buffer[4096];
      // Tests for any event, not just POLLIN: a closed pipe may report only a hang-up, and the
      // read then returns 0 and removes the entry. The index stays put after an erase, as the next
      // entry has moved into its place.
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == child.stdout_fd ? outcome.out : outcome.err)
            .append(buffer, n);
        ++i;
      } else {
        close(fds[i].fd);
        fds.erase(fds.begin() + i);
      }
    }
  }
  int status;
  waitpid(child.pid, &status, 0);
  // Follows the shell's convention for signals: a child killed by SIGKILL (9) gives 137.
  outcome.status =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

}  // namespace e2e
