// sim_pad: an X.28 PAD on the far end of a pseudo-terminal, for tests and demos.
#include <cstdio>

#include "../sim_common/sim_peer_main.h"
#include "x28_pad.h"

using namespace dh::sim;

namespace {

// The parameter defaults and the cause numbers in this text repeat kDefaults and kCauses in
// x28_pad.cpp, and must be changed together with them.
const char* kAboutUsage = R"(usage: sim_pad [options]

An X.28 PAD for tests. It makes a pseudo-terminal and prints the path of its
slave side as the first line on stdout (or sits on an existing tty given with
--device), then serves it until SIGTERM/SIGINT, until the last client closes
the pty, or until --max-seconds pass.

Command state (a line ends with CR or '+'; input is taken as 7-bit):
  <address>            call; also "CALL <address>", "<facilities>-<address>"
                       and "<address>*<user data>"; answered after the call
                       delay by "COM" (data transfer state) or a clear
                       indication "CLR <cause> C:<n> D:<n>"
  CLR                  clear the call: "CLR CONF"; without a call: "ERR"
  SET p:v[,p:v...]     set X.3 parameters; bad ones: "PAR p:INV"
  SET? p:v[,...]       set and answer "PAR p:v,..."
  PAR? [p,...]         answer "PAR p:v,..." (all parameters without a list)
  STAT                 "FREE" or "ENGAGED"
  (empty line)         back to data transfer during a call, else a prompt
  anything else        "ERR"
Service signals go out as CR LF <signal> CR LF; the prompt is CR LF "*".
In data transfer state the escape character (parameter 1: 1 = DLE, 32-126 =
that character, 0 = none) gives the prompt and command state with the call
kept; user data is forwarded to the call on the characters that parameter 3
selects (1 alphanumerics, 2 CR, 4 ESC BEL ENQ ACK, 8 DEL CAN DC2, 16 ETX EOT,
32 HT LF VT FF, 64 other control characters), after the idle time of
parameter 4 (1/20 s, 0 = none), or at 128 octets.
Parameter 2 echoes, parameter 6 controls service signals (bit 1) and the
prompt (bit 4). Defaults: 1:1,2:0,3:2,4:0,5:0,6:5,7:2,8:0,9:0,10:0,11:14,
12:0,13:0,14:0,15:0,16:127,17:24,18:18,19:2,20:0,21:0,22:0 (11 read only).
Clearing causes: DTE 0, OCC 1, INV 3, NC 5, DER 9, NA 11, NP 13, RPE 17,
ERR 19, RNA 25, ID 33, FNA 41, SA 57.

)";

// Its own options, listed after the common ones.
const char* kOptionsUsage = R"(  --address A=connect[:MS]  calls to A connect (after MS)
  --address A=clear:MNEMONIC[:CAUSE[:DIAG[:MS]]]
                        calls to A are cleared with that cause (the cause
                        defaults to the mnemonic's number)
  --other RULE          the same for addresses not listed (clear:NP)
  --call-delay MS       default time from call to COM or CLR (300)
  --clear-after MS      the remote side clears each call MS after COM
                        ("CLR DTE C:0 D:0")
  --clear-style N       0 "CLR OCC", 1 "CLR OCC C:1", 2 "CLR OCC C:1 D:0" (2),
                        3 "CLR OCC 00001"
  --param LIST          "p:v,..." applied over the defaults
  --even-parity         send with even parity in bit 7, as a 7E1 line looks
                        to an 8-bit reader
  --bridge MODE         echo (default), pty ("bridge PATH" on the second
                        stdout line), device:PATH or file:PATH, as sim_modem
Signals: SIGUSR1 an incoming call ("COM"), SIGUSR2 the remote side clears.
)";

// --even-parity is the one option here without a value, hence its false; its branch in main
// ignores the value argument.
const std::vector<OptionSpec> kSpecs = {
    {"address", true},     {"other", true},       {"call-delay", true},
    {"clear-after", true}, {"clear-style", true}, {"param", true},
    {"even-parity", false}, {"bridge", true},
};

// Splits at each colon and keeps empty fields, so "clear::5" gives "clear", "" and "5". The result
// has at least one element even for an empty string, which is why ParseRule may read f[0]
// unchecked.
std::vector<std::string> SplitColon(const std::string& s) {
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    size_t c = s.find(':', b);
    out.push_back(s.substr(b, c == std::string::npos ? std::string::npos : c - b));
    if (c == std::string::npos) break;
    b = c + 1;
  }
  return out;
}

