// The one way this program waits for the network: every libcurl exchange (FTP and HTTP)
// runs through libcurl's multi interface in short slices on the window thread, and between
// slices lets the thread's other work run (the platform context's pump: the frame's
// heartbeat, the other ports' timers, the live Abort buttons). A slow or silent far end
// therefore never holds the window, the heartbeat or a stop of the program.
//
// What may run inside such a wait is whatever the pump lets through; the callers' guards
// decide what that work may start (see CMainFrame's timer-work flag). What may not, ever:
// a second exchange on the same handle. A hook that reaches the session it is waiting for
// (the same FTP client, the same HTTP client) is refused at once (Busy), never run into
// the transfer under way.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <set>

namespace dh {

// The longest the window thread's other work waits while an exchange waits.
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
  bool Busy() const { return busy_; }

  struct Outcome {
    CURLcode code = CURLE_OK;
    bool stopped = false;  // ended (or never begun) because the program is stopping
  };
  // Runs the transfer set up on Easy() to its end. While it waits, whileWaiting (null: the
  // platform context's pump) is called at least every kExchangeWaitSliceMs, never from
  // inside libcurl and never twice at once for one exchange. A stop of the program
  // (platform/stop_request.h), whether it comes by signal or is learnt by the work that
  // ran meanwhile, ends the transfer at once. A Perform asked for while one runs on this
  // object is refused with CURLE_RECURSIVE_API_CALL and leaves the transfer alone.
  Outcome Perform(const std::function<void()>& whileWaiting = nullptr);

 private:
  static curl_socket_t OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int CloseSocket(void* self, curl_socket_t socket);

  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool busy_ = false;
  // The sockets libcurl opened through this object and has not closed: the connections its
  // cache keeps between exchanges.
  std::set<curl_socket_t> sockets_;
};

// A limit for a transfer that keeps moving but may never end: the base plus the bytes it
// should move at the slowest rate still worth waiting for. In milliseconds, at least the base.
int64_t TransferLimitMs(int64_t baseSeconds, int64_t bytes, int64_t floorBytesPerSecond);

}  // namespace dh
