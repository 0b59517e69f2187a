// The pending-job steps of a call: the script codes the setup file's job flags ask for,
// the set-up, entries, window, clock and date writes, the read-back of the set-up, and the
// clearing of a job's flag once its step went through.
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>

#include "archive/capture_file.h"
#include "comms/comms_channel.h"
#include "comms/frame_codecs.h"
#include "comms/setup_payloads.h"
#include "core/textfile.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/config_record.h"
#include "core/logger_folders.h"
#include "core/setup_file.h"
#include "platform/context.h"
#include "platform/file.h"

namespace dh {
namespace {

bool IsIn(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// A block of the setup or header file; empty when it is missing or shorter than asked.
PayloadBytes ReadSetupBlock(const std::string& path, uint8_t tag, uint8_t sub, size_t size) {
  // The buffer starts zeroed and is handed back only when the read delivers the full size, so
  // callers need just one test, empty(), for both a missing and a short block.
  PayloadBytes b(size, 0);
  CArchiveFile f;
  if (f.ReadBlock(path, tag, sub, b.data(), uint32_t(size), 1, false) < size) return {};
  return b;
}

// The setup file held exclusively for a read-modify-write of one of its blocks. Another
// holder is waited out as every lock of the program is (the rest of the program goes on
// meanwhile); a lock that cannot be had is recorded, no one is asked.
class SetupFileLock {
 public:
  explicit SetupFileLock(const std::string& path) {
    // A file that does not open leaves both Opened() and Held() false. Callers rely on that to
    // tell "no file" from "file there, but held by another".
    if (!file_.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) return;
    // Any outcome but kFailed counts as held.
    locked_ = LockWithRetry(file_, true, false) != LockOutcome::kFailed;
  }
  ~SetupFileLock() {
    // The destructor body runs before file_ is destroyed, so the descriptor is still open when the
    // lock is given back.
    if (file_.IsOpen() && locked_) FlockFile(file_.Fd(), LOCK_UN);
  }
  bool Opened() const { return file_.IsOpen(); }
  bool Held() const { return locked_; }

 private:
  File file_;
  bool locked_ = false;
};

// Re-reads the block under the lock and clears one byte of it, so that jobs set by the
// operator while the call ran stay set.
void ClearSetupByte(const std::string& path, uint8_t sub, size_t size, size_t index) {
  // The lock must come before the read and lasts until the function returns. A block read earlier
  // could be out of date, and writing it back whole would undo a job set in between.
  SetupFileLock lock(path);
  if (!lock.Opened()) return;  // no setup file: no job to clear
  if (!lock.Held()) {
    RecordFileError("The pending job could not be cleared: " + path + " is held by another program.");
    return;
  }
  PayloadBytes block = ReadSetupBlock(path, kSetupTag, sub, size);
  // Nothing is written when the block is missing or short, the index lies outside it, or the byte
  // is already zero.
  if (block.empty() || index >= size || block[index] == 0) return;
  block[index] = 0;
  CArchiveFile f;
  if (f.WriteBlock(path, kSetupTag, sub, block.data(), uint32_t(size), 1, true) != 1)
    RecordFileError("The pending job could not be cleared in " + path + ".");
}

// The header block of the companion file by model: sub and size.
HeaderSpec CompanionHeaderOf(int model) {
  // The size given here also bounds what callers may index and send: WriteSetupBlock touches
  // header[95] and sends 135 bytes for models 3 and 50, which fits in 184.
  if (IsIn(model, {3, 50})) return {3, 184};
  if (IsIn(model, {10, 61, 62})) return {61, 384};
  if (IsIn(model, {56, 60, 65})) return {56, 426};
  // Every model not listed above lands here, so a new model with another header layout needs its
  // own line.
  return {1, 74};
}

// The read-back's bytes: the data of its Intel-HEX records, or of its SYN blocks for the
// models asked with a binary frame (after the paged models' own 12 bytes).
bool ReadSetupReplyBytes(CCommsChannel& ch, int model, uint8_t* out, size_t n) {
  // These model sets must agree with those in ReadLoggerSetup: the way the request was sent
  // decides how the captured reply has to be decoded.
  const bool paged = IsIn(model, {10, 61, 62});
  if (paged || IsIn(model, {56, 60, 65}))
    return ReadCaptureBytes(ch.CloseCaptureFile(), out, n, false, paged, nullptr, 0).code == 0;
  return ch.ReadHexCapture(out, n, false) == 0;
}

}  // namespace

std::string CCommsChannel::SetupFilePath() const {
  if (!currentCall_) return {};
  return MakeSetupFilePath(currentCall_->LoggerFolder, currentCall_->LoggerId);
}

// Turns the two job blocks into script codes and puts them into the script from position on,
// returning the position after the last one. A block that cannot be read leaves its found flag
// unset, and PendingJobCodes decides what that means for the model.
int CCommsChannel::AppendPendingJobSteps(int position, bool downloadWanted) {
  PendingJobs jobs;
  const std::string path = SetupFilePath();
  const PayloadBytes flags = ReadSetupBlock(path, kSetupTag, setup_block::kPendingFlags, setup_block::kPendingFlagsSize);
  if (!flags.empty()) {
    jobs.flagsFound = true;
    std::copy(flags.begin(), flags.end(), jobs.flags.begin());
  }
  const PayloadBytes second = ReadSetupBlock(path, kSetupTag, setup_block::kSecondJobs, setup_block::kSecondJobsSize);
  if (!second.empty()) {
    jobs.secondFound = true;
    std::copy(second.begin(), second.end(), jobs.second.begin());
  }
  const bool clockOption = Config().GetRecord().U8(cfg::kOptions50 + 1) == 1;
  for (int8_t code : PendingJobCodes(GetLoggerModelCode(), jobs, downloadWanted, clockOption, portKind_))
    position = Put(position, code);
  // The runner steps forward before it runs a code, so -1 makes entry 0 the next one to run.
  scriptIndex_ = -1;
  return position;
}

void CCommsChannel::ClearPendingJobFlag(int flag) {
  // The range check comes before the cast to size_t, where a negative flag would turn into a huge
  // index. OnStepResult calls this only after a step ended well: code 36 clears flag 1, 37 clears
  // 2, 38 clears 3 and 40 clears 5, while 60 and 63 clear both 3 and 1 because their one frame
  // carries entries and window together.
  if (flag < 0 || flag >= int(setup_block::kPendingFlagsSize)) return;
  ClearSetupByte(SetupFilePath(), setup_block::kPendingFlags, setup_block::kPendingFlagsSize, size_t(flag));
}

void CCommsChannel::ClearSecondJobFlag(int index) {
  if (index < 0 || index >= int(setup_block::kSecondJobsSize)) return;
  ClearSetupByte(SetupFilePath(), setup_block::kSecondJobs, setup_block::kSecondJobsSize, size_t(index));
}

// Picks the command form by model: 3 and 50 use the 20 form, the others the 10 form, which also
// carries the model code. The result is 0 for a request that was sent and kNoRequest otherwise.
int CCommsChannel::SendSetupPayload(char letter, const PayloadBytes& payload) {
  const int model = GetLoggerModelCode();
  const bool sent = IsIn(model, {3, 50}) ? SendCommand20(letter, payload.data(), payload.size(), HeaderBytes())
                                         : SendCommand10(letter, payload.data(), payload.size(), uint8_t(model),
                                                         HeaderBytes());
  return sent ? 0 : kNoRequest;
}

int CCommsChannel::WriteEntriesBlock() {
  const std::string path = SetupFilePath();
  const PayloadBytes entries = ReadSetupBlock(path, kSetupTag, setup_block::kEntries, setup_block::kEntriesSize);
  const PayloadBytes texts = ReadSetupBlock(path, kSetupTag, setup_block::kTexts, setup_block::kTextsSize);
  return SendSetupPayload('Z', BuildEntriesPayload(entries, texts));
}

int CCommsChannel::WriteWindowBlock() {
  const PayloadBytes window = ReadSetupBlock(SetupFilePath(), kSetupTag, setup_block::kWindow0, setup_block::kWindowSize);
  return SendSetupPayload('Z', BuildWindowPayload(window));
}

int CCommsChannel::WriteEntriesFrame() {
  const std::string path = SetupFilePath();
  const PayloadBytes frame = BuildEntriesFrame(
      ReadSetupBlock(path, kSetupTag, setup_block::kEntries, setup_block::kEntriesSize),
      ReadSetupBlock(path, kSetupTag, setup_block::kTexts, setup_block::kTextsSize),
      ReadSetupBlock(path, kSetupTag, setup_block::kWindow0, setup_block::kWindowSize),
      ReadSetupBlock(path, kSetupTag, setup_block::kWindows, setup_block::kWindowsSize));
  // The frame is built in three steps that share position and count: allocate, stuff the data,
  // finish. Finishing yields start and length, and the frame to send begins at start, not at the
  // beginning of the buffer.
  FrameBuffer buffer(2500);
  size_t position = AllocSynFrame(buffer), count = 0, start = 0, length = 0;
  if (!StuffDleBytes(buffer, position, frame.data(), frame.size(), count) ||
      !FinishSynFrame(buffer, position, count, start, length, false))
    return kNoRequest;
  const uint8_t* framed = buffer.bytes.data() + start;
  // The paged family takes its frames as paged requests, the others as plain ones.
  const bool sent = IsIn(GetLoggerModelCode(), {10, 61, 62})
                        ? SendBscPagedRequest('W', framed, length, 0, 0, HeaderBytes())
                        : SendBscRequest('W', framed, length, 0, 0, 0, HeaderBytes(), 50);
  return sent ? 0 : kNoRequest;
}

// Packs all items into a single frame. Position and count run on from item to item, so the items
// follow each other in list order, and one that cannot be stuffed stops the whole frame before
// anything is sent.
int CCommsChannel::SendItemsFrame(const std::vector<PayloadBytes>& items, bool paged, uint8_t selector, bool longPadding) {
  FrameBuffer buffer(2000);
  size_t position = AllocSynFrame(buffer), count = 0, start = 0, length = 0;
  for (const PayloadBytes& item : items)
    if (!StuffDleBytes(buffer, position, item.data(), item.size(), count)) return kNoRequest;
  if (!FinishSynFrame(buffer, position, count, start, length, longPadding)) return kNoRequest;
  const uint8_t* frame = buffer.bytes.data() + start;
  // The selector reaches the logger only through the plain request; the paged form has no place
  // for it.
  const bool sent = paged ? SendBscPagedRequest('W', frame, length, 0, 0, HeaderBytes())
                          : SendBscRequest('W', frame, length, selector, 0, 0, HeaderBytes(), 50);
  return sent ? 0 : kNoRequest;
}

int CCommsChannel::SetLoggerClock() {
  // One stamp of six bytes serves both settings: the clock step uses the first three, the date
  // step all six.
  uint8_t now[6] = {};
  Config().GetNowStamp(now);
  const int model = GetLoggerModelCode();
  if (IsIn(model, {3, 50})) {
    const PayloadBytes p = BuildClockPayload(10, now[0], now[1], now[2]);
    return SendCommand20('Z', p.data(), p.size(), HeaderBytes()) ? 0 : kNoRequest;
  }
  // Model 12 is in this list but not in the paged one, so its clock goes out as a plain frame. In
  // SetLoggerDate it is in neither list and takes the request record instead.
  if (IsIn(model, {10, 61, 62, 12, 56, 60, 65}))
    return SendItemsFrame({BuildClockPayload(100, now[0], now[1], now[2])}, IsIn(model, {10, 61, 62}), 0, true);
  const PayloadBytes p = BuildClockPayload(10, now[0], now[1], now[2]);
  return SendCommand10('Z', p.data(), p.size(), uint8_t(model), HeaderBytes()) ? 0 : kNoRequest;
}

int CCommsChannel::SetLoggerDate() {
  uint8_t now[6] = {};
  Config().GetNowStamp(now);
  const int model = GetLoggerModelCode();
  if (IsIn(model, {10, 61, 62, 56, 60, 63, 65}))
    return SendItemsFrame({BuildDateItem(now[0], now[1], now[2], now[3], now[4], now[5])}, IsIn(model, {10, 61, 62}),
                          0, false);
  // The remaining models get the six stamp bytes as a request record of their own instead of a
  // command. This branch returns 0 in every case; OnScriptStep does not look at the step's return
  // value but at IsIdle() to decide whether the script goes on.
  RequestRecord r;
  r.type = 2;
  r.marker = 'u';
  r.payload.assign(now, now + 6);
  r.startAddress = 90;
  StartRequest(IsIn(model, {3, 50}) ? "VOK20w" : "VOK10w", 1, 1, r, 90, 2, 7, 250, 1500, 1000, 1500, false, false);
  return 0;
}

int CCommsChannel::ReadLoggerSetup() {
  // The request carries no payload. Its reply is captured during the transaction and is stored
  // only when OnStepResult sees code 41 end well.
  const int model = GetLoggerModelCode();
  bool sent;
  if (IsIn(model, {3, 50}))
    sent = SendCommand20('G', nullptr, 0, HeaderBytes());
  else if (IsIn(model, {10, 61, 62}))
    sent = SendBscPagedRequest('G', nullptr, 0, 0, 0, HeaderBytes());
  else if (IsIn(model, {56, 60, 65}))
    sent = SendBscRequest('G', nullptr, 0, 0, 0, 0, HeaderBytes(), 50);
  else
    sent = SendCommand10('G', nullptr, 0, uint8_t(model), HeaderBytes());
  return sent ? 0 : kNoRequest;
}

int CCommsChannel::WriteSetupBlock() {
  const int model = GetLoggerModelCode();
  // The framed families leave here with their own header layouts. Kind 0 is the set-up written by
  // this step; script code 61 calls WriteFrameSetup directly with kind 1.
  if (IsIn(model, {10, 61, 62})) return WriteFrameSetup384();
  if (IsIn(model, {56, 60, 65})) return WriteFrameSetup(0);
  const HeaderSpec spec = CompanionHeaderOf(model);
  // The header comes from the companion file, whose name is derived from the setup file's path. If
  // the block is missing or short, nothing is sent.
  PayloadBytes header = ReadSetupBlock(MakeHourFileName(SetupFilePath()), kHeaderTag, spec.sub, spec.size);
  if (header.empty()) return kNoRequest;
  uint8_t now[6] = {};
  Config().GetNowStamp(now);
  if (IsIn(model, {3, 50})) {
    // The current stamp goes into bytes 89 to 94 and byte 95 is zeroed, in this local copy only;
    // the companion file keeps its old bytes. Of the 184 bytes read, the first 135 are sent.
    std::copy(now, now + 6, &header[89]);
    header[95] = 0;
    return SendCommand20('W', header.data(), 135, HeaderBytes()) ? 0 : kNoRequest;
  }
  // Here the stamp fills bytes 4 to 9, and the first 64 of the 74 bytes are sent.
  std::copy(now, now + 6, &header[4]);
  return SendCommand10('W', header.data(), 64, uint8_t(model), HeaderBytes()) ? 0 : kNoRequest;
}

int CCommsChannel::WriteFrameSetup(int kind) {
  const PayloadBytes header = ReadSetupBlock(MakeHourFileName(SetupFilePath()), kHeaderTag, 56, 426);
  if (header.empty()) return kNoRequest;
  // The kind is used twice: it chooses the items taken from the header and goes along as the
  // request's selector.
  return SendItemsFrame(SetupItems426(header, kind), false, uint8_t(kind), false);
}

int CCommsChannel::WriteFrameSetup384() {
  const PayloadBytes header = ReadSetupBlock(MakeHourFileName(SetupFilePath()), kHeaderTag, 61, 384);
  if (header.empty()) return kNoRequest;
  return SendItemsFrame(SetupItems384(header), true, 0, false);
}

void CCommsChannel::StoreSetupReply() {
  PayloadBytes reply(kSetupReplySize, 0);
  // A reply that cannot be read ends the step before the first write, so the stored set-up stays
  // as it was. Models 56 and 61 come here too although their replies are framed, which
  // ReadSetupReplyBytes takes care of.
  if (!ReadSetupReplyBytes(*this, GetLoggerModelCode(), reply.data(), reply.size())) return;
  const std::string path = SetupFilePath();
  CArchiveFile f;
  // The three parts lie back to back in the reply: 24 entries of 4 bytes at 8 to 103, 4 texts of
  // 32 bytes at 104 to 231, and the 6 window bytes at 232 to 237.
  bool ok = f.WriteBlock(path, kSetupTag, setup_block::kTexts, &reply[104], 32, 4, true) == 1;
  // The write stands before "&& ok" so that it is still tried after an earlier one failed; the
  // other way round, the first failure would skip the rest.
  ok = f.WriteBlock(path, kSetupTag, setup_block::kEntries, &reply[8], 4, 24, true) == 1 && ok;
  ok = f.WriteBlock(path, kSetupTag, setup_block::kWindow0, &reply[232], 6, 1, true) == 1 && ok;
  const HeaderSpec spec = CompanionHeaderOf(GetLoggerModelCode());
  PayloadBytes header(spec.size, 0);
  // Copies no more than both sides hold; whatever loggerHeader_ does not cover stays zero.
  std::copy_n(loggerHeader_.begin(), std::min<size_t>(spec.size, loggerHeader_.size()), header.begin());
  ok = f.WriteBlock(MakeHourFileName(path), kHeaderTag, spec.sub, header.data(), spec.size, 1, true) == 1 && ok;
  if (!ok) RecordFileError("The logger's set-up could not be stored in " + path + ".");
}

int CCommsChannel::ConvertSetupReply(ByteRecord& setup) {
  PayloadBytes reply(kFrameSetupReplySize, 0);
  if (!ReadSetupReplyBytes(*this, GetLoggerModelCode(), reply.data(), reply.size())) return kNoRequest;
  ConvertFrameSetupReply(reply, setup);
  return 0;
}

void CCommsChannel::StoreFrameSetupReplyAs(char letter) {
  ByteRecord setup;
  // The reply is converted before the lock is taken, so the setup file is held only while its
  // blocks are merged and written.
  if (ConvertSetupReply(setup) != 0 || !currentCall_) return;
  // The reply holds no pending jobs: those of the setup file stay as they are (some still
  // run later in this call, others were set meanwhile), read and written under the lock.
  const std::string path = SetupFilePath();
  SetupFileLock lock(path);
  // A setup file that does not open is no obstacle: there are no jobs to keep, and the store goes
  // on. Only a file that is there but held elsewhere stops it.
  if (lock.Opened() && !lock.Held()) {
    RecordFileError("The logger's set-up was not stored: " + path + " is held by another program.");
    return;
  }
  const PayloadBytes flags = ReadSetupBlock(path, kSetupTag, setup_block::kPendingFlags, setup_block::kPendingFlagsSize);
  // The job bytes on disk replace those of the converted record. Without this, storing the reply
  // would wipe jobs still waiting to run.
  if (!flags.empty()) setup.CopyIn(srec::kPendingJobs, flags.data(), flags.size());
  const PayloadBytes second = ReadSetupBlock(path, kSetupTag, setup_block::kSecondJobs, setup_block::kSecondJobsSize);
  if (!second.empty()) setup.CopyIn(srec::kPendingBlock, second.data(), second.size());
  const HeaderSpec spec = CompanionHeaderOf(GetLoggerModelCode());
  ByteRecord header(loggerHeader_.data(), std::min<size_t>(spec.size, loggerHeader_.size()));
  // Pads the header with zeros to the model's full block size when loggerHeader_ is shorter.
  header.bytes().resize(spec.size, 0);
  if (!WriteLoggerSetupFile(&setup, currentCall_->LoggerId, letter, &header))
    RecordFileError("The logger's set-up could not be stored for " + currentCall_->LoggerId + ".");
}

// OnStepResult sends models 60 and 65 here, so 65 is stored under 'A' and 60 under '<'; models 10
// and 62 take the B variant with '>'.
void CCommsChannel::StoreFrameSetupReply() { StoreFrameSetupReplyAs(GetLoggerModelCode() == 65 ? 'A' : '<'); }
void CCommsChannel::StoreFrameSetupReplyB() { StoreFrameSetupReplyAs('>'); }

}  // namespace dh
