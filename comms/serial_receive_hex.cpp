// Intel-HEX receivers that talk back: records read from a logger and acknowledged one by
// one (ACK/NAK characters, or address requests that name where to go on from), and the
// logger's own acknowledging records while the base station sends it memory blocks.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/capture_file.h"
#include "comms/frame_codecs.h"
#include "comms/serial_comms.h"
#include "platform/context.h"
#include "platform/serial_port.h"

namespace dh {

namespace {

constexpr int kMaxReadsPerTick = 64;  // a line that never stops talking still lets the tick return

// A tick of the acknowledged download ends after this much input or time; what is left
// in the port waits for the next one.
constexpr size_t kMaxBytesPerTick = kMaxReadsPerTick * CSerialComms::kReadChunk;
constexpr int64_t kMaxReadMsPerTick = kMaxReadsPerTick * 10;

bool IsReplyLetter(uint8_t c) {
  switch (c) {
    case 'H': case 'J': case 'L': case 'M': case 'h': case 'j': case 'l': case 'm': return true;
    default: return false;
  }
}

}  // namespace

void CSerialComms::RequestHexResend(uint16_t address) {
  if (abort_ || retryCount_ > 3) return;
  ++retryCount_;
  stepTicks_ = 0;
  FlushInput();
  const std::string request = BuildHexAddressRequest(address, crMode_ != 0);
  WritePort(reinterpret_cast<const uint8_t*>(request.data()), request.size(), progress_);
}

void CSerialComms::OnHexReceiveTimeout() { RequestHexResend(expectedAddress_); }

// good: ACK (mode 1) or an address request for the address (mode 2); otherwise NAK (mode
// 1) or the address request.
void CSerialComms::AnswerHexRecord(bool good, uint16_t address) {
  if (replyAckMode_ == 1) {
    if (good)
      WritePort(ack_, size_t(ackLength_), false);
    else
      WritePort(nak_, size_t(nakLength_), false);
  } else if (replyAckMode_ == 2) {
    RequestHexResend(address);
  }
}

// A record that repeats the previous one is answered as soon as all but its checksum is
// in, so that the logger goes on without waiting for the rest; it is then dropped.
void CSerialComms::EarlyHexRepeatCheck() {
  const std::string& t = transfer_.hexText;
  if (result_ == kResultRepeat || records_ == 0 || t.size() < 9) return;
  const size_t count = PairToByte(uint8_t(t[1]), uint8_t(t[2]));
  if (count > HexRecordAssembler::kMaxCount || t.size() != count * 2 + 9) return;
  const uint16_t address = uint16_t(PairToByte(uint8_t(t[3]), uint8_t(t[4])) << 8 |
                                    PairToByte(uint8_t(t[5]), uint8_t(t[6])));
  if (address != uint16_t(previousAddress_) || address == expectedAddress_ ||
      address == uint16_t(firstBlockAddress_))
    return;
  AnswerHexRecord(true, expectedAddress_);
  result_ = kResultRepeat;
  hexAssembler_.Reset();
  transfer_.hexText.clear();
}

// One complete record of the acknowledged download; true when it ended the transfer.
bool CSerialComms::HandleAckedHexRecord(const HexTextRecord& record, bool moreInBuffer) {
  const uint8_t mode2Back = replyAckMode_ == 2 ? 1 : 0;
  if (record.overlong) {
    // A count no record holds: refused like a record that failed its check.
    AnswerHexRecord(false, expectedAddress_);
    result_ = kResultCheck;
    return false;
  }
  const bool endRecord = record.type == kHexEnd;
  if (record.type == kHexExtended) {
    if (replyAckMode_ == 1) WritePort(ack_, size_t(ackLength_), false);
    records_ = 0;
    return false;
  }
  if (records_ > 0 && !endRecord && record.address != expectedAddress_ &&
      record.address != uint16_t(firstBlockAddress_)) {
    if (record.address == uint16_t(previousAddress_)) {
      AnswerHexRecord(true, expectedAddress_);
      result_ = kResultRepeat;
      return false;
    }
    const bool lowByteFits = (record.address & 0xFF) == (expectedAddress_ & 0xFF);
    if (byteTotal_ == request_.expectedTotal) {
      // Everything asked for is in: whatever follows is taken as it comes.
    } else if (lowByteFits && (!transfer_.outOfSequenceTaken || transfer_.sinceOutOfSequence > 9)) {
      transfer_.outOfSequenceTaken = true;
      transfer_.sinceOutOfSequence = 0;
    } else {
      AnswerHexRecord(false, expectedAddress_);
      result_ = kResultSequence;
      return false;
    }
  }
  if (!record.good) {
    AnswerHexRecord(false, expectedAddress_);
    result_ = kResultCheck;
    return false;
  }
  retryCount_ = 0;
  if (!moreInBuffer || endRecord) {
    AnswerHexRecord(true, uint16_t(record.address + record.count - mode2Back));
    if (!endRecord || result_ == kResultRepeat) result_ = kResultOk;
  }
  uint8_t bytes[kHexCaptureRecordSize];
  if (EncodeHexTextRecord(record, bytes)) WriteCapture(capture1_, bytes, sizeof bytes);
  ++records_;
  ++transfer_.sinceOutOfSequence;
  byteTotal_ += record.count;
  previousAddress_ = int16_t(record.address);
  expectedAddress_ = uint16_t(record.address + record.count - mode2Back);
  ProgressStep(4);
  return endRecord;
}

void CSerialComms::ReceiveHexRecordsAcked() {
  if (CheckStepTime(-1) == 0) return;  // no record has started for four step time-outs
  // Every read takes what the port holds, and asks for no more than that where the port
  // can tell (a port may wait out its read time for bytes asked for but not there). A
  // record that ends with the bytes read so far is answered only once the port is found to
  // hold no further record: a logger that waits for each answer gets it in the same tick,
  // and one that sends its records back to back is answered once, after the last of them,
  // so that the answer (and the input flush of an address request) never throws away
  // records that were already sent.
  const int64_t tickStart = Ctx().SteadyMs();
  int reads = 0;
  size_t taken = 0;
  std::vector<uint8_t> buffer;
  const auto readMore = [&]() {
    if (reads >= kMaxReadsPerTick || taken >= kMaxBytesPerTick || Ctx().SteadyMs() - tickStart >= kMaxReadMsPerTick)
      return size_t(0);
    const long waiting = PortBytesWaiting();
    if (waiting == 0) return size_t(0);
    const size_t want = waiting > 0 ? std::min(size_t(waiting), kReadChunk) : kReadChunk;
    ++reads;
    const size_t at = buffer.size();
    buffer.resize(at + want);
    const long n = ReadPort(buffer.data() + at, want, false, false);
    buffer.resize(at + size_t(std::max(n, 0L)));
    if (n <= 0) return size_t(0);
    stepTicks_ = 0;
    taken += size_t(n);
    return size_t(n);
  };
  bool ended = false;
  for (size_t i = 0; !ended; ++i) {
    if (i == buffer.size()) {
      buffer.clear();
      i = 0;
      if (readMore() == 0) break;
    }
    const uint8_t c = buffer[i];
    if (c == ':') {
      stepStart_ = Ctx().UtcNow();
      transfer_.hexText.assign(1, ':');
    } else if (!transfer_.hexText.empty() && c != '\r' && c != '\n' &&
               transfer_.hexText.size() < 2 * size_t(HexRecordAssembler::kMaxCount) + 11) {
      transfer_.hexText.push_back(char(c));
    }
    HexTextRecord record;
    if (!hexAssembler_.Feed(c, record)) {
      if (!transfer_.hexText.empty()) EarlyHexRepeatCheck();
      continue;
    }
    transfer_.hexText.clear();
    const auto recordStartAfter = [&](size_t from) {
      return from < buffer.size() && std::memchr(buffer.data() + from, ':', buffer.size() - from) != nullptr;
    };
    bool more = recordStartAfter(i + 1);
    for (size_t from = buffer.size(); !more && readMore() > 0; from = buffer.size()) more = recordStartAfter(from);
    ended = HandleAckedHexRecord(record, more);
  }
  if (!ended) return;
  // The end record: what else the logger sends is not part of the download.
  FlushInput();
  NextStep();
}

void CSerialComms::ReceiveHexAck() {
  // Sending the next record can move on to the reply wait, which polls at once: the bytes
  // of this read are still to be taken apart here first.
  if (inReceiver_) return;
  inReceiver_ = true;
  bool done = false;
  int reads = 0;
  DrainInput(false, [&](const uint8_t* d, size_t n) {
    stepTicks_ = 0;
    for (size_t i = 0; i < n && !done; ++i) {
      HexTextRecord record;
      if (!hexAssembler_.Feed(d[i], record)) continue;
      if (record.overlong) {
        result_ = kResultCheck;
        continue;
      }
      if (record.address != 0 || record.type != kHexData) continue;
      if (!record.good) {
        result_ = kResultCheck;
        continue;
      }
      if (record.data.empty()) continue;
      const uint8_t letter = record.data[0];
      if (letter == 'A' && cur_ == kStepHexAckRecord) {
        if (record.data.size() < 3 || currentRecord_ >= hexRecords_.size()) continue;
        const uint16_t next = uint16_t(record.data[1] | record.data[2] << 8);
        // The logger names the address after the data of the record just sent (the
        // leading byte is not data).
        const long sent = long(hexRecords_[currentRecord_].size()) - (crMode_ ? 14 : 13);
        const uint16_t want = uint16_t(hexStartAddress_ + sent / 2);
        if (next == want) {
          hexStartAddress_ = next;
          retryCount_ = 0;
          cur_ = kStepSendHexRecords;
          if (++currentRecord_ >= hexRecords_.size()) {
            NextStep();  // on to the wait for the reply, which may be in this read already
          } else {
            SendHexRecord();
          }
        } else if (retryCount_ <= 3) {
          ++retryCount_;
          cur_ = kStepSendHexRecords;
          SendHexRecord();
        }
      } else if (IsReplyLetter(letter) && (cur_ == kStepHexAckReply || NextCode() == kStepHexAckReply)) {
        uint8_t bytes[kHexCaptureRecordSize];
        if (EncodeHexTextRecord(record, bytes)) WriteCapture(capture1_, bytes, sizeof bytes);
        ProgressStep(4);
        if (NextCode() == kStepHexAckReply) ++index_;  // the reply is in: no wait for it
        NextStep();
        done = true;
      }
    }
    return !done && ++reads < kMaxReadsPerTick;
  });
  inReceiver_ = false;
}

}  // namespace dh