// Reads connect[:MS] or clear:MNEMONIC[:CAUSE[:DIAG[:MS]]]. "clear:OCC:1:0:500" gives cause 1,
// diagnostic 0 and a delay of 500 ms. Both forms start from a fresh PadRule, so nothing of an
// earlier --other survives. On false the rule may be half filled.
bool ParseRule(const std::string& text, PadRule& rule) {
  auto f = SplitColon(text);
  if (f[0] == "connect") {
    if (f.size() > 2) return false;
    // This branch sets no more than the delay, so it relies on a default PadRule being one that
    // connects.
    rule = PadRule {};
    return f.size() < 2 || ParseIntIn(f[1], rule.delayMs, 0);
  }
  if (f[0] != "clear" || f.size() < 2 || f.size() > 5) return false;
  rule = PadRule {};
  rule.connect = false;
  rule.mnemonic = Upper(f[1]);
  // The lookup fills in the usual cause, 13 for "clear:NP", and a cause given in the third field
  // then replaces it. A mnemonic missing from the table is accepted only with such a field, as in
  // "clear:XYZ:7", since there is no number to fall back on.
  if (!ClearCauseOf(rule.mnemonic, rule.cause) && f.size() < 3) return false;
  if (f.size() >= 3 && !ParseIntIn(f[2], rule.cause, 0, 255)) return false;
  if (f.size() >= 4 && !ParseIntIn(f[3], rule.diagnostic, 0, 255)) return false;
  return f.size() < 5 || ParseIntIn(f[4], rule.delayMs, 0);
}

}  // namespace

int main(int argc, char** argv) {
  PeerMain peer("sim_pad", kAboutUsage, kOptionsUsage);
  PadConfig cfg;
  std::string bridge = "echo";
  // Kept as text until the pad exists, and applied in the order given, so a later --param wins
  // over an earlier one for the same parameter.
  std::vector<std::string> params;
  const int parsed = peer.ParseArgs(argc, argv, kSpecs, [&](const std::string& name, const std::string& value) {
    if (name == "address") {
      if (!ParseKeyedRule(value, cfg.addresses, ParseRule)) return "bad --address '" + value + "'";
    } else if (name == "other") {
      if (!ParseRule(value, cfg.otherAddresses)) return "bad --other '" + value + "'";
    } else if (name == "call-delay") {
      if (!ParseIntIn(value, cfg.callDelayMs, 0)) return std::string("bad --call-delay");
    } else if (name == "clear-after") {
      if (!ParseIntIn(value, cfg.clearAfterMs, 0)) return std::string("bad --clear-after");
    } else if (name == "clear-style") {
      if (!ParseIntIn(value, cfg.clearStyle, 0, 3)) return std::string("bad --clear-style");
    } else if (name == "param") {
      params.push_back(value);
    } else if (name == "even-parity") {
      cfg.evenParity = true;
    } else if (name == "bridge") {
      bridge = value;
    }
    return std::string();
  });
  if (parsed != PeerMain::kGoOn) return parsed;

  if (!peer.Start()) return 2;
  Bridge remote;
  // The pad may be built before remote is opened: its constructor and SetParameters do not call
  // the sinks, and no other method runs until peer.Run.
  X28Pad pad(
      cfg, [&](std::string_view d) { peer.host.Write(d); }, [&](std::string_view d) { remote.Write(d); },
      [&](const std::string& s) { peer.trace.Note(s); });
  // Applied before OpenHost, so a bad list ends the program before a client is offered a line.
  // "2:9" fails with "2:INV" after the quoted list, since parameter 2 goes no higher than 1.
  for (const auto& p : params) {
    std::string bad;
    if (!pad.SetParameters(p, bad)) return peer.Fail("bad --param '" + p + "': " + bad);
  }
  if (!peer.OpenHost() || !peer.OpenBridge(remote, bridge)) return 2;

  // Tick comes last, so a call with a delay of 0 gets its COM or CLR in the same pass that read
  // the command.
  peer.Run(&remote, 10, [&](const std::string& in, int64_t now) {
    if (!in.empty()) pad.FromHost(in, now);
    std::string rin;
    // A failed read may repeat on each pass; RemoteClear returns at once when no call is up, so
    // the host sees one clear indication and not a stream of them.
    if (!remote.Read(rin)) pad.RemoteClear();
    // The bridge is read in every state, and FromRemote drops what arrives outside data transfer,
    // so old bytes do not turn up in the next call.
    if (!rin.empty()) pad.FromRemote(rin);
    // With both signals pending the call comes up first and is then cleared, so the host gets COM
    // followed by the CLR.
    if (TakeSignal(g_usr1)) pad.IncomingCall(now);
    if (TakeSignal(g_usr2)) pad.RemoteClear();
    pad.Tick(now);
  });
  return 0;
}
