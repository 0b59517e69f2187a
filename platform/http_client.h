// A small HTTP client over libcurl: one handle reused for every request, always with
// time-outs and with TLS peers verified. The CA file, when the platform context names one,
// is the only one trusted. A request blocks its caller, which is never the window thread
// (platform/curl_exchange.h); its stop ends it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/curl_exchange.h"

namespace dh {

struct HttpProxySettings {
  enum class Mode { kNone, kSystem, kExplicit } mode = Mode::kNone;
  std::string host;      // dotted address
  long port = 0;
  std::string login;     // never logged
  std::string password;  // never logged
  std::string domain;    // the log-on domain of the proxy login, when it needs one
};

struct HttpClientOptions {
  long connectTimeoutMs = 15000;
  long totalTimeoutMs = 60000;
  HttpProxySettings proxy;
  // The certificates HTTPS peers are verified against; empty: the system's.
  std::string caFile;
  // Looked at at least every 20 ms while a request waits (null: only a stop of the
  // program); raised, the request ends at once. Not owned.
  const BesideStop* stop = nullptr;
};

struct HttpReply {
  bool received = false;  // false: no reply (connection, time-out, TLS, a stop)
  long status = 0;
  std::string body;
};

struct HttpGetOptions {
  // A body longer than this ends the transfer as failed.
  int64_t maxBytes = int64_t(64) << 20;
  // No byte received for this long ends the transfer; so does the total limit.
  int64_t idleMs = 60000;
  int64_t totalMs = 120000;
  // When set, the body goes into a temporary file beside this path and is renamed into
  // place only when the transfer succeeded; nothing is kept in memory.
  std::string toFile;
  // The address as the error log may show it (a query with a password blanked out);
  // empty: the address itself.
  std::string logUrl;
  // Looked at at least every 20 ms while the transfer waits (null: the client's stop);
  // every transfer ends within a second of it or of a stop of the program.
  const BesideStop* stop = nullptr;
};

struct HttpGetResult {
  bool ok = false;        // a 2xx reply, whole and within the size limit
  long status = 0;        // the HTTP status, 0 when there was no reply
  bool tooLarge = false;  // the body went past maxBytes
  bool stopped = false;   // ended (or never begun) because the program is stopping
  std::string body;       // without toFile
};

class IHttpPoster {
 public:
  virtual ~IHttpPoster() = default;
  // A multipart form POST with one text field.
  virtual HttpReply PostForm(const std::string& url, const std::string& field, const std::string& value) = 0;
  // The last failure as an XML document; it names no proxy login or password.
  virtual std::string LastErrorLog() const = 0;
};

class CurlHttpClient : public IHttpPoster {
 public:
  explicit CurlHttpClient(HttpClientOptions options);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  HttpReply PostForm(const std::string& url, const std::string& field, const std::string& value) override;
  std::string LastErrorLog() const override { return lastError_; }
  // A GET; a failure of any kind (no reply, a status outside 2xx, a time-out, too long a
  // body) leaves its account in LastErrorLog.
  HttpGetResult Get(const std::string& url, const HttpGetOptions& get);

 private:
  void ApplyCommonOptions(const std::string& url, char* errorText);

  std::unique_ptr<CurlExchange> exchange_;
  HttpClientOptions options_;
  std::string lastError_;
  std::string proxyUser_;
};

// Text escaped for an XML element.
std::string XmlEscape(const std::string& text);

}  // namespace dh
