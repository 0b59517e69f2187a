// The work a message port does after each session: fetch new messages by job type, then
// walk the port's inbox and the pending store, match each message to its logger, convert
// data messages into the logger's channel archive, keep every message with its status,
// log and archive it under its sender, and forward it when the entry asks for it.
//
// A processor is made for one run on one channel; what must outlive the run (the logger
// database folder, the seen-message lists) lives in the channel's ChannelMessageState.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "comms/channel_surface.h"
#include "core/record_file.h"
#include "messages/data_message.h"
#include "messages/message_service.h"
#include "messages/message_steps.h"
#include "messages/sender_match.h"
#include "messages/sms_record.h"

namespace dh {

class CSmsStore;

// The channel's current call is the message's entry while its data are written, and the
// one it had before afterwards.
class CurrentCallSwitch {
 public:
  CurrentCallSwitch(ICommsChannel& c, CallEntry& e) : channel_(c), before_(c.GetCurrentCall()) {
    c.SetCurrentCall(&e);
  }
  ~CurrentCallSwitch() { channel_.SetCurrentCall(before_); }
  CurrentCallSwitch(const CurrentCallSwitch&) = delete;
  CurrentCallSwitch& operator=(const CurrentCallSwitch&) = delete;

 private:
  ICommsChannel& channel_;
  CallEntry* before_;
};

// What the decoder reads of a stored record; the data length is bounded by the record's view.
DataMessageView ViewOfRecord(const SmsRecord& record);
// The record's stored time in program seconds.
int64_t RecordTime(const SmsRecord& record);
// 1 for an 8-bit record, or a type-255 text longer than "pqlt" that begins with it.
int IsDataOrGprsMessage(const SmsRecord& record);

// Lets the message text logs read data-message headers and alarm texts.
void InstallMessageLogReaders();

struct ConverterBlock;

// The writer kind of the external converter's channel blocks.
constexpr int kConvertedMessage = 0;

using HalfDay = std::optional<std::array<int16_t, 48>>;

// A half day written whose alarms are checked once the day's store is kept.
struct HalfDayAlarms {
  int channelIndex = 0;
  int64_t firstTime = 0;
  int32_t interval = 0;
  std::array<int16_t, 48> samples{};
};

// The 12-hour halves of one channel of a day message (slots 0-47 and 48-95).
HalfDay TakeFirstHalfDay(bool firstHalfOnly, bool secondHalfOnly, bool endAligned, int count, int multiplier,
                         const int16_t* samples);
HalfDay TakeSecondHalfDay(bool firstHalfOnly, bool secondHalfOnly, bool endAligned, int count, int multiplier,
                          const int16_t* samples);

class CMessageProcessor : public std::enable_shared_from_this<CMessageProcessor> {
 public:
  CMessageProcessor(ICommsChannel& channel, IMessageCallList& callList, const MessageSteps& steps);

  // ---- the run ----------------------------------------------------------------------------
  // The run of a message port's job. Its waits (the sources' network exchanges, the syncs
  // the inbox's marks and the sources' deletes wait on) go on beside the window thread:
  // done comes once the run has ended, at once or from the loop. The processor must be
  // held by a shared pointer; the run keeps it alive until done.
  void ProcessMessageSources(int jobType, int processPending, MessageSteps::StepDone done);
  // The walk of the pending store and the port's inbox. A message leaves the inbox only once
  // its copies are on the disk: the inbox's deletes are kept for ApplyInboxMarks.
  void ProcessSmsStores(int jobType, int processPending);
  // The record stores the walk's kept deletes wait for.
  std::set<std::string> InboxMarkStores() const;
  // Deletes from the inbox the messages whose copies went into no store of failed.
  void ApplyInboxMarks(const std::set<std::string>& failed);

  // ---- matching and work lists ------------------------------------------------------------
  CallEntry* FindCallEntryForSender(const SmsRecord& record);
  int QueueReceivedMessage(const SmsRecord& record, int32_t storePosition);
  int IsRepeatedMessage(const SmsRecord& record);
  const CReceivedMessageQueue& Queue() const { return queue_; }

