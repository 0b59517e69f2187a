#include "comms/reply_parsers.h"

#include <cstring>

#include "archive/capture_file.h"
#include "comms/hex_codec.h"

namespace dh {

namespace {

struct ReplyWord {
  const char* letters;  // the word's letters only: spaces are not collected
  int code;
};
// In code order. The verbose forms of the numeric codes 6 to 8 come after the five words.
const ReplyWord kReplyWords[] = {{"OK", 0},        {"CONNECT", 1}, {"RING", 2},     {"NOCARRIER", 3},
                                 {"ERROR", 4},     {"NODIALTONE", 6}, {"BUSY", 7}, {"NOANSWER", 8}};

bool StartsAWord(uint8_t c) {
  for (const ReplyWord& w : kReplyWords)
    if (w.letters[0] == c) return true;
  return false;
}

bool EndsWith(const std::string& s, const char* w) {
  const size_t n = std::strlen(w);
  return s.size() >= n && s.compare(s.size() - n, n, w) == 0;
}

}  // namespace

void ModemReplyParser::SeeDiscarded(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n && echoState_ != EchoState::kNone; ++i) {
    const uint8_t c = data[i];
    if (c == 0) continue;
    if (echoState_ == EchoState::kSkipping) {
      if (c == '\r') echoState_ = EchoState::kNone;  // the echo is over; the reply is to come
      continue;
    }
    // Whatever came before the echo started (a late reply to something earlier) is
    // passed over until the command's first character.
    if (echoPos_ < echo_.size() && c == uint8_t(echo_[echoPos_])) {
      ++echoPos_;
    } else {
      echoPos_ = c == uint8_t(echo_[0]) ? 1 : 0;
    }
    if (echoPos_ == echo_.size()) echoState_ = EchoState::kSkipping;
  }
}

int ModemReplyParser::Feed(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n && code_ < 0; ++i) {
    const uint8_t c = data[i];
    if (echoState_ == EchoState::kSkipping) {
      if (c == '\r') echoState_ = EchoState::kNone;
      continue;
    }
    if (echoState_ == EchoState::kWatching) {
      if (echoPos_ == 0 && c == '\n') continue;  // a line feed before the line begins
      if (c == uint8_t(echo_[echoPos_])) {
        echoHeld_.push_back(char(c));
        if (++echoPos_ == echo_.size()) {
          echoState_ = EchoState::kSkipping;
          echoHeld_.clear();
        }
        continue;
      }
      // Not the echo (a modem with echo off, or a reply that came first): what was held
      // back is read as the reply it is.
      echoState_ = EchoState::kNone;
      for (char h : echoHeld_) {
        if (code_ >= 0) break;
        FeedReply(uint8_t(h));
      }
      echoHeld_.clear();
      if (code_ >= 0) break;
    }
    FeedReply(c);
  }
  return code_;
}

void ModemReplyParser::FeedReply(uint8_t c) {
  if (c == '\r') {
    lineLength_ = -1;
    line_.clear();
    return;
  }
  if (lineLength_ < 0) {
    if (c >= '0' && c <= '8') {
      code_ = c - '0';
      return;
    }
    if (!StartsAWord(c)) return;
    lineLength_ = 0;
    line_.clear();
  }
  if (c < 'A' || c > 'Z' || line_.size() >= kMaxLine) return;
  line_.push_back(char(c));
  lineLength_ = int(line_.size());
  // A word just completed ends at the newest letter.
  for (const ReplyWord& w : kReplyWords) {
    if (EndsWith(line_, w.letters)) {
      code_ = w.code;
      return;
    }
  }
}

int ModemReplyResult(int code) {
  switch (code) {
    case 0:
    case 1: return 0;
    case 2: return 12;
    case 3:
    case 6:
    case 7:
    case 8: return 10;
    case 4: return 11;
    default: return -1;
  }
}

