// Logger records of any stored version as outside input: the first two bytes pick the
// stored version (one of the ten known ones most of the time, any number otherwise), the
// rest is the stored body. A converted record must have the current size and the
// completion's guarantees; a refused one must leave the caller's record untouched.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/logger_record.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

struct Setup {
  Setup() {
    dh::fuzz::UseVirtualTime();
    config = std::make_unique<dh::CConfig>(dh::fuzz::Folder());
    config->SetDefaults();
    dh::SetConfig(config.get());
  }
  std::unique_ptr<dh::CConfig> config;
};

constexpr int kVersions[] = {100, 120, 200, 210, 220, 230, 240, 250, 300, 310};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 2) return 0;
  const int version = data[0] < 200 ? kVersions[data[0] % 10] : int(int8_t(data[1])) * 10;
  const uint8_t* body = data + 2;
  const size_t n = size - 2;

  dh::CLoggerRecord record;
  record.SetU8(4321, 0x5A);
  const int r = dh::UpgradeLoggerRecord(body, n, version, record);
  if (r == dh::kLoggerRecordOk && dh::IsOldLoggerRecordVersion(version)) {
    Check(record.size() == dh::lrec::kSize);
    for (int c = 0; c < dh::kLoggerChannels; ++c) Check(record.U8(dh::lrec::ChannelNameAt(c) + 40) == 0);
    Check(record.F32(dh::lrec::kFlowScaleBase) > 0.0f);
    Check(record.I16(dh::lrec::kValue11578) >= 1 && record.I16(dh::lrec::kValue11580) >= 1);
  } else {
    // Refused, or nothing to convert: the caller's record is as it was.
    Check(record.size() == dh::lrec::kSize && record.U8(4321) == 0x5A && record.U8(4320) == 0);
  }

  // The completion on any current-size bytes.
  dh::CLoggerRecord current(body, n);
  dh::CompleteLoggerRecord(current);
  Check(current.F32(dh::lrec::kFlowScaleBase) > 0.0f);
  return 0;
}
