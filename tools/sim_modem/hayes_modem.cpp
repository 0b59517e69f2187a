/*
 * Plays a modem towards a host: it runs AT command lines and passes data through while a call is
 * up. The current mode decides what each host byte means. Time enters only through the now
 * arguments, so dialling and answering store a pending result and a due time, and a later Tick
 * turns them into a connection or a failure code. Settings live in an active profile and a stored
 * one; &W saves the active profile, and Z or a DTR drop in mode 3 brings the stored one back.
 */
#include "hayes_modem.h"

#include <cctype>
#include <cstdio>

#include "../sim_common/sim_line.h"

namespace dh::sim {

namespace {

// Numeric codes of the connect messages with a rate (X1 and above).
int ConnectRateCode(int rate) {
  switch (rate) {
    case 1200: return 5;
    case 2400: return 10;
    case 4800: return 11;
    case 9600: return 12;
    case 7200: return 13;
    case 12000: return 14;
    case 14400: return 15;
    case 19200: return 16;
    case 38400: return 17;
    case 57600: return 18;
    case 115200: return 19;
    // An unlisted rate falls back to the plain CONNECT code, although the verbose form still
    // prints the rate.
    default: return 1;
  }
}

// Rate codes such as 5 or 10 to 19 have no entry and would come out as "ERROR"; SendConnect words
// those results itself.
const char* CodeWord(int code) {
  switch (code) {
    case 0: return "OK";
    case 1: return "CONNECT";
    case 2: return "RING";
    case 3: return "NO CARRIER";
    case 4: return "ERROR";
    case 6: return "NO DIALTONE";
    case 7: return "BUSY";
    case 8: return "NO ANSWER";
    default: return "ERROR";
  }
}

}  // namespace

HayesModem::Profile HayesModem::Factory() {
  Profile p;
  p.s[0] = 0;    // rings before auto-answer (0 = off)
  p.s[2] = 43;   // escape character '+'
  p.s[3] = 13;   // command line end
  p.s[4] = 10;   // response line feed
  p.s[5] = 8;    // backspace
  p.s[6] = 2;    // wait for dial tone, s
  p.s[7] = 50;   // wait for carrier, s
  p.s[8] = 2;    // comma pause, s
  p.s[10] = 14;  // carrier loss delay, 1/10 s
  p.s[12] = 50;  // escape guard time, 1/50 s
  return p;
}

HayesModem::HayesModem(ModemConfig cfg, Sink toHost, Sink toRemote, Note note)
    : cfg_(std::move(cfg)),
      toHost_(std::move(toHost)),
      toRemote_(std::move(toRemote)),
      note_(std::move(note)),
      cur_(Factory()),
      stored_(Factory()) {}

// Built from S3 and S4 on each call, so changing either register changes the framing from the next
// result on.
std::string HayesModem::Eol() const {
  std::string e;
  e += static_cast<char>(cur_.s[3]);
  e += static_cast<char>(cur_.s[4]);
  return e;
}

// With factory registers, code 0 goes out as CR LF "OK" CR LF in verbose mode and as "0" CR in
// numeric mode. Quiet mode suppresses both.
void HayesModem::SendCode(int code) {
  if (cur_.quiet) return;
  if (cur_.verbose)
    toHost_(Eol() + CodeWord(code) + Eol());
  else
    toHost_(std::to_string(code) + static_cast<char>(cur_.s[3]));
}

void HayesModem::SendConnect() {
  if (cur_.quiet) return;
  bool withRate = cur_.x >= 1;
  if (cur_.verbose) {
    std::string word = "CONNECT";
    if (withRate) word += " " + std::to_string(cfg_.connectRate);
    toHost_(Eol() + word + Eol());
  } else {
    int code = withRate ? ConnectRateCode(cfg_.connectRate) : 1;
    toHost_(std::to_string(code) + static_cast<char>(cur_.s[3]));
  }
}

// The quiet setting is not consulted here, so register queries and identification still answer
// after Q1.
void HayesModem::SendText(const std::string& text) {
  // Information text is framed like a verbose result in either mode.
  toHost_(Eol() + text + Eol());
}

void HayesModem::FromHost(std::string_view bytes, int64_t now) {
  // The mode is looked up for each byte because a byte can change it. If "ATO", CR and "abc"
  // arrive together in online command state, "abc" already goes to the remote side as data.
  for (char c : bytes) {
    switch (mode_) {
      case Mode::Command:
      case Mode::OnlineCommand:
        CommandByte(c, now);
        break;
      case Mode::Dialing:
      case Mode::Answering:
        // Any character but a line feed abandons the call attempt.
        if (c == '\n') break;
        note_("call attempt abandoned by a character from the host");
        // The character that abandons the attempt is used up here; it does not start a command
        // line.
        mode_ = Mode::Command;
        SendCode(kNoCarrier);
        break;
      case Mode::Online: {
        auto uc = static_cast<unsigned char>(c);
        int64_t guard = int64_t(cur_.s[12]) * 20;
        // A value above 127 in S2 disables the escape. S12 counts 20 ms steps, so the factory
        // value 50 gives a guard of 1000 ms. The first escape character needs that much silence
        // before it, and the next two must each follow sooner than that. A fourth one, or any
        // other byte, resets the count. Tick completes the escape after the closing silence.
        if (cur_.s[2] <= 127 && uc == cur_.s[2]) {
          if (plusCount_ == 0)
            plusCount_ = (now - lastByteAt_ >= guard) ? 1 : 0;
          else if (plusCount_ < 3 && now - lastByteAt_ < guard)
            ++plusCount_;
          else
            plusCount_ = 0;
        } else {
          plusCount_ = 0;
        }
        lastByteAt_ = now;
        // Escape characters are forwarded like other data, since it is not yet known whether the
        // sequence will be completed.
        toRemote_(std::string_view(&c, 1));
        break;
      }
    }
  }
}

void HayesModem::FromRemote(std::string_view bytes) {
  // Remote data that arrives outside online mode is dropped, not queued, and that includes online
  // command state.
  if (mode_ == Mode::Online) toHost_(bytes);
}

void HayesModem::CommandByte(char c, int64_t now) {
  auto uc = static_cast<unsigned char>(c);
  if (cur_.echo) toHost_(std::string_view(&c, 1));
  if (uc == cur_.s[3]) {
    // The buffer is emptied before the line runs, so the next byte starts a new line whatever the
    // command does.
    std::string line;
    line.swap(line_);
    ExecuteLine(line, now);
    return;
  }
  if (uc == cur_.s[5]) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  // After a CR LF pair the line has already run at the CR; this keeps the LF out of the next one.
  if (c == '\n' && line_.empty()) return;
  // "A/" repeats the last command at once, without waiting for a line end. The stored command
  // lacks its "AT", so it is put back here.
  if (c == '/' && !line_.empty() && (line_.back() == 'A' || line_.back() == 'a')) {
    line_.clear();
    if (cur_.echo) toHost_(Eol());
    if (lastCommand_.empty())
      SendCode(kOk);
    else
      ExecuteLine("AT" + lastCommand_, now);
    return;
  }
  // Characters beyond 1024 are dropped, which bounds the buffer when no line end comes.
  if (line_.size() < 1024) line_ += c;
}

void HayesModem::ExecuteLine(const std::string& line, int64_t now) {
  // Everything before the first "AT" is noise (an escape sent while already in
  // command state, line feeds, ...). A line without "AT" gets no answer.
  const size_t at = FindAtPrefix(line);
  if (at == std::string::npos) return;
  std::string cmd = line.substr(at + 2);
  if (cmd.size() > 255) {
    SendCode(kError);
    return;
  }
  // Stored before it runs, so "A/" also repeats a command that failed. An over-long line is not
  // remembered.
  lastCommand_ = cmd;
  note_("command AT" + cmd);
  int code = Run(cmd, now);
  if (code >= 0) SendCode(code);
}

// Runs the commands from left to right and stops at the first failure, keeping what was changed
// before it: "E0V1X9" turns echo off and verbose on, then returns an error for X9. A result of -1
// means that the answer has already been sent or will come from Tick.
int HayesModem::Run(const std::string& raw, int64_t now) {
  std::string s;
  for (char c : raw)
    if (c != ' ' && c != '\n') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  size_t i = 0;
  // Reads the number at i and moves past it, or returns dflt if there is no digit. It stops once
  // the value reaches 100000, so v cannot overflow; digits left over are then taken as commands.
  auto digits = [&](int dflt) {
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return dflt;
    int v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v < 100000)
      v = v * 10 + (s[i++] - '0');
    return v;
  };

