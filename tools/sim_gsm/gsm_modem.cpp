/*
 * Answers AT commands the way a GSM modem with a PDU-mode message store does. Host bytes enter
 * through FromHost, and the current mode decides whether they build a command line or the PDU that
 * follows a +CMGS prompt. A finished line is run command by command through Basic, Extended and
 * SmsCommand, which return "" or an error text and append reply lines to one list, sent ahead of
 * the final result. Replies leave through toHost_, accepted PDUs through sent_ and log text
 * through note_. Store fills the slots that the +CMG commands list, read and delete.
 */
#include "gsm_modem.h"

#include <cctype>

#include "../sim_common/sim_line.h"
#include "sms_pdu.h"

namespace dh::sim {

namespace {

// Splits a parameter list at commas outside double quotes; quotes are removed.
std::vector<std::string> SplitArgs(const std::string& s) {
  std::vector<std::string> out;
  // No text means no arguments at all, whereas a lone comma gives two empty ones; the callers'
  // size checks rely on this.
  if (s.empty()) return out;
  std::string cur;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last field has no comma after it, so it is added here; "1," therefore yields "1" and an
  // empty string.
  out.push_back(cur);
  return out;
}

// Accepts one to six decimal digits and nothing else, so signs and blanks are refused and the sum
// cannot overflow an int. On failure v keeps its old value, which lets callers preset a default.
bool ToInt(const std::string& s, int& v) {
  if (s.empty() || s.size() > 6) return false;
  int r = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    r = r * 10 + (c - '0');
  }
  v = r;
  return true;
}

const char* CmeText(int code) {
  switch (code) {
    case 3: return "operation not allowed";
    case 4: return "operation not supported";
    case 10: return "SIM not inserted";
    case 21: return "invalid index";
    case 50: return "incorrect parameters";
    default: return "unknown";
  }
}

}  // namespace

GsmModem::GsmModem(GsmConfig cfg, Sink toHost, SentSink sent, Note note)
    : cfg_(std::move(cfg)), toHost_(std::move(toHost)), sent_(std::move(sent)), note_(std::move(note)) {
  // The body reads cfg_ because cfg has already been moved from. Slot count and cfg_.capacity
  // agree from here on, and the range checks in SmsCommand depend on that.
  store_.resize(static_cast<size_t>(cfg_.capacity));
  // The message reference is a single octet, so a configured 256 starts at 0.
  nextReference_ = cfg_.firstReference & 0xFF;
}

// Validates everything before touching a slot, so a refusal leaves the store as it was and puts
// the reason in why. A positive index is 1-based and overwrites whatever the slot holds; zero or
// less takes the first free slot.
bool GsmModem::Store(const std::string& pduHex, int stat, int index, std::string& why) {
  std::vector<uint8_t> octets;
  if (!HexToOctets(pduHex, octets)) {
    why = "not hexadecimal";
    return false;
  }
  PduInfo info;
  if (!SplitPdu(octets, info, why)) return false;
  // A negative status means "choose by message type": type 1 is filed as 2 (unsent), the others as
  // 0 (unread).
  if (stat < 0) stat = info.mti == 1 ? 2 : 0;
  if (stat > 3) {
    why = "status must be 0 to 3";
    return false;
  }
  size_t slot = 0;
  if (index > 0) {
    if (static_cast<size_t>(index) > store_.size()) {
      why = "index past the store's capacity";
      return false;
    }
    slot = static_cast<size_t>(index - 1);
  } else {
    while (slot < store_.size() && store_[slot].used) ++slot;
    if (slot == store_.size()) {
      why = "store full";
      return false;
    }
  }
  store_[slot] = {true, stat, Upper(pduHex), info.tpduOctets};
  return true;
}

int GsmModem::UsedCount() const {
  int n = 0;
  for (const auto& m : store_) n += m.used ? 1 : 0;
  return n;
}

// Gives the 1-based numbers the host uses, so used slots 0 and 2 come out as "1,3"; an empty store
// gives "".
std::string GsmModem::UsedIndexList() const {
  std::string s;
  for (size_t i = 0; i < store_.size(); ++i) {
    if (!store_[i].used) continue;
    if (!s.empty()) s += ',';
    s += std::to_string(i + 1);
  }
  return s;
}

