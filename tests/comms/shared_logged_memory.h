// A memory model that serves a logged memory the test keeps, so every simulated logger built
// over it (one a call, say) reads and writes the same memory; the header it gives may be
// changed on the way out.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "tools/sim_logger/logged_memory.h"

namespace dh::test {

class SharedLoggedMemory : public simlog::MemoryModel {
 public:
  using HeaderEdit = std::function<void(simlog::Bytes&)>;
  explicit SharedLoggedMemory(simlog::LoggedMemory& m, HeaderEdit edit = {}) : m_(m), edit_(std::move(edit)) {}
  simlog::Bytes Header(simlog::Family f) override {
    simlog::Bytes h = m_.Header(f);
    if (edit_) edit_(h);
    return h;
  }
  Span Read(uint32_t address, uint32_t length) override { return m_.Read(address, length); }
  Span ReadWhole(const simlog::Bytes& header) override { return m_.ReadWhole(header); }
  std::vector<Segment> ReadSegments(uint32_t address, uint32_t length) override {
    return m_.ReadSegments(address, length);
  }
  void WriteHeader(uint32_t offset, const simlog::Bytes& data) override { m_.WriteHeader(offset, data); }

 private:
  simlog::LoggedMemory& m_;
  HeaderEdit edit_;
};

}  // namespace dh::test
