#include "platform/http_client.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/context.h"

namespace dh {
namespace {

// Replies beyond this are cut: the callers read a few words of them.
constexpr size_t kMaxReplyBytes = 64 * 1024;

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  std::string& body = *static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body.size() < kMaxReplyBytes) body.append(data, std::min(n, kMaxReplyBytes - body.size()));
  return n;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address without a login that an operator may have written into it.
std::string WithoutUserInfo(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  const size_t end = url.find_first_of("/?#", from);
  const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < from) return url;
  return url.substr(0, from) + url.substr(at + 1);
}

}  // namespace

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out.push_back(c);
    }
  }
  return out;
}

struct CurlHttpClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

CurlHttpClient::CurlHttpClient(HttpClientOptions options) : handle_(new Handle), options_(std::move(options)) {
  GlobalInit();
  handle_->curl = curl_easy_init();
}

CurlHttpClient::~CurlHttpClient() = default;

HttpReply CurlHttpClient::PostForm(const std::string& url, const std::string& field, const std::string& value) {
  HttpReply reply;
  lastError_.clear();
  CURL* c = handle_->curl;
  if (!c) {
    lastError_ = "<HttpError><Address>" + XmlEscape(WithoutUserInfo(url)) + "</Address><Message>no HTTP handle</Message></HttpError>";
    return reply;
  }
  curl_easy_reset(c);
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options_.totalTimeoutMs);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  const std::string& caFile = Ctx().caFile;
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  const HttpProxySettings& p = options_.proxy;
  switch (p.mode) {
    case HttpProxySettings::Mode::kNone:
      curl_easy_setopt(c, CURLOPT_PROXY, "");
      break;
    case HttpProxySettings::Mode::kSystem:
      break;  // libcurl takes the environment's proxy
    case HttpProxySettings::Mode::kExplicit:
      curl_easy_setopt(c, CURLOPT_PROXY, p.host.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPORT, p.port);
      if (!p.login.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, p.login.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, p.password.c_str());
      }
      if (!p.bypass.empty()) curl_easy_setopt(c, CURLOPT_NOPROXY, p.bypass.c_str());
      break;
  }
  curl_mime* form = curl_mime_init(c);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, field.c_str());
  curl_mime_data(part, value.data(), value.size());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);

  const CURLcode rc = curl_easy_perform(c);
  curl_mime_free(form);
  if (rc != CURLE_OK) {
    reply.body.clear();
    lastError_ = "<HttpError><Address>" + XmlEscape(WithoutUserInfo(url)) + "</Address><Code>" + std::to_string(int(rc)) +
                 "</Code><Message>" + XmlEscape(errorText[0] ? errorText : curl_easy_strerror(rc)) +
                 "</Message></HttpError>";
    return reply;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.received = true;
  return reply;
}

}  // namespace dh
