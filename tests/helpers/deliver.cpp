// A mail program delivering into an inbound directory while runs go on.
// Usage: deliver.exe INBOUND\ COUNT careful|careless
// Careful: data file first, then the ticket under a temporary name, renamed.
// Careless: the ticket is created under its final name and written in two
// steps, open for writing (others may only read) in between.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool Write(const std::string& path, const std::string& text,
           DWORD disposition) {
  const HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD n;
  const DWORD half = static_cast<DWORD>(text.size() / 2);
  WriteFile(file, text.data(), half, &n, nullptr);
  Sleep(1);
  WriteFile(file, text.data() + half, static_cast<DWORD>(text.size()) - half,
            &n, nullptr);
  return CloseHandle(file) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string in = argv[1];
  const int count = std::atoi(argv[2]);
  const bool careless = std::strcmp(argv[3], "careless") == 0;
  for (int i = 0; i < count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%05d", i);
    const std::string file = "F" + std::string(number) + ".ZIP";
    const std::string ticket = in + "t" + number + ".tic";
    const std::string text =
        "Created by mailer 1.0\r\nArea A" + std::to_string(i % 7) +
        "\r\nFile " + file +
        "\r\nDesc A file\r\nOrigin 2:5020/1\r\n";
    if (!Write(in + file, "data of " + file, CREATE_ALWAYS)) return 1;
    if (careless) {
      if (!Write(ticket, text, CREATE_NEW)) return 1;
    } else {
      if (!Write(ticket + ".tmp", text, CREATE_NEW) ||
          !MoveFileA((ticket + ".tmp").c_str(), ticket.c_str())) {
        return 1;
      }
    }
    Sleep(1);
  }
  return 0;
}
