// The packet-speaking logger (see packet_peer.h).
#include "tools/sim_logger/core/packet_peer.h"

#include <algorithm>
#include <cstring>

#include "tools/sim_logger/core/wire.h"

namespace dh::simlog {

namespace {

constexpr std::string_view kWake = "VOK1S";

// Only the low 16 bits of v are kept, and Put32 relies on that for its first half: 0x12345678 is
// stored as 78 56 34 12.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v);
  Put16(b, at + 2, v >> 16);
}
uint32_t Get16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
uint32_t Get32(const Bytes& b, size_t at) { return Get16(b, at) | (Get16(b, at + 2) << 16); }

// The request sizes by letter; 0 for a letter that asks nothing.
size_t RequestSize(char letter) {
  // The same sizes shape the packets this logger sends and decide in OnRecord whether a record
  // from the base is a request.
  switch (letter) {
    case 'H': case 'J': return 9;
    case 'L': case 'M': return 11;
    case 'h': case 'j': return 14;
    case 'l': case 'm': return 21;
    default: return 0;
  }
}

}  // namespace

void PacketPeer::Emit(SimLogger& logger, const std::string& text) {
  // A split is used up by the first text longer than splitAt; a shorter one goes out whole and
  // leaves it pending. With splitAt 5, a text of 20 characters sends 5 now, and OnTick sends the
  // other 15 once splitGapMs has passed since now_, the last time this object was told.
  if (faults_.splitAt > 0 && faults_.splitAt < text.size()) {
    logger.Say(text.substr(0, faults_.splitAt));
    delayed_ += text.substr(faults_.splitAt);
    delayedAt_ = now_ + faults_.splitGapMs;
    faults_.splitAt = 0;
    return;
  }
  logger.Say(text);
}

std::string PacketPeer::PacketText(Bytes packet) {
  // The padding, type and checksum faults each spoil one packet and then clear themselves. Padding
  // comes before the record is built, so its checksum covers the added zeros.
  if (faults_.fortyBytes) {
    packet.resize(40, 0);
    faults_.fortyBytes = false;
  }
  const uint8_t type = faults_.typeThree ? 3 : 0;
  faults_.typeThree = false;
  // Built without the closing CR, so that the checksum digits are the last two characters when
  // they are altered below.
  std::string text = wire::HexRecord(type, 0, packet.data(), packet.size(), false);
  if (faults_.badSum) {
    // The last two digits are the checksum; one more than it should be.
    static const char d[] = "0123456789ABCDEF";
    const auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    // The cast wraps the sum within a byte: a checksum of FF becomes 00.
    const uint8_t sum = static_cast<uint8_t>(hex(text[text.size() - 2]) * 16 + hex(text.back()) + 1);
    text[text.size() - 2] = d[sum >> 4];
    text.back() = d[sum & 15];
    faults_.badSum = false;
  }
  return text + "\r";
}

// Sends a 32-byte packet with up to eight identity characters at bytes 1 to 8, zeros filling what
// a shorter one leaves. It does not touch awaiting_, so an outstanding question stays open.
void PacketPeer::Announce(SimLogger& logger, uint8_t requestKind) {
  Bytes g(32, 0);
  g[0] = 'G';
  const std::string id = faults_.unknownIdentity ? std::string("ZZZZZZZZ") : cfg_.identity;
  for (size_t i = 0; i < 8 && i < id.size(); ++i) g[1 + i] = static_cast<uint8_t>(id[i]);
  g[14] = 0x20;  // identity given as text
  g[15] = requestKind;
  Emit(logger, PacketText(g));
}

