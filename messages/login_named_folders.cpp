#include "messages/login_named_folders.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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
#include "platform/address_folder_name.h"
#include "platform/context.h"
#include "platform/file.h"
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

// The folder names earlier versions gave an address, beside the one it has now: the address
// as written, login and all; and the address without everything before its last '@', which
// addresses differing only there shared. A folder one address alone was given has its
// files moved into that address's folder. A folder several were given (and whose addresses
// have folders apart now) holds files of any of them, and nothing tells whose: they are set
// aside in a folder of their own, once, for the operator to sort, rather than sent to
// a server they may not be meant for. Folders are removed only once every move is done,
// since a host's folder holds the folders of all its sites; one whose name holds a password
// and that stays is reported once, by the address it stands for, never by its name.
class EarlierFolderMove {
 public:
  void AddSite(const std::string& host, const std::string& remoteFolder) {
    const auto now = FtpSiteFolder(host, remoteFolder);
    if (!now) return;
    const std::string shown = WithoutUserInfo(host);
    const std::string lastAt = FolderNameCharacters(shown);
    Claim(FtpSiteFolderNamedWithLogin(host, remoteFolder), true, *now, shown);
    Claim(FtpSiteFolderNamed(lastAt, remoteFolder), false, *now, shown);
    // The host's own folder goes too, once no remote folder of it holds anything.
    if (remoteFolder.empty()) return;
    if (const auto hostFolder = FtpSiteFolderNamedWithLogin(host, "")) folders_.emplace(ResolvePath(*hostFolder), Named{shown, true});
    if (const auto hostFolder = FtpSiteFolderNamed(lastAt, "")) folders_.emplace(ResolvePath(*hostFolder), Named{shown, false});
  }

  void AddServer(const std::string& address) {
    if (AddressFolderName(address).empty()) return;
    const std::string shown = WithoutUserInfo(address);
    const std::string withLogin = ServerExportFolderNamedWithLogin(address);
    if (!withLogin.empty()) Claim(withLogin, true, GetServerExportFolder(address), shown);
    Claim(ServerExportFolderNamed(FolderNameCharacters(shown)), false, GetServerExportFolder(address), shown);
  }

  void Run() {
    for (const auto& [folder, claim] : claims_) {
      if (claim.now.size() == 1) {
        const auto& [now, shown] = *claim.now.begin();
        if (now == folder) continue;  // its own folder, as it always was
        folders_.emplace(folder, Named{shown, claim.withLogin});
        if (!MoveWaitingFiles(folder, now)) {
          reported_.insert(folder);
          Ctx().Report(ReportLevel::Warning, "Message files waiting to be sent to " + shown +
                                                 " could not all be moved into the folder " + now +
                                                 "; the move is tried again at the next start.");
        }
      } else {
        SetAside(folder, claim);
      }
    }
    RemoveFolders();
  }

 private:
  struct Named {
    std::string shown;
    bool withLogin = false;
  };
  struct Claims {
    std::map<std::string, std::string> now;  // the folder named now -> its address, as shown
    bool withLogin = false;
  };

  void Claim(const std::optional<std::string>& earlier, bool withLogin, const std::string& now, const std::string& shown) {
    if (!earlier || now.empty()) return;
    Claims& c = claims_[ResolvePath(*earlier)];
    c.now.emplace(ResolvePath(now), shown);
    c.withLogin = c.withLogin || withLogin;
    nowFolders_.insert(ResolvePath(now));
  }

  // The files of a folder several addresses shared go to "unsorted-messages/<digest of its
  // name>" in the program folder, and that this was done is kept in unsorted-messages.txt
  // there: the folder may still be one address's own, and what that address writes into it
  // from now on is its own.
  void SetAside(const std::string& folder, const Claims& claim) {
    const std::string program = Config().GetProgramFolder();
    const std::string digest = ShortDigest(InProgramFolder(folder));
    const std::string record = JoinPath(program, kSetAsideRecord);
    std::string done;
    if (const auto text = Content(ResolvePath(record))) done = *text;
    if (done.find(digest + "\n") == 0 || done.find("\n" + digest + "\n") != std::string::npos) return;
    const std::string aside = JoinPath(JoinPath(program, kSetAsideFolder), digest);
    const bool any = IsFolder(folder) && HasFiles(folder);
    std::string owners;
    for (const auto& [now, shown] : claim.now) owners += (owners.empty() ? "" : "; ") + shown + " (its folder: " + now + ")";
    if (!MoveWaitingFiles(folder, aside)) {
      reported_.insert(folder);
      Ctx().Report(ReportLevel::Warning, "Message files waiting in a folder shared by " + owners +
                                             " could not all be set aside in the folder " + aside +
                                             "; this is tried again at the next start.");
      return;
    }
    if (!nowFolders_.count(folder)) folders_.emplace(folder, Named{claim.now.begin()->second, claim.withLogin});
    if (!ReplaceFileAtomic(record, done + digest + "\n"))
      Ctx().Report(ReportLevel::Warning, "The record of the message files set aside, " + record +
                                             ", could not be written; files written since into the folder they came from may be set aside again at the next start.");
    if (any)
      Ctx().Report(ReportLevel::Warning, "Message files were waiting in one folder for several addresses, and nothing tells whose each is: " +
                                             owners + ". They are set aside in the folder " + aside +
                                             ", unsent; move each into the folder of the address it is meant for.");
  }

