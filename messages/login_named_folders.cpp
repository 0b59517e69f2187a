#include "messages/login_named_folders.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include "archive/ftp2_files.h"
#include "archive/logger_xml_file.h"
#include "core/config.h"
#include "core/record_db.h"
#include "core/textfile.h"
#include "messages/data_server.h"
#include "messages/data_server_post.h"
#include "messages/ftp_database.h"
#include "messages/ftp_site_record.h"
#include "messages/sms_converter.h"
#include "messages/sms_store.h"
#include "platform/address_folder_name.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/paths.h"
#include "platform/shown_address.h"
#include "platform/textformat.h"

namespace dh {
namespace {

constexpr int kMaxNumberedNames = 1000;
constexpr char kSetAsideFolder[] = "unsorted-messages";
// The version before kept here the folders it had set aside; they are not judged again.
constexpr char kSetAsideRecord[] = "unsorted-messages.txt";
constexpr char kMoveRecord[] = "earlier-message-folders.txt";
constexpr char kMoveRecordHeader[] = "earlier message folders 1";
// A copy being made where links are refused; one a kill left is dropped by the next move.
constexpr char kCopyPrefix[] = ".moving.";
// The inboxes of FTP downloads of messages, one for each GPRS port slot ("..._01") and one
// for SMS files.
constexpr char kGprsDownloadPrefix[] = "ftp_gprs_dnld_";
constexpr char kSmsDownloadFolder[] = "ftp_sms_dnld";

std::function<void()> g_step;
MoveLinkFunction g_link = nullptr;

void Step() {
  if (g_step) g_step();
}

int Link(const char* from, const char* to) { return g_link ? g_link(from, to) : ::link(from, to); }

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

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// A file a sender takes: a message file, "<sender><yymmddhhmmss>.txt", or a file of SMS
// records for an FTP site, "<yymmddhhmmss>_<nnnnnn>.sms"; either with the "-n" a move gives
// in place of a name taken.
bool IsWaitingFileName(const std::string& name) {
  if (name.size() < 5 || name[0] == '.') return false;
  const std::string extension = name.substr(name.size() - 4);
  if (extension != ".txt" && extension != ".sms") return false;
  std::string stem = name.substr(0, name.size() - 4);
  const size_t dash = stem.rfind('-');
  if (dash != std::string::npos && AllDigits(stem.substr(dash + 1))) stem.resize(dash);
  if (extension == ".txt") return stem.size() >= 12 && AllDigits(stem.substr(stem.size() - 12));
  return stem.size() == 19 && AllDigits(stem.substr(0, 12)) && stem[12] == '_' && AllDigits(stem.substr(13));
}

size_t WaitingFilesIn(const std::string& folder) {
  size_t n = 0;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*")))
    if (!f.isFolder && IsWaitingFileName(f.name)) ++n;
  return n;
}

// Whether a name in the program folder may be one an address's folder was ever given: the
// address's letters and digits, '_' for every other character, and since logins are kept
// apart '-' and eight hex digits (AddressFolderName). A site's remote folder below it may be
// named anything.
bool IsAddressFolderName(const std::string& name) {
  const size_t dash = name.find('-');
  const std::string base = name.substr(0, dash);
  if (base.empty() && dash == std::string::npos) return false;
  if (base != FolderNameCharacters(base)) return false;
  if (dash == std::string::npos) return true;
  const std::string digest = name.substr(dash + 1);
  return digest.size() == 8 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The folders the program makes in its program folder (what is set aside, the inboxes of FTP
// downloads, local copies of databases, the links to devices, the converter's output), and
// those it makes in the data folder, which may be the program folder: whatever they hold is
// the program's own. By name without regard to case, as paths are matched here.
bool IsOwnFolderName(const std::string& name) {
  const std::string owns[] = {kSetAsideFolder, kSmsDownloadFolder, GetLocalDbFolderName(), "devices", kConverterOutputFolder,
                              kSmsArchiveFolderName, CConfig::GetDownloadLogFolderName(), GetAllUsersName(), kWebDocsFolder,
                              kFtp2FolderName};
  for (const std::string& own : owns)
    if (::strcasecmp(name.c_str(), own.c_str()) == 0) return true;
  return ::strncasecmp(name.c_str(), kGprsDownloadPrefix, sizeof kGprsDownloadPrefix - 1) == 0;
}

std::vector<std::string> FoldersIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*")))
    if (f.isFolder && f.name != "." && f.name != "..") out.push_back(f.name);
  return out;
}

// The names of the files a move takes from a folder: all but a copy of an earlier move.
std::vector<std::string> FileNamesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*")))
    if (!f.isFolder && !f.name.empty() && f.name.rfind(kCopyPrefix, 0) != 0) out.push_back(f.name);
  return out;
}

// A path as the folders here compare: absolute, with no "." or ".." and no '/' at its end.
std::string Normal(const std::string& path) {
  std::error_code ec;
  std::string out = std::filesystem::absolute(ResolvePath(path), ec).lexically_normal().string();
  if (ec) out = ResolvePath(path);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::string ProgramFolder() { return Normal(Config().GetProgramFolder()); }

// The folder as the disk has it, links resolved: every way to reach one folder gives one path
// (the same rule that keys the claims of folders runs take files from).
std::filesystem::path Real(const std::string& path) { return PlaceOf(path); }

// True when inner is folder or lies within it.
bool Holds(const std::filesystem::path& folder, const std::filesystem::path& inner) {
  const std::filesystem::path in = inner.lexically_relative(folder);
  return !in.empty() && *in.begin() != "..";
}

// The folder's path from the program folder's, so that a record holds when the program
// folder is reached another way.
std::string InProgramFolder(const std::string& folder) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(ProgramFolder(), ec);
  if (ec) return folder;
  const std::filesystem::path in = std::filesystem::weakly_canonical(folder, ec).lexically_relative(base);
  return ec || in.empty() ? folder : in.generic_string();
}

// What a folder is known by in the record: a digest of its path from the program folder
// ("name" or "name/name"), which reads nothing of a password its name may hold.
std::string FolderKey(const std::string& folder) {
  const std::string in = std::filesystem::path(folder).lexically_relative(ProgramFolder()).generic_string();
  return ShortDigest(in.empty() ? folder : in);
}

// Copies the file into folder under a temporary name, synced, then gives it the name path,
// never over a file there: 0 once named, EEXIST when the name is taken, another error number
// when the copy failed.
int CopyInto(const std::string& old, const std::string& folder, const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return EEXIST;
  const auto bytes = Content(old);
  if (!bytes) return EIO;
  std::string temporary = JoinPath(folder, std::string(kCopyPrefix) + "XXXXXX");
  Step();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return errno;
  bool ok = WriteFullyAt(fd, 0, bytes->data(), bytes->size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  int result = ok ? 0 : EIO;
  if (ok) {
    Step();
    // Where the name is only looked at first (no never-replace rename, no links), only
    // this move writes such names while the start runs it.
    result = RenameNoReplace(temporary, path);
  }
  if (result != 0) {
    Step();
    ::unlink(temporary.c_str());
  }
  return result;
}

// One earlier folder's move, as judged once and recorded.
struct Entry {
  std::string key;
  bool aside = false;
  std::string target;  // the folder its files go into (from the program folder's where under it)
  std::string owners;  // the address or addresses it was for, as shown
  std::set<std::string> files;
};

std::string RecordPath() { return JoinPath(Config().GetProgramFolder(), kMoveRecord); }

// The record of the judged moves not yet done; nullopt when there is none (or none whole).
std::optional<std::vector<Entry>> ReadRecord() {
  const auto text = Content(ResolvePath(RecordPath()));
  if (!text) return std::nullopt;
  std::vector<Entry> entries;
  size_t at = 0;
  bool header = false;
  while (at < text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) return std::nullopt;  // written whole, it ends in a line end
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    if (!header) {
      if (line != kMoveRecordHeader) return std::nullopt;
      header = true;
    } else if (line.rfind("to ", 0) == 0 || line.rfind("aside ", 0) == 0) {
      Entry e;
      e.aside = line[0] == 'a';
      const std::string rest = line.substr(e.aside ? 6 : 3);
      const size_t tab = rest.find('\t');
      e.key = rest.substr(0, tab);
      if (tab != std::string::npos) e.target = rest.substr(tab + 1);
      entries.push_back(std::move(e));
    } else if (line.rfind("for ", 0) == 0 && !entries.empty()) {
      entries.back().owners = line.substr(4);
    } else if (line.rfind("file ", 0) == 0 && !entries.empty()) {
      entries.back().files.insert(line.substr(5));
    } else {
      return std::nullopt;
    }
  }
  if (!header) return std::nullopt;
  return entries;
}

bool WriteRecord(const std::vector<Entry>& entries) {
  std::string text = std::string(kMoveRecordHeader) + "\n";
  for (const Entry& e : entries) {
    text += (e.aside ? "aside " : "to ") + e.key + (e.aside ? "" : "\t" + e.target) + "\n";
    text += "for " + e.owners + "\n";
    for (const std::string& name : e.files) text += "file " + name + "\n";
  }
  Step();
  if (ReplaceFileAtomic(RecordPath(), text)) return true;
  Ctx().Report(ReportLevel::Warning, "The record of the message files to move from folders of earlier names, " + RecordPath() +
                                         ", could not be written; the move waits for the next start.");
  return false;
}

// The folders named earlier of the configured addresses, and the folders named now. Which
// of them move where is judged at the first start that finds no record (MakeRecord); what
// is recorded moves then and at later starts until it is done (MoveRecorded). At every
// start earlier folders emptied are removed (RemoveFolders): a host's folder holds the
// folders of all its sites, so they go only once every move is done; one whose name holds
// a password and that stays is reported once, by the address it stands for, never by its
// name. Last, folders that hold waiting files no one sends are said (SayUnsentFolders).
class EarlierFolderMove {
 public:
  EarlierFolderMove() : program_(Real(ProgramFolder())) {
    for (const std::string& data : {Config().GetDataFolder(), Config().GetMirrorFolder()})
      if (!data.empty()) ownPlaces_.push_back(Real(data));
    // The folders the ports read: files waiting in them are a port's to take at its next run,
    // whatever their names. The import folder of every slot that has one, whatever its port's
    // type now (turned back to an import port, it reads the folder again), and the inboxes of
    // the FTP downloads, by place too, for a link in the program folder may lead to one.
    const ConfigRecord& r = Config().GetRecord();
    for (int slot = 0; slot < cfg::kPortSlots; ++slot) {
      const std::string import = ImportFolderForPort(r, slot);
      if (!import.empty()) ownPlaces_.push_back(Real(import));
      ownPlaces_.push_back(Real(JoinPath(Config().GetProgramFolder(), StrPrintf("%s%02d", kGprsDownloadPrefix, slot + 1))));
    }
    ownPlaces_.push_back(Real(JoinPath(Config().GetProgramFolder(), kSmsDownloadFolder)));
  }

