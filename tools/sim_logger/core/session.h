// The logger's conversation state, shared by the files that read its input
// (session_input.cpp) and build and send its replies (session_reply.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/sim_logger/core/wire.h"
#include "tools/sim_logger/sim_logger.h"

namespace dh::simlog {

namespace detail {

enum class Cmd { Header, Query, Tick, Write, Setup, Read, ReadAll, SohWrite, Bsc, Bye };

struct Token {
  const char* text;
  Cmd cmd;
  char letter;
  Family headerOf;  // whose header this command answers with
};

// The requests a family understands.
std::vector<Token> TokensOf(Family f);

inline uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline uint32_t Long(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Input held while waiting for the rest of a frame or record is bounded: a
// frame that never ends is given up rather than kept for ever.
constexpr size_t kMaxFrame = 70000;
constexpr size_t kMaxPending = 1 << 20;

}  // namespace detail

struct SimLogger::Impl {
  enum class State { Command, BscFrame, Records, SohPayload, SynPayload, Reply };

  struct Unit {
    std::string good, bad;
    uint32_t start = 0, end = 0;
    int number = 0;  // 1-based place in the reply as built (before repeats)
  };

  explicit Impl(SimLogger& s) : self(s), tokens(detail::TokensOf(s.family_)) {}

  SimLogger& self;
  std::vector<detail::Token> tokens;
  std::vector<std::unique_ptr<Extension>> exts;
  std::string in, out;
  State state = State::Command;
  int64_t now = 0;

  // An open write or parameter block (Records, SohPayload, SynPayload).
  size_t heardAt = 0;
  detail::Cmd purpose = detail::Cmd::Write;
  bool wantEnd = false;
  int arrivals = 0;
  bool haveAddress = false;
  wire::Unstuffer unstuff;
  int stage = 0;
  Bytes check;
  bool checkDle = false;  // a DLE before the second half of a stuffed check byte

  // The fault plan for the request under way (empty when it does not apply).
  FaultPlan fault;

  // A reply under way.
  std::vector<Unit> units;
  std::vector<bool> sentOnce;
  size_t pos = 0;
  bool acked = false, synAcks = false;
  int64_t lastSendMs = 0;
  int resends = 0;
  int sentCount = 0;

  // What the logger says, and what it heard (session_reply.cpp).
  void Say(std::string_view b);
  size_t Hear(Heard h);
  void Complete(size_t at);  // tells the extensions that a request is whole
  bool ReplyAck() const;
  bool RecordAck() const;
  void ChooseFaults(char letter);

  // Replies (session_reply.cpp).
  void AddHexUnits(const Bytes& data, uint32_t address);
  void AddHexEnd();
  void AddBlock(uint8_t type, uint32_t address, const uint8_t* data, size_t n);
  void AddBlocks(const Bytes& data, uint32_t address, size_t blockSize);
  void StartReply(bool withAcks, bool syn);  // applies the fault plan, then sends
  void SendUnit();
  void Advance();
  void Resend();
  void HeaderReply(Family of);
  void ReadAllReply(Family of);
  void HexReadReply(const Bytes& params);
  void BscReply(const Bytes& data, uint32_t address, size_t blockSize, bool withAcks);
  void BscReadReply(const Bytes& data, uint32_t elsewhere, size_t blockSize, bool withAcks);
  void BscSegmentReply(const std::vector<MemoryModel::Segment>& segments, size_t blockSize, bool withAcks);
  size_t PageSize();

  // Input, by state (session_input.cpp).
  void Process();
  void Tick();
  bool StepCommand();
  void OnToken(const detail::Token& t);
  void OnBscFrame();
  void OpenPayload(size_t at, State s);
  bool StepRecords();
  // Ends the open write or parameter block, as heard or as garbled.
  void ClosePayload();
  void RejectPayload();
  // Takes stuffed bytes up to the frame's EOT into unstuff; true once the EOT came.
  bool TakeStuffedFrame();
  bool StepBscFrame();
  bool StepSynPayload();
  bool StepSohPayload();
  bool StepReply();
};

}  // namespace dh::simlog
