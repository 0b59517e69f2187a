// The logger's replies: Intel-HEX records and SYN blocks built from its header
// and memory, shaped by the fault plan, sent at once or one per acknowledgement.
#include <algorithm>

#include "tools/sim_logger/core/session.h"

namespace dh::simlog {

using detail::Long;
using detail::Word;

void SimLogger::Impl::Say(std::string_view b) {
  if (!self.dropped_) out.append(b);
}

size_t SimLogger::Impl::Hear(Heard h) {
  h.atMs = now;
  self.heard_.push_back(std::move(h));
  return self.heard_.size() - 1;
}

void SimLogger::Impl::Complete(size_t at) {
  for (auto& e : exts) e->OnRequest(self, self.heard_[at]);
}

// The plan applies to this request when its letter matches and it has not
// been used up; each request it applies to uses one.
void SimLogger::Impl::ChooseFaults(char letter) {
  FaultPlan& plan = self.faults_;
  if ((plan.onlyFor != 0 && plan.onlyFor != letter) || plan.times == 0) {
    fault = FaultPlan {};
    return;
  }
  fault = plan;
  if (plan.times > 0) --plan.times;
}

// By family unless the configuration says: every family but .VOK40 sends its
// replies a record at a time and acknowledges the records it is sent.
bool SimLogger::Impl::ReplyAck() const {
  if (self.cfg_.replyAck >= 0) return self.cfg_.replyAck != 0;
  return self.family_ != Family::Vok40;
}

bool SimLogger::Impl::RecordAck() const {
  if (self.cfg_.recordAck >= 0) return self.cfg_.recordAck != 0;
  return self.family_ != Family::Vok40;
}

void SimLogger::Impl::AddHexUnits(const Bytes& data, uint32_t address) {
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

void SimLogger::Impl::AddHexEnd() {
  Unit u;
  u.good = u.bad = wire::HexEndRecord(self.cfg_.crAfterRecord);
  u.bad.replace(9, 2, "FE");
  u.number = static_cast<int>(units.size()) + 1;
  units.push_back(std::move(u));
}

void SimLogger::Impl::AddBlock(uint8_t type, uint32_t address, const uint8_t* data, size_t n) {
  Unit u;
  u.start = address;
  u.end = static_cast<uint32_t>(address + n);
  u.good = wire::SynBlock(type, address, data, n);
  u.bad = wire::SynBlock(type, address, data, n, true);
  u.number = static_cast<int>(units.size()) + 1;
  units.push_back(std::move(u));
}

void SimLogger::Impl::AddBlocks(const Bytes& data, uint32_t address, size_t blockSize) {
  for (size_t i = 0; i < data.size(); i += blockSize) {
    const size_t n = std::min(blockSize, data.size() - i);
    AddBlock(n > 255 ? 64 : 0, static_cast<uint32_t>(address + i), data.data() + i, n);
  }
  AddBlock(1, static_cast<uint32_t>(address + data.size()), nullptr, 0);
}

// Repeats and cuts the units as the fault plan says, then sends them all, or
// the first one when each waits for its acknowledgement.
void SimLogger::Impl::StartReply(bool withAcks, bool syn) {
  const FaultPlan& f = fault;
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

void SimLogger::Impl::SendUnit() {
  const Unit& u = units[pos];
  const bool bad = u.number == fault.corruptUnit && !sentOnce[static_cast<size_t>(u.number)];
  sentOnce[static_cast<size_t>(u.number)] = true;
  Say(bad ? u.bad : u.good);
  lastSendMs = now;
  ++sentCount;
  if (fault.dropAfterUnits > 0 && sentCount >= fault.dropAfterUnits) self.dropped_ = true;
}

void SimLogger::Impl::Advance() {
  resends = 0;
  if (++pos >= units.size()) {
    state = State::Command;
    return;
  }
  SendUnit();
}

void SimLogger::Impl::Resend() {
  if (++resends > self.cfg_.maxResends) {
    state = State::Command;  // the logger gives up on this reply
    return;
  }
  SendUnit();
}

void SimLogger::Impl::HeaderReply(Family of) {
  units.clear();
  AddHexUnits(self.memory_->Header(of), 0);
  AddHexEnd();
  StartReply(ReplyAck(), false);
}

// ".VOK10U" and ".VOK40c": the header, then the memory the model gives.
void SimLogger::Impl::ReadAllReply(Family of) {
  units.clear();
  const Bytes h = self.memory_->Header(of);
  AddHexUnits(h, 0);
  const MemoryModel::Span whole = self.memory_->ReadWhole(h);
  AddHexUnits(whole.data, whole.address);
  AddHexEnd();
  StartReply(ReplyAck(), false);
}

void SimLogger::Impl::HexReadReply(const Bytes& params) {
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
  const MemoryModel::Span read = self.memory_->Read(start, length);
  AddHexUnits(read.data, read.address);
  AddHexEnd();
  StartReply(ReplyAck(), false);
}

void SimLogger::Impl::BscReply(const Bytes& data, uint32_t address, size_t blockSize, bool withAcks) {
  units.clear();
  if (self.family_ == Family::BscPaged) {
    const Bytes& p = self.cfg_.pagePrefix;
    AddBlock(0, 0, p.data(), p.size());
  }
  AddBlocks(data, address, blockSize);
  StartReply(withAcks, true);
}

// A memory read of the unpaged block families: a 12-byte lead-in block at address 0,
// then the bytes read, their blocks addressed by their place in the reply (from 12 on),
// not by where they lie in the memory. A memory that answered from elsewhere than asked
// (elsewhere not 0) addresses them from there instead.
void SimLogger::Impl::BscReadReply(const Bytes& data, uint32_t elsewhere, size_t blockSize, bool withAcks) {
  units.clear();
  const Bytes& p = self.cfg_.pagePrefix;
  AddBlock(0, 0, p.data(), p.size());
  AddBlocks(data, elsewhere != 0 ? elsewhere : static_cast<uint32_t>(p.size()), blockSize);
  StartReply(withAcks, true);
}

// A compressed read: the lead-in, then each segment after a restart block (type 5) that
// names its channel and half. Restart blocks take no room in the reply's addresses.
void SimLogger::Impl::BscSegmentReply(const std::vector<MemoryModel::Segment>& segments, size_t blockSize,
                                      bool withAcks) {
  units.clear();
  const Bytes& p = self.cfg_.pagePrefix;
  AddBlock(0, 0, p.data(), p.size());
  uint32_t at = static_cast<uint32_t>(p.size());
  for (const MemoryModel::Segment& s : segments) {
    const uint8_t control[4] = {s.channel, 0, s.half, 0};
    AddBlock(5, at, control, sizeof control);
    for (size_t i = 0; i < s.data.size(); i += blockSize) {
      const size_t n = std::min(blockSize, s.data.size() - i);
      AddBlock(n > 255 ? 64 : 0, at, s.data.data() + i, n);
      at += static_cast<uint32_t>(n);
    }
  }
  AddBlock(1, at, nullptr, 0);
  StartReply(withAcks, true);
}

size_t SimLogger::Impl::PageSize() {
  const Bytes h = self.memory_->Header(Family::BscPaged);
  return !h.empty() && h[0] == 9 ? 4096 : 128;
}

}  // namespace dh::simlog
