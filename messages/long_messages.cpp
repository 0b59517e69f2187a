// The long-message pass of a port: its inbox, the pending store and its reprocess store,
// each message applied to its logger in time order.
//
// Nothing read from the inbox is lost: a message leaves the inbox only once it was applied
// or its copy sits, synced, in the pending or reprocess store; what the pass did not come
// to (a failed store write, messages not read before a stop) stays where it was for the
// next pass. Applying a message again writes the same samples at the same places and adds
// no meter reading twice, so a message whose pass was cut short by a crash after it was
// applied is archived once.
#include "messages/long_messages.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "archive/archive_writer.h"
#include "archive/logger_record_saver.h"
#include "archive/meter_archive.h"
#include "comms/archive_books.h"
#include "comms/download_store.h"
#include "comms/hex_codec.h"
#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/number_match.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "core/textfile.h"
#include "messages/config_reply.h"
#include "messages/interval_messages.h"
#include "messages/message_sources.h"
#include "messages/sender_match.h"
#include "messages/store_claims.h"
#include "messages/time_ordered_list.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/folder_sync.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr int kChannels = 16;
constexpr const char kGprsTest[] = "________ GPRS Test";
constexpr size_t kGprsTestLength = sizeof kGprsTest - 1;
constexpr int kNoWriter = -1000;
constexpr int kEventUnknownName = 8;
constexpr int kEventStoreMovedAside = 13;
constexpr int kEventStreamRefused = 14;

std::string SiteIdentity() { return Config().GetRecord().Text(cfg::kSiteIdentity, 20); }

int64_t PackedSeconds(const uint8_t* p) { return CLoggerIdCodec::PackedTimeToSeconds(p); }

void PutPacked(uint8_t* to, int64_t seconds) {
  const PackedTime t = CLoggerIdCodec::SecondsToPackedTime(seconds);
  std::memcpy(to, t.data(), t.size());
}

int32_t HeaderInterval(const uint8_t* h) {
  return int32_t(h[longmsg::kInterval]) + 60 * int32_t(h[longmsg::kInterval + 1]) +
         3600 * int32_t(h[longmsg::kInterval + 2]);
}


}  // namespace

bool ApplyReceivedChannelSettings() { return Config().GetRecord().U8(shellcfg::kApplyReceivedSettings) == 1; }

// ---- the work list -------------------------------------------------------------------------

int CLongMessageQueue::Queue(LongMessageNode node) {
  const std::string_view bytes(reinterpret_cast<const char*>(node.Record.Bytes()), node.Record.Size());
  if (records_.count(bytes)) return 0;
  const int64_t time = node.StartSeconds;
  const auto it = InsertByTime(nodes_, firstOfTime_, time, std::move(node));
  records_.emplace(reinterpret_cast<const char*>(it->Record.Bytes()), it->Record.Size());
  return 1;
}

void CLongMessageQueue::Clear() {
  records_.clear();
  firstOfTime_.clear();
  nodes_.clear();
}

// ---- decoding --------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> DecodeLongMessageText(const std::string& text) {
  size_t from = 0;
  if (!text.empty() && (text[0] == '_' || text.compare(0, 8, "00000000") == 0)) from = 8;
  if (from > text.size()) return std::vector<uint8_t>{};
  std::string digits = text.substr(from);
  for (char& c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    c = char(std::toupper(static_cast<unsigned char>(c)));
  }
  std::vector<uint8_t> bytes(digits.size() / 2);
  CHexCodec::HexToBytes(digits.data(), bytes.size(), bytes.data());
  return bytes;
}

std::array<uint8_t, longmsg::kHeaderSize> ChunkHeader(const CDataMessageBlock& block, const BlockChunk& chunk) {
  std::array<uint8_t, longmsg::kHeaderSize> h{};
  h[0] = 12;
  PutPacked(&h[longmsg::kSeriesStart], block.TimeA());
  PutPacked(&h[10], block.TimeB());
  const std::array<uint8_t, 3> parts = IntervalParts(chunk.interval);
  std::memcpy(&h[longmsg::kInterval], parts.data(), 3);
  PutPacked(&h[longmsg::kFirstSample], chunk.firstTime);
  h[longmsg::kChannel] = uint8_t(chunk.channel + 1);
  h[longmsg::kLoggerKind] = chunk.loggerKind;
  PutU16(&h[longmsg::kMask], chunk.channel >= 0 && chunk.channel < kChannels ? uint16_t(1u << chunk.channel) : 0);
  PutU16(&h[longmsg::kGainNumerator], chunk.gainNumerator);
  PutU16(&h[longmsg::kGainDenominator], chunk.gainDenominator);
  PutU16(&h[longmsg::kSampleBytes], uint16_t(std::min<size_t>(chunk.samples.size(), 0xFFFF)));
  return h;
}

// ---- the processor ---------------------------------------------------------------------------

CLongMessageProcessor::CLongMessageProcessor(ICommsChannel& channel, IMessageCallList& callList,
                                             const MessageSteps& steps)
    : channel_(channel), callList_(callList), steps_(steps), messages_(channel, callList, steps) {}

CallEntry* CLongMessageProcessor::FindCallEntryForName(const Ftp2MessageRecord& record) {
  return dh::FindCallEntryForSender(record.Name(), PhoneDigitsCompared(),
                                    [this](const std::function<bool(const CallEntry&)>& test) {
                                      return callList_.FindEntry(test);
                                    });
}

int CLongMessageProcessor::QueueLongMessage(CLongMessageQueue& list, const Ftp2MessageRecord& record,
                                            int32_t position) {
  return list.Queue(MakeNode(record, position));
}

