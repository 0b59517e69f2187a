// The post-call store walk: the pending store and the port's inbox into the work lists,
// then each message processed, kept with its status, logged and archived.
#include "messages/message_processor.h"

#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/config.h"
#include "core/language_text.h"
#include "core/number_match.h"
#include "core/record_db.h"
#include "core/record_file.h"
#include "core/logger_record.h"
#include "platform/context.h"
#include "platform/textformat.h"
#include "messages/message_texts.h"
#include "messages/sms_converter.h"
#include "messages/sms_store.h"
#include "messages/store_claims.h"
#include "messages/text_log.h"

namespace dh {

namespace {

std::string SiteIdentity() { return Config().GetRecord().Text(cfg::kSiteIdentity, 20); }

bool IsListingJob(int job) { return job == 8 || job == 9 || job == 17 || job == 20; }

template <typename F, typename... Args>
auto CallOr(const F& hook, decltype(hook(std::declval<Args>()...)) fallback, Args&&... args) {
  return hook ? hook(std::forward<Args>(args)...) : fallback;
}

// A modem's message read again after a restart (the program stopped between processing it
// and the modem's deletes): processed on its first reading, it was archived under its sender
// with its inbox status 0; one that failed first and was finished later from the pending
// store has its archived copy marked 1 then (MarkArchivedCopyDone). Nothing else puts a
// modem's message into an archive. Each sender's archive is read once per walk.
bool IsDoneStatus(uint8_t status) { return status == kSmsPending || status == kSmsProcessedOk; }

class ProcessedModemMessages {
 public:
  bool Holds(const SmsRecord& record) {
    if (!IsModemMessage(record)) return false;
    auto it = bySender_.find(record.Sender());
    if (it == bySender_.end()) it = bySender_.emplace(record.Sender(), Read(record.Sender())).first;
    if (it->second.count(SameMessageKey(record)) == 0) return false;
    // The modem's copy goes on the strength of this one, which the run before may have
    // left unsynced.
    CSmsArchiveStore(record.Sender()).ListForSync();
    return true;
  }

