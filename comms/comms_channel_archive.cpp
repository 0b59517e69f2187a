// The channel's download start (code 2) and the archive bookkeeping of its calls: which
// archive set a download continues, and the writing of the collected download into it.
#include <algorithm>

#include "archive/archive_mirror.h"
#include "archive/ftp2_files.h"
#include "archive/ftp2_upload.h"
#include "comms/archive_books.h"
#include "comms/comms_channel.h"
#include "core/failure_record.h"
#include "core/retry_bound.h"
#include "core/textfile.h"
#include "comms/download_log.h"
#include "comms/download_prep.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/textformat.h"

namespace dh {
namespace {

// Turns a prepared call into one download request and, once the data has come in, into archive
// files. StartDownload gathers the settings, lets the preparation and the window calculation work
// on the current call entry, keeps the range in download_ and sends the request form that fits the
// letter or the logger model. WriteArchives later hands the same download_, the logger record and
// the captured file to the archive job, whose callbacks lead back here for events, mirroring and
// the FTP2 export. The single-channel writers serve the packet loggers, which store one channel at
// a time.
bool In(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// Built on first use, then shared by the download preparation, the archive job and the gain
// lookup, so that they work with the same settings.
const CArchiveWriter& Rules() {
  static const CArchiveWriter writer(0, "Min", "Max", "Avg", "SD");
  return writer;
}

}  // namespace

// ---- before the call ------------------------------------------------------------------------

void CCommsChannel::PrepareArchiveInfo(uint16_t archiveNumber, int useLetter, char letter) {
  if (!currentCall_) return;
  dh::PrepareArchiveInfo(*currentCall_, archiveNumber, useLetter, letter,
                         [this](int code) { ReportEvent(code, 0, 0, 0, true); });
}

void CCommsChannel::CheckArchiveSet(char letter, int archiveNumber) {
  if (!currentCall_) return;
  dh::CheckArchiveSet(*currentCall_, letter, archiveNumber, [this](int code) { ReportEvent(code, 0, 0, 0, true); });
}

int CCommsChannel::ReadArchiveHeaders(int64_t firstTime, int32_t interval, int intervalFromSeconds, int useLetter,
                                      char letter) {
  if (!currentCall_) return 0;
  return dh::ReadArchiveHeaders(*currentCall_, firstTime, interval, intervalFromSeconds, useLetter, letter,
                                [this](int code) { ReportEvent(code, 0, 0, 0, true); });
}

// ---- the download start ----------------------------------------------------------------------

int CCommsChannel::StartDownloadStep() {
  // A starter set on the channel replaces the standard start entirely: none of StartDownload's
  // preparation runs unless that starter calls for it.
  if (downloadStarter_) return downloadStarter_(*this);
  return StartDownload();
}

// Returns 0 when a request went out or a result ended the step, and kNoRequest when there is no
// call, nothing to fetch or the request could not be sent.
int CCommsChannel::StartDownload() {
  if (!currentCall_) return kNoRequest;
  CallEntry& e = *currentCall_;
  const ConfigRecord& config = Config().GetRecord();
  PrepareInputs in;
  in.header = HeaderBytes();
  in.model = GetLoggerModelCode();
  in.portKind = portKind_;
  in.callStart = e.LastCallTime;
  in.useDst = config.U8(cfg::kOptions50 + 4) != 0;
  in.dstOffset = in.useDst ? Config().GetDstOffset() : 0;
  in.toleranceSetting = config.U8(cfg::kOptions50 + 8);
  in.secondRestartWanted = setLoggerClock_ != 0;
  in.writer = &Rules();
  in.loggerExists = MakeLoggerFolderProbe();
  // AdoptLoggerIdentity may change the entry's logger, folder and result; handing back the call's
  // result lets the preparation see how the adoption went.
  in.adoptIdentity = [this](const std::string& identity) {
    AdoptLoggerIdentity(identity);
    return CallResult();
  };
  const PrepareOutcome prep = PrepareDownload(in, e);
  for (const auto& [code, value] : prep.events) ReportEvent(code, float(value), 0, 0, true);
  // The codes go into the script before the result is looked at, so a call that the preparation
  // has ended still gets them if the preparation asked for them.
  if (prep.clockCodes) AppendOptionalCodes(prep.withSecondRestart);
  // A result of the preparation ends the step with it: a moment's pause stands in for
  // the request, so the result belongs to this step when the script goes on.
  auto endWithResult = [this] {
    Pause(1);
    return 0;
  };
  if (e.ResultCode != 0) return endWithResult();

  const DownloadWindow w = ComputeDownloadWindow(in, prep, e);
  // The window calculation gets the entry too and can end the call with a result, so the check is
  // repeated before its figures are used.
  if (e.ResultCode != 0) return endWithResult();
  if (w.nothing) return kNoRequest;
  download_ = DownloadValues{};
  download_.startAddress = int32_t(w.start);
  // The window is reckoned in 64 bits and these fields hold 32: a length of 3,000,000,000 is kept
  // as 2,147,483,647 instead of turning negative.
  download_.byteCount = int32_t(std::min<int64_t>(w.bytes, INT32_MAX));
  download_.requestedBytes = int32_t(std::min<int64_t>(w.requested, INT32_MAX));
  download_.sampleTotal = int32_t(std::min<int64_t>(w.held, INT32_MAX));
  download_.skipBytes = int32_t(w.skip);
  downloadRange_ = {download_.startAddress, 0, download_.requestedBytes, download_.sampleTotal};

  statusText_ = FormatText(Txt(854), int(w.samplesToFetch), e.LoggerId);
  ShowStatusText(statusText_);

  const Header header = HeaderBytes();
  const int model = in.model;
  const uint32_t start = uint32_t(w.start);
  const uint32_t count = uint32_t(w.requested);
  bool started = false;
  // The letter is looked at before the model: the 'c' and 'U' requests carry no range, so start
  // and count matter only in the forms below, where the model decides how they are packed.
  if (w.letter == 'c') {
    started = SendCommand40('c', nullptr, 0, header, 1500);
  } else if (w.letter == 'U') {
    started = SendCommand10('U', nullptr, 0, uint8_t(model), header);
  } else if (In(model, {3, 50})) {
    uint8_t params[8];
    PutU32(params, start);
    PutU32(params + 4, count);
    started = SendCommand20('w', params, sizeof params, header);
  } else if (In(model, {12, 13, 56, 60, 63, 65, 68})) {
    started = SendBscRequest('w', nullptr, 0, 0, start, count, header, 50);
  } else if (In(model, {11, 66})) {
    started = SendBscRequestSlow('w', nullptr, 0, 0, start, count, header);
  } else if (model == 58) {
    started = SendBscAckRequestB('w', 0, nullptr, 0, start, count, header, portKind_ != 1);
  } else if (model == 59) {
    started = SendBscUnitRequest('w', nullptr, 0, start, count, header);
  } else if (In(model, {10, 61, 62})) {
    started = SendBscPagedRequest('w', nullptr, 0, start, count, header);
  } else {
    uint8_t params[4];
    PutU16(params, uint16_t(start));
    PutU16(params + 2, uint16_t(count));
    started = SendCommand10('w', params, sizeof params, uint8_t(model), header);
  }
  return started ? 0 : kNoRequest;
}

// ---- after the call --------------------------------------------------------------------------

int8_t CCommsChannel::WriteArchives(int complete) {
  // Runs once per download: the mark must be 1 and is cleared at the end, so a second call finds
  // nothing to do until it is set again. A call that brought no bytes leaves the archives alone.
  if (!currentCall_ || archiveWritePending_ != 1 || downloadedBytes_ <= 0) return int8_t(kArchivesNothing);
  CallEntry& e = *currentCall_;
  // The call's archive files are written in the collection, inside the frame's tick: a
  // held or unwritable file is waited for no longer than about a tick in all, so the
  // other ports' calls start on time (the call fails and is made again).
  const ScopedRetryBound bound(std::min<int64_t>(int64_t(StepTimeoutTicks()) * TickPeriodMs(), kTickShareWaitMs));
  const int model = GetLoggerModelCode();
  download_.ftp2Export = portType_ == 20 ? 1 : 0;
  // A setup copy already kept wins, then the identity copy, then the header as last checked. Only
  // loggerHeaderLength_ bytes are taken, as the buffer can be longer than the header in it.
  if (setupCopy_.empty()) {
    if (!identityCopy_.empty())
      setupCopy_ = identityCopy_;
    else
      setupCopy_.assign(loggerHeader_.begin(), loggerHeader_.begin() + long(loggerHeaderLength_));
  }
  ArchiveWriteJob job;
  job.store.entry = &e;
  job.store.values = &download_;
  job.store.loggerRecord = &loggerRecord_;
  job.store.setupCopy = &setupCopy_;
  job.store.header = HeaderBytes();
  job.store.modelCode = model;
  job.store.capturePath = CloseCaptureFile();
  job.store.writer = &Rules();
  job.store.reportEvent = [this](int code, float value, int32_t time, int channel, bool forward) {
    ReportEvent(code, value, time, channel, forward);
  };
  job.store.exportSeries = [this](const WrittenSeries& series) { ExportFtp2Series(series); };
  // The collection runs on the window thread, where no one may be asked: what went wrong
  // goes into the file-error log and the event log (samples that could not be written
  // also fail the call).
  job.store.reportProblem = [](const std::string& text) { RecordFailure(text); };
  job.portKind = portKind_;
  job.complete = complete;
  job.saveLoggerRecord = [&e](std::span<const uint8_t> record) {
    if (record.size() < lrec::kSize) return false;
    CRecordDb db;
    db.OpenLoggerDb(Config().GetDataFolder(), false);
    const std::string site(reinterpret_cast<const char*>(record.data() + lrec::kSiteName),
                           strnlen(reinterpret_cast<const char*>(record.data() + lrec::kSiteName), lrec::kSiteNameWidth));
    return db.WriteLoggerRecord(record.data(), e.LoggerId, site, true) == kRecordOk;
  };
  job.logDownload = [&e] { LogDownloadedChannels(e); };
  job.tidyArchives = [this, &e] { TidyLoggerArchives(e); };
  const int result = WriteDownloadArchives(job);
  // Both are dropped whatever the result, so a failed write is not repeated from old data and the
  // next download fills the setup copy afresh.
  archiveWritePending_ = 0;
  setupCopy_.clear();
  return int8_t(result);
}

void CCommsChannel::TidyLoggerArchives(const CallEntry& entry) {
  if (Config().GetRecord().U8(cfg::kMirror) != 1) return;
  MirrorLogger(Config().GetMirrorFolder(), entry.LoggerId);
}

void CCommsChannel::ExportFtp2Series(const WrittenSeries& series) {
  if (!currentCall_) return;
  const CallEntry& e = *currentCall_;
  const int model = GetLoggerModelCode();
  // Stays at its default unless the series has a place in the logger record and the record has its
  // full length, which keeps the address below inside the buffer.
  ChannelScaling scaling;
  if (series.recordChannel >= 0 && series.recordChannel < kLoggerChannels &&
      loggerRecord_.size() >= lrec::kSize)
    scaling = ChannelScaling(&loggerRecord_[lrec::kScaling + lrec::kScalingSize * size_t(series.recordChannel)]);
  const ChannelGain gain = Rules().GetChannelGain(model, HeaderBytes(), series.channel, {}, 0);
  Ftp2Series s;
  s.baseTime = e.DownloadMark;
  s.interval = series.interval;
  s.nowWithDst = Config().GetNowStamp(nullptr);
  s.firstSampleTime = series.firstSampleTime;
  s.gainNumerator = gain.numerator;
  s.gainDenominator = gain.denominator;
  s.samples = series.samples;
  const Ftp2ChannelRecord record = BuildFtp2Record(s, scaling);
  const int loggerType = loggerRecord_.empty() ? model : loggerRecord_[lrec::kTypeCode];
  const Ftp2Placement place = PlaceFtp2Channel(loggerType, series.recordChannel, series.channel);
  // Only the slot of this series is filled and the others stay null. The array points at the local
  // record, which has to live until the files are written.
  std::array<const Ftp2ChannelRecord*, kFtp2Slots> slots{};
  slots[size_t(place.slot)] = &record;
  auto text = [&](size_t at, size_t width) {
    if (loggerRecord_.size() < at + width) return std::string();
    const char* p = reinterpret_cast<const char*>(&loggerRecord_[at]);
    return std::string(p, strnlen(p, width));
  };
  std::string folder = GetFtp2AutoExportFolder();
  CreatePath(folder);
  WriteFtp2MessageFiles(slots, place.statistics, folder, text(lrec::kIdentity, 7), text(lrec::kPhone, lrec::kPhoneWidth),
                        text(lrec::kSerialNumber, lrec::kSerialNumberWidth), place.fileIndex);
  // The posts run beside the window thread; the call goes on meanwhile.
  const uint8_t* server = Config().GetRecord().data() + cfg::kServers + cfg::kServerRecordSize * size_t(portSlot_);
  CFtp2Uploader::Shared().UploadFolder(0, std::span<const uint8_t>(server, kServerRecordBytes), &folder);
}

// ---- single channels of the meter steps ------------------------------------------------------

bool CCommsChannel::WriteSingleChannelArchive(bool secondForm, char letter, int32_t count, int channel,
                                              int archiveNumber) {
  if (!currentCall_ || channel < 0 || channel >= kChannelCount) return false;
  // One channel is switched on and the rest stay 0, so the general writer is told of this channel
  // alone: for channel 3 and 120 samples, on[3] is 1 and counts[3] is 120. The index counts from
  // 0, which is why StoreChannelSamples passes channel - 1.
  std::array<uint8_t, kChannelCount> on{};
  std::array<int32_t, kChannelCount> counts{};
  on[size_t(channel)] = 1;
  counts[size_t(channel)] = count;
  CArchiveWriter writer(0, "Min", "Max", "Avg", "SD");
  CArchiveWriter::DownloadHeaders h;
  h.letter = letter;
  h.archiveNumber = archiveNumber;
  h.dataFolder = currentCall_->LoggerFolder;
  h.loggerRecord = std::span<uint8_t>(loggerRecord_);
  std::string identity = currentCall_->LoggerId;
  // Cut or filled with zero bytes to exactly seven: a five-letter identity gains two. The string
  // must outlive the write, as the header struct only points into it.
  identity.resize(7, '\0');
  h.loggerIdentity = Bytes(reinterpret_cast<const uint8_t*>(identity.data()), identity.size());
  // The meter steps describe the channel from the logger's status block.
  h.setup = Bytes(packets_.statusRecord.data(), packets_.statusRecord.size());
  h.enabled = on;
  h.newCounts = counts;
  // Despite its name the field holds sample counts here: StoreChannelSamples adds the new samples
  // to it only after this write, so the writer sees the count before this store.
  h.storedCounts = std::span<const int32_t>(currentCall_->ChannelLatestTime);
  h.modelCode = GetLoggerModelCode();
  return secondForm ? writer.WriteTenChannelDownloadB(h) : writer.WriteTenChannelDownload(h);
}

bool CCommsChannel::WriteTenChannelArchive(char letter, int32_t count, int channel, int archiveNumber) {
  return WriteSingleChannelArchive(false, letter, count, channel, archiveNumber);
}

bool CCommsChannel::WriteTenChannelArchiveB(char letter, int32_t count, int channel, int archiveNumber) {
  return WriteSingleChannelArchive(true, letter, count, channel, archiveNumber);
}

}  // namespace dh