  void AddSite(const std::string& host, const std::string& remoteFolder) {
    const auto now = FtpSiteFolder(host, remoteFolder);
    if (!now) return;
    const std::string shown = WithoutUserInfo(host);
    const std::string lastAt = FolderNameCharacters(shown);
    const std::string digestName = AddressFolderNameWithPasswordDigest(host);
    NoteLogin(host);
    Claim(FtpSiteFolderNamedWithLogin(host, remoteFolder), true, *now, shown);
    Claim(FtpSiteFolderNamed(lastAt, remoteFolder), false, *now, shown);
    if (!digestName.empty()) Claim(FtpSiteFolderNamed(digestName, remoteFolder), false, *now, shown);
    // The host's own folder goes too, once no remote folder of it holds anything.
    if (remoteFolder.empty()) return;
    if (const auto hostFolder = FtpSiteFolderNamedWithLogin(host, "")) ToRemove(*hostFolder, Named{shown, true});
    if (const auto hostFolder = FtpSiteFolderNamed(lastAt, "")) ToRemove(*hostFolder, Named{shown, false});
    if (digestName.empty()) return;
    if (const auto hostFolder = FtpSiteFolderNamed(digestName, "")) ToRemove(*hostFolder, Named{shown, false});
  }

  void AddServer(const std::string& address) {
    if (AddressFolderName(address).empty()) return;
    const std::string shown = WithoutUserInfo(address);
    const std::string now = GetServerExportFolder(address);
    NoteLogin(address);
    const std::string withLogin = ServerExportFolderNamedWithLogin(address);
    if (!withLogin.empty()) Claim(withLogin, true, now, shown);
    Claim(ServerExportFolderNamed(FolderNameCharacters(shown)), false, now, shown);
    const std::string digestName = AddressFolderNameWithPasswordDigest(address);
    if (!digestName.empty()) Claim(ServerExportFolderNamed(digestName), false, now, shown);
  }

