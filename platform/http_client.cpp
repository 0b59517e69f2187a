/*
 * Sends form POSTs and GETs over one reused libcurl handle and turns failures into a small XML
 * error log. Both kinds of request refuse to start while the handle is busy, clear the old log,
 * lay down the common options, add their own, and then hand control to the exchange, which calls
 * the write callbacks as data arrives. A POST keeps a clipped reply in memory, whereas a GET fails
 * on an overlong one and can stream into a temporary file that is renamed on success. GET
 * callbacks record why they ended a transfer, because libcurl itself reports just a general code.
 */
#include "platform/http_client.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/context.h"
#include "platform/paths.h"
#include "platform/shown_address.h"
#include "platform/stop_request.h"

namespace dh {
namespace {

// Replies beyond this are cut: the callers read a few words of them.
constexpr size_t kMaxReplyBytes = 64 * 1024;

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  std::string& body = *static_cast<std::string*>(user);
  const size_t n = size * count;
  // With 65,000 bytes held and 1,000 arriving, 536 are appended and the rest dropped. The full
  // count is still returned, since libcurl treats a smaller one as a write error and would fail
  // the request.
  if (body.size() < kMaxReplyBytes) body.append(data, std::min(n, kMaxReplyBytes - body.size()));
  return n;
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
        // XML 1.0 forbids most control characters even when escaped, so they are dropped; a
        // carriage return goes too. The cast matters where char is signed: UTF-8 bytes from 0x80
        // up would compare as negative and be lost.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') out.push_back(c);
    }
  }
  return out;
}

CurlHttpClient::CurlHttpClient(HttpClientOptions options)
    : exchange_(std::make_unique<CurlExchange>()), options_(std::move(options)) {}

CurlHttpClient::~CurlHttpClient() = default;

void CurlHttpClient::ApplyCommonOptions(const std::string& url, char* errorText) {
  CURL* c = exchange_->Easy();
  // Wipes the previous request's options, among them pointers to its callbacks and local
  // variables, while open connections stay available for reuse. Request-specific options must
  // therefore be set after this method, not before it.
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  // Keeps libcurl from using signals for time-outs, which is needed when requests run outside the
  // main thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options_.totalTimeoutMs);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_DEFAULT_PROTOCOL, "http");
  // A redirect is not followed: its 3xx status comes back as the reply, which Get then reports as
  // a refusal.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  const std::string& caFile = options_.caFile;
  if (!caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
  const HttpProxySettings& p = options_.proxy;
  switch (p.mode) {
    case HttpProxySettings::Mode::kNone:
      // An empty string switches proxies off, even one named in the environment; leaving the
      // option unset would let libcurl pick that one up.
      curl_easy_setopt(c, CURLOPT_PROXY, "");
      break;
    case HttpProxySettings::Mode::kSystem:
      break;  // libcurl takes the environment's proxy
    case HttpProxySettings::Mode::kExplicit:
      curl_easy_setopt(c, CURLOPT_PROXY, p.host.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPORT, p.port);
      if (!p.login.empty()) {
        // A log-on domain goes before the user name, as a domain login is written.
        proxyUser_ = p.domain.empty() ? p.login : p.domain + "\\" + p.login;
        // Name and password are set separately, so a colon in the name is not taken for the
        // separator between them.
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, p.password.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
      }
      break;
  }
}

HttpReply CurlHttpClient::PostForm(const std::string& url, const std::string& field, const std::string& value) {
  HttpReply reply;
  // Asked for again by work that ran inside this client's own wait: the request under way
  // keeps the handle (and its error log).
  if (exchange_->Busy()) return reply;
  lastError_.clear();
  CURL* c = exchange_->Easy();
  if (!c) {
    lastError_ = "<HttpError><Address>" + XmlEscape(WithoutUserInfo(url)) + "</Address><Message>no HTTP handle</Message></HttpError>";
    return reply;
  }
  char errorText[CURL_ERROR_SIZE] = {};
  ApplyCommonOptions(url, errorText);
  curl_mime* form = curl_mime_init(c);
  curl_mimepart* part = curl_mime_addpart(form);
  curl_mime_name(part, field.c_str());
  // The explicit length lets a value containing NUL bytes through whole.
  curl_mime_data(part, value.data(), value.size());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, KeepBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);

  const CurlExchange::Outcome done = exchange_->Perform(options_.stop);
  // The form must live until the exchange is over, because the handle refers to it while sending;
  // it is freed on success and failure alike.
  curl_mime_free(form);
  if (done.code != CURLE_OK) {
    reply.body.clear();
    const std::string why = done.stopped ? "the program is closing"
                            : errorText[0] ? std::string(errorText)
                                           : std::string(curl_easy_strerror(done.code));
    lastError_ = "<HttpError><Address>" + XmlEscape(WithoutUserInfo(url)) + "</Address><Code>" +
                 std::to_string(int(done.code)) + "</Code><Message>" + XmlEscape(why) + "</Message></HttpError>";
    return reply;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  // Any HTTP status counts as received, a 404 or 500 included, so the caller has to look at the
  // status as well.
  reply.received = true;
  return reply;
}

}  // namespace dh