  while (i < s.size()) {
    char c = s[i++];
    switch (c) {
      case 'A':
        // Only a ringing line can be answered. The rest of the command line is dropped, and
        // CONNECT follows from Tick after the answer delay.
        if (ringing_) {
          ringing_ = false;
          mode_ = Mode::Answering;
          resultAt_ = now + cfg_.answerDelayMs;
          pendingCode_ = kConnect;
          note_("answering");
          return -1;
        }
        return kNoCarrier;
      case 'D': {
        // The dial string takes the whole rest of the line, so no command can follow D.
        bool stay = false;
        if (!StartDial(s.substr(i), now, stay)) return kError;
        return stay ? kOk : -1;
      }
      case 'E': {
        int v = digits(0);
        if (v > 1) return kError;
        cur_.echo = v == 1;
        break;
      }
      case 'V': {
        int v = digits(0);
        if (v > 1) return kError;
        cur_.verbose = v == 1;
        break;
      }
      case 'Q': {
        int v = digits(0);
        if (v > 1) return kError;
        cur_.quiet = v == 1;
        break;
      }
      case 'X': {
        int v = digits(0);
        if (v > 4) return kError;
        cur_.x = v;
        break;
      }
      case 'H': {
        int v = digits(0);
        if (v > 1) return kError;
        // H1 is accepted but changes nothing.
        if (v == 0) HangUp();
        break;
      }
      case 'O': {
        int v = digits(0);
        if (v > 1) return kError;
        if (mode_ != Mode::OnlineCommand) return kNoCarrier;
        mode_ = Mode::Online;
        plusCount_ = 0;
        lastByteAt_ = now;
        SendConnect();
        // SendConnect has already reported the result, so an OK must not follow.
        return -1;
      }
      case 'Z': {
        int v = digits(0);
        if (v > 1) return kError;
        HangUp();
        ringing_ = false;
        cur_ = stored_;
        return kOk;  // the rest of the line is not run after a reset
      }
      case 'I': {
        int v = digits(0);
        if (v > 9) return kError;
        SendText(v == 0 ? cfg_.ident : cfg_.ident + " " + std::to_string(v));
        break;
      }
      case 'L':
      case 'M':
      case 'B':
      case 'N':
      case 'W':
      case 'Y':
      case 'P':
      case 'T':
        // These are parsed and ignored, so a set-up string that contains them is not refused.
        if (digits(0) > 7) return kError;
        break;
      case 'S': {
        // The default of -1 tells a missing number from register 0. "S7=60" stores 60, "S7?"
        // answers with three digits such as "060", and a bare "S7" is an error.
        int reg = digits(-1);
        if (reg < 0 || reg >= 100 || i >= s.size()) return kError;
        if (s[i] == '?') {
          ++i;
          char buf[8];
          std::snprintf(buf, sizeof buf, "%03d", cur_.s[reg]);
          SendText(buf);
        } else if (s[i] == '=') {
          ++i;
          int v = digits(-1);
          if (v < 0 || v > 255) return kError;
          cur_.s[reg] = static_cast<uint8_t>(v);
        } else {
          return kError;
        }
        break;
      }
      case '&': {
        if (i >= s.size()) return kError;
        char sub = s[i++];
        int v = digits(0);
        switch (sub) {
          case 'F':
            if (v != 0) return kError;
            // Only the active profile is replaced; the stored one and a call in progress stay as
            // they are.
            cur_ = Factory();
            break;
          case 'W':
            if (v > 1) return kError;
            stored_ = cur_;
            break;
          case 'D':
            if (v > 3) return kError;
            cur_.dtrMode = v;
            break;
          case 'C':
            if (v > 1) return kError;
            cur_.dcdMode = v;
            break;
          case 'K':
          case 'Q':
          case 'S':
          case 'Y':
          case 'M':
          case 'R':
          case 'B':
            break;
          default:
            return kError;
        }
        break;
      }
      case '\\':
      case '%':
        // Extended commands such as "\N3" or "%C1" need a letter; the letter and its number are
        // skipped without effect.
        if (i >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i]))) return kError;
        ++i;
        digits(0);
        break;
      default:
        return kError;
    }
  }
  return kOk;
}

