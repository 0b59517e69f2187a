// The logger's conversation: commands in, replies out, one request at a time.
#include "tools/sim_logger/sim_logger.h"

#include <algorithm>

#include "tools/sim_logger/core/wire.h"

namespace dh::simlog {

namespace {

enum class Cmd { Header, Query, Tick, Write, Setup, Read, ReadAll, SohWrite, Bsc, Bye };

struct Token {
  const char* text;
  Cmd cmd;
  char letter;
  Family headerOf;  // whose header this command answers with
};

const std::vector<Token>& Vok10Tokens() {
  static const std::vector<Token> t = {
      {".VOK10H", Cmd::Header, 'H', Family::Vok10}, {".VOK10Q", Cmd::Query, 'Q', Family::Vok10},
      {".VOK10W", Cmd::Write, 'W', Family::Vok10},  {".VOK10Z", Cmd::Setup, 'Z', Family::Vok10},
      {".VOK10w", Cmd::Read, 'w', Family::Vok10},   {".VOK10U", Cmd::ReadAll, 'U', Family::Vok10},
  };
  return t;
}

std::vector<Token> TokensOf(Family f) {
  std::vector<Token> t;
  switch (f) {
    case Family::Vok10:
      t = Vok10Tokens();
      break;
    case Family::Vok20:
      t = {{"VOK20H", Cmd::Header, 'H', f}, {"VOK20Q", Cmd::Query, 'Q', f}, {"VOK20W", Cmd::Write, 'W', f},
           {"VOK20Z", Cmd::Setup, 'Z', f},  {"VOK20w", Cmd::Read, 'w', f}};
      break;
    case Family::Vok50:
      // These loggers also take the .VOK10 commands (a plain identification, a
      // whole-memory read and memory reads).
      t = Vok10Tokens();
      t.push_back({".VOK50h", Cmd::Header, 'h', f});
      t.push_back({".BSC10W", Cmd::SohWrite, 'W', f});
      break;
    case Family::Vok40:
      t = {{".VOK40h", Cmd::Header, 'h', f}, {".VOK40c", Cmd::ReadAll, 'c', f}, {".BSC10W", Cmd::SohWrite, 'W', f}};
      break;
    default:
      t = {{"....VOKBSC", Cmd::Bsc, 0, f}};
      break;
  }
  t.push_back({"t", Cmd::Tick, 't', f});
  t.push_back({"BYEBYE-BYE", Cmd::Bye, 0, f});
  return t;
}

bool IsBscFamily(Family f) {
  return f == Family::Bsc || f == Family::BscPaged || f == Family::BscAck || f == Family::BscUnit;
}

uint16_t Word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t Long(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// Input held while waiting for the rest of a frame or record is bounded: a
// frame that never ends is given up rather than kept for ever.
constexpr size_t kMaxFrame = 70000;
constexpr size_t kMaxPending = 1 << 20;

}  // namespace

struct SimLogger::Impl {
  enum class State { Command, BscFrame, Records, SohPayload, SynPayload, Reply };

  struct Unit {
    std::string good, bad;
    uint32_t start = 0, end = 0;
    int number = 0;  // 1-based place in the reply as built (before repeats)
  };

  explicit Impl(SimLogger& s) : self(s), tokens(TokensOf(s.family_)) {}

  SimLogger& self;
  std::vector<Token> tokens;
  std::vector<std::unique_ptr<Extension>> exts;
  std::string in, out;
  State state = State::Command;
  int64_t now = 0;

  // An open write or parameter block (Records, SohPayload, SynPayload).
  size_t heardAt = 0;
  Cmd purpose = Cmd::Write;
  bool wantEnd = false;
  int arrivals = 0;
  bool haveAddress = false;
  wire::Unstuffer unstuff;
  int stage = 0;
  Bytes check;

  // A reply under way.
  std::vector<Unit> units;
  std::vector<bool> sentOnce;
  size_t pos = 0;
  bool acked = false, synAcks = false;
  int64_t lastSendMs = 0;
  int resends = 0;
  int sentCount = 0;

