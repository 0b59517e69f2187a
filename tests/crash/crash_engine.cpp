/*
 * Records what a command does to one folder and rebuilds the folders that a cut in the middle
 * could leave on disk. RecordRun snapshots the folder, runs the command under strace and passes
 * the trace to ParseTrace, whose TraceReader turns successful calls into the ordered list `ops`.
 * CheckCutStates then picks cuts in that list, and for each one StateBuilder replays the changes
 * before it onto the snapshot, keeping more or less of what was not yet synced. Inode numbers tie
 * the parts together: the snapshot starts them, the reader continues them, and the builder gathers
 * each file's writes by them, whatever its name.
 */
#include "tests/crash/crash_engine.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>

// POSIX leaves it to the program to declare this; RecordRun copies it for the child.
extern char** environ;

namespace dh::crash {
namespace fs = std::filesystem;

namespace {

// ---- strace's lines -------------------------------------------------------------------------

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a -xx string or path ("\x41\x42", or plain characters where strace left them).
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Four characters make one byte: in "\x41" the digits give 4 * 16 + 1 = 65, 'A', and the extra
    // step of 3 with the loop's own ++i passes the whole escape.
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x' && Hex(s[i + 2]) >= 0 && Hex(s[i + 3]) >= 0) {
      out.push_back(char(Hex(s[i + 2]) * 16 + Hex(s[i + 3])));
      i += 3;
    } else if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c == '0' ? '\0' : c);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The text between the first pair of double quotes of an argument.
bool QuotedString(const std::string& arg, std::string& out) {
  const size_t a = arg.find('"');
  if (a == std::string::npos) return false;
  // The next quote is taken as the closing one with no check for a backslash. That holds under
  // -xx, where a quote inside the string is printed as \x22.
  const size_t b = arg.find('"', a + 1);
  if (b == std::string::npos) return false;
  out = Unescape(arg.substr(a + 1, b - a - 1));
  return true;
}

// "3<\x2f...>" or "AT_FDCWD<...>": the number (AT_FDCWD -100) and the decoration's path.
bool FdArg(const std::string& arg, int& fd, std::string& path) {
  std::string a = arg;
  while (!a.empty() && a.front() == ' ') a.erase(0, 1);
  const size_t lt = a.find('<');
  const std::string head = lt == std::string::npos ? a : a.substr(0, lt);
  if (head.rfind("AT_FDCWD", 0) == 0) {
    fd = -100;
  } else {
    char* end = nullptr;
    const long v = std::strtol(head.c_str(), &end, 10);
    // No digits at all means that the argument is not a descriptor, which is different from
    // descriptor 0.
    if (end == head.c_str()) return false;
    fd = int(v);
  }
  path.clear();
  if (lt != std::string::npos) {
    const size_t gt = a.rfind('>');
    if (gt != std::string::npos && gt > lt) path = Unescape(a.substr(lt + 1, gt - lt - 1));
  }
  return true;
}

// One complete traced call. `ret` is all the text after the equals sign, so an opened descriptor
// keeps its <path> there, and a failed call its error name.
struct Call {
  std::string name;
  std::vector<std::string> args;
  std::string ret;
};

// Splits a line into name, arguments and result, and returns false for a line that holds no
// finished call, such as one with no opening bracket.
bool ParseLine(std::string line, Call& call) {
  // Lines of other processes (-f) begin with their pid.
  if (line.rfind("[pid", 0) == 0) {
    const size_t e = line.find(']');
    if (e == std::string::npos) return false;
    line = line.substr(e + 1);
  }
  size_t p = 0;
  while (p < line.size() && line[p] == ' ') ++p;
  // With -o the pid stands bare at the start of the line. Digits count as a pid only when a space
  // follows: "1234 write(3" moves p on to "write".
  size_t q = p;
  while (q < line.size() && std::isdigit(static_cast<unsigned char>(line[q]))) ++q;
  if (q > p && q < line.size() && line[q] == ' ') p = q;
  while (p < line.size() && line[p] == ' ') ++p;
  const size_t open = line.find('(', p);
  if (open == std::string::npos) return false;
  call.name = line.substr(p, open - p);
  call.args.clear();
  // Commas split arguments only outside quotes and nested brackets, so writev(3, [{iov_base="ab",
  // iov_len=2}], 1) gives three arguments and not four.
  int depth = 0;
  bool quoted = false;
  std::string cur;
  size_t i = open + 1;
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      cur.push_back(c);
      // The character after a backslash is copied unread, so an escaped quote does not end the
      // string.
      if (c == '\\' && i + 1 < line.size()) cur.push_back(line[++i]);
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      cur.push_back(c);
    } else if (c == '(' || c == '[' || c == '{') {
      ++depth;
      cur.push_back(c);
    } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
      cur.push_back(c);
    } else if (c == ')' && depth == 0) {
      break;
    } else if (c == ',' && depth == 0) {
      call.args.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (i >= line.size()) return false;  // unfinished
  // A call with empty brackets gets no arguments; otherwise the text since the last comma is the
  // final one.
  if (!cur.empty() || !call.args.empty()) call.args.push_back(cur);
  // The search starts at the closing bracket because arguments can hold equals signs of their own,
  // as in iov_len=2.
  const size_t eq = line.find('=', i);
  if (eq == std::string::npos) return false;
  call.ret = line.substr(eq + 1);
  while (!call.ret.empty() && call.ret.front() == ' ') call.ret.erase(0, 1);
  return true;
}

