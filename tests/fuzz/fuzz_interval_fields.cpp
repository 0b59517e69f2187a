// GPRS-unit fields, configuration-reply gains and the answer to a reply on arbitrary bytes:
// a decoded field names a real day after 1970, a gain is a finite float, and an answer is
// never longer than its 155 bytes nor holds a NUL.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messages/config_reply.h"
#include "messages/interval_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  if (const auto f = dh::DecodeGprsUnitField(text)) {
    if (f->time <= 0 || f->values[0] < 0 || f->values[0] > 1) std::abort();
    for (int16_t v : f->values)
      if (v < 0 || v > 255) std::abort();
  }

  if (const auto g = dh::ParseChannelGain(text.c_str(), text.size() < 6 ? text.size() : 6))
    if (!std::isfinite(*g)) std::abort();

  dh::ConfigReply reply{};
  for (size_t i = 0; i < reply.size() && i < size; ++i) reply[i] = char(data[i]);
  for (int state : {dh::kReplyRegistered, dh::kReplyKnown, dh::kReplyClash}) {
    const std::string answer = dh::ConfigAnswerText(reply, state, text.substr(0, 40));
    if (answer.size() > 155 || answer.find('\0') != std::string::npos) std::abort();
    (void)dh::ConfigAnswerNumber(reply, text.substr(0, 30));
  }
  return 0;
}