// The +CMEE setting picks the form: 0 is a bare ERROR, 2 the text, otherwise the number. Code 10
// thus reads "ERROR", "+CME ERROR: SIM not inserted" or "+CME ERROR: 10".
std::string GsmModem::CmeError(int code) const {
  if (cmee_ == 0) return "ERROR";
  if (cmee_ == 2) return std::string("+CME ERROR: ") + CmeText(code);
  return "+CME ERROR: " + std::to_string(code);
}

// Has no text table, so +CMEE=2 still reports the number here.
std::string GsmModem::CmsError(int code) const {
  if (cmee_ == 0) return "ERROR";
  return "+CMS ERROR: " + std::to_string(code);
}

// Sends all reply lines in one callback. The leading line end appears only in verbose mode, and an
// empty list sends nothing, so commands without output leave no blank line.
void GsmModem::SendInfo(const std::vector<std::string>& info) {
  if (info.empty()) return;
  std::string out;
  if (verbose_) out += Eol();
  for (size_t i = 0; i < info.size(); ++i) {
    out += info[i];
    out += Eol();
  }
  toHost_(out);
}

// Quiet mode drops only this result; the lines from SendInfo still go out. With verbose off, OK
// and ERROR shrink to a digit and a carriage return.
void GsmModem::SendFinal(const std::string& result) {
  if (quiet_) return;
  if (verbose_) {
    toHost_(Eol() + result + Eol());
    return;
  }
  if (result == "OK")
    toHost_("0\r");
  else if (result == "ERROR")
    toHost_("4\r");
  else
    toHost_(result + Eol());  // +CME/+CMS errors have no numeric form
}

// The mode is looked up again for each byte, because a +CMGS line can end in the middle of a chunk
// and the bytes behind it already belong to the PDU. Chunk boundaries therefore do not matter.
void GsmModem::FromHost(std::string_view bytes) {
  for (char c : bytes) {
    if (mode_ == Mode::Command) {
      CommandByte(c);
      continue;
    }
    // PDU entry after the "> " prompt.
    if (c == 26) {
      // Ctrl-Z (26) submits the PDU and Escape (27) abandons it; neither is echoed.
      FinishPdu(true);
    } else if (c == 27) {
      FinishPdu(false);
    } else if (c == '\r' || c == '\n') {
      // line breaks inside the PDU are ignored
    } else {
      if (echo_) toHost_(std::string_view(&c, 1));
      // Caps the buffer, since a host that never sends Ctrl-Z could otherwise grow it without end.
      if (pdu_.size() < 2048) pdu_ += c;
    }
  }
}

void GsmModem::CommandByte(char c) {
  // Echo comes before any handling, so the host sees its carriage return ahead of the reply, and
  // the line that turns echo off is itself still echoed.
  if (echo_) toHost_(std::string_view(&c, 1));
  if (c == '\r') {
    std::string line;
    // Empties line_ before the commands run, so the next byte starts a fresh line whatever the
    // outcome.
    line.swap(line_);
    ExecuteLine(line);
    return;
  }
  if (c == 8) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  // Swallows the line feed of a CR LF pair, which arrives once the line has been run and cleared.
  if (c == '\n' && line_.empty()) return;
  if (line_.size() < 1024) line_ += c;
}

