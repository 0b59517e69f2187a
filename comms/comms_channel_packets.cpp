// Packets that loggers send by themselves between calls, and the packet-family exchanges:
// answering a logger's status and sample requests from the archive, starting a session
// for a logger that announced itself, and on a call the station makes, asking the logger
// channel by channel and file by file for what the archive still lacks.
#include <algorithm>
#include <cstring>
#include <memory>

#include "comms/comms_channel.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/config_record.h"
#include "archive/capture_file.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/scaling.h"
#include "platform/names.h"
#include "platform/textformat.h"

namespace dh {
namespace {

constexpr uint8_t kSampleKind = 4;  // 16-bit samples
constexpr int kResultUnknownAnnouncer = 65;
constexpr int kResultUnknownRequester = 66;
constexpr int kResultBadPacket = 86;

bool IsIn(int value, std::initializer_list<int> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

int64_t ProgramNow() { return Config().GetNowStamp(); }

std::string ChannelPath(const std::string& folder, char letter, char kind, int channel, int number) {
  return FormatChannelFileName(folder, letter, kind, channel, number);
}

int HighestArchiveNumber(const std::string& folder, int channel) {
  int number = 0;
  FindHighestLoggerNumber('A', folder, &number, channel);
  return number;
}

// The identity of a family A logger from its number, as the database keys it.
std::string IdentityFromNumber(uint16_t number) {
  CLoggerIdCodec codec;
  std::string p1, p2;
  codec.NumberToParts(number, p1, p2);
  return codec.JoinParts(p1, p2).substr(1);
}

// The identity a family B packet names: seven characters, made safe for a path.
std::string IdentityFromPacket(const uint8_t* p) {
  std::string id(reinterpret_cast<const char*>(p), 7);
  id.resize(strnlen(id.c_str(), 7));
  return SanitizePathPart(id);
}

// The channel's header blocks that an answer and a check read.
struct ArchiveHeader {
  uint8_t interval[3] = {};
  uint8_t seriesStart[6] = {};
  int32_t sampleCount = 0;
  int16_t offset = 0;
  uint16_t scale[2] = {};  // scale word 2, scale word 1
  uint8_t scaling[90] = {};
  uint8_t unit[32] = {};
  int64_t IntervalSeconds() const { return interval[2] * 3600 + interval[1] * 60 + interval[0]; }
};

// 1 all blocks read, 0 some missing, -1 no readable file.
int ReadArchiveHeader(const std::string& path, ArchiveHeader& h, bool all) {
  std::vector<BlockDescriptor> list = {
      {'A', 31, h.interval, 3, 1, 0}, {'A', 16, h.seriesStart, 6, 1, 0}, {'A', 0, &h.sampleCount, 4, 1, 0}};
  if (all) {
    list.push_back({'A', 20, &h.offset, 2, 1, 0});
    list.push_back({'A', 19, h.scale, 4, 1, 0});
    list.push_back({'C', 1, h.scaling, 90, 1, 0});
    list.push_back({6, 128, h.unit, 32, 1, 0});
  }
  CArchiveFile f;
  if (f.ReadBlockList(path, list) != 0) return -1;
  uint8_t count[4];
  std::memcpy(count, &h.sampleCount, 4);
  h.sampleCount = GetI32(count);
  uint8_t words[6];
  std::memcpy(words, h.scale, 4);
  std::memcpy(words + 4, &h.offset, 2);
  h.scale[0] = GetU16(words);
  h.scale[1] = GetU16(words + 2);
  h.offset = GetI16(words + 4);
  return std::all_of(list.begin(), list.end(), [](const BlockDescriptor& d) { return d.found > 0; }) ? 1 : 0;
}

int64_t DataBytes(const std::string& path) {
  int64_t bytes = 0;
  CArchiveFile f;
  if (f.GetKindSize(path, kSampleKind, &bytes) < 0) return -1;
  return bytes;
}

}  // namespace

// ---- receiving ---------------------------------------------------------------------------------
void CCommsChannel::ReceiveHexPackets() {
  IStepProgress* bar = ProgressBar();
  if (bar) bar->Reset(1, nullptr);
  archiveWritePending_ = 0;
  hangUpState_ = 0;
  CHexPacketAssembler& assembler = packets_.assembler;
  // Read into as it stands: what a read leaves undefined is never looked at.
  const auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kReadChunk);
  auto read = [&]() {
    const size_t room = std::min(kReadChunk, assembler.Room());
    return room == 0 ? 0L : ReadPort(chunk.get(), room, false, true);
  };
  long n = read();
  // Records read behind an earlier packet are held: they are taken in turn, read or not.
  if (n <= 0 && assembler.Buffered() == 0) return;
  // A line that never pauses still lets the tick end: the rest waits for the next one.
  constexpr int kMaxReadsPerTick = 16;
  for (int reads = 1; reads <= kMaxReadsPerTick; ++reads) {
    if (assembler.PacketComplete()) break;
    std::vector<CHexPacketAssembler::Event> events;
    assembler.Feed(chunk.get(), size_t(std::max(n, 0L)), events);
    // Only part of a record held and nothing new: the step goes on as if nothing came.
    if (n <= 0 && events.empty()) break;
    // Only a record's ':' starts a phase. Anything else on an idle line (a modem's result
    // code, RING, noise) is dropped by the assembler and neither holds the port nor keeps
    // the listen going.
    const bool packetBytes = !events.empty() || assembler.Buffered() > 0;
    if (packetPhase_ == 0 && !packetBytes) {
      if (reads == kMaxReadsPerTick) break;
      n = read();
      if (n <= 0) break;
      continue;
    }
    stepTicks_ = 0;  // data keep the listen step alive
    if (packetPhase_ == 0) {
      packetPhaseStart_ = int32_t(ProgramNow());
      packetPhase_ = 1;
      stepTimeout_ *= 3;
    }
    callState_ = 2;
    for (const auto& e : events) {
      if (e.outcome == CHexPacketAssembler::Outcome::kAccepted) {
        if (bar) bar->AppendStep(kReadStepColour, nullptr);
        if (!CHexPacketAssembler::CompletesPacket(e.letter) && bar) bar->Reset(1, nullptr);
      } else if (e.outcome == CHexPacketAssembler::Outcome::kBadSum) {
        CallEntry record;
        record.LoggerId = Txt(1137);
        record.ResultCode = kResultBadPacket;
        record.LastCallTime = int32_t(ProgramNow());
        record.LastGoodCallTime = 0;
        ReportResult(record, 0, 0, 0);
      }
    }
    if (assembler.PacketComplete() || reads == kMaxReadsPerTick) break;
    // What was read is assembled whatever the step's time: the time only decides whether
    // this step reads on. A packet it ends without is completed by the next listen (the
    // phase keeps the assembler), and a packet complete in hand is answered now.
    if (!CheckStepTime(20)) break;
    n = read();
    if (n <= 0) break;
  }
  if (!assembler.PacketComplete()) return;
  DisablePolling();
  stepTicks_ = 0;
  // The port is emptied before the answer so that its reply check meets only what the
  // logger sends after it; what it held is kept behind the packet, not thrown away, and
  // answered by the next listen: a logger may send its requests without waiting.
  for (int reads = 0; reads < kMaxReadsPerTick; ++reads) {
    std::vector<CHexPacketAssembler::Event> none;
    n = read();
    if (n <= 0) break;
    assembler.Feed(chunk.get(), size_t(n), none);
  }
  callState_ = kCallPacketBusy;
  packets_.packet = assembler.PacketData();
  packets_.packetCount = assembler.PacketDataCount();
  assembler.TakePacket();
  const int result = DispatchPacket();
  // A packet that nobody answered leaves the listen step in place without its ticks; it
  // gets them back so that its time-out ends the phase and frees the port.
  if (result != 0 && CurrentStep() == kStepListen) EnablePolling();
}

int CCommsChannel::DispatchPacket() {
  const uint8_t letter = packets_.packetCount > 0 ? packets_.packet[0] : 0;
  int result = 1;
  switch (letter) {
    case 'G': result = OnAnnouncePacket(); break;
    case 'H': case 'J': result = OnStatusPacketA(); break;
    case 'L': case 'M': result = OnSamplePacketA(); break;
    case 'h': case 'j': result = OnStatusPacketB(); break;
    case 'l': case 'm': result = OnSamplePacketB(); break;
    default: break;  // 'D', 'R', 'd', 'r': complete, but nobody takes them
  }
  // An announcement counts as taken only when it started a session (result 0): a phase
  // that met an unknown or refused announcer drops the line after its 20 s.
  packetDispatched_ = letter == 'G' ? (result == 0 ? 1 : 0) : 1;
  return result;
}

void CCommsChannel::OnListenTimeout() {
  // An entry the main window handed over while the port listened (call state 1) is not
  // the listen's: the listen ends quietly around it, as one that met nothing does.
  CallEntry* const held = callState_ == kCallAssigned ? currentCall_ : nullptr;
  if (packetPhase_ == 0 || held) {
    CSerialCommsWnd::OnListenTimeout();
    if (packetPhase_ != 0) EndPacketPhase();
    quietListenEnd_ = true;
    return;
  }
  CCallSessionWnd::OnListenTimeout();
  EndPacketPhase();
  currentCall_ = nullptr;
}

bool CCommsChannel::EndPacketPhase() {
  const int64_t elapsed = ProgramNow() - packetPhaseStart_;
  // No packet taken yet: the phase goes on for 20 s, then the line is dropped.
  if (packetDispatched_ == 0 && elapsed < 20) return false;
  if (packetDispatched_ == 0) ResetPortParams();
  packetPhase_ = 0;
  packetDispatched_ = 0;
  packetPhaseStart_ = -1;
  packets_.assembler.Reset();
  return true;
}

// ---- answering a logger --------------------------------------------------------------------------
bool CCommsChannel::LookUpPacketLogger(const std::string& identity) {
  if (!identity.empty() && ReadLoggerRecordFor(identity)) return true;
  CallEntry record;
  record.LoggerId = identity;
  record.ResultCode = kResultUnknownRequester;
  record.LastCallTime = int32_t(ProgramNow());
  ReportResult(record, 0, 0, 0);
  return false;
}

int CCommsChannel::RunOneCodeScript(int8_t code) {
  currentCall_ = nullptr;
  attachedCall_ = nullptr;
  callState_ = 2;
  CCallSessionWnd::ClearScript();
  script_[0] = code;
  RunScript();
  return 0;
}

int CCommsChannel::PrepareStatusAnswer(char letter, const std::string& identity, uint8_t channel, int fileNumber,
                                       ChannelStatus& s) {
  s = ChannelStatus{};
  packets_.statusChannel = channel;
  const std::string folder = GetLoggerPathPrefix(identity);
  int number = fileNumber;
  if (letter == 'H' || letter == 'h' || number == 0) number = HighestArchiveNumber(folder, channel);
  if (number > 0) {
    ArchiveHeader h;
    const int found = ReadArchiveHeader(ChannelPath(folder, 'A', 'H', channel, number), h, true);
    const int64_t bytes = DataBytes(ChannelPath(folder, 'A', 'D', channel, number));
    if (found == 1 && bytes >= 0 && bytes == int64_t(h.sampleCount) * 2) {
      s.valid = true;
      s.bytesHeld = uint32_t(bytes);
      std::copy(h.seriesStart, h.seriesStart + 6, s.lastSample.begin());
      if (letter == 'H' || letter == 'h') {
        ChannelScaling scaling(h.scaling);
        double g = 0, offset = 0;
        GetInverseChannelScaling(scaling, &g, &offset);
        const ScaleWords w = ScaleWordsFor(g, offset);
        s.scale1 = w.scale1;
        s.scale2 = w.scale2;
        s.offset = w.offset;
      } else {
        s.scale1 = int16_t(h.scale[1]);
        s.scale2 = int16_t(h.scale[0]);
        s.offset = h.offset;
      }
      s.fileNumber = uint16_t(number);
      s.intervalSeconds = h.interval[0];
      s.intervalMinutes = h.interval[1];
      s.intervalHours = h.interval[2];
    }
  }
  Config().GetNowStamp(s.now.data());
  if (channel >= 1 && channel <= kLoggerChannels) s.kind = loggerRecord_[lrec::kChannelBytesA + channel - 1];
  ShowStatusText(FormatText(Txt(855), identity, int(channel), number));
  return number;
}

int CCommsChannel::OnStatusPacketA() {
  if (packets_.packetCount != int(packet::kStatusRequestA)) return 1;
  const uint8_t* p = packets_.packet.data();
  const char letter = char(p[0]);
  const uint16_t loggerNumber = GetU16(p + 1);
  const std::string identity = IdentityFromNumber(loggerNumber);
  if (!LookUpPacketLogger(identity)) return 1;
  ChannelStatus s;
  PrepareStatusAnswer(letter, identity, p[3], p[6], s);
  packets_.statusBlock = BuildStatusBlockA(letter, loggerNumber, p[3], s);
  return RunOneCodeScript(letter == 'H' ? 46 : 47);
}

int CCommsChannel::OnStatusPacketB() {
  if (packets_.packetCount != int(packet::kStatusRequestB)) return 1;
  const uint8_t* p = packets_.packet.data();
  const char letter = char(p[0]);
  const std::string identity = IdentityFromPacket(p + 1);
  if (!LookUpPacketLogger(identity)) return 1;
  ChannelStatus s;
  PrepareStatusAnswer(letter, identity, p[9], GetU16(p + 12), s);
  packets_.statusBlock = BuildStatusBlockB(letter, identity, p[9], s);
  return RunOneCodeScript(letter == 'h' ? 55 : 56);
}

int CCommsChannel::PrepareSampleAnswer(char letter, const std::string& identity, uint8_t channel, uint32_t start,
                                       uint32_t count, int fileNumber) {
  const std::string folder = GetLoggerPathPrefix(identity);
  int number = fileNumber;
  if (letter == 'L' || letter == 'l' || number == 0) number = HighestArchiveNumber(folder, packets_.statusChannel);
  const std::string path = ChannelPath(folder, 'A', 'D', channel, number);
  const int64_t size = std::max<int64_t>(DataBytes(path), 0);
  const SampleWindow w = SampleWindowFor(letter, start, count, uint64_t(size));
  packets_.sampleStart = w.start;
  packets_.samples.assign(w.count / 2, 0);
  if (!packets_.samples.empty()) {
    CArchiveFile f;
    f.ReadSamples(path, kSampleKind, packets_.samples.data(), 2, int64_t(w.start / 2), int64_t(packets_.samples.size()),
                  0);
    for (int16_t& v : packets_.samples) {
      uint8_t b[2];
      std::memcpy(b, &v, 2);
      v = GetI16(b);
    }
  }
  ShowStatusText(FormatText(Txt(856), identity, int(channel), number, int(packets_.samples.size()), int(w.start)));
  return number;
}

int CCommsChannel::OnSamplePacketA() {
  if (packets_.packetCount != int(packet::kSampleRequestA)) return 1;
  const uint8_t* p = packets_.packet.data();
  const char letter = char(p[0]);
  const std::string identity = IdentityFromNumber(GetU16(p + 1));
  if (!LookUpPacketLogger(identity)) return 1;
  uint32_t start = GetU16(p + 4);
  if (letter == 'M') start |= uint32_t(p[8]) << 16;
  PrepareSampleAnswer(letter, identity, p[3], start, GetU16(p + 6), letter == 'M' ? p[9] : 0);
  return RunOneCodeScript(letter == 'L' ? 48 : 49);
}

int CCommsChannel::OnSamplePacketB() {
  if (packets_.packetCount != int(packet::kSampleRequestB)) return 1;
  const uint8_t* p = packets_.packet.data();
  const char letter = char(p[0]);
  const std::string identity = IdentityFromPacket(p + 1);
  if (!LookUpPacketLogger(identity)) return 1;
  PrepareSampleAnswer(letter, identity, p[9], GetU32(p + 10), GetU32(p + 14), letter == 'm' ? GetU16(p + 19) : 0);
  return RunOneCodeScript(letter == 'l' ? 57 : 58);
}

int CCommsChannel::SendAnswer(bool samples) {
  const int code = scriptIndex_ >= 0 ? script_[size_t(scriptIndex_)] : 0;
  Block data;
  int progress = 2, type = 6;
  uint16_t address = 0;
  if (samples) {
    data.resize(packets_.samples.size() * 2);
    for (size_t i = 0; i < packets_.samples.size(); ++i) PutI16(&data[2 * i], packets_.samples[i]);
    progress = int(data.size() / 32 + 1);
    type = 8;
    address = uint16_t(packets_.sampleStart);
    packets_.samples.clear();
  } else {
    data = packets_.statusBlock;
  }
  bool sent;
  if (IsIn(code, {46, 48, 55, 57}))
    sent = SendHexBlock(data.size(), data.data(), type, progress, 8, address);
  else if (IsIn(code, {47, 49}))
    sent = SendHexBlockAfterWake(data.size(), data.data(), type, progress, 5, 8, address);
  else
    sent = SendHexBlockPaced(data.size(), data.data(), type, progress, 4, address);
  return sent ? 0 : kNoRequest;
}

int CCommsChannel::SendStatusBlockA() { return SendAnswer(false); }
int CCommsChannel::SendStatusBlockB() { return SendAnswer(false); }
int CCommsChannel::SendSampleBlockA() { return SendAnswer(true); }
int CCommsChannel::SendSampleBlockB() { return SendAnswer(true); }

bool CCommsChannel::RunPacketHandler(int code) {
  // The logger's next request came in while the answer went out: the last record of
  // capture file 1 whose letter asks for something.
  const std::string path = CloseCaptureFile();
  std::vector<uint8_t> image;
  {
    File f;
    if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) return false;
    const int64_t length = std::min<int64_t>(f.Length(), 64 * 1024);
    image.resize(size_t(std::max<int64_t>(length, 0)));
    image.resize(f.Read(image.data(), image.size()));
  }
  for (size_t at = image.size() / kHexCaptureRecordSize; at-- > 0;) {
    HexCaptureRecord r;
    if (!DecodeHexCaptureRecord(&image[at * kHexCaptureRecordSize], r) || r.type != 0 || r.count == 0) continue;
    const uint8_t letter = r.data[0];
    const bool upper = IsIn(code, {46, 47, 48, 49}) && std::strchr("HJLM", letter) && letter;
    const bool lower = std::strchr("hjlm", letter) && letter;
    if (!upper && !lower) return false;
    packets_.packet.fill(0);
    std::copy(r.data.begin(), r.data.end(), packets_.packet.begin());
    packets_.packetCount = r.count;
    int result = 1;
    if (letter == 'H' || letter == 'J') result = OnStatusPacketA();
    if (letter == 'L' || letter == 'M') result = OnSamplePacketA();
    if (letter == 'h' || letter == 'j') result = OnStatusPacketB();
    if (letter == 'l' || letter == 'm') result = OnSamplePacketB();
    return result == 0;
  }
  return false;
}