  // ---- conversion into the archive ----------------------------------------------------------
  uint8_t ProcessMessage(const SmsRecord& message, CallEntry* entry, const std::string& loggerDbFolder);
  uint8_t ConvertDataMessage(const SmsRecord& message, const std::string& loggerDbFolder, CallEntry& entry);
  // 1 when the day's samples and headers are written (or there is nothing to write), 0
  // when the archive did not take them.
  int WriteDayMessage(const std::string& sender, int type, CallEntry& entry, const int16_t* samples, int count,
                      int firstChannel, int secondChannel, const PackedTime& dataTime, bool firstHalfOnly,
                      bool secondHalfOnly, bool endAligned, int firstMultiplier, int secondMultiplier);
  // Both return false when the archive did not take every sample. WriteHalfDays adds the
  // halves whose alarms are to be checked (a half before the series too) to `alarms`.
  bool WriteHalfDays(CallEntry& entry, int channelIndex, const HalfDay& first, const HalfDay& second, int64_t end,
                     std::vector<HalfDayAlarms>& alarms);
  bool PadChannelSamples(CallEntry& entry, char letter, int count, int channelIndex, bool asCounts);
  int CheckSeriesFiles(CallEntry& entry, int channelIndex, char letter);
  void MarkChannelRange(CallEntry& entry, char letter, int64_t start, int count, int channelIndex, bool asCounts);
  // Makes the channel's logger-record work buffer hold the entry's logger record (read from
  // the logger database unless the first 7 characters of the identities agree); non-zero
  // when it does.
  int LoadLoggerRecordFor(const CallEntry& entry);

  // ---- interval messages, GPRS-unit texts and alarm checks ----------------------------------
  // Writes an interval message as type `kind` (8, 9 or 10, or kConvertedMessage: a block of
  // the external converter, whose scaling the caller has set) into the logger's series: 1
  // stored (or nothing to store), 0 the archive write failed, -status when refused.
  int WriteIntervalMessage(int kind, CallEntry& entry, const IntervalMessage& m);
  int WriteType8Message(CallEntry& entry, const IntervalMessage& m) { return WriteIntervalMessage(8, entry, m); }
  int WriteType9Message(CallEntry& entry, const IntervalMessage& m) { return WriteIntervalMessage(9, entry, m); }
  int WriteType10Message(CallEntry& entry, const IntervalMessage& m) { return WriteIntervalMessage(10, entry, m); }
  // A GPRS unit's "pqlt" text: one daily value for each of channels 1-3 per field, all in
  // one store. 0 when the text is none, or when a write failed or the logger's record could
  // not be read (nothing of the text is kept then), else 1: a value refused for its time is
  // skipped, as a field that does not decode is.
  int ConvertGprsUnitText(const SmsRecord& message, CallEntry& entry);
  // Reports the alarms of n samples of channel c; sample k covers the interval ending at
  // firstTime + (k + 1) x interval.
  void CheckMessageAlarms(CallEntry& entry, const int16_t* samples, int n, int64_t firstTime, int32_t interval,
                          int c);
  // The same alarms found now, against the logger record as it is, and reported when the
  // work returned is run (for ArchiveStore::WhenKept: once the samples are kept); an empty
  // function when there are none. The entry must outlive the work.
  std::function<void()> MessageAlarmsRaising(CallEntry& entry, const int16_t* samples, int n, int64_t firstTime,
                                             int32_t interval, int c);
  // Saves channel c's scaling and unit of the work record into the logger database,
  // over the record as it is stored now (an operator's edits of the rest are kept).
  bool SaveWorkLoggerRecord(const CallEntry& entry, int c);

