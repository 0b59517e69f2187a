// sim_modem: a Hayes modem on the far end of a pseudo-terminal, for tests and demos.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "../sim_common/sim_peer_main.h"
#include "call_bridge.h"
#include "hayes_modem.h"

using namespace dh::sim;

namespace {

// The defaults quoted in these texts repeat the initial values in ModemConfig, for example 300 ms
// to dial and 9600 for the connect rate, and the 5000 of --peer-wait repeats peerWaitMs in main.
// Nothing ties them together, so a changed default must be edited in both places.
const char* kAboutUsage = R"(usage: sim_modem [options]

A Hayes modem for tests. It makes a pseudo-terminal and prints the path of its
slave side as the first line on stdout (or sits on an existing tty given with
--device), then answers AT commands on it until SIGTERM/SIGINT, until the last
client closes the pty, or until --max-seconds pass.

Commands: several in one line after "AT" (spaces ignored, anything before "AT"
ignored, "A/" repeats the last line); E0/E1 echo, V0/V1 numeric or verbose
results, Q0/Q1, X0-X4, Z (reset to the stored profile; rest of line ignored),
&F (factory settings), &W (store profile), &D0-3, &C0/1, H/H0 hang up, H1,
A answer, D<number>[;] dial, O return online, I0-9 identification, Sn=v, Sn?,
L M B N W Y P T &K &Q &S &Y \x %x accepted and ignored. Anything else: ERROR.
Results (V1 / V0): OK 0, CONNECT 1, RING 2, NO CARRIER 3, ERROR 4,
NO DIALTONE 6, BUSY 7, NO ANSWER 8; with X1-X4 "CONNECT <rate>" whose numeric
code is 5 (1200), 10 (2400), 11 (4800), 12 (9600), 13 (7200), 14 (12000),
15 (14400), 16 (19200), 17 (38400), 18 (57600), 19 (115200), else 1.
X0/X1 report BUSY, NO DIALTONE and NO ANSWER as NO CARRIER; X2 adds
NO DIALTONE, X3 adds BUSY and NO ANSWER, X4 reports all.
Registers: S0 rings before auto-answer (0 off), S1 ring count, S2 escape
character (43), S3 line end (13), S4 line feed (10), S5 backspace (8),
S7 seconds to wait for carrier (50; a connect slower than that is
NO CARRIER), S12 escape guard time in 1/50 s (50).
Escape: S2 three times, with at least the guard time of silence before the
first and after the last and less than it between them -> OK, online command
state (the call stays up; O goes back online, H0 hangs up).
DTR: on its own pty the modem reads a line speed of 0 (B0) set by the client
as DTR off, and so is closing the pty (with --stay); &D2 (default) then hangs
up with NO CARRIER, &D1 goes to online command state, &D3 resets. Any character while dialling abandons the call.

)";

// Its own options, listed after the common ones.
const char* kOptionsUsage = R"(                        ("number 5551234=busy", '#' comments)
  --number N=OUTCOME[:MS]  what dialling N gives (digits as dialled, without
                        T/P/W/,/-); OUTCOME: connect, busy, no-carrier,
                        no-dialtone, no-answer; MS: delay of the result
  --other OUTCOME[:MS]  the same for numbers not listed (default no-carrier)
  --dial-delay MS       default delay from dial to result (300)
  --answer-delay MS     delay from answering to CONNECT (300)
  --connect-rate N      rate in "CONNECT <rate>" (9600)
  --ring-at S           an incoming call S seconds after start (repeatable)
  --ring-interval MS    time between RINGs (3000)
  --ring-limit N        RINGs before the caller gives up (6)
  --hangup-after MS     the remote side drops each call MS after CONNECT
  --bridge MODE         where call data goes while online:
                          echo         sent back to the host (default)
                          pty          a second pty, whose path is printed as
                                       "bridge PATH" on the second stdout line
                          device:PATH  an existing tty (e.g. a logger peer's)
                          file:PATH    appended to a file, nothing comes back
  --number-bridge N=SPEC  where the data of a call dialled to N goes instead
                        (repeatable):
                          device:PATH  an existing tty where a peer sits
                          exec:PROGRAM [ARG...]  a peer started for each call
                                       (arguments split at spaces, no shell);
                                       its first stdout line is the path of
                                       its pty; it is ended when the call
                                       ends, and the call ends when it does
                        A number listed here connects unless --number says
                        otherwise.
  --peer-wait MS        how long a started peer may take to give its pty (5000)
  --ident TEXT          the ATI0 text (SIM-HAYES)
Signals: SIGUSR1 starts an incoming call (RING), SIGUSR2 drops the call from
the remote side (NO CARRIER).
)";

