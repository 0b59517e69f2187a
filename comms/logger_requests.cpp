// The requests the base station sends to loggers: short ASCII commands of the older
// families, binary "VOKBSC" frames of the newer ones, one plain text sent in a SOH frame,
// and memory blocks written as Intel-HEX records. Each builder composes the bytes, fills
// a request record and starts it; the reply is the engine's and the asking step's.
#include <algorithm>
#include <array>
#include <cstdio>

#include "comms/logger_link.h"
#include "comms/transfer_frames.h"
#include "platform/bytes.h"
#include "platform/context.h"

namespace dh {

namespace {

using Header = CLoggerLink::Header;

// Header fields; a field past the end of what the logger sent reads as 0.
uint8_t HeaderByte(Header h, size_t at) { return at < h.size() ? h[at] : 0; }
// Every byte of the field must be present: in a 69-byte header the word at 68 reads as 0, because
// 68 + 2 is past the end, and half a value is not used.
uint16_t HeaderWord(Header h, size_t at) { return at + 2 <= h.size() ? GetU16(h.data() + at) : 0; }
uint32_t HeaderLong(Header h, size_t at) { return at + 4 <= h.size() ? GetU32(h.data() + at) : 0; }

// The logger memory that .VOK10U and .VOK40c read: up to the end of memory once it has
// wrapped, else up to the write pointer, from the first block. A logger whose pointers
// make that negative asks for nothing beyond the fixed part of the reply.
int MemorySpan(Header h) {
  // The top bit of byte 70 marks memory that has wrapped, and selects word 66 in place of word 68.
  const int top = (HeaderByte(h, 70) & 0x80) ? HeaderWord(h, 66) : HeaderWord(h, 68);
  // With word 64 at 2 and the chosen end at 642 the span is 640, which the callers turn into 640 /
  // 32 + 4 = 24 progress units. An empty header gives 0, so only the 4 remain.
  return std::max(0, top - int(HeaderWord(h, 64)));
}

// Missing or short data gives 0, so a 'w' command then counts just its fixed 2 units of progress.
uint16_t DataWord(const uint8_t* data, size_t length, size_t at) {
  return data && at + 2 <= length ? GetU16(data + at) : 0;
}

// Copies the caller's bytes, so the request record does not point into a buffer it does not own. A
// null pointer gives an empty payload whatever the length says.
std::vector<uint8_t> Bytes(const uint8_t* data, size_t length) {
  return data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>{};
}

// The format carries the family digits and the optional dot: ".%s10%c" with "VOK" and 'H' gives
// ".VOK10H". The buffer holds 15 characters and snprintf cuts anything longer.
std::string CommandText(const char* format, const char* prefix, char letter) {
  char text[16];
  std::snprintf(text, sizeof text, format, prefix, letter);
  return text;
}

// Port kinds on which some models have their reply acknowledged: SendCommand10 asks for models 7,
// 8, 9 and 49, SendCommand50 for every request.
bool IsModemLikeKind(uint8_t kind) { return kind == 0 || kind == 8 || kind == 17; }

// The letters the .VOK50 and .VOK40 commands share: 'h' in the family's own format, and
// 'W', whose payload goes out as .BSC10W once the logger's 'U' has come. False for
// any other letter.
bool HeaderOrBscWrite(const char* format, char letter, const uint8_t* data, size_t length, RequestRecord& r,
                      std::string& text, int& extra) {
  // The letter decides before anything is written, so on false the caller's record, text and extra
  // are unchanged.
  switch (letter) {
    case 'h':
      text = CommandText(format, "VOK", letter);
      extra = 4;
      return true;
    case 'W':
      text = CommandText(".%s10%c", "BSC", letter);
      r.type = 4;
      r.marker = 'U';
      r.payload = Bytes(data, length);
      // One unit for each full 20 bytes and 2 more: 100 bytes give 7. The caller adds the 7
      // characters of the command and takes off 1, for a total of 13.
      extra = int(r.payload.size() / 20) + 2;
      return true;
    default: return false;
  }
}

}  // namespace

// ---- ASCII commands ----------------------------------------------------------------------

bool CLoggerLink::SendCommand10(char letter, const uint8_t* data, size_t length, uint8_t modelCode, Header header) {
  // The letter fills in the record and the expected progress, then the model code settles the
  // acknowledgement and the first block. An unknown letter returns false before StartRequest, so
  // nothing is started.
  RequestRecord r;
  std::string text = CommandText(".%s10%c", "VOK", letter);
  int extra = 0;
  switch (letter) {
    case 'H': extra = 4; break;
    case 'G':
      text = CommandText(".%s10%c", "GSM", letter);
      extra = 4;
      break;
    case 'Q': r.type = 5; break;
    case 't':
      text = "t";
      r.type = 5;
      break;
    case 'W':
      r.type = 1;
      r.marker = 'U';
      r.payload = Bytes(data, length);
      extra = int(r.payload.size() / 32);
      break;
    case 'Z':
      r.type = 1;
      // 'Z' differs from 'W' in waiting for a lower-case marker and in asking for an end record;
      // the payload and its progress are handled alike.
      r.marker = 'u';
      r.payload = Bytes(data, length);
      r.endRecord = 1;
      extra = int(r.payload.size() / 32);
      break;
    case 'w':
      r.type = 2;
      r.marker = 'u';
      r.payload = Bytes(data, length);
      // The size of the read comes from the word at offset 2 of the command data, not from the
      // header: 320 there gives 320 / 32 + 2 = 12.
      extra = DataWord(data, length, 2) / 32 + 2;
      break;
    case 'U':
      r.expectedTotal = 74;
      extra = MemorySpan(header) / 32 + 4;
      break;
    default: return false;
  }
  // One value serves as both the reply and the block acknowledgement. Models 144 to 146 get none,
  // models 7, 8, 9 and 49 only on the port kinds above, and the others always 1.
  uint8_t ack = 1;
  switch (modelCode) {
    case 7: case 8: case 9: case 49: ack = IsModemLikeKind(portKind_) ? 1 : 0; break;
    case 144: case 145: case 146: ack = 0; break;
    default: break;
  }
  // Only 'w' and 'U' take their first block from the header; the other letters start from 0.
  uint16_t firstBlock = (letter == 'w' || letter == 'U') ? HeaderWord(header, 64) : 0;
  switch (modelCode) {
    // These models count their first block two lower, whichever letter is sent. Where it was 0 the
    // subtraction wraps to 65534, which StartRequest is given as the int16_t value -2.
    case 1: case 2: case 48: case 51: case 52: case 144: case 145: case 146: firstBlock = uint16_t(firstBlock - 2); break;
    default: break;
  }
  // The progress total is the command's length plus the expected reply less one: ".VOK10H" gives 7
  // + 4 - 1 = 10.
  StartRequest(text, ack, ack, r, int16_t(firstBlock), replyTimeout_, int(text.size()) + extra - 1, 250, 1500,
               1000, 1500, false, false);
  return true;
}

// Same scheme as SendCommand10, but the commands have no leading dot, both acknowledgements are
// always 1 and no model code is needed. Unknown letters return false with nothing started.
bool CLoggerLink::SendCommand20(char letter, const uint8_t* data, size_t length, Header header) {
  RequestRecord r;
  std::string text = CommandText("%s20%c", "VOK", letter);
  int extra = 0;
  uint16_t firstBlock = 0;
  switch (letter) {
    case 'H': extra = 7; break;
    case 'G':
      text = CommandText("%s20%c", "GSM", letter);
      extra = 7;
      break;
    case 'Q': r.type = 5; break;
    case 't':
      text = "t";
      r.type = 5;
      break;
    case 'W':
    case 'Z':
      r.type = 1;
      // The marker is all that separates 'W' from 'Z' here; both ask for the end record.
      r.marker = letter == 'W' ? 'U' : 'u';
      r.payload = Bytes(data, length);
      r.endRecord = 1;
      extra = int(r.payload.size() / 32);
      break;
    case 'w':
      r.type = 2;
      r.marker = 'u';
      r.payload = Bytes(data, length);
      r.endRecord = 1;
      // In this family the read size is at offset 4 of the command data, where SendCommand10 has
      // it at 2.
      extra = DataWord(data, length, 4) / 32 + 2;
      // Only the low 16 bits of the header's 32-bit field at 154 are kept; a header too short for
      // the field gives block 0.
      firstBlock = uint16_t(HeaderLong(header, 154));
      break;
    default: return false;
  }
  StartRequest(text, 1, 1, r, int16_t(firstBlock), replyTimeout_, int(text.size()) + extra - 1, 250, 1500, 1000,
               1500, false, false);
  return true;
}

bool CLoggerLink::SendCommand50(char letter, const uint8_t* data, size_t length, Header header, int leadingDelayMs) {
  RequestRecord r;
  std::string text;
  int extra = 0;
  if (!HeaderOrBscWrite(".%s50%c", letter, data, length, r, text, extra)) return false;
  // Only the reply acknowledgement follows the port kind; the block acknowledgement stays 0 for
  // this family.
  const uint8_t replyAck = IsModemLikeKind(portKind_) ? 1 : 0;
  StartRequest(text, replyAck, 0, r, int16_t(HeaderWord(header, 64)), replyTimeout_,
               int(text.size()) + extra - 1, 250, leadingDelayMs, 1000, 1500, false, false);
  return true;
}

bool CLoggerLink::SendCommand40(char letter, const uint8_t* data, size_t length, Header header, int leadingDelayMs) {
  RequestRecord r;
  std::string text;
  int extra = 0;
  // 'c' is this family's own memory read and is handled before the shared letters, since
  // HeaderOrBscWrite would refuse it.
  if (letter == 'c') {
    text = CommandText(".%s40%c", "VOK", letter);
    r.expectedTotal = 224;
    extra = MemorySpan(header) / 32 + 4;
  } else if (!HeaderOrBscWrite(".%s40%c", letter, data, length, r, text, extra)) {
    return false;
  }
  StartRequest(text, 0, 0, r, int16_t(HeaderWord(header, 64)), replyTimeout_, int(text.size()) + extra - 1, 250,
               leadingDelayMs, 1000, 1500, false, false);
  return true;
}

// ---- binary frames -------------------------------------------------------------------------

bool CLoggerLink::SendBinaryFrame(char letter, const char* letters, uint8_t addressing, uint8_t selector,
                                  uint8_t flag, const uint8_t* data, size_t length, uint32_t address,
                                  uint32_t count, FrameExtras extras, uint8_t ackMode, int timeoutSeconds,
                                  Pacing pacing) {
  // Each wrapper passes the letters its logger family accepts, so a letter the switch knows is
  // still refused when the family lacks it. This check comes before any state is touched.
  if (letter == 0 || std::string(letters).find(letter) == std::string::npos) return false;
  RequestRecord r;
  // Every frame body opens with the addressing byte and the letter; the cases append what their
  // letter needs. 'G' adds nothing and stays at two bytes.
  std::vector<uint8_t> payload{addressing, uint8_t(letter)};
  int extra = 0;
  switch (letter) {
    case 'H':
      r.type = 12;
      payload.push_back(selector);
      extra = extras.h;
      break;
    case 'G':
      r.type = 12;
      extra = extras.g;
      break;
    case 'Q':
      r.type = 5;
      payload.push_back(selector);
      break;
    case 'W':
      // The data (a SYN frame) follows the request once the logger has sent its marker.
      r.type = 14;
      r.marker = 'W';
      r.payload = Bytes(data, length);
      payload.push_back(selector);
      extra = int(r.payload.size() / 20) + 2;
      break;
    case 'w': {
      r.type = 12;
      // The read request is 13 bytes in all: addressing, letter, selector, 0, flag, then address
      // and count at four bytes each. The one small buffer is reused, so the address must be
      // appended before the count overwrites it.
      payload.insert(payload.end(), {selector, 0, flag});
      uint8_t le[4];
      PutU32(le, address);
      payload.insert(payload.end(), le, le + 4);
      PutU32(le, count);
      payload.insert(payload.end(), le, le + 4);
      extra = extras.read;
      break;
    }
    default: return false;
  }
  const std::string frame = BuildRequestFrame(payload);
  // Progress counts the finished frame, not the bare payload, because the framing bytes go over
  // the line too.
  StartRequest(frame, ackMode, ackMode, r, 0, timeoutSeconds, int(frame.size()) + extra - 1, pacing.interCharMs,
               pacing.leadingDelayMs, pacing.changeOverCount, pacing.delayAfterChangeOverMs, false, false);
  return true;
}

bool CLoggerLink::SendBscRequest(char letter, const uint8_t* data, size_t length, uint8_t selector,
                                 uint32_t address, uint32_t count, Header header, int interCharMs) {
  // The four values are the gap between characters, the leading delay, the character count at
  // which the gap changes, and the new gap. 'W' keeps this slower pacing on every port kind.
  Pacing pacing{interCharMs, 1500, 5000, 1500};
  // A direct line gets the frame at once, quickly after its first characters.
  if (portKind_ == 1 && letter != 'W') pacing = {50, 50, 4, 25};
  // The reply may take 2 seconds longer than the usual time-out. A read of 1024 bytes is expected
  // as 1024 / 128 = 8 units.
  return SendBinaryFrame(letter, "GHQWw", 2, selector, 0, data, length, address, count,
                         {5, 3, int(count / 128)}, 1, replyTimeout_ + 2, pacing);
}

// The 120 ms gap holds on port kind 1 only for 'W', since SendBscRequest replaces the pacing of
// the other letters there.
bool CLoggerLink::SendBscRequestSlow(char letter, const uint8_t* data, size_t length, uint8_t selector,
                                     uint32_t address, uint32_t count, Header header) {
  return SendBscRequest(letter, data, length, selector, address, count, header, 120);
}

bool CLoggerLink::SendBscShortRequest(char letter, int interCharMs) {
  return SendBinaryFrame(letter, "Q", 2, 0, 0, nullptr, 0, 0, 0, {0, 0, 0}, 1, replyTimeout_,
                         {interCharMs, 1500, 1000, 1500});
}

// The acknowledge flag sets both the addressing byte (2 or 0) and the acknowledgement mode (1 or
// 0), and the two must stay in step. A 'w' waits a fixed 8 seconds, whatever the configured
// time-out.
bool CLoggerLink::SendBscAckRequestB(char letter, uint8_t selector, const uint8_t* data, size_t length,
                                     uint32_t address, uint32_t count, Header header, bool acknowledge) {
  return SendBinaryFrame(letter, "HWw", acknowledge ? 2 : 0, selector, 1, data, length, address, count,
                         {5, 0, int(count / 128)}, acknowledge ? 1 : 0, letter == 'w' ? 8 : replyTimeout_,
                         {50, 1500, 1000, 1500});
}

// Only 'Q' is accepted, and its frame carries just addressing, letter and selector; data, address
// and count do not reach the line.
bool CLoggerLink::SendBscAckRequestC(char letter, uint8_t selector, const uint8_t* data, size_t length,
                                     uint32_t address, uint32_t count, Header header, bool acknowledge) {
  return SendBinaryFrame(letter, "Q", acknowledge ? 2 : 0, selector, 0, data, length, address, count, {0, 0, 0},
                         acknowledge ? 1 : 0, replyTimeout_, {50, 1500, 1000, 1500});
}

bool CLoggerLink::SendBscUnitRequest(char letter, const uint8_t* data, size_t length, uint32_t address,
                                     uint32_t count, Header header) {
  // The division comes first, so only full 128-byte units count, twice each: 300 bytes give 2 * 2
  // = 4.
  return SendBinaryFrame(letter, "HWw", 2, 0, 1, data, length, address, count, {14, 0, int(count / 128 * 2)}, 1,
                         replyTimeout_, {50, 1500, 1000, 1500});
}

bool CLoggerLink::SendBscPagedRequest(char letter, const uint8_t* data, size_t length, uint32_t address,
                                      uint32_t count, Header header) {
  // A first header byte of 9 selects 4096-byte pages: a read of 8192 bytes then counts 2 units
  // instead of 64. An empty header reads as 0 and so gets the small pages.
  const bool bigPages = HeaderByte(header, 0) == 9;
  const uint32_t page = bigPages ? 4096 : 128;
  return SendBinaryFrame(letter, "GHQWw", 2, 0, 0, data, length, address, count,
                         {bigPages ? 2 : 5, bigPages ? 1 : 3, int(count / page)}, 1, longReplyTimeout_,
                         {50, 1500, 1000, 1500});
}

// ---- text frame --------------------------------------------------------------------------

bool CLoggerLink::SendTextFrameRequest(const std::string& text, int replyExtra) {
  RequestRecord r;
  r.type = 11;
  // With no gap between characters, the text goes out as a block. Here 11 is added to text and
  // reply instead of 1 taken off: 20 characters and 5 expected make 36.
  StartRequest(text, 0, 0, r, 0, replyTimeout_, int(text.size()) + replyExtra + 11, 0, 1500, 1000, 1500, false,
               false);
  return true;
}

// ---- Intel-HEX memory blocks ---------------------------------------------------------------

bool CLoggerLink::SendMemoryBlock(size_t length, const uint8_t* data, int blockType, int progressTotal,
                                  int timeoutSeconds, uint16_t startAddress, uint8_t leadingByte, Pacing pacing,
                                  const std::string& wakeText) {
  RequestRecord r;
  uint8_t replyAck = 0, blockAck = 0;
  // Type 7 acknowledges the reply and type 8 the blocks. Only type 8 uses the start address and
  // leading byte; for 6 and 7 the values passed in are ignored.
  switch (blockType) {
    case 6: r.type = 6; break;
    case 7:
      r.type = 7;
      replyAck = 2;
      break;
    case 8:
      r.type = 8;
      blockAck = 2;
      r.endRecord = 1;
      r.startAddress = startAddress;
      r.leadingByte = leadingByte;
      break;
    default: return false;
  }
  r.payload = Bytes(data, length);
  StartRequest(wakeText, replyAck, blockAck, r, 0, timeoutSeconds, progressTotal, pacing.interCharMs,
               pacing.leadingDelayMs, pacing.changeOverCount, pacing.delayAfterChangeOverMs, false, false);
  return true;
}

bool CLoggerLink::SendHexBlock(size_t length, const uint8_t* data, int blockType, int progressTotal,
                               int timeoutSeconds, uint16_t startAddress) {
  return SendMemoryBlock(length, data, blockType, progressTotal, timeoutSeconds, startAddress, 'L',
                         {250, 1500, 1000, 1500});
}

bool CLoggerLink::SendHexBlockAfterWake(size_t length, const uint8_t* data, int blockType, int progressTotal,
                                        int wakeCount, int timeoutSeconds, uint16_t startAddress) {
  // Refuses a bad type before the wake text is built.
  if (blockType < 6 || blockType > 8) return false;
  // The logger is woken on the line first: '*' characters 10 ms apart, then VOK1S at once
  // (the pacing changes over to none after the last '*').
  const int stars = std::max(0, wakeCount);
  // A wake count of 3 sends "***VOK1S" with the pace changing after 3 characters. A negative count
  // was raised to 0, as the cast to size_t would otherwise ask for an enormous string.
  return SendMemoryBlock(length, data, blockType, progressTotal, timeoutSeconds, startAddress, 'M',
                         {10, 1500, stars, 0}, std::string(size_t(stars), '*') + "VOK1S");
}

bool CLoggerLink::SendHexBlockPaced(size_t length, const uint8_t* data, int blockType, int progressTotal,
                                    int timeoutSeconds, uint16_t startAddress) {
  // Type 8 gets a gap three times as long as the other types, while the leading delay is only 250
  // ms.
  return SendMemoryBlock(length, data, blockType, progressTotal, timeoutSeconds, startAddress, 'm',
                         {blockType == 8 ? 1500 : 500, 250, 1000, 1500});
}

// ---- requests by model -------------------------------------------------------------------

namespace {

enum class QForm { kCommand20, kPaged, kBscSlowNoSelector, kBsc, kShort, kAckC, kNone };

// The model array is padded with zeros up to nine entries, so count must match the codes really
// listed. Searching past it would let model code 0 match the padding.
struct QRow {
  std::array<uint8_t, 9> models;
  size_t count;
  QForm form;
};

// Models not listed use the .VOK10 command with their model code.
constexpr QRow kQRequests[] = {
    {{3, 50}, 2, QForm::kCommand20},
    {{10, 61, 62}, 3, QForm::kPaged},
    {{11, 66}, 2, QForm::kBscSlowNoSelector},
    {{12, 13, 56, 60, 65, 67, 68, 69, 72}, 9, QForm::kBsc},
    {{71}, 1, QForm::kShort},
    {{81, 82, 84}, 3, QForm::kAckC},
    {{49, 53, 55, 58}, 4, QForm::kNone},
};

}  // namespace

// Returns 255 for models that have no such request, with nothing sent, and 0 once a builder has
// been called. A model belongs in one row only, as the first match ends the search.
int CLoggerLink::SendCommandQByModel(uint8_t modelCode, uint8_t selector, Header header) {
  for (const QRow& row : kQRequests) {
    if (std::find(row.models.begin(), row.models.begin() + long(row.count), modelCode) ==
        row.models.begin() + long(row.count))
      continue;
    switch (row.form) {
      case QForm::kCommand20: SendCommand20('Q', nullptr, 0, header); break;
      case QForm::kPaged: SendBscPagedRequest('Q', nullptr, 0, 0, 0, header); break;
      case QForm::kBscSlowNoSelector: SendBscRequest('Q', nullptr, 0, 0, 0, 0, header, 120); break;
      case QForm::kBsc: SendBscRequest('Q', nullptr, 0, selector, 0, 0, header, 50); break;
      case QForm::kShort: SendBscShortRequest('Q', 50); break;
      case QForm::kAckC: SendBscAckRequestC('Q', selector, nullptr, 0, 0, 0, header, true); break;
      case QForm::kNone: return 255;
    }
    return 0;
  }
  SendCommand10('Q', nullptr, 0, modelCode, header);
  return 0;
}

// Models without a 'Q' request, such as 49, still get their 't' here through SendCommand10.
int CLoggerLink::SendCommandTByModel(uint8_t modelCode, Header header) {
  if (modelCode == 3 || modelCode == 50)
    SendCommand20('t', nullptr, 0, header);
  else
    SendCommand10('t', nullptr, 0, modelCode, header);
  return 0;
}

}  // namespace dh
