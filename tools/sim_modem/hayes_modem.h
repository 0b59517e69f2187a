// The Hayes command interpreter and call states of the simulated modem. It is
// fed bytes and clock ticks and answers through two sinks: the host (the DTE
// on the serial line) and the remote side of a call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace dh::sim {

enum class DialOutcome { Connect, Busy, NoCarrier, NoDialtone, NoAnswer };

struct DialRule {
  DialOutcome outcome = DialOutcome::Connect;
  int delayMs = -1;  // -1: the modem's default dial delay
};

struct ModemConfig {
  std::map<std::string, DialRule> numbers;  // dialled digits -> what happens
  DialRule otherNumbers {DialOutcome::NoCarrier, -1};
  int dialDelayMs = 300;
  int answerDelayMs = 300;
  int connectRate = 9600;
  int ringIntervalMs = 3000;
  int ringLimit = 6;
  int hangupAfterMs = 0;  // > 0: the remote side drops the call this long after CONNECT
  std::string ident = "SIM-HAYES";
};

class HayesModem {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Note = std::function<void(const std::string&)>;

  HayesModem(ModemConfig cfg, Sink toHost, Sink toRemote, Note note);

  void FromHost(std::string_view bytes, int64_t now);
  // Data from the far end of a call; reaches the host only while online.
  void FromRemote(std::string_view bytes);
  void Tick(int64_t now);

  void IncomingCall(int64_t now);
  void RemoteHangUp();
  void DtrChanged(bool off, int64_t now);

  bool Online() const { return mode_ == Mode::Online; }
  bool CallUp() const { return mode_ == Mode::Online || mode_ == Mode::OnlineCommand; }
  // The number of the call up now when this modem dialled it; empty for an answered call.
  const std::string& DialledNumber() const { return dialled_; }

 private:
  enum class Mode { Command, Dialing, Answering, Online, OnlineCommand };
  enum Code {
    kOk = 0, kConnect = 1, kRing = 2, kNoCarrier = 3, kError = 4,
    kNoDialtone = 6, kBusy = 7, kNoAnswer = 8
  };

  struct Profile {
    bool echo = true;
    bool verbose = true;
    bool quiet = false;
    int x = 4;
    int dtrMode = 2;  // &D
    int dcdMode = 1;  // &C
    uint8_t s[100] = {};
  };

  static Profile Factory();

  void CommandByte(char c, int64_t now);
  void ExecuteLine(const std::string& line, int64_t now);
  // Runs one command line; returns the final result or -1 when the line
  // started something whose result comes later (dial, answer, online).
  int Run(const std::string& cmd, int64_t now);
  bool StartDial(const std::string& dialString, int64_t now, bool& stayInCommand);
  void Connect(int64_t now);
  void HangUp();
  void SendCode(int code);
  void SendConnect();
  void SendText(const std::string& text);  // an information line (ATI, ATSn?)
  std::string Eol() const;

  ModemConfig cfg_;
  Sink toHost_, toRemote_;
  Note note_;
  Profile cur_, stored_;
  Mode mode_ = Mode::Command;
  std::string line_;
  std::string lastCommand_;

  // dialling and answering
  std::string dialled_;
  int64_t resultAt_ = 0;
  int pendingCode_ = kConnect;

  // incoming call
  bool ringing_ = false;
  int rings_ = 0;
  int64_t nextRingAt_ = 0;

  // escape detection while online
  int plusCount_ = 0;
  int64_t lastByteAt_ = 0;
  int64_t connectedAt_ = 0;
};

}  // namespace dh::sim
