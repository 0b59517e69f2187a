// Frames of the data transfers that the receivers take apart and the acknowledgements
// and requests they answer with: SYN blocks (DLE-stuffed, two-byte running-sum check),
// the SYN acknowledgement frame, the Intel-HEX address request and the binary request
// frame. Pure code over bytes; the engine's receiving steps put it on the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/capture_file.h"

namespace dh {

// One SYN block taken off the line byte by byte: SYN, type, 3-byte address, a count of 1,
// 2 (type 64) or 3 (type 128) bytes, the data and two check bytes, every byte after the
// SYN DLE-stuffed. A DLE pair split across reads is unstuffed together because the parser
// keeps the half pair between calls. A count larger than the capture record of its type
// takes is refused before any data is kept, so no count from the line sizes anything.
class SynBlockParser {
 public:
  enum class Event { kNone, kStart, kBlock, kRefused };

  void Reset() {
    state_ = State::kIdle;
    dlePending_ = false;
    bytes_.clear();
  }
  Event Feed(uint8_t byte);

  // The block just completed (valid after kBlock until the next Feed).
  uint8_t Type() const { return bytes_.empty() ? 0 : bytes_[0]; }
  uint32_t Address() const;
  uint32_t Count() const { return count_; }
  const uint8_t* Data() const { return bytes_.data() + HeaderLength(); }
  bool CheckOk() const;

  static bool IsKnownType(uint8_t type) {
    return type == kBlockData || type == kBlockLast || type == kBlockRestart || type == kBlockLong ||
           type == kBlockVeryLong;
  }
  static size_t CountWidth(uint8_t type) { return type == kBlockLong ? 2 : type == kBlockVeryLong ? 3 : 1; }
  // The data a block of the type may carry: what its capture record holds.
  static size_t MaxCount(uint8_t type) { return IsLongBlockType(type) ? kBlockLongData : kBlockShortData; }

 private:
  enum class State { kIdle, kType, kBody };
  size_t HeaderLength() const { return 4 + CountWidth(Type()); }  // type, address, count

  State state_ = State::kIdle;
  bool dlePending_ = false;
  uint32_t count_ = 0;
  std::vector<uint8_t> bytes_;  // unstuffed, from the type on
};

// The acknowledgement of a SYN block: SYN, then {3, address (3 bytes), 1, ACK or NAK, two
// check bytes over those six} DLE-stuffed. The EOT CR that follows goes in a write of its own.
std::vector<uint8_t> BuildBlockAckFrame(uint8_t character, uint32_t address);

// The Intel-HEX address request: a record of count 3, address 0, type 0, data 'A' and the
// address low byte first, with a CR in CR mode.
std::string BuildHexAddressRequest(uint16_t address, bool crMode);

// A binary request frame: "....", "VOKBSC", SYN, then STX, two zero bytes, the payload
// length high byte first, the payload and two check bytes, each of 4, 13, 16 and 22 among
// them sent as DLE and the byte + 32; then EOT CR.
std::string BuildRequestFrame(const std::vector<uint8_t>& payload);

// What the engine's receiving steps keep between reads.
struct TransferReceiveState {
  void Reset() {
    syn.Reset();
    hexText.clear();
    outOfSequenceTaken = false;
    sinceOutOfSequence = 0;
    expectedBlock = 0;
    pending = 0;
    escStart = -1;
  }
  SynBlockParser syn;
  std::string hexText;  // the Intel-HEX record being assembled, as text from its ':'
  bool outOfSequenceTaken = false;
  int sinceOutOfSequence = 0;
  uint32_t expectedBlock = 0;  // where the next SYN block should start
  size_t pending = 0;          // bytes of the receive buffer not yet taken apart
  long escStart = -1;          // start of a matched ESC frame in the receive buffer
};

}  // namespace dh
