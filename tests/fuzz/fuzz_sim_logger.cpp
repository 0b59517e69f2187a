// The simulated logger fed whatever a faulty base station might send: any model,
// any bytes in any chunks, time passing. It must neither crash nor grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/sim_logger/sim_logger.h"

using namespace dh::simlog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int kModels[] = {1, 3, 49, 53, 10, 56, 58, 59, 144};
  if (size < 2) return 0;
  LoggerConfig cfg;
  cfg.model = kModels[data[0] % (sizeof kModels / sizeof kModels[0])];
  cfg.replyAck = data[1] & 1;
  cfg.recordAck = (data[1] >> 1) & 1;
  cfg.memory.assign(4096, 0x5A);
  SimLogger log(cfg);
  log.faults().repeatUnit = (data[1] >> 2) & 3;
  log.faults().corruptUnit = (data[1] >> 4) & 3;
  int64_t now = 0;
  size_t said = 0;
  // Each chunk: a length byte (its top bit lets 4 s pass first), then that many bytes.
  for (size_t at = 2; at < size;) {
    const uint8_t head = data[at++];
    if (head & 0x80) {
      now += 4000;
      log.Tick(now);
    }
    const size_t n = std::min<size_t>(head & 0x7F, size - at);
    now += 10;
    log.Feed(std::string_view(reinterpret_cast<const char*>(data + at), n), now);
    at += n;
    said += log.TakeOutput().size();
  }
  // Nothing in the input can make one request answer with more than the memory allows.
  if (said > 64u * 1024 * 1024) __builtin_trap();
  return 0;
}