// The letter has to suit the family: H and J give the 9 bytes of the number layout, h and j the 14
// of the identity layout, whose file number ends at byte 13. A letter without a size sends nothing
// and leaves awaiting_ alone.
void PacketPeer::AskStatus(SimLogger& logger, char letter, int channel, int file) {
  Bytes p(RequestSize(letter), 0);
  if (p.empty()) return;
  p[0] = static_cast<uint8_t>(letter);
  if (!cfg_.identityFamily) {
    Put16(p, 1, faults_.unknownIdentity ? 0xFFFF : cfg_.number);
    p[3] = static_cast<uint8_t>(channel);
    p[6] = static_cast<uint8_t>(file);
  } else {
    const std::string id = faults_.unknownIdentity ? std::string("ZZZZZZZ") : cfg_.identity;
    for (size_t i = 0; i < 7 && i < id.size(); ++i) p[1 + i] = static_cast<uint8_t>(id[i]);
    p[9] = static_cast<uint8_t>(channel);
    Put16(p, 12, static_cast<uint32_t>(file));
  }
  awaiting_ = 'S';
  Emit(logger, PacketText(p));
}

void PacketPeer::AskSamples(SimLogger& logger, char letter, int channel, uint32_t start, uint32_t count, int file) {
  Bytes p(RequestSize(letter), 0);
  if (p.empty()) return;
  p[0] = static_cast<uint8_t>(letter);
  if (!cfg_.identityFamily) {
    Put16(p, 1, faults_.unknownIdentity ? 0xFFFF : cfg_.number);
    p[3] = static_cast<uint8_t>(channel);
    Put16(p, 4, start);
    Put16(p, 6, count);
    // The start is split: its low 16 bits stand at byte 4 and the next eight here, so 0x12345
    // gives 45 23 there and 01 here. The count has 16 bits only.
    p[8] = static_cast<uint8_t>(start >> 16);
    p[9] = static_cast<uint8_t>(file);
  } else {
    const std::string id = faults_.unknownIdentity ? std::string("ZZZZZZZ") : cfg_.identity;
    for (size_t i = 0; i < 7 && i < id.size(); ++i) p[1 + i] = static_cast<uint8_t>(id[i]);
    p[9] = static_cast<uint8_t>(channel);
    Put32(p, 10, start);
    Put32(p, 14, count);
    Put16(p, 19, static_cast<uint32_t>(file));
  }
  awaiting_ = 'D';
  // The earlier samples go before the new question is sent, so baseSamples() holds the answer to
  // the latest one only.
  baseSamples_.clear();
  samplesEnded_ = false;
  Emit(logger, PacketText(p));
}

void PacketPeer::SendTogether(SimLogger& logger, const std::vector<Bytes>& packets) {
  std::string all;
  // Each packet passes through PacketText, so a pending one-time fault spoils the first of them,
  // while a split in Emit counts from the start of the joined text.
  for (const Bytes& p : packets) all += PacketText(p);
  Emit(logger, all);
}

const PacketFile* PacketPeer::FindFile(int channel, int file) const {
  if (file != 0) {
    auto it = cfg_.files.find({channel, file});
    return it == cfg_.files.end() ? nullptr : &it->second;
  }
  // The newest: the highest number the channel has.
  const PacketFile* best = nullptr;
  // The map is ordered by channel and then file number, so the last match is the highest number. A
  // channel that only has file 0 is found as well.
  for (const auto& [key, f] : cfg_.files)
    if (key.first == channel) best = &f;
  return best;
}

int PacketPeer::NewestNumber(int channel) const {
  // The result is 0 both for a channel without files and for one whose only file is number 0.
  int best = 0;
  for (const auto& [key, f] : cfg_.files)
    if (key.first == channel) best = key.second;
  return best;
}

// In the identity family all seven bytes must match, and a shorter identity must be followed by
// zeros: "AB" needs five of them. Characters after the seventh are not compared.
bool PacketPeer::ForMe(const Bytes& r) const {
  if (!cfg_.identityFamily) return Get16(r, 1) == cfg_.number;
  for (size_t i = 0; i < 7; ++i) {
    const uint8_t want = i < cfg_.identity.size() ? static_cast<uint8_t>(cfg_.identity[i]) : 0;
    if (r[1 + i] != want) return false;
  }
  return true;
}