  // ---- helpers

  void Say(std::string_view b) {
    if (!self.dropped_) out.append(b);
  }

  size_t Hear(Heard h) {
    h.atMs = now;
    self.heard_.push_back(std::move(h));
    return self.heard_.size() - 1;
  }

  void Complete(size_t at) {
    for (auto& e : exts) e->OnRequest(self, self.heard_[at]);
  }

  bool ReplyAck() const {
    if (self.cfg_.replyAck >= 0) return self.cfg_.replyAck != 0;
    return self.family_ != Family::Vok40;
  }
  bool RecordAck() const {
    if (self.cfg_.recordAck >= 0) return self.cfg_.recordAck != 0;
    return self.family_ != Family::Vok40;
  }

  // ---- replies

  void AddHexUnits(const Bytes& data, uint32_t address) {
    for (size_t i = 0; i < data.size(); i += 32) {
      const size_t n = std::min<size_t>(32, data.size() - i);
      Unit u;
      u.start = static_cast<uint32_t>(address + i);
      u.end = static_cast<uint32_t>(u.start + n);
      u.good = wire::HexRecord(0, static_cast<uint16_t>(u.start), data.data() + i, n, self.cfg_.crAfterRecord);
      u.bad = u.good;
      // The last checksum digit moves on by one: the record no longer sums to 0.
      char& d = u.bad[u.bad.size() - (self.cfg_.crAfterRecord ? 2 : 1)];
      d = d == 'F' ? '0' : d == '9' ? 'A' : static_cast<char>(d + 1);
      u.number = static_cast<int>(units.size()) + 1;
      units.push_back(std::move(u));
    }
  }

  void AddHexEnd() {
    Unit u;
    u.good = u.bad = wire::HexEndRecord(self.cfg_.crAfterRecord);
    u.bad.replace(9, 2, "FE");
    u.number = static_cast<int>(units.size()) + 1;
    units.push_back(std::move(u));
  }

  void AddBlock(uint8_t type, uint32_t address, const uint8_t* data, size_t n) {
    Unit u;
    u.start = address;
    u.end = static_cast<uint32_t>(address + n);
    u.good = wire::SynBlock(type, address, data, n);
    u.bad = wire::SynBlock(type, address, data, n, true);
    u.number = static_cast<int>(units.size()) + 1;
    units.push_back(std::move(u));
  }

  void AddBlocks(const Bytes& data, uint32_t address, size_t blockSize) {
    for (size_t i = 0; i < data.size(); i += blockSize) {
      const size_t n = std::min(blockSize, data.size() - i);
      AddBlock(n > 255 ? 64 : 0, static_cast<uint32_t>(address + i), data.data() + i, n);
    }
    AddBlock(1, static_cast<uint32_t>(address + data.size()), nullptr, 0);
  }

  // Applies the fault plan to the units built, then sends them.
  void StartReply(bool withAcks, bool syn) {
    const FaultPlan& f = self.faults_;
    std::vector<Unit> plan;
    for (auto& u : units) {
      plan.push_back(u);
      if (u.number == f.repeatUnit) plan.push_back(u);
    }
    if (f.stopAfterUnits > 0 && plan.size() > static_cast<size_t>(f.stopAfterUnits))
      plan.resize(static_cast<size_t>(f.stopAfterUnits));
    units = std::move(plan);
    sentOnce.assign(static_cast<size_t>(units.empty() ? 0 : units.back().number + 1), false);
    pos = 0;
    resends = 0;
    sentCount = 0;
    acked = withAcks;
    synAcks = syn;
    if (f.dropAfterUnits == 0) self.dropped_ = true;
    if (units.empty()) return;
    if (!acked) {
      for (pos = 0; pos < units.size() && !self.dropped_; ++pos) SendUnit();
      state = State::Command;
      return;
    }
    state = State::Reply;
    SendUnit();
  }

