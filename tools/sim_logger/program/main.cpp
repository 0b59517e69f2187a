// sim_logger: a simulated data logger on the far end of a pseudo-terminal.
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>

#include "tools/sim_common/sim_peer_main.h"
#include "tools/sim_logger/core/logging_options.h"
#include "tools/sim_logger/core/packet_peer.h"
#include "tools/sim_logger/sim_logger.h"

using namespace dh::sim;
using namespace dh::simlog;

namespace {

// The two usage texts are handed to PeerMain separately, this one before the options.
const char* kAboutUsage = R"(usage: sim_logger [options]

A data logger for tests. It makes a pseudo-terminal and prints the path of its
slave side as the first line on stdout (or sits on an existing tty given with
--device); a modem or PAD simulator reaches it with --bridge device:PATH.
It answers its model's requests from a header and a memory image until
SIGTERM/SIGINT, until the last client closes the pty, or until --max-seconds.

Requests by model: .VOK10 (default models; H, Q, W, Z, w, U), VOK20 (3, 50;
H, Q, W, Z, w), .VOK50 (49; h, .BSC10W and the .VOK10 set), .VOK40 (53; h, c,
.BSC10W), and "....VOKBSC" frames answered in SYN blocks (10/61/62 paged,
11/66 and the 56 family, 58, 59; H, Q, W, w). Every model takes "t" and
"BYEBYE-BYE". Each request heard whole is printed on stdout as
"heard <text> <data in hex>" ("heard ... bad-check" when its check failed);
"dropped" is printed when the logger hangs up, and then it ends.

)";

const char* kOptionsUsage = R"(  --model N             logger model code (1)
  --header FILE         the header, raw bytes (default: zeros of the model's size)
  --memory FILE         the memory image, raw bytes from address 0
  --reply-ack 0|1       replies one record at a time, each waiting for ACK/NAK
                        (default by family: all but .VOK40)
  --record-ack 0|1      ACK/NAK each Intel-HEX record the base station sends
  --no-cr               no CR after the Intel-HEX records the logger sends
  --ack-wait MS         silence before an unacknowledged record goes again (3000)
  --baud N              say no more than a line of N baud carries (N / 10
                        bytes a second); default: as fast as the pty takes it
Faults (units are the records or blocks of each reply, from 1):
  --fault-for L         faults hold only for requests of letter L (H, w, ...)
  --fault-times N       faults hold for the next N such requests only
  --silent              hear and print requests, answer nothing
  --corrupt N           the first sending of unit N has a bad check
  --repeat N            unit N is sent twice
  --stop-after N        replies stop after N units, without their end
  --drop-after N        hang up after N units of a reply (0: at the request)
  --nak N               the N-th record from the base station gets NAK
Packets (':' records of the number and identity families):
  --packet-number N     speak the number family as logger N
  --packet-identity T   speak the identity family as T (7 characters); also
                        the identity text a 'G' announcement carries (8)
  --announce-after MS   announce itself with 'G' this long after starting
  --unknown-identity    packets carry an identity the base cannot know
Every packet record heard is printed as "packet <letter> <data in hex>".
A logging memory (instead of --header and --memory; the header is made from it):
  --logged N            the scans logged before the first call
  --number N            the logger number (number families; 1234)
  --identity T          the identity text (text families; AB12345)
  --channels MASK       the channels switched on, a bit each (3)
  --interval S          the logging interval in seconds (900)
  --logging-start S     when logging started, local seconds (0)
  --first A             the memory address of the first scan (0)
  --clock-offset S      the logger's clock: the host's UTC seconds + S
  --packet-file C:N:FILE  channel C (1-based) keeps file number N (0: its only
                        file) with these samples, raw 16-bit little-endian
  --packet-interval M   the files' logging interval in minutes (15)
  --packet-last HEX     the files' last-sample time, 12 hex digits (packed)
  --ask WHAT            after the announcement time, ask the base station:
                        "H:C:N" status of channel C file N (letters H J h j),
                        "L:C:START:COUNT:N" samples (L M l m); several --ask
                        go one after the other, each once the last is answered
Every packet record heard is printed as "packet <letter> <data in hex>", the
base's answers as "base-status <hex>" and "base-samples <hex>", and each part of
the set-up the base writes as "setup <part> <hex>" (entries, texts, window,
windows, clock, date, item <code><channel>).
)";

