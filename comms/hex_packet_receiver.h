// Assembly of the ':' records that loggers send by themselves between calls. Each record
// is hexadecimal text: ':', the data byte count N, a 16-bit address (high byte first), a
// record type, N data bytes and a checksum byte that brings the 8-bit sum of all bytes to
// 0. The first data byte is the packet letter; some letters complete a packet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dh {

class CHexPacketAssembler {
 public:
  // The largest record kept: 33 data bytes and the checksum.
  static constexpr size_t kPacketDataSize = 34;
  static constexpr size_t kMaxDataBytes = kPacketDataSize - 1;
  // Filtered characters held at most (the engine's reception buffer).
  static constexpr size_t kBufferSize = 32768;

  enum class Outcome { kAccepted, kBadSum, kDropped };
  struct Event {
    Outcome outcome;
    uint8_t letter;  // the first data byte of an accepted record; 0 when it has none
    int dataCount;
  };

  // The characters that may still be taken before the buffer is full.
  size_t Room() const { return kBufferSize - buffer_.size(); }
  // Filters the characters (only '0'-'9', 'A'-'F' and ':' are kept; past the room left
  // nothing is) and handles every record that is complete in the buffer, stopping at one
  // that completes a packet; the characters after it wait until that packet is taken.
  // Each record handled adds an event. Feeding no characters handles what is held.
  void Feed(const uint8_t* data, size_t n, std::vector<Event>& events);

  bool PacketComplete() const { return complete_; }
  // The packet of the completing record: its data bytes, letter first, and the checksum.
  const std::array<uint8_t, kPacketDataSize>& PacketData() const { return packet_; }
  int PacketDataCount() const { return packetCount_; }
  uint8_t PacketLetter() const { return packetCount_ > 0 ? packet_[0] : 0; }
  uint16_t LastAddress() const { return lastAddress_; }
  uint32_t BytesReceived() const { return bytesReceived_; }
  size_t Buffered() const { return buffer_.size(); }

  // Forgets the completed packet and keeps the characters read after it.
  void TakePacket();
  // Forgets the buffer and the completed packet (a new reception phase).
  void Reset();

  static bool CompletesPacket(uint8_t letter);

 private:
  // One pass over the buffer's head; false when more characters are needed.
  bool Step(std::vector<Event>& events);
  void DropHead(size_t n) { buffer_.erase(0, n); }

  std::string buffer_;
  std::array<uint8_t, kPacketDataSize> packet_{};
  int packetCount_ = 0;
  bool complete_ = false;
  uint16_t lastAddress_ = 0xFFFF;
  uint32_t bytesReceived_ = 0;
};

}  // namespace dh
