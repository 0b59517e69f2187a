// The logger codes of a call script: running them, taking their results, retrying a failed
// step and hanging up, and the end of the call.
#include <algorithm>
#include <set>
#include <string>

#include "comms/comms_channel.h"
#include "core/record_file.h"
#include "core/language_text.h"
#include "platform/textformat.h"

namespace dh {
namespace {

// How often a modem delete waiting for its stores' sync looks at it again.
constexpr int kIndexSyncPollMs = 100;

bool IsIn(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

void CCommsChannel::SetCallResult(int result) {
  if (currentCall_) currentCall_->ResultCode = int16_t(result);
}

int CCommsChannel::OnScriptStep(int code, bool& cont) {
  attachedCall_ = currentCall_;
  cont = false;
  if (code == kCodeDownload && downloadedBytes_ > 0 && CallResult() != kResultSameIdentity)
    archiveWritePending_ = 1;
  if (code == kCodeEnd) {
    EndOfCall();
    return 1;
  }
  if (!RunLoggerCode(code)) return 0;
  // A step that started no transaction lets the script go on: nothing would ever end it.
  if (IsIdle()) cont = true;
  return 1;
}

bool CCommsChannel::RunLoggerCode(int code) {
  const CallEntry* call = currentCall_;
  const std::string id = call ? call->LoggerId : std::string();
  auto show = [this](int number) {
    statusText_ = Txt(number);
    ShowStatusText(statusText_);
  };
  switch (code) {
    case kCodeIdentify:
    case 52: {
      const int job = call ? call->JobType : 0;
      if (job == kJobHandheldTransfer)
        show(483);
      else if (job == kJobRadioLinkTransfer)
        show(484);
      else {
        statusText_ = FormatText(Txt(485), id);
        ShowStatusText(statusText_);
      }
      if (code == kCodeIdentify)
        SendIdentifyRequest();
      else
        SendIdentifyRequestPlain();
      return true;
    }
    case kCodeDownload:
      if (GetLoggerModelCode() == 64) return true;  // nothing to fetch: go on
      StartDownloadStep();
      return true;
    case 36: show(838); WriteEntriesBlock(); return true;
    case 37: show(841); WriteSetupBlock(); return true;
    case 38: show(842); WriteWindowBlock(); return true;
    case 39: show(843); SetLoggerClock(); return true;
    case 40: show(844); SetLoggerDate(); return true;
    case 41: show(845); ReadLoggerSetup(); return true;
    case 42:
    case 62:
      show(840);
      SendCommandQByModel(GetLoggerModelCode(), code == 42 ? 0 : 1, HeaderBytes());
      return true;
    case 43:
      SendCommandTByModel(GetLoggerModelCode(), HeaderBytes());
      return true;
    case 44: RequestChannelStatusA(); return true;
    case 53: RequestChannelStatusB(); return true;
    case 45: RequestChannelSamplesA(); return true;
    case 54: RequestChannelSamplesB(); return true;
    case 46:
    case 47: SendStatusBlockA(); return true;
    case 48:
    case 49: SendSampleBlockA(); return true;
    case 50: StoreChannelSamplesA(0); return true;
    case 59: StoreChannelSamplesB(0); return true;
    case 51: show(848); RestartLogging(); return true;
    case 55:
    case 56: SendStatusBlockB(); return true;
    case 57:
    case 58: SendSampleBlockB(); return true;
    case 60:
    case 63: show(839); WriteEntriesFrame(); return true;
    case 61: show(841); WriteFrameSetup(1); return true;
    case 64:
      show(995);
      ListAllSms();
      return true;
    case 65:
    case 68:
      show(996);
      SendSmsCmgs(code == 68);
      return true;
    case 66:
    case 69:
      show(997);
      SendSmsBodyStep(code == 69);
      return true;
    case 67: {
      show(998);
      // The modem's copy goes only once the stores that took the message are on the disk:
      // a power cut after the delete must not take the only copy left. Only those stores
      // count: one that cannot be synced holds back the deletes of what went into it, not
      // every port's. After the first delete of a run nothing is left to sync. The sync runs
      // beside the window thread; meanwhile the step waits in short pauses and runs again.
      // A failed sync keeps the index for a retry and fails the step as an index that is no
      // index does: nothing goes on the line.
      if (!messages_.smsIndexStores.empty()) {
        if (indexSyncFailed_ && !indexSyncOut_) {
          indexSyncFailed_ = false;
          DeleteSms("");
          return true;
        }
        if (!indexSyncOut_) StartIndexStoreSync();
        if (indexSyncOut_) {
          indexSyncPause_ = true;
          Pause(kIndexSyncPollMs);
          return true;
        }
        // Synced at once, or failed at once: the step goes on from here.
        if (!messages_.smsIndexStores.empty()) {
          indexSyncFailed_ = false;
          DeleteSms("");
          return true;
        }
      }
      const std::string index = messages_.smsIndexes.Front();
      messages_.smsIndexes.Pop();
      DeleteSms(index);
      return true;
    }
    case 70: show(848); RestartSecondLogging(); return true;
    default:
      return false;
  }
}

void CCommsChannel::StartIndexStoreSync() {
  indexSyncOut_ = true;
  indexSyncFailed_ = false;
  const std::set<std::string> stores = messages_.smsIndexStores;
  SyncRecordFilesBeside(messages_.work, stores, [this, stores](const std::set<std::string>& failed) {
    indexSyncOut_ = false;
    if (!failed.empty()) {
      indexSyncFailed_ = true;
      return;
    }
    // What was written to these stores before the sync is on the disk; stores added to
    // the list meanwhile wait for their own.
    for (const std::string& s : stores) messages_.smsIndexStores.erase(s);
  });
}

bool CCommsChannel::EncodeCallPdu(bool binary, EncodedPdu& out) {
  if (!smsEncoder_ || !currentCall_) return false;
  const CallEntry& e = *currentCall_;
  const std::string centre = smsCentre_.value_or("");
  const bool international = e.InternationalNumber != 0;
  if (!binary) return smsEncoder_->EncodeSmsSubmitPduText(centre, e.SmsNumber, international, e.SmsText, out);
  const size_t length = std::min(size_t(std::max(e.SmsBinaryLength, 0)), e.SmsBinary.size());
  return smsEncoder_->EncodeSmsSubmitPduBinary(centre, e.SmsNumber, international, e.SmsBinary.data(), length, out);
}

void CCommsChannel::SendSmsCmgs(bool binary) {
  EncodedPdu pdu;
  // A message that cannot be encoded is not announced; its body step fails.
  if (EncodeCallPdu(binary, pdu)) SendCmgs(pdu.length);
}

void CCommsChannel::SendSmsBodyStep(bool binary) {
  EncodedPdu pdu;
  if (!EncodeCallPdu(binary, pdu)) pdu.pdu.clear();
  // An empty body is refused by the modem layer: the step ends with a modem error.
  SendSmsBody(pdu.pdu);
}

void CCommsChannel::EndOfCall() {
  callState_ = 3;
  statusText_.clear();
  if (!currentCall_) return;
  const CallEntry& e = *currentCall_;
  const bool ok = e.ResultCode == 0;
  std::string text;
  if (e.JobType == kJobOutstationCall || e.JobType == kJobOutstationCallNow) {
    text = Txt(ok ? 849 : 850);
  } else if (ok) {
    text = FormatText(Txt(851), e.LoggerId);
  } else if (e.JobType == kJobHandheldTransfer) {
    text = Txt(e.ResultCode == kResultSameIdentity ? 852 : 941);
  } else if (e.JobType == kJobRadioLinkTransfer) {
    text = Txt(e.ResultCode == kResultSameIdentity ? 853 : 942);
  } else {
    text = FormatText(Txt(943), e.LoggerId);
  }
  ShowStatusText(text);
}

int CCommsChannel::OnStepResult(int result) {
  lastStepResult_ = result;
  const bool syncPause = indexSyncPause_ && scriptIndex_ >= 0 && script_[size_t(scriptIndex_)] == 67;
  indexSyncPause_ = false;
  if (!currentCall_) {
    // The one-code scripts of incoming packets.
    if (result != kResultOk) return 1;
    const int code = scriptIndex_ >= 0 ? script_[size_t(scriptIndex_)] : kCodeEnd;
    if (IsIn(code, {46, 47, 48, 49, 55, 56, 57, 58})) return RunPacketHandler(code) ? 0 : 1;
    return 1;
  }
  lastStepResult_ = result;
  resultBeforeStep_ = currentCall_->ResultCode;
  if (scriptIndex_ >= 0 && script_[size_t(scriptIndex_)] == 64) listingResult_ = result;
  if (currentCall_->ResultCode != 0) return 1;
  SetCallResult(result);
  const int code = scriptIndex_ >= 0 ? script_[size_t(scriptIndex_)] : kCodeEnd;
  if (result != kResultOk) {
    if (channelState_ == 1) channelState_ = 255;
    return 1;
  }
  if (syncPause) {
    // The pause of a modem delete waiting for its stores' sync: the runner steps onto the
    // delete again.
    --scriptIndex_;
    return 1;
  }
  switch (code) {
    case kCodeIdentify:
      if (CheckHeaderByModel() != 0) SetCallResult(kResultHeaderCheck);
      break;
    case 52:
      if (CheckHeader74() != 0) {
        SetCallResult(kResultHeaderCheck);
      } else {
        identityCopy_.assign(loggerHeader_.begin(), loggerHeader_.begin() + kIdentityCopySize);
      }
      break;
    case 44:
      if (CheckBlock28() != 0) SetCallResult(kResultHeaderCheck);
      break;
    case 53:
      if (CheckBlock32() != 0) SetCallResult(kResultHeaderCheck);
      break;
    case 36: ClearPendingJobFlag(1); break;
    case 37: ClearPendingJobFlag(2); break;
    case 38: ClearPendingJobFlag(3); break;
    case 40: ClearPendingJobFlag(5); break;
    case 60:
    case 63:
      ClearPendingJobFlag(3);
      ClearPendingJobFlag(1);
      break;
    case 61: ClearSecondJobFlag(0); break;
    case 41: {
      const int model = GetLoggerModelCode();
      if (model == 10 || model == 62)
        StoreFrameSetupReplyB();
      else if (model == 60 || model == 65)
        StoreFrameSetupReply();
      else
        StoreSetupReply();
      break;
    }
    default:
      break;
  }
  return 1;
}

void CCommsChannel::QueueModemHangUp(uint8_t state) {
  CCallSessionWnd::ClearScript();
  FillScript({kCodeEscape, kCodeHangUp, kCodeAnswer});
  hangUpState_ = state;
}

void CCommsChannel::RetryFailedStep() {
  if (!currentCall_ || currentCall_->ResultCode == 0) return;
  CallEntry& e = *currentCall_;
  if (scriptIndex_ < 0) {
    CCallSessionWnd::ClearScript();
    return;
  }
  const int index = scriptIndex_;
  const int failed = script_[size_t(index)];
  if (failed == 45) StoreChannelSamplesA(1);
  if (failed == 54) StoreChannelSamplesB(1);
  if (AbortFlag()) stepRetries_ = 3;

  const int result = e.ResultCode;
  const bool retryableCode = (IsIn(failed, {1, 2, 36, 37, 38, 39, 40, 41, 52, 61}) &&
                              !IsIn(result, {52, 53, 62, 68, 69})) ||
                             (failed == kCodePadCall && stepRetries_ == 0);
  if (stepRetries_ < 3 && e.JobType == kJobIncomingCall && retryableCode) {
    ++stepRetries_;
    int at = index - 1;  // the runner steps forward onto the failed code again
    if (failed == kCodeDownload)
      while (at >= 0 && (script_[size_t(at)] == kCodeIdentify || script_[size_t(at)] == 52)) --at;
    if (archiveWritePending_ == 1) {
      SetCallResult(0);
      WriteArchives(0);
      PrepareArchiveInfo(0, 0, 'A');
    }
    SetCallResult(0);
    const int model = GetLoggerModelCode();
    if (model != 49 && model != 53) {
      // The logger is woken (code 43) before the retried code.
      if (at >= 0 && script_[size_t(at)] == 43) {
        --at;
      } else if (script_[size_t(at + 1)] != 43) {
        for (int i = kScriptSize - 1; i > at + 1; --i) script_[size_t(i)] = script_[size_t(i - 1)];
        script_[size_t(at + 1)] = 43;
      }
    }
    scriptIndex_ = int8_t(at);
    return;
  }

  switch (portKind_) {
    case 8: {
      if (failed != kCodePadEscape && failed != kCodePadClear) {
        const bool other = std::any_of(script_.begin(), script_.end(),
                                       [](int8_t c) { return !IsIn(c, {3, 20, 21, 22, 23, 24}); });
        CCallSessionWnd::ClearScript();
        if (other) FillScript({kCodePadLine, kCodePadEscape, kCodePadClear});
      } else {
        const bool clearing = script_[0] == kCodePadLine && script_[1] == kCodePadEscape &&
                              script_[2] == kCodePadClear && script_[3] == kCodeEnd;
        const bool identified = std::find(script_.begin(), script_.begin() + index + 1, kCodeIdentify) !=
                                script_.begin() + index + 1;
        if (!clearing && !identified) SetCallResult(0);
      }
      return;
    }
    case 0:
    case 17: {
      if (failed == kCodeHangUp && !dtrHangUpTried_ &&
          (lastStepResult_ == kResultModemSilent || lastStepResult_ == kResultNoReply)) {
        // No answer to the hang-up command: the modem did not take the escape and is still
        // online, passing commands to the far end. Dropping DTR hangs it up; the command
        // then goes again. A hang-up that works this way is no failure of the call.
        dtrHangUpTried_ = true;
        SetCallResult(resultBeforeStep_);
        CCallSessionWnd::ClearScript();
        FillScript({kCodeDtrHangUp, kCodeHangUp, kCodeAnswer});
        return;
      }
      if (e.JobType == kJobIncomingCall) {
        if (hangUpState_ == 0) {
          // The logger is woken and signed off instead of a modem hang-up.
          CCallSessionWnd::ClearScript();
          FillScript({43, kCodeSignOff});
        } else if (lastStepResult_ != kResultOk) {
          // A failure of the sign-off itself ends the call; a step of it that went well
          // lets the sign-off go on (the call's result is still the first failure).
          CCallSessionWnd::ClearScript();
        }
        hangUpState_ = 1;
        return;
      }
      if (failed == kCodeDialSecond) {
        SetCallResult(0);
        return;
      }
      if (failed == kCodeAnswer && index == 0) {
        SetCallResult(0);
        for (int i = kScriptSize - 1; i > 1; --i) script_[size_t(i)] = script_[size_t(i - 1)];
        script_[0] = kCodeEscape;
        script_[1] = kCodeReset;
        scriptIndex_ = -1;
        return;
      }
      if (failed == kCodeDial) {
        ReportEvent(kEventDialFailed, 0, 0, 0, true);
        SetCallResult(0);
        e.CallStarted = 0;
      }
      const bool loggerCodeRan = std::any_of(script_.begin(), script_.begin() + index + 1,
                                             [](int8_t c) { return c > 0 && c != kCodeEnd; });
      if (loggerCodeRan) {
        if (failed > 0) {
          QueueModemHangUp(1);
        } else {
          SetCallResult(0);
          QueueModemHangUp(255);
        }
        return;
      }
      if (hangUpState_ == 255) {
        if (e.ResultCode == kResultNoReply || e.ResultCode == kResultModemSilent) {
          ReportEvent(kEventModemHangUpFailed, 0, 0, 0, true);
          SetCallResult(0);
        }
        hangUpState_ = 1;
      } else if (hangUpState_ == 0) {
        QueueModemHangUp(1);
      }
      return;
    }
    default:
      CCallSessionWnd::ClearScript();
      return;
  }
}

}  // namespace dh
