// The packet-speaking logger: an Extension that makes a SimLogger talk in the
// short ':' packets of the number family (A, 16-bit logger number) and the
// identity family (B, 7-character identity).
//
// Unasked it announces itself ('G') or asks the base for the state of a
// channel ('H'/'J', 'h'/'j') or for samples ('L'/'M', 'l'/'m'); it takes the
// base's answers (status record of block type 6, sample records of block
// type 8, each acknowledged with an 'A' record). Asked by the base (block
// types 6 and 7, after an optional '*' ... "VOK1S" wake) it answers from its
// own channel files, samples one record at a time as the base asks for each
// next address with an 'A' record. It also keeps the set-up the base writes ('Z' items,
// 'W' frames, the date written after "VOK10w" / "VOK20w") and answers
// ".GSM10G", "GSM20G" and the 'G' frame with its 238 or 200-byte set-up.
//
//   PacketConfig pc;
//   pc.number = 0x1234;                     // family A
//   pc.files[{1, 0}] = file;                // channel 1, its only file
//   auto peer = std::make_unique<PacketPeer>(pc);
//   PacketPeer* p = peer.get();
//   logger.AddExtension(std::move(peer));
//   p->Announce(logger);                    // ':' record of 'G'
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/sim_logger/core/setup_keeper.h"
#include "tools/sim_logger/core/wire.h"
#include "tools/sim_logger/sim_logger.h"

namespace dh::simlog {

// One channel file as the logger holds it.
struct PacketFile {
  Bytes data;                                   // the samples, 16-bit little-endian
  std::array<uint8_t, 6> lastSample {};         // packed time of the last stored sample
  uint16_t scale1 = 0, scale2 = 0, offset = 0;  // scale words and offset word
  uint8_t kind = 0;                             // channel kind
  uint8_t intervalS = 0, intervalM = 15, intervalH = 0;
};

struct PacketConfig {
  bool identityFamily = false;  // false: number family (A); true: identity family (B)
  uint16_t number = 0;          // family A
  std::string identity;         // family B (7 characters), and the 'G' text (8)
  std::array<uint8_t, 6> now {};  // the logger's clock, packed
  // Files by (channel 1-based, file number); file 0 of a channel is used
  // when the logger keeps a single file.
  std::map<std::pair<int, int>, PacketFile> files;
  size_t samplesPerRecord = 15;  // samples after the leading letter of a record
  // Sample answers go out whole, every record and the end record in one write, without
  // waiting to be asked for each next record (and later requests are not heard).
  bool answerAtOnce = false;
  // Told of every record the base sends (the program prints them).
  std::function<void(const Heard&)> onRecord;
  // Told of every part of the set-up the base changed, by name and its new bytes.
  std::function<void(const std::string&, const Bytes&)> onSetup;
};

// Misbehaviour of the packets the logger sends.
struct PacketFaults {
  size_t splitAt = 0;        // the next packet goes out in two writes, split here
  int splitGapMs = 200;      // time between the two writes
  bool badSum = false;       // the next packet's checksum is off by one
  bool typeThree = false;    // the next packet has record type 3
  bool fortyBytes = false;   // the next packet is padded to 40 data bytes
  bool unknownIdentity = false;  // packets carry an identity the base cannot know
};

class PacketPeer : public Extension {
 public:
  explicit PacketPeer(PacketConfig cfg) : cfg_(std::move(cfg)) {}

  size_t OnIdleInput(SimLogger& logger, std::string_view pending, int64_t nowMs) override;
  void OnRequest(SimLogger& logger, const Heard& heard) override;
  void OnTick(SimLogger& logger, int64_t nowMs) override;

  // Packets the logger sends on its own.
  void Announce(SimLogger& logger, uint8_t requestKind = 0);
  void AskStatus(SimLogger& logger, char letter, int channel, int file);
  void AskSamples(SimLogger& logger, char letter, int channel, uint32_t start, uint32_t count, int file);
  // Several packets in one write.
  void SendTogether(SimLogger& logger, const std::vector<Bytes>& packets);

  // The ':' record of a packet, shaped by the pending faults (used up).
  std::string PacketText(Bytes packet);

  PacketFaults& faults() { return faults_; }
  PacketConfig& config() { return cfg_; }
  const PacketSetup& setup() const { return setup_; }
  PacketSetup& setup() { return setup_; }
  // What the base answered: its last status block, and the samples it sent
  // (bytes after each record's leading letter, in arrival order).
  const Bytes& baseStatus() const { return baseStatus_; }
  const Bytes& baseSamples() const { return baseSamples_; }
  bool baseSamplesEnded() const { return samplesEnded_; }
  // True while a request of this logger waits for the base's answer.
  bool Awaiting() const { return awaiting_ != 0; }

  // The status block this logger gives for a request (exposed for tests).
  Bytes StatusBlock(const Bytes& request) const;
  // The set-up reply of this model: 200 bytes for the frame loggers 60, 65, 10
  // and 62, else 238.
  Bytes SetupReply(int model) const;

 private:
  void OnRecord(SimLogger& logger, uint8_t type, uint16_t address, const Bytes& data, bool ok);
  void AnswerSamples(SimLogger& logger, const Bytes& request);
  void SendAnswerFrom(SimLogger& logger, uint16_t address);
  size_t RecordBytes() const;
  // The record of the answer's bytes from at on.
  std::string AnswerRecord(size_t at, bool cr) const;
  const PacketFile* FindFile(int channel, int file) const;
  bool ForMe(const Bytes& request) const;
  int NewestNumber(int channel) const;
  void Emit(SimLogger& logger, const std::string& text);
  size_t GatherCommand(SimLogger& logger, std::string_view pending);
  void OnCommand(SimLogger& logger, const std::string& cmd);
  void OnDateRecord(SimLogger& logger, const wire::HexIn& rec);
  void Told(const std::string& what);

  PacketConfig cfg_;
  PacketFaults faults_;
  PacketSetup setup_;
  std::string record_;  // a record from the base being gathered
  std::string command_;  // a command of ours arriving in pieces
  std::string dateWrite_;  // "VOK10w" or "VOK20w" while its records are awaited
  Bytes readParams_;       // a "VOK20w" that turned out to be a memory read
  std::string delayed_;
  int64_t delayedAt_ = -1;
  int64_t now_ = 0;
  Bytes baseStatus_, baseSamples_;
  bool samplesEnded_ = false;
  char awaiting_ = 0;  // 'S' a status block, 'D' sample records, 0 nothing
  // Samples being sent to the base, a record each time it asks for the next address.
  Bytes answer_;
  uint32_t answerFrom_ = 0;
  char answerLetter_ = 0;
  bool answering_ = false;
};

}  // namespace dh::simlog
