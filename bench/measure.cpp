// Runs a command and writes "wall_seconds cpu_seconds peak_rss_kib" to the
// file named first. A small launcher of its own, so that the peak resident
// size the kernel reports is the command's, not that of a big parent copied
// by fork. Usage: bench_measure RESULT_FILE COMMAND [ARGS...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  const std::chrono::duration<double> wall =
      std::chrono::steady_clock::now() - start;
  const double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                     usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  FILE* result = std::fopen(argv[1], "w");
  if (!result) return 2;
  std::fprintf(result, "%.6f %.6f %ld\n", wall.count(), cpu, usage.ru_maxrss);
  std::fclose(result);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
