/*
 * Turns bytes into the logger's wire formats and decodes what the base station sends. Hex records
 * are parsed straight from text, while the binary decoders expect bytes that have already been
 * through Unstuffer, without their end mark. Each decoder first settles the shape from the length
 * and only then compares the check, so a damaged frame comes back with flags unset rather than as
 * an error. RunningCheck serves both directions and works on unstuffed bytes.
 */
#include "tools/sim_logger/core/wire.h"

namespace dh::simlog::wire {

namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendHexByte(std::string& out, uint8_t b) {
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two hex digits at text[at]; -1 when either is not one.
int HexPair(std::string_view text, size_t at) {
  // Both positions must lie inside text; the callers test the length first.
  const int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

}  // namespace

std::string HexRecord(uint8_t type, uint16_t address, const uint8_t* data, size_t n, bool cr) {
  std::string out = ":";
  // The checksum makes all bytes of the record add up to 0 modulo 256. With no data, address 0 and
  // type 1 the sum is 1, so FF is written. The count field is one byte, so n must not exceed 255.
  uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + (address & 0xFF) + type);
  AppendHexByte(out, static_cast<uint8_t>(n));
  AppendHexByte(out, static_cast<uint8_t>(address >> 8));
  AppendHexByte(out, static_cast<uint8_t>(address & 0xFF));
  AppendHexByte(out, type);
  for (size_t i = 0; i < n; ++i) {
    AppendHexByte(out, data[i]);
    sum = static_cast<uint8_t>(sum + data[i]);
  }
  AppendHexByte(out, static_cast<uint8_t>(-sum));
  if (cr) out += '\r';
  return out;
}

size_t ParseHexRecord(std::string_view text, HexIn& out) {
  // ':' + count, address, type: 9 characters before the data.
  if (text.size() < 3) return 0;
  const int count = HexPair(text, 1);
  if (count < 0) return std::string_view::npos;
  // The colon, eight digits of head and two of checksum make 11; a count of 16 gives 43
  // characters.
  const size_t len = 11 + 2 * static_cast<size_t>(count);
  const size_t have = text.size() < len ? text.size() : len;
  // The digits already here are checked before waiting for the rest, so text that is no record is
  // refused early.
  for (size_t i = 1; i < have; ++i)
    if (HexDigit(text[i]) < 0) return std::string_view::npos;
  if (text.size() < len) return 0;
  uint8_t sum = 0;
  out.data.clear();
  for (size_t i = 1; i + 1 < len; i += 2) {
    const uint8_t b = static_cast<uint8_t>(HexPair(text, i));
    sum = static_cast<uint8_t>(sum + b);
    // With a count of 1, len is 13: i = 9 is the data byte and i = 11 the checksum, which is
    // summed but not stored.
    if (i >= 9 && i < len - 2) out.data.push_back(b);
  }
  out.address = static_cast<uint16_t>(HexPair(text, 3) * 256 + HexPair(text, 5));
  out.type = static_cast<uint8_t>(HexPair(text, 7));
  out.checkOk = sum == 0;
  return len;
}

// For the bytes 1, 2 the sums are 1, 3 and the total 4, giving first = F9 hex and second = 4.
void RunningCheck(const uint8_t* data, size_t n, uint8_t& first, uint8_t& second) {
  uint8_t sum = 0, total = 0;
  for (size_t i = 0; i < n; ++i) {
    sum = static_cast<uint8_t>(sum + data[i]);
    total = static_cast<uint8_t>(total + sum);
  }
  first = static_cast<uint8_t>(-(sum + total));
  second = total;
}

// The shifted values 36, 45, 48 and 54 are none of the four marks, so a raw mark never appears
// inside a block.
void AppendStuffed(std::string& out, uint8_t b) {
  if (b == kEot || b == kCr || b == kDle || b == kSyn) {
    out += static_cast<char>(kDle);
    out += static_cast<char>(b + 32);
  } else {
    out += static_cast<char>(b);
  }
}

std::string SynBlock(uint8_t type, uint32_t address, const uint8_t* data, size_t n, bool badCheck) {
  Bytes body;
  body.push_back(type);
  for (int i = 0; i < 3; ++i) body.push_back(static_cast<uint8_t>(address >> (8 * i)));
  const int countBytes = type == 64 ? 2 : type == 128 ? 3 : 1;
  for (int i = 0; i < countBytes; ++i) body.push_back(static_cast<uint8_t>(n >> (8 * i)));
  body.insert(body.end(), data, data + n);
  // The check covers the body before stuffing; the check bytes are then stuffed along with it.
  uint8_t c1 = 0, c2 = 0;
  RunningCheck(body.data(), body.size(), c1, c2);
  if (badCheck) c1 = static_cast<uint8_t>(c1 + 1);
  body.push_back(c1);
  body.push_back(c2);
  std::string out(1, static_cast<char>(kSyn));
  for (uint8_t b : body) AppendStuffed(out, b);
  out += static_cast<char>(kEot);
  out += static_cast<char>(kCr);
  return out;
}

bool Unstuffer::Take(uint8_t b, int end) {
  // The byte after a DLE is data whatever its value, so this comes before the end test.
  if (pendingDle) {
    pendingDle = false;
    bytes.push_back(static_cast<uint8_t>(b - 32));
    return false;
  }
  if (end >= 0 && b == end) return true;
  if (b == kDle)
    pendingDle = true;
  else
    bytes.push_back(b);
  return false;
}

BscFrame DecodeBscFrame(const Bytes& u) {
  BscFrame f;
  if (u.size() < 7 || u[0] != kStx || u[1] != 0 || u[2] != 0) return f;
  const size_t n = static_cast<size_t>(u[3]) * 256 + u[4];
  // The length must match exactly: a payload of 3 needs 10 bytes.
  if (u.size() != 5 + n + 2) return f;
  f.shapeOk = true;
  f.payload.assign(u.begin() + 5, u.begin() + 5 + static_cast<long>(n));
  uint8_t c1 = 0, c2 = 0;
  RunningCheck(u.data(), 5 + n, c1, c2);
  f.checkOk = c1 == u[5 + n] && c2 == u[6 + n];
  return f;
}

SynFrame DecodeSynFrame(const Bytes& u) {
  SynFrame f;
  if (u.size() < 6) return f;
  f.type = u[0];
  const size_t countBytes = f.type == 64 ? 2 : f.type == 128 ? 3 : 1;
  const size_t head = 4 + countBytes;
  // Until this test passes, the count bytes may reach beyond u.
  if (u.size() < head + 2) return f;
  f.address = u[1] | (u[2] << 8) | (uint32_t(u[3]) << 16);
  size_t n = 0;
  for (size_t i = 0; i < countBytes; ++i) n |= size_t(u[4 + i]) << (8 * i);
  if (u.size() != head + n + 2) return f;
  f.shapeOk = true;
  f.data.assign(u.begin() + static_cast<long>(head), u.begin() + static_cast<long>(head + n));
  uint8_t c1 = 0, c2 = 0;
  RunningCheck(u.data(), head + n, c1, c2);
  f.checkOk = c1 == u[head + n] && c2 == u[head + n + 1];
  return f;
}

std::optional<BlockAck> DecodeBlockAck(const Bytes& u) {
  if (u.size() < 8) return std::nullopt;
  BlockAck a;
  a.address = u[1] | (u[2] << 8) | (uint32_t(u[3]) << 16);
  // This is set even when the check fails, so callers must look at checkOk first.
  a.ack = u[5] == kAck;
  uint8_t c1 = 0, c2 = 0;
  RunningCheck(u.data(), 6, c1, c2);
  a.checkOk = u[0] == 3 && u[4] == 1 && (u[5] == kAck || u[5] == kNak) && c1 == u[6] && c2 == u[7];
  return a;
}

SohFrame DecodeSohFrame(const Bytes& u, const Bytes& check) {
  SohFrame f;
  if (u.size() < 3 || check.size() != 2) return f;
  // Two data bytes give a count of 3 and a u of 5 bytes.
  const size_t count = u[0] | (size_t(u[1]) << 8);  // data bytes and the '_'
  if (count < 1 || u.size() != 2 + count || u.back() != '_') return f;
  f.shapeOk = true;
  f.data.assign(u.begin() + 2, u.end() - 1);
  uint16_t sum = 0;
  for (uint8_t b : u) sum = static_cast<uint16_t>(sum + b);
  const uint16_t sent = static_cast<uint16_t>(check[0] | (check[1] << 8));
  f.checkOk = static_cast<uint16_t>(sum + sent) == 0;
  return f;
}

}  // namespace dh::simlog::wire