  void SendUnit() {
    const Unit& u = units[pos];
    const bool bad = u.number == self.faults_.corruptUnit && !sentOnce[static_cast<size_t>(u.number)];
    sentOnce[static_cast<size_t>(u.number)] = true;
    Say(bad ? u.bad : u.good);
    lastSendMs = now;
    ++sentCount;
    if (self.faults_.dropAfterUnits > 0 && sentCount >= self.faults_.dropAfterUnits) self.dropped_ = true;
  }

  void Advance() {
    resends = 0;
    if (++pos >= units.size()) {
      state = State::Command;
      return;
    }
    SendUnit();
  }

  void Resend() {
    if (++resends > self.cfg_.maxResends) {
      state = State::Command;  // the logger gives up on this reply
      return;
    }
    SendUnit();
  }

  void HeaderReply(Family of) {
    units.clear();
    AddHexUnits(self.memory_->Header(of), 0);
    AddHexEnd();
    StartReply(ReplyAck(), false);
  }

  // ".VOK10U" and ".VOK40c": the header, then the memory from the first-block
  // pointer (16 bits at 64) to the write pointer (at 68), or to the end of
  // memory (at 66) once bit 7 of byte 70 says the memory has wrapped.
  void ReadAllReply(Family of) {
    units.clear();
    const Bytes h = self.memory_->Header(of);
    AddHexUnits(h, 0);
    if (h.size() >= 71) {
      const uint16_t first = Word(h, 64);
      const uint16_t last = (h[70] & 0x80) ? Word(h, 66) : Word(h, 68);
      if (last > first) AddHexUnits(self.memory_->Read(first, last - first), first);
    }
    AddHexEnd();
    StartReply(ReplyAck(), false);
  }

  void HexReadReply(const Bytes& params) {
    uint32_t start = 0, length = 0;
    if (self.family_ == Family::Vok20) {
      if (params.size() < 8) return;
      start = Long(params, 0);
      length = Long(params, 4);
    } else {
      if (params.size() < 4) return;
      start = Word(params, 0);
      length = Word(params, 2);
    }
    units.clear();
    AddHexUnits(self.memory_->Read(start, length), start);
    AddHexEnd();
    StartReply(ReplyAck(), false);
  }

  void BscReply(const Bytes& data, uint32_t address, size_t blockSize, bool withAcks) {
    units.clear();
    if (self.family_ == Family::BscPaged) {
      const Bytes& p = self.cfg_.pagePrefix;
      AddBlock(0, 0, p.data(), p.size());
    }
    AddBlocks(data, address, blockSize);
    StartReply(withAcks, true);
  }

  size_t PageSize() {
    const Bytes h = self.memory_->Header(Family::BscPaged);
    return !h.empty() && h[0] == 9 ? 4096 : 128;
  }

  void OnBscFrame() {
    const wire::BscFrame f = wire::DecodeBscFrame(unstuff.bytes);
    Heard h;
    h.letter = f.payload.size() >= 2 ? static_cast<char>(f.payload[1]) : 0;
    h.what = std::string("VOKBSC ") + (h.letter ? std::string(1, h.letter) : std::string("?"));
    h.data = f.payload;
    h.checkOk = f.shapeOk && f.checkOk;
    const size_t at = Hear(h);
    state = State::Command;
    if (!h.checkOk || f.payload.size() < 2) {
      Complete(at);
      return;  // a spoilt request is not answered; the base asks again
    }
    const bool withAcks = f.payload[0] == 2;
    const bool paged = self.family_ == Family::BscPaged;
    switch (h.letter) {
      case 'H':
        Complete(at);
        if (!self.faults_.silent)
          BscReply(self.memory_->Header(self.family_), paged ? 12 : 0, paged ? PageSize() : 128, withAcks);
        break;
      case 'w':
        Complete(at);
        if (!self.faults_.silent && f.payload.size() >= 13) {
          const uint32_t start = Long(f.payload, 5), length = Long(f.payload, 9);
          const size_t block = paged ? PageSize() : self.family_ == Family::BscUnit ? 64 : 128;
          BscReply(self.memory_->Read(start, length), start, block, withAcks);
        }
        break;
      case 'W':
        // The write's own data follows as a SYN data frame once the logger is ready.
        self.heard_[at].data.clear();
        if (self.faults_.silent) {
          Complete(at);
          break;
        }
        Say("W");
        OpenPayload(at, State::SynPayload);
        break;
      default:
        Complete(at);
        break;
    }
  }