// The flag tells whether the option takes a value. A name belongs here as well as in the parsing
// callback in main or in ParseLoggingOption.
const std::vector<OptionSpec> kSpecs = {
    {"model", true},  {"header", true},  {"memory", true}, {"reply-ack", true}, {"record-ack", true},
    {"no-cr", false}, {"ack-wait", true}, {"silent", false}, {"corrupt", true},  {"repeat", true},
    {"stop-after", true}, {"drop-after", true}, {"nak", true}, {"baud", true}, {"fault-for", true}, {"fault-times", true},
    {"packet-number", true}, {"packet-identity", true}, {"announce-after", true}, {"unknown-identity", false},
    {"logged", true}, {"number", true}, {"identity", true}, {"channels", true}, {"interval", true},
    {"logging-start", true}, {"first", true}, {"clock-offset", true},
    {"packet-file", true}, {"packet-interval", true}, {"packet-last", true}, {"ask", true},
};

// "H:1:0" or "M:1:0:1000:2": a request the logger makes of the base.
struct Ask {
  // The letter decides the form: H, J, h and j use only channel and file, while L, M, l and m also
  // use start and count.
  char letter = 0;
  int channel = 0, file = 0;
  uint32_t start = 0, count = 0;
};

// Empty parts are kept, so the number of parts is always one more than the number of colons and
// callers can test it exactly. "H:1:0" gives three parts, an empty string gives one empty part.
std::vector<std::string> SplitColons(const std::string& s) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t at = s.find(':', from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

// Checks the letter first, then the exact number of parts for its kind: three for a status
// request, five for samples. On failure the Ask may be partly filled, so the caller must discard
// it.
bool ParseAsk(const std::string& value, Ask& a) {
  const std::vector<std::string> p = SplitColons(value);
  if (p.empty() || p[0].size() != 1) return false;
  a.letter = p[0][0];
  const bool status = std::string("HJhj").find(a.letter) != std::string::npos;
  const bool samples = std::string("LMlm").find(a.letter) != std::string::npos;
  int start = 0, count = 0;
  if (status) return p.size() == 3 && ParseIntIn(p[1], a.channel, 0, 255) && ParseIntIn(p[2], a.file, 0, 65535);
  if (!samples || p.size() != 5) return false;
  if (!ParseIntIn(p[1], a.channel, 0, 255) || !ParseIntIn(p[2], start, 0) || !ParseIntIn(p[3], count, 0) ||
      !ParseIntIn(p[4], a.file, 0, 65535))
    return false;
  // The values are read as int with a lower limit of 0, so the conversion to unsigned keeps them
  // unchanged.
  a.start = static_cast<uint32_t>(start);
  a.count = static_cast<uint32_t>(count);
  return true;
}

// The text must have exactly two characters for each byte wanted, so the six bytes of
// --packet-last take 12. When it fails part way, the earlier bytes of out have already been
// overwritten.
bool ParseHexBytes(const std::string& text, uint8_t* out, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned v = 0;
    if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1) return false;
    out[i] = static_cast<uint8_t>(v);
  }
  return true;
}

// The old contents are replaced. An empty file counts as read and leaves into empty, which for
// --header means SimLogger falls back to zeros.
bool ReadBytes(const std::string& path, Bytes& into) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  into.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