// Builds 28 bytes for the number family and 32 for the identity family. H and h always describe
// the newest file, J and j the one asked for, where 0 again means the newest. When there is no
// such file, the block carries only the echoed letter, logger and channel, with zeros after them.
Bytes PacketPeer::StatusBlock(const Bytes& r) const {
  const char letter = static_cast<char>(r[0]);
  const bool plain = letter == 'H' || letter == 'h';
  if (!cfg_.identityFamily) {
    Bytes b(28, 0);
    b[0] = r[0];
    b[1] = r[1];
    b[2] = r[2];
    b[3] = r[3];
    const int asked = plain ? 0 : r[6];
    const PacketFile* f = FindFile(r[3], asked);
    if (f == nullptr) return b;
    uint32_t held = static_cast<uint32_t>(f->data.size());
    // For J this is the offset of the last 16-bit sample instead of the size: 100 bytes give 98,
    // and an empty file stays at 0.
    if (!plain && held > 0) held -= 2;
    // Only the low 16 bits fit here. A file of 70000 bytes is told to H as 4464; J gets 4462 here
    // and the missing 1 in byte 25.
    Put16(b, 4, held);
    std::copy(cfg_.now.begin(), cfg_.now.end(), b.begin() + 6);
    std::copy(f->lastSample.begin(), f->lastSample.end(), b.begin() + 12);
    Put16(b, 18, f->scale1);
    Put16(b, 20, f->scale2);
    Put16(b, 22, f->offset);
    b[24] = f->kind;
    if (!plain) {
      b[25] = static_cast<uint8_t>(held >> 16);
      b[26] = static_cast<uint8_t>(asked != 0 ? asked : NewestNumber(r[3]));
      // Started minutes count in full, so 1 h 15 min 30 s becomes 76.
      const int minutes = f->intervalH * 60 + f->intervalM + (f->intervalS > 0 ? 1 : 0);
      b[27] = static_cast<uint8_t>(minutes);
    }
    return b;
  }
  Bytes b(32, 0);
  b[0] = r[0];
  std::copy(r.begin() + 1, r.begin() + 8, b.begin() + 1);
  b[9] = r[9];
  const int asked = plain ? 0 : static_cast<int>(Get16(r, 12));
  const PacketFile* f = FindFile(r[9], asked);
  if (f == nullptr) return b;
  uint32_t held = static_cast<uint32_t>(f->data.size());
  if (!plain && held > 0) held -= 2;
  Put32(b, 10, held);
  std::copy(f->lastSample.begin(), f->lastSample.end(), b.begin() + 14);
  Put16(b, 20, f->scale1);
  Put16(b, 22, f->scale2);
  Put16(b, 24, f->offset);
  b[26] = f->kind;
  if (!plain) {
    Put16(b, 27, static_cast<uint32_t>(asked != 0 ? asked : NewestNumber(r[9])));
    b[29] = f->intervalS;
    b[30] = f->intervalM;
    b[31] = f->intervalH;
  }
  return b;
}

