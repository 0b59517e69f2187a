// Step handlers of the command side: sending text and payloads, waiting for a marker or
// ACK/NAK, modem and PAD replies, list replies and the modem's message listing.
#include <algorithm>
#include <cstring>
#include <memory>

#include "comms/frame_codecs.h"
#include "comms/serial_comms.h"
#include "platform/context.h"

namespace dh {

size_t CSerialComms::DrainInput(bool stripNul, const std::function<bool(const uint8_t*, size_t)>& sink) {
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kReadChunk);
  size_t total = 0;
  for (int reads = 0; reads < kMaxDrainReads; ++reads) {
    const long n = ReadPort(chunk.get(), kReadChunk, false, stripNul);
    if (n <= 0) break;
    total += size_t(n);
    if (!sink(chunk.get(), size_t(n))) break;
  }
  return total;
}

void CSerialComms::SendCommandText() {
  // A text with a break goes in two steps: up to the break, then the rest.
  const size_t end = txSent_ < txBreak_ ? txBreak_ : txLength_;
  while (txSent_ < end) {
    if (interCharMs_ > 0) {
      // A paced character goes when it is due on the clock; until then the step rests
      // and a wake brings it back (other ports and the window go on meanwhile).
      const int64_t now = Ctx().SteadyMs();
      if (charDueMs_ < 0) charDueMs_ = now + interCharMs_;
      if (now < charDueMs_) {
        ScheduleWake(int(charDueMs_ - now));
        return;
      }
    }
    if (int(txSent_) == changeOverCount_) interCharMs_ = delayAfterChangeOverMs_;
    const size_t left = txLength_ - txSent_;
    size_t n = 1;
    if (crMode_ && left == 2 && tx_[txLength_ - 1] == kCr) n = 2;
    if (left == 2) FlushInput();
    const long w = WritePort(tx_.data() + txSent_, n, progress_);
    if (w <= 0) return;  // the driver takes nothing now: the character goes at the next tick
    txSent_ += size_t(w);
    sendOpen_ = true;
    stepTicks_ = 0;
    charDueMs_ = interCharMs_ > 0 ? Ctx().SteadyMs() + interCharMs_ : -1;
  }
  sendOpen_ = false;
  charDueMs_ = -1;
  NextStep();
}

void CSerialComms::SendPayloadChunk() {
  stepTicks_ = 0;
  if (payloadSent_ < payload_.size()) {
    const size_t n = std::min<size_t>(20, payload_.size() - payloadSent_);
    payloadSent_ += size_t(std::max<long>(0, WritePort(payload_.data() + payloadSent_, n, progress_)));
  }
  if (payloadSent_ >= payload_.size()) NextStep();
}

void CSerialComms::WaitForMarker() {
  bool any = false, marker = false;
  DrainInput(false, [&](const uint8_t* d, size_t n) {
    any = true;
    if (std::memchr(d, request_.marker, n)) marker = true;
    return !marker;
  });
  if (!any) return;
  stepTicks_ = 0;
  if (marker) {
    ProgressStep(4);
    result_ = kResultOk;
    NextStep();
  } else {
    result_ = kResultNoMarker;
  }
}

int CSerialComms::DrainToLastAckNak() {
  int last = -1;
  DrainInput(false, [&](const uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (d[i] == ack_[0] || d[i] == nak_[0]) last = d[i];
    return true;
  });
  return last;
}

void CSerialComms::AcceptReply() {
  FlushInput();
  result_ = kResultOk;
  NextStep();
}

void CSerialComms::WaitForAckNak() {
  const int last = DrainToLastAckNak();
  if (last < 0) return;
  stepTicks_ = 0;
  if (last == ack_[0]) {
    result_ = kResultOk;
    NextStep();
  } else {
    result_ = kResultNak;
  }
}

void CSerialComms::PollModemReply() {
  DrainInput(true, [&](const uint8_t* d, size_t n) { return modemReply_.Feed(d, n) < 0; });
  int code = modemReply_.Code();
  // The command itself, without the clearing that may go before it.
  const std::string command(reinterpret_cast<const char*>(tx_.data()) + txBreak_, txLength_ - txBreak_);
  // A hang-up is done whatever the modem says after it.
  if (code > 0 && IsHangUpCommand(command)) code = 0;
  if (code >= 0) noReplyCount_ = 0;
  const int result = ModemReplyResult(code);
  if (result == 0) {
    // Answered by the modem's interpreter: it takes commands, unless this one brought a
    // call up.
    if (MayBringCallUp(command) && code == 1)
      NoteModemMayBeOnline();
    else if (!MayBringCallUp(command))
      modemMayBeOnline_ = false;
    FlushInput();
    result_ = kResultOk;
    stepTicks_ = 0;
    NextStep();
  } else if (result > 0) {
    result_ = result;
    ForceStepTimeout();
  } else if (abort_) {
    ForceStepTimeout();
  }
}

void CSerialComms::PollPadReply() {
  DrainInput(false, [&](const uint8_t* d, size_t n) { return padReply_.Feed(d, n) < 0; });
  const int decision = padReply_.Decision();
  if (decision == 0) {
    AcceptReply();
  } else if (decision > 0) {
    result_ = decision;
    ForceStepTimeout();
  }
}

void CSerialComms::PollListReply() {
  if (listReply_.Matched()) return;
  DrainInput(false, [&](const uint8_t* d, size_t n) {
    const size_t collected = listReply_.Feed(d, n);
    for (size_t i = 0; i < collected; ++i) ProgressStep(4);
    return !listReply_.Matched();
  });
  if (listReply_.Matched()) {
    AcceptReply();
  } else if (abort_) {
    ForceStepTimeout();
  }
}

void CSerialComms::PollMessageList() {
  int code = -1;
  for (;;) {
    // Room for the zero that ends the text.
    const size_t room = kRxBufferSize - 1 - rxFill_;
    const long n = ReadPort(rx_.data() + rxFill_, room, false, true);
    if (n <= 0) break;
    WriteCapture(capture1_, rx_.data() + rxFill_, size_t(n));
    rxFill_ += size_t(n);
    rx_[rxFill_] = 0;
    code = FindListingEndLine(rx_.data(), rxFill_);
    if (code >= 0) break;
    if (rxFill_ > 1000) {
      // Only the tail can still hold the start of an end line.
      std::memmove(rx_.data(), rx_.data() + rxFill_ - 100, 100);
      rxFill_ = 100;
      rx_[rxFill_] = 0;
    }
  }
  const int result = ModemReplyResult(code);
  if (result == 0) {
    AcceptReply();
  } else if (result > 0) {
    result_ = result;
    ForceStepTimeout();
  }
}

}  // namespace dh