  // ---- the external converter -----------------------------------------------------------------
  // The message's status: 2 while the converter has not run for it (it is started here, never
  // waited for) or could not run; else what its output gives (ReadConverterOutput).
  uint8_t RunSmsConverter(const SmsRecord& message, CallEntry& entry);
  // Stores the converter's output at path: 1 processed (also when it has nothing to store),
  // 2 unreadable, 10 the logger's setup file is missing, 225 a write failed, 3 the logger
  // record could not be read.
  uint8_t ReadConverterOutput(const SmsRecord& message, CallEntry& entry, const std::string& path);
  // When its run has ended: the message, found waiting in the pending store, is finished as
  // a pending pass would (its output stored, then deleted and logged, or its status kept).
  // False when it is not waiting there.
  bool FinishConvertedMessage(const SmsRecord& message, bool killed);
  // Starts the converter for a message that waits for it in the pending store: 1 started,
  // 0 the converter could not be started, -1 the message does not wait there.
  int StartWaitingConversion(const SmsRecord& message);
  // One channel block into the series: its scaling into the logger record (saved when it
  // changed), then its samples from F in the series from S. Results as WriteIntervalMessage.
  int WriteConverterChannel(const std::string& sender, int type, CallEntry& entry, const ConverterBlock& block,
                            int64_t F, int64_t S, int64_t messageTime);

  // The logger database folder of the message work (found once per channel).
  const std::string& LoggerDbFolder();

 private:
  // The entry a queued node was matched to, found again by its identity.
  CallEntry* EntryOf(const ReceivedMessageNode& node);
  uint8_t Outcome(int jobType, SmsRecord& message, CallEntry* entry, bool pendingMessage, bool& changed);
  // pending: the pending store as the walk read it.
  void ProcessNode(int jobType, ReceivedMessageNode& node, int n, int64_t walkStart, CSmsStore& pending);
  // The outcome r of a message of the pending store at `position`, whose record holds the
  // status stored: processed (deleted, logged, the entry's call time moved on to the
  // message's) or kept with its new status. pending is the store object that read the
  // position: where the store was replaced since, the message is found where it is now.
  void FinishPendingMessage(CSmsStore& pending, SmsRecord& message, int64_t position, uint8_t r, CallEntry* entry,
                            int64_t messageTime, bool changed);
  // The time by which a message is ordered and which a pending success gives the entry.
  int64_t MessageTimeOf(const SmsRecord& record, const CallEntry* entry);
  void SetLastGoodCallTime(CallEntry* entry, int64_t time);
  char ArchiveLetter(const CallEntry& entry) const { return channel_.GetArchiveLetter(entry); }

  // The run after its sources, in order; each goes on to the next.
  void AfterSources(int jobType, int processPending, MessageSteps::StepDone done);
  void AfterInboxMarks(int jobType, int processPending, MessageSteps::StepDone done);
  void AfterLongMessages(int jobType, MessageSteps::StepDone done);
  void AfterRequestState(int jobType, MessageSteps::StepDone done);
  void Forward(int jobType, MessageSteps::StepDone done);
  // Runs a long-message pass (then at once when there is none), taking its writes.
  void RunPass(const MessageSteps::PassStep& step, MessageSteps::StepDone then);
  void Finish(int jobType, MessageSteps::StepDone done);

  // An inbox message processed (or kept in the pending store), to be deleted from the inbox
  // once the stores its copies went into are on the disk.
  struct InboxMark {
    SmsRecord record;
    int64_t position = 0;
    std::set<std::string> stores;
    RecordFileIdentity from;  // the inbox file whose place position is
  };
  RecordFileIdentity inboxReadFrom_;  // the inbox file the walk read

  ICommsChannel& channel_;
  IMessageCallList& callList_;
  const MessageSteps& steps_;
  CReceivedMessageQueue queue_;
  std::vector<InboxMark> inboxMarks_;
  // The stores this run put the port's messages into, from their source to their place
  // after processing: what must be on the disk before the source may drop them.
  std::set<std::string> written_;
};

}  // namespace dh
