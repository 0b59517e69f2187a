// sim_gsm: a GSM modem speaking the SMS commands in PDU mode, for tests and demos.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "../sim_common/sim_peer_main.h"
#include "gsm_modem.h"

using namespace dh::sim;

namespace {

// The general half of the usage text, handed to PeerMain with kOptionsUsage. It is plain text, so
// a change to the modem's commands has to be repeated here by hand.
const char* kAboutUsage = R"(usage: sim_gsm [options]

A GSM modem for tests. It makes a pseudo-terminal and prints the path of its
slave side as the first line on stdout (or sits on an existing tty given with
--device), then answers AT commands until SIGTERM/SIGINT, until the last client
closes the pty, or until --max-seconds pass.

Commands (after "AT"; extended ones separated by ';'): E0/E1, V0/V1, Q0/Q1,
Z, &F, I/I0 (model), I3 (revision), other In (maker and model), H, X, L, M,
&W, &C, &D, &K, Sn=v, Sn?; +CGMI +CGMM +CGMR +CGSN +CIMI (and +GMI +GMM +GMR
+GSN), +CMEE, +CSQ, +CBC, +CPIN?, +CSCS, +CSMS, +CMGF (PDU mode only: =0;
=1 gives +CMS ERROR: 303), +CSCA? and +CSCA="number"[,type], +CPMS (one
store, --memory), +CNMI (kept, no unsolicited messages), +CMGL=<stat>
(0 unread, 1 read, 2 unsent, 3 sent, 4 all; unread ones become read),
+CMGR=<index>, +CMGD=<index>[,<flag 0-4>], +CMGS=<length>.
Listing lines: "+CMGL: <index>,<stat>,,<length>" then the PDU in hex; length
counts the TPDU octets (without the service-centre part).
+CMGS=<length> answers "\r\n> ", takes hex until Ctrl-Z (ESC cancels with OK;
line breaks inside are ignored), checks that it is an SMS-SUBMIT whose fields
fit and whose TPDU has <length> octets (else +CMS ERROR: 304), appends it to
--sent-file and answers "+CMGS: <reference>" and OK.
Errors: ERROR, or with +CMEE=1 "+CME ERROR: <n>" / "+CMS ERROR: <n>"
(+CMEE=2: verbose +CME texts); unknown commands give ERROR. Results with V0:
0 OK, 4 ERROR.

)";

// Its own options, listed after the common ones.
const char* kOptionsUsage = R"(  --message [index=N] [stat=S] PDU
                        a stored message (hex, service-centre part included);
                        stat defaults to 0 for SMS-DELIVER, 2 for SMS-SUBMIT;
                        without index the first free slot (repeatable)
  --messages FILE       stored messages, one per line in the form above
  --sent-file PATH      where the PDUs accepted by +CMGS go, one hex line each
  --manufacturer TEXT   +CGMI (SIMULATED)      --model TEXT     +CGMM (SIM-GSM)
  --revision TEXT       +CGMR (1.0)            --imei DIGITS    +CGSN
  --imsi DIGITS         +CIMI                  --smsc NUMBER    +CSCA (+447785016005)
  --memory NAME         the store's name (SM)  --capacity N     its slots (30)
  --csq N               +CSQ signal (20)       --battery N      +CBC percent (85)
  --first-reference N   first +CMGS reference (1)
  --send-error N        +CMGS fails with +CMS ERROR: N
)";

// Each name needs its own branch in main's option callback. A name without one would fall through
// to the empty string there, which is also the answer for success.
const std::vector<OptionSpec> kSpecs = {
    {"message", true},      {"messages", true},       {"sent-file", true}, {"manufacturer", true},
    {"model", true},        {"revision", true},       {"imei", true},      {"imsi", true},
    {"smsc", true},         {"memory", true},         {"capacity", true},  {"csq", true},
    {"battery", true},      {"first-reference", true}, {"send-error", true},
};

// One stored message as the user wrote it, kept until the modem exists. Index 0 and stat -1 mean
// "not given"; the ranges passed in ParseMessage start at 1 and 0, so neither can be typed in.
struct MessageSpec {
  int index = 0;
  int stat = -1;
  std::string pdu;
};

// Takes blank-separated words in any order: "stat=1 index=3 0791..." gives index 3, stat 1 and the
// PDU. A repeated key overwrites the earlier one. A word with an unknown prefix counts as the PDU,
// so a misspelt key shows up only at the next bare word or when Store checks the hex.
bool ParseMessage(const std::string& text, MessageSpec& m) {
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    if (word.rfind("index=", 0) == 0) {
      if (!ParseIntIn(word.substr(6), m.index, 1)) return false;
    } else if (word.rfind("stat=", 0) == 0) {
      if (!ParseIntIn(word.substr(5), m.stat, 0, 3)) return false;
    } else if (m.pdu.empty()) {
      m.pdu = word;
    } else {
      // A second bare word fails the whole text, so a PDU broken by a blank is not joined up
      // again.
      return false;
    }
  }
  return !m.pdu.empty();
}

}  // namespace

