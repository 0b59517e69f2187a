/*
 * Interprets the host's bytes according to the call state: command characters in Idle and
 * CommandInCall, user data in Data, and a reason to abandon the call in Calling. CommandByte
 * collects a line for Execute, which handles parameters, clears, or starts a call whose outcome
 * Tick delivers later. User data waits in pending_ until Forward hands it to the remote sink,
 * while remote data goes directly to the host. The parameters in par_ steer escape, echo,
 * forwarding and signals. Time comes only from the caller, in milliseconds, so Tick must be called
 * regularly.
 */
#include "x28_pad.h"

#include <cctype>
#include <cstdio>

namespace dh::sim {

namespace {

// max is inclusive. There is no minimum, because ReadNumber cannot yield a negative value; the gap
// in parameter 1 is checked apart in SetParameters.
struct ParamRange {
  int max;
  bool settable;
};

// X.3 parameters 1..22: the highest value each takes; 11 (line speed) is read only.
const ParamRange kRanges[23] = {
    {0, false},   {126, true}, {1, true},   {255, true}, {255, true}, {2, true},
    {15, true},   {31, true},  {1, true},   {255, true}, {255, true}, {255, false},
    {1, true},    {7, true},   {255, true}, {1, true},   {127, true}, {127, true},
    {127, true},  {2, true},   {255, true}, {3, true},   {255, true},
};

// Defaults: escape by DLE, no echo, forward on CR, no idle timer, service
// signals and prompt on.
const int kDefaults[23] = {0, 1, 0, 2, 0, 0, 5, 2, 0, 0, 0, 14, 0, 0, 0, 0, 127, 24, 18, 2, 0, 0, 0};

struct Cause {
  const char* mnemonic;
  int cause;
};
// DTE and PAD may share 0 because the table is searched by mnemonic only.
const Cause kCauses[] = {
    {"DTE", 0},  {"OCC", 1},  {"INV", 3},  {"NC", 5},  {"DER", 9},  {"NA", 11},
    {"NP", 13},  {"RPE", 17}, {"ERR", 19}, {"RNA", 25}, {"ID", 33}, {"FNA", 41},
    {"SA", 57},  {"PAD", 0},
};

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 127 can be.
std::string UpperAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Reads digits from position i and leaves i behind them; false means there was no digit. It stops
// after four digits, which keeps v from overflowing: "12345" gives 1234 with i on the "5".
bool ReadNumber(const std::string& s, size_t& i, int& v) {
  size_t b = i;
  v = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - b < 4) v = v * 10 + (s[i++] - '0');
  return i > b;
}

}  // namespace

// Ignores case, and leaves cause as it was when the mnemonic is unknown.
bool ClearCauseOf(const std::string& mnemonic, int& cause) {
  for (const auto& c : kCauses)
    if (UpperAscii(mnemonic) == c.mnemonic) {
      cause = c.cause;
      return true;
    }
  return false;
}

X28Pad::X28Pad(PadConfig cfg, Sink toHost, Sink toRemote, Note note)
    : cfg_(std::move(cfg)), toHost_(std::move(toHost)), toRemote_(std::move(toRemote)), note_(std::move(note)) {
  // Slot 0 is unused, so that an index into par_ is the X.3 parameter number itself.
  for (int i = 0; i < 23; ++i) par_[i] = kDefaults[i];
}

