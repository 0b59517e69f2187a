#include "messages/login_named_folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/textfile.h"
#include "messages/data_server.h"
#include "messages/data_server_post.h"
#include "messages/ftp_database.h"
#include "messages/ftp_site_record.h"
#include "platform/context.h"
#include "platform/folder_sync.h"
#include "platform/paths.h"
#include "platform/shown_address.h"

namespace dh {
namespace {

constexpr int kMaxNumberedNames = 1000;

std::optional<std::string> Content(const std::string& systemPath) {
  std::ifstream in(systemPath, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool SameContent(const std::string& a, const std::string& b) {
  const auto x = Content(a), y = Content(b);
  return x && y && *x == *y;
}

// "name-n.ext" of "name.ext".
std::string Numbered(const std::string& name, int n) {
  const size_t dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(n);
  return dot == std::string::npos || dot == 0 ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
}

// The start's move through every login-named folder. A folder is removed only once every
// move is done, since a host's folder holds the folders of all its sites; one that stays is
// reported once, by the address it stands for, never by its name.
class LoginFolderMove {
 public:
  void Move(const std::optional<std::string>& from, const std::optional<std::string>& to, const std::string& shown) {
    if (!from || !to) return;
    const std::string folder = ResolvePath(*from);
    folders_.emplace(folder, shown);
    if (!MoveWaitingFiles(*from, *to)) {
      reported_.insert(folder);
      Ctx().Report(ReportLevel::Warning, "Message files waiting to be sent to " + shown +
                                             " could not all be moved into the folder " + *to +
                                             "; the move is tried again at the next start.");
    }
  }

  void MoveSite(const std::string& host, const std::string& remoteFolder) {
    const std::string shown = WithoutUserInfo(host);
    Move(FtpSiteFolderNamedWithLogin(host, remoteFolder), FtpSiteFolder(host, remoteFolder), shown);
    // The host's own folder goes too, once no remote folder of it holds anything.
    if (const auto hostFolder = FtpSiteFolderNamedWithLogin(host, ""); hostFolder && !remoteFolder.empty())
      folders_.emplace(ResolvePath(*hostFolder), shown);
  }

  void RemoveFolders() {
    // A folder's own folders sort after it: these go first.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      const std::string& folder = it->first;
      if (::rmdir(folder.c_str()) == 0) continue;
      const int cause = errno;
      if (cause == ENOENT || !IsFolder(folder) || ReportedWithin(folder)) continue;
      reported_.insert(folder);
      Ctx().Report(ReportLevel::Warning, "The folder that message files for " + it->second +
                                             " waited in before, named with the login written into the address, could not be removed (" +
                                             std::strerror(cause) +
                                             "); its name holds the password. Its removal is tried again at the next start.");
    }
  }

 private:
  // True when the folder, or a folder within it, was reported already.
  bool ReportedWithin(const std::string& folder) const {
    for (auto it = reported_.lower_bound(folder); it != reported_.end() && it->compare(0, folder.size(), folder) == 0; ++it)
      if (it->size() == folder.size() || (*it)[folder.size()] == '/') return true;
    return false;
  }

  std::map<std::string, std::string> folders_;  // system path -> the address it stands for, as shown
  std::set<std::string> reported_;
};

}  // namespace

bool MoveWaitingFiles(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return true;
  const std::string source = ResolvePath(from);
  const std::string target = ResolvePath(to);
  if (source == target || !IsFolder(source)) return true;
  std::vector<std::string> names;
  for (const FoundFile& f : FindFiles(JoinPath(source, "*")))
    if (!f.isFolder && !f.name.empty()) names.push_back(f.name);
  bool whole = true;
  if (!names.empty()) {
    std::string made = target;
    if (CreatePath(made) != 0) return false;
    std::vector<std::string> linked, moved;
    for (const std::string& name : names) {
      const std::string old = JoinPath(source, name);
      bool done = false;
      for (int n = 0; !done && n < kMaxNumberedNames; ++n) {
        const std::string path = JoinPath(target, n == 0 ? name : Numbered(name, n));
        if (::link(old.c_str(), path.c_str()) == 0) {
          linked.push_back(path);
          done = true;
        } else if (errno != EEXIST) {
          break;
        } else if (SameContent(old, path)) {
          done = true;  // a move cut short after its link: the file is there already
        }
      }
      if (done) moved.push_back(old);
      else whole = false;
    }
    // The new names are on the disk before an old one goes.
    if (!SyncFolder(target)) {
      for (const std::string& path : linked) ::unlink(path.c_str());
      return false;
    }
    for (const std::string& old : moved)
      if (::unlink(old.c_str()) != 0 && errno != ENOENT) whole = false;
    // Until this sync a cut may bring an old name back, and with it a file already sent.
    if (!SyncFolder(source)) whole = false;
  }
  ::rmdir(source.c_str());
  return whole;
}

void MoveFilesFromLoginNamedFolders(const CFtpDatabase* database) {
  LoginFolderMove move;
  const ConfigRecord& r = Config().GetRecord();
  for (int slot = 0; slot < cfg::kPortSlots; ++slot) {
    const FtpSiteRecord site = FtpSiteRecord::ForPort(r, slot);
    if (!site.Host().empty()) move.MoveSite(site.Host(), site.Folder());
    const std::string address = DataServerAccountOf(slot).address;
    const std::string old = ServerExportFolderNamedWithLogin(address);
    if (!old.empty()) move.Move(old, GetServerExportFolder(address), WithoutUserInfo(address));
  }
  if (database)
    for (const FtpSite& s : database->Sites()) {
      FtpSiteRecord site;
      if (database->FindSiteById(s.id, site)) move.MoveSite(site.Host(), site.Folder());
    }
  move.RemoveFolders();
}

}  // namespace dh
