#include "messages/ftp_transfer.h"

#include <cctype>

#include "core/textfile.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace dh {
namespace {

constexpr int kPasses = 5;
constexpr int kPutTries = 5;
constexpr int kGetTries = 10;
constexpr size_t kMaxRemoteName = 255;

FtpSessionSetup& Setup() {
  static FtpSessionSetup setup;
  return setup;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The listing shows the whole file: same name, a file, and the size of the local one.
bool OnSite(const std::optional<std::vector<FtpEntry>>& listed, const std::string& name, int64_t size) {
  if (!listed) return false;
  for (const FtpEntry& e : *listed)
    if (e.name == name && !e.isFolder && e.size == size) return true;
  return false;
}

}  // namespace

const FtpSessionSetup& GetFtpSessionSetup() { return Setup(); }
void SetFtpSessionSetup(FtpSessionSetup setup) { Setup() = std::move(setup); }

CFtpTransfer::CFtpTransfer(const char* host, const char* user, const char* password, const char* remoteFolder,
                           bool passive, const uint8_t* proxySettings, int32_t port)
    : host_(host ? host : ""),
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

int CFtpTransfer::Connect() {
  if (!client_) {
    const FtpSessionSetup& s = Setup();
    client_ = s.factory ? s.factory() : std::make_unique<CurlFtpClient>();
  } else if (client_->IsConnected()) {
    client_->Disconnect();
  }
  FtpClientOptions o;
  o.host = host_;
  o.password = password_;
  o.user = user_;
  o.port = port_;
  o.passive = passive_ != 0;
  o.connectTimeoutMs = Setup().connectTimeoutMs;
  o.idleSeconds = Setup().idleSeconds;
  o.totalBaseSeconds = Setup().totalBaseSeconds;
  o.floorBytesPerSecond = Setup().floorBytesPerSecond;
  o.tls = Setup().tls;
  o.caFile = Ctx().caFile;
  o.whileWaiting = [] { Ctx().Pump(); };
  if (!client_->Connect(o)) {
    // The client's log names the host and the conversation, never the password.
    ReplaceFileAtomic(JoinPath(Ctx().programFolder, kFtpConnectErrorFile), client_->LastErrorLog());
    return 0;
  }
  client_->SetPassive(passive_ != 0);
  return EnterRemoteFolder(remoteFolder_);
}

int CFtpTransfer::EnterRemoteFolder(const std::string& folder) {
  if (folder.empty()) return 1;
  if (!client_ || !IsFtpCommandSafe(folder)) return 0;
  if (client_->ChangeDir(folder)) return 1;
  return client_->MakeDir(folder) ? 1 : 0;
}

bool CFtpTransfer::UsableRemoteName(const FtpEntry& e, const std::string& localFolder) {
  // A remote name becomes a local path: it must stay one plain name inside the folder.
  std::string why;
  if (e.name.size() > kMaxRemoteName || !IsSafePathPart(e.name)) why = "it cannot be a local file name";
  else if (!PathIsUnder(JoinPath(localFolder, e.name), localFolder)) why = "it would lie outside " + localFolder;
  else if (e.size > kMaxFtpDownloadBytes) why = "it is larger than " + std::to_string(kMaxFtpDownloadBytes) + " bytes";
  if (why.empty()) return true;
  if (reported_.insert(e.name).second) {
    std::string shown;
    for (char c : e.name.substr(0, 80)) shown.push_back(std::iscntrl(static_cast<unsigned char>(c)) ? '?' : c);
    Ctx().Report(ReportLevel::Warning, "The file \"" + shown + "\" on the FTP site " + host_ + " was not fetched: " + why + ".");
  }
  return false;
}

int CFtpTransfer::UploadFiles(const std::string& localFolder, const std::string& pattern, bool upperCaseNames) {
  if (!client_ || !client_->IsConnected()) return 0;
  int result = 1;
  for (int pass = 0; pass < kPasses; ++pass) {
    result = 1;
    for (const FoundFile& f : FindFiles(pattern)) {
      if (f.name == "." || f.name == ".." || f.name.find('.') == std::string::npos || f.isFolder) continue;
      const std::string local = localFolder.empty() ? f.name : JoinPath(localFolder, f.name);
      const std::string remote = upperCaseNames ? Upper(f.name) : f.name;
      if (!IsFtpCommandSafe(remote)) continue;
      const auto size = FileSize(local);
      if (!size) continue;
      const auto listed = client_->List(remote);
      if (!client_->IsConnected()) return 0;
      // Only a file of the same size is the one we hold: a shorter one is what a cut
      // upload left, and is sent again.
      if (OnSite(listed, remote, *size)) continue;
      // Sent under a temporary name and renamed when whole, so that nobody fetches half a file.
      const std::string part = remote + ".part";
      bool sent = false;
      for (int t = 0; t < kPutTries && !sent; ++t) {
        if (client_->Put(local, part)) {
          sent = client_->Rename(part, remote) || (client_->Delete(remote) && client_->Rename(part, remote));
        }
        if (!client_->IsConnected()) return 0;
      }
      if (!sent) result = 0;
    }
    if (result == 1) return 1;
  }
  return result;
}

int CFtpTransfer::DownloadFiles(const std::string& remotePattern, const std::string& localFolder) {
  std::string folder = localFolder;
  CreatePath(folder);
  if (!client_ || !client_->IsConnected()) return 0;
  std::set<std::string> fetched;
  for (int pass = 0; pass < kPasses; ++pass) {
    bool failed = false;
    const auto listed = client_->List(remotePattern);
    if (!listed) {
      if (!client_->IsConnected()) return 0;
      continue;
    }
    for (const FtpEntry& e : *listed) {
      if (e.isFolder || fetched.count(e.name)) continue;
      if (!UsableRemoteName(e, localFolder)) continue;
      const std::string local = JoinPath(localFolder, e.name);
      DeleteFileSafe(local, true);
      bool got = false;
      for (int t = 0; t < kGetTries && !got; ++t) {
        got = client_->Get(e.name, local, kMaxFtpDownloadBytes, e.size);
        // A lost session ends the run: every further try would only wait out the limits.
        if (!got && !client_->IsConnected()) return 0;
      }
      if (got) fetched.insert(e.name);
      else failed = true;
    }
    if (!failed) return 1;
  }
  return 0;
}

IFtpClient* CFtpTransfer::LiveClient() {
  if (!client_) return nullptr;
  if (client_->IsConnected()) return client_.get();
  if (reconnected_) return nullptr;
  reconnected_ = true;
  return Connect() == 1 ? client_.get() : nullptr;
}

void CFtpTransfer::Disconnect() {
  if (!client_) return;
  client_->Disconnect();
  client_.reset();
}

}  // namespace dh
