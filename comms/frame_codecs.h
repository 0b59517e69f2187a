// Byte-level codecs of the logger link: the printable CRC-16 and the SOH frame that
// carries it, Intel-HEX record texts, the two-byte running-sum check of the SYN frames,
// DLE and ESC stuffing and the '_' checksum of command frames.
//
// Builders write into a caller's buffer of a fixed size, as the frame builders of the
// logger protocol hand them over; a frame that would not fit is refused (false or 0) and
// nothing is written past the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dh {

constexpr uint8_t kSoh = 1, kStx = 2, kEtx = 3, kEot = 4, kAck = 6, kLf = 10, kCr = 13, kDle = 16,
                  kNak = 21, kSyn = 22, kCtrlZ = 26, kEsc = 27;

// CRC-16 with the reflected polynomial 0xA001, initial value 0xFFFF, no final complement.
uint16_t Crc16Value(const uint8_t* data, size_t length);
// The same made printable: out[0] from the high byte, out[1] from the low byte, each
// masked to 7 bits and raised by 64 when below 32.
void Crc16(const uint8_t* data, size_t length, uint8_t out[2]);

// SOH frame: SOH, two length bytes, '!', "AAAA", CRC of bytes 0-7, payload, CRC of the
// payload, CR. The 7-bit length field limits a payload to 115 bytes.
constexpr size_t kSohFrameOverhead = 13;
constexpr size_t kSohMaxPayload = 115;
// Appends the frame; returns length + 13, or 0 (nothing appended) for an empty payload
// or one longer than a frame carries.
size_t BuildSohFrame(const uint8_t* payload, size_t length, std::vector<uint8_t>& out);
// Frame length (without its CR) from the two length bytes; 0-12 in the field mean
// 128 x 2^field bytes.
size_t SohFrameLength(uint8_t first, uint8_t second);

// Intel-HEX records of at most 32 data bytes each, upper-case digits, a CR after each in
// CR mode; with endRecord a final ":00000001FF" follows. A leading byte other than 0 goes
// before the data of every record and is counted in the byte count but not in the address.
std::vector<std::string> BuildHexRecordTexts(const uint8_t* data, size_t length, bool endRecord,
                                             uint16_t startAddress, uint8_t leadingByte, bool crMode);

// Running-sum check over the bytes: sum += byte, total += sum (mod 256); first = -(sum +
// total), second = total. With dleAware, a DLE and the byte after it count as one byte
// (that byte - 32).
void FrameCheckBytes(const uint8_t* data, size_t length, uint8_t& first, uint8_t& second, bool dleAware);

// A caller's frame buffer: bytes up to a fixed size.
struct FrameBuffer {
  explicit FrameBuffer(size_t size) : bytes(size, 0) {}
  std::vector<uint8_t> bytes;
  size_t size() const { return bytes.size(); }
};

// Copies data at position, each 4, 13, 16 or 22 as DLE and the byte + 32; count grows by
// the unstuffed length. False (position unchanged) when it would not fit.
bool StuffDleBytes(FrameBuffer& buffer, size_t& position, const uint8_t* data, size_t length, size_t& count);
// The same without stuffing.
bool AppendFrameBytes(FrameBuffer& buffer, size_t& position, const uint8_t* data, size_t length, size_t& count);

// SYN frames: the data starts at offset 11; FinishSynFrame puts the header right before it.
constexpr size_t kSynDataOffset = 11;
size_t AllocSynFrame(FrameBuffer& buffer);  // zeroes the buffer; returns 11
// Appends the '_' padding (one, or ten with longPadding), builds the header (SYN, type
// 128, address 0, the 3-byte count stuffed), the two check bytes stuffed, EOT and CR.
// False when the frame does not fit.
bool FinishSynFrame(FrameBuffer& buffer, size_t endPosition, size_t dataCount, size_t& frameStart,
                    size_t& frameLength, bool longPadding);

// Command frames: EOT first, data from position 1.
size_t AllocCommandFrame(FrameBuffer& buffer);  // returns 1
// Appends '_' and the two's complement of the byte sum of everything before it, '_'
// included; returns length + 2, or 0 when it does not fit.
size_t AppendFrameChecksum(FrameBuffer& buffer, size_t length);

// SOH preamble frames of at most 256 bytes: SYN SYN SYN SYN SOH, two length bytes, data.
constexpr size_t kSohPreambleSize = 256;
constexpr size_t kSohPreambleDataOffset = 7;
size_t AllocSohPreamble(FrameBuffer& buffer);  // sizes the buffer to 256; returns 7
// Adds each byte to a 16-bit sum and copies it, 1, 4, 16 and 22 as DLE and the byte + 32.
bool StuffSohBytes(FrameBuffer& buffer, const uint8_t* data, size_t length, size_t& position, uint16_t& sum);
// Appends '_', the length (count + 1, high byte first) at positions 5 and 6, EOT and the
// two's complement of the sum (low byte first), stuffed. Returns the new position, or 0
// when the frame does not fit.
size_t FinishSohPreambleFrame(FrameBuffer& buffer, size_t position, size_t dataCount, uint16_t sum);

// ESC stuffing: LF, CR and ESC go as ESC and the byte's complement. The running sum, when
// given, has the byte subtracted. Appends to out.
void EscapeByte(std::vector<uint8_t>& out, uint8_t byte, uint8_t* runningSum);

}  // namespace dh
