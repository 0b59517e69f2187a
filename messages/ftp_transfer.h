// The one way the program talks to an FTP site: connect and log on, go into (or create)
// the site's remote folder, send the local files the site does not hold yet, fetch the
// remote files that match a pattern, and disconnect. One object per site and use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "messages/ftp_site_record.h"
#include "platform/beside_work.h"
#include "platform/ftp_client.h"

namespace dh {

constexpr const char kFtpConnectErrorFile[] = "FTPConnectError.xml";
// Nothing bigger is fetched from a site: message files are a few kilobytes.
constexpr int64_t kMaxFtpDownloadBytes = 25'000'000;
// A file being fetched is written under its own name with this added, and takes its own
// name only when whole.
constexpr const char kFetchPartSuffix[] = ".part";
// A local file the receiver holds whole (sent, posted) takes its own name with this added at
// once, beside the window thread, so that a run cut after that never sends it again; the
// next run deletes it. No writer adds to such a name, and no listing of files to send
// takes it.
constexpr const char kSentSuffix[] = ".sent";
// Beside the window thread: the file renamed so, and its folder synced; false when it could
// not be renamed.
bool MarkFileSent(const std::string& localSystemPath);

// How sessions are made: the client and the limits every session starts with. The program
// keeps the defaults; tests swap in shorter limits or another client.
struct FtpSessionSetup {
  std::function<std::unique_ptr<IFtpClient>()> factory;  // null: CurlFtpClient
  long connectTimeoutMs = 30000;
  long idleSeconds = 60;
  // The total limit of a transfer: the base plus its size at the floor rate.
  long totalBaseSeconds = 300;
  long floorBytesPerSecond = 1000;
  bool tls = false;
  // The port the FTP database's sites are reached on.
  int32_t databaseSitePort = 21;
};
const FtpSessionSetup& GetFtpSessionSetup();
void SetFtpSessionSetup(FtpSessionSetup setup);

// A session with one FTP site. Made on the window thread, where it takes the session's
// set-up and the CA file; its operations then run on the port's worker (platform/beside_work.h)
// and read nothing of the program's: what the operator must hear is kept as notes, and a
// failed log-on's error log is kept for the window thread to write.
class CFtpTransfer {
 public:
  // proxySettings: the connection block of the first data-server record (not owned). It is
  // held for the site but not used: sessions go straight to the site.
  CFtpTransfer(const char* host, const char* user, const char* password, const char* remoteFolder, bool passive,
               const uint8_t* proxySettings, int32_t port);
  CFtpTransfer(const FtpSiteRecord& site, const uint8_t* proxySettings);
  ~CFtpTransfer();
  CFtpTransfer(const CFtpTransfer&) = delete;
  CFtpTransfer& operator=(const CFtpTransfer&) = delete;

  // The stop the session's operations look at (not owned; the work that runs them lends
  // its own and takes it back with null when it ends); null: only a stop of the program.
  void SetStop(const BesideStop* stop) {
    stop_ = stop;
    if (client_) client_->SetStop(stop);
  }

  // 1 when logged on and inside the remote folder; 0 otherwise (ConnectErrorLog then says why).
  int Connect();
  int EnterRemoteFolder(const std::string& folder);
  // 1 when a pass over the matching local files ended without a failed upload.
  int UploadFiles(const std::string& localFolder, const std::string& pattern, bool upperCaseNames);
  // Sends one local file (a system path) under its name, upper-cased when asked: under a
  // temporary name, renamed when whole. True when the site holds it.
  bool UploadFile(const std::string& localSystemPath, bool upperCaseName);
  // 1 when a pass ended without a failed download. Each file arrives under a temporary name
  // and takes its own only when whole and on the disk, so a cut never leaves a part under
  // a name that is taken for a message. Files larger than maxBytes (by the listing, or found
  // while fetching), and names in notTaken, are not fetched; the first are added to
  // notTaken and noted once.
  int DownloadFiles(const std::string& remotePattern, const std::string& localFolder,
                    int64_t maxBytes = kMaxFtpDownloadBytes, std::set<std::string>* notTaken = nullptr);
  void Disconnect();

  // The session, for the callers' remote deletes; null before Connect.
  IFtpClient* Client() { return client_.get(); }
  // The session for the deletes after a download: a session lost meanwhile is made again,
  // once per use, so that files fetched and stored before the loss leave the site. Null
  // when there is none.
  IFtpClient* LiveClient();
  const std::string& Host() const { return host_; }

  // What the operator must hear of the session, in order; taken by the window thread.
  std::vector<std::string> TakeNotes() { return std::move(notes_); }
  // The last failed log-on's error log (never a password); empty when there was none.
  const std::string& ConnectErrorLog() const { return connectErrorLog_; }
  // Writes that log into the program folder (the window thread).
  void WriteConnectErrorLog() const;

 private:
  bool UsableRemoteName(const FtpEntry& entry, const std::string& localFolder, int64_t maxBytes,
                        std::set<std::string>* notTaken);

  std::unique_ptr<IFtpClient> client_;
  FtpSessionSetup setup_;
  std::string caFile_;
  const BesideStop* stop_ = nullptr;
  std::string host_;
  std::string user_;
  std::string password_;
  std::string remoteFolder_;
  int32_t passive_ = 0;
  int32_t port_ = 21;
  const uint8_t* proxySettings_ = nullptr;
  std::set<std::string> reported_;  // names already noted as not taken
  std::vector<std::string> notes_;
  std::string connectErrorLog_;
  bool reconnected_ = false;
};

}  // namespace dh