  // A folder a site has now that no earlier name led to (a database site's of its own, where
  // other logins share its host folder): its files are that site's to send.
  void AddFolderNamedNow(const std::string& folder) {
    if (!folder.empty()) nowFolders_.insert(Normal(folder));
  }

  void Run() {
    std::optional<std::vector<Entry>> record = ReadRecord();
    if (!record) {
      record = MakeRecord();
      if (!WriteRecord(*record)) record.reset();
    }
    if (record) MoveRecorded(*record);
    RemoveFolders();
    SayUnsentFolders();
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
    nowFolders_.insert(Normal(now));
    const std::string folder = Normal(*earlier);
    // An earlier name that is a folder of the program's own (a host once named as the data
    // folder is, as paths are matched without regard to case) was never the address's:
    // nothing is taken from it.
    if (IsOwnFolder(folder)) return;
    Claims& c = claims_[folder];
    c.now.emplace(Normal(now), shown);
    c.withLogin = c.withLogin || withLogin;
    folders_.emplace(folder, Named{shown, withLogin});
  }

  void ToRemove(const std::string& folder, const Named& named) {
    if (!IsOwnFolder(folder)) folders_.emplace(Normal(folder), named);
  }

  // Whether a folder in the program folder, or in one of its folders, is the program's own:
  // by the name it has or lies in there, or as the data folder (or the mirror's) or a folder
  // a port reads, a folder on the way to one or one within one. Where such a folder is the
  // program folder or holds it, only the names tell.
  bool IsOwnFolder(const std::string& folder) const {
    const std::filesystem::path in = std::filesystem::path(Normal(folder)).lexically_relative(ProgramFolder());
    if (!in.empty() && *in.begin() != ".." && IsOwnFolderName(in.begin()->string())) return true;
    const std::filesystem::path real = Real(folder);
    for (const std::filesystem::path& own : ownPlaces_)
      if (Holds(real, own) || (Holds(own, real) && !Holds(own, program_))) return true;
    return false;
  }

