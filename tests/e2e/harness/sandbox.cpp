/*
 * Lays trees of nodes on disk and reads them back as nodes, so that a test can compare what a run
 * left with what it expected. Where turns a scenario's "in" and "out" into the sandbox's own
 * directories and Snapshot turns them back, so one scenario serves whatever the directories are
 * called. Snapshot and AsTree key their maps by the same paths; Describe prints such a map for a
 * failure.
 */
#include "sandbox.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace e2e {

std::string Tic(const std::string& area, const std::string& file) {
  return "Created by mailer 1.0\r\nArea " + area + "\r\nFile " + file +
         "\r\nOrigin 2:5020/1\r\n";
}

std::string Bytes(size_t size, int step) {
  std::string bytes(size, '\0');
  // With step 3 the bytes run 0, 3, 6 up to 255 at index 85, then go on with 2, as 258 keeps only
  // its low eight bits.
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * step) & 0xFF);
  return bytes;
}

fs::path Where(const Sandbox& box, const std::string& path) {
  std::string mapped = path;
  // The slash is part of the test, so that a name such as "inner" is not taken for the inbound.
  if (mapped == "in" || mapped.rfind("in/", 0) == 0)
    mapped.replace(0, 2, box.in_name);
  else if (mapped == "out" || mapped.rfind("out/", 0) == 0)
    mapped.replace(0, 3, box.out_name);
  return box.root / mapped;
}

void Lay(const Sandbox& box, const std::vector<Node>& nodes) {
  // Nodes are laid in the order given, and a file, link or fifo does not make its parent: the
  // directory's node must come first.
  for (const Node& node : nodes) {
    const fs::path path = Where(box, node.path);
    switch (node.kind) {
      case Kind::kDirectory:
        fs::create_directories(path);
        break;
      case Kind::kFile: {
        std::ofstream(path, std::ios::binary) << node.content;
        if (node.read_only) chmod(path.c_str(), 0444);
        break;
      }
      case Kind::kSymlink:
        fs::create_symlink(node.content, path);
        break;
      case Kind::kFifo:
        mkfifo(path.c_str(), 0644);
        break;
    }
  }
}

std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::map<std::string, Node> Snapshot(const Sandbox& box) {
  std::map<std::string, Node> tree;
  if (!fs::exists(box.root)) return tree;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(box.root))
    paths.push_back(entry.path());
  const fs::path in = box.root / box.in_name;
  // An inbound elsewhere is not met in the walk of the root. It is added by itself too, as the
  // iterator gives only what is below it.
  if (fs::path(box.in_name).is_absolute() && fs::exists(in)) {
    paths.push_back(in);
    for (const auto& entry : fs::recursive_directory_iterator(in))
      paths.push_back(entry.path());
  }
  for (const fs::path& path : paths) {
    std::string name = path.lexically_relative(box.root).string();
    if (fs::path(box.in_name).is_absolute() &&
        path.string().rfind(in.string(), 0) == 0)
      name = "in" + path.string().substr(in.string().size());
    if (name == box.in_name || name.rfind(box.in_name + "/", 0) == 0) {
      name.replace(0, box.in_name.size(), "in");
    } else if (name == box.out_name || name.rfind(box.out_name + "/", 0) == 0) {
      name.replace(0, box.out_name.size(), "out");
    }
    struct stat st;
    // Not stat, which would follow a link and report its target instead.
    lstat(path.c_str(), &st);
    Node node{name};
    if (S_ISDIR(st.st_mode))
      node.kind = Kind::kDirectory;
    else if (S_ISLNK(st.st_mode)) {
      node.kind = Kind::kSymlink;
      node.content = fs::read_symlink(path).string();
    } else if (S_ISFIFO(st.st_mode))
      node.kind = Kind::kFifo;
    else {
      // Fifos were sorted out above: opening one to read would block until a writer came.
      node.content = ReadAll(path);
      // Read-only means that nobody has a write bit: 0444 counts, 0644 does not.
      node.read_only = (st.st_mode & 0222) == 0;
    }
    tree[name] = node;
  }
  return tree;
}

std::map<std::string, Node> AsTree(const std::vector<Node>& nodes) {
  std::map<std::string, Node> tree;
  // Of two nodes with one path the later one stands.
  for (const Node& node : nodes) tree[node.path] = node;
  return tree;
}

std::string Describe(const std::map<std::string, Node>& tree) {
  std::string text;
  for (const auto& [name, node] : tree) {
    text += "  " + name;
    if (node.kind == Kind::kDirectory) text += "/";
    if (node.kind == Kind::kSymlink) text += " -> " + node.content;
    // Printed quoted and escaped, so that line ends and other control bytes show in the message.
    if (node.kind == Kind::kFile)
      text += " = " + testing::PrintToString(node.content);
    if (node.read_only) text += " (read-only)";
    text += "\n";
  }
  return text;
}

void GiveTree(const fs::path& root, const std::string& user) {
  const passwd* account = getpwnam(user.c_str());
  ASSERT_NE(account, nullptr) << user;
  // The whole list is made before any owner changes, and includes the root, which the iterator
  // leaves out.
  std::vector<fs::path> paths = {root};
  for (const auto& entry : fs::recursive_directory_iterator(root))
    paths.push_back(entry.path());
  for (const fs::path& path : paths)
    ASSERT_EQ(lchown(path.c_str(), account->pw_uid, account->pw_gid), 0)
        << path;
}

}  // namespace e2e
