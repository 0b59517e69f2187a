// Identification of the logger: its header checks by model family, taking over the
// identity a logger reports, restarting its logging and the optional clock codes.
#include <algorithm>

#include "archive/capture_file.h"
#include "comms/comms_channel.h"
#include "comms/logger_restart.h"
#include "core/logger_record.h"
#include "core/config.h"
#include "core/logger_folders.h"
#include "platform/names.h"

namespace dh {
namespace {

// Reads what a logger says about itself and acts on it. The header checks take the captured answer
// into the channel's header buffer and note its length; the restart requests are built from that
// buffer, so a check has to come first. AdoptLoggerIdentity, which StartDownload passes to the
// preparation, switches the current call to the logger that answered or ends it with a result when
// that logger is unknown. AppendOptionalCodes extends the script by model.
bool IsIn(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

// ---- header checks ---------------------------------------------------------------------------
// The year bytes of a header's packed times come as year - 1900 from some loggers: each is
// reduced to its two-digit year.
static void ReduceYears(std::vector<uint8_t>& header, std::initializer_list<size_t> years) {
  // A byte of 124 becomes 24, while one already below 100 stays as it is. Offsets past the end of
  // the buffer are skipped.
  for (size_t at : years)
    if (at < header.size()) header[at] = uint8_t(header[at] % 100);
}

// Returns 0 on success and 255 on failure. The buffer is cleared first, so nothing of a longer
// earlier header remains behind a shorter one; the length is set only on success.
static int CheckHex(CCommsChannel& ch, size_t size, bool endRequired, std::initializer_list<size_t> years) {
  std::vector<uint8_t>& h = ch.LoggerHeader();
  std::fill(h.begin(), h.end(), 0);
  if (ch.ReadHexCapture(h.data(), size, endRequired) != 0) return 255;
  ReduceYears(h, years);
  ch.SetLoggerHeaderLength(size);
  return 0;
}

// Headers that come in SYN blocks; the paged family puts 12 bytes of its own before it.
static int CheckBlocks(CCommsChannel& ch, size_t size, bool afterPrefix, std::initializer_list<size_t> years) {
  std::vector<uint8_t>& h = ch.LoggerHeader();
  std::fill(h.begin(), h.end(), 0);
  const std::string path = ch.CloseCaptureFile();
  if (ReadCaptureBytes(path, h.data(), size, false, afterPrefix, nullptr, 0).code != 0) return 255;
  ReduceYears(h, years);
  ch.SetLoggerHeaderLength(size);
  return 0;
}

int CCommsChannel::CheckHeader74() { return CheckHex(*this, 74, true, {9, 43, 57}); }
int CCommsChannel::CheckHeader184() { return CheckHex(*this, 184, true, {94, 11, 5}); }
int CCommsChannel::CheckHeader224() { return CheckHex(*this, 224, true, {17, 11, 5}); }
// These two sizes are the ones CheckChannelStatus copies into the status record, 28 bytes for its
// first family and 32 for family B.
int CCommsChannel::CheckBlock28() { return CheckHex(*this, 28, false, {11, 17}); }
int CCommsChannel::CheckBlock32() { return CheckHex(*this, 32, false, {19}); }
int CCommsChannel::CheckHeader384() { return CheckBlocks(*this, 384, true, {43, 13, 7}); }
int CCommsChannel::CheckHeader426A() { return CheckBlocks(*this, 426, false, {51, 13, 19, 7}); }
int CCommsChannel::CheckHeader426B() { return CheckBlocks(*this, 426, false, {51, 13, 7}); }
int CCommsChannel::CheckHeader400() { return CheckBlocks(*this, 400, false, {43, 13, 7}); }
int CCommsChannel::CheckHeader1600() { return CheckBlocks(*this, 1600, false, {49, 234, 240}); }

int CCommsChannel::CheckHeaderByModel() {
  const int model = GetLoggerModelCode();
  if (IsIn(model, {3, 50})) return CheckHeader184();
  if (IsIn(model, {10, 61, 62})) return CheckHeader384();
  // The same length as the next layout but one year byte fewer: byte 19 is left alone for models
  // 11 and 66.
  if (IsIn(model, {11, 66})) return CheckHeader426B();
  if (IsIn(model, {12, 13, 56, 60, 63, 65, 68})) return CheckHeader426A();
  if (IsIn(model, {49, 53})) return CheckHeader224();
  if (model == 58) return CheckHeader400();
  if (model == 59) return CheckHeader1600();
  return CheckHeader74();
}

// ---- identity ----------------------------------------------------------------------------------
void CCommsChannel::AdoptLoggerIdentity(const std::string& reported) {
  if (!currentCall_) return;
  CallEntry& e = *currentCall_;
  // The identity comes off the line: it is at most one identity long and becomes part of
  // paths, so anything the sanitiser would change is not an identity of ours.
  std::string identity = reported.substr(0, std::min(reported.find('\0'), size_t(lrec::kIdentityWidth - 1)));
  const bool usable = !identity.empty() && SanitizePathPart(identity) == identity;
  if (usable) {
    // Noted before the first identity is filled in, so a first report never counts as a repeat: A
    // sets the first identity, a second A gives kResultSameIdentity, and a B after A goes on as
    // another logger.
    const bool hadFirst = e.FirstLoggerId.has_value();
    if (!hadFirst) e.FirstLoggerId = identity;
    e.LoggerId = identity;
    if (hadFirst && *e.FirstLoggerId == identity) SetCallResult(kResultSameIdentity);
  }
  // A call that already has a result leaves here, before its folder is switched or the archive
  // information prepared.
  if (e.ResultCode != 0) return;
  if (usable && ReadLoggerRecordFor(identity)) {
    e.LoggerFolder = GetLoggerPathPrefix(identity);
    PrepareArchiveInfo(0, 0, 'A');
    return;
  }
  SetCallResult(e.JobType == kJobRadioLinkTransfer ? kResultUnknownRadioLogger : kResultUnknownLogger);
  e.LastGoodCallTime = 0;
  ReportResult(e, 0, 0, 0);
}

// ---- logging restart ----------------------------------------------------------------------------
int CCommsChannel::RestartLogging() {
  if (!currentCall_) return kNoRequest;
  const int64_t now = Config().GetTimeStamp(nullptr);
  const bool channelOneOff = currentCall_->ChannelPresent[0] == 0;
  const RestartRequest r =
      BuildRestartRequest(GetLoggerModelCode(), loggerHeader_, channelOneOff, now, currentCall_->LastCallTime);
  return SendRestart(r);
}

int CCommsChannel::RestartSecondLogging() {
  if (!currentCall_) return kNoRequest;
  const int64_t now = Config().GetTimeStamp(nullptr);
  return SendRestart(BuildSecondRestartRequest(GetLoggerModelCode(), loggerHeader_, now));
}

void CCommsChannel::AppendOptionalCodes(bool withSecondRestart) {
  // Without the clock setting no codes are added, not even the second restart. Models in none of
  // the lists below get none either.
  if (!setLoggerClock_) return;
  const int model = GetLoggerModelCode();
  std::vector<int8_t> codes;
  if (IsIn(model, {1, 2, 3})) {
    codes = {42, 43, 51};
  } else if (IsIn(model, {10, 12, 13, 60, 62, 65})) {
    codes = {39, 51};
    if (withSecondRestart) codes.push_back(70);
  } else if (IsIn(model, {49, 53, 56, 58, 59, 61, 68})) {
    codes = {51};
    if (withSecondRestart) codes.push_back(70);
  } else if (IsIn(model, {50, 51, 52})) {
    codes = {39, 42, 43, 51};
  }
  for (int8_t c : codes) InsertCode(c);
}

}  // namespace dh
