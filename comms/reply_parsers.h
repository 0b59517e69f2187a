// Parsers of what modems, PADs and loggers send back: modem result words and digits, PAD
// service signals, expected list replies, the end lines of a modem listing and Intel-HEX
// text records. Each takes bytes as they come off the line, in any split, and never
// keeps more than its bounded buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dh {

// Modem reply codes: 0 OK, 1 CONNECT, 2 RING, 3 NO CARRIER, 4 ERROR, 5 (numeric only),
// 6 NO DIALTONE, 7 BUSY, 8 NO ANSWER; -1 none yet.
//
// A modem with echo on sends the command line back before its result. The echo is not a
// reply: a digit echoed from "ATDT5551234" would otherwise read as a numeric result, and
// the echo of "AT&F0" as OK before the modem has answered. Given the command just sent, the parser passes over a
// first line that repeats it, including the part of it the sender threw away while
// sending (SeeDiscarded), and reads the result after it.
class ModemReplyParser {
 public:
  static constexpr size_t kMaxLine = 4095;
  // Starts afresh for the same command.
  void Reset() {
    lineLength_ = -1;
    line_.clear();
    code_ = -1;
    echoPos_ = 0;
    echoHeld_.clear();
    echoState_ = echo_.empty() ? EchoState::kNone : EchoState::kWatching;
  }
  // Starts afresh for a command (without its CR); empty: no echo is looked for.
  void Reset(const std::string& command) {
    echo_ = command;
    Reset();
  }
  // Bytes read and thrown away while the command went out: they may be its echo.
  void SeeDiscarded(const uint8_t* data, size_t n);
  // Examines bytes while no code is known; returns the code.
  int Feed(const uint8_t* data, size_t n);
  int Code() const { return code_; }

 private:
  enum class EchoState { kNone, kWatching, kSkipping };
  void FeedReply(uint8_t c);

  int lineLength_ = -1;  // -1: not collecting (at the start of a line)
  std::string line_;
  int code_ = -1;
  std::string echo_;        // the command line a modem with echo on sends back
  size_t echoPos_ = 0;      // characters of it seen so far
  std::string echoHeld_;    // what this parser took for echo and may have to read after all
  EchoState echoState_ = EchoState::kNone;
};

// Result of a modem reply code: 0 success, 10, 11, 12, or -1 for no decision (5 or none).
int ModemReplyResult(int code);

// True when an AT command line holds the hang-up command H (H or H0) as a command of its
// own, not as part of another command ("AT&H0"), a register value or a dial string.
bool IsHangUpCommand(const std::string& command);
// True when an AT command line dials (D), answers a call (A) or goes back online (O): the
// modem may pass what follows to the far end of a call.
bool MayBringCallUp(const std::string& command);

// PAD service signals, tested line by line.
class PadReplyParser {
 public:
  static constexpr size_t kMaxLine = 4096;
  void Reset() {
    line_.clear();
    decision_ = -1;
  }
  // Returns -1 while undecided, else the result: 0, 14 or 1000 + the clear cause.
  int Feed(const uint8_t* data, size_t n);
  int Decision() const { return decision_; }
  const std::string& Line() const { return line_; }
  // The decision for one completed line, -1 when it decides nothing.
  static int TestLine(const std::string& line);

 private:
  std::string line_;
  int decision_ = -1;
};

// Waits for an expected reply inside what comes back from a list command.
class ListReplyMatcher {
 public:
  static constexpr size_t kMaxKept = 4096;
  void Reset(const std::string& expected) {
    expected_ = expected;
    kept_.clear();
    collecting_ = false;
    matched_ = false;
  }
  // Scans bytes while nothing matched; returns how many bytes were collected.
  size_t Feed(const uint8_t* data, size_t n);
  bool Matched() const { return matched_; }

 private:
  std::string expected_;
  std::string kept_;
  bool collecting_ = false;
  bool matched_ = false;
};

// The code of the first of the five listing end lines (CR LF word CR LF) found in the
// text: 0 OK, 1 CONNECT, 2 RING, 3 NO CARRIER, 4 ERROR; -1 none.
int FindListingEndLine(const uint8_t* text, size_t n);

// Watches Intel-HEX text for ":00", the start of an end record, across reads.
class HexEndWatcher {
 public:
  void Reset() { state_ = 0; }
  // The index of the byte that completed ":00", or -1.
  long Feed(const uint8_t* data, size_t n);

 private:
  int state_ = 0;
};
using HexTextWatcher = HexEndWatcher;

// One Intel-HEX record assembled from text.
struct HexTextRecord {
  uint8_t count = 0;
  uint16_t address = 0;
  uint8_t type = 0;
  std::vector<uint8_t> data;
  uint8_t checksum = 0;
  uint8_t sum = 0;        // byte sum of the whole record; 0 when it checks
  bool good = false;      // checksum right and no character with bit 7 set
  bool overlong = false;  // a count that no record buffer takes: refused as a check failure
};

// The record as the 42-byte capture record (out holds that many bytes); false, nothing
// written, when its data do not fit one.
bool EncodeHexTextRecord(const HexTextRecord& record, uint8_t* out);

// Assembles records from ':' on, one character at a time.
class HexRecordAssembler {
 public:
  static constexpr uint8_t kMaxCount = 33;  // data bytes a stored record holds
  void Reset() {
    text_.clear();
    active_ = false;
  }
  // True when the character completed a record (or refused an overlong one).
  bool Feed(uint8_t c, HexTextRecord& out);

 private:
  bool Finish(HexTextRecord& out, bool endRecord);
  std::string text_;
  bool active_ = false;
  size_t expected_ = 0;
};

}  // namespace dh