std::string Hex(const Bytes& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (uint8_t x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// Prints each request as it completes.
class Printer : public Extension {
 public:
  // The printer takes no part in the conversation: it ignores the input, reports 0 and works from
  // OnRequest alone.
  size_t OnIdleInput(SimLogger&, std::string_view, int64_t) override { return 0; }
  void OnRequest(SimLogger&, const Heard& h) override {
    std::printf("heard %s %s%s\n", h.what.c_str(), Hex(h.data).c_str(), h.checkOk ? "" : " bad-check");
    // Stdout is usually block buffered when it is a pipe, so without the flush a test reading it
    // would not see the line until much later.
    std::fflush(stdout);
  }
};

}  // namespace

// Runs in three stages: the options are gathered into plain configs, the memory, logger and
// extensions are built from them, and then one callback feeds input to the logger and drains its
// output. The logger and its extensions stay alive as long as main, so the raw pointers taken
// below hold for the whole run.
int main(int argc, char** argv) {
  PeerMain peer("sim_logger", kAboutUsage, kOptionsUsage);
  LoggerConfig cfg;
  FaultPlan faults;
  int baud = 0;
  bool packets = false, unknownIdentity = false, haveNumber = false;
  // A negative value means that no announcement is due, either because none was asked for or
  // because its time has already come.
  int announceAfterMs = -1;
  PacketConfig packetCfg;
  LoggingOptions logging;
  int intervalMinutes = 15;
  std::array<uint8_t, 6> lastSample {};
  std::vector<Ask> asks;
  // The callback returns an error text, or an empty string to accept the option. The values are
  // only stored here, so options that work together may come in either order.
  const int parsed = peer.ParseArgs(argc, argv, kSpecs, [&](const std::string& name, const std::string& value) {
    if (name == "model") {
      if (!ParseIntIn(value, cfg.model, 0, 255)) return std::string("bad --model");
    } else if (name == "header") {
      if (!ReadBytes(value, cfg.header)) return "cannot read " + value;
    } else if (name == "memory") {
      if (!ReadBytes(value, cfg.memory)) return "cannot read " + value;
    } else if (name == "reply-ack") {
      if (!ParseIntIn(value, cfg.replyAck, 0, 1)) return std::string("bad --reply-ack");
    } else if (name == "record-ack") {
      if (!ParseIntIn(value, cfg.recordAck, 0, 1)) return std::string("bad --record-ack");
    } else if (name == "no-cr") {
      cfg.crAfterRecord = false;
    } else if (name == "ack-wait") {
      if (!ParseIntIn(value, cfg.ackWaitMs, 1)) return std::string("bad --ack-wait");
    } else if (name == "silent") {
      faults.silent = true;
    } else if (name == "corrupt") {
      if (!ParseIntIn(value, faults.corruptUnit, 1)) return std::string("bad --corrupt");
    } else if (name == "repeat") {
      if (!ParseIntIn(value, faults.repeatUnit, 1)) return std::string("bad --repeat");
    } else if (name == "stop-after") {
      if (!ParseIntIn(value, faults.stopAfterUnits, 1)) return std::string("bad --stop-after");
    } else if (name == "drop-after") {
      // Zero is accepted here, unlike for --corrupt, --repeat and --stop-after, because hanging up
      // before the first unit is a case of its own.
      if (!ParseIntIn(value, faults.dropAfterUnits, 0)) return std::string("bad --drop-after");
    } else if (name == "baud") {
      if (!ParseIntIn(value, baud, 10, 4000000)) return std::string("bad --baud");
    } else if (name == "fault-for") {
      if (value.size() != 1) return std::string("bad --fault-for");
      faults.onlyFor = value[0];
    } else if (name == "fault-times") {
      if (!ParseIntIn(value, faults.times, 0)) return std::string("bad --fault-times");
    } else if (name == "packet-number") {
      int n = 0;
      if (!ParseIntIn(value, n, 0, 65535)) return std::string("bad --packet-number");
      packetCfg.number = static_cast<uint16_t>(n);
      // Giving a number also decides the family below: it wins over --packet-identity when both
      // are present, in whatever order.
      packets = haveNumber = true;
    } else if (name == "packet-identity") {
      if (value.empty() || value.size() > 8) return std::string("bad --packet-identity");
      packetCfg.identity = value;
      packets = true;
    } else if (name == "announce-after") {
      if (!ParseIntIn(value, announceAfterMs, 0)) return std::string("bad --announce-after");
    } else if (name == "unknown-identity") {
      unknownIdentity = true;
    } else if (name == "packet-file") {
      const std::vector<std::string> p = SplitColons(value);
      int channel = 0, number = 0;
      PacketFile file;
      if (p.size() != 3 || !ParseIntIn(p[0], channel, 1, 255) || !ParseIntIn(p[1], number, 0, 65535) ||
          !ReadBytes(p[2], file.data))
        return std::string("bad --packet-file");
      // Files are keyed by channel and number, so giving the same pair again replaces the earlier
      // file.
      packetCfg.files[{channel, number}] = file;
    } else if (name == "packet-interval") {
      // The upper limit of 1439 minutes keeps the later split within 23 hours and 59 minutes.
      if (!ParseIntIn(value, intervalMinutes, 1, 24 * 60 - 1)) return std::string("bad --packet-interval");
    } else if (name == "packet-last") {
      if (!ParseHexBytes(value, lastSample.data(), lastSample.size())) return std::string("bad --packet-last");
    } else if (name == "ask") {
      Ask a;
      if (!ParseAsk(value, a)) return std::string("bad --ask");
      // The requests are kept in command-line order, which is the order they are sent in.
      asks.push_back(a);
    } else if (name == "nak") {
      if (!ParseIntIn(value, faults.nakIncoming, 1)) return std::string("bad --nak");
    } else if (!ParseLoggingOption(name, value, logging)) {
      // Names not handled above go to ParseLoggingOption, and what it refuses ends up here with
      // the option's own name in the message.
      return "bad --" + name;
    }
    return std::string();
  });
  if (parsed != PeerMain::kGoOn) return parsed;
  if (!peer.Start() || !peer.OpenHost()) return 2;

  LoggedMemory* loggedMemory = nullptr;
  std::unique_ptr<MemoryModel> memoryModel;
  // The logging memory is built when scans is zero or more; zero gives one with nothing logged by
  // this call. Otherwise memoryModel stays null and the SimLogger constructor makes an image
  // memory from --header and --memory.
  if (logging.scans >= 0) {
    // The memory makes its header from its own state, so it needs the same model the logger is
    // given, or the two could disagree about the family.
    logging.state.model = cfg.model;
    auto m = std::make_unique<LoggedMemory>(logging.state);
    m->LogScans(logging.scans);
    // The pointer must be taken before the move. The logger owns the memory from then on, and this
    // pointer serves only to set the clock in the loop.
    loggedMemory = m.get();
    memoryModel = std::move(m);
  }
  SimLogger logger(cfg, std::move(memoryModel));
  logger.faults() = faults;
  logger.AddExtension(std::make_unique<Printer>());
  PacketPeer* packetPeer = nullptr;
  packetCfg.identityFamily = !haveNumber;
  // A packet peer comes only with --packet-number, --packet-identity or --announce-after;
  // --packet-file or --ask alone does not bring one in.
  if (packets || announceAfterMs >= 0) {
    packetCfg.onRecord = [](const Heard& h) {
      // A record without a letter prints '-', which keeps the number of fields in the line the
      // same.
      std::printf("packet %c %s%s\n", h.letter ? h.letter : '-', Hex(h.data).c_str(), h.checkOk ? "" : " bad-check");
      std::fflush(stdout);
    };
    packetCfg.onSetup = [](const std::string& what, const Bytes& b) {
      std::printf("setup %s %s\n", what.c_str(), Hex(b).c_str());
      std::fflush(stdout);
    };
    // This waits until all options are read, so --packet-interval and --packet-last hold for every
    // file wherever they stood on the command line. It must come before the config is passed to
    // PacketPeer.
    for (auto& [key, f] : packetCfg.files) {
      f.scale1 = f.scale2 = 0x7FFF;
      f.lastSample = lastSample;
      // An interval of 90 minutes is stored as 1 hour and 30 minutes.
      f.intervalH = static_cast<uint8_t>(intervalMinutes / 60);
      f.intervalM = static_cast<uint8_t>(intervalMinutes % 60);
    }
    auto p = std::make_unique<PacketPeer>(packetCfg);
    // As with the memory, the pointer is taken before ownership goes to the logger; the loop uses
    // it to announce and ask.
    packetPeer = p.get();
    packetPeer->faults().unknownIdentity = unknownIdentity;
    logger.AddExtension(std::move(p));
  }
  int64_t startedMs = -1;
  // The loop sets announceAfterMs back to -1 once the time has come, so this copy is what still
  // tells that a time was given.
  const int askAfterMs = announceAfterMs;
  size_t asked = 0;
  bool announced = false;

  // What the logger says goes out as fast as the line takes it, or at the pace
  // of --baud; nothing is thrown away when the other side reads slowly.
  std::string backlog;
  int64_t paceFromMs = 0, pacedBytes = 0;
  peer.Run(nullptr, 10, [&](const std::string& in, int64_t now) {
    // The time of the first pass is the zero point for --announce-after.
    if (startedMs < 0) startedMs = now;
    if (packetPeer != nullptr && announceAfterMs >= 0 && now - startedMs >= announceAfterMs) {
      // Clearing the value makes this branch run once only.
      announceAfterMs = -1;
      if (asks.empty()) packetPeer->Announce(logger);
      announced = true;
    }
    // The requests go instead of the announcement, each once the last one is answered.
    if (packetPeer != nullptr && announced && asked <= asks.size() && !packetPeer->Awaiting() && askAfterMs >= 0) {
      // With two requests, the first pass sends request one, the next prints its answer and sends
      // request two, and the third prints the last answer and sends nothing. That is why asked may
      // equal the number of requests; after the third pass it is 3 and the block stays shut.
      if (asked > 0) {
        const Ask& last = asks[asked - 1];
        const bool status = std::string("HJhj").find(last.letter) != std::string::npos;
        std::printf("%s %s\n", status ? "base-status" : "base-samples",
                    Hex(status ? packetPeer->baseStatus() : packetPeer->baseSamples()).c_str());
        std::fflush(stdout);
      }
      if (asked < asks.size()) {
        const Ask& a = asks[asked];
        if (std::string("HJhj").find(a.letter) != std::string::npos)
          packetPeer->AskStatus(logger, a.letter, a.channel, a.file);
        else
          packetPeer->AskSamples(logger, a.letter, a.channel, a.start, a.count, a.file);
      }
      // This counts passes rather than requests sent, and the extra step after the last request is
      // what ends the sequence.
      ++asked;
    }
    // The clock is set before the logger handles this pass's input, so a header requested now
    // carries the present time.
    if (loggedMemory != nullptr && logging.clockOffset) loggedMemory->State().clock = time(nullptr) + *logging.clockOffset;
    // Feed ends with a tick of its own, so a pass with input needs no separate Tick.
    if (!in.empty())
      logger.Feed(in, now);
    else
      logger.Tick(now);
    std::string said = logger.TakeOutput();
    // This test must come before new output is added. If the count ran on through a silence, the
    // idle time would build up an allowance and the next reply would go out faster than the line
    // rate.
    if (backlog.empty()) {  // the pace counts from the start of each burst
      paceFromMs = now;
      pacedBytes = 0;
    }
    if (!said.empty()) {
      // The trace shows output when the logger produces it, which with --baud can be well before
      // it is written.
      peer.trace.Bytes("host<", said);
      backlog += said;
    }
    while (!backlog.empty()) {
      size_t room = backlog.size();
      if (baud > 0) {
        // Ten bits are counted for each byte. At 9600 baud the first pass allows 1 byte, so a
        // burst starts at once; 10 ms later the formula gives 9 + 1 - 1 = 9 more. Once the
        // allowance is used up it comes to 0 and the loop ends until the next pass.
        const int64_t allowed = (now - paceFromMs) * (baud / 10) / 1000 + 1 - pacedBytes;
        if (allowed <= 0) break;
        room = std::min<size_t>(room, static_cast<size_t>(allowed));
      }
      const ssize_t n = write(peer.host.fd(), backlog.data(), room);
      // What could not be written stays in the backlog and is tried again on the next pass.
      if (n <= 0) break;
      backlog.erase(0, static_cast<size_t>(n));
      // Only the bytes actually taken count against the pace, so a short write loses neither data
      // nor allowance.
      pacedBytes += n;
    }
    // A hang-up takes effect only after the backlog has been written, so units sent before the
    // drop are not cut off. The wait then gives the other side time to read them before "dropped"
    // is printed and the run is told to stop.
    if (logger.LineDropped() && backlog.empty()) {
      peer.host.WaitUntilRead(5000);
      std::printf("dropped\n");
      std::fflush(stdout);
      g_stop = 1;
    }
  });
  return 0;
}
