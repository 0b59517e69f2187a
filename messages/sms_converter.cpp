#include "messages/sms_converter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>

#include "comms/archive_books.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/scaling.h"
#include "core/units.h"
#include "messages/data_message.h"
#include "messages/message_processor.h"
#include "messages/own_record_channel.h"
#include "messages/sender_match.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/names.h"
#include "platform/paths.h"
#include "platform/run_program.h"

namespace dh {

namespace {

constexpr size_t kHexTextMax = 397;  // a byte is added while fewer characters are written
constexpr size_t kOutputHeader = 16;
constexpr size_t kOutputBlocksAt = 48;
constexpr size_t kBlockHeader = 20;
constexpr int kConverterChannels = 16;
constexpr int kPollMs = 100;

// The program folder as an absolute path: the converter is started in it, and a relative
// program path would be looked up from there.
std::string ProgramFolder() {
  std::string folder = ResolvePath(Ctx().programFolder);
  if (folder.empty() || folder[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) folder = JoinPath(cwd, folder.empty() ? std::string(".") : folder);
  }
  return folder;
}

bool SameMessage(const SmsRecord& a, const SmsRecord& b) {
  return a.Sender() == b.Sender() && a.TimeText() == b.TimeText() && a.MessageType() == b.MessageType() &&
         a.TypeExtra() == b.TypeExtra() && a.DataBytes() == b.DataBytes();
}

// A message for the converter and where it was processed: its channel, call list and steps,
// which live as long as the message service.
struct ConverterWork {
  SmsRecord message;
  ICommsChannel* channel = nullptr;
  IMessageCallList* calls = nullptr;
  const MessageSteps* steps = nullptr;
};

// The one converter run of the installation, and the messages waiting for it. The run's end
// is watched (its pidfd, and a timer that also keeps the deadline), so that it is reaped,
// killed at its deadline, and its message finished and the next one started as soon as it
// ends, without a pass over the messages and without waiting on the window thread.
class ConverterRun : public ITimerClient {
 public:
  pid_t pid = 0;       // 0: no run
  bool ended = false;  // reaped
  bool killed = false;
  // The ended run has been looked at by the continuation (its message finished, or not
  // found in the pending store and left to the pass that meets it).
  bool handedOn = false;
  // Its message may be finished when the run ends: false when the message still waits for
  // its forwarding, which only a pass does.
  bool finishable = true;
  ConverterWork work;  // the message and where it was processed
  int64_t deadline = 0;
  std::deque<ConverterWork> waiting;
  int walks = 0;  // store walks running
  std::vector<SmsRecord> finishedInWalk;

  // report writes the run's event-log line should it have to be stopped.
  void Begin(pid_t p, const ConverterWork& w, std::function<void(const std::string&)> report) {
    pid = p;
    report_ = std::move(report);
    ended = killed = handedOn = false;
    finishable = true;
    work = w;
    deadline = Ctx().SteadyMs() + kConverterDeadlineMs;
    host_ = Ctx().timerHost;
    if (host_ && !host_->SetTimer(this, 1, kPollMs)) host_ = nullptr;
    // The end of the child wakes us at once where the host can watch its descriptor; the
    // timer still keeps the deadline.
    const long fd = ::syscall(SYS_pidfd_open, p, 0);
    if (fd >= 0) {
      pidfd_ = int(fd);
      if (!host_ || !host_->WatchFd(this, 1, pidfd_)) ClosePidFd();
    }
  }

  void Poll() {
    if (pid == 0 || ended) return;
    if (ProgramExitStatus(pid)) {
      Finish();
      return;
    }
    if (!killed && Ctx().SteadyMs() >= deadline) {
      StopProgramGroup(pid);
      killed = true;
      if (report_)
        report_(work.message.Sender() + ": stopped, still running after " +
                std::to_string(kConverterDeadlineMs / 1000) + " seconds");
      if (ProgramExitStatus(pid)) Finish();
    }
  }

  void Forget() {
    if (pid != 0 && !ended) StopProgramGroup(pid);
    StopWatching();
    pid = 0;
    ended = killed = handedOn = false;
    finishable = true;
    work = ConverterWork();
    report_ = nullptr;
  }

  void Wait(const ConverterWork& w) {
    for (const ConverterWork& q : waiting)
      if (SameMessage(q.message, w.message)) return;
    waiting.push_back(w);
  }