LongMessageNode CLongMessageProcessor::MakeNode(const Ftp2MessageRecord& record, int32_t position) {
  LongMessageNode node;
  node.Record = record;
  node.StorePosition = position;
  node.StartSeconds = PackedSeconds(record.StartTime());
  if (const CallEntry* entry = FindCallEntryForName(record)) {
    node.EntryId = entry->LoggerId;
    node.Matched = true;
  }
  return node;
}

CallEntry* CLongMessageProcessor::EntryOf(const LongMessageNode& node) {
  return node.Matched ? callList_.FindEntryById(node.EntryId) : nullptr;
}

// ---- the stores --------------------------------------------------------------------------------

// ---- the passes ---------------------------------------------------------------------------------

namespace {
// What a slice of a pass does at most before the window loop runs again.
constexpr int64_t kPassSliceMs = 20;
constexpr int kPassSliceMessages = 64;
}  // namespace

// One pass over the port's inbox, or a retry of a store, run on the window thread a slice
// at a time from its loop: the tick and failover run between slices. A message is read,
// applied or settled whole within a slice, so a slice ends between two messages.
class LongMessagePass : public std::enable_shared_from_this<LongMessagePass> {
 public:
  enum class Kind { kInbox, kPending, kReprocess };

  LongMessagePass(Kind kind, ICommsChannel& channel, IMessageCallList& calls, const MessageSteps& steps,
                  LongMessagePassDone done)
      : kind_(kind),
        proc_(channel, calls, steps),
        alive_(channel.MessageState().alive),
        done_(std::move(done)) {
    const int port = channel.PortSlot();
    if (kind == Kind::kInbox) {
      inbox_ = std::make_unique<CFtp2InboxStore>(SiteIdentity(), port);
      reprocess_ = std::make_unique<CFtp2ReprocessStore>(SiteIdentity(), port);
      pending_ = std::make_unique<CFtp2MessageStore>(kFtp2PendingStoreName);
    } else if (kind == Kind::kPending) {
      store_ = std::make_unique<CFtp2MessageStore>(kFtp2PendingStoreName);
    } else {
      store_ = std::make_unique<CFtp2ReprocessStore>(SiteIdentity(), port);
    }
  }

  // fromLoop: run from the window loop, where the slices keep one batch of adds between
  // them; the first slice runs inside its caller's handler, whose hooks of the pump a kept
  // batch would outlive.
  void Slice(bool fromLoop) {
    if (alive_.expired()) {
      batch_.reset();
      return;
    }
    start_ = Ctx().SteadyMs();
    std::optional<CRecordAddBatch> own;
    if (!fromLoop) {
      own.emplace();
    } else if (!batch_ || !batch_->InUse()) {
      // Another piece of work may have held the one active batch when this one was made.
      batch_.reset();
      batch_ = std::make_unique<CRecordAddBatch>();
    }
    bool finished = false;
    {
      // The copies kept in the pending and reprocess stores go in through one index of each
      // store, read once for the pass and kept over its slices (read again only where the
      // file changed otherwise), not a read of the store for each message or each slice.
      const CRecordFileWrites writes;
      finished = kind_ == Kind::kInbox ? InboxStep() : RetryStep();
      written_.insert(writes.Files().begin(), writes.Files().end());
    }
    if (finished || trimming_ || rotating_) {
      batch_.reset();
      own.reset();
      if (finished) Finish();
      return;
    }
    // Other work and other programs may want the stores until the next slice.
    if (batch_) batch_->LetGo();
    own.reset();
    Ctx().Post([self = shared_from_this()] { self->Slice(true); });
  }

 private:
  enum class Phase { kRead, kCopies, kApply, kEnd };

  void Finish() {
    walk_.reset();
    LongMessagePassDone done = std::move(done_);
    if (done) done(written_);
  }

  // The store this pass works through, claimed for the whole pass: the messages it read are
  // applied by it alone. False when another pass holds it: that one applies what is there,
  // and this one leaves the store (and its end) to it.
  bool ClaimWalk(const std::string& path) {
    walk_ = StoreClaim::Take(StoreClaim::Kind::kWalk, path);
    return walk_ != nullptr;
  }

  bool SliceSpent(int handled) const {
    return handled >= kPassSliceMessages || Ctx().SteadyMs() - start_ >= kPassSliceMs;
  }
  ICommsChannel& Channel() { return proc_.channel_; }
  void Show(const char* format, int text, int a, int b, const std::string& name) {
    char line[200];
    if (b < 0)
      std::snprintf(line, sizeof line, format, Txt(text), a, name.c_str());
    else
      std::snprintf(line, sizeof line, format, Txt(text), a, b, name.c_str());
    Channel().ShowStatusText(line);
  }

  // ---- the inbox ----------------------------------------------------------------------------