 private:
  static bool IsModemMessage(const SmsRecord& r) {
    return r.SourceCode() >= kSmsSourceFirstPort && r.SourceCode() <= kSmsSourceLastPort;
  }
  static std::unordered_set<std::string> Read(const std::string& sender) {
    std::unordered_set<std::string> keys;
    CSmsArchiveStore archive(sender);
    SmsRecord r;
    for (int64_t at = archive.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
         at = archive.ReadNext(r.Bytes(), SmsRecord::Size()))
      if (IsModemMessage(r) && IsDoneStatus(r.Status())) keys.insert(SameMessageKey(r));
    archive.Close();
    return keys;
  }
  std::unordered_map<std::string, std::unordered_set<std::string>> bySender_;
};

// A message finished from the pending store: its archived copy, which holds the status of
// its first failure, now says it is done, so that the message is not taken for new should
// it be read again. Only an existing copy is changed: the archive keeps one per message.
void MarkArchivedCopyDone(const SmsRecord& message) {
  CSmsArchiveStore archive(message.Sender());
  archive.cacheEnabled = 0;
  const std::string key = SameMessageKey(message);
  SmsRecord r;
  for (int64_t at = archive.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
       at = archive.ReadNext(r.Bytes(), SmsRecord::Size())) {
    if (SameMessageKey(r) != key) continue;
    if (IsDoneStatus(r.Status())) break;
    r.SetStatus(kSmsProcessedOk);
    archive.UpdateAtIfSame(r.Bytes(), SmsRecord::Size(), at);
    break;
  }
  archive.Close();
}

}  // namespace

DataMessageView ViewOfRecord(const SmsRecord& r) {
  return DataMessageView{r.MessageType(), r.TypeExtra(), r.Data(), r.DataLen(), RecordTime(r)};
}

int64_t RecordTime(const SmsRecord& r) {
  uint8_t packed[6];
  ParseMessageTime(r.TimeText(), packed);
  return CLoggerIdCodec::PackedTimeToSeconds(packed);
}

int IsDataOrGprsMessage(const SmsRecord& r) {
  if (IsEightBitDcs(r.Dcs())) return 1;
  return r.MessageType() == kMessageTypeKeptText && BeginsLongerThan(r.Text(), kGprsUnitPrefix) ? 1 : 0;
}

void InstallMessageLogReaders() {
  MessageLogReaders readers;
  readers.decodeDataMessage = [](const SmsRecord& r, MessageLogHeader& out) {
    MessageDataHeader h;
    bool present = false, ok = false;
    int status = 0;
    DecodeDataMessage(ViewOfRecord(r), h, present, ok, status);
    out.firstChannel = h.FirstChannel;
    out.secondChannel = h.SecondChannel;
    out.compressed = h.Compressed;
    out.firstHalfOnly = h.FirstHalfOnly;
    out.secondHalfOnly = h.SecondHalfOnly;
    out.dataType = h.DataType;
    std::memcpy(out.dataTime, h.DataTime.data(), 6);
  };
  readers.isLoggerAlarmText = [](const std::string& text) {
    LoggerAlarm alarm;
    return ParseLoggerAlarmText(text, alarm) == 1;
  };
  SetMessageLogReaders(std::move(readers));
}

CMessageProcessor::CMessageProcessor(ICommsChannel& channel, IMessageCallList& callList, const MessageSteps& steps)
    : channel_(channel), callList_(callList), steps_(steps) {}

const std::string& CMessageProcessor::LoggerDbFolder() {
  std::string& folder = channel_.MessageState().loggerDbFolder;
  if (folder.empty()) {
    CRecordDb db;
    db.OpenLoggerDb(Config().GetDataFolder(), true);
    folder = db.Folder();
    db.Close();
  }
  return folder;
}

// ---- matching ---------------------------------------------------------------------------------

CallEntry* CMessageProcessor::FindCallEntryForSender(const SmsRecord& record) {
  return dh::FindCallEntryForSender(record.Sender(), PhoneDigitsCompared(),
                                    [this](const std::function<bool(const CallEntry&)>& test) {
                                      return callList_.FindEntry(test);
                                    });
}

int64_t CMessageProcessor::MessageTimeOf(const SmsRecord& record, const CallEntry* entry) {
  const bool isData = entry ? IsConvertedInternally(record.MessageType(), entry) : true;
  return GetMessageTime(ViewOfRecord(record), isData);
}

int CMessageProcessor::QueueReceivedMessage(const SmsRecord& record, int32_t storePosition) {
  const CallEntry* entry = FindCallEntryForSender(record);
  return queue_.Queue(record, storePosition, entry, MessageTimeOf(record, entry));
}

int CMessageProcessor::IsRepeatedMessage(const SmsRecord& record) {
  return dh::IsRepeatedMessage(channel_.MessageState(), record,
                               [this](int count) { channel_.ReportEvent(88, float(count), 0, 0, true); });
}

CallEntry* CMessageProcessor::EntryOf(const ReceivedMessageNode& node) {
  return node.Matched ? callList_.FindEntryById(node.EntryId) : nullptr;
}

// ---- the run -------------------------------------------------------------------------------------

void CMessageProcessor::ProcessMessageSources(int jobType, int processPending, MessageSteps::StepDone done) {
  std::vector<uint8_t>& work = channel_.LoggerRecord();
  std::fill(work.begin(), work.end(), 0);
  const MessageSteps::WaitingStep* source = nullptr;
  switch (jobType) {
    case 15: processPending = 1; break;
    case 16: source = &steps_.downloadSmsFilesFromFtp; break;
    case 18: source = &steps_.downloadGprsFilesFromFtp; break;
    case 19: source = &steps_.fetchServerMessages; break;
    case 21: source = &steps_.importMessageFolder; break;
    default:
      if (IsListingJob(jobType)) {
        const CRecordFileWrites writes;
        // A listing the modem did not give whole leaves an older one in the capture file:
        // taking that would delete newer messages from the modem unread.
        if (channel_.ListingStepResult() == 0) channel_.ParseResponseFile();
        channel_.DeleteResponseFile();
        written_.insert(writes.Files().begin(), writes.Files().end());
      }
      break;
  }
  auto next = [self = shared_from_this(), jobType, processPending, done = std::move(done)]() mutable {
    self->AfterSources(jobType, processPending, std::move(done));
  };
  if (source && *source) {
    // The source syncs its own stores before it drops its copies.
    (*source)(channel_, std::move(next));
  } else {
    next();
  }
}

void CMessageProcessor::AfterSources(int jobType, int processPending, MessageSteps::StepDone done) {
  {
    const CRecordFileWrites writes;
    ProcessSmsStores(jobType, processPending);
    written_.insert(writes.Files().begin(), writes.Files().end());
  }
  // The inbox's deletes wait until the copies of their messages are on the disk.
  SyncRecordFilesBeside(channel_.MessageState().work, InboxMarkStores(),
                        [self = shared_from_this(), jobType, processPending, done = std::move(done)](
                            const std::set<std::string>& failed) mutable {
                          {
                            const CRecordFileWrites writes;
                            self->ApplyInboxMarks(failed);
                            self->written_.insert(writes.Files().begin(), writes.Files().end());
                          }
                          self->AfterInboxMarks(jobType, processPending, std::move(done));
                        });
}

void CMessageProcessor::RunPass(const MessageSteps::PassStep& step, MessageSteps::StepDone then) {
  if (!step) return then();
  step(channel_, [self = shared_from_this(), then = std::move(then)](const std::set<std::string>& written) {
    self->written_.insert(written.begin(), written.end());
    then();
  });
}

void CMessageProcessor::AfterInboxMarks(int jobType, int processPending, MessageSteps::StepDone done) {
  auto inbox = [self = shared_from_this(), jobType, done = std::move(done)]() mutable {
    self->RunPass(self->steps_.processFtp2Inbox, [self, jobType, done = std::move(done)]() mutable {
      self->AfterLongMessages(jobType, std::move(done));
    });
  };
  if (processPending == 1)
    RunPass(steps_.retryFtp2PendingStore, std::move(inbox));
  else
    inbox();
}

void CMessageProcessor::AfterLongMessages(int jobType, MessageSteps::StepDone done) {
  ChannelMessageState& state = channel_.MessageState();
  if (state.serverPendingSet) state.serverPendingStores.insert(written_.begin(), written_.end());
  auto next = [self = shared_from_this(), jobType, done = std::move(done)]() mutable {
    self->AfterRequestState(jobType, std::move(done));
  };
  if (channel_.StopRequest() == 0 && steps_.saveServerRequestPending) {
    steps_.saveServerRequestPending(channel_, std::move(next));
  } else {
    // A run cut short keeps the old position: its messages come again, to whichever port
    // fetches next.
    state.serverFetchOwner.reset();
    next();
  }
}

void CMessageProcessor::AfterRequestState(int jobType, MessageSteps::StepDone done) {
  RunPass(steps_.retryFtp2ReprocessStore, [self = shared_from_this(), jobType, done = std::move(done)]() mutable {
    self->Forward(jobType, std::move(done));
  });
}

void CMessageProcessor::Forward(int jobType, MessageSteps::StepDone done) {
  const MessageSteps::WaitingStep* forward = jobType == 17   ? &steps_.uploadSmsFiles
                                             : jobType == 20 ? &steps_.postMessageFiles
                                                             : nullptr;
  auto next = [self = shared_from_this(), jobType, done = std::move(done)]() mutable {
    self->Finish(jobType, std::move(done));
  };
  if (forward && *forward)
    (*forward)(channel_, std::move(next));
  else
    next();
}

void CMessageProcessor::Finish(int jobType, MessageSteps::StepDone done) {
  ChannelMessageState& state = channel_.MessageState();
  // The modem deletes what this listing took once these stores are synced.
  if (IsListingJob(jobType) && state.smsIndexes.Count() > 0)
    state.smsIndexStores.insert(written_.begin(), written_.end());
  if (done) done();
}

std::set<std::string> CMessageProcessor::InboxMarkStores() const {
  std::set<std::string> stores;
  for (const InboxMark& m : inboxMarks_) stores.insert(m.stores.begin(), m.stores.end());
  return stores;
}

void CMessageProcessor::ApplyInboxMarks(const std::set<std::string>& failed) {
  if (inboxMarks_.empty()) return;
  CSmsInboxStore inbox(SiteIdentity(), channel_.PortSlot());
  inbox.cacheEnabled = 0;
  for (InboxMark& m : inboxMarks_) {
    if (std::any_of(m.stores.begin(), m.stores.end(), [&](const std::string& s) { return failed.count(s) != 0; })) {
      // Its copies may not be on the disk: it stays, and the next run takes it again (the
      // stores drop exact repeats).
      ForgetSeenMessage(channel_.MessageState(), m.record);
      continue;
    }
    inbox.SetReadFrom(m.from);
    inbox.DeleteMatching(m.record.Bytes(), SmsRecord::Size(), m.position);
  }
  inbox.Close();
  inboxMarks_.clear();
}

void CMessageProcessor::ProcessSmsStores(int jobType, int processPending) {
  CSmsStore pending(kSmsPendingStoreName);
  CSmsInboxStore inbox(SiteIdentity(), channel_.PortSlot());
  pending.cacheEnabled = 0;
  inbox.cacheEnabled = 0;
  queue_.Clear();
  // A converter run that ends meanwhile is finished after the walk, not inside it.
  ConverterWalkScope converterWalk;
  LoggerDbFolder();
  // An inbox message's call time is the computer's UTC clock, not the program clock.
  const int64_t walkStart = Ctx().UtcNow();

  SmsRecord record;
  bool fromPending = false;
  // The walk pumps the window loop between messages, where another port's run may begin:
  // only one walks the pending store, and the messages it read are applied by it alone.
  std::shared_ptr<StoreClaim> pendingWalk;
  if (processPending == 1) pendingWalk = StoreClaim::Take(StoreClaim::Kind::kWalk, pending.Path());
  if (pendingWalk) {
    int64_t p = pending.LoadAndReadFirst(record.Bytes(), SmsRecord::Size());
    if (p >= 0) channel_.ShowStatusText(std::string(Txt(1221)) + " SMS");
    int queued = 0;
    for (; p >= 0; p = pending.ReadNext(record.Bytes(), SmsRecord::Size())) {
      Ctx().Pump();
      char line[160];
      std::snprintf(line, sizeof line, "%s SMS: %d %s", Txt(1221), queued, record.Sender().c_str());
      channel_.ShowStatusText(line);
      if (QueueReceivedMessage(record, int32_t(p)))
        ++queued;
      else
        pending.MarkDeletedAt(record.Bytes(), SmsRecord::Size(), p);
    }
    fromPending = queued > 0;
    pending.Close();
    // Only a store that holds nothing live goes: a record that another pass, port or the
    // partner added meanwhile keeps it.
    if (!fromPending) pending.DeleteIfEmpty();
  }

  channel_.ShowStatusText(Txt(1222));
  int64_t q = inbox.LoadAndReadFirst(record.Bytes(), SmsRecord::Size());
  inboxReadFrom_ = inbox.ReadFrom();
  if (q < 0) {
    if (!inbox.unopenable) inbox.DeleteIfEmpty();
  } else {
    ProcessedModemMessages processed;
    for (; q >= 0; q = inbox.ReadNext(record.Bytes(), SmsRecord::Size())) {
      Ctx().Pump();
      if (IsRepeatedMessage(record) || processed.Holds(record) || !QueueReceivedMessage(record, int32_t(-1 - q)))
        inbox.MarkDeletedAt(record.Bytes(), SmsRecord::Size(), q);
    }
    inbox.Close();
    RotateSeenLists(channel_.MessageState());
  }

  ReceivedMessageNode node;
  for (int n = 1; queue_.PopFront(node); ++n) {
    char line[160];
    std::snprintf(line, sizeof line, "%s %d %s", Txt(1096), n, node.Record.Sender().c_str());
    channel_.ShowStatusText(line);
    Ctx().Pump();
    const size_t marks = inboxMarks_.size();
    const CRecordFileWrites writes;
    ProcessNode(jobType, node, n, walkStart, pending);
    if (inboxMarks_.size() > marks) inboxMarks_.back().stores = writes.Files();
  }
  pending.Close();
  inbox.Close();
}

uint8_t CMessageProcessor::Outcome(int jobType, SmsRecord& message, CallEntry* entry, bool pendingMessage,
                                   bool& changed) {
  const SmsRecord& view = message;
  // The upload or export always comes before the conversion.
  int u = 1;
  const bool uploaded = (message.Source() & kSmsSourceUploaded) != 0;
  const int code = message.SourceCode();
  if (jobType == 17 && !uploaded) u = CallOr(steps_.writeSmsUploadFile, 0, channel_, view);
  if (jobType == 20 && !uploaded && code != kSmsSourceOther && code != kSmsSourceGprs)
    u = CallOr(steps_.exportMessageForPost, 0, channel_, view);
  if ((jobType == 17 || jobType == 20) && !uploaded && u == 1) {
    message.SetSource(uint8_t(message.Source() | kSmsSourceUploaded));
    changed = true;
  }
  uint8_t c = ProcessMessage(message, entry, LoggerDbFolder());
  if (c != 1 && CallOr(steps_.applyMessageToLogger, 0, channel_, view) != 0) c = 1;
  if (u == 1) return c;
  // Not forwarded yet: only a pass may finish it, whenever its conversion ends.
  LeaveConvertedMessagePending(message);
  if (jobType == 17 && pendingMessage) return c == 1 ? uint8_t(u) : c;
  return uint8_t(u);
}

void CMessageProcessor::SetLastGoodCallTime(CallEntry* entry, int64_t time) {
  if (!entry || time <= entry->LastGoodCallTime) return;
  entry->LastGoodCallTime = int32_t(time);
  callList_.WriteCallState(*entry);
}

void CMessageProcessor::FinishPendingMessage(CSmsStore& pending, SmsRecord& message, int64_t position, uint8_t r,
                                             CallEntry* entry, int64_t messageTime, bool changed) {
  if (r == 1) {
    // Logged only when this pass took it out of the store: one taken meanwhile by another
    // was logged by that one.
    if (pending.DeleteMatching(message.Bytes(), SmsRecord::Size(), position) != 1) return;
    MarkArchivedCopyDone(message);
    CSmsTextLog(message.Sender(), false, false).WriteMessage(message);
    SetLastGoodCallTime(entry, messageTime);
  } else if (r != message.Status() || changed) {
    message.SetStatus(r);
    // Only over the same message: while messages were pumped its place may have been
    // freed and taken by another.
    pending.UpdateAtIfSame(message.Bytes(), SmsRecord::Size(), position);
  }
}

void CMessageProcessor::ProcessNode(int jobType, ReceivedMessageNode& node, int, int64_t walkStart,
                                    CSmsStore& pendingRead) {
  CallEntry* entry = EntryOf(node);
  SmsRecord& message = node.Record;
  const uint8_t storedStatus = message.Status();
  bool changed = false;
  const bool pendingMessage = node.StorePosition >= 0;
  const uint8_t r = Outcome(jobType, message, entry, pendingMessage, changed);

  if (pendingMessage) {
    FinishPendingMessage(pendingRead, message, node.StorePosition, r, entry, node.MessageTime, changed);
    return;
  }

  const int64_t q = -1 - int64_t(node.StorePosition);
  bool kept = false;
  if (r != 1) {
    message.SetStatus(r);
    CSmsStore pending(kSmsPendingStoreName);
    pending.cacheEnabled = 0;
    kept = pending.AddRecord(message) == 1;
  } else {
    CSmsTextLog(message.Sender(), false, false).WriteMessage(message);
    SetLastGoodCallTime(entry, walkStart);
  }
  CSmsArchiveStore(message.Sender()).AddRecord(message);
  message.SetStatus(storedStatus);
  if (r == 1 || kept) {
    // Deleted from the inbox once these copies are on the disk (ApplyInboxMarks).
    inboxMarks_.push_back({message, q, {}, inboxReadFrom_});
  } else {
    // It stays in the inbox: the next run must process it, not take it for a repeat.
    ForgetSeenMessage(channel_.MessageState(), message);
  }
}

}  // namespace dh