bool HayesModem::StartDial(const std::string& dialString, int64_t now, bool& stayInCommand) {
  if (mode_ == Mode::OnlineCommand) return false;  // one call at a time
  std::string number;
  // Only characters of the number itself are kept, as the result must match a key of cfg_.numbers
  // exactly: "T0,555-12" becomes "055512".
  for (char c : dialString) {
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '*' || c == '#' || c == '+' ||
        (c >= 'A' && c <= 'D'))
      number += c;
    else if (c == ';')
      stayInCommand = true;
    // T, P, W, ',', '!', '@', '-', '(', ')' are dialling modifiers.
  }
  ringing_ = false;
  note_("dialling '" + number + "'");
  dialled_ = number;
  // With ';' the number is noted but no call is placed, and Run answers OK at once.
  if (stayInCommand) return true;

  DialRule rule = cfg_.otherNumbers;
  auto it = cfg_.numbers.find(number);
  if (it != cfg_.numbers.end()) rule = it->second;
  // A negative delay in the rule selects the general dial delay.
  int delay = rule.delayMs >= 0 ? rule.delayMs : cfg_.dialDelayMs;

  // The X setting decides which failures are told apart. A busy number gives BUSY under X3 or X4
  // but NO CARRIER under X0 to X2; a missing dial tone is named only under X2 or X4.
  switch (rule.outcome) {
    case DialOutcome::Connect: pendingCode_ = kConnect; break;
    case DialOutcome::Busy: pendingCode_ = (cur_.x == 3 || cur_.x == 4) ? kBusy : kNoCarrier; break;
    case DialOutcome::NoDialtone:
      pendingCode_ = (cur_.x == 2 || cur_.x == 4) ? kNoDialtone : kNoCarrier;
      break;
    case DialOutcome::NoAnswer: pendingCode_ = cur_.x >= 3 ? kNoAnswer : kNoCarrier; break;
    case DialOutcome::NoCarrier: pendingCode_ = kNoCarrier; break;
  }
  // The carrier must come within S7 seconds.
  int64_t carrierWait = int64_t(cur_.s[7]) * 1000;
  // With S7 at 50, a connection due after 60000 ms becomes NO CARRIER at 50000 ms. Other outcomes
  // keep their own delay.
  if (pendingCode_ == kConnect && delay > carrierWait) {
    pendingCode_ = kNoCarrier;
    delay = static_cast<int>(carrierWait);
  }
  mode_ = Mode::Dialing;
  resultAt_ = now + delay;
  return true;
}