  // True when the pass is over.
  bool InboxStep() {
    int handled = 0;
    if (phase_ == Phase::kRead) {
      while (true) {
        if (handled > 0 && SliceSpent(handled)) return false;
        int64_t p;
        if (!reading_) {
          if (!ClaimWalk(inbox_->Path())) return true;
          reading_ = true;
          inbox_->cacheEnabled = 0;
          Channel().ShowStatusText(std::string(Txt(1222)) + " FTP2");
          p = inbox_->LoadAndReadFirst(record_.Bytes(), record_.Size());
        } else {
          p = inbox_->ReadNext(record_.Bytes(), record_.Size());
        }
        if (p < 0) break;
        ++handled;
        Show("%s FTP2: %d %s", 1222, read_, -1, record_.Name());
        LongMessageNode node = proc_.MakeNode(record_, -1);
        node.InboxPosition = p;
        if (!list_.Queue(std::move(node))) copies_.emplace_back(p, record_);
        ++read_;
        if (proc_.Stopped()) {
          whole_ = false;
          break;
        }
      }
      inbox_->Close();
      phase_ = Phase::kCopies;
    }
    if (phase_ == Phase::kCopies) {
      // Copies go at once: the message they copy is still in the inbox.
      for (; copy_ < copies_.size(); ++copy_, ++handled) {
        if (handled > 0 && SliceSpent(handled)) return false;
        const auto& [p, r] = copies_[copy_];
        // Only at its place: the message it copies waits in the inbox to be applied.
        inbox_->MarkDeletedAt(r.Bytes(), r.Size(), p);
      }
      inbox_->Close();
      copies_.clear();
      phase_ = Phase::kApply;
      node_ = list_.Nodes().begin();
    }
    if (phase_ == Phase::kApply) {
      for (; node_ != list_.Nodes().end(); ++node_, ++handled) {
        if (handled > 0 && SliceSpent(handled)) return false;
        ApplyInboxMessage(*node_);
      }
      pending_->Close();
      reprocess_->Close();
      list_.Clear();
      phase_ = Phase::kEnd;
      // The end looks at the whole inbox (and may drop tens of megabytes of it): a slice
      // of its own.
      return false;
    }
    const int port = Channel().PortSlot();
    if (!inboxChecked_) {
      inboxChecked_ = true;
      if (whole_ && storesOk_ && inbox_->DeleteIfEmpty()) MarkFtp2InboxDone(port);
      return false;
    }
    for (const auto& [name, count] : unknown_) proc_.callList_.WriteEventLogCount(port, kEventUnknownName, name, count);
    // A store grown too large is read and cut down beside the window thread: the pass ends
    // when that is done.
    trimming_ = proc_.TrimFtp2PendingStore(work_, [self = shared_from_this()](const std::set<std::string>& written) {
      if (self->alive_.expired()) return;
      self->written_.insert(written.begin(), written.end());
      self->Finish();
    });
    return !trimming_;
  }

  void ApplyInboxMessage(const LongMessageNode& node) {
    ++number_;
    if (proc_.Stopped()) {
      // Not come to: it waits in the pending store rather than in an inbox that is gone.
      Settle(node, pending_.get());
      return;
    }
    Show("%s FTP2: (%d/%d) %s", 1238, number_, read_, node.Record.Name());
    CallEntry* entry = proc_.EntryOf(node);
    if (!entry) {
      ++unknown_[node.Record.Name()];
      Settle(node, pending_.get());
      return;
    }
    const int r = proc_.ProcessLongMessage(entry, node.Record.Text(), node, node.Record.BatteryCondition(),
                                           node.Record.SignalStrength());
    Settle(node, r == -1 ? static_cast<CFtp2MessageStore*>(reprocess_.get()) : r == 0 ? pending_.get() : nullptr);
  }

  // A message leaves the inbox as soon as it was applied, or once its copy in a store is
  // on the disk; a pass cut short does not apply it again.
  void Settle(const LongMessageNode& node, CFtp2MessageStore* keep) {
    const uint8_t* bytes = node.Record.Bytes();
    if (keep) {
      const bool kept = keep->AddOrReplace(bytes, node.Record.Size(), false) == 1;
      keep->Close();
      if (!kept || !keep->Sync()) {
        storesOk_ = false;
        return;
      }
    }
    inbox_->DeleteMatching(bytes, node.Record.Size(), node.InboxPosition);
    inbox_->Close();
  }

  // ---- a store's retry ------------------------------------------------------------------------

  bool RetryStep() {
    CFtp2MessageStore& store = *store_;
    int handled = 0;
    if (phase_ == Phase::kRead) {
      while (true) {
        if (handled > 0 && SliceSpent(handled)) return false;
        int64_t p;
        if (!reading_) {
          if (!ClaimWalk(store.Path())) return true;
          reading_ = true;
          store.cacheEnabled = 0;
          Channel().ShowStatusText(std::string(Txt(1221)) + " FTP2");
          p = store.LoadAndReadFirst(record_.Bytes(), record_.Size());
        } else {
          p = store.ReadNext(record_.Bytes(), record_.Size());
        }
        if (p < 0) break;
        ++handled;
        Show("%s FTP2: %d %s", 1221, left_, -1, record_.Name());
        if (proc_.QueueLongMessage(list_, record_, int32_t(p)))
          ++left_;
        else
          store.MarkDeletedAt(record_.Bytes(), record_.Size(), p);
        if (proc_.Stopped()) break;
      }
      store.Close();
      queued_ = left_;
      phase_ = Phase::kApply;
      node_ = list_.Nodes().begin();
    }
    if (phase_ == Phase::kApply) {
      for (; node_ != list_.Nodes().end(); ++node_, ++handled) {
        if (proc_.Stopped()) break;
        if (handled > 0 && SliceSpent(handled)) return false;
        LongMessageNode& node = *node_;
        Show("%s FTP2: (%d/%d) %s", 1238, ++number_, queued_, node.Record.Name());
        CallEntry* entry = proc_.EntryOf(node);
        if (!entry || proc_.ProcessLongMessage(entry, node.Record.Text(), node, node.Record.BatteryCondition(),
                                               node.Record.SignalStrength()) < 1)
          continue;
        --left_;
        if (node.StorePosition >= 0) {
          store.DeleteMatching(node.Record.Bytes(), node.Record.Size(), node.StorePosition);
          node.StorePosition = -1;
        }
      }
      store.Close();
      list_.Clear();
      phase_ = Phase::kEnd;
      // The end looks at the whole store: a slice of its own.
      return false;
    }
    store.Close();
    // A store still too large is moved aside beside the window thread (and one a kill left
    // untold is told): the pass ends when that is done. Only a store that holds nothing live
    // goes, after that: a message stored meanwhile keeps it.
    rotating_ = proc_.RotateFtp2Store(work_, store.Path(), left_, [self = shared_from_this()] {
      if (self->alive_.expired()) return;
      if (self->left_ == 0) self->DeleteIfEmpty();
      self->Finish();
    });
    if (!rotating_ && left_ == 0) store.DeleteIfEmpty();
    return !rotating_;
  }