namespace dh {
namespace {

// The running state of one GET: where the body goes, how much came, and when the last
// byte arrived.
struct GetTransfer {
  const HttpGetOptions* options = nullptr;
  std::string* body = nullptr;
  // A negative descriptor sends the body to memory; otherwise every chunk goes to this file.
  int fd = -1;
  int64_t received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  bool idle = false;
  bool stopped = false;  // ended for the program's stop
  curl_off_t lastCount = 0;
  std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
};

size_t TakeGetBody(char* data, size_t size, size_t count, void* user) {
  GetTransfer& t = *static_cast<GetTransfer*>(user);
  const size_t n = size * count;
  // Tested before the chunk is stored, so neither memory nor file exceeds the limit. A body of
  // exactly maxBytes passes; one byte more returns 0, which libcurl turns into a write error.
  if (t.received + int64_t(n) > t.options->maxBytes) {
    t.tooLarge = true;
    return 0;
  }
  t.received += int64_t(n);
  if (t.fd < 0) {
    t.body->append(data, n);
    return n;
  }
  size_t done = 0;
  // write may accept fewer bytes than offered or be interrupted by a signal, so the loop continues
  // from where it got to.
  while (done < n) {
    const ssize_t w = ::write(t.fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t.writeFailed = true;
      return 0;
    }
    done += size_t(w);
  }
  return n;
}

// libcurl calls this regularly during a transfer, even when nothing arrives, so silence can be
// noticed here. A non-zero return aborts the transfer. The idle clock starts when the GetTransfer
// is built, so time spent connecting counts towards idleMs.
int WatchIdle(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  GetTransfer& t = *static_cast<GetTransfer*>(user);
  if (ProgramStopRequested()) {
    t.stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = downloaded + uploaded;
  if (moved != t.lastCount) {
    t.lastCount = moved;
    t.lastByte = now;
    return 0;
  }
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - t.lastByte).count() > t.options->idleMs) {
    t.idle = true;
    return 1;
  }
  return 0;
}

}  // namespace

HttpGetResult CurlHttpClient::Get(const std::string& url, const HttpGetOptions& get) {
  HttpGetResult result;
  // Asked for again inside this client's own wait: refused, the request under way untouched.
  if (exchange_->Busy()) return result;
  lastError_.clear();
  const std::string shown = XmlEscape(WithoutUserInfo(get.logUrl.empty() ? url : get.logUrl));
  // The code argument goes in as ready-made markup, while the message is escaped. The result is
  // returned as it stands, so a status or flag set earlier still reaches the caller.
  auto fail = [&](const std::string& code, const std::string& message) {
    lastError_ = "<HttpError><Address>" + shown + "</Address>" + code + "<Message>" + XmlEscape(message) +
                 "</Message></HttpError>";
    return result;
  };
  CURL* c = exchange_->Easy();
  if (!c) return fail("", "no HTTP handle");

  GetTransfer t;
  t.options = &get;
  t.body = &result.body;
  std::string temporary;
  if (!get.toFile.empty()) {
    temporary = ResolvePath(get.toFile) + ".tmpXXXXXX";
    // mkstemp replaces the six X's in place, so from here on temporary holds the real name that
    // the rename and unlink below need.
    t.fd = ::mkstemp(temporary.data());
    if (t.fd < 0) return fail("", "the reply file could not be created");
  }
  char errorText[CURL_ERROR_SIZE] = {};
  ApplyCommonOptions(url, errorText);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::min<int64_t>(get.totalMs, LONG_MAX)));
  // These limits replace the common ones set just before. Connecting never gets longer than the
  // whole transfer: 15,000 ms with a totalMs of 5,000 becomes 5,000.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(std::min<int64_t>({options_.connectTimeoutMs, get.totalMs, LONG_MAX})));
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, TakeGetBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Without this libcurl leaves progress reporting off and WatchIdle would not be called.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, WatchIdle);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  const CurlExchange::Outcome done = exchange_->Perform(get.stop ? get.stop : options_.stop);
  const CURLcode rc = done.code;
  // A stop can be noticed by the exchange or by WatchIdle; either one marks the transfer as
  // stopped.
  if (done.stopped) t.stopped = true;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  result.tooLarge = t.tooLarge;
  result.stopped = t.stopped;

  bool kept = false;
  if (t.fd >= 0) {
    // A delayed write error may surface only at close, so a failed close also keeps the file from
    // being put in place.
    bool closed = ::close(t.fd) == 0;
    if (rc == CURLE_OK && closed && result.status >= 200 && result.status <= 299)
      kept = ::rename(temporary.c_str(), ResolvePath(get.toFile).c_str()) == 0;
    // Covers each way of not being kept: failed transfer, failed close, status outside 2xx or
    // failed rename. An existing file at the target path is then left as it was.
    if (!kept) ::unlink(temporary.c_str());
  }
  if (rc != CURLE_OK) {
    result.body.clear();
    std::string why = errorText[0] ? errorText : curl_easy_strerror(rc);
    // The causes recorded by the callbacks replace libcurl's text, which would speak only of a
    // failed write or an aborted callback. A stop outranks the others.
    if (t.stopped) why = "the program is closing";
    else if (t.tooLarge) why = "the reply is longer than " + std::to_string(get.maxBytes) + " bytes";
    else if (t.idle) why = "no data for " + std::to_string(get.idleMs) + " ms";
    else if (t.writeFailed) why = "the reply file could not be written";
    return fail("<Code>" + std::to_string(int(rc)) + "</Code>", why);
  }
  if (result.status < 200 || result.status > 299) {
    result.body.clear();
    return fail("<Status>" + std::to_string(result.status) + "</Status>", "the server refused the request");
  }
  // Reached only after a complete 2xx transfer, so what failed is the close or the rename.
  if (!get.toFile.empty() && !kept) return fail("", "the reply file could not be put in place");
  result.ok = true;
  return result;
}

}  // namespace dh
