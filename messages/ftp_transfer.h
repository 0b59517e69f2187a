// The one way the program talks to an FTP site: connect and log on, go into (or create)
// the site's remote folder, send the local files the site does not hold yet, fetch the
// remote files that match a pattern, and disconnect. One object per site and use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "messages/ftp_site_record.h"
#include "platform/ftp_client.h"

namespace dh {

constexpr const char kFtpConnectErrorFile[] = "FTPConnectError.xml";
// Nothing bigger is fetched from a site: message files are a few kilobytes.
constexpr int64_t kMaxFtpDownloadBytes = 25'000'000;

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

  // 1 when logged on and inside the remote folder; 0 otherwise. A failed log-on leaves the
  // client's error log in the program folder.
  int Connect();
  int EnterRemoteFolder(const std::string& folder);
  // 1 when a pass over the matching local files ended without a failed upload.
  int UploadFiles(const std::string& localFolder, const std::string& pattern, bool upperCaseNames);
  // 1 when a pass ended without a failed download.
  int DownloadFiles(const std::string& remotePattern, const std::string& localFolder);
  void Disconnect();

  // The session, for the callers' remote deletes; null before Connect.
  IFtpClient* Client() { return client_.get(); }
  // The session for the deletes after a download: a session lost meanwhile is made again,
  // once per use, so that files fetched and stored before the loss leave the site. Null
  // when there is none.
  IFtpClient* LiveClient();
  const std::string& Host() const { return host_; }

 private:
  bool UsableRemoteName(const FtpEntry& entry, const std::string& localFolder);

  std::unique_ptr<IFtpClient> client_;
  std::string host_;
  std::string user_;
  std::string password_;
  std::string remoteFolder_;
  int32_t passive_ = 0;
  int32_t port_ = 21;
  const uint8_t* proxySettings_ = nullptr;
  std::set<std::string> reported_;  // names already reported as not taken
  bool reconnected_ = false;
};

}  // namespace dh
