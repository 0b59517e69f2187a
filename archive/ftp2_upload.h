// Posting FTP2 message files to the data server's message receiver: every text file of
// the folder is sent as the form field "message"; files the server accepts are deleted,
// the others stay for the next upload and an error file in the program folder says why.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/beside_work.h"
#include "platform/http_client.h"

namespace dh {

constexpr const char kFtp2HttpErrorLog[] = "FTP2ToBrennArkHtppError.xml";
constexpr const char kFtp2ReplyErrorFile[] = "FTP2ToBrennArkHtppError.txt";
constexpr size_t kServerRecordBytes = 503;

// The receiver's address of a server address text (lower-cased and completed with the
// receiver's page as the data server expects); empty when there is no address.
std::string Ftp2ReceiverUrl(const std::string& serverAddress);
// The receiver's page on a base address: "/brennark/httpmessagereceiver.html" appended, or
// only "/httpmessagereceiver.html" after a "/brennark/" folder; a base that already holds
// the page is kept as it is.
std::string WithReceiverPage(std::string base);
// The first line of a message file (at most 1 MiB); nothing when it cannot be read.
std::optional<std::string> ReadMessageFileLine(const std::string& path);
// Whether a reply accepts the file: a 2xx status and "ok" as a word of its own, in any
// case, within the body's first 20 characters.
bool Ftp2ReplyAccepts(long status, const std::string& body);
// The proxy settings of a server record's connection block.
HttpProxySettings Ftp2ProxySettings(std::span<const uint8_t> serverRecord);

// The first line of a message file at its system path, read as ReadMessageFileLine
// does; it reads nothing of the program's, so it may run beside the window thread.
std::optional<std::string> ReadMessageFileLineAt(const std::string& systemPath);

// The posts run beside the window thread (platform/beside_work.h), one upload at a time:
// an upload asked for while one is out runs after it. The window thread lists the files,
// and from the outcome writes the error files and has those accepted deleted beside it (a
// file that cannot be deleted is reported).
class CFtp2Uploader {
 public:
  // Called beside the window thread, with options the window thread set up (the CA file
  // included) and the upload's stop: it must read nothing of the program's.
  using ClientFactory = std::function<std::unique_ptr<IHttpPoster>(const HttpClientOptions&)>;
  CFtp2Uploader();
  virtual ~CFtp2Uploader() = default;
  CFtp2Uploader(const CFtp2Uploader&) = delete;
  CFtp2Uploader& operator=(const CFtp2Uploader&) = delete;

  // The program's uploader: every port posts the same folder.
  static CFtp2Uploader& Shared();

  // Progress for a window that shows it; nothing here.
  virtual void ShowProgressText(const std::string& text) {}
  virtual void ShowProgressSubText(const std::string& text) {}

  // Posts the folder's files; done gets 1 when every file was accepted (or there was no
  // server to send to), else 0, on the window thread once the accepted files are deleted.
  // With stopOnFailure 0 the first failed file ends the upload. serverRecord: the port's
  // 503-byte data-server record; empty: that of the first post port. While an upload is
  // out this one waits for it (one equal to a waiting one is not queued again; both get
  // its result).
  void UploadFolder(int stopOnFailure, std::span<const uint8_t> serverRecord, const std::string* folder,
                    std::function<void(int)> done = {});
  // True while an upload is out or waits.
  bool Busy() const { return busy != 0; }
  // Ends the running upload soon (the files not yet sent stay) and drops the waiting ones.
  void Abort();

  // Tests and the program choose the HTTP client.
  void SetClientFactory(ClientFactory factory) { factory_ = std::move(factory); }
  void SetTimeouts(long connectMs, long totalMs) {
    connectMs_ = connectMs;
    totalMs_ = totalMs;
  }

  int32_t abort = 0;
  int32_t busy = 0;
  int32_t filesFound = 0;
  int32_t fileNumber = 0;

 private:
  struct Request {
    int stopOnFailure = 0;
    std::vector<uint8_t> record;
    std::optional<std::string> folder;
    std::vector<std::function<void(int)>> done;
  };
  void StartNext();
  void Finished(int result);

  ClientFactory factory_;
  long connectMs_ = 15000;
  long totalMs_ = 60000;
  std::deque<Request> waiting_;
  std::vector<std::function<void(int)>> running_;
  BesideWork work_;
};

}  // namespace dh
