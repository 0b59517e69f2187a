// Data-transfer steps: Intel-HEX records sent to a logger and acknowledged record by
// record, and Intel-HEX text received without acknowledgement and converted into
// 42-byte capture records.
#include <algorithm>
#include <cstring>

#include "archive/capture_file.h"
#include "comms/frame_codecs.h"
#include "comms/serial_comms.h"
#include "platform/context.h"

namespace dh {

// Writes the current record over as many ticks as the port needs, with recordSent_ marking how far
// it got. Once it is out, blockAckMode_ 1 leaves the answer to WaitRecordAck and 2 to
// ReceiveHexAck; otherwise the next call sends the next record.
void CSerialComms::SendHexRecord() {
  stepTicks_ = 0;
  if (currentRecord_ >= hexRecords_.size()) {
    NextStep();
    return;
  }
  const std::string& record = hexRecords_[currentRecord_];
  if (recordSent_ == 0) {
    // Done only before the first byte. The flush drops old input, so that a late answer to an
    // earlier record is not taken for this one's.
    if (currentRecord_ + 1 == hexRecords_.size() && record.compare(0, 11, ":00000001FF") == 0)
      blockAckMode_ = 0;  // nothing answers the end record
    else
      FlushInput();
  }
  while (recordSent_ < record.size()) {
    const long w = WritePort(reinterpret_cast<const uint8_t*>(record.data()) + recordSent_,
                            record.size() - recordSent_, progress_);
    if (w <= 0) return;  // the rest goes on the next tick
    recordSent_ += size_t(w);
  }
  recordSent_ = 0;
  if (blockAckMode_ == 1) {
    cur_ = kStepRecordAck;  // in place: the index stays on the send entry
  } else if (blockAckMode_ == 2) {
    cur_ = kStepHexAckRecord;
  } else if (++currentRecord_ >= hexRecords_.size()) {
    NextStep();
  }
}

void CSerialComms::WaitRecordAck() {
  int last = -1;
  uint8_t buf[1];
  if (NextCode() == kStepReceiveHex) {
    // One byte at a time: the logger's data that follows stays in the port.
    while (last < 0 && ReadPort(buf, 1, false, false) == 1)
      if (buf[0] == ack_[0] || buf[0] == nak_[0]) last = buf[0];
  } else {
    last = DrainToLastAckNak();
  }
  if (last < 0) return;
  stepTicks_ = 0;
  // Back to the send step first: if the port takes only part of the record, the next tick goes on
  // sending, and SendHexRecord sets the wait again once all is written.
  cur_ = kStepSendHexRecords;
  if (last == ack_[0]) {
    retryCount_ = 0;
    if (++currentRecord_ >= hexRecords_.size()) {
      NextStep();
      return;
    }
    SendHexRecord();
  } else if (retryCount_ < 4) {
    // The same record goes again, as currentRecord_ has not moved; counted from 0, the fifth NAK
    // in a row sends nothing.
    ++retryCount_;
    SendHexRecord();
  } else {
    cur_ = kStepRecordAck;  // wait for the time-out
  }
}

void CSerialComms::ReceiveHexText() {
  static const char kEndTail[] = "000001FF";  // what follows ":00" in an end record
  bool sawEnd = false;
  DrainInput(false, [&](const uint8_t* d, size_t n) {
    WriteCapture(capture2_, d, n);
    stepTicks_ = 0;
    if (progress_)
      for (size_t i = 0; i < n; ++i)
        if (d[i] == ':') ProgressStep(4);
    if (!sawEnd) {
      const long at = hexEndWatcher_.Feed(d, n);
      if (at >= 0) {
        sawEnd = true;
        // Completes the end record without doubling what this read already held: with n = 20 and
        // at = 16, after is 3 and only "001FF" is added.
        const size_t after = n - size_t(at) - 1;
        if (after < 8) WriteCapture(capture2_, reinterpret_cast<const uint8_t*>(kEndTail) + after, 8 - after);
      }
    }
    return true;  // the step ends once the port is drained
  });
  if (!sawEnd) return;
  NextStep();
  ConvertHexCapture();
}

// Rereads capture2_ from its start and stores the accepted records in capture1_. A refused record
// is skipped and noted in result_, which no later good record clears.
void CSerialComms::ConvertHexCapture() {
  if (!capture2_.IsOpen()) return;
  if (capture2_.Seek(0, SEEK_SET) != 0) return;
  HexRecordAssembler assembler;
  HexTextRecord record;
  bool first = true;
  bool outOfSequenceTaken = false;
  int sinceOutOfSequence = 0;
  std::vector<uint8_t> chunk(4096);
  for (;;) {
    const size_t n = capture2_.Read(chunk.data(), chunk.size());
    if (n == 0) break;
    for (size_t i = 0; i < n; ++i) {
      if (!assembler.Feed(chunk[i], record)) continue;
      if (record.overlong) {
        result_ = kResultCheck;  // longer than any record buffer: refused
        continue;
      }
      const bool endRecord = record.type == kHexEnd;
      const bool checkSequence = !first;
      first = false;
      // After 16 bytes at 0x0100, 0x0110 is expected: 0x0100 is then a repeat, 0x0210 a jump whose
      // low byte fits, and 0x0123 out of sequence.
      if (checkSequence && !endRecord && record.address != expectedAddress_ &&
          record.address != uint16_t(firstBlockAddress_)) {
        if (record.address == uint16_t(previousAddress_)) {
          result_ = kResultRepeat;
          continue;
        }
        const bool lowByteFits = (record.address & 0xFF) == (expectedAddress_ & 0xFF);
        // A further jump needs ten records stored since the last one, the jumped record included.
        // Once the expected total is in, no jump is taken, unlike in HandleAckedHexRecord.
        if (byteTotal_ != request_.expectedTotal && lowByteFits &&
            (!outOfSequenceTaken || sinceOutOfSequence > 9)) {
          outOfSequenceTaken = true;
          sinceOutOfSequence = 0;
        } else {
          result_ = kResultSequence;
          continue;
        }
      }
      if (!record.good) {
        // expectedAddress_ stays where it was, so the next record is still checked against the old
        // value.
        result_ = kResultCheck;
        continue;
      }
      HexCaptureRecord stored;
      stored.count = record.count;
      stored.address = record.address;
      stored.type = record.type;
      stored.data = record.data;
      stored.checksum = record.checksum;
      stored.sum = record.sum;
      uint8_t bytes[kHexCaptureRecordSize];
      if (!EncodeHexCaptureRecord(stored, bytes)) {
        result_ = kResultCheck;
        continue;
      }
      WriteCapture(capture1_, bytes, sizeof bytes);
      ++records_;
      ++sinceOutOfSequence;
      byteTotal_ += record.count;
      previousAddress_ = int16_t(record.address);
      // Wraps at 64 KiB: 16 bytes at 0xFFF0 make 0 the next address.
      expectedAddress_ = uint16_t(record.address + record.count);
    }
  }
}

}  // namespace dh
