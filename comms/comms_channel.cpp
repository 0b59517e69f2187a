// The comms channel's life: construction, opening, taking and starting calls, the logger
// part of a call script, and what the channel reports.
#include "comms/comms_channel.h"

#include <algorithm>

#include "comms/call_log.h"
#include "comms/port_types.h"
#include "core/archive_file.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "core/textfile.h"
#include "platform/textformat.h"

namespace dh {
namespace {

bool IsIn(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// The per-channel switch bytes of the logger record (1 = the channel is on).
constexpr size_t kRecordChannelSwitches = lrec::kChannelBytesD;

}  // namespace

CCommsChannel::CCommsChannel(const CommsChannelSettings& s)
    : CCallSessionWnd(s.portSlot, s.portType, s.baudRate, s.pulseDialling, s.initText, s.dataFolder, s.autoAnswer),
      callLogName_(dh::CallLogName(s.portSlot)),
      errorFile_(s.errorFile),
      pendingCount_(s.pendingCount),
      smsEncoder_(s.smsEncoder),
      listingHooks_(s.listingHooks),
      loggerRecord_(kLoggerRecordBytes, 0) {
  loggerHeader_.assign(kLoggerHeaderSize, 0);
}

CCommsChannel::~CCommsChannel() = default;

std::unique_ptr<ICommsChannel> MakeCommsChannel(const CommsChannelSettings& settings) {
  return std::make_unique<CCommsChannel>(settings);
}

void CCommsChannel::WriteCallLogLine(int64_t startTime) {
  if (currentCall_) WriteCallLog(callLogName_, currentCall_->LoggerId, startTime);
}

void CCommsChannel::StartCall() {
  currentCall_ = nullptr;
  if (PortTypeUsesNoSerialPort(portType_)) {
    channelState_ = 3;
    return;
  }
  StartSession();
}

void CCommsChannel::AssignCall(CallEntry* entry) {
  // An idle port listens for calls and packets. A listen that has met nothing ends before
  // the port takes the entry; its time-out would otherwise run into the entry.
  if (packetPhase_ == 0 && callState_ <= 1) EndListenQuietly();
  currentCall_ = entry;
  callState_ = 1;
}

void CCommsChannel::FreeOwnedCallEntry() {
  if (ownedCall_ && currentCall_ == ownedCall_.get()) {
    currentCall_ = nullptr;
    if (attachedCall_ == ownedCall_.get()) attachedCall_ = nullptr;
    ownedCall_.reset();
  }
}

uint8_t CCommsChannel::GetLoggerModelCode() const {
  if (!currentCall_) return 0;
  return currentCall_->ModelCode == kModelUseSubModel ? currentCall_->SubModelCode : currentCall_->ModelCode;
}

char CCommsChannel::GetArchiveLetter() const {
  return currentCall_ && currentCall_->FileTypeLetter == 'S' ? 'S' : 'A';
}

void CCommsChannel::DeleteResponseFile() { DeleteFileSafe(CapturePath1(), false); }

bool CCommsChannel::ReadLoggerRecordFor(const std::string& identity) {
  CRecordDb db;
  db.OpenLoggerDb(dataFolder_, false);
  const bool ok = db.ReadLoggerRecord(identity, loggerRecord_.data()) == kRecordOk;
  db.Close();
  return ok;
}

uint8_t CCommsChannel::StartDueCall(int64_t now, uint8_t setLoggerClock) {
  setLoggerClock_ = setLoggerClock;
  insertPosition_ = -1;
  if (!currentCall_) return 0;
  CallEntry& e = *currentCall_;
  const int job = e.JobType;
  if (IsIn(job, {15, 16, 18, 19, 21})) {
    // Work without a serial port: the main window's collection does it.
    if (callState_ == 1 && now >= e.DueTime) {
      e.CallStarted = 1;
      e.ResultCode = 0;
      e.LastCallTime = int32_t(now);
      attachedCall_ = currentCall_;
      BuildCallScript(e.CallType, false, false);
      callState_ = 3;
    }
    return 0;
  }
  if (callState_ != 1 || now < e.DueTime) return 0;
  // The modem's answer to the command between calls comes first: the entry stays held
  // and starts at the next pass.
  if (AsideCommandRunning()) return 0;
  // The port may be listening while it holds the entry: that listen ends here, quietly.
  if (packetPhase_ == 0) EndListenQuietly();
  if (IsIn(job, {0, 1, 3, 6, 13, 14}) || job > 21) {
    if (!ReadLoggerRecordFor(e.LoggerId)) return kNoRequest;
  } else {
    // This call reads no logger record: nothing of the previous call's may steer it.
    std::fill(loggerRecord_.begin(), loggerRecord_.end(), 0);
  }
  const uint8_t model = GetLoggerModelCode();
  if (model == 55 || model == 64) return kNoRequest;

  attachedCall_ = currentCall_;
  WriteCallLogLine(now);
  e.LastCallTime = int32_t(now);
  downloadedBytes_ = 0;
  e.ResultCode = 0;
  e.FirstLoggerId.reset();  // the loggers met so far are this call's
  e.CallStarted = 1;
  listingResult_ = -1;
  SetLineParams(e.BaudRate, e.FrameType, 0, false);

  int p = 0;
  if (job == 4 || job == 5) {
    p = BuildCallScript(e.CallType, true, true);
    if (p == 0) {
      // No outstation list: the call cannot start, and stays assigned for the scheduler.
      callState_ = 1;
      return kNoRequest;
    }
  } else if (IsIn(job, {8, 9, 10, 12, 17, 20})) {
    p = BuildCallScript(e.CallType, false, true);
  } else if (job == 11) {
    p = BuildCallScript(e.CallType, false, false);
  } else if (job == 2 || job == 7) {
    p = BuildCallScript(e.CallType, false, true);
  } else {
    PrepareArchiveInfo(0, 0, 'A');
    p = BuildCallScript(e.CallType, false, true);
  }
  p = AppendLoggerPart(p);
  AppendHangUp(p);
  archiveWritePending_ = 0;
  RunScript();
  return 0;
}

int CCommsChannel::AppendLoggerPart(int p) {
  const CallEntry& e = *currentCall_;
  const int model = GetLoggerModelCode();
  const int job = e.JobType;
  if (IsIn(model, {10, 50, 51, 52, 60, 62, 65})) return AppendPendingJobSteps(p, true);
  if (IsIn(model, {96, 97, 98, 99, 112, 113, 128})) {
    std::copy_n(loggerRecord_.begin() + kRecordChannelSwitches, meterSwitches_.size(), meterSwitches_.begin());
    const auto on = std::find_if(meterSwitches_.begin(), meterSwitches_.end(), [](uint8_t s) { return s != 0; });
    if (on == meterSwitches_.end()) return p;
    firstMeterChannel_ = uint16_t(on - meterSwitches_.begin());
    int number = 0;
    FindHighestLoggerNumber(GetArchiveLetter(), e.LoggerFolder, &number, firstMeterChannel_ + 1);
    archiveFileNumber_ = uint16_t(number == 0 ? 1 : number);
    for (int8_t c : model == 113 ? std::initializer_list<int8_t>{53, 54, 59} : std::initializer_list<int8_t>{44, 45, 50})
      p = Put(p, c);
    return p;
  }
  if (IsIn(job, {8, 9, 17, 20})) return Put(p, 64);
  if (job == 10) return Put(Put(p, 65), 66);
  if (job == 11) {
    for (int i = 0; i < messages_.smsIndexes.Count(); ++i) p = Put(p, 67);
    return p;
  }
  if (job == 12) return Put(Put(p, 68), 69);
  if (model == 49) p = Put(p, 52);
  p = Put(Put(p, kCodeIdentify), kCodeDownload);
  // The clock codes go in behind the download.
  insertPosition_ = p;
  return p;
}

int16_t CCommsChannel::ChannelUnitValue(int code, int channelIndex) const {
  if (code != 57 && code != 58 && code != 89) return 0;
  // The record holds one 32-byte unit entry per logger channel; the unit id is its word
  // at byte 30.
  if (channelIndex < 0 || channelIndex >= kLoggerChannels) return 0;
  const size_t at = lrec::kUnits + lrec::kUnitSize * size_t(channelIndex) + lrec::kUnitId;
  if (at + 2 > loggerRecord_.size()) return 0;
  return int16_t(GetU16(&loggerRecord_[at]));
}

void CCommsChannel::ReportEvent(int code, float a, int32_t b, int channelIndex, bool forward) {
  if (!currentCall_ || !errorFile_) return;
  ErrorArgs args;
  args.value = a;
  args.valueTime = b;
  args.channel = int16_t(channelIndex);
  args.unitId = ChannelUnitValue(code, channelIndex);
  args.forward = forward;
  if (errorFile_->AddErrorAs(code, *currentCall_, portSlot_, args) == 1 && pendingCount_)
    pendingCount_->IncrementPendingCount();
}

void CCommsChannel::ReportResult(const CallEntry& record, float a, int32_t b, int channelIndex) {
  if (!errorFile_) return;
  ErrorArgs args;
  args.value = a;
  args.valueTime = b;
  args.channel = int16_t(channelIndex);
  args.unitId = ChannelUnitValue(record.ResultCode, channelIndex);
  args.forward = true;
  if (errorFile_->AddError(record, portSlot_, args) == 1 && pendingCount_) pendingCount_->IncrementPendingCount();
}

void CCommsChannel::ShowStatusText(const std::string& text) {
  if (panel_) panel_->SetActivityText(text);
}

void CCommsChannel::ShowStatusNumber(long number) {
  if (panel_) panel_->SetCount(number);
}

void CCommsChannel::OnFirstResponseEntry(const std::string& entry) {
  if (listingHooks_) listingHooks_->StartSmsListing(*this, entry);
}

void CCommsChannel::OnNextResponseEntry(const std::string& entry) {
  if (listingHooks_) listingHooks_->StoreModemSms(*this, entry);
}

void CCommsChannel::OnResponseEntriesEnd() {
  if (listingHooks_) listingHooks_->EndSmsListing(*this);
}

}  // namespace dh