// Takes each p:v entry by itself, so good ones are set even when others fail. "2:1,11:5,3:200"
// sets 2 and 3, puts "11:INV" in bad and returns false. Texts are appended to bad, so the caller
// passes it in empty.
bool X28Pad::SetParameters(const std::string& list, std::string& bad) {
  bool ok = true;
  size_t i = 0;
  std::string s;
  for (char c : list)
    if (c != ' ') s += c;
  while (i < s.size()) {
    int ref = 0, val = 0;
    size_t start = i;
    bool good = ReadNumber(s, i, ref) && i < s.size() && s[i] == ':';
    if (good) {
      ++i;
      good = ReadNumber(s, i, val);
    }
    // The range of ref is tested first because it is the index into kRanges, and ReadNumber lets
    // values up to 9999 through.
    if (good) good = ref >= 1 && ref <= 22 && kRanges[ref].settable && val <= kRanges[ref].max;
    if (good && ref == 1) good = val <= 1 || val >= 32;  // DLE or a printable escape character
    if (good) {
      par_[ref] = val;
    } else {
      ok = false;
      size_t colon = s.find(':', start);
      std::string refText = s.substr(start, (colon == std::string::npos ? s.size() : colon) - start);
      if (!bad.empty()) bad += ',';
      bad += refText + ":INV";
    }
    size_t comma = s.find(',', i);
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  return ok;
}

// With even parity, bit 7 is set when the low seven bits hold an odd number of ones: "1" (0x31,
// three ones) goes out as 0xB1, "A" (0x41, two ones) stays 0x41. All output to the host passes
// here, so echo, signals and call data look alike on the line.
void X28Pad::Out(std::string_view bytes) {
  if (!cfg_.evenParity) {
    toHost_(bytes);
    return;
  }
  std::string p;
  for (unsigned char c : bytes) {
    unsigned char v = c & 0x7F;
    int ones = __builtin_popcount(v);
    p += static_cast<char>((ones & 1) ? (v | 0x80) : v);
  }
  toHost_(p);
}

// Bit 1 of parameter 6 rules the signals and bit 4 the prompt, each by itself; the default 5 has
// both on. Echo and call data do not depend on it.
void X28Pad::Signal(const std::string& text) {
  if ((par_[6] & 1) == 0) return;  // service signals off
  Out("\r\n" + text + "\r\n");
}

void X28Pad::Prompt() {
  if ((par_[6] & 4) == 0) return;
  Out("\r\n*");
}

std::string X28Pad::ClearSignal(const PadRule& r) const {
  std::string s = "CLR " + r.mnemonic;
  if (cfg_.clearStyle == 3) {  // the cause as a five-digit field
    char field[16];
    std::snprintf(field, sizeof field, " %05d", r.cause);
    return s + field;
  }
  if (cfg_.clearStyle >= 1) s += " C:" + std::to_string(r.cause);
  if (cfg_.clearStyle >= 2) s += " D:" + std::to_string(r.diagnostic);
  return s;
}

// The state is looked at again for each byte, so one chunk may cross states: the escape character
// followed by "CLR" and CR leaves data transfer and clears the call.
void X28Pad::FromHost(std::string_view bytes, int64_t now) {
  for (char raw : bytes) {
    char c = static_cast<char>(raw & 0x7F);  // the PAD's line is seven bits
    switch (state_) {
      case State::Idle:
      case State::CommandInCall:
        CommandByte(c, now);
        break;
      // CR and LF do not count, or the LF that a host may send after the CR of its command would
      // abandon the call just started. The character that does abandon it is not kept as the start
      // of a new command.
      case State::Calling:
        // A character during call set-up is taken as a clear request.
        if (c == '\r' || c == '\n') break;
        note_("call set-up abandoned");
        state_ = State::Idle;
        Signal("CLR CONF");
        break;
      case State::Data:
        DataByte(c, now);
        break;
    }
  }
}

void X28Pad::CommandByte(char c, int64_t now) {
  auto uc = static_cast<unsigned char>(c);
  bool escape = (par_[1] == 1 && uc == 16) || (par_[1] >= 32 && uc == par_[1]);
  if (escape) {
    // The escape character in command state only asks for a fresh prompt.
    line_.clear();
    Prompt();
    return;
  }
  if (c == '\r' || c == '+') {
    if (par_[2] == 1) Out("\r\n");
    std::string line;
    // The swap empties line_ before the command runs, so the next line starts clean whatever state
    // Execute leaves.
    line.swap(line_);
    Execute(line, now);
    return;
  }
  // Dropped so that a line ended by CR LF does not leave an LF at the head of the next one.
  if (c == '\n') return;
  if (uc == 8 || uc == 127) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  if (par_[2] == 1) Out(std::string_view(&c, 1));
  // Characters beyond 256 are still echoed but no longer stored, which bounds the line until CR or
  // "+" ends it.
  if (line_.size() < 256) line_ += c;
}

// Leading and trailing spaces go and inner runs shrink to one, so "  SET  2:1 " is handled as "SET
// 2:1". Commands are matched in upper case, the trace note keeps the case typed.
void X28Pad::Execute(const std::string& raw, int64_t now) {
  std::string line;
  for (char c : raw)
    if (c != ' ' || (!line.empty() && line.back() != ' ')) line += c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::string up = UpperAscii(line);
  note_("command '" + line + "'");

  // During a call the command state lasts for one command, after which data transfer resumes and
  // the idle timer starts afresh. Without a call the host gets a prompt instead. CLR during a call
  // does not come through here, as it ends the call.
  auto backToData = [&] {
    if (state_ == State::CommandInCall) {
      state_ = State::Data;
      lastDataAt_ = now;
    } else {
      Prompt();
    }
  };

  if (up.empty()) {
    backToData();
    return;
  }
  if (up == "STAT") {
    Signal(CallUp() ? "ENGAGED" : "FREE");
    backToData();
    return;
  }
  if (up == "CLR") {
    if (!CallUp()) {
      Signal("ERR");
      Prompt();
      return;
    }
    note_("call cleared by the host");
    state_ = State::Idle;
    pending_.clear();
    Signal("CLR CONF");
    return;
  }
  if (up.rfind("SET?", 0) == 0 || up.rfind("SET", 0) == 0) {
    bool andRead = up.rfind("SET?", 0) == 0;
    std::string list = Trim(up.substr(andRead ? 4 : 3));
    std::string bad;
    if (list.empty()) {
      Signal("ERR");
      backToData();
      return;
    }
    bool ok = SetParameters(list, bad);
    // SET? strips the values from its list, "2:1,3:0" becoming "2,3", and reads those parameters
    // back. The answer therefore shows the values now in force and not the ones asked for.
    if (andRead) {
      bool fine = true;
      std::string refs;
      for (size_t i = 0; i < list.size();) {
        size_t colon = list.find(':', i), comma = list.find(',', i);
        if (!refs.empty()) refs += ',';
        // npos is the largest size_t, so std::min picks the comma when an entry has no colon, and
        // the rest of the list when both are absent.
        refs += list.substr(i, std::min(colon, comma) - i);
        if (comma == std::string::npos) break;
        i = comma + 1;
      }
      std::string values = ParList(refs, fine);
      Signal("PAR " + values);
    } else if (!ok) {
      Signal("PAR " + bad);
    }
    backToData();
    return;
  }
  if (up.rfind("PAR?", 0) == 0) {
    bool ok = true;
    std::string list = ParList(Trim(up.substr(4)), ok);
    Signal("PAR " + list);
    backToData();
    return;
  }
  // Anything else must be a selection: [facilities-]address[*user data].
  if (CallUp()) {
    Signal("ERR");
    backToData();
    return;
  }
  std::string sel = up;
  if (sel.rfind("CALL ", 0) == 0) sel = sel.substr(5);
  // Facilities are cut off before the user data is looked for, because a "D" among them would
  // otherwise end the selection too early. "CALL R-12345*HI" comes down to "12345".
  size_t dash = sel.find('-');
  if (dash != std::string::npos) sel = sel.substr(dash + 1);
  size_t star = sel.find_first_of("*D");
  if (star != std::string::npos) sel = sel.substr(0, star);
  bool digits = !sel.empty();
  for (char c : sel) digits = digits && std::isdigit(static_cast<unsigned char>(c));
  if (!digits) {
    Signal("ERR");
    Prompt();
    return;
  }
  auto it = cfg_.addresses.find(sel);
  callRule_ = it != cfg_.addresses.end() ? it->second : cfg_.otherAddresses;
  state_ = State::Calling;
  // A negative delay in the rule means the default: a call made at 1000 with a default of 300 is
  // due at 1300. Nothing is sent now; Tick reports the result.
  resultAt_ = now + (callRule_.delayMs >= 0 ? callRule_.delayMs : cfg_.callDelayMs);
  note_("calling '" + sel + "'");
}

std::string X28Pad::Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// An empty list means all 22 parameters. A bad reference is answered in its place: with the
// defaults "2,99" gives "2:0,99:INV".
std::string X28Pad::ParList(const std::string& refs, bool& ok) const {
  std::string out;
  auto add = [&](int ref) {
    if (!out.empty()) out += ',';
    out += std::to_string(ref) + ":" + std::to_string(par_[ref]);
  };
  if (refs.empty()) {
    for (int r = 1; r <= 22; ++r) add(r);
    return out;
  }
  size_t i = 0;
  while (i < refs.size()) {
    int ref = 0;
    size_t start = i;
    bool good = ReadNumber(refs, i, ref) && ref >= 1 && ref <= 22;
    if (good) {
      add(ref);
    } else {
      ok = false;
      size_t comma = refs.find(',', start);
      if (!out.empty()) out += ',';
      out += refs.substr(start, (comma == std::string::npos ? refs.size() : comma) - start) + ":INV";
    }
    size_t comma = refs.find(',', i);
    if (comma == std::string::npos) break;
    i = comma + 1;
  }
  return out;
}

// The bits of parameter 3 add up, so 6 forwards on CR as well as on ESC, BEL, ENQ and ACK.
bool X28Pad::IsForwardingChar(unsigned char c) const {
  int m = par_[3];
  if (m == 0) return false;
  if ((m & 1) && std::isalnum(c)) return true;
  if ((m & 2) && c == '\r') return true;
  if ((m & 4) && (c == 27 || c == 7 || c == 5 || c == 6)) return true;
  if ((m & 8) && (c == 127 || c == 24 || c == 18)) return true;
  if ((m & 16) && (c == 3 || c == 4)) return true;
  if ((m & 32) && (c == 9 || c == 10 || c == 11 || c == 12)) return true;
  // Bit 64 covers only the control characters that no other bit names, so with 64 alone a CR does
  // not forward.
  if ((m & 64) && c < 32 && c != '\r' && c != 27 && c != 7 && c != 5 && c != 6 && c != 24 &&
      c != 18 && c != 3 && c != 4 && c != 9 && c != 10 && c != 11 && c != 12)
    return true;
  return false;
}

void X28Pad::DataByte(char c, int64_t now) {
  auto uc = static_cast<unsigned char>(c);
  bool escape = (par_[1] == 1 && uc == 16) || (par_[1] >= 32 && uc == par_[1]);
  if (escape) {
    // Data typed before the escape is sent on while the call is still in data transfer; the escape
    // character itself is not forwarded.
    Forward();
    state_ = State::CommandInCall;
    line_.clear();
    note_("escaped to command state");
    Prompt();
    return;
  }
  if (par_[2] == 1) Out(std::string_view(&c, 1));
  // Added before the forwarding test, so the character that triggers forwarding goes out as the
  // last one of its packet.
  pending_ += c;
  lastDataAt_ = now;
  // A packet is full at 128 octets.
  if (IsForwardingChar(uc) || pending_.size() >= 128) Forward();
}

void X28Pad::Forward() {
  if (pending_.empty()) return;
  toRemote_(pending_);
  pending_.clear();
}

// Data that arrives while the host is in command state during a call is dropped, not held back for
// later.
void X28Pad::FromRemote(std::string_view bytes) {
  if (state_ == State::Data) Out(bytes);
}

// Delivers the result of a call first and does nothing else in that pass. Otherwise it forwards
// idle data, where a parameter 4 of 10 means 10 * 50 = 500 ms without a new character.
void X28Pad::Tick(int64_t now) {
  if (state_ == State::Calling && now >= resultAt_) {
    if (callRule_.connect) {
      state_ = State::Data;
      connectedAt_ = now;
      lastDataAt_ = now;
      pending_.clear();
      note_("call connected");
      Signal("COM");
    } else {
      state_ = State::Idle;
      note_("call cleared by the network");
      Signal(ClearSignal(callRule_));
    }
    return;
  }
  // Idle timer, in twentieths of a second.
  if (state_ == State::Data && par_[4] > 0 && !pending_.empty() && now - lastDataAt_ >= int64_t(par_[4]) * 50)
    Forward();
  // Comes after the idle check, so data whose timer has run out is still forwarded before
  // RemoteClear discards what is pending.
  if (CallUp() && cfg_.clearAfterMs > 0 && now - connectedAt_ >= cfg_.clearAfterMs) RemoteClear();
}

// There is no ringing phase: an idle PAD goes straight to data transfer, and in any other state
// the call is refused with a trace note only.
void X28Pad::IncomingCall(int64_t now) {
  if (state_ != State::Idle) {
    note_("incoming call refused: PAD busy");
    return;
  }
  state_ = State::Data;
  connectedAt_ = lastDataAt_ = now;
  note_("incoming call connected");
  Signal("COM");
}

void X28Pad::RemoteClear() {
  if (!CallUp()) return;
  note_("call cleared by the remote side");
  state_ = State::Idle;
  // Data not yet forwarded is lost with the call, so it cannot leak into the next one.
  pending_.clear();
  // Built as a rule so that clearStyle applies here too; style 2 gives "CLR DTE C:0 D:0".
  Signal(ClearSignal({false, "DTE", 0, 0, -1}));
}

}  // namespace dh::sim