  void OpenPayload(size_t at, State s) {
    heardAt = at;
    state = s;
    stage = 0;
    unstuff = {};
    check.clear();
  }

  // ---- input by state

  bool StepCommand() {
    if (in.empty()) return false;
    for (auto& e : exts) {
      const size_t n = e->OnIdleInput(self, in, now);
      if (n > 0) {
        in.erase(0, std::min(n, in.size()));
        return true;
      }
    }
    bool partial = false;
    for (const Token& t : tokens) {
      const std::string_view text(t.text);
      if (in.size() >= text.size() && in.compare(0, text.size(), text) == 0) {
        in.erase(0, text.size());
        OnToken(t);
        return true;
      }
      if (in.size() < text.size() && text.compare(0, in.size(), in) == 0) partial = true;
    }
    if (partial) return false;
    in.erase(0, 1);  // line noise, CR and LF between commands
    return true;
  }

  void OnToken(const Token& t) {
    Heard h;
    h.what = t.text;
    h.letter = t.letter;
    const bool silent = self.faults_.silent;
    switch (t.cmd) {
      case Cmd::Bsc:
        OpenPayload(0, State::BscFrame);
        return;
      case Cmd::Header: {
        Complete(Hear(h));
        if (!silent) HeaderReply(t.headerOf);
        return;
      }
      case Cmd::ReadAll:
        Complete(Hear(h));
        if (!silent) ReadAllReply(t.headerOf);
        return;
      case Cmd::Query:
      case Cmd::Tick:
      case Cmd::Bye:
        Complete(Hear(h));
        return;
      case Cmd::Write:
      case Cmd::Setup:
      case Cmd::Read: {
        const size_t at = Hear(h);
        if (silent) {
          Complete(at);
          return;
        }
        Say(t.cmd == Cmd::Write ? "U" : "u");
        heardAt = at;
        purpose = t.cmd;
        // VOK20 closes every record transfer with an end record; .VOK10 only
        // its set-up writes.
        wantEnd = self.family_ == Family::Vok20 || t.cmd == Cmd::Setup;
        arrivals = 0;
        haveAddress = false;
        state = State::Records;
        return;
      }
      case Cmd::SohWrite: {
        const size_t at = Hear(h);
        if (silent) {
          Complete(at);
          return;
        }
        Say("U");
        OpenPayload(at, State::SohPayload);
        return;
      }
    }
  }

  bool StepRecords() {
    if (in.empty()) return false;
    const char c = in[0];
    if (c == '\r' || c == '\n') {
      in.erase(0, 1);
      return true;
    }
    if (c != ':') {
      // Something else begins: the write is over.
      CloseRecords();
      return true;
    }
    wire::HexIn rec;
    const size_t n = wire::ParseHexRecord(in, rec);
    if (n == 0) return false;
    if (n == std::string_view::npos) {
      in.erase(0, 1);
      return true;
    }
    in.erase(0, n);
    ++arrivals;
    Heard& h = self.heard_[heardAt];
    if (rec.type == 1) {
      if (wantEnd) {
        CloseRecords();
        if (purpose == Cmd::Read) HexReadReply(self.heard_[heardAt].data);
      }
      return true;
    }
    const bool nak = !rec.checkOk || arrivals == self.faults_.nakIncoming;
    if (RecordAck()) Say(std::string(1, static_cast<char>(nak ? wire::kNak : wire::kAck)));
    if (nak) {
      if (!rec.checkOk) h.checkOk = false;
      return true;
    }
    if (!haveAddress) {
      h.address = rec.address;
      haveAddress = true;
    }
    h.data.insert(h.data.end(), rec.data.begin(), rec.data.end());
    if (purpose == Cmd::Write) self.memory_->WriteHeader(rec.address, rec.data);
    if (purpose == Cmd::Read && !wantEnd && h.data.size() >= 4) {
      CloseRecords();
      HexReadReply(self.heard_[heardAt].data);
    }
    return true;
  }

