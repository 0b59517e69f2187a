// A small FTP client over libcurl: one handle, and so one control connection, reused for
// every command of a session. Plain FTP unless the options ask for TLS (AUTH TLS, the peer
// checked against the options' CA file). Every operation blocks its caller, which is never
// the window thread (platform/curl_exchange.h); its stop ends it. Every operation has a connect limit, an idle limit and a total
// limit that fits what it moves, so neither a silent site nor a dribbling one keeps a port
// for long.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/beside_work.h"
#include "platform/curl_exchange.h"

namespace dh {

struct FtpEntry {
  std::string name;
  bool isFolder = false;
  int64_t size = -1;  // -1 when the listing gave none
};

struct FtpClientOptions {
  std::string host;
  int port = 21;
  std::string user;      // never logged
  std::string password;  // never logged
  bool passive = true;
  bool tls = false;
  long connectTimeoutMs = 30000;
  // A transfer or reply that moves less than one byte a second for this long is given up.
  long idleSeconds = 60;
  // A transfer that keeps moving but never ends is given up after this base plus its size
  // at the floor rate (a file of unknown size counts as the largest allowed); a command or
  // a listing after the base alone. A message file of 20,000 bytes at 100 bytes a second
  // ends well inside it.
  long totalBaseSeconds = 300;
  long floorBytesPerSecond = 1000;
  // The certificates a TLS peer is verified against; empty: the system's.
  std::string caFile;
  // Looked at at least every 20 ms while an operation waits (null: only a stop of the
  // program); raised, the operation ends at once and the session with it. Not owned.
  const BesideStop* stop = nullptr;
};

class IFtpClient {
 public:
  virtual ~IFtpClient() = default;
  // Connects and logs on; the session starts in the log-on folder.
  virtual bool Connect(const FtpClientOptions& options) = 0;
  virtual bool IsConnected() const = 0;
  virtual void Disconnect() = 0;
  virtual void SetPassive(bool passive) = 0;
  // The stop the session's operations look at from now on (not owned; null: only a stop of
  // the program).
  virtual void SetStop(const BesideStop* stop) {}
  // Folders are relative to the current one unless they begin with '/'.
  virtual bool ChangeDir(const std::string& folder) = 0;
  // Creates the folder (with its missing parents) and changes into it.
  virtual bool MakeDir(const std::string& folder) = 0;
  // The entries of the current folder whose names match the pattern ('*', '?', with case);
  // nothing when the folder could not be listed.
  virtual std::optional<std::vector<FtpEntry>> List(const std::string& pattern) = 0;
  // Fetches a file of the current folder; false (and no file left) when it failed or the
  // file grew beyond maxBytes. expectedBytes, the size the listing gave (-1: none), sets
  // the transfer's total limit.
  virtual bool Get(const std::string& remoteName, const std::string& localPath, int64_t maxBytes,
                   int64_t expectedBytes) = 0;
  virtual bool Put(const std::string& localPath, const std::string& remoteName) = 0;
  virtual bool Delete(const std::string& remoteName) = 0;
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // The last failed operation as an XML document. It never holds a password.
  virtual std::string LastErrorLog() const = 0;
};

// One line of an MLSD listing, or of a LIST listing in the Unix or the DOS form; nothing for
// lines that name no entry (totals, blank lines, "." and "..").
std::optional<FtpEntry> ParseMlsdLine(const std::string& line);
std::optional<FtpEntry> ParseListLine(const std::string& line);
// A whole listing, lines ended by CR LF or LF.
std::vector<FtpEntry> ParseFtpListing(const std::string& text, bool mlsd);

// True when the text can go into an FTP command: no CR, LF or NUL.
bool IsFtpCommandSafe(const std::string& text);

class CurlFtpClient : public IFtpClient {
 public:
  CurlFtpClient();
  ~CurlFtpClient() override;
  CurlFtpClient(const CurlFtpClient&) = delete;
  CurlFtpClient& operator=(const CurlFtpClient&) = delete;

  bool Connect(const FtpClientOptions& options) override;
  bool IsConnected() const override { return connected_; }
  void Disconnect() override;
  void SetPassive(bool passive) override { options_.passive = passive; }
  void SetStop(const BesideStop* stop) override { options_.stop = stop; }
  bool ChangeDir(const std::string& folder) override;
  bool MakeDir(const std::string& folder) override;
  std::optional<std::vector<FtpEntry>> List(const std::string& pattern) override;
  bool Get(const std::string& remoteName, const std::string& localPath, int64_t maxBytes,
           int64_t expectedBytes) override;
  bool Put(const std::string& localPath, const std::string& remoteName) override;
  bool Delete(const std::string& remoteName) override;
  bool Rename(const std::string& from, const std::string& to) override;
  std::string LastErrorLog() const override { return lastError_; }

  struct Request;

 private:
  // Runs one request on the session's handle; false on failure (the error log is kept).
  bool Perform(Request& request);
  std::string UrlFor(const std::vector<std::string>& folder, const std::string& name) const;
  std::optional<std::vector<std::string>> Resolve(const std::string& folder) const;

  std::unique_ptr<CurlExchange> handle_;
  bool dropAfterExchange_ = false;  // a Disconnect asked for inside an exchange's wait
  FtpClientOptions options_;
  std::vector<std::string> cwd_;  // folder parts below the log-on folder; "/" first for absolute
  bool connected_ = false;
  bool mlsd_ = true;
  std::string lastError_;
};

}  // namespace dh
