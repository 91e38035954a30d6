// ASCII letter case, as the run ignores it in names (Windows does, and the
// run on Linux finds names as Windows finds them): only A to Z and a to z.
// Every other byte stays as it is; from 0x80 up it is a letter of the
// field's code page, whose case is not known.
#pragma once

#include <string>
#include <string_view>

inline char FoldedLetter(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline char CapitalLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `name` with its ASCII letters in lower case: two names that a run takes
// for one fold alike.
inline std::string FoldedName(std::string name) {
  for (char& c : name) c = FoldedLetter(c);
  return name;
}

// Whether `a` and `b` differ at most in ASCII letter case.
inline bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldedLetter(a[i]) != FoldedLetter(b[i])) return false;
  return true;
}
