// What the companion keeps of a program's output as it passes on into the
// log: only the lines it may alert on, so that a trace of many tickets is
// never held whole.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The lines a program writes, as they come in pieces.
struct KeptLines {
  // The words that may follow a line's first field (its date): a line so
  // begun is kept whole, with its end.
  std::vector<std::string> heads;
  std::string line;  // the line begun, not yet ended
  std::string kept;
};

inline void KeepLinesOf(KeptLines* lines, const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    lines->line += bytes[i];
    if (bytes[i] != '\n') continue;
    const size_t blank = lines->line.find(' ');
    for (const std::string& head : lines->heads) {
      if (blank != std::string::npos &&
          lines->line.compare(blank + 1, head.size(), head) == 0) {
        lines->kept += lines->line;
        break;
      }
    }
    lines->line.clear();
  }
}