// Cuts the wanted bytes out of the file into answer_, then sends them all at once or the first
// record only. L and l leave file at 0 and so read the newest one. The answers go through Say
// rather than Emit, so the packet faults do not touch them.
void PacketPeer::AnswerSamples(SimLogger& logger, const Bytes& r) {
  const char letter = static_cast<char>(r[0]);
  int channel = 0, file = 0;
  uint32_t start = 0, count = 0;
  if (letter == 'L' || letter == 'M') {
    channel = r[3];
    start = Get16(r, 4);
    count = Get16(r, 6);
    if (letter == 'M') {
      start |= uint32_t(r[8]) << 16;
      file = r[9];
    }
  } else {
    channel = r[9];
    start = Get32(r, 10);
    count = Get32(r, 14);
    if (letter == 'm') file = static_cast<int>(Get16(r, 19));
  }
  const PacketFile* f = FindFile(channel, file);
  const size_t size = f == nullptr ? 0 : f->data.size();
  if (letter == 'L') {
    // Only the low 16 bits came: the latest offset within the file that has them.
    uint32_t widened = start;
    while (widened + 0x10000 <= size) widened += 0x10000;
    start = widened;
  }
  // Samples are two bytes, so start and count are rounded down to even numbers: 5 and 7 become 4
  // and 6.
  start &= ~1u;
  const uint32_t from = std::min<uint32_t>(start, static_cast<uint32_t>(size));
  // The count is cut to what is left after from: 40 bytes asked at 90 of 100 give 10. Without a
  // file both are 0, and the answer is the end record alone.
  const uint32_t n = std::min<uint32_t>(count & ~1u, static_cast<uint32_t>(size) - from);
  // One record at a time: the base asks for each next one by its address.
  answer_.clear();
  if (f != nullptr) answer_.assign(f->data.begin() + from, f->data.begin() + from + n);
  answerFrom_ = from;
  answerLetter_ = letter;
  if (cfg_.answerAtOnce) {
    std::string all;
    for (uint32_t at = 0; at < answer_.size(); at += static_cast<uint32_t>(RecordBytes()))
      all += AnswerRecord(at, logger.config().crAfterRecord);
    logger.Say(all + wire::HexEndRecord(logger.config().crAfterRecord));
    return;
  }
  answering_ = true;
  SendAnswerFrom(logger, static_cast<uint16_t>(from));
}

// Between 1 and 15 samples, thus 2 to 30 bytes; a setting of 0 still moves the answer forward by
// one sample.
size_t PacketPeer::RecordBytes() const { return std::max<size_t>(1, std::min<size_t>(cfg_.samplesPerRecord, 15)) * 2; }

std::string PacketPeer::AnswerRecord(size_t at, bool cr) const {
  // The last record may be shorter. The position must lie inside the answer, or the subtraction
  // would wrap; both callers see to that.
  const size_t take = std::min<size_t>(RecordBytes(), answer_.size() - at);
  Bytes rec;
  rec.push_back(static_cast<uint8_t>(answerLetter_));
  rec.insert(rec.end(), answer_.begin() + static_cast<long>(at), answer_.begin() + static_cast<long>(at + take));
  return wire::HexRecord(0, static_cast<uint16_t>(answerFrom_ + at), rec.data(), rec.size(), cr);
}

void PacketPeer::SendAnswerFrom(SimLogger& logger, uint16_t address) {
  const bool cr = logger.config().crAfterRecord;
  // The subtraction is done in 16 bits because the base only knows the low half of an address. For
  // an answer from 0x1FFF0, a request for 0x0010 gives position 32. Asking for the same address
  // again repeats the record, since no position is kept between calls.
  const size_t at = static_cast<uint16_t>(address - static_cast<uint16_t>(answerFrom_));
  // An address at or past the end closes the answer, after which further A records are ignored.
  if (at >= answer_.size()) {
    answering_ = false;
    logger.Say(wire::HexEndRecord(cr));
    return;
  }
  logger.Say(AnswerRecord(at, cr));
}

