// Two stores of the engine's own, so that a change to the engine cannot quietly stop it
// from seeing anything: a whole-file save made the careful way (temporary file synced,
// renamed over the old one, folder synced), which every cut must leave old or new with
// each returned save in place, and the same save without the folder sync, which some cut
// must show rolled back.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/crash/crash_rows.h"

namespace dh::crash {
namespace {

constexpr int kSaves = 4;

std::string ContentOf(int version) {
  // Longer than a page, so a save can reach the disk in pieces.
  std::string s = "version " + std::to_string(version) + "\n";
  while (s.size() < 6000) s += "line of version " + std::to_string(version) + "\n";
  return s;
}

bool Save(const std::string& folder, int version, bool syncFolder) {
  const std::string tmp = folder + "/saved.tmp", target = folder + "/saved";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const std::string c = ContentOf(version);
  bool ok = ::write(fd, c.data(), c.size()) == ssize_t(c.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
  if (ok && syncFolder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ok = dfd >= 0 && ::fsync(dfd) == 0;
    if (dfd >= 0) ::close(dfd);
  }
  return ok;
}

std::string Check(const std::string& folder, const CutState& state) {
  std::ifstream in(folder + "/saved", std::ios::binary);
  if (!in) return "the saved file is missing";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string c = ss.str();
  int version = -1;
  for (int v = 0; v <= kSaves; ++v)
    if (c == ContentOf(v)) version = v;
  if (version < 0) return "the saved file is none of the saves";
  if (version < state.returned || version > state.returned + 1)
    return "the file of save " + std::to_string(version) + " after " + std::to_string(state.returned) + " saves returned";
  return "";
}

CrashRow SaveRow(const char* name, bool syncFolder) {
  CrashRow row;
  row.name = name;
  row.promise = "the last save that returned, whole";
  row.setup = [](const std::string& folder) { Save(folder, 0, true); };
  row.run = [syncFolder](const std::string& folder, const std::function<void()>& returned) {
    for (int v = 1; v <= kSaves; ++v) {
      if (!Save(folder, v, syncFolder)) return 1;
      returned();
    }
    return 0;
  };
  row.check = Check;
  row.broken = !syncFolder;
  return row;
}

const RegisterRow kCareful(SaveRow("ReferenceSave", true));
const RegisterRow kCareless(SaveRow("ReferenceSaveWithoutFolderSync", false));

}  // namespace
}  // namespace dh::crash
