// Long messages of GPRS units and the data server: the port's long-message inbox, the
// pending store and the port's reprocess store worked through after each session. Each
// message is matched to its logger by the sender's name and applied in time order: a
// long data message is split into channels and written into the logger's series; a
// configuration block opens and fills a sample stream, writes download chunks, appends
// meter readings and applies channel settings to the logger's record. A message that
// fails waits in a store for a later pass; a store that grows too large is moved aside.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "messages/data_message.h"
#include "messages/ftp2_message.h"
#include "messages/message_processor.h"
#include "messages/message_service.h"
#include "messages/message_steps.h"
#include "messages/store_aside.h"
#include "platform/beside_work.h"

namespace dh {

// A store at or above this size is moved aside to a numbered name.
constexpr int64_t kFtp2StoreLimit = 25000000;
// What a rotated pending store keeps of its newest messages.
constexpr int kFtp2StoreKeep = 2000;
// Header bytes of a long data message.
namespace longmsg {
constexpr size_t kHeaderSize = 80;
constexpr size_t kSeriesStart = 1;   // 6-byte packed time
constexpr size_t kInterval = 7;      // seconds, minutes, hours
constexpr size_t kFirstSample = 16;  // 6-byte packed time
constexpr size_t kChannel = 22;
constexpr size_t kMask = 23;          // 16 bits
constexpr size_t kLoggerKind = 25;
constexpr size_t kThousandths = 26;   // 16 bits
constexpr size_t kGainNumerator = 28;
constexpr size_t kGainDenominator = 30;
constexpr size_t kGains = 32;         // four 16-bit values
constexpr size_t kOffsets = 40;       // four 16-bit values
constexpr size_t kSampleBytes = 64;   // 16 bits
}  // namespace longmsg

// One queued long message. The matched entry is kept by its identity: entries can be freed
// while window messages are pumped, so it is found again when the message is applied.
struct LongMessageNode {
  Ftp2MessageRecord Record;
  int32_t StorePosition = -1;  // in the store it was read from; -1 inbox or removed
  int64_t InboxPosition = -1;  // where an inbox message was read
  int64_t StartSeconds = 0;
  std::string EntryId;
  bool Matched = false;
};

// The work list: oldest StartTime first; a message read later with the time of queued
// ones goes before them, and an exact copy of one of them is dropped. A queue costs about
// the same in any order the messages come in (a store read newest first, a reply in no
// order): the place of a time and a copy are each found without a walk of the list.
class CLongMessageQueue {
 public:
  // 1 queued, 0 dropped as a copy.
  int Queue(LongMessageNode node);
  // In order. Their fields may change, but not their records, and none is added or taken
  // away but through Queue and Clear.
  std::list<LongMessageNode>& Nodes() { return nodes_; }
  const std::list<LongMessageNode>& Nodes() const { return nodes_; }
  size_t Size() const { return nodes_.size(); }
  void Clear();

 private:
  std::list<LongMessageNode> nodes_;
  // Each StartSeconds queued, and the first node with it.
  std::map<int64_t, std::list<LongMessageNode>::iterator> firstOfTime_;
  // The bytes of every queued record (they live in the nodes): an exact copy has the same
  // time, so one look tells a copy.
  std::unordered_set<std::string_view> records_;
};

// The long-data header of a block's download chunk: series start from time A, its end
// from time B, the chunk's interval, first sample, channel, kind, gains and count.
std::array<uint8_t, longmsg::kHeaderSize> ChunkHeader(const CDataMessageBlock& block, const BlockChunk& chunk);

// Decodes the hexadecimal text of a long message after its prefix; nothing when the text
// holds another character (the message is then taken as done).
std::optional<std::vector<uint8_t>> DecodeLongMessageText(const std::string& text);

// True when the configuration asks for channel settings received in messages to be applied.
bool ApplyReceivedChannelSettings();

class CLongMessageProcessor {
 public:
  CLongMessageProcessor(ICommsChannel& channel, IMessageCallList& callList, const MessageSteps& steps);

