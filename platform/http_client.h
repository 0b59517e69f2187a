// A small blocking HTTP client over libcurl: one easy handle reused for every request,
// always with time-outs and with TLS peers verified. The CA file, when the platform
// context names one, is the only one trusted.
#pragma once

#include <memory>
#include <string>

namespace dh {

struct HttpProxySettings {
  enum class Mode { kNone, kSystem, kExplicit } mode = Mode::kNone;
  std::string host;      // dotted address
  long port = 0;
  std::string login;     // never logged
  std::string password;  // never logged
  std::string bypass;    // hosts reached without the proxy
};

struct HttpClientOptions {
  long connectTimeoutMs = 15000;
  long totalTimeoutMs = 60000;
  HttpProxySettings proxy;
};

struct HttpReply {
  bool received = false;  // false: no reply (connection, time-out, TLS)
  long status = 0;
  std::string body;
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

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  HttpClientOptions options_;
  std::string lastError_;
};

// Text escaped for an XML element.
std::string XmlEscape(const std::string& text);

}  // namespace dh