// Runs the commands after the first "AT" from left to right; a line without "AT" gets no answer.
// The first error ends the line, but earlier commands keep their effect and their reply lines are
// still sent before the error.
void GsmModem::ExecuteLine(const std::string& line) {
  const size_t at = FindAtPrefix(line);
  if (at == std::string::npos) return;
  const std::string s = line.substr(at + 2);
  note_("command AT" + s);

  std::vector<std::string> info;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == ';' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '+' || c == '^' || c == '$') {
      size_t b = i++;
      while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) ++i;
      std::string name = Upper(s.substr(b, i - b));
      // The kind is 'e' to execute (bare name), 't' to test ("=?"), 'r' to read ("?") or 's' to
      // set ("="). "=?" must be tried before "=", or a test would be taken for a set with the
      // argument "?".
      char kind = 'e';
      std::string args;
      if (s.compare(i, 2, "=?") == 0) {
        kind = 't';
        i += 2;
      } else if (i < s.size() && s[i] == '?') {
        kind = 'r';
        ++i;
      } else if (i < s.size() && s[i] == '=') {
        kind = 's';
        ++i;
        bool quoted = false;
        // A semicolon ends the arguments only outside quotes: in "+CMEE=2;+CSQ" the arguments are
        // "2" and +CSQ runs next. Quotes stay in args for SplitArgs to interpret.
        while (i < s.size() && (quoted || s[i] != ';')) {
          if (s[i] == '"') quoted = !quoted;
          args += s[i++];
        }
      }
      bool deferred = false;
      std::string err = Extended(name, kind, args, info, deferred);
      if (!err.empty()) {
        SendInfo(info);
        SendFinal(err);
        return;
      }
      if (deferred) {  // +CMGS: the result follows the PDU
        // Whatever follows +CMGS on the line is dropped, and no final result is sent here because
        // FinishPdu gives it.
        SendInfo(info);
        return;
      }
      continue;
    }
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ++i;
    // An '&' command becomes a lower-case letter while plain commands are upper case, so one
    // switch in Basic can tell &C from C.
    if (letter == '&' && i < s.size()) {
      letter = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));  // &F -> 'f'
      ++i;
    }
    int value = 0;
    bool query = false;
    // S registers are not kept: a write is accepted and its number skipped, and a query answers
    // "000". A bare register number such as S7 is an error.
    if (letter == 'S') {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i < s.size() && s[i] == '?') {
        query = true;
        ++i;
      } else if (i < s.size() && s[i] == '=') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      } else {
        SendInfo(info);
        SendFinal("ERROR");
        return;
      }
      if (query) info.push_back("000");
      continue;
    }
    // A missing number counts as 0, so ATE equals ATE0. Reading stops once the value reaches 1000:
    // X12345 gives 1234, and the left-over 5 is then taken as a command and ends in ERROR.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && value < 1000)
      value = value * 10 + (s[i++] - '0');
    bool handled = false;
    std::string err = Basic(letter, value, handled);
    // Basic merely accepts I; its text is added here because Basic has no access to the reply
    // list.
    if (letter == 'I' && handled) {
      info.push_back(value == 0 ? cfg_.model
                                : value == 3 ? cfg_.revision
                                             : cfg_.manufacturer + " " + cfg_.model);
    }
    if (!handled || !err.empty()) {
      SendInfo(info);
      SendFinal(err.empty() ? "ERROR" : err);
      return;
    }
  }
  SendInfo(info);
  SendFinal("OK");
}

// Clears handled for an unknown letter, which the caller turns into ERROR. Settings apply at once,
// so ATV0 is already answered with "0" instead of "OK".
std::string GsmModem::Basic(char letter, int value, bool& handled) {
  handled = true;
  switch (letter) {
    case 'E':
      if (value > 1) return "ERROR";
      echo_ = value == 1;
      return "";
    case 'V':
      if (value > 1) return "ERROR";
      verbose_ = value == 1;
      return "";
    case 'Q':
      if (value > 1) return "ERROR";
      quiet_ = value == 1;
      return "";
    case 'Z':
    case 'f':  // &F
      // Resets echo, result format and error format only; the character set, +CNMI values, service
      // centre and stored messages survive.
      echo_ = true;
      verbose_ = true;
      quiet_ = false;
      cmee_ = 0;
      return "";
    case 'I':
    case 'H':
    case 'X':
    case 'L':
    case 'M':
    case 'w':  // &W
    case 'c':  // &C
    case 'd':  // &D
    case 'k':  // &K
      return "";
    default:
      handled = false;
      return "";
  }
}

