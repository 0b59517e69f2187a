#include "platform/curl_exchange.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "platform/stop_request.h"

namespace dh {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlExchange::CurlExchange() {
  GlobalInit();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
}

CurlExchange::~CurlExchange() {
  // The multi handle goes first: it closes the connections it keeps. Shut down beforehand,
  // they fail at once whatever libcurl would still say on them (an FTP session's QUIT, whose
  // answer it would wait for outside any pump, up to the site's reply limit).
  for (curl_socket_t s : sockets_) ::shutdown(s, SHUT_RDWR);
  if (multi_) curl_multi_cleanup(multi_);
  if (easy_) curl_easy_cleanup(easy_);
}

CurlExchange::Outcome CurlExchange::Perform(const BesideStop* stop) {
  Outcome out;
  if (busy_) {
    // The transfer under way owns the handle until it ends.
    out.code = CURLE_RECURSIVE_API_CALL;
    return out;
  }
  auto stopped = [stop] { return stop ? stop->Requested() : ProgramStopRequested(); };
  if (!easy_ || !multi_) {
    out.code = CURLE_FAILED_INIT;
    return out;
  }
  if (stopped()) {
    // The work or the program is stopping: nothing new starts.
    out.stopped = true;
    out.code = CURLE_ABORTED_BY_CALLBACK;
    return out;
  }
  // Every socket of the exchange is known, so that the object's end can cut its connections.
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETFUNCTION, &CurlExchange::OpenSocket);
  curl_easy_setopt(easy_, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETFUNCTION, &CurlExchange::CloseSocket);
  curl_easy_setopt(easy_, CURLOPT_CLOSESOCKETDATA, this);
  // A name lookup still running when the handle goes is left to end by itself, not waited
  // for.
  curl_easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L);
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
    out.code = CURLE_FAILED_INIT;
    return out;
  }
  busy_ = true;
  bool done = false;
  out.code = CURLE_GOT_NOTHING;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left))
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        out.code = m->data.result;
        done = true;
      }
    if (done || running == 0) break;
    if (mc == CURLM_OK) mc = curl_multi_poll(multi_, nullptr, 0, kExchangeWaitSliceMs, nullptr);
    if (mc != CURLM_OK) {
      out.code = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (stopped()) {
      out.stopped = true;
      out.code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
  }
  // Removed before it ended, a transfer's connection is closed, never used again half way.
  curl_multi_remove_handle(multi_, easy_);
  busy_ = false;
  return out;
}

curl_socket_t CurlExchange::OpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t s = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (s != CURL_SOCKET_BAD) static_cast<CurlExchange*>(self)->sockets_.insert(s);
  return s;
}

int CurlExchange::CloseSocket(void* self, curl_socket_t socket) {
  static_cast<CurlExchange*>(self)->sockets_.erase(socket);
  return ::close(socket);
}

int64_t TransferLimitMs(int64_t baseSeconds, int64_t bytes, int64_t floorBytesPerSecond) {
  int64_t ms = std::max<int64_t>(baseSeconds, 0) * 1000;
  if (bytes > 0 && floorBytesPerSecond > 0) ms += std::min<int64_t>(bytes, int64_t(1) << 40) * 1000 / floorBytesPerSecond;
  return ms;
}

}  // namespace dh