// ---- a logger that announces itself ---------------------------------------------------------------
int CCommsChannel::OnAnnouncePacket() {
  const uint8_t* p = packets_.packet.data();
  const uint8_t flags = p[14];
  CLoggerIdCodec codec;
  std::string part1, part2;
  if (flags & 0x10) {
    codec.PartsFromCodes(reinterpret_cast<const char*>(p + 5), reinterpret_cast<const char*>(p + 7), part1, part2);
  } else if (flags & 0x20) {
    std::string record(reinterpret_cast<const char*>(p + 1), 8);
    codec.ResolveIdSpelling(record, Config().GetRecord().U8(cfg::kIdSpelling), MakeLoggerFolderProbe(), part1, part2);
  } else {
    StartListen(20);
    return 1;
  }
  const std::string identity = SanitizePathPart(codec.JoinParts(part1, part2).substr(1));
  if (identity.empty() || !ReadLoggerRecordFor(identity)) {
    CallEntry record;
    record.LoggerId = identity;
    record.ResultCode = kResultUnknownAnnouncer;
    record.LastCallTime = int32_t(ProgramNow());
    ReportResult(record, 0, 0, 0);
    StartListen(20);
    return 1;
  }
  if (p[15] != 0) {
    StartListen(20);
    return 1;
  }
  ownedCall_ = std::make_unique<CallEntry>();
  CallEntry& e = *ownedCall_;
  InitEntry(e);
  e.JobType = kJobIncomingCall;
  e.LoggerId = identity;
  e.LoggerFolder = GetLoggerPathPrefix(identity);
  e.ModelCode = loggerRecord_[lrec::kTypeCode];
  e.PortType = portKind_;
  e.BaudRate = baudRate_;
  const int32_t now = int32_t(ProgramNow());
  e.CallStartTime = now;
  e.LastCallTime = now;
  e.BaseTime = now;
  e.LoggingInterval = -1;
  e.DownloadMark = -1;
  currentCall_ = ownedCall_.get();
  attachedCall_ = currentCall_;
  callState_ = 2;
  SetPortParams(e.BaudRate, CrMode(), FrameType(), false);
  CCallSessionWnd::ClearScript();
  PrepareArchiveInfo(0, 0, 'A');
  AppendPendingJobSteps(0, false);
  RunScript();
  return 0;
}

}  // namespace dh