void PacketPeer::OnRecord(SimLogger& logger, uint8_t type, uint16_t address, const Bytes& data, bool ok) {
  Heard h;
  h.what = "packet";
  h.letter = data.empty() ? 0 : static_cast<char>(data[0]);
  h.data = data;
  h.address = address;
  h.checkOk = ok;
  // Records with a bad checksum are reported and logged too, but go no further than that.
  if (cfg_.onRecord) cfg_.onRecord(h);
  logger.Record(h);
  if (!ok) return;
  const bool cr = logger.config().crAfterRecord;
  if (type == 1) {
    // The end record only matters while samples are awaited. Clearing awaiting_ also makes later L
    // and M records count as requests again.
    if (awaiting_ == 'D') {
      samplesEnded_ = true;
      awaiting_ = 0;
    }
    return;
  }
  if (type != 0 || data.empty()) return;
  const char letter = static_cast<char>(data[0]);
  // The base's answers to what this logger asked.
  if (awaiting_ == 'S' && (data.size() == 28 || data.size() == 32)) {
    baseStatus_ = data;
    awaiting_ = 0;
    return;
  }
  // The base uses the same letters for its samples and for its requests, so awaiting_ decides
  // which it is; this test must therefore come before the one for requests.
  if (awaiting_ == 'D' && (letter == 'L' || letter == 'M' || letter == 'm')) {
    baseSamples_.insert(baseSamples_.end(), data.begin() + 1, data.end());
    // One is taken off for the leading letter: 31 bytes at 0x0100 hold 30 of samples, so the
    // acknowledgement names 0x011E, sent as 1E 01.
    const uint32_t next = address + static_cast<uint32_t>(data.size()) - 1;
    const uint8_t ack[3] = {'A', static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)};
    logger.Say(wire::HexRecord(0, 0, ack, 3, cr));
    return;
  }
  // The base asks for the next record of the samples we are sending.
  if (answering_ && letter == 'A' && data.size() == 3) {
    SendAnswerFrom(logger, static_cast<uint16_t>(Get16(data, 1)));
    return;
  }
  // The base's requests.
  if (data.size() != RequestSize(letter)) return;
  if (!ForMe(data)) return;
  if (letter == 'H' || letter == 'J' || letter == 'h' || letter == 'j') {
    const Bytes b = StatusBlock(data);
    logger.Say(wire::HexRecord(0, 0, b.data(), b.size(), cr));
  } else {
    AnswerSamples(logger, data);
  }
}

// Returns how many characters were used up; 0 leaves them to the core. The pending text must not
// be empty, as its first character is looked at straight away.
size_t PacketPeer::OnIdleInput(SimLogger& logger, std::string_view pending, int64_t nowMs) {
  now_ = nowMs;
  size_t taken = 0;
  // A record from the base, possibly arriving in pieces.
  if (!record_.empty() || pending.front() == ':') {
    while (taken < pending.size()) {
      // Fed one character at a time, so that reading stops exactly where the record ends and
      // whatever follows stays in pending. An unfinished record is kept in record_ for the next
      // call.
      record_ += pending[taken++];
      wire::HexIn rec;
      const size_t used = wire::ParseHexRecord(record_, rec);
      if (used == std::string_view::npos) {  // no record after all: noise
        record_.clear();
        return taken;
      }
      if (used > 0) {
        record_.clear();
        // After a date write command the records belong to that write, not to the packet exchange.
        if (!dateWrite_.empty())
          OnDateRecord(logger, rec);
        else
          OnRecord(logger, rec.type, rec.address, rec.data, rec.checkOk);
        return taken;
      }
      if (record_.size() > 80) {  // longer than any record of ours
        record_.clear();
        return taken;
      }
    }
    return taken;
  }
  if (!dateWrite_.empty()) {
    // Line ends between the records of a date write are swallowed, so that they do not end it.
    if (pending.front() == '\r' || pending.front() == '\n') return 1;
    dateWrite_.clear();  // something else began: the write brought nothing
    readParams_.clear();
  }
  // The wake: any number of '*', then "VOK1S" (gathered below).
  if (pending.front() == '*') return 1;
  return GatherCommand(logger, pending);
}