  // An address with a login: what an earlier name of it with another password looks like.
  void NoteLogin(const std::string& address) {
    const size_t from = AddressSchemeLength(address);
    const size_t at = address.rfind('@');
    if (at == std::string::npos || at < from) return;
    const size_t colon = address.find(':', from);
    const size_t userEnd = colon < at ? colon : at;
    logins_.push_back({FolderNameCharacters(address.substr(0, userEnd)), FolderNameCharacters(address.substr(at)),
                       WithoutUserInfo(address)});
  }

  // Which earlier folder moves where, judged from the configuration as it is now: a folder
  // that holds files and that one address alone was given moves into its folder; one that
  // several were given is set aside. Each with the files it holds now, and no others.
  std::vector<Entry> MakeRecord() const {
    std::string setAsideBefore;
    if (const auto text = Content(ResolvePath(JoinPath(Config().GetProgramFolder(), kSetAsideRecord)))) setAsideBefore = "\n" + *text;
    std::vector<Entry> entries;
    for (const auto& [folder, claim] : claims_) {
      if (claim.now.size() == 1 && claim.now.begin()->first == folder) continue;  // its own folder, as it always was
      if (!IsFolder(folder)) continue;
      const std::vector<std::string> files = FileNamesIn(folder);
      if (files.empty()) continue;
      if (setAsideBefore.find("\n" + ShortDigest(InProgramFolder(folder)) + "\n") != std::string::npos) continue;
      Entry e;
      e.key = FolderKey(folder);
      e.aside = claim.now.size() > 1;
      if (e.aside) {
        for (const auto& [now, shown] : claim.now) e.owners += (e.owners.empty() ? "" : "; ") + shown + " (its folder: " + now + ")";
      } else {
        e.target = InProgramFolder(claim.now.begin()->first);
        e.owners = claim.now.begin()->second;
      }
      // A line end would break the record's lines: a target with one is not recorded (its
      // files stay and are said), a name with one stays where it is.
      if (e.target.find('\n') != std::string::npos) continue;
      for (char& c : e.owners)
        if (c == '\n') c = ' ';
      for (const std::string& name : files)
        if (name.find('\n') == std::string::npos) e.files.insert(name);
      entries.push_back(std::move(e));
    }
    return entries;
  }

  // The folders in the program folder and in its folders, by the key of each.
  static std::map<std::string, std::string> FoldersByKey() {
    std::map<std::string, std::string> out;
    const std::string program = ProgramFolder();
    for (const std::string& first : FoldersIn(program)) {
      const std::string path = JoinPath(program, first);
      out.emplace(ShortDigest(first), path);
      for (const std::string& second : FoldersIn(path)) out.emplace(ShortDigest(first + "/" + second), JoinPath(path, second));
    }
    return out;
  }

