/*
 * Takes SYN blocks apart one received byte at a time and builds the acknowledgement and request
 * frames sent back. Feed collects a block unstuffed; after kBlock the caller reads its fields and
 * asks CheckOk, since Feed does not verify the check bytes itself. Outgoing frames have their
 * check bytes computed first and are stuffed afterwards.
 */
#include "comms/transfer_frames.h"

#include "comms/frame_codecs.h"

namespace dh {

namespace {

bool NeedsDle(uint8_t b) { return b == kEot || b == kCr || b == kDle || b == kSyn; }

void PutStuffed(std::vector<uint8_t>& out, uint8_t b) {
  if (NeedsDle(b)) {
    out.push_back(kDle);
    // CR (13) goes out as 16, 45. None of the four shifted values (36, 45, 48, 54) needs stuffing
    // itself.
    out.push_back(uint8_t(b + 32));
  } else {
    out.push_back(b);
  }
}

}  // namespace

SynBlockParser::Event SynBlockParser::Feed(uint8_t byte) {
  switch (state_) {
    case State::kIdle:
      if (byte == kSyn) state_ = State::kType;
      return Event::kNone;
    case State::kType:
      if (!IsKnownType(byte)) {
        // Not a block after all: the byte may itself start one.
        state_ = State::kIdle;
        // Goes one level deep at most, because the idle state always returns.
        return Feed(byte);
      }
      bytes_.assign(1, byte);
      dlePending_ = false;
      count_ = 0;
      state_ = State::kBody;
      return Event::kStart;
    case State::kBody:
      break;
  }
  // The flag outlives the call, so the second half of a pair may arrive in a later read.
  if (dlePending_) {
    dlePending_ = false;
    byte = uint8_t(byte - 32);
  } else if (byte == kDle) {
    dlePending_ = true;
    return Event::kNone;
  }
  bytes_.push_back(byte);
  const size_t head = HeaderLength();
  // True once per block, when the count is complete. It is low byte first: 0x2C, 0x01 means 300.
  if (bytes_.size() == head) {
    count_ = 0;
    for (size_t i = 0; i < CountWidth(Type()); ++i) count_ |= uint32_t(bytes_[4 + i]) << (8 * i);
    if (count_ > MaxCount(Type())) {
      state_ = State::kIdle;
      return Event::kRefused;
    }
  }
  // With a one-byte count the header is 5 bytes, so a count of 10 completes the block at 17.
  if (bytes_.size() >= head && bytes_.size() == head + count_ + 2) {
    state_ = State::kIdle;
    return Event::kBlock;
  }
  return Event::kNone;
}

uint32_t SynBlockParser::Address() const {
  if (bytes_.size() < 4) return 0;
  return uint32_t(bytes_[1]) | uint32_t(bytes_[2]) << 8 | uint32_t(bytes_[3]) << 16;
}

bool SynBlockParser::CheckOk() const {
  const size_t covered = HeaderLength() + count_;
  // Also guards the reads below when no complete block is held.
  if (bytes_.size() != covered + 2) return false;
  uint8_t first = 0, second = 0;
  FrameCheckBytes(bytes_.data(), covered, first, second, false);
  return first == bytes_[covered] && second == bytes_[covered + 1];
}

std::vector<uint8_t> BuildBlockAckFrame(uint8_t character, uint32_t address) {
  const uint8_t body[6] = {3, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), 1, character};
  uint8_t check[2];
  // The sum covers the plain bytes, matching CheckOk, which works on unstuffed ones.
  FrameCheckBytes(body, sizeof body, check[0], check[1], false);
  std::vector<uint8_t> frame{kSyn};
  for (uint8_t b : body) PutStuffed(frame, b);
  for (uint8_t b : check) PutStuffed(frame, b);
  return frame;
}

std::string BuildHexAddressRequest(uint16_t address, bool crMode) {
  const uint8_t data[3] = {'A', uint8_t(address), uint8_t(address >> 8)};
  return BuildHexRecordTexts(data, sizeof data, false, 0, 0, crMode).front();
}

std::string BuildRequestFrame(const std::vector<uint8_t>& payload) {
  // The checked part: STX, two zero bytes, the length high byte first, the payload.
  std::vector<uint8_t> body{kStx, 0, 0, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  body.insert(body.end(), payload.begin(), payload.end());
  uint8_t check[2];
  FrameCheckBytes(body.data(), body.size(), check[0], check[1], false);
  body.push_back(check[0]);
  body.push_back(check[1]);
  std::vector<uint8_t> frame = {'.', '.', '.', '.', 'V', 'O', 'K', 'B', 'S', 'C', kSyn};
  for (uint8_t b : body) PutStuffed(frame, b);
  // EOT and CR go out unstuffed; stuffing has removed both values from the body, so here they can
  // only mean the end.
  frame.push_back(kEot);
  frame.push_back(kCr);
  return std::string(frame.begin(), frame.end());
}

}  // namespace dh
