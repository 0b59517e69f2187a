/*
 * Runs a single FTP session over an IFtpClient: log on, enter the remote folder, move files,
 * disconnect. Connect builds the client that uploads, downloads and remote deletes share, so the
 * transfers return failure at once without it. Both directions work in passes over a listing, with
 * several tries per file inside a pass, and stop as soon as the session is lost. Files travel
 * under a temporary name and are renamed once whole. Refused remote names gather as notes for the
 * caller to take later.
 */
#include "messages/ftp_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include "core/textfile.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/shown_address.h"

namespace dh {
namespace {

// The limits multiply: while the session stays up, a file that keeps failing is put up to 5 x 5 =
// 25 times, or fetched up to 5 x 10 = 50 times.
constexpr int kPasses = 5;
constexpr int kPutTries = 5;
constexpr int kGetTries = 10;
constexpr size_t kMaxRemoteName = 255;

// The one set-up that both functions below read and replace, made on first use.
FtpSessionSetup& Setup() {
  static FtpSessionSetup setup;
  return setup;
}

std::string Upper(std::string s) {
  // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

const FtpSessionSetup& GetFtpSessionSetup() { return Setup(); }
void SetFtpSessionSetup(FtpSessionSetup setup) { Setup() = std::move(setup); }

// Copies the set-up and the CA file path, so a later SetFtpSessionSetup does not touch a session
// already made. Null strings become empty ones.
CFtpTransfer::CFtpTransfer(const char* host, const char* user, const char* password, const char* remoteFolder,
                           bool passive, const uint8_t* proxySettings, int32_t port)
    : setup_(Setup()),
      caFile_(Ctx().caFile),
      host_(host ? host : ""),
      user_(user ? user : ""),
      password_(password ? password : ""),
      remoteFolder_(remoteFolder ? remoteFolder : ""),
      passive_(passive ? 1 : 0),
      port_(port),
      proxySettings_(proxySettings) {}

CFtpTransfer::CFtpTransfer(const FtpSiteRecord& site, const uint8_t* proxySettings)
    : CFtpTransfer(site.Host().c_str(), site.User().c_str(), site.Password().c_str(), site.Folder().c_str(),
                   site.Passive(), proxySettings, site.Port()) {}

CFtpTransfer::~CFtpTransfer() { Disconnect(); }

// May be called again on the same object: the client is reused and a live session is ended first.
// A failed log-on keeps the client object, so only IsConnected tells whether there is a session.
int CFtpTransfer::Connect() {
  if (!client_) {
    client_ = setup_.factory ? setup_.factory() : std::make_unique<CurlFtpClient>();
  } else if (client_->IsConnected()) {
    client_->Disconnect();
  }
  FtpClientOptions o;
  o.host = host_;
  o.password = password_;
  o.user = user_;
  o.port = port_;
  o.passive = passive_ != 0;
  o.connectTimeoutMs = setup_.connectTimeoutMs;
  o.idleSeconds = setup_.idleSeconds;
  o.totalBaseSeconds = setup_.totalBaseSeconds;
  o.floorBytesPerSecond = setup_.floorBytesPerSecond;
  o.tls = setup_.tls;
  o.caFile = caFile_;
  // A stop set before the client existed reaches it only here.
  o.stop = stop_;
  // Cleared before the attempt, so that after a successful log-on no older failure is left to be
  // written.
  connectErrorLog_.clear();
  if (!client_->Connect(o)) {
    // The client's log names the host and the conversation, never the password.
    connectErrorLog_ = client_->LastErrorLog();
    return 0;
  }
  client_->SetPassive(passive_ != 0);
  return EnterRemoteFolder(remoteFolder_);
}

void CFtpTransfer::WriteConnectErrorLog() const {
  // With nothing logged, a file from an earlier failure stays as it is.
  if (!connectErrorLog_.empty()) ReplaceFileAtomic(JoinPath(Ctx().programFolder, kFtpConnectErrorFile), connectErrorLog_);
}

int CFtpTransfer::EnterRemoteFolder(const std::string& folder) {
  // No folder configured means staying where the log-on led.
  if (folder.empty()) return 1;
  if (!client_ || !IsFtpCommandSafe(folder)) return 0;
  if (client_->ChangeDir(folder)) return 1;
  return client_->MakeDir(folder) ? 1 : 0;
}

bool CFtpTransfer::UsableRemoteName(const FtpEntry& e, const std::string& localFolder, int64_t maxBytes,
                                    std::set<std::string>* notTaken) {
  // Refused in an earlier round: skipped without a second note.
  if (notTaken && notTaken->count(e.name)) return false;
  // A remote name becomes a local path: it must stay one plain name inside the folder.
  std::string why;
  if (e.name.size() > kMaxRemoteName || !IsSafePathPart(e.name)) why = "it cannot be a local file name";
  else if (e.size > maxBytes) why = "it is larger than " + std::to_string(maxBytes) + " bytes";
  if (why.empty()) return true;
  // Only a refusal for size goes into the caller's set; a bad name is tested afresh each time.
  if (notTaken && e.size > maxBytes) notTaken->insert(e.name);
  // Passes list the same names again; the insert succeeds only the first time, which gives one
  // note per name.
  if (reported_.insert(e.name).second) {
    std::string shown;
    // The name comes from the site, so it is cut to 80 bytes and control characters become '?'
    // before it is shown.
    for (char c : e.name.substr(0, 80)) shown.push_back(std::iscntrl(static_cast<unsigned char>(c)) ? '?' : c);
    notes_.push_back("The file \"" + shown + "\" on the FTP site " + WithoutUserInfo(host_) + " was not fetched: " + why + ".");
  }
  return false;
}

// Each pass lists the pattern afresh and starts from success, so one clean pass is enough for 1,
// and a pattern that matches nothing also gives 1.
int CFtpTransfer::UploadFiles(const std::string& localFolder, const std::string& pattern, bool upperCaseNames) {
  if (!client_ || !client_->IsConnected()) return 0;
  int result = 1;
  for (int pass = 0; pass < kPasses; ++pass) {
    result = 1;
    for (const FoundFile& f : FindFiles(pattern)) {
      // A name without a dot is never sent.
      if (f.name == "." || f.name == ".." || f.name.find('.') == std::string::npos || f.isFolder) continue;
      const std::string local = localFolder.empty() ? f.name : JoinPath(localFolder, f.name);
      if (!UploadFile(ResolvePath(local), upperCaseNames)) result = 0;
      if (!client_->IsConnected()) return 0;
    }
    if (result == 1) return 1;
  }
  return result;
}

bool CFtpTransfer::UploadFile(const std::string& localSystemPath, bool upperCaseName) {
  if (!client_ || !client_->IsConnected()) return false;
  const std::string name = std::filesystem::path(localSystemPath).filename().string();
  const std::string remote = upperCaseName ? Upper(name) : name;
  if (!IsFtpCommandSafe(remote)) return false;
  // A file of this name and size on the site may be another one, or one the receiver has
  // not fetched yet: what was sent is known from the local mark (MarkFileSent), never from
  // the site.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(localSystemPath, ec)) return false;
  // Sent under a temporary name and renamed when whole, so that nobody fetches half a file.
  const std::string part = remote + ".part";
  for (int t = 0; t < kPutTries; ++t) {
    // If the first rename is refused, perhaps because the name is taken, the old remote file is
    // deleted and the rename repeated. When that fails too, the next try sends the whole file
    // again.
    if (client_->Put(localSystemPath, part) &&
        (client_->Rename(part, remote) || (client_->Delete(remote) && client_->Rename(part, remote))))
      return true;
    if (!client_->IsConnected()) return false;
  }
  return false;
}

bool MarkFileSent(const std::string& localSystemPath) {
  if (::rename(localSystemPath.c_str(), (localSystemPath + kSentSuffix).c_str()) != 0) return false;
  SyncFolderOf(localSystemPath);
  return true;
}

namespace {

// Beside the window thread: plain file-system calls on system paths.
void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

// The temporary file's data on the disk, then its own name, then the name in its folder.
bool TakeFinalName(const std::string& part, const std::string& final) {
  // A read-only descriptor is enough for fsync. The data must be on disk before the rename, or a
  // power cut could leave the final name on an incomplete file.
  const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(part.c_str(), final.c_str()) != 0) return false;
  const std::string folder = std::filesystem::path(final).parent_path().string();
  // Syncing the folder makes the rename itself durable. A failure here is not reported, since the
  // file already has its final name.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

int CFtpTransfer::DownloadFiles(const std::string& remotePattern, const std::string& localFolder, int64_t maxBytes,
                                std::set<std::string>* notTaken) {
  std::error_code ec;
  std::filesystem::create_directories(localFolder, ec);
  if (!client_ || !client_->IsConnected()) return 0;
  // Kept across passes, so a later pass fetches only what is still missing.
  std::set<std::string> fetched;
  for (int pass = 0; pass < kPasses; ++pass) {
    bool failed = false;
    const auto listed = client_->List(remotePattern);
    if (!listed) {
      if (!client_->IsConnected()) return 0;
      // A failed listing on a live session uses up one pass.
      continue;
    }
    for (const FtpEntry& e : *listed) {
      if (e.isFolder || fetched.count(e.name)) continue;
      if (!UsableRemoteName(e, localFolder, maxBytes, notTaken)) continue;
      const std::string local = localFolder + "/" + e.name;
      const std::string part = local + kFetchPartSuffix;
      // A run cut short may have left this file behind.
      RemoveFile(part);
      bool got = false;
      for (int t = 0; t < kGetTries && !got; ++t) {
        got = client_->Get(e.name, part, maxBytes, e.size);
        // A lost session ends the run: every further try would only wait out the limits.
        if (!got && !client_->IsConnected()) {
          RemoveFile(part);
          return 0;
        }
        // Depends on the wording of the client's log: if that text changes, an oversized file is
        // retried like any other failure.
        if (!got && client_->LastErrorLog().find("file too large") != std::string::npos) {
          // Larger than may be taken, found while fetching: not fetched again.
          FtpEntry sized = e;
          // One byte over the limit, say 25,000,001 for 25,000,000, sends the copy through the
          // size refusal, which notes the name and adds it to notTaken.
          sized.size = maxBytes + 1;
          UsableRemoteName(sized, localFolder, maxBytes, notTaken);
          break;
        }
      }
      if (got) got = TakeFinalName(part, local);
      if (!got) RemoveFile(part);
      // A name now in notTaken is settled, not failed, and so does not cause another pass.
      if (got) fetched.insert(e.name);
      else if (!(notTaken && notTaken->count(e.name))) failed = true;
    }
    if (!failed) return 1;
  }
  return 0;
}

IFtpClient* CFtpTransfer::LiveClient() {
  if (!client_) return nullptr;
  if (client_->IsConnected()) return client_.get();
  if (reconnected_) return nullptr;
  // Set before the attempt and not cleared again, so a failed reconnect is not repeated.
  reconnected_ = true;
  return Connect() == 1 ? client_.get() : nullptr;
}

// Can be called twice, as the destructor may do after a caller. Dropping the client makes
// LiveClient return null rather than reconnect.
void CFtpTransfer::Disconnect() {
  if (!client_) return;
  client_->Disconnect();
  client_.reset();
}

}  // namespace dh
