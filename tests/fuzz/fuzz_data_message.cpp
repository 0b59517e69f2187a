// Data-message headers and configuration blocks from arbitrary bytes: the decoder reads
// only the data it is given, and a block's records, channel values and download chunks
// never lead it astray.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "messages/data_message.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  if (size < 3) return 0;
  // The header decoder over a data field of exactly the given bytes (at most 160).
  const std::vector<uint8_t> field(data + 2, data + 2 + std::min<size_t>(size - 2, 160));
  dh::DataMessageView view{data[0], data[1], field.data(), int(field.size()), 1700000000};
  dh::MessageDataHeader h;
  bool present = false, ok = false;
  int status = 0;
  const int result = dh::DecodeDataMessage(view, h, present, ok, status);
  // A day message names its first channel; an interval message may name none (the caller refuses it).
  if (result == 1 && (status != 1 || h.IntervalSeconds <= 0 || (data[0] <= 7 && h.FirstChannel <= 0))) std::abort();
  dh::GetMessageTime(view, true);

  // A configuration block of the same bytes; chunks decode through the work file when the
  // first byte asks for it.
  const bool chunks = (data[0] & 1) != 0;
  dh::CDataMessageBlock block(data + 1, size - 1, "ABC1234", chunks ? dh::fuzz::Folder() : std::string(), 0);
  for (const auto& c : block.Channels())
    if (!std::isfinite(c.value) || (c.present && c.value == 0.0)) std::abort();
  for (const auto& c : block.Chunks())
    if (c.channel < 0 || c.channel >= dh::CDataMessageBlock::kChannels) std::abort();
  if (block.StreamSampleCount() < 0 || block.OffsetIndex() < 0) std::abort();
  if (block.HasSamples() && block.Samples().size() > size) std::abort();
  return 0;
}
