// A simulated logger fed in virtual time: Ask brings bytes 10 ms after the last ones and
// returns what the logger said to them; Wait lets time pass.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "tools/sim_logger/sim_logger.h"

namespace dh::test {

struct SimTalk {
  explicit SimTalk(simlog::LoggerConfig cfg, int64_t start = 1000) : log(std::move(cfg)), t(start) {}
  std::string Ask(const std::string& bytes) {
    t += 10;
    log.Feed(bytes, t);
    return log.TakeOutput();
  }
  std::string Wait(int64_t ms) {
    t += ms;
    log.Tick(t);
    return log.TakeOutput();
  }
  simlog::SimLogger log;
  int64_t t;
};

}  // namespace dh::test