  void CloseRecords() {
    state = State::Command;
    Complete(heardAt);
  }

  bool StepBscFrame() {
    if (in.empty()) return false;
    const uint8_t b = static_cast<uint8_t>(in[0]);
    if (stage == 0) {
      if (b != wire::kSyn) {
        state = State::Command;  // not a frame after all
        return true;
      }
      in.erase(0, 1);
      stage = 1;
      return true;
    }
    size_t i = 0;
    bool end = false;
    while (i < in.size() && !end) end = unstuff.Take(static_cast<uint8_t>(in[i++]), wire::kEot);
    in.erase(0, i);
    if (end)
      OnBscFrame();
    else if (unstuff.bytes.size() > kMaxFrame)
      state = State::Command;
    return true;
  }

  bool StepSynPayload() {
    if (in.empty()) return false;
    if (stage == 0) {
      const uint8_t b = static_cast<uint8_t>(in[0]);
      if (b == '\r' || b == '\n') {  // the end of the request before it
        in.erase(0, 1);
        return true;
      }
      if (b != wire::kSyn) {
        Complete(heardAt);
        state = State::Command;
        return true;
      }
      in.erase(0, 1);
      stage = 1;
      return true;
    }
    size_t i = 0;
    bool end = false;
    while (i < in.size() && !end) end = unstuff.Take(static_cast<uint8_t>(in[i++]), wire::kEot);
    in.erase(0, i);
    if (end) {
      const wire::SynFrame f = wire::DecodeSynFrame(unstuff.bytes);
      Heard& h = self.heard_[heardAt];
      h.data = f.data;
      h.address = f.address;
      h.checkOk = f.shapeOk && f.checkOk;
      state = State::Command;
      Complete(heardAt);
    } else if (unstuff.bytes.size() > kMaxFrame) {
      self.heard_[heardAt].checkOk = false;
      state = State::Command;
      Complete(heardAt);
    }
    return true;
  }

  bool StepSohPayload() {
    if (in.empty()) return false;
    const uint8_t b = static_cast<uint8_t>(in[0]);
    if (stage == 0) {
      if (b == wire::kSyn || b == '\r' || b == '\n') {
        in.erase(0, 1);
      } else if (b == wire::kSoh) {
        in.erase(0, 1);
        stage = 1;
      } else {
        self.heard_[heardAt].checkOk = false;
        state = State::Command;
        Complete(heardAt);
      }
      return true;
    }
    in.erase(0, 1);
    if (stage == 1) {
      if (unstuff.Take(b, wire::kEot)) {
        stage = 2;
        check.clear();
      } else if (unstuff.bytes.size() > kMaxFrame) {
        self.heard_[heardAt].checkOk = false;
        state = State::Command;
        Complete(heardAt);
      }
      return true;
    }
    // stage 2: the two check bytes, stuffed like the rest.
    if (stuffedCheckDle) {
      stuffedCheckDle = false;
      check.push_back(static_cast<uint8_t>(b - 32));
    } else if (b == wire::kDle) {
      stuffedCheckDle = true;
    } else {
      check.push_back(b);
    }
    if (check.size() == 2) {
      const wire::SohFrame f = wire::DecodeSohFrame(unstuff.bytes, check);
      Heard& h = self.heard_[heardAt];
      h.data = f.data;
      h.checkOk = f.shapeOk && f.checkOk;
      state = State::Command;
      Complete(heardAt);
    }
    return true;
  }
  bool stuffedCheckDle = false;