  void DeleteIfEmpty() {
    const CRecordFileWrites writes;
    store_->DeleteIfEmpty();
    written_.insert(writes.Files().begin(), writes.Files().end());
  }

  const Kind kind_;
  CLongMessageProcessor proc_;
  std::weak_ptr<const bool> alive_;
  LongMessagePassDone done_;
  std::set<std::string> written_;
  int64_t start_ = 0;

  std::unique_ptr<CFtp2InboxStore> inbox_;
  std::unique_ptr<CFtp2ReprocessStore> reprocess_;
  std::unique_ptr<CFtp2MessageStore> pending_;
  std::unique_ptr<CFtp2MessageStore> store_;  // the store a retry works through

  Phase phase_ = Phase::kRead;
  bool reading_ = false;
  Ftp2MessageRecord record_;
  CLongMessageQueue list_;
  std::list<LongMessageNode>::iterator node_;
  std::vector<std::pair<int64_t, Ftp2MessageRecord>> copies_;
  size_t copy_ = 0;
  int read_ = 0;     // inbox: messages read
  int number_ = 0;   // the message being applied, from 1
  int left_ = 0;     // retry: messages queued and not yet applied
  int queued_ = 0;   // retry: messages queued
  bool whole_ = true;
  bool storesOk_ = true;
  bool inboxChecked_ = false;
  std::map<std::string, int> unknown_;
  bool trimming_ = false;  // the pending store's trim is out beside the window thread
  bool rotating_ = false;  // the retried store is being moved aside beside it
  BesideWork work_;
  // Kept over the slices run from the loop: each store is read once for its index.
  std::unique_ptr<CRecordAddBatch> batch_;
  std::shared_ptr<StoreClaim> walk_;
};

namespace {

void StartPass(LongMessagePass::Kind kind, ICommsChannel& channel, IMessageCallList& calls,
               const MessageSteps& steps, LongMessagePassDone done) {
  auto pass = std::make_shared<LongMessagePass>(kind, channel, calls, steps, std::move(done));
  // The first slice runs at once, as the steps before it did; the rest from the loop.
  pass->Slice(false);
}

}  // namespace

void StartFtp2InboxPass(ICommsChannel& channel, IMessageCallList& calls, const MessageSteps& steps,
                        LongMessagePassDone done) {
  StartPass(LongMessagePass::Kind::kInbox, channel, calls, steps, std::move(done));
}

void StartFtp2PendingRetry(ICommsChannel& channel, IMessageCallList& calls, const MessageSteps& steps,
                           LongMessagePassDone done) {
  StartPass(LongMessagePass::Kind::kPending, channel, calls, steps, std::move(done));
}

void StartFtp2ReprocessRetry(ICommsChannel& channel, IMessageCallList& calls, const MessageSteps& steps,
                             LongMessagePassDone done) {
  StartPass(LongMessagePass::Kind::kReprocess, channel, calls, steps, std::move(done));
}

namespace {

// Beside the window thread, a store's lock another writer holds is tried again every 10 ms
// for about 250 ms before the move waits for the next pass.
constexpr int kBesideLockTries = 25;

// Runs fn beside the window thread on work, or here when no thread is to be had, where a
// held lock is tried once and never waited for; then done, on the window thread.
template <class R>
void RunBeside(BesideWork& work, const std::function<R(const BesideStop&, int tries)>& fn,
               std::function<void(R&)> done) {
  if (work.Start<R>([fn](const BesideStop& stop) { return fn(stop, kBesideLockTries); }, done)) return;
  const BesideStop never;
  R out = fn(never, 1);
  done(out);
}

void SayMoveFolderNotSynced(const std::string& systemPath, int error) {
  if (error != 0) SayFolderNotSynced(FolderPart(systemPath), "message stores there were written", error);
}

}  // namespace