namespace {

// Goes through the basic commands of an AT command line one by one: visit gets each
// command's letter and the digits after it and returns 1 (true), 0 (false) or -1 (go on).
// A 'D' ends the line (the rest is a dial string); a byte that is no command letter too.
template <typename Visit>
bool ScanBasicCommands(const std::string& command, Visit visit) {
  std::string s;
  for (char c : command) s.push_back(char(c >= 'a' && c <= 'z' ? c - 32 : c));
  if (s.compare(0, 2, "AT") != 0) return false;
  size_t i = 2;
  auto skipDigits = [&] {
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  };
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\r' || c == '\n' || c == ';') break;
    if (c == ' ') {
      ++i;
      continue;
    }
    if (c == 'D') return visit(c, std::string()) == 1;  // the rest is a dial string
    if (c == '&' || c == '\\' || c == '%' || c == '+' || c == '#' || c == '*') {
      // An extended command: its name and value belong to it.
      ++i;
      while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || s[i] == '?')) ++i;
      if (i < s.size() && s[i] == '=') {
        ++i;
        while (i < s.size() && s[i] != ';' && s[i] != '\r') ++i;
      } else {
        skipDigits();
      }
      continue;
    }
    if (c == 'S') {  // S-register: Sn=v or Sn?
      ++i;
      skipDigits();
      if (i < s.size() && s[i] == '=') {
        ++i;
        skipDigits();
      } else if (i < s.size() && s[i] == '?') {
        ++i;
      }
      continue;
    }
    ++i;
    const size_t digits = i;
    skipDigits();
    if (c < 'A' || c > 'Z') return false;
    const int verdict = visit(c, s.substr(digits, i - digits));
    if (verdict >= 0) return verdict == 1;
  }
  return false;
}

}  // namespace

bool IsHangUpCommand(const std::string& command) {
  return ScanBasicCommands(command, [](char c, const std::string& digits) {
    if (c == 'D') return 0;
    return c == 'H' && (digits.empty() || digits == "0") ? 1 : -1;
  });
}

bool MayBringCallUp(const std::string& command) {
  return ScanBasicCommands(command, [](char c, const std::string&) { return c == 'D' || c == 'A' || c == 'O' ? 1 : -1; });
}

int PadReplyParser::TestLine(const std::string& line) {
  if (line.find("ERR") != std::string::npos) return 14;
  if (line.find("COM") != std::string::npos || line.find("CLR CONF") != std::string::npos) return 0;
  const size_t clr = line.find("CLR ");
  if (clr != std::string::npos) {
    size_t i = clr + 4;
    while (i < line.size() && !(line[i] >= '0' && line[i] <= '9')) ++i;
    if (i == line.size()) return 14;
    // Some PADs print the cause as a fixed-width field ("CLR OCC 00001"): leading zeros
    // carry no value and must not push a small cause over the limit.
    while (i + 1 < line.size() && line[i] == '0' && line[i + 1] >= '0' && line[i + 1] <= '9') ++i;
    long cause = 0;
    for (size_t d = 0; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i, ++d) {
      if (d >= 4) return 14;  // far above 255
      cause = cause * 10 + (line[i] - '0');
    }
    return cause <= 255 ? 1000 + int(cause) : 14;
  }
  if (line.find("CLR") != std::string::npos || line.find('*') != std::string::npos) return 0;
  return -1;
}

int PadReplyParser::Feed(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n && decision_ < 0; ++i) {
    const uint8_t c = data[i] & 0x7F;
    if (c == '\r' || c == '\n') {
      if (!line_.empty()) decision_ = TestLine(line_);
      continue;
    }
    if (line_.size() < kMaxLine) line_.push_back(char(c));
  }
  return decision_;
}