  void MoveRecorded(std::vector<Entry>& entries) {
    if (entries.empty()) return;
    const std::map<std::string, std::string> folders = FoldersByKey();
    for (size_t i = 0; i < entries.size();) {
      const Entry& e = entries[i];
      const auto found = folders.find(e.key);
      // A folder no longer there holds nothing to move.
      if (found != folders.end() && !MoveEntry(e, found->second)) {
        pending_.insert(found->second);
        ++i;
        continue;
      }
      entries.erase(entries.begin() + std::ptrdiff_t(i));
      // The files are where they go, synced, before the record lets them go; a cut between
      // the two moves nothing at the next start, as they are gone from the folder.
      if (!WriteRecord(entries)) return;
    }
  }

  bool MoveEntry(const Entry& e, const std::string& folder) {
    const std::string program = ProgramFolder();
    if (!e.aside) {
      const std::string target = e.target.empty() || e.target[0] == '/' ? e.target : JoinPath(program, e.target);
      if (MoveWaitingFiles(folder, target, &e.files)) return true;
      reported_.insert(folder);
      Ctx().Report(ReportLevel::Warning, "Message files waiting to be sent to " + e.owners + " could not all be moved into the folder " +
                                             target + "; the move is tried again at the next start.");
      return false;
    }
    const std::string aside = JoinPath(JoinPath(program, kSetAsideFolder), e.key);
    if (!MoveWaitingFiles(folder, aside, &e.files)) {
      reported_.insert(folder);
      Ctx().Report(ReportLevel::Warning, "Message files waiting in a folder shared by " + e.owners +
                                             " could not all be set aside in the folder " + aside +
                                             "; this is tried again at the next start.");
      return false;
    }
    Ctx().Report(ReportLevel::Warning, "Message files were waiting in one folder for several addresses, and nothing tells whose each is: " +
                                           e.owners + ". They are set aside in the folder " + aside +
                                           ", unsent; move each into the folder of the address it is meant for.");
    return true;
  }

  void RemoveFolders() {
    // A folder's own folders sort after it: these go first.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      const std::string& folder = it->first;
      if (nowFolders_.count(folder) || pending_.count(folder)) continue;
      Step();
      if (::rmdir(folder.c_str()) == 0) continue;
      const int cause = errno;
      // Only a name that holds a password matters; another stays until it is empty.
      if (!it->second.withLogin || cause == ENOENT || !IsFolder(folder) || ReportedWithin(folder)) continue;
      reported_.insert(folder);
      size_t waiting = WaitingFilesIn(folder);
      for (const std::string& inner : FoldersIn(folder)) waiting += WaitingFilesIn(JoinPath(folder, inner));
      Ctx().Report(ReportLevel::Warning, "The folder that message files for " + it->second.shown +
                                             " waited in before, named with the login written into the address, could not be removed (" +
                                             std::strerror(cause) + "); its name holds the password. " +
                                             (waiting ? std::to_string(waiting) + " message files wait in it, sent by no one. " : "") +
                                             "Its removal is tried again at the next start.");
    }
  }

  // A folder that no configured address has as its own, holds message files waiting to be
  // sent and was not said already: it is said, with its count of files, as no one sends them.
  // By its path, or, where its name is one an earlier version gave a configured address with
  // another password, by that address. Only a folder an address's folder could be: one in
  // the program folder named as such, or a site's folder in one; never one of the program's
  // own, whose files (the SMS log of a sender in the data folder's archive, say) may be
  // named as message files are.
  void SayUnsentFolders() {
    const std::string program = ProgramFolder();
    for (const std::string& first : FoldersIn(program)) {
      const std::string path = JoinPath(program, first);
      if (!IsAddressFolderName(first) || IsOwnFolder(path)) continue;
      SayIfUnsent(path, first);
      for (const std::string& second : FoldersIn(path))
        if (!IsOwnFolder(JoinPath(path, second))) SayIfUnsent(JoinPath(path, second), first);
    }
  }

