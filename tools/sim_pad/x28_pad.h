// The X.28 side of a simulated PAD: command state with its prompt and service
// signals, calls by address, data transfer with the X.3 forwarding rules, the
// escape back to command state and clearing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace dh::sim {

struct PadRule {
  bool connect = true;
  std::string mnemonic;  // clearing cause mnemonic (OCC, NP, DER, ...)
  int cause = 0;
  int diagnostic = 0;
  int delayMs = -1;      // -1: the PAD's default call delay
};

struct PadConfig {
  std::map<std::string, PadRule> addresses;
  PadRule otherAddresses {false, "NP", 13, 0, -1};
  int callDelayMs = 300;
  int clearAfterMs = 0;   // > 0: the remote side clears each call this long after COM
  int clearStyle = 2;     // 0 "CLR OCC", 1 "CLR OCC C:1", 2 "CLR OCC C:1 D:0", 3 "CLR OCC 00001"
  bool evenParity = false;
};

// Looks up the clearing cause of a mnemonic; false for an unknown one.
bool ClearCauseOf(const std::string& mnemonic, int& cause);

class X28Pad {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Note = std::function<void(const std::string&)>;

  X28Pad(PadConfig cfg, Sink toHost, Sink toRemote, Note note);

  // "p:v,p:v" applied over the defaults; false for a bad reference or value.
  bool SetParameters(const std::string& list, std::string& bad);

  void FromHost(std::string_view bytes, int64_t now);
  void FromRemote(std::string_view bytes);
  void Tick(int64_t now);
  void IncomingCall(int64_t now);
  void RemoteClear();

 private:
  enum class State { Idle, Calling, Data, CommandInCall };

  void CommandByte(char c, int64_t now);
  void DataByte(char c, int64_t now);
  void Execute(const std::string& line, int64_t now);
  bool IsForwardingChar(unsigned char c) const;
  void Forward();
  void Signal(const std::string& text);  // a service signal, CR LF around it
  void Prompt();
  void Out(std::string_view bytes);
  static std::string Trim(const std::string& s);
  std::string ParList(const std::string& refs, bool& ok) const;
  std::string ClearSignal(const PadRule& r) const;
  bool CallUp() const { return state_ == State::Data || state_ == State::CommandInCall; }

  PadConfig cfg_;
  Sink toHost_, toRemote_;
  Note note_;
  int par_[23] = {};
  State state_ = State::Idle;
  std::string line_;
  std::string pending_;      // user data waiting to be forwarded
  int64_t lastDataAt_ = 0;
  int64_t resultAt_ = 0;
  int64_t connectedAt_ = 0;
  PadRule callRule_;
};

}  // namespace dh::sim