  // ---- the stores -------------------------------------------------------------------------
  // A store of more than the limit is moved aside to the first free "<path><d>" beside the
  // window thread, on work, whole under the lock every writer of the store takes, and the
  // operator is told of it with the count of messages it holds (messages/store_aside.h):
  // the pending store's trim keeps its newest 2,000 under its name, a rotation moves the
  // whole store and leaves its name free. Either first tells of a store moved aside that a
  // kill left untold. One move of a store at a time: while one is under way, another asked
  // for does nothing. True when that work was started: done then comes on the window thread,
  // from its loop (for the trim, with the record files the window thread wrote for it: a
  // store read empty goes). False when there was nothing to do, or the move ran here (done
  // does not come).
  using TrimDone = std::function<void(const std::set<std::string>& written)>;
  bool TrimFtp2PendingStore(BesideWork& work, TrimDone done);
  // count: the messages a retry left in the store; with none, the store is not moved.
  using RotateDone = std::function<void()>;
  bool RotateFtp2Store(BesideWork& work, const std::string& path, int count, RotateDone done);

  // ---- matching -----------------------------------------------------------------------------
  int QueueLongMessage(CLongMessageQueue& list, const Ftp2MessageRecord& record, int32_t position);
  CallEntry* FindCallEntryForName(const Ftp2MessageRecord& record);

  // ---- applying a message -----------------------------------------------------------------
  // 1 done (applied, or nothing to do), 0 failed (kept for a retry), -1 samples not
  // written (kept for reprocessing).
  int ProcessLongMessage(CallEntry* entry, const std::string& text, const LongMessageNode& node, uint8_t battery,
                         uint8_t signal);
  int ProcessLongDataMessage(CallEntry& entry, const std::vector<uint8_t>& bytes, const uint8_t* header,
                             const LongMessageNode& node, uint8_t battery, uint8_t signal);
  int WriteLongMessageChannel(CallEntry& entry, int channel, const int16_t* samples, int count, const uint8_t* header,
                              const LongMessageNode& node, uint8_t battery, uint8_t signal);
  int OpenSampleStream(CallEntry& entry, const CDataMessageBlock& block);
  int WriteStreamSamples(CallEntry& entry, const CDataMessageBlock& block);
  // Appends one reading to the channel's meter archive ("MeterCh<n>"); a reading at a time
  // the archive holds already, or at time 0 or before, is not added again. 1 when the
  // archive holds the reading.
  int AppendMeterReading(CallEntry& entry, std::vector<uint8_t>& record, int channel, double value, int64_t time);

  CMessageProcessor& Messages() { return messages_; }

 private:
  friend class LongMessagePass;
  CallEntry* EntryOf(const LongMessageNode& node);
  // The trim's and the rotation's work; readEmpty runs on the window thread when a trim read
  // a store that holds no live message.
  bool MoveStoreAside(BesideWork& work, const std::string& path, AsideMove move, std::function<void()> readEmpty,
                      std::function<void()> done);
  LongMessageNode MakeNode(const Ftp2MessageRecord& record, int32_t position);
  int ProcessConfigBlock(CallEntry& entry, const std::vector<uint8_t>& bytes, const LongMessageNode& node,
                         uint8_t battery, uint8_t signal);
  // The writer's own result: 1, 0 (write failed), negative (refused), or -1000 (no writer
  // for the logger kind).
  int WriteChannel(CallEntry& entry, int channel, const int16_t* samples, int count, const uint8_t* header,
                   const LongMessageNode& node, uint8_t battery, uint8_t signal);
  bool Stopped() const { return channel_.StopRequest() != 0; }

  ICommsChannel& channel_;
  IMessageCallList& callList_;
  const MessageSteps& steps_;
  CMessageProcessor messages_;
};

using LongMessagePassDone = MessageSteps::PassDone;
// The passes of a port: its long-message inbox, and the retries of the pending store and of
// the port's reprocess store. Each runs its first slice at once and the rest from the
// window loop, and calls done at its end (see MessageSteps::PassStep).
void StartFtp2InboxPass(ICommsChannel& channel, IMessageCallList& calls, const MessageSteps& steps,
                        LongMessagePassDone done);
void StartFtp2PendingRetry(ICommsChannel& channel, IMessageCallList& calls, const MessageSteps& steps,
                           LongMessagePassDone done);
void StartFtp2ReprocessRetry(ICommsChannel& channel, IMessageCallList& calls, const MessageSteps& steps,
                             LongMessagePassDone done);

// Fills the long-message hooks of the steps.
void InstallLongMessageSteps(MessageSteps& steps, IMessageCallList& callList);

}  // namespace dh