  void OnTimer(int) override { Poll(), ContinueIfEnded(); }
  void OnReadable(int) override {
    // A pidfd says only that the child ended: nothing to read.
    Poll();
    if (!ended) StopWatchingFd();
    ContinueIfEnded();
  }

 private:
  void ContinueIfEnded() {
    if (ended && walks == 0) ContinueConverterWork();
  }
  void Finish() {
    ended = true;
    StopWatching();
  }
  void StopWatching() {
    StopWatchingFd();
    // Only on the host it was set on, and only while that host is still the one in force.
    if (host_ && host_ == Ctx().timerHost) host_->KillTimer(this, 1);
    host_ = nullptr;
  }
  void StopWatchingFd() {
    if (pidfd_ < 0) return;
    if (host_ && host_ == Ctx().timerHost) host_->UnwatchFd(this, 1);
    ClosePidFd();
  }
  void ClosePidFd() {
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = -1;
  }

  ITimerHost* host_ = nullptr;
  int pidfd_ = -1;
  std::function<void(const std::string&)> report_;
};

ConverterRun& Run() {
  static ConverterRun* run = new ConverterRun();  // never destroyed: a timer may name it at exit
  return *run;
}

CMessageProcessor ProcessorOf(const ConverterWork& w) { return CMessageProcessor(*w.channel, *w.calls, *w.steps); }

// An ended run's message, when it waits in the pending store, is finished now; otherwise
// the run's end stays for the pass that meets the message.
void HandOnEndedRun() {
  ConverterRun& run = Run();
  if (run.pid == 0 || !run.ended || run.handedOn) return;
  run.handedOn = true;
  if (!run.finishable || !run.work.channel) return;
  const ConverterWork w = run.work;
  const bool killed = run.killed;
  // The run may end while its channel is in the middle of a data call: the finish loads its
  // own logger's record and switches the current call, which must not reach the call's.
  COwnRecordChannel own(*w.channel);
  if (CMessageProcessor(own, *w.calls, *w.steps).FinishConvertedMessage(w.message, killed)) run.Forget();
}

// The output file's bytes, read only when it is a regular file of its own (never through a
// link) and not longer than any converter output.
bool ReadOutputFile(const std::string& path, std::vector<uint8_t>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
            uint64_t(st.st_size) <= kConverterOutputMax;
  if (ok) {
    out.resize(size_t(st.st_size));
    ok = out.empty() || ReadFullyAt(fd, 0, out.data(), out.size());
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::vector<std::string> ConverterArguments(const SmsRecord& message) {
  std::string hex;
  auto add = [&hex](uint8_t b) {
    if (hex.size() >= kHexTextMax) return;
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += two;
  };
  add(message.MessageType());
  add(message.TypeExtra());
  const std::string data = message.DataBytes();
  for (char ch : data) add(uint8_t(ch));
  uint8_t packed[6];
  ParseMessageTime(message.TimeText(), packed);
  char date[16];
  std::snprintf(date, sizeof date, "-d%02d%02d%02d", packed[3] % 100, packed[4] % 100, packed[5] % 100);
  return {kConverterProgram, "-p" + hex, "-t" + message.Sender(), date};
}

std::string ConverterOutputPath(const std::string& sender) {
  if (!IsSafePathPart(sender)) return std::string();
  return JoinPath(JoinPath(ProgramFolder(), kConverterOutputFolder), sender);
}

int ConverterUnitCode(int unitKind, int c) {
  switch (unitKind) {
    case 0: return 2;
    case 1:
    case 4:
    case 7: return 1;
    case 5: return 12;
    case 6: return 3;
    default: return (c == 0 || c == 2 || c == 4 || c == 6) ? 2 : 1;
  }
}

ConverterOutput ParseConverterOutput(const std::vector<uint8_t>& bytes) {
  ConverterOutput out;
  if (bytes.size() < kOutputHeader) return out;  // status 2
  if (bytes[0] == 2) {
    out.status = kSmsMissingSetupFile;
    return out;
  }
  out.status = kSmsProcessedOk;
  const int count = bytes[1];
  if (bytes[0] != 0 || count == 0 || bytes.size() < kOutputBlocksAt) return out;
  size_t at = kOutputBlocksAt;
  for (int k = 0; k < count; ++k) {
    if (bytes.size() - at < kBlockHeader) break;
    const uint8_t* h = bytes.data() + at;
    const int32_t n = GetI32(h + 16);
    // A count that cannot be right leaves nothing after it to be trusted.
    if (n < 0 || uint64_t(n) * 2 > bytes.size() - at - kBlockHeader) break;
    ConverterBlock b;
    b.day = h[0];
    b.month = h[1];
    b.year = h[2];
    b.hour = h[3];
    b.minute = h[4];
    b.interval = GetU16(h + 5);
    b.channel = h[8];
    b.unitKind = h[9];
    b.a = GetI16(h + 10);
    b.b = GetI16(h + 12);
    b.c = GetI16(h + 14);
    const uint8_t* s = h + kBlockHeader;
    at += kBlockHeader + size_t(n) * 2;
    const PackedTime when{0, b.minute, b.hour, b.day, b.month, b.year};
    if (b.interval == 0 || b.channel < 1 || b.channel > kConverterChannels || b.year > 99 || !IsRealTime(when))
      continue;
    b.samples.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) b.samples[size_t(i)] = GetI16(s + 2 * i);
    out.blocks.push_back(std::move(b));
  }
  return out;
}

pid_t ConverterRunPid() {
  const ConverterRun& run = Run();
  return run.pid != 0 && !run.ended ? run.pid : 0;
}

void PollConverterRun() { Run().Poll(); }

void ResetConverterRun() {
  ConverterRun& run = Run();
  run.Forget();
  run.waiting.clear();
  run.finishedInWalk.clear();
}

size_t ConvertersWaiting() { return Run().waiting.size(); }

void ContinueConverterWork() {
  ConverterRun& run = Run();
  static bool running = false;
  if (run.walks > 0 || running) return;
  running = true;
  run.Poll();
  HandOnEndedRun();
  while ((run.pid == 0 || run.ended) && !run.waiting.empty()) {
    const ConverterWork next = run.waiting.front();
    run.waiting.pop_front();
    // A message that cannot be started now (not found waiting in the pending store, or the
    // converter will not start) stays for the next pass; after a failed start the others
    // would fail alike.
    if (ProcessorOf(next).StartWaitingConversion(next.message) == 0) run.waiting.clear();
  }
  running = false;
}

ConverterWalkScope::ConverterWalkScope() {
  if (Run().walks++ == 0) Run().finishedInWalk.clear();
}

ConverterWalkScope::~ConverterWalkScope() {
  if (--Run().walks == 0) ContinueConverterWork();
}

void LeaveConvertedMessagePending(const SmsRecord& message) {
  ConverterRun& run = Run();
  if (run.pid != 0 && SameMessage(run.work.message, message)) run.finishable = false;
  std::erase_if(run.waiting, [&](const ConverterWork& w) { return SameMessage(w.message, message); });
}

uint8_t CMessageProcessor::RunSmsConverter(const SmsRecord& message, CallEntry& entry) {
  ConverterRun& run = Run();
  run.Poll();
  const ConverterWork work{message, &channel_, &callList_, &steps_};
  if (run.pid != 0 && SameMessage(run.work.message, message)) {
    if (!run.ended) return kSmsNotDataMessage;  // still running
    const bool killed = run.killed;
    run.Forget();
    // A stopped run's output may be half written: it is never read.
    if (killed) return kSmsNotDataMessage;
    return ReadConverterOutput(message, entry, ConverterOutputPath(message.Sender()));
  }
  // Finished by its run's end while this walk went on: what the walk holds of it is gone.
  for (const SmsRecord& done : run.finishedInWalk)
    if (SameMessage(done, message)) return kSmsNotDataMessage;
  // Another message's run: this one waits for its turn.
  if (run.pid != 0 && !run.ended) {
    run.Wait(work);
    return kSmsNotDataMessage;
  }
  // Another message's run has ended: that message is finished before this one starts.
  HandOnEndedRun();
  run.Forget();

  // Reported in the event log: the window thread shows no boxes for message work.
  IMessageCallList* calls = &callList_;
  const int port = channel_.PortSlot();
  auto report = [calls, port](const std::string& text) { calls->WriteEventLogLine(port, kConverterEventKind, text); };
  const std::string sender = message.Sender();
  const std::string output = ConverterOutputPath(sender);
  if (output.empty()) {
    report(sender + ": the sender cannot name an output file");
    return kSmsNotDataMessage;
  }
  // An old output must not pass for this run's.
  if (::unlink(output.c_str()) != 0 && errno != ENOENT) {
    report(sender + ": the old output " + output + " could not be deleted");
    return kSmsNotDataMessage;
  }
  ProgramStart start;
  start.folder = ProgramFolder();
  start.program = JoinPath(start.folder, kConverterProgram);
  start.args = ConverterArguments(message);
  start.quietOutput = true;
  start.closeOtherFiles = true;
  start.ownSession = true;
  pid_t pid = 0;
  const int rc = StartProgram(start, &pid);
  if (rc != 0) {
    report(sender + ": " + start.program + " could not be started (" + std::strerror(rc) + ")");
    return kSmsNotDataMessage;
  }
  run.Begin(pid, work, report);
  (void)entry;
  return kSmsNotDataMessage;
}

namespace {

// Where the message waits in the pending store for the converter (status 2), -1 when it
// does not; `stored` gets the record as stored.
int64_t FindWaitingMessage(CSmsStore& pending, const SmsRecord& message, SmsRecord& stored) {
  pending.cacheEnabled = 0;
  for (int64_t at = pending.LoadAndReadFirst(stored.Bytes(), SmsRecord::Size()); at >= 0;
       at = pending.ReadNext(stored.Bytes(), SmsRecord::Size()))
    if (stored.Status() == kSmsNotDataMessage && SameMessage(stored, message)) return at;
  return -1;
}

}  // namespace

bool CMessageProcessor::FinishConvertedMessage(const SmsRecord& message, bool killed) {
  SmsRecord stored;
  CSmsStore pending(kSmsPendingStoreName);
  const int64_t at = FindWaitingMessage(pending, message, stored);
  CallEntry* entry = at >= 0 ? FindCallEntryForSender(stored) : nullptr;
  if (!entry) return false;
  ConverterRun& run = Run();
  if (run.walks > 0) run.finishedInWalk.push_back(stored);
  // A stopped run's output may be half written: it is never read, and the message waits for
  // the next pass.
  const uint8_t r = killed ? uint8_t(kSmsNotDataMessage)
                           : ReadConverterOutput(stored, *entry, ConverterOutputPath(stored.Sender()));
  FinishPendingMessage(pending, stored, at, r, entry, MessageTimeOf(stored, entry), false);
  return true;
}

int CMessageProcessor::StartWaitingConversion(const SmsRecord& message) {
  SmsRecord stored;
  CSmsStore pending(kSmsPendingStoreName);
  const int64_t at = FindWaitingMessage(pending, message, stored);
  CallEntry* entry = at >= 0 ? FindCallEntryForSender(stored) : nullptr;
  if (!entry || IsConvertedInternally(stored.MessageType(), entry)) return -1;
  RunSmsConverter(stored, *entry);
  return Run().pid != 0 && !Run().ended ? 1 : 0;
}

uint8_t CMessageProcessor::ReadConverterOutput(const SmsRecord& message, CallEntry& entry, const std::string& path) {
  CurrentCallSwitch current(channel_, entry);
  std::vector<uint8_t> bytes;
  if (path.empty() || !ReadOutputFile(path, bytes)) return kSmsNotDataMessage;
  const ConverterOutput out = ParseConverterOutput(bytes);
  if (out.status != kSmsProcessedOk) return out.status;
  if (out.blocks.empty()) return kSmsProcessedOk;
  const int64_t messageTime = RecordTime(message);
  auto event = [this](int code) { channel_.ReportEvent(code, 0, 0, 0, true); };
  // The blocks go into the set as one store: a block that cannot be written sets back those
  // before it too, the message stays pending, and the pass that stores it whole writes each
  // sample and raises each alarm once.
  const std::string what = "The converter output of logger " + entry.LoggerId;
  ArchiveStore whole;
  if (!BeginArchiveSetStore(whole, what)) return kSmsArchiveWriteFailed;
  for (const ConverterBlock& b : out.blocks) {
    const PackedTime end{0, b.minute, b.hour, b.day, b.month, b.year};
    const int64_t F = CLoggerIdCodec::PackedTimeToSeconds(end) - int64_t(b.interval) * int64_t(b.samples.size());
    PrepareArchiveInfo(entry, 0, 0, 'A', event);
    const int64_t S =
        (entry.FullDownload == 0 && entry.DownloadMark <= F && entry.LoggingInterval == b.interval)
            ? entry.DownloadMark
            : F;
    const int r = WriteConverterChannel(message.Sender(), message.MessageType(), entry, b, F, S, messageTime);
    if (r == -kSmsNumberNotFound || r == 0) {
      whole.Abandon();
      return r == 0 ? kSmsArchiveWriteFailed : kSmsNumberNotFound;
    }
  }
  return FinishArchiveSetStore(whole, true, what, entry.LoggerFolder) ? kSmsProcessedOk : kSmsArchiveWriteFailed;
}

int CMessageProcessor::WriteConverterChannel(const std::string& sender, int type, CallEntry& entry,
                                             const ConverterBlock& block, int64_t F, int64_t S, int64_t messageTime) {
  const int c = int(block.channel) - 1;
  if (c < 0 || c >= kConverterChannels) return -kSmsLoggerChannelsError;
  if (!LoadLoggerRecordFor(entry)) return -kSmsNumberNotFound;

  std::vector<uint8_t>& record = channel_.LoggerRecord();
  uint8_t* scl = &record[lrec::ScalingAt(c)];
  uint8_t* unit = &record[lrec::UnitAt(c)];
  std::array<uint8_t, lrec::kScalingSize> keptScaling;
  std::array<uint8_t, lrec::kUnitSize> keptUnit;
  std::memcpy(keptScaling.data(), scl, keptScaling.size());
  std::memcpy(keptUnit.data(), unit, keptUnit.size());
  scl[Scl::kCorrection] = 1;
  // Without a divisor there is no gain: the channel keeps the scaling it has.
  if (block.b != 0) {
    const int scalingType = (c == 0 || c == 2 || c == 4 || c == 6) ? 0 : 2;
    if (int8_t(scl[Scl::kType]) != scalingType) {
      scl[Scl::kType] = uint8_t(scalingType);
      PutU32(scl + Scl::kLinearUnits + Scl::kUnitValid, 0);
      scl[Scl::kLinearUnits + Scl::kUnitSign] = 0;
    }
    PutF32(scl + Scl::kGain, float(double(block.a) / double(block.b)));
    PutF32(scl + Scl::kOffset, float(double(block.c) * double(block.a) / double(block.b)));
    scl[Scl::kLinearFlag] = 0;
    const int code = ConverterUnitCode(block.unitKind, c);
    std::string name = GetUnitName(code);
    if (name.size() > lrec::kUnitNameWidth - 1) name.resize(lrec::kUnitNameWidth - 1);
    std::memset(unit, 0, lrec::kUnitNameWidth);
    std::memcpy(unit, name.data(), name.size());
    PutI16(unit + lrec::kUnitId, int16_t(code));
  }
  PutF32(scl + Scl::kStoredGain, 1.0f);
  PutF32(scl + Scl::kStoredOffset, 0.0f);
  bool saved = true;
  if (std::memcmp(keptScaling.data(), scl, keptScaling.size()) != 0 ||
      std::memcmp(keptUnit.data(), unit, keptUnit.size()) != 0)
    saved = SaveWorkLoggerRecord(entry, c);

  IntervalMessage m;
  m.sender = sender;
  m.type = uint8_t(type);
  m.firstTime = F;
  m.seriesStart = S;
  m.interval = block.interval;
  m.count = int(block.samples.size());
  m.channelIndex = c;
  m.gainNumerator = 1;
  m.gainDenominator = 1;
  m.samples = block.samples.data();
  m.messageTime = messageTime;
  const int r = WriteIntervalMessage(kConvertedMessage, entry, m);
  return r == 1 && !saved ? 0 : r;
}

void InstallSmsConverterSteps(MessageSteps& steps, IMessageCallList& callList) {
  MessageSteps* s = &steps;
  IMessageCallList* calls = &callList;
  steps.runSmsConverter = [s, calls](ICommsChannel& channel, const SmsRecord& message, CallEntry& entry) {
    return CMessageProcessor(channel, *calls, *s).RunSmsConverter(message, entry);
  };
}

}  // namespace dh
