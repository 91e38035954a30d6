// Opens a file for writing, as a mail program still delivering it would, says
// "ready" and keeps it open until its standard input ends.
// Usage: hold_open.exe PATH [share-delete | read]
// A full PATH whose name ends in a dot or a blank is opened as it stands,
// through its \\?\ form. With "share-delete" others may also delete or
// rename the file while it is open, as some writers allow. With "read" it
// is opened to be read, by a reader that lets others read it but neither
// write nor delete it.
#include <windows.h>

#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  std::string path = argv[1];
  if (!path.empty() && (path.back() == '.' || path.back() == ' '))
    path = "\\\\?\\" + path;
  const bool share_delete =
      argc > 2 && std::strcmp(argv[2], "share-delete") == 0;
  const bool reads = argc > 2 && std::strcmp(argv[2], "read") == 0;
  const HANDLE file =
      CreateFileA(path.c_str(), reads ? GENERIC_READ : GENERIC_WRITE,
                  reads ? FILE_SHARE_READ
                        : FILE_SHARE_READ | FILE_SHARE_WRITE |
                              (share_delete ? FILE_SHARE_DELETE : 0),
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD n;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "ready\n", 6, &n, nullptr);
  char byte;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) && n) {
  }
  CloseHandle(file);
  return 0;
}