bool CLongMessageProcessor::MoveStoreAside(BesideWork& work, const std::string& path, AsideMove how,
                                           std::function<void()> readEmpty, std::function<void()> done) {
  const std::string system = ResolvePath(path);
  const bool tooLarge = how != AsideMove::kNone && IsFileTooLarge(path);
  if (!tooLarge && !HasUntoldMoves(system)) return false;
  // One move of a store at a time: a move under way tells what it moves.
  std::shared_ptr<StoreClaim> claim = StoreClaim::Take(StoreClaim::Kind::kMoveAside, system);
  if (!claim) return false;
  if (tooLarge) channel_.ShowStatusText(Txt(1253));
  const int port = channel_.PortSlot();
  IMessageCallList* calls = &callList_;
  std::weak_ptr<const bool> alive = channel_.MessageState().alive;
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  // On the window thread, once the store was moved whole under its lock: the operator is
  // told of each store moved aside (and of any a kill left untold), then they leave the list
  // of moves not yet told. A kill before that tells them again at the next pass.
  auto told = [&work, alive, finish, calls, port, path, system, claim, readEmpty](AsideOutcome& out) {
    if (alive.expired()) return;
    SayMoveFolderNotSynced(system, out.folderError);
    if (out.readEmpty && readEmpty) readEmpty();
    auto end = [finish] {
      if (!*finish) return;
      auto last = std::move(*finish);
      *finish = nullptr;
      last();
    };
    if (out.tell.empty()) return end();
    for (const AsideWord& w : out.tell)
      calls->WriteEventLogCount(port, kEventStoreMovedAside, path + std::to_string(w.number), w.count);
    const std::vector<AsideWord> words = out.tell;
    RunBeside<int>(
        work, [system, words](const BesideStop&, int) { return ForgetToldMovesBeside(system, words); },
        [alive, system, end, claim](int& folderError) {
          if (alive.expired()) return;
          SayMoveFolderNotSynced(system, folderError);
          end();
        });
  };
  auto first = [system, how](const BesideStop& stop, int tries) { return MoveStoreAsideBeside(system, how, stop, tries); };
  if (work.Start<AsideOutcome>([first](const BesideStop& stop) { return first(stop, kBesideLockTries); }, told))
    return true;
  // No thread to be had: the move runs here, trying the lock once, and the pass goes on when
  // it returns (done does not come).
  *finish = nullptr;
  const BesideStop never;
  AsideOutcome out = first(never, 1);
  told(out);
  return false;
}

bool CLongMessageProcessor::TrimFtp2PendingStore(BesideWork& work, TrimDone done) {
  const std::string path = CFtp2MessageStore(kFtp2PendingStoreName).Path();
  auto written = std::make_shared<std::set<std::string>>();
  // A store read empty goes, when it still holds nothing live.
  auto readEmpty = [written] {
    const CRecordFileWrites writes;
    CFtp2MessageStore(kFtp2PendingStoreName).DeleteIfEmpty();
    written->insert(writes.Files().begin(), writes.Files().end());
  };
  return MoveStoreAside(work, path, AsideMove::kTrim, readEmpty, [written, done = std::move(done)] {
    if (done) done(*written);
  });
}

bool CLongMessageProcessor::RotateFtp2Store(BesideWork& work, const std::string& path, int count, RotateDone done) {
  return MoveStoreAside(work, path, count > 0 ? AsideMove::kRotate : AsideMove::kNone, nullptr, std::move(done));
}

// ---- applying one message ---------------------------------------------------------------------

int CLongMessageProcessor::ProcessLongMessage(CallEntry* entry, const std::string& text, const LongMessageNode& node,
                                              uint8_t battery, uint8_t signal) {
  if (text.size() > kGprsTestLength && text.compare(0, kGprsTestLength, kGprsTest) == 0) return 1;
  if (!entry || text.empty()) return 0;
  if (text.size() <= 8) return 1;
  const std::optional<std::vector<uint8_t>> bytes = DecodeLongMessageText(text);
  if (!bytes || bytes->empty()) return 1;
  switch ((*bytes)[0]) {
    case 12: {
      if (bytes->size() <= longmsg::kHeaderSize) return 1;
      std::array<uint8_t, longmsg::kHeaderSize> header;
      std::copy_n(bytes->begin(), header.size(), header.begin());
      // The count the header states, but never past the bytes the message holds.
      const size_t present = bytes->size() - longmsg::kHeaderSize;
      const size_t stated = GetU16(&header[longmsg::kSampleBytes]);
      PutU16(&header[longmsg::kSampleBytes], uint16_t(std::min(stated, present)));
      return ProcessLongDataMessage(*entry, *bytes, header.data(), node, battery, signal) == 1 ? 1 : 0;
    }
    case 13: return ProcessConfigBlock(*entry, *bytes, node, battery, signal);
    default: return 1;
  }
}

int CLongMessageProcessor::ProcessLongDataMessage(CallEntry& entry, const std::vector<uint8_t>& bytes,
                                                  const uint8_t* header, const LongMessageNode& node, uint8_t battery,
                                                  uint8_t signal) {
  const uint16_t mask = GetU16(header + longmsg::kMask);
  const int channels = std::popcount(mask);
  const size_t sampleBytes = std::min<size_t>(GetU16(header + longmsg::kSampleBytes),
                                              bytes.size() > longmsg::kHeaderSize ? bytes.size() - longmsg::kHeaderSize : 0);
  if (channels == 0) return 0;
  const int perChannel = int(sampleBytes / size_t(channels) / 2);
  if (perChannel == 0) return 0;
  std::vector<std::vector<int16_t>> lists(size_t(channels), std::vector<int16_t>(size_t(perChannel), 0));
  const uint8_t* samples = bytes.data() + longmsg::kHeaderSize;
  for (int k = 0; k < perChannel; ++k)
    for (int i = 0; i < channels; ++i)
      lists[size_t(i)][size_t(k)] = GetI16(samples + 2 * (size_t(k) * size_t(channels) + size_t(i)));
  // Every channel must be written: the message is applied again whole when one was not.
  // Its channels go into the set as one store, so a channel not written (a write that
  // fails, samples refused) sets back those before it too: the message waits with nothing
  // of it kept, and the pass that stores it whole writes, logs and raises each channel's
  // samples once.
  const std::string what = "The long data message of logger " + entry.LoggerId;
  ArchiveStore whole;
  if (!BeginArchiveSetStore(whole, what)) return 0;
  int i = 0;
  for (int c = 0; c < kChannels; ++c) {
    if (!(mask & (1u << c))) continue;
    if (WriteLongMessageChannel(entry, c, lists[size_t(i)].data(), perChannel, header, node, battery, signal) != 1) {
      whole.Abandon();
      return 0;
    }
    ++i;
  }
  return FinishArchiveSetStore(whole, true, what, entry.LoggerFolder) ? 1 : 0;
}

