/*
 * Turns stored Windows-form paths into system paths, and searches, stats and compares what they
 * lead to. MapStoredPath is text work only; ResolvePath runs it first and then, if that spelling
 * is not on disk, walks the folders to match case. The stat helpers take ResolvePath's result,
 * while FindNames and GetFolderStamp try the mapped spelling first and walk only after a miss.
 * Nothing is cached here: the program folder is read from Ctx() at each mapping, and an answer
 * describes the disk at that moment only.
 */
#include "platform/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/context.h"

namespace dh {

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

// The terminator test inside the loop stops before reading past a shorter `a`; the last line
// refuses an `a` that merely starts with `b`.
bool EqualNoCase(const char* a, const std::string& b) {
  for (size_t i = 0; i < b.size(); ++i)
    if (a[i] == '\0' || std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return a[b.size()] == '\0';
}

// lstat does not follow links, so a link whose target is gone still counts as existing and keeps
// its spelling.
bool Exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` without regard to case, if any.
std::optional<std::string> MatchInFolder(const std::string& folder, const std::string& name) {
  // An empty folder means the first part of a relative path, which is looked up in the working
  // folder.
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    if (EqualNoCase(e->d_name, name)) {
      // When several names differ only in case, the first one the system lists wins; the order is
      // not defined.
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (IsSep(folder.back())) return folder + name;
  size_t slash = folder.rfind('/');
  size_t back = folder.rfind('\\');
  // The last separator in the folder decides: "C:\a/b" is joined with '/', while "data", which has
  // none, gets a backslash.
  char sep = '\\';
  if (slash != std::string::npos && (back == std::string::npos || slash > back)) sep = '/';
  return folder + sep + name;
}

std::string MapStoredPath(const std::string& stored) {
  std::string s = stored;
  const std::string& base = Ctx().programFolder;
  std::string devices = JoinPath(base.empty() ? "." : base, "devices");
  // JoinPath puts a backslash after a folder without a '/', such as ".", so the prefix is
  // normalised before use.
  std::replace(devices.begin(), devices.end(), '\\', '/');
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    // \\server\share\rest -> devices/server/share/rest
    s = devices + "/" + s.substr(2);
  } else if (s.size() >= 2 && std::isalpha(uint8_t(s[0])) && s[1] == ':') {
    std::string drive(1, char(std::tolower(uint8_t(s[0]))));
    std::string rest = s.substr(2);
    // "C:\Data\x" becomes "devices/c:/Data/x" below the program folder. "C:x" is given a separator
    // and becomes "devices/c:/x", so a drive-relative path starts at the drive's root.
    s = devices + "/" + drive + ":" + (rest.empty() || IsSep(rest[0]) ? rest : "/" + rest);
  }
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string PlaceOf(const std::string& stored) {
  std::error_code ec;
  // Case is matched before links are resolved; otherwise a part spelled in another case would look
  // missing to weakly_canonical and be kept as spelled.
  const std::string resolved = ResolvePath(stored);
  std::string absolute = std::filesystem::absolute(resolved, ec).string();
  if (ec) absolute = resolved;
  // Links first, then '..', as the kernel walks a path: "a/link/../in" is beside where the
  // link leads, not "a/in". Only the part that does not exist is taken lexically.
  std::string place = std::filesystem::weakly_canonical(absolute, ec).string();
  if (ec) place = std::filesystem::path(absolute).lexically_normal().string();
  while (place.size() > 1 && place.back() == '/') place.pop_back();
  return place;
}

std::string ResolvePath(const std::string& stored) {
  std::string p = MapStoredPath(stored);
  // The exact spelling wins without reading any folder, even where another entry differs only in
  // case.
  if (p.empty() || Exists(p)) return p;
  // Walk the parts; match each existing one without regard to case.
  std::string out;
  size_t i = 0;
  if (p[0] == '/') {
    out = "/";
    i = 1;
  }
  // Once one part is missing nothing below it can exist, so later parts are appended without
  // further lookups.
  bool missing = false;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    std::string cand = out.empty() ? part : (out.back() == '/' ? out + part : out + "/" + part);
    // With "log" on disk, "/data/LOG/new.txt" becomes "/data/log/new.txt": LOG is matched in
    // /data, then new.txt is not found and stays. "." and ".." are passed through for the system
    // to interpret.
    if (!missing && part != "." && part != ".." && !Exists(cand)) {
      if (auto m = MatchInFolder(out, part)) {
        cand = out.empty() ? *m : (out.back() == '/' ? out + *m : out + "/" + *m);
      } else {
        missing = true;  // the rest is kept as spelled
      }
    }
    out = cand;
  }
  // The walk drops empty parts, and with them a closing '/', which is put back here.
  if (!p.empty() && p.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
  return out;
}

bool WildcardMatch(const std::string& pattern, const std::string& name) { return WildcardMatch(pattern, name, false); }

bool WildcardMatch(const std::string& pattern, const std::string& name, bool matchCase) {
  // The cast to uint8_t keeps bytes above 0x7F from reaching tolower as negative values, which is
  // undefined.
  const auto fold = [matchCase](char c) { return matchCase ? uint8_t(c) : uint8_t(std::tolower(uint8_t(c))); };
  // Matched in place: a folder listing matches every name against the same pattern.
  std::string_view pat = pattern;
  // "*.*" matches every name, with or without a dot, as on Windows.
  if (pat.size() >= 2 && pat.compare(pat.size() - 2, 2, ".*") == 0 && name.find('.') == std::string::npos)
    pat.remove_suffix(2);
  // `star` is the last '*' seen and `mark` the place in the name where its run ends. On a mismatch
  // the run grows by one character and matching restarts after the star: for "a*b" and "abcb" the
  // first b matches too early, and the run grows to "bc" before the last b fits. Only the latest
  // star needs retrying, so there is no recursion.
  size_t p = 0, n = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || fold(pat[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

std::vector<FoundFile> FindFiles(const std::string& patternPath) {
  std::vector<FoundFile> out;
  std::string folder = FolderPart(patternPath);
  std::string pattern = NamePart(patternPath);
  // A bare "C:" is given its root backslash before mapping, so the path ends in '/' and leads
  // through the drive's link.
  std::string sysFolder = folder.empty() ? "." : ResolvePath(folder.size() == 2 && folder[1] == ':' ? folder + "\\" : folder);
  if (folder.empty() && !patternPath.empty() && IsSep(patternPath[0])) sysFolder = "/";
  DIR* d = ::opendir(sysFolder.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!WildcardMatch(pattern, name)) continue;
    FoundFile f;
    f.name = name;
    f.path = folder.empty() ? name : JoinPath(folder, name);
    struct stat st;
    // The root already ends in '/', so it is joined without a second one.
    std::string sys = sysFolder == "/" ? "/" + name : sysFolder + "/" + name;
    // stat follows links, so a link to a folder is a folder. An entry that cannot be statted, such
    // as a dangling link, is still listed, with size and time left at 0.
    if (::stat(sys.c_str(), &st) == 0) {
      f.isFolder = S_ISDIR(st.st_mode);
      f.size = st.st_size;
      f.lastWrite = st.st_mtime;
    }
    out.push_back(std::move(f));
  }
  ::closedir(d);
  // Byte order, not case-blind: "B" comes before "a".
  std::sort(out.begin(), out.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return out;
}

std::vector<FoundName> FindNames(const std::string& patternPath) {
  std::vector<FoundName> out;
  const std::string folder = FolderPart(patternPath);
  const std::string pattern = NamePart(patternPath);
  std::string stored = folder.size() == 2 && folder[1] == ':' ? folder + "\\" : folder;
  std::string sysFolder = folder.empty() ? "." : MapStoredPath(stored);
  if (folder.empty() && !patternPath.empty() && IsSep(patternPath[0])) sysFolder = "/";
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  int fd = ::open(sysFolder.c_str(), flags);
  // The folder as spelled first; only a miss costs the walk that matches parts by case.
  if (fd < 0 && errno == ENOENT && !folder.empty()) fd = ::open(ResolvePath(stored).c_str(), flags);
  if (fd < 0) return out;
  // Without a '*' only names of the pattern's length can match: the rest are passed over
  // without the case-blind comparison.
  const bool fixedLength = pattern.find('*') == std::string::npos;
  // Records are read in place as dirent64, so the buffer needs their alignment.
  alignas(8) char buf[32768];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    // Zero is the end of the folder and a negative value an error; either way the names gathered
    // so far are returned.
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buf + at);
      // The step comes before the filters, so that a `continue` still moves on to the next record.
      at += e->d_reclen;
      if (fixedLength && std::strlen(e->d_name) != pattern.size()) continue;
      const std::string name = e->d_name;
      if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
      bool isFolder = e->d_type == DT_DIR;
      // A link is what it leads to, as FindFiles sees it.
      if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
        struct stat st;
        isFolder = ::fstatat(fd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      out.push_back({name, isFolder});
    }
  }
  ::close(fd);
  return out;
}

std::string FolderPart(const std::string& path) {
  size_t i = path.find_last_of("/\\");
  if (i == std::string::npos) return "";
  // A separator in first place is kept, so "\x" gives "\" and the root is not mistaken for a path
  // without a folder.
  if (i == 0) return path.substr(0, 1);
  return path.substr(0, i);
}

std::string NamePart(const std::string& path) {
  size_t i = path.find_last_of("/\\");
  return i == std::string::npos ? path : path.substr(i + 1);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(ResolvePath(path).c_str(), &st) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<int64_t> LastWriteTime(const std::string& path) {
  struct stat st;
  if (::stat(ResolvePath(path).c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_mtime);
}

std::optional<int64_t> FileSize(const std::string& path) {
  struct stat st;
  if (::stat(ResolvePath(path).c_str(), &st) != 0) return std::nullopt;
  return int64_t(st.st_size);
}

int64_t FileChangeStamp(const std::string& path) {
  struct stat st;
  if (::stat(ResolvePath(path).c_str(), &st) != 0) return -1;
  // Unsigned arithmetic wraps without harm. The final mask clears the top bit, so a stamp is never
  // negative and cannot equal the -1 of a missing file. Stamps can only be compared for equality;
  // a larger one is not a later one.
  uint64_t h = uint64_t(st.st_mtim.tv_sec) * 1000000007ULL + uint64_t(st.st_mtim.tv_nsec);
  h = h * 31 + uint64_t(st.st_ctim.tv_nsec);
  h = h * 31 + uint64_t(st.st_size);
  h = h * 31 + uint64_t(st.st_ino);
  return int64_t(h & 0x7FFFFFFFFFFFFFFFULL);
}

std::optional<FolderStamp> GetFolderStamp(const std::string& folder) {
  const std::string stored = folder.size() == 2 && folder[1] == ':' ? folder + "\\" : folder;
  struct stat st;
  // The case-matching walk runs only when the mapped spelling fails; an empty folder means "." and
  // has nothing to match.
  if (::stat(folder.empty() ? "." : MapStoredPath(stored).c_str(), &st) != 0 &&
      (folder.empty() || ::stat(ResolvePath(stored).c_str(), &st) != 0))
    return std::nullopt;
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderStamp{uint64_t(st.st_dev), uint64_t(st.st_ino),
                     int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool PathIsUnder(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(ResolvePath(path), ec), ec);
  if (ec) return false;
  fs::path f = fs::weakly_canonical(fs::absolute(ResolvePath(folder), ec), ec);
  if (ec) return false;
  // Whole parts are compared, not text prefixes: against "/a", "/a/b" gives "b" and is inside,
  // "/ab" gives "../ab" and is not. The folder itself gives "." and does not count as inside.
  fs::path rel = p.lexically_relative(f);
  if (rel.empty() || rel == ".") return false;
  return *rel.begin() != "..";
}

}  // namespace dh