  bool StepReply() {
    if (in.empty()) return false;
    const uint8_t b = static_cast<uint8_t>(in[0]);
    if (!synAcks) {
      if (b == wire::kAck) {
        in.erase(0, 1);
        Advance();
      } else if (b == wire::kNak) {
        in.erase(0, 1);
        Resend();
      } else if (b == 't') {
        in.erase(0, 1);  // the base station stopped the transfer
        state = State::Command;
      } else if (b == '\r' || b == '\n') {
        in.erase(0, 1);
      } else {
        state = State::Command;  // a new request: this reply is abandoned
      }
      return true;
    }
    if (b == wire::kEot || b == '\r' || b == '\n') {
      in.erase(0, 1);
      return true;
    }
    if (b != wire::kSyn) {
      state = State::Command;
      return true;
    }
    wire::Unstuffer u;
    size_t i = 1;
    while (i < in.size() && u.bytes.size() < 8) u.Take(static_cast<uint8_t>(in[i++]));
    if (u.bytes.size() < 8) return false;
    in.erase(0, i);
    const auto ack = wire::DecodeBlockAck(u.bytes);
    if (!ack || !ack->checkOk) return true;  // garbled: the wait runs on and the block goes again
    if (!ack->ack) {
      Resend();
    } else if (ack->address != units[pos].end && ack->address == units[pos].start) {
      Resend();  // acknowledged, but the base still waits for this block
    } else {
      Advance();
    }
    return true;
  }

  void Process() {
    for (;;) {
      if (self.dropped_) {
        in.clear();
        return;
      }
      bool moved = false;
      switch (state) {
        case State::Command: moved = StepCommand(); break;
        case State::BscFrame: moved = StepBscFrame(); break;
        case State::Records: moved = StepRecords(); break;
        case State::SohPayload: moved = StepSohPayload(); break;
        case State::SynPayload: moved = StepSynPayload(); break;
        case State::Reply: moved = StepReply(); break;
      }
      if (!moved) return;
    }
  }

  void Tick() {
    if (state == State::Reply && acked && !self.dropped_ && now - lastSendMs >= self.cfg_.ackWaitMs) Resend();
    for (auto& e : exts) e->OnTick(self, now);
  }
};

SimLogger::SimLogger(LoggerConfig cfg) : SimLogger(cfg, nullptr) {}

SimLogger::SimLogger(LoggerConfig cfg, std::unique_ptr<MemoryModel> memory)
    : cfg_(std::move(cfg)), family_(FamilyOfModel(cfg_.model)), memory_(std::move(memory)) {
  if (!memory_) {
    Bytes header = cfg_.header.empty() ? Bytes(HeaderSizeOf(family_), 0) : cfg_.header;
    memory_ = std::make_unique<ImageMemory>(std::move(header), cfg_.memory);
  }
  impl_ = std::make_unique<Impl>(*this);
}

SimLogger::~SimLogger() = default;

void SimLogger::Feed(std::string_view bytes, int64_t nowMs) {
  impl_->now = nowMs;
  if (dropped_) return;
  impl_->in.append(bytes);
  if (impl_->in.size() > kMaxPending) impl_->in.erase(0, impl_->in.size() - kMaxPending);
  impl_->Process();
  impl_->Tick();
}

void SimLogger::Tick(int64_t nowMs) {
  impl_->now = nowMs;
  impl_->Tick();
  impl_->Process();
}

std::string SimLogger::TakeOutput() {
  std::string s;
  s.swap(impl_->out);
  return s;
}

int SimLogger::signOffs() const {
  return static_cast<int>(std::count_if(heard_.begin(), heard_.end(),
                                        [](const Heard& h) { return h.what == "BYEBYE-BYE"; }));
}

bool SimLogger::Busy() const { return impl_->state != Impl::State::Command; }

void SimLogger::AddExtension(std::unique_ptr<Extension> ext) { impl_->exts.push_back(std::move(ext)); }

void SimLogger::Say(std::string_view bytes) { impl_->Say(bytes); }

void SimLogger::Record(Heard h) { impl_->Hear(std::move(h)); }

}  // namespace dh::simlog