int CLongMessageProcessor::WriteLongMessageChannel(CallEntry& entry, int channel, const int16_t* samples, int count,
                                                   const uint8_t* header, const LongMessageNode& node, uint8_t battery,
                                                   uint8_t signal) {
  const int r = WriteChannel(entry, channel, samples, count, header, node, battery, signal);
  return r == 1 ? 1 : 0;
}

int CLongMessageProcessor::WriteChannel(CallEntry& entry, int channel, const int16_t* samples, int count,
                                        const uint8_t* header, const LongMessageNode& node, uint8_t battery,
                                        uint8_t signal) {
  if (channel < 0 || channel >= kChannels) return kNoWriter;
  const int kind = header[longmsg::kLoggerKind];
  // The gain index: loggers of kind 2, and channels from 4 on of kind 1, share the four
  // scaling slots; their thousandths bit is the one four places lower.
  int index = channel, bit = channel;
  if ((kind == 1 && channel >= 4) || kind == 2) {
    index = channel % 4;
    if (channel >= 4) bit = channel - 4;
  }
  const bool thousandths = (GetU16(header + longmsg::kThousandths) >> bit) & 1u;
  const double unit = thousandths ? 0.001 : 0.1;
  IntervalMessage m;
  // Only four scaling slots are sent: a channel outside them takes none.
  if (index < 4 && ApplyReceivedChannelSettings()) {
    const double gain = GetI16(header + longmsg::kGains + 2 * size_t(index)) * unit;
    const double offset = GetI16(header + longmsg::kOffsets + 2 * size_t(index)) * unit;
    if (gain != 0) m.scaling = ReceivedScaling{thousandths ? 2 : 0, gain, offset};
  }
  m.gainNumerator = thousandths ? 1 : GetU16(header + longmsg::kGainNumerator);
  m.gainDenominator = thousandths ? 1 : GetU16(header + longmsg::kGainDenominator);

  const int64_t F = PackedSeconds(header + longmsg::kFirstSample);
  const int64_t S = PackedSeconds(header + longmsg::kSeriesStart);
  const int32_t interval = HeaderInterval(header);
  if (interval <= 0 || !samples || count <= 0 || F < S) return 1;
  m.sender = node.Record.Name();
  m.type = 12;
  m.firstTime = F;
  m.seriesStart = S;
  m.interval = interval;
  m.count = count;
  m.channelIndex = channel;
  m.samples = samples;
  m.extras = {1, battery, 1, signal};
  m.messageTime = Config().GetTimeStamp();
  switch (kind) {
    case 0:
    case 1:
    case 2: return messages_.WriteType9Message(entry, m);
    case 3:
    case 128:
    case 129: return messages_.WriteType10Message(entry, m);
    default: return kNoWriter;
  }
}

int CLongMessageProcessor::ProcessConfigBlock(CallEntry& entry, const std::vector<uint8_t>& bytes,
                                              const LongMessageNode& node, uint8_t battery, uint8_t signal) {
  const CDataMessageBlock block(bytes.data() + 1, bytes.size() - 1, entry.LoggerId, messages_.LoggerDbFolder(),
                                channel_.PortSlot());
  int result = 0;
  if (block.HasStream()) {
    if (block.StreamDone()) return 1;
    result = OpenSampleStream(entry, block) == 1 ? 1 : 0;
  }
  if (block.HasSamples()) return WriteStreamSamples(entry, block) == 1 ? 1 : -1;

  const auto withSamples = [](const BlockChunk& chunk) { return !chunk.samples.empty(); };
  if (block.HasHeader() && std::any_of(block.Chunks().begin(), block.Chunks().end(), withSamples)) {
    // A chunk that could not be written is written again with the block later. The chunks
    // go into the set as one store: one not written sets back those before it too, so the
    // block's later pass writes, logs and raises each chunk's samples once.
    const std::string what = "The data block of logger " + entry.LoggerId;
    ArchiveStore chunks;
    bool written = BeginArchiveSetStore(chunks, what);
    for (const BlockChunk& chunk : block.Chunks()) {
      if (!written) break;
      if (!withSamples(chunk)) continue;
      const std::array<uint8_t, longmsg::kHeaderSize> header = ChunkHeader(block, chunk);
      written = WriteChannel(entry, chunk.channel, chunk.samples.data(), int(chunk.samples.size()), header.data(),
                             node, battery, signal) != 0;
    }
    if (!written) {
      chunks.Abandon();
      result = -1;
    } else if (!FinishArchiveSetStore(chunks, true, what, entry.LoggerFolder)) {
      result = -1;
    }
  }

  if (!ApplyReceivedChannelSettings()) return result == -1 ? -1 : 1;
  if (!messages_.LoadLoggerRecordFor(entry)) return result;
  std::vector<uint8_t>& record = channel_.LoggerRecord();
  bool stored = true;
  for (int n = 0; n < kChannels; ++n) {
    const BlockChannel& c = block.Channels()[size_t(n)];
    if (!c.present) continue;
    // A reading that could not be stored keeps the block for a later pass; the readings
    // stored already are not added again then.
    if (block.TimeB() > 0 && AppendMeterReading(entry, record, n, c.value, block.TimeB()) != 1) stored = false;
    bool changed = false;
    if (c.flag4)
      changed = SetChannelScaling(channel_, callList_, n, 3, c.raw1, c.raw2);
    else
      changed = SetChannelScaling(channel_, callList_, n, c.flag6 ? 2 : 0, c.gain, c.offset);
    if (changed) messages_.SaveWorkLoggerRecord(entry, n);
  }
  return result == -1 ? -1 : stored ? 1 : 0;
}