  void SayIfUnsent(const std::string& folder, const std::string& firstName) {
    if (nowFolders_.count(folder) || pending_.count(folder) || ReportedWithin(folder)) return;
    const std::string parent = std::filesystem::path(folder).parent_path().string();
    if (reported_.count(parent) || pending_.count(parent)) return;
    const size_t waiting = WaitingFilesIn(folder);
    if (waiting == 0) return;
    const std::string count = std::to_string(waiting) + (waiting == 1 ? " message file waits" : " message files wait");
    const std::string tail = " to be sent, and no configured address has it as its folder: no one sends them. Move each into the folder of the address it is meant for.";
    for (const Login& l : logins_)
      if (firstName.size() > l.prefix.size() + l.suffix.size() && firstName.rfind(l.prefix, 0) == 0 &&
          firstName.compare(firstName.size() - l.suffix.size(), l.suffix.size(), l.suffix) == 0) {
        Ctx().Report(ReportLevel::Warning, "In a folder of " + ProgramFolder() + " named, as earlier, with a login written into " + l.shown +
                                               " and another password (its name is not said, as it holds that password), " + count + tail);
        return;
      }
    Ctx().Report(ReportLevel::Warning, "In the folder " + folder + ", " + count + tail);
  }

  // True when the folder, or a folder within it, was reported already.
  bool ReportedWithin(const std::string& folder) const {
    for (auto it = reported_.lower_bound(folder); it != reported_.end() && it->compare(0, folder.size(), folder) == 0; ++it)
      if (it->size() == folder.size() || (*it)[folder.size()] == '/') return true;
    return false;
  }

  struct Login {
    std::string prefix;  // the name's start: the scheme and the user name
    std::string suffix;  // its end: from the last '@' on
    std::string shown;
  };

  std::filesystem::path program_;                   // the program folder as the disk has it
  // The data folder and the mirror's, and the folders the ports read, likewise.
  std::vector<std::filesystem::path> ownPlaces_;
  std::map<std::string, Claims> claims_;  // an earlier folder -> who was given it
  std::set<std::string> nowFolders_;      // the folders named now
  std::map<std::string, Named> folders_;  // earlier folders to remove once empty
  std::set<std::string> pending_;         // earlier folders whose move waits for the next start
  std::set<std::string> reported_;
  std::vector<Login> logins_;
};

}  // namespace

bool MoveWaitingFiles(const std::string& from, const std::string& to, const std::set<std::string>* only) {
  if (from.empty() || to.empty()) return true;
  const std::string source = ResolvePath(from);
  const std::string target = ResolvePath(to);
  if (source == target || !IsFolder(source)) return true;
  std::vector<std::string> names;
  for (const std::string& name : FileNamesIn(source))
    if (!only || only->count(name)) names.push_back(name);
  bool whole = true;
  if (!names.empty()) {
    std::string made = target;
    Step();
    if (CreatePath(made) != 0) return false;
    // A copy a kill left half made is dropped: its file is still where it came from.
    for (const FoundFile& f : FindFiles(JoinPath(target, "*")))
      if (!f.isFolder && f.name.rfind(kCopyPrefix, 0) == 0) {
        Step();
        ::unlink(JoinPath(target, f.name).c_str());
      }
    std::vector<std::string> moved;
    for (const std::string& name : names) {
      const std::string old = JoinPath(source, name);
      bool done = false;
      for (int n = 0; !done && n < kMaxNumberedNames; ++n) {
        const std::string path = JoinPath(target, n == 0 ? name : Numbered(name, n));
        Step();
        int error = Link(old.c_str(), path.c_str()) == 0 ? 0 : errno;
        // Where links are refused (a share without them, FAT), a copy takes the name.
        if (error != 0 && error != EEXIST) error = CopyInto(old, target, path);
        if (error == 0) done = true;
        else if (error != EEXIST) break;
        else if (SameContent(old, path)) done = true;  // a move cut short after its link: the file is there already
      }
      if (done) moved.push_back(old);
      else whole = false;
    }
    // The new names are on the disk before an old one goes. A folder that cannot be synced
    // is a warning, said once, as wherever files are written there: the move goes on.
    SyncFolderOrSay(target, "message files were moved into it");
    for (const std::string& old : moved) {
      Step();
      if (::unlink(old.c_str()) != 0 && errno != ENOENT) whole = false;
    }
    // Until this sync a cut may bring an old name back, and with it a file already sent.
    SyncFolderOrSay(source, "message files were moved out of it");
  }
  Step();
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
      if (!database->FindSiteById(s.id, site)) continue;
      move.AddSite(site.Host(), site.Folder());
      move.AddFolderNamedNow(database->GetUploadFolder(site));
    }
  move.Run();
}

void SetEarlierFolderMoveStepForTesting(std::function<void()> step) { g_step = std::move(step); }

void SetMoveLinkForTesting(MoveLinkFunction link) { g_link = link; }

}  // namespace dh