  // The folder's path from the program folder's, so that the record holds when the program
  // folder is reached another way.
  static std::string InProgramFolder(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::weakly_canonical(ResolvePath(Config().GetProgramFolder()), ec);
    if (ec) return folder;
    const std::filesystem::path in = std::filesystem::weakly_canonical(folder, ec).lexically_relative(base);
    return ec || in.empty() ? folder : in.generic_string();
  }

  static bool HasFiles(const std::string& folder) {
    for (const FoundFile& f : FindFiles(JoinPath(folder, "*")))
      if (!f.isFolder) return true;
    return false;
  }

  void RemoveFolders() {
    // A folder's own folders sort after it: these go first.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      const std::string& folder = it->first;
      if (nowFolders_.count(folder)) continue;
      if (::rmdir(folder.c_str()) == 0) continue;
      const int cause = errno;
      // Only a name that holds a password matters; another stays until it is empty.
      if (!it->second.withLogin || cause == ENOENT || !IsFolder(folder) || ReportedWithin(folder)) continue;
      reported_.insert(folder);
      Ctx().Report(ReportLevel::Warning, "The folder that message files for " + it->second.shown +
                                             " waited in before, named with the login written into the address, could not be removed (" +
                                             std::strerror(cause) +
                                             "); its name holds the password. Its removal is tried again at the next start.");
    }
  }

  // True when the folder, or a folder within it, was reported already.
  bool ReportedWithin(const std::string& folder) const {
    for (auto it = reported_.lower_bound(folder); it != reported_.end() && it->compare(0, folder.size(), folder) == 0; ++it)
      if (it->size() == folder.size() || (*it)[folder.size()] == '/') return true;
    return false;
  }

  static constexpr const char* kSetAsideFolder = "unsorted-messages";
  static constexpr const char* kSetAsideRecord = "unsorted-messages.txt";

  std::map<std::string, Claims> claims_;        // an earlier folder (system path) -> who was given it
  std::set<std::string> nowFolders_;            // the folders named now (system paths)
  std::map<std::string, Named> folders_;        // earlier folders to remove once empty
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
    std::vector<std::string> moved;
    for (const std::string& name : names) {
      const std::string old = JoinPath(source, name);
      bool done = false;
      for (int n = 0; !done && n < kMaxNumberedNames; ++n) {
        const std::string path = JoinPath(target, n == 0 ? name : Numbered(name, n));
        if (::link(old.c_str(), path.c_str()) == 0) {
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
    // The new names are on the disk before an old one goes. A folder that cannot be synced
    // is a warning, said once, as wherever files are written there: the move goes on.
    SyncFolderOrSay(target, "message files were moved into it");
    for (const std::string& old : moved)
      if (::unlink(old.c_str()) != 0 && errno != ENOENT) whole = false;
    // Until this sync a cut may bring an old name back, and with it a file already sent.
    SyncFolderOrSay(source, "message files were moved out of it");
  }
  ::rmdir(source.c_str());
  return whole;
}

void MoveFilesFromEarlierNamedFolders(const CFtpDatabase* database) {
  EarlierFolderMove move;
  const ConfigRecord& r = Config().GetRecord();
  for (int slot = 0; slot < cfg::kPortSlots; ++slot) {
    const FtpSiteRecord site = FtpSiteRecord::ForPort(r, slot);
    if (!site.Host().empty()) move.AddSite(site.Host(), site.Folder());
    move.AddServer(DataServerAccountOf(slot).address);
  }
  if (database)
    for (const FtpSite& s : database->Sites()) {
      FtpSiteRecord site;
      if (database->FindSiteById(s.id, site)) move.AddSite(site.Host(), site.Folder());
    }
  move.Run();
}

}  // namespace dh
