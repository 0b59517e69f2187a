#include "comms/hex_packet_receiver.h"

#include <cstring>

namespace dh {
namespace {

int Nibble(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

uint8_t ByteAt(const std::string& s, size_t i) { return uint8_t(Nibble(s[i]) << 4 | Nibble(s[i + 1])); }

bool Kept(uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == ':'; }

}  // namespace

bool CHexPacketAssembler::CompletesPacket(uint8_t letter) {
  return std::strchr("DGHJLMRdhjlmr", letter) != nullptr && letter != 0;
}

void CHexPacketAssembler::Reset() {
  buffer_.clear();
  TakePacket();
}

void CHexPacketAssembler::Feed(const uint8_t* data, size_t n, std::vector<Event>& events) {
  for (size_t i = 0; i < n && buffer_.size() < kBufferSize; ++i)
    if (Kept(data[i])) buffer_.push_back(char(data[i]));
  // What follows a completed packet stays in the buffer, unassembled until the packet is
  // taken: a logger may send its next request without waiting for the answer.
  while (!complete_ && Step(events)) {
  }
}

void CHexPacketAssembler::TakePacket() {
  complete_ = false;
  packetCount_ = 0;
  packet_.fill(0);
}

bool CHexPacketAssembler::Step(std::vector<Event>& events) {
  const size_t start = buffer_.find(':');
  if (start == std::string::npos) {
    buffer_.clear();
    return false;
  }
  DropHead(start);
  // A ':' before the record is whole starts a new record there: the first was cut off.
  const size_t next = buffer_.find(':', 1);
  const size_t have = next == std::string::npos ? buffer_.size() : next;
  auto dropRecord = [&]() {
    DropHead(next == std::string::npos ? buffer_.size() : next);
    return true;
  };
  if (have < 3) return next != std::string::npos && dropRecord();
  const size_t count = ByteAt(buffer_, 1);
  if (count > kMaxDataBytes) {
    // Longer than any packet: dropped like a record of an unknown type.
    events.push_back({Outcome::kDropped, 0, int(count)});
    return dropRecord();
  }
  if (have >= 9 && (Nibble(buffer_[8]) & 0x0F) > 2) {
    events.push_back({Outcome::kDropped, 0, int(count)});
    return dropRecord();
  }
  const size_t length = 2 * count + 11;
  if (have < length) return next != std::string::npos && dropRecord();

  uint8_t sum = uint8_t(count) + ByteAt(buffer_, 3) + ByteAt(buffer_, 5) + uint8_t(Nibble(buffer_[8]) & 0x0F);
  std::array<uint8_t, kPacketDataSize> data{};
  for (size_t k = 0; k <= count; ++k) {
    data[k] = ByteAt(buffer_, 9 + 2 * k);
    sum = uint8_t(sum + data[k]);
  }
  const uint16_t address = uint16_t(ByteAt(buffer_, 3) << 8 | ByteAt(buffer_, 5));
  DropHead(length);
  if (sum != 0) {
    events.push_back({Outcome::kBadSum, 0, int(count)});
    return true;
  }
  packet_ = data;
  packetCount_ = int(count);
  lastAddress_ = address;
  bytesReceived_ += uint32_t(count);
  const uint8_t letter = count > 0 ? data[0] : 0;
  events.push_back({Outcome::kAccepted, letter, int(count)});
  if (CompletesPacket(letter)) complete_ = true;
  return true;
}

}  // namespace dh