int CLongMessageProcessor::OpenSampleStream(CallEntry& entry, const CDataMessageBlock& block) {
  CurrentCallSwitch current(channel_, entry);
  // A stream of more than one sample a second is a fast series: its interval is in
  // milliseconds, carried by the headers as their 16-bit interval, and its samples are
  // stored as counts.
  const bool fast = block.StreamSamplesPerSecond() > 1;
  const int32_t interval = fast                                   ? 1000 / block.StreamSamplesPerSecond()
                           : block.StreamSamplesPerSecond() == 1 ? 1
                                                                   : block.StreamIntervalSeconds();
  const int64_t count = block.StreamSampleCount();
  if (interval <= 0 || count > SeriesRoom(2)) {
    // Nothing can be placed: the block is done, and the operator is told.
    callList_.WriteEventLogLine(channel_.PortSlot(), kEventStreamRefused, entry.LoggerId);
    return 1;
  }
  if (!messages_.LoadLoggerRecordFor(entry)) return 0;
  std::vector<uint8_t>& record = channel_.LoggerRecord();
  const int index = (block.StreamChannelCode() >> 5) & 7;
  const int types = ChannelCountForType(record[lrec::kTypeCode]);
  const int base = types > 0 ? index % types : index;
  const int64_t start = block.StreamStart();
  CreatePath(entry.LoggerFolder);
  auto event = [this](int code) { channel_.ReportEvent(code, 0, 0, 0, true); };
  ReadArchiveHeaders(entry, start, interval, fast ? 1 : 0, 1, 'M', event);
  // The stream's pads and every header go into the logger's set as one store: kept whole
  // or set back whole, and the block opened again later.
  ArchiveStore files;
  const std::string what = "The sample stream of logger " + entry.LoggerId;
  if (!BeginArchiveSetStore(files, what)) return 0;
  if (count > 0) {
    if (!entry.ChannelPresent[size_t(index)]) messages_.CheckSeriesFiles(entry, index, 'M');
    if (entry.FullDownload == 0) {
      int64_t longest = 0;
      for (int k = 0; k < kChannels; ++k)
        if (entry.ChannelPresent[size_t(k)]) longest = std::max<int64_t>(longest, entry.ChannelLatestTime[size_t(k)]);
      for (int k = 0; k < kChannels; ++k)
        if (entry.ChannelPresent[size_t(k)] && entry.ChannelLatestTime[size_t(k)] < longest)
          messages_.PadChannelSamples(entry, 'M', int(longest - entry.ChannelLatestTime[size_t(k)]), k, fast);
    }
  }

  bool changed = false;
  if (index != base) {
    for (auto [at, size] : {std::pair{lrec::ScalingAt(base), lrec::kScalingSize},
                            std::pair{lrec::UnitAt(base), lrec::kUnitSize}}) {
      uint8_t* to = &record[at + size_t(index - base) * size];
      if (std::memcmp(to, &record[at], size) != 0) {
        std::memcpy(to, &record[at], size);
        changed = true;
      }
    }
  }
  uint8_t* scl = &record[lrec::ScalingAt(index)];
  if (GetF32(scl + Scl::kStoredGain) != 1.0f || GetF32(scl + Scl::kStoredOffset) != 0.0f) changed = true;
  PutF32(scl + Scl::kStoredGain, 1.0f);
  PutF32(scl + Scl::kStoredOffset, 0.0f);
  if (ApplyReceivedChannelSettings() &&
      SetChannelScaling(channel_, callList_, index, block.StreamScalingKind(), block.StreamGain(),
                        block.StreamOffset()))
    changed = true;
  if (changed) messages_.SaveWorkLoggerRecord(entry, index);

  if (entry.FullDownload != 0) {
    entry.FoundArchiveNumber = uint16_t(entry.FoundArchiveNumber + 1);
    entry.ArchiveNumber = entry.FoundArchiveNumber;
    entry.ChannelPresent.fill(0);
    entry.ChannelLatestTime.fill(0);
    entry.FullDownload = 0;
    entry.DownloadMark = int32_t(start);
    entry.LoggingInterval = interval;
  }
  // The stream's places are held as missing until its samples come.
  const int64_t have = entry.ChannelPresent[size_t(index)] ? entry.ChannelLatestTime[size_t(index)] : 0;
  if (count > have) messages_.PadChannelSamples(entry, 'M', int(count - have), index, fast);
  entry.ChannelPresent[size_t(index)] = 1;

  const PackedTime written = CLoggerIdCodec::SecondsToPackedTime(Ctx().UtcNow());
  const PackedTime seriesStart = CLoggerIdCodec::SecondsToPackedTime(start);
  const std::array<uint8_t, 3> parts = IntervalParts(interval);
  CArchiveWriter headers(1, "Min", "Max", "Avg", "SD");
  const Bytes identity(reinterpret_cast<const uint8_t*>(entry.LoggerId.data()), entry.LoggerId.size());
  for (int k = 0; k < kChannels; ++k) {
    if (!entry.ChannelPresent[size_t(k)]) continue;
    std::array<uint8_t, kMessageChannelRecordSize> rec =
        MessageChannelRecord(k, kMessageTypeConfigBlock, written, seriesStart, parts);
    if (fast) {
      rec[2] = 1;
      PutU16(&rec[16], uint16_t(interval));
      rec[18] = 0;
    }
    PutU16(&rec[19], 1);
    PutU16(&rec[21], 1);
    const CArchiveWriter::MessageChannel h =
        MessageChannelHeader(entry, 'M', identity, Bytes(record.data(), record.size()), k, rec, seriesStart);
    // Without its header the stream's samples cannot be read.
    if (headers.WriteMessageChannel(h) != 0 && k == index) {
      FinishArchiveSetStore(files, false, what, entry.LoggerFolder);
      return 0;
    }
  }
  if (!FinishArchiveSetStore(files, true, what, entry.LoggerFolder)) return 0;
  channel_.TidyLoggerArchives(entry);
  entry.DataType = kMessageTypeConfigBlock;
  return 1;
}