// Works on the text alone and does not look at the disk: "/a/./b/../c/" gives "/a/c". The result
// begins with a slash and, except for "/" itself, does not end with one, which RelOf's plain
// comparison needs.
std::string Normalise(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The parent of "a/b/c" is "a/b". A name at the top gives "", the key under which the recorded
// folder itself is held.
std::string Parent(const std::string& rel) {
  const size_t s = rel.rfind('/');
  return s == std::string::npos ? std::string() : rel.substr(0, s);
}

// ---- the model of the folder while the trace is read --------------------------------------

struct Desc {
  // Whether the opened path lies in the recorded folder. Open fills in the name, inode and flags
  // only then.
  bool under = false;
  bool folder = false;
  bool append = false;
  int inode = -1;
  std::string rel;
  // Where the next plain write lands; writes move it on and lseek sets it.
  int64_t pos = 0;
};

// What a name stands for. After a link two names carry the same inode number, and folders have -1.
struct Node {
  bool folder = false;
  int inode = -1;
};

// Grows the content when the write ends past it and fills a gap with zeros: 2 bytes at offset 5 of
// a 3-byte file make it 7 long, with bytes 3 and 4 zero.
void ApplyWrite(std::string& content, int64_t offset, const std::string& data) {
  if (int64_t(content.size()) < offset + int64_t(data.size())) content.resize(size_t(offset) + data.size(), '\0');
  std::copy(data.begin(), data.end(), content.begin() + offset);
}

// Follows the calls as the running program sees them, with each change in force at once; what
// would survive a cut is left to StateBuilder. The model is needed to settle append offsets, to
// tell a new file from an old one and to know which descriptor means which inode.
class TraceReader {
 public:
  // Starts from the snapshot, so `rec` must already hold it, with an entry in baseFiles for each
  // name in baseInodes. Afterwards contents_ has a slot for each base inode.
  TraceReader(const std::string& root, const std::string& cwd, Recording& rec) : root_(root), cwd_(cwd), rec_(rec) {
    for (const auto& [rel, inode] : rec.baseInodes) {
      nodes_[rel] = Node{false, inode};
      if (size_t(inode) >= contents_.size()) contents_.resize(size_t(inode) + 1);
      contents_[size_t(inode)] = rec.baseFiles.at(rel);
    }
    for (const std::string& f : rec.baseFolders) nodes_[f] = Node{true, -1};
  }

  void Line(const std::string& line) {
    Call c;
    if (!ParseLine(line, c)) {
      if (line.find("unfinished") != std::string::npos && line.find(root_) != std::string::npos)
        Fail("an interrupted call: " + line.substr(0, 200));
      return;
    }
    // A call that failed changed nothing, and "?" stands where strace has no result to show.
    if (c.ret.rfind("-1", 0) == 0 || c.ret.rfind("?", 0) == 0) return;
    const long ret = std::strtol(c.ret.c_str(), nullptr, 10);
    const std::string& n = c.name;
    if (n == "openat" || n == "open" || n == "creat") {
      Open(c, ret);
    } else if (n == "write" || n == "pwrite64" || n == "writev" || n == "pwritev" || n == "pwritev2") {
      Write(c, ret);
    } else if (n == "lseek") {
      // lseek returns the new absolute position, so its offset and whence need not be worked out.
      if (Desc* d = FdDesc(c, 0)) d->pos = ret;
    } else if (n == "ftruncate") {
      if (Desc* d = FdDesc(c, 0); d && d->under && !d->folder) Truncate(d->inode, std::strtoll(c.args[1].c_str(), nullptr, 10));
    } else if (n == "truncate") {
      std::string rel;
      if (RelOf(PathArg(c, -1, 0), rel) && nodes_.count(rel)) Truncate(nodes_[rel].inode, std::strtoll(c.args[1].c_str(), nullptr, 10));
    } else if (n == "fallocate") {
      Desc* d = FdDesc(c, 0);
      if (d && d->under && !d->folder && std::strtol(c.args[1].c_str(), nullptr, 10) == 0) {
        // Modelled as growth only: offset 100 with length 50 takes a 120-byte file to 150, while a
        // 200-byte file is left alone and no change is recorded.
        const int64_t end = std::strtoll(c.args[2].c_str(), nullptr, 10) + std::strtoll(c.args[3].c_str(), nullptr, 10);
        if (end > int64_t(contents_[size_t(d->inode)].size())) Truncate(d->inode, end);
      }
    } else if (n == "rename" || n == "renameat" || n == "renameat2") {
      // The "at" forms put a folder descriptor before each path, so the paths move from arguments
      // 0 and 1 to 1 and 3.
      const bool at = n != "rename";
      Rename(PathArg(c, at ? 0 : -1, at ? 1 : 0), PathArg(c, at ? 2 : -1, at ? 3 : 1));
    } else if (n == "unlink" || n == "unlinkat" || n == "rmdir") {
      const bool at = n == "unlinkat";
      // unlinkat removes a folder only when AT_REMOVEDIR is given; without it the call is a plain
      // unlink.
      const bool folder = n == "rmdir" || (at && c.args.size() > 2 && c.args[2].find("AT_REMOVEDIR") != std::string::npos);
      Remove(PathArg(c, at ? 0 : -1, at ? 1 : 0), folder);
    } else if (n == "mkdir" || n == "mkdirat") {
      const bool at = n == "mkdirat";
      std::string rel;
      if (RelOf(PathArg(c, at ? 0 : -1, at ? 1 : 0), rel)) {
        nodes_[rel] = Node{true, -1};
        Push(Op{Op::kMkdir, -1, 0, {}, 0, rel, {}});
      }
    } else if (n == "link" || n == "linkat") {
      const bool at = n == "linkat";
      std::string from, to;
      const bool a = RelOf(PathArg(c, at ? 0 : -1, at ? 1 : 0), from), b = RelOf(PathArg(c, at ? 2 : -1, at ? 3 : 1), to);
      if (a && b && nodes_.count(from)) {
        // Both names get the same inode, so a later write through either one changes the file that
        // both show.
        nodes_[to] = nodes_[from];
        Push(Op{Op::kLink, nodes_[to].inode, 0, {}, 0, from, to});
      } else if (b) {
        // The bytes behind the other name are not in the model, so the recording is given up
        // rather than replayed with a wrong file.
        Fail("a link into the folder from outside it");
      }
    } else if (n == "fsync" || n == "fdatasync") {
      Desc* d = FdDesc(c, 0);
      if (d && d->under) {
        // A folder's sync makes names durable and a file's sync makes bytes durable. They are
        // recorded apart because a synced file can still lose its name.
        if (d->folder)
          Push(Op{Op::kSyncFolder, -1, 0, {}, 0, d->rel, {}});
        else
          Push(Op{Op::kSyncFile, d->inode, 0, {}, 0, {}, {}});
      }
    } else if (n == "sync" || n == "syncfs") {
      Push(Op{Op::kSyncAll, -1, 0, {}, 0, {}, {}});
    } else if (n == "close") {
      int fd;
      std::string path;
      if (!c.args.empty() && FdArg(c.args[0], fd, path)) fds_.erase(fd);
    } else if (n == "dup" || n == "dup2" || n == "dup3") {
      int fd;
      std::string path;
      // The copy shares the same Desc, so a write through one number moves the position of the
      // other, as POSIX has it for duplicated descriptors.
      if (!c.args.empty() && FdArg(c.args[0], fd, path) && fds_.count(fd)) fds_[int(ret)] = fds_[fd];
    } else if (n == "copy_file_range" || n == "sendfile" || n == "mmap") {
      Desc* d = nullptr;
      // The position of the descriptor written to: the fifth argument of mmap, the first of
      // sendfile, the third of copy_file_range. The trace does not show the bytes these calls
      // store, so they cannot become writes.
      const size_t at = n == "mmap" ? 4 : (n == "sendfile" ? 0 : 2);
      if (c.args.size() > at) d = FdDesc(c, at);
      // A mapping reaches the file only when it is both writable and shared; private or read-only
      // ones pass.
      const bool writable = n != "mmap" || (c.args[2].find("PROT_WRITE") != std::string::npos &&
                                            c.args[3].find("MAP_SHARED") != std::string::npos);
      if (d && d->under && writable) Fail(n + " into a file of the folder cannot be modelled");
    }
  }

 private:
  // The first reason is kept, since later ones may only follow from it. Reading goes on, so
  // callers must look at rec.error.
  void Fail(const std::string& why) {
    if (rec_.error.empty()) rec_.error = why;
  }
  void Push(Op op) { rec_.ops.push_back(std::move(op)); }

  // An argument naming a path: dirfd argument index (-1: the current folder) and path argument.
  std::string PathArg(const Call& c, int dirArg, size_t pathArg) {
    std::string name;
    // The empty result counts as outside the folder: RelOf cannot match it, because root_ begins
    // with a slash.
    if (c.args.size() <= pathArg || !QuotedString(c.args[pathArg], name)) return {};
    if (!name.empty() && name[0] == '/') return Normalise(name);
    // A relative name is taken from the folder that strace shows for the descriptor, or from cwd_
    // when there is no descriptor or no shown path.
    std::string base = cwd_;
    if (dirArg >= 0 && size_t(dirArg) < c.args.size()) {
      int fd;
      std::string path;
      if (FdArg(c.args[size_t(dirArg)], fd, path) && !path.empty()) base = path;
    }
    return Normalise(base + "/" + name);
  }

  bool RelOf(const std::string& abs, std::string& rel) {
    if (abs == root_) {
      rel.clear();
      return true;
    }
    // The slash after the root is checked too; otherwise "/tmp/ab/x" would pass as a file of
    // "/tmp/a".
    if (abs.size() > root_.size() && abs.compare(0, root_.size(), root_) == 0 && abs[root_.size()] == '/') {
      rel = abs.substr(root_.size() + 1);
      return true;
    }
    return false;
  }

  // Null for a descriptor whose opening was not in the trace, such as an inherited one; callers
  // must test it.
  Desc* FdDesc(const Call& c, size_t arg) {
    int fd;
    std::string path;
    if (c.args.size() <= arg || !FdArg(c.args[arg], fd, path)) return nullptr;
    auto it = fds_.find(fd);
    return it == fds_.end() ? nullptr : it->second.get();
  }

  // Both steps must stay together, since the number is also the index into contents_. With base
  // inodes 0 to 2, contents_ grows from 3 to 4 slots and the new inode is 3.
  int NewInode() {
    contents_.emplace_back();
    return rec_.inodeCount++;
  }

  void Truncate(int inode, int64_t size) {
    contents_[size_t(inode)].resize(size_t(size), '\0');
    Push(Op{Op::kTruncate, inode, 0, {}, size, {}, {}});
  }

  void Open(const Call& c, long ret) {
    int fd;
    std::string resolved;
    // The path comes from the result and not from the argument, so relative names and symbolic
    // links are already resolved by the time it is compared with the root.
    if (!FdArg(c.ret, fd, resolved)) return;
    auto d = std::make_shared<Desc>();
    std::string rel;
    const size_t flagsArg = c.name == "openat" ? 2 : 1;
    // creat takes no flags argument but acts as an open with these three, so the O_TRUNC test
    // below must see them.
    const std::string flags = c.name == "creat" ? "O_CREAT|O_TRUNC|O_WRONLY" : (c.args.size() > flagsArg ? c.args[flagsArg] : "");
    if (!resolved.empty() && RelOf(Normalise(resolved), rel)) {
      d->under = true;
      d->rel = rel;
      d->append = flags.find("O_APPEND") != std::string::npos;
      auto it = nodes_.find(rel);
      if (it == nodes_.end()) {
        if (flags.find("O_DIRECTORY") != std::string::npos) {
          Fail("a folder opened that the recording never saw made: " + rel);
        } else {
          // The open succeeded on a name the model does not have, so this call has just made the
          // file.
          const int inode = NewInode();
          nodes_[rel] = Node{false, inode};
          Push(Op{Op::kCreate, inode, 0, {}, 0, rel, {}});
        }
        it = nodes_.find(rel);
      } else if (!it->second.folder && flags.find("O_TRUNC") != std::string::npos) {
        // Opening an existing file with O_TRUNC discards its bytes, a change of its own that a cut
        // may keep or lose.
        Truncate(it->second.inode, 0);
      }
      if (it != nodes_.end()) {
        d->folder = it->second.folder;
        d->inode = it->second.inode;
      }
    }
    // Files outside the folder are stored as well, so a number used again no longer points to the
    // Desc it had before.
    fds_[int(ret)] = d;
  }

  void Write(const Call& c, long ret) {
    int fd;
    std::string path;
    if (c.args.empty() || !FdArg(c.args[0], fd, path)) return;
    auto it = fds_.find(fd);
    Desc* d = it == fds_.end() ? nullptr : it->second.get();
    std::string data;
    const bool vector = c.name == "writev" || c.name == "pwritev" || c.name == "pwritev2";
    if (vector) {
      const std::string& list = c.args.size() > 1 ? c.args[1] : std::string();
      size_t at = 0;
      // Joins the buffers in order into one write. The search text is 10 characters long, so at +
      // 10 is the first character of the string and the next quote from there closes it.
      while ((at = list.find("iov_base=\"", at)) != std::string::npos) {
        std::string piece;
        QuotedString(list.substr(at), piece);
        data += piece;
        at = list.find('"', at + 10);
        if (at == std::string::npos) break;
        ++at;
      }
    } else if (c.args.size() > 1) {
      QuotedString(c.args[1], data);
    }
    // A short write stored only what it returned: of 100 bytes offered with a result of 60, the
    // first 60 count.
    if (int64_t(data.size()) > ret) data.resize(size_t(ret));
    if (!d || !d->under) {
      // The driver reports a finished operation by writing this mark outside the folder. Its place
      // among the changes tells CheckCutStates how many operations had returned at a cut.
      if (data == kReturnedMark) Push(Op{Op::kReturned, -1, 0, {}, 0, {}, {}});
      return;
    }
    if (d->folder) return;
    int64_t offset;
    const bool positioned = c.name == "pwrite64" || c.name == "pwritev" || c.name == "pwritev2";
    std::string& content = contents_[size_t(d->inode)];
    // Positioned writes carry their offset as the fourth argument and leave the descriptor's
    // position as it was.
    if (positioned) {
      offset = std::strtoll(c.args[vector ? 3 : 3].c_str(), nullptr, 10);
    } else {
      // An append lands at the file's current end wherever the position stood, which is why the
      // model keeps contents up to date.
      offset = d->append ? int64_t(content.size()) : d->pos;
      d->pos = offset + int64_t(data.size());
    }
    ApplyWrite(content, offset, data);
    Push(Op{Op::kWrite, d->inode, offset, data, 0, {}, {}});
  }

  void Rename(const std::string& fromAbs, const std::string& toAbs) {
    std::string from, to;
    const bool a = RelOf(fromAbs, from), b = RelOf(toAbs, to);
    if (!a && !b) return;
    if (a != b) {
      // One side of such a move is not in the model, so neither the bytes arriving nor the replay
      // could be relied on.
      Fail("a rename across the folder's edge: " + fromAbs + " -> " + toAbs);
      return;
    }
    // Renaming a folder takes along everything below it: with "a" to "b", "a/x" becomes "b/x" but
    // "ab" stays. The moved names are gathered first, so the loop does not meet them again, and
    // then replace any target of the same name.
    std::map<std::string, Node> moved;
    for (auto it = nodes_.begin(); it != nodes_.end();) {
      if (it->first == from || it->first.rfind(from + "/", 0) == 0) {
        moved[to + it->first.substr(from.size())] = it->second;
        it = nodes_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [k, v] : moved) nodes_[k] = v;
    Push(Op{Op::kRename, -1, 0, {}, 0, from, to});
  }

  void Remove(const std::string& abs, bool folder) {
    std::string rel;
    if (!RelOf(abs, rel)) return;
    // Only the name goes. The contents stay, because a descriptor still open on the file may go on
    // writing to it.
    nodes_.erase(rel);
    Push(Op{folder ? Op::kRmdir : Op::kUnlink, -1, 0, {}, 0, rel, {}});
  }

  std::string root_, cwd_;
  Recording& rec_;
  std::map<std::string, Node> nodes_;
  // Indexed by inode number. Only the lengths are asked for, by appends and fallocate; the bytes
  // of a state are rebuilt by StateBuilder.
  std::vector<std::string> contents_;
  std::map<int, std::shared_ptr<Desc>> fds_;
};

// ---- the states ------------------------------------------------------------------------------

bool IsFolderOp(Op::Kind k) {
  // These change names and wait for a folder's sync, while writes and truncates wait for a file's.
  return k == Op::kCreate || k == Op::kUnlink || k == Op::kRename || k == Op::kMkdir || k == Op::kRmdir || k == Op::kLink;
}

// A rename or link from "a/x" to "b/x" concerns both "a" and "b"; within one folder that folder is
// listed once, so the change is not counted twice.
std::vector<std::string> FoldersOf(const Op& op) {
  std::vector<std::string> f{Parent(op.path)};
  if ((op.kind == Op::kRename || op.kind == Op::kLink) && Parent(op.path2) != f[0]) f.push_back(Parent(op.path2));
  return f;
}

// A part of a change that reaches the disk whole or not at all: either bytes at an offset or, with
// `truncate` set, a new length in `size`.
struct Piece {
  size_t op;
  int64_t offset;
  std::string data;
  bool truncate;
  int64_t size;
};

void ApplyPiece(std::string& content, const Piece& p) {
  if (p.truncate)
    content.resize(size_t(p.size), '\0');
  else
    ApplyWrite(content, p.offset, p.data);
}

// The page-sized pieces a write may reach the disk in.
void Split(const Op& op, size_t index, std::vector<Piece>& out) {
  // A change of length is not divided.
  if (op.kind == Op::kTruncate) {
    out.push_back(Piece{index, 0, {}, true, op.size});
    return;
  }
  constexpr int64_t kPage = 4096;
  int64_t at = op.offset;
  size_t from = 0;
  while (from < op.data.size()) {
    // Cuts at page borders: 6000 bytes at offset 3000 become 1096 up to 4096, then 4096 up to
    // 8192, then the last 808.
    const int64_t pageEnd = (at / kPage + 1) * kPage;
    const size_t n = size_t(std::min<int64_t>(pageEnd - at, int64_t(op.data.size() - from)));
    out.push_back(Piece{index, at, op.data.substr(from, n), false, 0});
    from += n;
    at += int64_t(n);
  }
}

// Makes one possible folder for a cut. Each Build starts again from the snapshot and leaves the
// recording unchanged, so states do not affect each other.
class StateBuilder {
 public:
  explicit StateBuilder(const Recording& rec) : rec_(rec) {}

  // mode: 0 least durable, 1 everything made (a kill), 2 random.
  bool Build(size_t cut, int mode, std::mt19937& rng, const std::string& folder, std::string& how) {
    const std::vector<Op>& ops = rec_.ops;
    // This and the two tables below hold the index just after a sync, so a change is durable
    // exactly when its own index is smaller.
    size_t syncAll = 0;  // ops before this index are durable everywhere
    for (size_t i = 0; i < cut; ++i)
      if (ops[i].kind == Op::kSyncAll) syncAll = i + 1;
    std::map<std::string, size_t> folderSync;
    std::map<int, size_t> fileSync;
    for (size_t i = 0; i < cut; ++i) {
      if (ops[i].kind == Op::kSyncFolder) folderSync[ops[i].path] = i + 1;
      if (ops[i].kind == Op::kSyncFile) fileSync[ops[i].inode] = i + 1;
    }
    // The later of the last sync of everything and the last one of this file or folder: with the
    // first at index 4 and the other at 9, changes below 10 are durable.
    auto syncedBefore = [&](auto& table, const auto& key) {
      auto it = table.find(key);
      return std::max(syncAll, it == table.end() ? size_t(0) : it->second);
    };

    // Folders: each keeps its changes up to its last sync and some prefix of the later ones.
    std::map<std::string, std::vector<size_t>> pendingOfFolder;
    for (size_t i = 0; i < cut; ++i) {
      if (!IsFolderOp(ops[i].kind)) continue;
      // A change over two folders stays pending in the one not yet synced, even when the other has
      // been.
      for (const std::string& f : FoldersOf(ops[i]))
        if (i >= syncedBefore(folderSync, f)) pendingOfFolder[f].push_back(i);
    }
    std::set<size_t> dropped;
    std::ostringstream desc;
    for (auto& [f, list] : pendingOfFolder) {
      // Keeps a prefix, so within one folder no later change survives an earlier lost one. Mode 0
      // keeps nothing unsynced, mode 1 everything, mode 2 a random number from none to all.
      size_t keep = mode == 0 ? 0 : mode == 1 ? list.size() : size_t(rng() % (list.size() + 1));
      // One set serves all folders: a rename listed in two is lost whole if either does not keep
      // it, and is not left half done.
      for (size_t k = keep; k < list.size(); ++k) dropped.insert(list[k]);
      if (keep != list.size()) desc << " folder '" << f << "' keeps " << keep << " of " << list.size() << " changes;";
    }
    std::map<std::string, Node> nodes;
    for (const auto& [rel, inode] : rec_.baseInodes) nodes[rel] = Node{false, inode};
    for (const std::string& f : rec_.baseFolders) nodes[f] = Node{true, -1};
    for (size_t i = 0; i < cut; ++i) {
      const Op& op = ops[i];
      if (!IsFolderOp(op.kind) || dropped.count(i)) continue;
      switch (op.kind) {
        case Op::kCreate: nodes[op.path] = Node{false, op.inode}; break;
        case Op::kMkdir: nodes[op.path] = Node{true, -1}; break;
        case Op::kUnlink:
        case Op::kRmdir: nodes.erase(op.path); break;
        case Op::kLink:
          // The source can be missing when a dropped rename of its folder would have given it this
          // name; the link then makes nothing.
          if (nodes.count(op.path)) nodes[op.path2] = nodes[op.path];
          break;
        case Op::kRename: {
          std::map<std::string, Node> moved;
          for (auto it = nodes.begin(); it != nodes.end();) {
            if (it->first == op.path || it->first.rfind(op.path + "/", 0) == 0) {
              moved[op.path2 + it->first.substr(op.path.size())] = it->second;
              it = nodes.erase(it);
            } else {
              ++it;
            }
          }
          for (auto& [k, v] : moved) nodes[k] = v;
          break;
        }
        default: break;
      }
    }

    // Files: what was synced, then some of what followed.
    std::map<int, std::string> contents;
    // Works from the names that survived, so a file without one gets no content. A file with two
    // names is built once, under its inode.
    for (const auto& [rel, node] : nodes) {
      if (node.folder || contents.count(node.inode)) continue;
      const int inode = node.inode;
      std::string content;
      // Finds the snapshot's bytes by inode, since the file may have been renamed. One made during
      // the recording starts empty.
      for (const auto& [baseRel, baseInode] : rec_.baseInodes)
        if (baseInode == inode) content = rec_.baseFiles.at(baseRel);
      const size_t synced = syncedBefore(fileSync, inode);
      std::vector<Piece> pending;
      int64_t liveSize = 0;
      for (size_t i = 0; i < cut; ++i) {
        const Op& op = ops[i];
        if (op.inode != inode || (op.kind != Op::kWrite && op.kind != Op::kTruncate)) continue;
        // A file's sync covers all its earlier writes, so they are applied whole and in order; the
        // later ones are split into pages.
        if (i < synced) {
          Piece whole{i, op.offset, op.data, op.kind == Op::kTruncate, op.size};
          ApplyPiece(content, whole);
        } else {
          Split(op, i, pending);
        }
      }
      {
        // The length the file would have with nothing lost, needed for choice 4 below.
        std::string live = content;
        for (const Piece& p : pending) ApplyPiece(live, p);
        liveSize = int64_t(live.size());
      }
      // 0 keeps no pending piece, 1 all, 2 a random prefix, 3 each by a coin toss, and 4 the same
      // with the length grown. Only mode 2 reaches choices 2 to 4.
      int choice = mode == 0 ? 0 : mode == 1 ? 1 : int(rng() % 5);
      if (pending.empty()) choice = 0;
      size_t kept = 0;
      if (choice == 1) {
        for (const Piece& p : pending) ApplyPiece(content, p);
        kept = pending.size();
      } else if (choice == 2) {
        const size_t k = size_t(rng() % (pending.size() + 1));
        for (size_t j = 0; j < k; ++j) ApplyPiece(content, pending[j]);
        kept = k;
      } else if (choice == 3 || choice == 4) {
        // A lost piece before a kept one leaves old bytes or zeros: in an empty file, losing bytes
        // 0 to 4095 and keeping 4096 to 4999 gives 4096 zeros and then data.
        for (const Piece& p : pending)
          if (rng() % 2) {
            ApplyPiece(content, p);
            ++kept;
          }
        // Stands for a length that reached the disk before its data: 100 synced bytes that should
        // have grown to 300, with nothing kept, end in 200 zeros.
        if (choice == 4 && int64_t(content.size()) < liveSize) content.resize(size_t(liveSize), '\0');
      }
      if (!pending.empty() && choice != 1)
        desc << " '" << rel << "' keeps " << kept << " of " << pending.size() << " pieces"
             << (choice == 2 ? " (a prefix)" : choice == 4 ? ", its size grown with zeros" : "") << ";";
      contents[inode] = std::move(content);
    }

    // Written out: folders first, shortest paths first.
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    for (const auto& [rel, node] : nodes)
      if (node.folder && !rel.empty()) fs::create_directories(folder + "/" + rel, ec);
    // Files come after the folders because opening a stream does not make missing ones.
    for (const auto& [rel, node] : nodes) {
      if (node.folder) continue;
      if (!Parent(rel).empty() && !nodes.count(Parent(rel))) continue;  // its folder never reached the disk
      std::ofstream out(folder + "/" + rel, std::ios::binary | std::ios::trunc);
      const std::string& c = contents[node.inode];
      out.write(c.data(), std::streamsize(c.size()));
      if (!out) return false;
    }
    how = desc.str();
    // Nothing was lost, so the report still gets a few words. A random state that happened to keep
    // everything reads as "everything written".
    if (how.empty()) how = mode == 0 ? " only what was synced" : " everything written";
    return true;
  }

 private:
  const Recording& rec_;
};

}  // namespace

// Used in failure reports. Writes show an inode and not a name, since names change; the create
// line pairs the two.
std::string Op::Describe() const {
  std::ostringstream s;
  switch (kind) {
    case kWrite: s << "write inode " << inode << " at " << offset << " of " << data.size() << " bytes"; break;
    case kTruncate: s << "truncate inode " << inode << " to " << size; break;
    case kCreate: s << "create '" << path << "' (inode " << inode << ")"; break;
    case kUnlink: s << "unlink '" << path << "'"; break;
    case kRename: s << "rename '" << path << "' to '" << path2 << "'"; break;
    case kMkdir: s << "mkdir '" << path << "'"; break;
    case kRmdir: s << "rmdir '" << path << "'"; break;
    case kLink: s << "link '" << path << "' as '" << path2 << "'"; break;
    case kSyncFile: s << "sync inode " << inode; break;
    case kSyncFolder: s << "sync folder '" << path << "'"; break;
    case kSyncAll: s << "sync everything"; break;
    case kReturned: s << "-- an operation returned --"; break;
  }
  return s.str();
}

// Must run before the command, as the result is the state every replay starts from. Inode numbers
// here are a simple count from 0 and not the file system's own.
void SnapshotFolder(const std::string& root, Recording& rec) {
  rec.baseFiles.clear();
  // "" is the recorded folder itself. Without it TraceReader would not know that folder when the
  // program opens it to sync it.
  rec.baseFolders = {""};
  rec.baseInodes.clear();
  rec.inodeCount = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      rec.baseFolders.push_back(rel);
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      rec.baseFiles[rel] = ss.str();
      rec.baseInodes[rel] = rec.inodeCount++;
    }
  }
}

