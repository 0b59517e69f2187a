// A port in virtual time with the simulated logger at its far end, directly or behind a
// small Hayes modem: in command mode the modem answers AT lines, a dial answered with
// CONNECT puts it in data mode, where every byte goes to the logger and the logger's
// output comes back; "+++" or a DTR drop returns to command mode.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/serial_port.h"
#include "tools/sim_logger/sim_logger.h"

namespace dh::test {

class SimLoggerPort : public ISerialPort {
 public:
  SimLoggerPort(simlog::SimLogger& logger, bool modem) : logger_(logger), modem_(modem), data_(!modem) {}

  bool IsOpen() const override { return open_; }
  int Configure(int, int) override { return kPortOk; }
  void SetDtr(bool on) override {
    if (!on && modem_) data_ = false;
  }
  long Read(uint8_t* buffer, size_t max) override {
    logger_.Tick(Ctx().SteadyMs());
    if (data_ && !logger_.LineDropped()) pending_ += logger_.TakeOutput();
    if (data_ && logger_.LineDropped() && modem_ && !carrierLost_) {
      carrierLost_ = true;
      data_ = false;
      pending_ += "\r\nNO CARRIER\r\n";
    }
    const size_t n = std::min(max, pending_.size());
    std::copy(pending_.begin(), pending_.begin() + long(n), buffer);
    pending_.erase(0, n);
    return long(n);
  }
  long Write(const uint8_t* data, size_t n) override {
    const std::string bytes(reinterpret_cast<const char*>(data), n);
    written += bytes;
    if (data_) {
      if (onData) onData(bytes);
      if (!logger_.LineDropped()) logger_.Feed(bytes, Ctx().SteadyMs());
      plus_ = bytes.find_first_not_of('+') == std::string::npos ? plus_ + int(n) : 0;
      if (modem_ && plus_ >= 3) {
        data_ = false;
        plus_ = 0;
        pending_ += "\r\nOK\r\n";
      }
      return long(n);
    }
    line_ += bytes;
    size_t cr;
    while ((cr = line_.find('\r')) != std::string::npos) {
      const std::string command = line_.substr(0, cr);
      line_.erase(0, cr + 1);
      if (command.empty()) continue;
      commands.push_back(command);
      if (command.rfind("ATD", 0) == 0) {
        pending_ += dialReply;
        if (dialReply.find("CONNECT") != std::string::npos) data_ = true;
      } else if (command.rfind("AT", 0) == 0) {
        pending_ += "\r\nOK\r\n";
      }
    }
    if (line_ == "+++") line_.clear();  // an escape while already in command mode
    return long(n);
  }
  void ClearError() override {}
  void Purge() override { pending_.clear(); }
  void Close() override { open_ = false; }

  std::string dialReply = "\r\nCONNECT 9600\r\n";
  // Sees what goes to the logger before it does (tests change the logger's faults here).
  std::function<void(const std::string&)> onData;
  std::string written;
  std::vector<std::string> commands;

 private:
  simlog::SimLogger& logger_;
  bool modem_;
  bool data_;
  bool open_ = true;
  bool carrierLost_ = false;
  int plus_ = 0;
  std::string line_;
  std::string pending_;
};

}  // namespace dh::test
