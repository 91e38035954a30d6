// The floor: only the system calls that filing a ticket needs, with none of
// the program's structure. Usage: bench_floor [--lease] INBOUND/ FILEECHO/
// --lease adds the one call KOB_tic makes beyond it: a read lease on each
// ticket, which is refused while another process has the ticket open to
// write, so that the cost of that call is told from the program's own.
// It is the limit to measure against, not a product: no error report, no
// profile, no care for what it does not expect.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The rest of the first line that begins with `keyword`, CRs dropped.
bool Take(const char* text, size_t size, const char* keyword,
          std::string* out) {
  const size_t k = std::strlen(keyword);
  for (size_t at = 0; at < size;) {
    const char* lf =
        static_cast<const char*>(std::memchr(text + at, '\n', size - at));
    const size_t end = lf ? lf - text : size;
    if (end - at >= k && std::memcmp(text + at, keyword, k) == 0) {
      out->clear();
      for (size_t i = at + k; i < end; ++i) {
        if (text[i] != '\r') out->push_back(text[i]);
      }
      return true;
    }
    at = end + 1;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const bool lease = argc == 4 && std::strcmp(argv[1], "--lease") == 0;
  if (argc != 3 + lease) return 2;
  const std::string in = argv[1 + lease], out = argv[2 + lease];
  DIR* dir = opendir(in.c_str());
  if (!dir) return 1;
  char buffer[4096];
  std::string area, file;
  while (const dirent* e = readdir(dir)) {
    const size_t n = std::strlen(e->d_name);
    if (n < 4 || strcasecmp(e->d_name + n - 4, ".tic") != 0) continue;
    const std::string ticket = in + e->d_name;
    const int fd = open(ticket.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    if (lease && fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return 1;
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    if (got < 0) return 1;
    if (!Take(buffer, got, "Area ", &area) ||
        !Take(buffer, got, "File ", &file))
      continue;
    for (char& c : area) {
      if (c == '.') c = '_';
    }
    const std::string area_dir = out + area;
    struct stat st;
    if (stat(area_dir.c_str(), &st) != 0) mkdir(area_dir.c_str(), 0777);
    const std::string source = in + file, destination = area_dir + "/" + file;
    if (lstat(source.c_str(), &st) != 0) {
      const std::string bad = ticket.substr(0, ticket.size() - 4) + ".bad";
      rename(ticket.c_str(), bad.c_str());
      continue;
    }
    // The no-replace rename first; only a name that is taken is looked at.
    bool moved = renameat2(AT_FDCWD, source.c_str(), AT_FDCWD,
                           destination.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved && errno == EEXIST && lstat(destination.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      moved = rename(source.c_str(), destination.c_str()) == 0;
    if (moved) unlink(ticket.c_str());
  }
  closedir(dir);
  std::fputs("ok\r\n", stdout);
  return 0;
}