// Adds to rec.ops and needs the snapshot in `rec`. Both paths are normalised so that they can be
// compared as text.
void ParseTrace(const std::string& traceText, const std::string& root, const std::string& cwd, Recording& rec) {
  TraceReader reader(Normalise(root), Normalise(cwd), rec);
  std::istringstream in(traceText);
  std::string line;
  while (std::getline(in, line)) reader.Line(line);
}

// Calls `check` on each built folder and returns the failure reports, none when every state
// passed. `check` may change the folder it is given, as it is removed afterwards.
std::vector<std::string> CheckCutStates(const Recording& rec, const std::string& scratch, const EngineLimits& limits,
                                        const std::function<std::string(const std::string&, const CutState&)>& check,
                                        int* statesChecked, size_t maxFailures) {
  std::vector<std::string> failures;
  size_t failed = 0;
  const size_t total = rec.ops.size();
  std::vector<size_t> cuts;
  // There is one more cut than changes, since both "before the first" and "after the last" count.
  if (total + 1 <= limits.maxCuts) {
    for (size_t i = 0; i <= total; ++i) cuts.push_back(i);
  } else {
    // Otherwise spreads the cuts evenly with both ends included: 100 changes and 5 cuts give 0,
    // 25, 50, 75 and 100.
    for (size_t k = 0; k < limits.maxCuts; ++k) cuts.push_back(k * total / (limits.maxCuts - 1));
  }
  // Entry i counts the marks among the first i changes: for a write, a mark and a write it holds
  // 0, 0, 1, 1.
  std::vector<int> returnedBefore(total + 1, 0);
  for (size_t i = 0; i < total; ++i) returnedBefore[i + 1] = returnedBefore[i] + (rec.ops[i].kind == Op::kReturned);
  // Seeded once for the whole run, so the same recording and limits give the same random states
  // and a failure can be repeated.
  std::mt19937 rng(limits.seed);
  int checked = 0, serial = 0;
  for (size_t cut : cuts) {
    // The first two variants are the least durable state and the one with everything written; the
    // rest are random, so randomPerCut of 1 makes three states a cut.
    for (int variant = 0; variant < 2 + limits.randomPerCut; ++variant) {
      StateBuilder builder(rec);
      CutState state;
      state.cut = cut;
      state.returned = returnedBefore[cut];
      const std::string folder = scratch + "/state" + std::to_string(serial++);
      std::string how;
      const int mode = variant < 2 ? variant : 2;
      // Without its folder a state says nothing about the program, so the run ends here and leaves
      // statesChecked unset.
      if (!builder.Build(cut, mode, rng, folder, how)) {
        failures.push_back("state folder " + folder + " could not be written");
        return failures;
      }
      state.how = how;
      const std::string problem = check(folder, state);
      ++checked;
      if (!problem.empty()) {
        ++failed;
        // All failures are counted but only maxFailures described; with 12 failing and a limit of
        // 5, the line added at the end speaks of 7 more.
        if (failures.size() < maxFailures) {
          std::ostringstream s;
          s << "cut after " << cut << " of " << total << " recorded changes, " << state.returned
            << " operations returned;" << how << "\n    " << problem << "\n    the changes before the cut:";
          // Shows up to four changes just before the cut, fewer when the cut is near the start.
          for (size_t i = cut >= 4 ? cut - 4 : 0; i < cut; ++i) s << "\n      " << rec.ops[i].Describe();
          failures.push_back(s.str());
        }
      }
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  }
  if (failed > failures.size())
    failures.push_back("... and " + std::to_string(failed - failures.size()) + " more failing states");
  if (statesChecked) *statesChecked = checked;
  return failures;
}

Recording RecordRun(const std::vector<std::string>& command, const std::string& root, const std::string& traceFile) {
  Recording rec;
  std::error_code ec;
  // strace shows resolved paths for descriptors, so a root reached through a symbolic link must be
  // resolved too, or no opened file would seem to lie in it.
  const std::string realRoot = fs::canonical(root, ec).string();
  if (ec) {
    rec.error = "no folder " + root;
    return rec;
  }
  SnapshotFolder(realRoot, rec);
  // -y adds the paths that Open relies on, -xx keeps quotes and binary data readable to the
  // parser, and the large -s stops strace from shortening written data. A call that
  // TraceReader::Line is to handle must also be in this list.
  std::vector<std::string> args = {"strace", "-f", "-qq", "-y", "-xx", "-s", "100000000", "-o", traceFile, "-e",
                                   "trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,lseek,ftruncate,"
                                   "truncate,rename,renameat,renameat2,unlink,unlinkat,rmdir,fsync,fdatasync,sync,"
                                   "syncfs,close,mkdir,mkdirat,link,linkat,fallocate,dup,dup2,dup3,copy_file_range,"
                                   "sendfile,mmap",
                                   "--"};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must not change or move until the spawn
  // is done. The null entry ends the list.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The sanitizers' leak check cannot run under a tracer; the driver's leaks are the
  // other tests' business.
  std::vector<std::string> env;
  // An inherited ASAN_OPTIONS is left out so that the one added below is the only one.
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
  env.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's standard output is discarded; strace writes the trace to its own file through
  // -o.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Returns an error number directly instead of setting errno, and 0 when the child was started.
  const int spawned = posix_spawnp(&pid, "strace", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    rec.error = "strace could not be started";
    return rec;
  }
  int status = 0;
  // A signal can interrupt the wait, which is then simply begun again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // strace ends with the command's own exit code, so a driver that reports failure stops the
  // recording here. The message shows the raw wait status, in which exit code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    rec.error = "the driver under strace ended with status " + std::to_string(status);
    return rec;
  }
  std::ifstream in(traceFile, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The child inherited this process's current folder, so relative names in the trace start from
  // it.
  ParseTrace(ss.str(), realRoot, fs::current_path().string(), rec);
  return rec;
}

}  // namespace dh::crash