void HayesModem::Connect(int64_t now) {
  mode_ = Mode::Online;
  plusCount_ = 0;
  // The guard time counts from the connection, so an escape character sent at once does not begin
  // an escape.
  lastByteAt_ = now;
  connectedAt_ = now;
  cur_.s[1] = 0;
  note_("connected");
  SendConnect();
}

// Sends no result code; each caller chooses its own answer. A ringing line is left ringing, so
// callers that want it quiet clear ringing_ themselves.
void HayesModem::HangUp() {
  if (mode_ != Mode::Command) note_("hung up");
  mode_ = Mode::Command;
  plusCount_ = 0;
}

void HayesModem::Tick(int64_t now) {
  // A due call result is handled first and ends this Tick, so the later checks wait for the next
  // one.
  if ((mode_ == Mode::Dialing || mode_ == Mode::Answering) && now >= resultAt_) {
    if (pendingCode_ == kConnect) {
      Connect(now);
    } else {
      mode_ = Mode::Command;
      SendCode(pendingCode_);
    }
    return;
  }
  if (mode_ == Mode::Online) {
    int64_t guard = int64_t(cur_.s[12]) * 20;
    // This is the closing silence of the escape. A byte from the host in the meantime would have
    // reset the count in FromHost.
    if (plusCount_ == 3 && now - lastByteAt_ >= guard) {
      plusCount_ = 0;
      mode_ = Mode::OnlineCommand;
      note_("escaped to command state");
      SendCode(kOk);
      return;
    }
  }
  if (CallUp() && cfg_.hangupAfterMs > 0 && now - connectedAt_ >= cfg_.hangupAfterMs) {
    RemoteHangUp();
    return;
  }
  if (ringing_ && now >= nextRingAt_) {
    // With a limit of 3, an interval of 6000 ms and timely ticks, RING is sent at 0, 6000 and
    // 12000 ms, and the caller gives up at 18000 ms.
    if (rings_ >= cfg_.ringLimit) {
      ringing_ = false;
      cur_.s[1] = 0;
      note_("caller gave up");
      return;
    }
    ++rings_;
    // S1 holds one byte, so it stays at 255 while rings_ keeps counting towards the limit.
    cur_.s[1] = static_cast<uint8_t>(rings_ > 255 ? 255 : rings_);
    SendCode(kRing);
    nextRingAt_ = now + cfg_.ringIntervalMs;
    // The test follows the RING result, so with S0 at 2 the host sees two RINGs before the modem
    // answers. Zero turns this off.
    if (cur_.s[0] > 0 && cur_.s[1] >= cur_.s[0]) {
      ringing_ = false;
      mode_ = Mode::Answering;
      resultAt_ = now + cfg_.answerDelayMs;
      pendingCode_ = kConnect;
      note_("auto-answering");
    }
  }
}