// Returns "" on success or the complete final result text on failure. Reply lines go into info,
// and deferred is set when the result has to wait for a PDU.
std::string GsmModem::Extended(const std::string& name, char kind, const std::string& args,
                               std::vector<std::string>& info, bool& deferred) {
  const std::vector<std::string> a = SplitArgs(args);
  // Shared by the identity queries: execute adds the value, test succeeds without output, and read
  // or set is an error.
  auto ident = [&](const std::string& value) -> std::string {
    if (kind == 'e') info.push_back(value);
    else if (kind != 't') return "ERROR";
    return "";
  };
  if (name == "+CGMI" || name == "+GMI") return ident(cfg_.manufacturer);
  if (name == "+CGMM" || name == "+GMM") return ident(cfg_.model);
  if (name == "+CGMR" || name == "+GMR") return ident(cfg_.revision);
  if (name == "+CGSN" || name == "+GSN") return ident(cfg_.imei);
  if (name == "+CIMI") return ident(cfg_.imsi);

  if (name == "+CMEE") {
    int v = 0;
    if (kind == 'r') info.push_back("+CMEE: " + std::to_string(cmee_));
    else if (kind == 't') info.push_back("+CMEE: (0-2)");
    else if (kind == 's' && a.size() == 1 && ToInt(a[0], v) && v <= 2) cmee_ = v;
    else return "ERROR";
    return "";
  }
  if (name == "+CSQ") {
    if (kind == 'e') info.push_back("+CSQ: " + std::to_string(cfg_.signal) + ",99");
    else if (kind == 't') info.push_back("+CSQ: (0-31,99),(0-7,99)");
    else return "ERROR";
    return "";
  }
  if (name == "+CBC") {
    if (kind == 'e') info.push_back("+CBC: 0," + std::to_string(cfg_.battery));
    else if (kind == 't') info.push_back("+CBC: (0-3),(0-100)");
    else return "ERROR";
    return "";
  }
  if (name == "+CPIN") {
    if (kind == 'r') info.push_back("+CPIN: READY");
    else if (kind == 't') return "";
    else return CmeError(3);
    return "";
  }
  // Setting 0 or 1 is accepted without any change of state, so a read still reports 1.
  if (name == "+CFUN") {
    int v = 0;
    if (kind == 'r') info.push_back("+CFUN: 1");
    else if (kind == 't') info.push_back("+CFUN: (0,1),(0,1)");
    else if (kind == 's' && !a.empty() && ToInt(a[0], v) && v <= 1) return "";
    else return CmeError(4);
    return "";
  }
  if (name == "+CSCS") {
    static const char* kSets[] = {"GSM", "IRA", "UCS2"};
    if (kind == 'r') {
      info.push_back("+CSCS: \"" + charset_ + "\"");
    } else if (kind == 't') {
      info.push_back("+CSCS: (\"GSM\",\"IRA\",\"UCS2\")");
    } else if (kind == 's' && a.size() == 1) {
      for (const char* cs : kSets)
        if (Upper(a[0]) == cs) {
          // Keeps the spelling from the table, so "ucs2" is read back as "UCS2".
          charset_ = cs;
          return "";
        }
      return CmeError(4);
    } else {
      return "ERROR";
    }
    return "";
  }
  // The prefix catches the whole +CMG family; names SmsCommand does not know end in its closing
  // ERROR.
  if (name.rfind("+CMG", 0) == 0 || name == "+CSCA" || name == "+CPMS" || name == "+CNMI" ||
      name == "+CSMS")
    return SmsCommand(name, kind, a, info, deferred);
  return "ERROR";
}

