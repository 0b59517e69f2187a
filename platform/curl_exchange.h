// The one way this program talks to the network: every libcurl exchange (FTP and HTTP) runs
// through libcurl's multi interface in short slices on a thread beside the window thread
// (platform/beside_work.h), never on the window thread itself, and looks at its stop between
// slices. A slow or silent far end therefore holds only the work that asked for it.
//
// One exchange at a time per handle: a second one asked for while one runs is refused at
// once (Busy).
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <set>

#include "platform/beside_work.h"

namespace dh {

// The longest an exchange goes without looking at its stop.
constexpr int kExchangeWaitSliceMs = 20;

class CurlExchange {
 public:
  CurlExchange();
  ~CurlExchange();
  CurlExchange(const CurlExchange&) = delete;
  CurlExchange& operator=(const CurlExchange&) = delete;

  // The easy handle the caller sets up for each exchange; null when libcurl could not make
  // one. Its connections stay open between exchanges (an FTP session's control connection)
  // in the cache of this object's own multi handle, until the object goes. Going, it cuts
  // them without a farewell: libcurl's own farewell (an FTP QUIT and its answer) would wait
  // on the window thread, unpumped, for as long as the site keeps silent.
  CURL* Easy() const { return easy_; }

  // True while Perform runs: the handle is in a transfer and must not be touched.
  bool Busy() const { return busy_.load(); }

  struct Outcome {
    CURLcode code = CURLE_OK;
    bool stopped = false;  // ended (or never begun) because the program is stopping
  };
  // Runs the transfer set up on Easy() to its end, on the calling thread. Its stop (null:
  // only a stop of the program, platform/stop_request.h) is looked at at least every
  // kExchangeWaitSliceMs and ends the transfer at once. A Perform asked for while one runs
  // on this object is refused with CURLE_RECURSIVE_API_CALL and leaves the transfer alone.
  Outcome Perform(const BesideStop* stop = nullptr);

 private:
  static curl_socket_t OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int CloseSocket(void* self, curl_socket_t socket);

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  std::atomic<bool> busy_{false};
  // The sockets libcurl opened through this object and has not closed: the connections its
  // cache keeps between exchanges.
  std::set<curl_socket_t> sockets_;
};

// A limit for a transfer that keeps moving but may never end: the base plus the bytes it
// should move at the slowest rate still worth waiting for. In milliseconds, at least the base.
int64_t TransferLimitMs(int64_t baseSeconds, int64_t bytes, int64_t floorBytesPerSecond);

}  // namespace dh