void HayesModem::IncomingCall(int64_t now) {
  if (mode_ != Mode::Command || ringing_) {
    note_("incoming call refused: line busy");
    return;
  }
  note_("incoming call");
  dialled_.clear();
  ringing_ = true;
  rings_ = 0;
  // The first RING is due immediately but is sent by the next Tick, not from here.
  nextRingAt_ = now;
}

void HayesModem::RemoteHangUp() {
  // A caller can also leave while the modem is still answering. In other modes without a call
  // there is nothing to end and no code is sent.
  if (!CallUp() && mode_ != Mode::Answering) return;
  note_("remote side hung up");
  mode_ = Mode::Command;
  plusCount_ = 0;
  SendCode(kNoCarrier);
}

void HayesModem::DtrChanged(bool off, int64_t now) {
  note_(off ? "DTR off" : "DTR on");
  if (!off) return;
  bool busy = CallUp() || mode_ == Mode::Dialing || mode_ == Mode::Answering;
  // Mode 1 keeps the call and only returns to command state, mode 2 hangs up and reports NO
  // CARRIER, and mode 3 hangs up without a code, forgets a ringing call and reloads the stored
  // profile.
  switch (cur_.dtrMode) {
    case 0:
      break;
    case 1:
      if (mode_ == Mode::Online) {
        mode_ = Mode::OnlineCommand;
        plusCount_ = 0;
        SendCode(kOk);
      }
      break;
    case 2:
      if (busy) {
        HangUp();
        SendCode(kNoCarrier);
      }
      break;
    case 3:
      if (busy) HangUp();
      ringing_ = false;
      cur_ = stored_;
      break;
  }
  (void)now;
}

}  // namespace dh::sim