std::string GsmModem::SmsCommand(const std::string& name, char kind, const std::vector<std::string>& a,
                                 std::vector<std::string>& info, bool& deferred) {
  int v = 0;
  const std::string mem = "\"" + cfg_.memory + "\"";
  const std::string cap = std::to_string(cfg_.capacity);

  if (name == "+CSMS") {
    if (kind == 'r') info.push_back("+CSMS: 0,1,1,1");
    else if (kind == 't') info.push_back("+CSMS: (0)");
    else if (kind == 's' && a.size() == 1 && a[0] == "0") info.push_back("+CSMS: 1,1,1");
    else return CmsError(303);
    return "";
  }
  if (name == "+CMGF") {
    if (kind == 'r') info.push_back("+CMGF: " + std::to_string(cmgf_));
    else if (kind == 't') info.push_back("+CMGF: (0)");
    else if (kind == 's' && a.size() == 1 && a[0] == "0") cmgf_ = 0;
    else if (kind == 's') return CmsError(303);  // PDU mode only
    else return "ERROR";
    return "";
  }
  if (name == "+CSCA") {
    if (kind == 'r') {
      info.push_back("+CSCA: \"" + cfg_.serviceCentre + "\"," + std::to_string(cfg_.serviceCentreType));
    } else if (kind == 't') {
    } else if (kind == 's' && !a.empty() && a.size() <= 2 && !a[0].empty() && a[0].size() <= 20) {
      // The default address type follows the number: 145 with a leading '+', else 129. A second
      // argument replaces it, and nothing is stored until both have passed.
      int type = a[0][0] == '+' ? 145 : 129;
      if (a.size() == 2 && !ToInt(a[1], type)) return CmsError(304);
      cfg_.serviceCentre = a[0];
      cfg_.serviceCentreType = type;
    } else {
      return CmsError(304);
    }
    return "";
  }
  if (name == "+CPMS") {
    const std::string used = std::to_string(UsedCount());
    if (kind == 'r') {
      std::string one = mem + "," + used + "," + cap;
      info.push_back("+CPMS: " + one + "," + one + "," + one);
    } else if (kind == 't') {
      info.push_back("+CPMS: (" + mem + "),(" + mem + "),(" + mem + ")");
    } else if (kind == 's' && !a.empty() && a.size() <= 3) {
      // One to three memories may be named, and each must be the single configured one.
      for (const auto& m : a)
        if (Upper(m) != cfg_.memory) return CmsError(302);
      // The set reply leaves out the memory name that the read reply includes: 3 messages in 20
      // slots give "3,20,3,20,3,20".
      std::string one = used + "," + cap;
      info.push_back("+CPMS: " + one + "," + one + "," + one);
    } else {
      return CmsError(302);
    }
    return "";
  }
  if (name == "+CNMI") {
    if (kind == 'r') {
      info.push_back("+CNMI: " + cnmi_);
    } else if (kind == 't') {
      info.push_back("+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)");
    } else if (kind == 's' && !a.empty() && a.size() <= 5) {
      static const int kMax[] = {2, 3, 2, 2, 1};
      // Omitted or empty parameters become 0 rather than keeping their former value, so "2,1" is
      // stored as "2,1,0,0,0". cnmi_ is rebuilt only after all values have passed their limits.
      int vals[5] = {0, 0, 0, 0, 0};
      for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].empty()) continue;
        if (!ToInt(a[k], vals[k]) || vals[k] > kMax[k]) return CmsError(303);
      }
      cnmi_.clear();
      for (int k = 0; k < 5; ++k) cnmi_ += (k ? "," : "") + std::to_string(vals[k]);
    } else {
      return CmsError(303);
    }
    return "";
  }
  if (name == "+CMGL") {
    if (kind == 't') {
      info.push_back("+CMGL: (0-4)");
      return "";
    }
    // Without an argument only unread messages (0) are listed; 4 selects every status.
    int stat = 0;
    if (kind == 's' && (a.size() != 1 || !ToInt(a[0], stat) || stat > 4)) return CmsError(304);
    if (kind == 'r') return "ERROR";
    for (size_t k = 0; k < store_.size(); ++k) {
      StoredSms& m = store_[k];
      if (!m.used || (stat != 4 && m.stat != stat)) continue;
      info.push_back("+CMGL: " + std::to_string(k + 1) + "," + std::to_string(m.stat) + ",," +
                     std::to_string(m.tpduOctets));
      info.push_back(m.pdu);
      // The reply line was built first, so this listing still shows 0 and the next one shows 1.
      if (m.stat == 0) m.stat = 1;
    }
    return "";
  }
  if (name == "+CMGR") {
    if (kind == 't') return "";
    if (kind != 's' || a.size() != 1 || !ToInt(a[0], v)) return CmsError(304);
    // The range test must precede the slot access, since v comes straight from the host and is
    // 1-based.
    if (v < 1 || v > cfg_.capacity || !store_[static_cast<size_t>(v - 1)].used) return CmsError(321);
    StoredSms& m = store_[static_cast<size_t>(v - 1)];
    info.push_back("+CMGR: " + std::to_string(m.stat) + ",," + std::to_string(m.tpduOctets));
    info.push_back(m.pdu);
    if (m.stat == 0) m.stat = 1;
    return "";
  }
  if (name == "+CMGD") {
    if (kind == 't') {
      info.push_back("+CMGD: (" + UsedIndexList() + "),(0-4)");
      return "";
    }
    int flag = 0;
    if (kind != 's' || a.empty() || a.size() > 2 || !ToInt(a[0], v)) return CmsError(304);
    if (a.size() == 2 && (!ToInt(a[1], flag) || flag > 4)) return CmsError(304);
    // Without a flag the index picks one slot, and clearing an empty slot also succeeds. With a
    // flag from 1 to 4 the index must be a number but is otherwise ignored.
    if (flag == 0) {
      if (v < 1 || v > cfg_.capacity) return CmsError(321);
      store_[static_cast<size_t>(v - 1)] = StoredSms {};
      note_("deleted message " + std::to_string(v));
      return "";
    }
    // 1 read, 2 read and sent, 3 read, sent and unsent, 4 all
    for (auto& m : store_) {
      if (!m.used) continue;
      // Each flag adds to the one before: 2 removes status 1 and 3 but keeps 0 and 2. Unread
      // messages go only with flag 4.
      bool del = flag == 4 || m.stat == 1 || (flag >= 2 && m.stat == 3) || (flag >= 3 && m.stat == 2);
      if (del) m = StoredSms {};
    }
    return "";
  }
  if (name == "+CMGS") {
    if (kind == 't') return "";
    // The argument announces the TPDU length in octets, not the number of hex digits to come;
    // FinishPdu compares it with the decoded PDU.
    if (kind != 's' || a.size() != 1 || !ToInt(a[0], v) || v < 7 || v > 176) return CmsError(304);
    pduLength_ = v;
    pdu_.clear();
    // From the next byte on, FromHost collects PDU text. The old PDU is cleared first so that an
    // abandoned entry cannot leak into this one.
    mode_ = Mode::PduEntry;
    deferred = true;
    toHost_("\r\n> ");
    return "";
  }
  return "ERROR";
}

