// Posting FTP2 message files to the data server's message receiver: every text file of
// the folder is sent as the form field "message"; files the server accepts are deleted,
// the others stay for the next upload and an error file in the program folder says why.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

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

class CFtp2Uploader {
 public:
  using ClientFactory = std::function<std::unique_ptr<IHttpPoster>(const HttpClientOptions&)>;
  CFtp2Uploader();
  virtual ~CFtp2Uploader() = default;

  // Progress for a window that shows it; nothing here.
  virtual void ShowProgressText(const std::string& text) {}
  virtual void ShowProgressSubText(const std::string& text) {}

  // 1 when every file was accepted (or there was no server to send to), else 0. With
  // stopOnFailure 0 the first failed file ends the upload. serverRecord: the port's
  // 503-byte data-server record; empty: that of the first post port.
  int UploadFolder(int stopOnFailure, std::span<const uint8_t> serverRecord, const std::string* folder);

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
  ClientFactory factory_;
  long connectMs_ = 15000;
  long totalMs_ = 60000;
};

}  // namespace dh
