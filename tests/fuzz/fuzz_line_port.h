// A serial line for the receiver targets: the input, cut into reads of a chosen size, is
// what the peer says; each write lets the next pieces of it arrive.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "comms/serial_comms_wnd.h"
#include "platform/serial_port.h"

namespace dh::fuzz {

class LinePort : public ISerialPort {
 public:
  // piecesPerWrite: how many pieces a write releases; 0 releases all that are left.
  explicit LinePort(size_t piecesPerWrite) : perWrite_(piecesPerWrite) {}

  // Queues the bytes as pieces of at most chunk bytes.
  void Queue(const uint8_t* line, size_t n, size_t chunk) {
    for (size_t at = 0; at < n; at += chunk)
      pending.emplace_back(reinterpret_cast<const char*>(line + at), std::min(chunk, n - at));
  }
  // Lets the next piece arrive.
  void Release() {
    if (pending.empty()) return;
    reads.push_back(pending.front());
    pending.pop_front();
  }

  bool IsOpen() const override { return true; }
  int Configure(int, int) override { return kPortOk; }
  void SetDtr(bool) override {}
  long Read(uint8_t* buffer, size_t max) override {
    if (reads.empty()) return 0;
    std::string& f = reads.front();
    const size_t n = std::min(max, f.size());
    std::memcpy(buffer, f.data(), n);
    f.erase(0, n);
    if (f.empty()) reads.pop_front();
    return long(n);
  }
  long Write(const uint8_t*, size_t n) override {
    // The peer talks once something has gone out.
    for (size_t i = 0; (perWrite_ == 0 || i < perWrite_) && !pending.empty(); ++i) Release();
    return long(n);
  }
  void ClearError() override {}
  void Purge() override { reads.clear(); }
  void Close() override {}

  std::deque<std::string> reads, pending;

 private:
  size_t perWrite_;
};

// Puts a line holding the input, in pieces of chunk bytes, on the link, which ticks every
// 100 ms; the port stays the link's.
inline LinePort* AttachLine(CSerialCommsWnd& link, size_t piecesPerWrite, const uint8_t* line, size_t n,
                            size_t chunk) {
  auto port = std::make_unique<LinePort>(piecesPerWrite);
  LinePort* p = port.get();
  p->Queue(line, n, chunk);
  link.AttachPort(std::move(port), 0);
  link.SetTimerPeriod(100);
  return p;
}

}  // namespace dh::fuzz