int CLongMessageProcessor::WriteStreamSamples(CallEntry& entry, const CDataMessageBlock& block) {
  CurrentCallSwitch current(channel_, entry);
  if (!messages_.LoadLoggerRecordFor(entry)) return 0;
  auto event = [this](int code) { channel_.ReportEvent(code, 0, 0, 0, true); };
  ReadArchiveHeaders(entry, block.SamplesTime(), -1, 0, 1, 'M', event);
  if (entry.FullDownload != 0) return 0;
  const int index = (block.SamplesChannelCode() >> 5) & 7;
  if (!entry.ChannelPresent[size_t(index)]) return 0;
  // Only the places the stream opened: samples said to lie past it are not written.
  const int64_t first = block.OffsetIndex();
  const int64_t room = entry.ChannelLatestTime[size_t(index)];
  if (first < 0 || first >= room) return 0;
  std::vector<int16_t> values;
  for (uint16_t v : block.Samples()) values.push_back(int16_t(v));
  const int64_t n = std::min<int64_t>(int64_t(values.size()), room - first);
  if (n <= 0) return 0;
  // A fast stream's places were opened as counts.
  CArchiveFile file;
  int64_t countBytes = 0;
  const std::string data = FormatChannelFileName(entry.LoggerFolder, 'M', 'D', index + 1, entry.ArchiveNumber);
  const bool fast = file.GetKindSize(data, 84, &countBytes) >= 0 && countBytes > 0;
  // The samples and their marks in the status file: one store.
  ArchiveStore files;
  const std::string what = "The stream samples of logger " + entry.LoggerId;
  if (!BeginArchiveSetStore(files, what)) return 0;
  if (file.WriteSamplesAt(entry.LoggerFolder, 'M', 'D', index + 1, entry.ArchiveNumber, fast ? 84 : 4, first,
                          values.data(), 2, n) <= 0) {
    FinishArchiveSetStore(files, false, what, entry.LoggerFolder);
    return 0;
  }
  messages_.MarkChannelRange(entry, 'M', first, int(n), index, fast);
  if (!FinishArchiveSetStore(files, true, what, entry.LoggerFolder)) return 0;
  channel_.TidyLoggerArchives(entry);
  entry.DataType = kMessageTypeConfigBlock;
  return 1;
}

int CLongMessageProcessor::AppendMeterReading(CallEntry& entry, std::vector<uint8_t>& record, int channel,
                                              double value, int64_t time) {
  if (channel < 0 || channel >= kChannels || time <= 0 || time > INT32_MAX) return 0;
  const std::string name = FormatMeterChannelName(channel);
  if (record.size() >= lrec::kSize && record[lrec::ChannelNameAt(channel)] == 0) {
    // The channel takes the meter's name; only that field goes over the record as it is
    // stored now, so an operator's edits meanwhile are kept.
    CRecordDb db;
    db.OpenLoggerDb(Config().GetDataFolder(), false);
    ByteRecord stored(lrec::kSize);
    const bool read = db.ReadLoggerRecord(entry.LoggerId, stored.data()) == kRecordOk;
    db.Close();
    if (read && stored.data()[lrec::ChannelNameAt(channel)] == 0) {
      std::memcpy(stored.data() + lrec::ChannelNameAt(channel), name.data(), std::min(name.size(), size_t(10)));
      if (CLoggerRecordSaver(nullptr).SaveLoggerRecord(stored, nullptr, nullptr, nullptr, false, false) == 1)
        std::memcpy(&record[lrec::ChannelNameAt(channel)], name.data(), std::min(name.size(), size_t(10)));
    }
  }
  std::vector<MeterRecord> readings;
  std::string path;
  int format = 1;
  // A logger known only from its messages has no folder yet.
  CreatePath(entry.LoggerFolder);
  if (ReadMeterArchive(entry.LoggerId, name, &readings, &path, &format) < 0) return 0;
  // A block applied again (a retry, a replay after a crash) brings the same reading.
  for (const MeterRecord& r : readings)
    if (r.time == int32_t(time)) return 1;
  readings.push_back({int32_t(time), value});
  return WriteMeterArchive(entry.LoggerId, name, readings, &path, format);
}

void InstallLongMessageSteps(MessageSteps& steps, IMessageCallList& callList) {
  MessageSteps* s = &steps;
  IMessageCallList* calls = &callList;
  steps.processFtp2Inbox = [s, calls](ICommsChannel& channel, LongMessagePassDone done) {
    StartFtp2InboxPass(channel, *calls, *s, std::move(done));
  };
  steps.retryFtp2PendingStore = [s, calls](ICommsChannel& channel, LongMessagePassDone done) {
    StartFtp2PendingRetry(channel, *calls, *s, std::move(done));
  };
  steps.retryFtp2ReprocessStore = [s, calls](ICommsChannel& channel, LongMessagePassDone done) {
    StartFtp2ReprocessRetry(channel, *calls, *s, std::move(done));
  };
}

}  // namespace dh