// The flag tells whether the option takes a value, which all of these do. Each name needs a branch
// in the lambda in main: a name without one falls through to the empty string there and is
// accepted with no effect.
const std::vector<OptionSpec> kSpecs = {
    {"number", true},        {"other", true},       {"dial-delay", true},   {"answer-delay", true},
    {"connect-rate", true},  {"ring-at", true},     {"ring-interval", true}, {"ring-limit", true},
    {"hangup-after", true},  {"bridge", true},      {"ident", true},
    {"number-bridge", true}, {"peer-wait", true},
};

// Reads OUTCOME[:MS] into rule. For "busy:1500" the part after the first colon sets delayMs to
// 1500 and "busy" selects DialOutcome::Busy. Without a colon delayMs keeps the value the caller
// brought, which is -1, the modem's default delay, in a fresh DialRule. On false the rule may
// already hold the new delay, so the caller must not go on with it.
bool ParseRule(const std::string& text, DialRule& rule) {
  std::string name = text;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    if (!ParseIntIn(text.substr(colon + 1), rule.delayMs, 0)) return false;
    name = text.substr(0, colon);
  }
  // Underscores count as hyphens, so "no_carrier" is compared as "no-carrier". The delay has been
  // cut off by now, so only the outcome is touched.
  for (char& c : name)
    if (c == '_') c = '-';
  if (name == "connect")
    rule.outcome = DialOutcome::Connect;
  else if (name == "busy")
    rule.outcome = DialOutcome::Busy;
  else if (name == "no-carrier" || name == "nocarrier")
    rule.outcome = DialOutcome::NoCarrier;
  else if (name == "no-dialtone" || name == "nodialtone")
    rule.outcome = DialOutcome::NoDialtone;
  else if (name == "no-answer" || name == "noanswer")
    rule.outcome = DialOutcome::NoAnswer;
  else
    return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  PeerMain peer("sim_modem", kAboutUsage, kOptionsUsage);
  ModemConfig cfg;
  std::string bridge = "echo";
  std::vector<double> ringAt;
  std::map<std::string, std::string> callBridges;  // dialled number -> bridge spec
  int peerWaitMs = 5000;
  // The lambda is handed one option at a time and answers with an error text, or with an empty
  // string when the value is accepted. --number, --ring-at and --number-bridge collect entries,
  // while a repeated plain setting such as --dial-delay replaces the earlier one.
  const int parsed = peer.ParseArgs(argc, argv, kSpecs, [&](const std::string& name, const std::string& value) {
    if (name == "number") {
      if (!ParseKeyedRule(value, cfg.numbers, ParseRule)) return "bad --number '" + value + "'";
    } else if (name == "other") {
      if (!ParseRule(value, cfg.otherNumbers)) return "bad --other '" + value + "'";
    } else if (name == "dial-delay") {
      // The explicit std::string is needed because the lambda's return type is deduced: a bare
      // literal would be a const char* beside the std::string of the other returns, and that does
      // not compile.
      if (!ParseIntIn(value, cfg.dialDelayMs, 0)) return std::string("bad --dial-delay");
    } else if (name == "answer-delay") {
      if (!ParseIntIn(value, cfg.answerDelayMs, 0)) return std::string("bad --answer-delay");
    } else if (name == "connect-rate") {
      if (!ParseIntIn(value, cfg.connectRate, 1)) return std::string("bad --connect-rate");
    } else if (name == "ring-at") {
      double s = 0;
      if (!ParseSeconds(value, s)) return std::string("bad --ring-at");
      ringAt.push_back(s);
    } else if (name == "ring-interval") {
      if (!ParseIntIn(value, cfg.ringIntervalMs, 10)) return std::string("bad --ring-interval");
    } else if (name == "ring-limit") {
      if (!ParseIntIn(value, cfg.ringLimit, 1)) return std::string("bad --ring-limit");
    } else if (name == "hangup-after") {
      if (!ParseIntIn(value, cfg.hangupAfterMs, 0)) return std::string("bad --hangup-after");
    } else if (name == "bridge") {
      bridge = value;
    } else if (name == "ident") {
      cfg.ident = value;
    } else if (name == "number-bridge") {
      if (!ParseNumberBridge(value, callBridges)) return "bad --number-bridge '" + value + "'";
    } else if (name == "peer-wait") {
      if (!ParseIntIn(value, peerWaitMs, 1, 600000)) return std::string("bad --peer-wait");
    }
    return std::string();
  });
  // Anything but kGoOn is already the exit status of the program.
  if (parsed != PeerMain::kGoOn) return parsed;
  // A number that has a bridge but no --number rule gets a default DialRule, which connects after
  // the default dial delay. Without this it would fall under otherNumbers, normally NO CARRIER,
  // and its bridge would never open. It runs after all options are read, so their order does not
  // matter, and before the modem takes its own copy of cfg.
  for (const auto& [number, spec] : callBridges)
    if (!cfg.numbers.count(number)) cfg.numbers[number] = DialRule{};

  if (!peer.Start() || !peer.OpenHost()) return 2;
  // Ties the trace's times to the wall clock, for whoever reads the trace afterwards.
  peer.trace.Note("wall clock " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count()) +
                  " ms");
  // This bridge stays open for the whole run and serves the calls that have none of their own. It
  // is opened after the host side because its path, in pty mode, is promised as the second line on
  // stdout.
  Bridge remote;
  if (!peer.OpenBridge(remote, bridge)) return 2;

  // The far side of the call up now when its number has a bridge of its own.
  std::unique_ptr<CallBridge> call;
  // The sinks hold references to peer, remote and call, so these are declared before the modem and
  // outlive it when main returns.
  HayesModem modem(
      cfg, [&](std::string_view d) { peer.host.Write(d); },
      [&](std::string_view d) {
        // The destination is looked up at each write, so call data moves to the call's own peer as
        // soon as call is set and back to the shared bridge once it is reset.
        if (call)
          call->Write(d);
        else
          remote.Write(d);
      },
      [&](const std::string& s) { peer.trace.Note(s); });

  // One flag for each --ring-at entry, under the same index, so that an entry fires once.
  std::vector<bool> rung(ringAt.size(), false);
  bool dtrOff = false;
  // One pass takes host bytes, then remote bytes, the DTR state, due rings and signals, and lets
  // Tick act on the outcome. Bridges are opened and closed last, when the state of the call for
  // this pass is settled.
  peer.Run(&remote, 10, [&](const std::string& in, int64_t now) {
    // Taken before anything can change the call, so that the end of the pass can tell a call that
    // has just come up from one that was up already.
    const bool wasUp = modem.CallUp();
    if (!in.empty()) modem.FromHost(in, now);
    std::string rin;
    if (call) {
      // A false result means the peer is gone. The bridge is dropped first and the modem is then
      // told that the remote side hung up. While a call has its own bridge the shared one is not
      // read at all.
      if (!call->Read(rin)) {
        peer.trace.Note("peer of the call has gone");
        call.reset();
        modem.RemoteHangUp();
      }
    } else if (!remote.Read(rin)) {
      modem.RemoteHangUp();
    }
    if (!rin.empty()) modem.FromRemote(rin);

    // A client that closes the line drops DTR with it.
    bool off = peer.host.DtrOff() || peer.host.HungUp();
    // The modem hears of changes only, not of the level on each pass; otherwise a line that stays
    // down would trigger the &D action again and again.
    if (off != dtrOff) {
      dtrOff = off;
      modem.DtrChanged(off, now);
    }
    for (size_t i = 0; i < ringAt.size(); ++i) {
      // Entries are seconds since the start: 2.5 is due once 2500 ms have passed. The flag is set
      // whatever the modem makes of the call, so a ring that comes at a bad moment is not tried
      // again.
      if (!rung[i] && now - peer.StartMs() >= static_cast<int64_t>(ringAt[i] * 1000)) {
        rung[i] = true;
        modem.IncomingCall(now);
      }
    }
    // Signals are acted on here, in step with the other input, so the modem is called from this
    // loop and not from a signal handler.
    if (TakeSignal(g_usr1)) modem.IncomingCall(now);
    if (TakeSignal(g_usr2)) modem.RemoteHangUp();
    modem.Tick(now);

    // The call may have ended through the host, the remote side, DTR or a timer, and this one test
    // covers them all. Flush has to come before reset, since the bridge object is gone afterwards.
    if (call && !modem.CallUp()) {
      call->Flush();
      call.reset();
    }
    // A call that has just come up to a number with its own bridge: the peer is there
    // before the host reads CONNECT.
    auto bridge = callBridges.find(modem.DialledNumber());
    // Here bridge is the iterator just found and hides the string of that name in main. An
    // answered call has an empty dialled number and so stays on the shared bridge. The wasUp test
    // keeps the bridge from being opened again on each later pass of the same call.
    if (!wasUp && modem.CallUp() && bridge != callBridges.end()) {
      call = std::make_unique<CallBridge>();
      std::string err;
      if (call->Open(bridge->second, peerWaitMs, err)) {
        peer.trace.Note("call bridged to " + bridge->second);
      } else {
        // A peer that cannot be opened ends this call, not the program: the reason goes to stderr
        // and the trace, and the modem sees a hang-up by the remote side. The number can be
        // dialled again.
        std::fprintf(stderr, "sim_modem: %s\n", err.c_str());
        peer.trace.Note(err);
        call.reset();
        modem.RemoteHangUp();
      }
    }
    if (call) call->Flush();
  });
  return 0;
}
