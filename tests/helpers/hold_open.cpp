// Opens a file for writing, as a mail program still delivering it would, says
// "ready" and keeps it open until its standard input ends.
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  const HANDLE file =
      CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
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
