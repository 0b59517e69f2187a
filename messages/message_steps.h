// The steps of the message processing that other parts of the message side provide:
// configuration replies, interval messages and alarm checks, GPRS-unit texts, the
// external converter, the message sources, the long messages and the forwarding of
// received messages. Each is a hook; an empty hook does the least harm: it stores nothing,
// reports no success (so the message stays pending) and never marks a message forwarded.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "comms/call_entry.h"
#include "messages/sms_record.h"

namespace dh {

class ICommsChannel;

// Channel scaling received with the samples, set in the logger's record when the writer
// runs (types 0 and 2: gain and offset; 3: gain and the loop value).
struct ReceivedScaling {
  int kind = 0;
  double gain = 0;
  double offset = 0;
};

// An interval message (types 8, 9 and 10) handed to its writer.
struct IntervalMessage {
  std::string sender;
  uint8_t type = 0;
  int64_t firstTime = 0;    // F: the first sample
  int64_t seriesStart = 0;  // S
  int32_t interval = 0;     // I, seconds
  int count = 0;            // n
  int channelIndex = 0;     // c, from 0
  uint16_t gainNumerator = 0;
  uint16_t gainDenominator = 0;
  const int16_t* samples = nullptr;
  // Values for the archive header: 1, battery, 1, signal (types 9 and 10).
  std::array<uint8_t, 4> extras{};
  // When the message was stored, program seconds; 0 when not known. Data said to end
  // more than two days after it are refused.
  int64_t messageTime = 0;
  // Types 9 and 10: scaling to set in the channel's record (saved when it changes it).
  std::optional<ReceivedScaling> scaling;
};

struct MessageSteps {
  // ---- conversion -------------------------------------------------------------------------
  // A configuration reply from any sender: 1 when the message was one and was handled.
  std::function<int(ICommsChannel&, const SmsRecord&)> applyMessageToLogger;
  // Interval message writers: 1 stored (or nothing to store), 0 the archive write failed,
  // a negative value the message's status (negated) when it was refused.
  std::function<int(ICommsChannel&, CallEntry&, const IntervalMessage&)> writeType8Message;
  std::function<int(ICommsChannel&, CallEntry&, const IntervalMessage&)> writeType9Message;
  std::function<int(ICommsChannel&, CallEntry&, const IntervalMessage&)> writeType10Message;
  // A GPRS unit's own text: non-zero when written.
  std::function<int(ICommsChannel&, const SmsRecord&, CallEntry&)> convertGprsUnitText;
  // The alarm check of samples just written: n samples from firstTime at interval.
  std::function<void(ICommsChannel&, CallEntry&, const int16_t* samples, int count, int64_t firstTime,
                     int32_t interval, int channelIndex)>
      checkMessageAlarms;
  // The external converter: the message's status.
  std::function<uint8_t(ICommsChannel&, const SmsRecord&, CallEntry&)> runSmsConverter;

  // ---- sources, by job type ----------------------------------------------------------------
  // A step that waits on the network or the disk does so beside the window thread, on the
  // port's BesideWork (ChannelMessageState::work), and calls done exactly once: at once, or
  // from its work's posted outcome. Meanwhile the window thread is back in its loop.
  using StepDone = std::function<void()>;
  using WaitingStep = std::function<void(ICommsChannel&, StepDone done)>;
  WaitingStep downloadSmsFilesFromFtp;   // 16
  WaitingStep downloadGprsFilesFromFtp;  // 18
  WaitingStep fetchServerMessages;       // 19
  WaitingStep importMessageFolder;       // 21

  // ---- long messages and the data server's request state ------------------------------------
  // A pass over the long messages runs on the window thread a slice at a time, the loop
  // running between slices, and calls done exactly once, at its end, with the record files
  // it wrote (never when the port's channel went meanwhile).
  using PassDone = std::function<void(const std::set<std::string>& written)>;
  using PassStep = std::function<void(ICommsChannel&, PassDone done)>;
  PassStep retryFtp2PendingStore;
  PassStep processFtp2Inbox;
  PassStep retryFtp2ReprocessStore;
  WaitingStep saveServerRequestPending;

  // ---- forwarding ----------------------------------------------------------------------------
  // Job 17: the message's upload file for the FTP sites; job 20: its export for the data
  // server. 1 when written.
  std::function<int(ICommsChannel&, const SmsRecord&)> writeSmsUploadFile;
  std::function<int(ICommsChannel&, const SmsRecord&)> exportMessageForPost;
  WaitingStep uploadSmsFiles;    // job 17, at the end
  WaitingStep postMessageFiles;  // job 20, at the end
};

}  // namespace dh
