// The logger's side of the wire formats: Intel-HEX records, the two-byte running
// check, DLE stuffing, SYN blocks and the frames the base station sends
// ("....VOKBSC" requests, SYN data frames, SOH-preamble frames, block acks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/sim_logger/sim_logger.h"

namespace dh::simlog::wire {

constexpr uint8_t kSoh = 1, kStx = 2, kEot = 4, kAck = 6, kCr = 13, kDle = 16, kNak = 21, kSyn = 22;

// One Intel-HEX record: ':' count address type data checksum, upper-case
// digits, and a CR when asked.
std::string HexRecord(uint8_t type, uint16_t address, const uint8_t* data, size_t n, bool cr);
inline std::string HexEndRecord(bool cr) { return cr ? ":00000001FF\r" : ":00000001FF"; }

struct HexIn {
  uint8_t type = 0;
  uint16_t address = 0;
  Bytes data;
  bool checkOk = false;
};
// Parses a record at the start of text (text[0] == ':'). Returns the number of
// characters it took, 0 when more are needed, or npos when the text is no
// record (a character that is not a hex digit).
size_t ParseHexRecord(std::string_view text, HexIn& out);

// The running check of the binary frames: sum and total of the running sums,
// both modulo 256; first = -(sum + total), second = total.
void RunningCheck(const uint8_t* data, size_t n, uint8_t& first, uint8_t& second);

// DLE stuffing of the binary frames and SYN blocks: 4, 13, 16 and 22 go as DLE, byte + 32.
void AppendStuffed(std::string& out, uint8_t b);

// A SYN block as the logger sends it: SYN, then stuffed type, address (3),
// count (1, 2 for type 64, 3 for type 128), data and the two check bytes,
// then EOT CR. badCheck spoils the first check byte.
std::string SynBlock(uint8_t type, uint32_t address, const uint8_t* data, size_t n, bool badCheck = false);

// The stuffed part of a frame, gathered up to its end mark: a raw EOT for the
// binary frames (EOT is always stuffed inside).
struct Unstuffer {
  Bytes bytes;
  bool pendingDle = false;
  // Takes one raw byte; true when it was the end mark (end < 0: none).
  bool Take(uint8_t b, int end = -1);
};

// A "....VOKBSC" request after its SYN: STX 0 0 length(2, high first) payload C1 C2.
struct BscFrame {
  Bytes payload;
  bool checkOk = false;
  bool shapeOk = false;  // STX, zeros and length agree with what came
};
BscFrame DecodeBscFrame(const Bytes& unstuffed);

// A SYN data frame after its SYN: type, address (3), count (by type), data, C1 C2.
struct SynFrame {
  uint8_t type = 0;
  uint32_t address = 0;
  Bytes data;
  bool checkOk = false;
  bool shapeOk = false;
};
SynFrame DecodeSynFrame(const Bytes& unstuffed);

// The base station's block acknowledgement after its SYN: 3, address (3), 1,
// ACK or NAK, C1 C2 (eight bytes once unstuffed).
struct BlockAck {
  uint32_t address = 0;
  bool ack = false;
  bool checkOk = false;
};
std::optional<BlockAck> DecodeBlockAck(const Bytes& unstuffed);

// An SOH-preamble frame after SYN SYN SYN SYN SOH, unstuffed (1, 4, 16, 22
// stuffed) up to its raw EOT: length (2, low first) data '_'; then the two
// bytes of its 16-bit check, low first.
struct SohFrame {
  Bytes data;  // without the closing '_'
  bool checkOk = false;
  bool shapeOk = false;
};
SohFrame DecodeSohFrame(const Bytes& beforeEot, const Bytes& check);

}  // namespace dh::simlog::wire