size_t ListReplyMatcher::Feed(const uint8_t* data, size_t n) {
  size_t collected = 0;
  for (size_t i = 0; i < n && !matched_; ++i) {
    const uint8_t c = data[i];
    if (!collecting_) {
      if (expected_.empty() || c != uint8_t(expected_[0])) continue;
      collecting_ = true;
    }
    ++collected;
    const bool keep = c == 2 || c == 3 || c == 4 || c == 6 || c == 13 || c == 21 || c == 27 || c == 30 ||
                      (c >= 32 && c <= 127);
    if (!keep) continue;
    if (kept_.size() >= kMaxKept) {
      // Only the newest bytes can still complete the reply.
      kept_.erase(0, kept_.size() - expected_.size());
    }
    kept_.push_back(char(c));
    if (kept_.find(expected_) != std::string::npos) matched_ = true;
  }
  return collected;
}

int FindListingEndLine(const uint8_t* text, size_t n) {
  static const char* const kForms[] = {"\r\nOK\r\n", "\r\nCONNECT\r\n", "\r\nRING\r\n", "\r\nNO CARRIER\r\n",
                                       "\r\nERROR\r\n"};
  const std::string s(reinterpret_cast<const char*>(text), n);
  for (int code = 0; code < 5; ++code)
    if (s.find(kForms[code]) != std::string::npos) return code;
  return -1;
}

long HexEndWatcher::Feed(const uint8_t* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = data[i];
    if (c == ':') {
      state_ = 1;
    } else if (c == '0' && (state_ == 1 || state_ == 2)) {
      if (++state_ == 3) {
        state_ = 0;
        return long(i);
      }
    } else {
      state_ = 0;
    }
  }
  return -1;
}

bool HexRecordAssembler::Feed(uint8_t c, HexTextRecord& out) {
  if (c == ':') {
    text_.assign(1, ':');
    active_ = true;
    expected_ = 0;
    return false;
  }
  if (!active_) return false;
  if (c == '\r' || c == '\n') return false;  // line ends between characters are not part of a record
  text_.push_back(char(c));
  if (text_.size() == 3) {
    const uint8_t count = CHexCodec::PairToByte(uint8_t(text_[1]), uint8_t(text_[2]));
    if (count > kMaxCount) {
      out = HexTextRecord{};
      out.count = count;
      out.overlong = true;
      Reset();
      return true;
    }
    expected_ = size_t(count) * 2 + 11;
  }
  if (text_.size() == 9) {
    const uint8_t type = uint8_t(text_[8]) & 0x0F;
    if (type > 2) {
      Reset();  // not a record this receiver knows: look for the next ':'
      return false;
    }
    if (type == 1) return Finish(out, true);
  }
  if (expected_ && text_.size() == expected_) return Finish(out, false);
  return false;
}

bool HexRecordAssembler::Finish(HexTextRecord& out, bool endRecord) {
  out = HexTextRecord{};
  if (endRecord) text_ = ":00000001FF";
  const auto pair = [&](size_t at) { return CHexCodec::PairToByte(uint8_t(text_[at]), uint8_t(text_[at + 1])); };
  out.count = pair(1);
  out.address = uint16_t((pair(3) << 8) | pair(5));
  out.type = uint8_t(text_[8]) & 0x0F;
  uint8_t sum = uint8_t(out.count + pair(3) + pair(5) + pair(7));
  for (size_t k = 0; k < out.count; ++k) {
    const uint8_t b = pair(9 + 2 * k);
    out.data.push_back(b);
    sum = uint8_t(sum + b);
  }
  out.checksum = pair(9 + 2 * size_t(out.count));
  sum = uint8_t(sum + out.checksum);
  out.sum = sum;
  bool highBit = false;
  for (char ch : text_) highBit |= (uint8_t(ch) & 0x80) != 0;
  out.good = sum == 0 && !highBit;
  Reset();
  return true;
}

bool EncodeHexTextRecord(const HexTextRecord& record, uint8_t* out) {
  HexCaptureRecord stored;
  stored.count = record.count;
  stored.address = record.address;
  stored.type = record.type;
  stored.data = record.data;
  stored.checksum = record.checksum;
  stored.sum = record.sum;
  return EncodeHexCaptureRecord(stored, out);
}

}  // namespace dh
