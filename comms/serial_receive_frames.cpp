// Frame and block receivers: SOH frames with their printable CRC, SYN blocks with DLE
// stuffing and per-block acknowledgement, and ESC-escaped frames introduced by LF. None
// of them lets a length from the line size a buffer: what does not fit the record it
// would be stored in is refused as a check failure.
#include <algorithm>
#include <cstring>

#include "archive/capture_file.h"
#include "comms/frame_codecs.h"
#include "comms/serial_comms.h"
#include "platform/context.h"

namespace dh {

namespace {

constexpr size_t kSohHeaderLength = 10;  // SOH, two length bytes, '!', "AAAA", CRC
constexpr size_t kSohMinFrame = 12;      // the header and the payload's CRC
constexpr size_t kSohBufferLimit = 16384;
constexpr int kMaxReadsPerTick = 64;  // of up to 32 KiB each

// The frame length of a SOH frame whose first three bytes are given, or 0 when no frame
// of that length can be stored (shorter than its fixed parts, or a payload over 128 bytes).
size_t StorableSohLength(const uint8_t* frame) {
  const size_t length = SohFrameLength(frame[1], frame[2]);
  if (length < kSohMinFrame || length - kSohMinFrame > kSohCaptureMaxData) return 0;
  return length;
}

bool SohFrameChecks(const uint8_t* frame, size_t length) {
  uint8_t crc[2];
  Crc16(frame, 8, crc);
  if (crc[0] != frame[8] || crc[1] != frame[9]) return false;
  const size_t payload = length - kSohMinFrame;
  Crc16(frame + kSohHeaderLength, payload, crc);
  return crc[0] == frame[length - 2] && crc[1] == frame[length - 1];
}

}  // namespace

void CSerialComms::ReceiveSohFrames() {
  bool last = false;
  int reads = 0;
  DrainInput(false, [&](const uint8_t* d, size_t n) {
    WriteCapture(capture2_, d, n);
    stepTicks_ = 0;
    // The bytes of this read are taken apart before the tick gives up the line: the rest
    // waits for the next tick.
    const bool more = ++reads < kMaxReadsPerTick;
    if (last) return more;  // the reply is complete: the rest only drains the port
    // What is kept between reads is at most the start of one storable frame.
    const size_t take = std::min(n, kRxBufferSize - rxFill_);
    std::memcpy(rx_.data() + rxFill_, d, take);
    rxFill_ += take;
    size_t pos = 0;
    while (pos < rxFill_) {
      if (rx_[pos] != kSoh) {
        ++pos;
        continue;
      }
      if (rxFill_ - pos < 3) break;
      const size_t length = StorableSohLength(rx_.data() + pos);
      if (length == 0) {
        result_ = kResultCheck;  // refused; the next SOH may start a good frame
        ++pos;
        continue;
      }
      if (rxFill_ - pos < length) break;
      ProgressStep(4);
      if (rx_[pos + 2] & 0x20) {
        last = true;
        pos = rxFill_;
        break;
      }
      pos += length;
    }
    std::memmove(rx_.data(), rx_.data() + pos, rxFill_ - pos);
    rxFill_ -= pos;
    if (rxFill_ >= kSohBufferLimit) rxFill_ = 0;
    return more;
  });
  if (!last) return;
  NextStep();
  ConvertSohCapture();
}

void CSerialComms::ConvertSohCapture() {
  if (!capture2_.IsOpen() || capture2_.Seek(0, SEEK_SET) != 0) return;
  std::vector<uint8_t> window;
  size_t pos = 0;
  bool eof = false;
  // Makes sure need bytes from pos are in the window; false at the end of the file.
  const auto fill = [&](size_t need) {
    while (window.size() - pos < need && !eof) {
      window.erase(window.begin(), window.begin() + long(pos));
      pos = 0;
      uint8_t chunk[4096];
      const size_t n = capture2_.Read(chunk, sizeof chunk);
      if (n == 0) eof = true;
      window.insert(window.end(), chunk, chunk + n);
    }
    return window.size() - pos >= need;
  };
  while (fill(1)) {
    if (window[pos] != kSoh) {
      ++pos;
      continue;
    }
    if (!fill(3)) break;
    const size_t length = StorableSohLength(window.data() + pos);
    if (length == 0) {
      result_ = kResultCheck;
      ++pos;
      continue;
    }
    if (!fill(length)) break;
    const uint8_t* frame = window.data() + pos;
    if (!SohFrameChecks(frame, length)) {
      result_ = kResultCheck;
      ++pos;
      continue;
    }
    uint8_t record[kSohCaptureRecordSize];
    if (EncodeSohCaptureRecord(frame[2], frame + kSohHeaderLength, length - kSohMinFrame, record))
      WriteCapture(capture1_, record, sizeof record);
    pos += length;
  }
}

void CSerialComms::SendBlockAck(uint8_t character, uint32_t address) {
  if (retryCount_ > 3) return;
  ++retryCount_;
  if (abort_) character = kNak;
  const std::vector<uint8_t> frame = BuildBlockAckFrame(character, address);
  FlushInput();
  WritePort(frame.data(), frame.size(), false);
  FlushInput();
  const uint8_t tail[2] = {kEot, kCr};
  WritePort(tail, sizeof tail, false);
  if (abort_ && retryCount_ > 2)
    ForceStepTimeout();
  else
    stepTicks_ = 0;
}

// One whole SYN block; true when it was the last block of the transfer.
bool CSerialComms::HandleSynBlock() {
  const SynBlockParser& block = transfer_.syn;
  const uint8_t type = block.Type();
  const uint32_t address = block.Address();
  const bool ackEach = blockAckMode_ == 1;
  const bool dataBlock = type == kBlockData || type == kBlockLong || type == kBlockVeryLong;
  if (dataBlock && records_ >= 2 && address != transfer_.expectedBlock && transfer_.expectedBlock != 12) {
    if (int64_t(address) == lastBlockAddress_) {
      if (ackEach) SendBlockAck(kAck, transfer_.expectedBlock);
      result_ = kResultRepeat;
      return false;
    }
    if (byteTotal_ != request_.expectedTotal && address != uint16_t(firstBlockAddress_)) {
      if (ackEach) SendBlockAck(kNak, transfer_.expectedBlock);
      result_ = kResultSequence;
      return false;
    }
  }
  if (!block.CheckOk()) {
    if (ackEach) SendBlockAck(kNak, address);
    result_ = kResultCheck;
    return false;
  }
  retryCount_ = 0;
  if (ackEach) SendBlockAck(kAck, address + block.Count());
  if (type != kBlockLast || result_ == kResultRepeat) result_ = kResultOk;
  if (type == kBlockRestart)
    records_ = 0;
  else
    ++records_;
  byteTotal_ += int32_t(block.Count());
  std::vector<uint8_t> stored;
  if (EncodeCaptureBlock(type, address, block.Data(), block.Count(), stored))
    WriteCapture(capture1_, stored.data(), stored.size());
  if (type != kBlockRestart) {
    lastBlockAddress_ = address;
    transfer_.expectedBlock = address + block.Count();
  }
  ProgressStep(4);
  return type == kBlockLast;
}

void CSerialComms::ReceiveSynBlocks() {
  if (inReceiver_) return;
  inReceiver_ = true;
  const int maxBlocks = 10000;
  int handled = 0;
  bool finished = false;
  size_t& pending = transfer_.pending;  // bytes of rx_ from an earlier call not yet parsed
  // A line that never stops talking still lets the tick return: the rest waits for the next.
  int reads = 0;
  while (!finished && handled < maxBlocks) {
    if (pending == 0) {
      if (++reads > kMaxReadsPerTick) break;
      rxFill_ = 0;
      const long n = ReadPort(rx_.data(), kRxBufferSize, false, false);
      if (n <= 0) break;
      rxFill_ = size_t(n);
      pending = rxFill_;
      if (CheckStepTime(-1) == 0) break;  // no block start for four step time-outs
      if (!abort_) stepTicks_ = 0;
    }
    while (pending > 0 && !finished && handled < maxBlocks) {
      const uint8_t b = rx_[rxFill_ - pending--];
      switch (transfer_.syn.Feed(b)) {
        case SynBlockParser::Event::kStart:
          stepStart_ = Ctx().UtcNow();
          break;
        case SynBlockParser::Event::kRefused:
          // A count larger than any block record: a block that cannot be taken.
          if (blockAckMode_ == 1) SendBlockAck(kNak, transfer_.syn.Address());
          result_ = kResultCheck;
          break;
        case SynBlockParser::Event::kBlock:
          finished = HandleSynBlock();
          ++handled;
          break;
        case SynBlockParser::Event::kNone:
          break;
      }
    }
  }
  if (finished) {
    pending = 0;
    FlushInput();
    NextStep();
  }
  inReceiver_ = false;
}

// Looks for the frame in the receive buffer; true when a frame ended (good or not).
bool CSerialComms::ScanEscFrame() {
  const uint8_t letterByte = uint8_t(request_.leadingByte + 128);
  long& start = transfer_.escStart;
  if (start < 0) {
    size_t at = 0;
    for (;;) {
      const auto* lf = static_cast<const uint8_t*>(std::memchr(rx_.data() + at, kLf, rxFill_ - at));
      if (!lf) {
        rxFill_ = 0;  // nothing here starts a frame
        return false;
      }
      at = size_t(lf - rx_.data());
      if (at + 1 >= rxFill_) break;  // the letter has not come yet
      if (rx_[at + 1] == letterByte) {
        start = 0;
        stepStart_ = Ctx().UtcNow();
        break;
      }
      ++at;  // another frame's LF: skipped
    }
    std::memmove(rx_.data(), rx_.data() + at, rxFill_ - at);
    rxFill_ -= at;
    if (start < 0) return false;
  }
  const auto* cr = static_cast<const uint8_t*>(std::memchr(rx_.data() + 2, kCr, rxFill_ > 2 ? rxFill_ - 2 : 0));
  if (!cr) return false;
  ProgressStep(4);
  // Unescape the letter, payload and check byte in place.
  const size_t end = size_t(cr - rx_.data());
  size_t out = 1;
  for (size_t i = 1; i < end; ++i) {
    uint8_t b = rx_[i];
    if (b == kEsc && i + 1 < end) b = uint8_t(~rx_[++i]);
    rx_[out++] = b;
  }
  // rx_[1] is the letter byte, the last byte the check; the payload lies between.
  bool good = out >= 3;
  if (good) {
    uint8_t sum = 0;
    for (size_t i = 1; i + 1 < out; ++i) sum = uint8_t(sum + rx_[i]);
    good = uint8_t(sum + rx_[out - 1]) == 0;
  }
  if (good) {
    WriteCapture(capture1_, rx_.data() + 2, out - 3);
    result_ = kResultOk;
    retryCount_ = 0;
  } else {
    result_ = kResultCheck;
  }
  rxFill_ = 0;
  start = -1;
  return true;
}

void CSerialComms::ReceiveEscFrame() {
  if (inReceiver_) return;
  inReceiver_ = true;
  bool done = false;
  // A line that never stops talking still lets the tick return: the rest waits for the next.
  for (int reads = 0; reads < kMaxReadsPerTick; ++reads) {
    if (CheckStepTime(-1) == 0) break;  // no frame for four step time-outs
    if (rxFill_ >= kRxBufferSize) {
      // A frame that never ends: it cannot be taken.
      result_ = kResultCheck;
      done = true;
      break;
    }
    const long n = ReadPort(rx_.data() + rxFill_, kRxBufferSize - rxFill_, false, false);
    if (n <= 0) break;
    rxFill_ += size_t(n);
    if (!abort_) stepTicks_ = 0;
    if (ScanEscFrame()) {
      done = true;
      break;
    }
  }
  if (done) {
    transfer_.escStart = -1;
    rxFill_ = 0;
    FlushInput();
    NextStep();
  }
  inReceiver_ = false;
}

}  // namespace dh