// Our own commands, gathered here as they may come one character at a time.
// What the core also knows is left to it: a lone '.' until the next character
// says whose it is, and, for the VOK20 models, "VOK" and "VOK2..." unless it is
// the date write.
size_t PacketPeer::GatherCommand(SimLogger& logger, std::string_view pending) {
  const bool vok20 = logger.family() == Family::Vok20;
  if (command_.empty()) {
    if (pending.front() == '.' && pending.size() < 2) return 0;
    if (vok20) {
      constexpr std::string_view kDate20 = "VOK20w";
      // The VOK20 date write is taken only when it has arrived whole. Shorter beginnings up to
      // "VOK" are left in pending until more characters show whose they are.
      if (pending.substr(0, kDate20.size()) == kDate20) {
        OnCommand(logger, std::string(kDate20));
        return kDate20.size();
      }
      if (std::string_view("VOK").substr(0, pending.size()) == pending) return 0;
    }
  }
  std::vector<std::string_view> cmds = {kWake, ".GSM10G", "GSM20G"};
  if (!vok20) cmds.push_back("VOK10w");
  for (std::string_view cmd : cmds) {
    // Only commands that begin with what is already gathered can go on. "VOK1" may still become
    // "VOK1S" or "VOK10w", and the next character settles it.
    if (cmd.substr(0, command_.size()) != command_) continue;
    size_t n = 0;
    while (n < pending.size() && command_.size() + n < cmd.size() && pending[n] == cmd[command_.size() + n]) ++n;
    // A command is passed over if the text departs from it before either runs out. Given "VOK10w"
    // at once, "VOK1S" agrees for four characters and then fails, so the search goes on to the
    // right one.
    if (n == 0 || (n < pending.size() && command_.size() + n < cmd.size())) continue;
    command_.append(pending.substr(0, n));
    if (command_.size() == cmd.size()) {
      const std::string whole = command_;
      // Emptied before the command is carried out, so the next one starts from nothing.
      command_.clear();
      OnCommand(logger, whole);
    }
    return n;
  }
  // No command fits any longer. The characters gathered earlier are dropped, and the new ones are
  // left to the core.
  command_.clear();
  return 0;
}

void PacketPeer::OnCommand(SimLogger& logger, const std::string& cmd) {
  // The wake is used up without a reply or a change of state.
  if (cmd == kWake) return;
  if (cmd == "VOK10w" || cmd == "VOK20w") {
    // Ready for the records: the date at address 90, or (VOK20) read parameters.
    dateWrite_ = cmd;
    readParams_.clear();
    logger.Say("u");
    return;
  }
  Heard h;
  h.what = cmd;
  h.letter = 'G';
  h.atMs = now_;
  logger.Record(h);
  logger.ReplyHex('G', SetupReply(logger.model()), 0);
}

void PacketPeer::OnDateRecord(SimLogger& logger, const wire::HexIn& rec) {
  // A negative recordAck leaves the choice to the family, where all but Vok40 acknowledge; 0 turns
  // it off and a positive value turns it on.
  const bool ack = logger.config().recordAck >= 0 ? logger.config().recordAck != 0 : logger.family() != Family::Vok40;
  if (!rec.checkOk) {
    if (ack) logger.Say(std::string(1, static_cast<char>(wire::kNak)));
    // The write stays open with the parameters it has, so the record can be sent again.
    return;
  }
  if (rec.type == 1) {  // the end of a memory read's parameters
    const std::string cmd = dateWrite_;
    dateWrite_.clear();
    // Two 32-bit values are needed, the address and then the length. The bytes 00 01 00 00 20 00
    // 00 00 ask for 32 bytes from 0x100. With fewer than eight the write closes without a reply.
    if (readParams_.size() < 8) return;
    Heard h;
    h.what = cmd;
    h.letter = 'w';
    h.data = readParams_;
    h.atMs = now_;
    logger.Record(h);
    const MemoryModel::Span read = logger.memory().Read(Get32(readParams_, 0), Get32(readParams_, 4));
    logger.ReplyHex('w', read.data, read.address);
    return;
  }
  if (ack) logger.Say(std::string(1, static_cast<char>(wire::kAck)));
  if (rec.type != 0) return;
  // Tested before the parameters are gathered, so six bytes at address 90 are a date after either
  // command.
  if (rec.address == 90 && rec.data.size() == 6) {
    Heard h;
    h.what = dateWrite_;
    h.letter = 'u';
    h.data = rec.data;
    h.address = rec.address;
    h.atMs = now_;
    logger.Record(h);
    dateWrite_.clear();
    std::copy(rec.data.begin(), rec.data.end(), setup_.date.begin());
    ++setup_.dateWrites;
    Told("date");
    logger.ReplyHex('u', {}, 0);
    return;
  }
  if (dateWrite_ == "VOK20w")
    readParams_.insert(readParams_.end(), rec.data.begin(), rec.data.end());
  else
    dateWrite_.clear();  // not a date: nothing else is written this way
}

