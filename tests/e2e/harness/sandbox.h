// Sandboxes: directory trees laid from a list of nodes, and snapshots of the
// whole tree afterwards as nodes named the same way.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace e2e {

enum class Kind { kFile, kDirectory, kSymlink, kFifo };

struct Node {
  std::string path;     // below the sandbox: "in/ab12.tic"
  std::string content;  // a file's bytes, a link's target
  Kind kind = Kind::kFile;
  bool read_only = false;
  bool operator==(const Node&) const = default;
};

inline Node File(std::string path, std::string content) {
  return {std::move(path), std::move(content)};
}
inline Node ReadOnlyFile(std::string path, std::string content) {
  return {std::move(path), std::move(content), Kind::kFile, true};
}
inline Node Dir(std::string path) {
  return {std::move(path), "", Kind::kDirectory};
}
inline Node Link(std::string path, std::string target) {
  return {std::move(path), std::move(target), Kind::kSymlink};
}
inline Node Fifo(std::string path) {
  return {std::move(path), "", Kind::kFifo};
}

// A ticket of the usual shape.
std::string Tic(const std::string& area, const std::string& file);
// `size` bytes that run through the byte values in steps of `step`, so that
// two such files of one size differ.
std::string Bytes(size_t size, int step);

struct Sandbox {
  fs::path root;
  std::string in_name = "in";  // or an absolute path elsewhere
  std::string out_name = "out";
};

// Where a node's path lies: "in" and "out" stand for the sandbox's own.
fs::path Where(const Sandbox& box, const std::string& path);

void Lay(const Sandbox& box, const std::vector<Node>& nodes);

std::string ReadAll(const fs::path& path);
// Gives everything from `root` down to `user` (links themselves, not what
// they lead to).
void GiveTree(const fs::path& root, const std::string& user);

// Everything below the sandbox, as nodes named the way scenarios name them.
std::map<std::string, Node> Snapshot(const Sandbox& box);

std::map<std::string, Node> AsTree(const std::vector<Node>& nodes);

// A tree one line a node, for a failure's message.
std::string Describe(const std::map<std::string, Node>& tree);

}  // namespace e2e
