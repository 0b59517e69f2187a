#include "messages/login_named_folders.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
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

void Move(const std::optional<std::string>& from, const std::optional<std::string>& to, const std::string& shown) {
  if (!from || !to) return;
  if (!MoveWaitingFiles(*from, *to))
    Ctx().Report(ReportLevel::Warning, "Message files waiting to be sent to " + shown +
                                           " could not all be moved into the folder " + *to +
                                           "; the move is tried again at the next start.");
}

void MoveSite(const std::string& host, const std::string& remoteFolder) {
  Move(FtpSiteFolderNamedWithLogin(host, remoteFolder), FtpSiteFolder(host, remoteFolder), WithoutUserInfo(host));
  // The host's own folder, once no remote folder of it holds anything.
  if (const auto hostFolder = FtpSiteFolderNamedWithLogin(host, ""); hostFolder && !remoteFolder.empty())
    ::rmdir(ResolvePath(*hostFolder).c_str());
}

}  // namespace

bool MoveWaitingFiles(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return true;
  const std::string source = ResolvePath(from);
  const std::string target = ResolvePath(to);
  if (source == target || !IsFolder(source)) return true;
  std::vector<std::string> names;
  for (const FoundFile& f : FindFiles(JoinPath(source, "*")))
    if (!f.isFolder && !f.name.empty() && f.name[0] != '.') names.push_back(f.name);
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
  const ConfigRecord& r = Config().GetRecord();
  for (int slot = 0; slot < cfg::kPortSlots; ++slot) {
    const FtpSiteRecord site = FtpSiteRecord::ForPort(r, slot);
    if (!site.Host().empty()) MoveSite(site.Host(), site.Folder());
    const std::string address = DataServerAccountOf(slot).address;
    const std::string old = ServerExportFolderNamedWithLogin(address);
    if (!old.empty()) Move(old, GetServerExportFolder(address), WithoutUserInfo(address));
  }
  if (!database) return;
  for (const FtpSite& s : database->Sites()) {
    FtpSiteRecord site;
    if (database->FindSiteById(s.id, site)) MoveSite(site.Host(), site.Folder());
  }
}

}  // namespace dh
