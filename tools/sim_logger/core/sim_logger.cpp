// The public face of the simulated logger; the conversation itself is in
// session_input.cpp and session_reply.cpp.
#include "tools/sim_logger/sim_logger.h"

#include <algorithm>

#include "tools/sim_logger/core/session.h"

namespace dh::simlog {

// Passing a null memory makes the other constructor build an ImageMemory from the header and
// memory bytes in the config.
SimLogger::SimLogger(LoggerConfig cfg) : SimLogger(std::move(cfg), nullptr) {}

SimLogger::SimLogger(LoggerConfig cfg, std::unique_ptr<MemoryModel> memory)
    : cfg_(std::move(cfg)), family_(FamilyOfModel(cfg_.model)), memory_(std::move(memory)) {
  // A memory handed in replaces both cfg_.header and cfg_.memory; those are read only here, with
  // an empty header becoming zeros of the family's size.
  if (!memory_) {
    Bytes header = cfg_.header.empty() ? Bytes(HeaderSizeOf(family_), 0) : cfg_.header;
    memory_ = std::make_unique<ImageMemory>(std::move(header), cfg_.memory);
  }
  impl_ = std::make_unique<Impl>(*this);
}

SimLogger::~SimLogger() = default;

// After a hang-up the clock still moves on but the input is discarded. Otherwise the bytes join
// what is pending, and past kMaxPending the oldest go first.
void SimLogger::Feed(std::string_view bytes, int64_t nowMs) {
  impl_->now = nowMs;
  if (dropped_) return;
  impl_->in.append(bytes);
  if (impl_->in.size() > detail::kMaxPending) impl_->in.erase(0, impl_->in.size() - detail::kMaxPending);
  impl_->Process();
  impl_->Tick();
}

void SimLogger::Tick(int64_t nowMs) {
  impl_->now = nowMs;
  impl_->Tick();
  impl_->Process();
}

// The swap leaves the internal buffer empty, so each byte is handed out once.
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

// The order matters: the faults are chosen for this letter and the old units cleared before the
// data units, then the end unit, are queued and the reply starts.
void SimLogger::ReplyHex(char letter, const Bytes& data, uint32_t address) {
  impl_->ChooseFaults(letter);
  impl_->units.clear();
  impl_->AddHexUnits(data, address);
  impl_->AddHexEnd();
  impl_->StartReply(impl_->ReplyAck(), false);
}

void SimLogger::ReplyBlocks(char letter, const Bytes& data, uint32_t address, size_t blockSize, bool acked) {
  impl_->ChooseFaults(letter);
  impl_->BscReply(data, address, blockSize == 0 ? 128 : blockSize, acked);
}

}  // namespace dh::simlog