// Returns to command mode before anything else, so each way out leaves the modem ready for a new
// command. Cancelling answers OK.
void GsmModem::FinishPdu(bool send) {
  mode_ = Mode::Command;
  if (!send) {
    note_("message entry cancelled");
    SendFinal("OK");
    return;
  }
  std::vector<uint8_t> octets;
  PduInfo pdu;
  std::string why;
  bool ok = HexToOctets(pdu_, octets);
  if (!ok) why = "PDU is not hexadecimal";
  if (ok) ok = CheckSubmit(octets, pdu, why);
  // A well-formed PDU is still refused if its length differs from the announced one, for example
  // 20 announced and 19 found.
  if (ok && pdu.tpduOctets != pduLength_) {
    why = "length " + std::to_string(pduLength_) + " announced, TPDU has " + std::to_string(pdu.tpduOctets);
    ok = false;
  }
  if (!ok) {
    note_("PDU refused: " + why);
    SendFinal(CmsError(304));
    return;
  }
  // The configured failure comes after the checks, so a malformed PDU still gets 304. No message
  // is passed on and no reference is used up.
  if (cfg_.sendError >= 0) {
    note_("send fails by request");
    SendFinal(CmsError(cfg_.sendError));
    return;
  }
  sent_(Upper(pdu_));
  note_("sent a message to " + pdu.address);
  int mr = nextReference_;
  // Wraps from 255 to 0; the reply carries the value from before the step.
  nextReference_ = (nextReference_ + 1) & 0xFF;
  SendInfo({"+CMGS: " + std::to_string(mr)});
  SendFinal("OK");
}

}  // namespace dh::sim
