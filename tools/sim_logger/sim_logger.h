// A simulated data logger: the far end of a call, for tests and the demo.
//
// The core is fed the bytes that reach the logger with the time they arrived and
// hands back what the logger says. It knows the request families by model code:
// the ASCII commands (".VOK10", "VOK20", ".VOK50", ".VOK40"), the binary
// "....VOKBSC" frames answered in SYN blocks, the Intel-HEX records in both
// directions, the SOH-framed and SYN-framed writes, "t" and "BYEBYE-BYE".
// It answers H and w (and U, c) from a header and a memory, takes W, records
// every request, and can be told to misbehave (FaultPlan).
//
// The same core runs in-process in virtual time (tests), and as the program
// tools/sim_logger on a pty (directly, or behind sim_modem / sim_pad --bridge).
//
// Later additions plug in without touching the core: a MemoryModel makes the
// header and serves reads and writes; an Extension claims input the core does
// not know (packet families, set-up requests) and may speak on its own.
//
// In a test, in virtual time:
//   LoggerConfig cfg;
//   cfg.model = 56;
//   cfg.header = header;   // the identification reply
//   cfg.memory = image;    // what 'w' reads, addressed from 0
//   SimLogger logger(cfg);
//   logger.faults().corruptUnit = 2;          // optional misbehaviour
//   logger.Feed(bytesTheBaseWrote, nowMs);    // whenever the base writes
//   port.Say(logger.TakeOutput());            // what reaches the base
//   logger.Tick(nowMs);                       // as time passes
//   logger.heard();                           // every request, in order
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dh::simlog {

using Bytes = std::vector<uint8_t>;

// How a model's requests look on the line.
enum class Family {
  Vok10,      // ".VOK10x" commands, Intel-HEX replies, 74-byte header
  Vok20,      // "VOK20x" commands, 184-byte header
  Vok50,      // ".VOK50h", ".BSC10W" (SOH-framed payload), 224-byte header; also .VOK10
  Vok40,      // ".VOK40h", ".VOK40c", ".BSC10W", 224-byte header
  Bsc,        // "....VOKBSC" frames, SYN blocks of 128 bytes, 426-byte header
  BscPaged,   // the same, page-sized blocks after a 12-byte prefix, 384-byte header
  BscAck,     // the same, 400-byte header, acknowledgement chosen by the request
  BscUnit,    // the same, 1,600-byte header, 64-byte blocks for memory reads
};

Family FamilyOfModel(int model);
size_t HeaderSizeOf(Family f);
const char* FamilyName(Family f);

// Where the header and the memory come from, and where writes go. The default
// (ImageMemory) serves a fixed header and a memory image addressed from 0.
class MemoryModel {
 public:
  // Bytes of the memory and the address the logger says they start at.
  struct Span {
    uint32_t address = 0;
    Bytes data;
  };

  virtual ~MemoryModel() = default;
  // The header as the identification request of this family returns it.
  virtual Bytes Header(Family f) = 0;
  // A memory read ('w'): at most length bytes from address on. A model may
  // answer from elsewhere or with fewer bytes (a short transfer).
  virtual Span Read(uint32_t address, uint32_t length) = 0;
  // The memory that ".VOK10U" and ".VOK40c" send after the header: by default
  // from the first-block pointer (16 bits at 64) to the write pointer (at 68),
  // or to the end of memory (at 66) once bit 7 of byte 70 says it has wrapped.
  virtual Span ReadWhole(const Bytes& header);
  // Bytes written into the header by 'W' in Intel-HEX records (at offsets).
  virtual void WriteHeader(uint32_t offset, const Bytes& data) = 0;

  // One channel's part of a compressed memory read, sent after a restart block that
  // names the channel (from 1) and the half: 0 a whole channel, 3 the high and 2 the
  // low 16 bits of a 32-bit one.
  struct Segment {
    uint8_t channel = 1;
    uint8_t half = 0;
    Bytes data;
  };
  // A memory read of the block families that the memory sends compressed, channel by
  // channel. Empty (the default): the bytes are sent as Read gives them.
  virtual std::vector<Segment> ReadSegments(uint32_t address, uint32_t length) { return {}; }
};

class ImageMemory : public MemoryModel {
 public:
  ImageMemory(Bytes header, Bytes memory) : header_(std::move(header)), memory_(std::move(memory)) {}
  Bytes Header(Family f) override;
  Span Read(uint32_t address, uint32_t length) override;
  void WriteHeader(uint32_t offset, const Bytes& data) override;
  const Bytes& header() const { return header_; }
  const Bytes& memory() const { return memory_; }

 private:
  Bytes header_;
  Bytes memory_;
};

// One thing the logger heard, in arrival order.
struct Heard {
  std::string what;   // the command text as sent (".VOK10H", "t", "BYEBYE-BYE"), or
                      // "VOKBSC x" for a binary frame of letter x
  char letter = 0;    // the request letter (0 for "BYEBYE-BYE")
  Bytes data;         // read parameters, the written bytes, or the frame payload
  uint32_t address = 0;  // where written data starts (Intel-HEX writes)
  bool checkOk = true;   // a frame or write whose check failed is still recorded
  int64_t atMs = 0;
};

// Misbehaviour on request. Units are the records (Intel-HEX) or blocks (SYN)
// of one reply, counted from 1. The plan holds for the requests of letter
// onlyFor (0: every request), for the next `times` of them (-1: until cleared).
struct FaultPlan {
  char onlyFor = 0;
  int times = -1;
  bool silent = false;        // hears and records requests, answers nothing
  int corruptUnit = 0;        // the first sending of this unit carries a bad check
  int repeatUnit = 0;         // this unit is sent twice
  int stopAfterUnits = 0;     // the reply stops after this many units, without its end
  int dropAfterUnits = -1;    // the line drops after this many units (0: as a reply would begin)
  int nakIncoming = 0;        // this arrival of a record from the base gets NAK (its resend is taken)
};

struct LoggerConfig {
  int model = 1;
  Bytes header;              // empty: zeros of the family's header size
  Bytes memory;              // the memory image, addressed from 0
  // Acknowledgement of the Intel-HEX replies (one record at a time, each
  // waiting for ACK/NAK) and of the records the base sends. -1: the family's
  // default (every family but .VOK40 does both). The binary frames say for
  // themselves whether their blocks are acknowledged (addressing byte 2).
  int replyAck = -1;
  int recordAck = -1;
  bool crAfterRecord = true;   // each Intel-HEX record the logger sends ends with CR
  // What the paged family puts before the data of every reply, and the other block
  // families before the data of a memory read.
  Bytes pagePrefix = Bytes(12, 0);
  int ackWaitMs = 3000;        // silence after which an unacknowledged unit goes again
  int maxResends = 4;          // resends of one unit before the logger gives up
};

// The extension point for request families the core does not know.
class SimLogger;
class Extension {
 public:
  virtual ~Extension() = default;
  // Input the core holds while no reply or write is running, oldest first.
  // Return how many leading bytes the extension took (0: not its own).
  virtual size_t OnIdleInput(SimLogger& logger, std::string_view pending, int64_t nowMs) = 0;
  // A request the core handled has been heard whole (set-up writes decode here).
  virtual void OnRequest(SimLogger& logger, const Heard& heard) {}
  // Called on every Feed and Tick; an extension may speak unasked here.
  virtual void OnTick(SimLogger& logger, int64_t nowMs) {}
};

class SimLogger {
 public:
  explicit SimLogger(LoggerConfig cfg);
  SimLogger(LoggerConfig cfg, std::unique_ptr<MemoryModel> memory);
  ~SimLogger();
  SimLogger(const SimLogger&) = delete;
  SimLogger& operator=(const SimLogger&) = delete;

  // Bytes that reached the logger at nowMs (milliseconds on any steady scale).
  void Feed(std::string_view bytes, int64_t nowMs);
  // Time passing without input (resends after silence).
  void Tick(int64_t nowMs);
  // What the logger has said since the last call.
  std::string TakeOutput();

  FaultPlan& faults() { return faults_; }
  const std::vector<Heard>& heard() const { return heard_; }
  // Number of "BYEBYE-BYE" sign-offs heard.
  int signOffs() const;
  // The logger hung up (FaultPlan::dropAfterUnits); it says nothing more.
  bool LineDropped() const { return dropped_; }
  // True while a reply is being sent or a write taken.
  bool Busy() const;

  int model() const { return cfg_.model; }
  Family family() const { return family_; }
  const LoggerConfig& config() const { return cfg_; }
  MemoryModel& memory() { return *memory_; }

  void AddExtension(std::unique_ptr<Extension> ext);

  // For extensions: say something, note what was heard, or answer a request
  // of this letter the way the core answers its own (Intel-HEX records and
  // the end record, or SYN blocks and the last block, after the page prefix
  // of the paged models; acknowledged as the
  // family's replies are, or as asked; shaped by the fault plan).
  void Say(std::string_view bytes);
  void Record(Heard h);
  void ReplyHex(char letter, const Bytes& data, uint32_t address);
  void ReplyBlocks(char letter, const Bytes& data, uint32_t address, size_t blockSize, bool acked);

 private:
  struct Impl;
  LoggerConfig cfg_;
  Family family_;
  std::unique_ptr<MemoryModel> memory_;
  FaultPlan faults_;
  std::vector<Heard> heard_;
  bool dropped_ = false;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dh::simlog
