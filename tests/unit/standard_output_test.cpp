// Standard output as the run writes "ok" to it: a write that takes only
// part gives no error, so the rest is written again, and the error reported
// is that write's, as the system gave it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace {

struct Written {
  bool ok = false;
  int error = 0;
};

// WriteStandardOutput("ok\r\n") in a child whose standard output is `fd`,
// at most `size_limit` bytes of a file (RLIMIT_FSIZE; its SIGXFSZ ignored).
Written WriteOkTo(int fd, rlim_t size_limit) {
  int report[2];
  if (pipe(report) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{size_limit, size_limit};
    Written written;
    if (setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        dup2(fd, STDOUT_FILENO) == STDOUT_FILENO)
      written.ok = WriteStandardOutput("ok\r\n", &written.error);
    _exit(write(report[1], &written, sizeof written) == sizeof written ? 0 : 1);
  }
  close(report[1]);
  Written written;
  const bool told = read(report[0], &written, sizeof written) ==
                    static_cast<ssize_t>(sizeof written);
  close(report[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(told && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return written;
}

std::string ContentOf(int fd) {
  std::string content(16, '\0');
  const ssize_t got = pread(fd, content.data(), content.size(), 0);
  content.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return content;
}

}  // namespace

TEST(StandardOutput, AFailedWriteGivesTheSystemsOwnError) {
  char path[] = "/tmp/KOB_tic-stdout-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const struct {
    const char* what;
    int fd;
    rlim_t size_limit;
    const char* content;  // what the file holds afterwards; none for a device
    int error;
  } cases[] = {
      // The first write takes two bytes; the rest, written again, is
      // refused for the file's size (before, ENOSPC was reported for it).
      {"a file that takes only two bytes", file, 2, "ok", EFBIG},
      {"a full device", full, RLIM_INFINITY, nullptr, ENOSPC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Written written = WriteOkTo(c.fd, c.size_limit);
    EXPECT_FALSE(written.ok);
    EXPECT_EQ(written.error, c.error);
    if (c.content != nullptr) {
      EXPECT_EQ(ContentOf(c.fd), c.content);
    }
  }
  close(file);
  close(full);
}
