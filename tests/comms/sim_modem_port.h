// The simulated modems' command interpreters (the Hayes modem and the GSM modem of
// tools/) on a scripted port, in virtual time: what the engine writes is typed to the
// modem as it comes, what the modem says is queued for the engine, and the command lines
// its interpreter runs are kept in order. The line can be made to stop taking characters
// part-way through a command, as a port whose driver stalls does.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "tests/comms/comms_fake_port.h"
#include "tools/sim_gsm/gsm_modem.h"
#include "tools/sim_modem/hayes_modem.h"

namespace dh::test {

class SimModemPort : public FakePort {
 public:
  // A Hayes modem, or (gsm) a GSM modem.
  explicit SimModemPort(bool gsm, sim::ModemConfig hayesConfig = {}, sim::GsmConfig gsmConfig = {}) {
    watchable = false;  // the engine reads on its ticks
    const auto toHost = [this](std::string_view s) { Say(std::string(s)); };
    const auto note = [this](const std::string& n) {
      if (n.rfind("command ", 0) == 0)
        lines.push_back(n.substr(8));
      else
        notes.push_back(n);
    };
    if (gsm) {
      gsm_ = std::make_unique<sim::GsmModem>(gsmConfig, toHost, [this](const std::string& pdu) { sent.push_back(pdu); },
                                             note);
    } else {
      hayes_ = std::make_unique<sim::HayesModem>(hayesConfig, toHost,
                                                 [this](std::string_view s) { remote.append(s); }, note);
    }
  }

  // The line stops taking characters once it has taken `text` (from now on), until Release.
  void StallAfter(const std::string& text) {
    stallText_ = text;
    sinceArmed_.clear();
  }
  void Release() { stalled_ = false; }
  bool Stalled() const { return stalled_; }

  long Write(const uint8_t* data, size_t n) override {
    if (stalled_) return 0;
    if (!stallText_.empty()) {
      for (size_t i = 0; i < n; ++i) {
        sinceArmed_ += char(data[i]);
        if (sinceArmed_.size() >= stallText_.size() &&
            sinceArmed_.compare(sinceArmed_.size() - stallText_.size(), stallText_.size(), stallText_) == 0) {
          n = i + 1;
          stalled_ = true;
          stallText_.clear();
          break;
        }
      }
    }
    const long w = FakePort::Write(data, n);
    const std::string_view bytes(reinterpret_cast<const char*>(data), n);
    if (gsm_) gsm_->FromHost(bytes);
    if (hayes_) {
      hayes_->Tick(Ctx().SteadyMs());  // what its clock brought comes first (the end of an escape)
      hayes_->FromHost(bytes, Ctx().SteadyMs());
    }
    return w;
  }
  long Read(uint8_t* buffer, size_t max) override {
    if (hayes_) hayes_->Tick(Ctx().SteadyMs());
    return FakePort::Read(buffer, max);
  }
  void SetDtr(bool on) override {
    FakePort::SetDtr(on);
    if (hayes_) hayes_->DtrChanged(!on, Ctx().SteadyMs());
  }

  sim::HayesModem* Hayes() { return hayes_.get(); }
  sim::GsmModem* Gsm() { return gsm_.get(); }

  std::vector<std::string> lines;  // the command lines the interpreter ran ("AT..." as typed)
  std::vector<std::string> notes;  // everything else the modem noted
  std::vector<std::string> sent;   // PDUs the GSM modem sent
  std::string remote;              // what the Hayes modem passed to the far end of a call

 private:
  std::string stallText_, sinceArmed_;
  bool stalled_ = false;
  std::unique_ptr<sim::HayesModem> hayes_;
  std::unique_ptr<sim::GsmModem> gsm_;
};

}  // namespace dh::test