int main(int argc, char** argv) {
  PeerMain peer("sim_gsm", kAboutUsage, kOptionsUsage);
  GsmConfig cfg;
  std::string sentPath;
  std::vector<MessageSpec> messages;
  // The returned text is the error, empty when the option is accepted. The callback only collects
  // settings and messages; the modem is built from them after parsing has ended.
  const int parsed = peer.ParseArgs(argc, argv, kSpecs, [&](const std::string& name, const std::string& value) {
    if (name == "message") {
      MessageSpec m;
      // Only the form is checked here. Hex and slot checks wait for Store, since --capacity may
      // still follow on the command line.
      if (!ParseMessage(value, m)) return "bad --message '" + value + "'";
      messages.push_back(m);
    } else if (name == "messages") {
      std::ifstream in(value);
      if (!in) return "cannot read " + value;
      std::string line;
      while (std::getline(in, line)) {
        std::string t = Trim(line);
        // The empty test comes first, so t[0] is looked at only when there is a character.
        if (t.empty() || t[0] == '#') continue;
        MessageSpec m;
        if (!ParseMessage(t, m)) return "bad message line '" + t + "' in " + value;
        messages.push_back(m);
      }
    } else if (name == "sent-file") {
      sentPath = value;
    } else if (name == "manufacturer") {
      cfg.manufacturer = value;
    } else if (name == "model") {
      cfg.model = value;
    } else if (name == "revision") {
      cfg.revision = value;
    } else if (name == "imei") {
      cfg.imei = value;
    } else if (name == "imsi") {
      cfg.imsi = value;
    } else if (name == "smsc") {
      cfg.serviceCentre = value;
      // 145 is the type of address for an international number, 129 for one without a leading '+'.
      cfg.serviceCentreType = !value.empty() && value[0] == '+' ? 145 : 129;
    } else if (name == "memory") {
      cfg.memory = Upper(value);
    } else if (name == "capacity") {
      // The lambda's return type is deduced, so every return must be a std::string; a bare literal
      // here would not compile.
      if (!ParseIntIn(value, cfg.capacity, 1, 1000)) return std::string("bad --capacity");
    } else if (name == "csq") {
      if (!ParseIntIn(value, cfg.signal, 0, 99)) return std::string("bad --csq");
    } else if (name == "battery") {
      if (!ParseIntIn(value, cfg.battery, 0, 100)) return std::string("bad --battery");
    } else if (name == "first-reference") {
      // An SMS message reference is one octet, hence 0 to 255.
      if (!ParseIntIn(value, cfg.firstReference, 0, 255)) return std::string("bad --first-reference");
    } else if (name == "send-error") {
      // The lower bound 0 keeps the default -1 free to mean that no error is forced.
      if (!ParseIntIn(value, cfg.sendError, 0, 999)) return std::string("bad --send-error");
    }
    return std::string();
  });
  if (parsed != PeerMain::kGoOn) return parsed;

  if (!peer.Start()) return 2;
  std::ofstream sentFile;
  if (!sentPath.empty()) {
    // Append mode keeps the PDUs of earlier runs. Opening before OpenHost makes a bad path end the
    // program before any command is served.
    sentFile.open(sentPath, std::ios::app);
    if (!sentFile) return peer.Fail("cannot open " + sentPath);
  }

  // The callbacks hold peer and sentFile by reference; both are declared before the modem and so
  // outlive it.
  GsmModem modem(
      cfg, [&](std::string_view d) { peer.host.Write(d); },
      [&](const std::string& pdu) {
        // Flushed after each PDU so a test can read the line while the simulator still runs.
        // Without --sent-file the stream was never opened and the PDU is dropped here.
        if (sentFile.is_open()) sentFile << pdu << '\n' << std::flush;
      },
      [&](const std::string& s) { peer.trace.Note(s); });
  std::string err;
  for (const auto& m : messages) {
    // Messages go in as listed, which matters for those without an index, as they take the first
    // free slot. The first failure ends the program.
    if (!modem.Store(m.pdu, m.stat, m.index, err)) return peer.Fail("message " + m.pdu + ": " + err);
  }
  // Opened only now, so the first command already finds the store filled.
  if (!peer.OpenHost()) return 2;

  // Calls that bring no bytes are skipped. The time argument stays unnamed because the modem's
  // interface takes no clock.
  peer.Run(nullptr, 20, [&](const std::string& in, int64_t) {
    if (!in.empty()) modem.FromHost(in);
  });
  return 0;
}