// Passes on the bytes as setup_ now holds them, so it must be called after the change. One name
// can bring several reports: entries also brings the texts, and a frame brings entries, texts and
// all its windows joined into one run.
void PacketPeer::Told(const std::string& what) {
  if (!cfg_.onSetup) return;
  const auto bytes = [](const auto& a) { return Bytes(a.begin(), a.end()); };
  if (what == "date") cfg_.onSetup(what, bytes(setup_.date));
  if (what == "clock") cfg_.onSetup(what, bytes(setup_.clock));
  if (what == "window") cfg_.onSetup(what, bytes(setup_.window));
  if (what == "entries") {
    cfg_.onSetup("entries", bytes(setup_.entries));
    cfg_.onSetup("texts", bytes(setup_.texts));
  }
  if (what == "frame") {
    cfg_.onSetup("entries", bytes(setup_.entries));
    cfg_.onSetup("texts", bytes(setup_.texts));
    Bytes w;
    for (const auto& one : setup_.frameWindows) w.insert(w.end(), one.begin(), one.end());
    cfg_.onSetup("windows", w);
  }
  if (what == "items") {
    // Every item kept so far is reported, not just the new ones. The key is written as four hex
    // digits, so 0x0A and 0x1F give "item 0A1F".
    for (const auto& [key, item] : setup_.items) {
      static const char d[] = "0123456789ABCDEF";
      cfg_.onSetup(std::string("item ") + d[key.first >> 4] + d[key.first & 15] + d[key.second >> 4] + d[key.second & 15], item);
    }
  }
}

void PacketPeer::OnRequest(SimLogger& logger, const Heard& heard) {
  if (!heard.checkOk || heard.data.empty()) return;
  if (heard.letter == 'Z') {
    // The set-up is changed in place, so a copy is kept to see which write counters moved.
    // Counters are compared rather than bytes, and one request can lead to several reports.
    const PacketSetup before = setup_;
    TakeSetupItem(setup_, heard.data);
    if (setup_.entryWrites != before.entryWrites) Told("entries");
    if (setup_.windowWrites != before.windowWrites) Told("window");
    if (setup_.clockWrites != before.clockWrites) Told("clock");
    return;
  }
  // Z items are taken whatever the command was; the W and G frames below count only under a
  // command that begins with VOKBSC.
  if (heard.what.rfind("VOKBSC", 0) != 0) return;
  if (heard.letter == 'W') {
    const PacketSetup before = setup_;
    TakeFrameItems(setup_, heard.data);
    if (setup_.frameWrites != before.frameWrites) Told("frame");
    if (setup_.clockWrites != before.clockWrites) Told("clock");
    if (setup_.dateWrites != before.dateWrites) Told("date");
    if (setup_.itemFrames != before.itemFrames) Told("items");
  } else if (heard.letter == 'G') {
    // The frame's first byte says whether the base acknowledges each block.
    const bool paged = logger.family() == Family::BscPaged;
    logger.ReplyBlocks('G', SetupReply(logger.model()), paged ? 12 : 0, 128, heard.data[0] == 2);
  }
}

void PacketPeer::OnTick(SimLogger& logger, int64_t nowMs) {
  now_ = nowMs;
  if (!delayed_.empty() && nowMs >= delayedAt_) {
    // The held-back rest goes straight to Say, so it cannot be split a second time.
    logger.Say(delayed_);
    delayed_.clear();
    delayedAt_ = -1;
  }
}

Bytes PacketPeer::SetupReply(int model) const {
  const bool frame200 = model == 60 || model == 65 || model == 10 || model == 62;
  return frame200 ? SetupReply200(setup_) : SetupReply238(setup_);
}

}  // namespace dh::simlog
