// Whole calls in real time over pseudo-terminals, the peers running as programs: the
// simulated logger behind the simulated modem, on a direct line, and behind the PAD.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "archive/capture_file.h"
#include "comms/comms_channel.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "tests/comms/call_doubles.h"
#include "tests/comms/comms_real_time.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/comms/pty_installation.h"
#include "tests/comms/sim_test_util.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using sim::PeerProcess;
using sim::StartPeer;

std::vector<uint8_t> MemoryImage(size_t n) {
  std::vector<uint8_t> m(n);
  for (size_t i = 0; i < n; ++i) m[i] = uint8_t(i * 13 + 5);
  return m;
}

// The program folder with COM1 linked to a peer's pty, the configuration, the word files
// and a logger database holding the logger called.
struct PtyCall : test::PtyInstallation {
  PtyCall() {
    EXPECT_TRUE(test::RegisterLogger(dir.path(), "AB12345"));
  }
  ~PtyCall() {
    channel.reset();
  }
  // The logger program with its header and memory image.
  bool StartLogger(int model, size_t headerSize, std::vector<std::string> extra = {}) {
    test::WriteFileBytes(dir / "header.bin", std::string(headerSize, '\0'));
    const std::vector<uint8_t> memory = MemoryImage(kBytes);
    test::WriteFileBytes(dir / "memory.bin", std::string(memory.begin(), memory.end()));
    std::vector<std::string> args = {"--model", std::to_string(model), "--header", dir / "header.bin",
                                     "--memory", dir / "memory.bin", "--max-seconds", "120"};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartPeer(logger, "sim_logger", args);
  }
  void LinkCom1(const std::string& pty) {
    std::filesystem::create_directories(dir / "devices");
    std::filesystem::create_symlink(pty, dir / "devices/com1");
  }
  // Opens the port, runs the initialisation script, then the call of the logger.
  void Call(uint8_t portType, uint8_t model, CCommsChannel::DownloadStarter download,
            const std::string& initText = "S2=43") {
    channel = OpenChannel(portType, initText, &errors, &pending,
                          [&](CCommsChannel& c) { c.SetDownloadStarter(std::move(download)); });
    ASSERT_NE(channel, nullptr);
    CallAgain(model);
  }
  // The next call on the open channel.
  void CallAgain(uint8_t model) {
    entry = CallEntry{};
    entry.LoggerId = "AB12345";
    entry.TelephoneNumber = number;
    entry.ModelCode = model;
    entry.JobType = kJobLoggerCall;
    channel->AssignCall(&entry);
    ASSERT_EQ(channel->StartDueCall(config->MakeLocalTimeStamp(nullptr, 0), 0), 0);
    ASSERT_TRUE(rt.RunUntil([&] { return channel->GetCallState() == kCallEnded; }, 120000));
  }
  void ExpectCallWent(size_t bytes = kBytes, const std::string& trace = {}) {
    EXPECT_EQ(channel->GetCallState(), kCallEnded);
    EXPECT_EQ(entry.ResultCode, 0) << (trace.empty() ? std::string() : test::ReadFileBytes(trace));
    EXPECT_TRUE(errors.records.empty());
    EXPECT_EQ(test::ReadFileBytes(dir / "dialhom1.log").rfind("Calling 'AB12345' - ", 0), 0u);
    EXPECT_EQ(channel->DownloadedBytes(), int32_t(bytes));
  }

  static constexpr size_t kBytes = 512;
  std::string number = "5551234";
  test::RecordingErrorFile errors;
  test::CountingPending pending;
  PeerProcess logger;
  CallEntry entry;
  std::unique_ptr<CCommsChannel> channel;
};

TEST(LoggerCallPty, ModemPortToAModel1Logger) {
  PtyCall c;
  ASSERT_TRUE(c.StartLogger(1, 74));
  PeerProcess modem;
  ASSERT_TRUE(StartPeer(modem, "sim_modem",
                        {"--other", "connect", "--dial-delay", "50", "--bridge", "device:" + c.logger.path(),
                         "--max-seconds", "120"}));
  c.LinkCom1(modem.path());
  c.Call(0, 1, [](CCommsChannel& ch) {
    const uint8_t params[4] = {0, 0, uint8_t(PtyCall::kBytes), uint8_t(PtyCall::kBytes >> 8)};
    return ch.SendCommand10('w', params, 4, ch.GetLoggerModelCode(), ch.HeaderBytes()) ? 0 : 255;
  });
  c.ExpectCallWent();
  std::vector<uint8_t> got(PtyCall::kBytes);
  EXPECT_EQ(ReadHexCapture(c.channel->CapturePath1(), got.data(), got.size(), true), 0);
  EXPECT_EQ(got, MemoryImage(PtyCall::kBytes));
}

// The hang-up after a call: the escape goes with its guard times on the clock however late
// the ticks come, and a modem that does not take it is hung up by dropping DTR. Either
// way the call is a success, nothing is recorded against any logger, and the next call
// on the port finds the modem in command state.
TEST(LoggerCallPty, ModemHangsUpAfterEveryCall) {
  struct Case {
    const char* name;
    const char* initText;  // after the stored profile: a 0.5 s guard; S2=200 turns the escape off
    int stretchTicksMs;    // a loaded machine: every tick this long after the last
    size_t escapes;        // what the modem's trace must show of the two hang-ups
    size_t dtrDrops;
  };
  // (Time-outs are counted in ticks: the modem that ignores the escape is met with ticks on
  // time, or its two unanswered hang-up commands would take a minute.)
  const Case cases[] = {
      {"escape, ticks at 300 ms", "S12=25", 300, 2, 0},
      {"escape ignored, DTR", "S12=25S2=200", 0, 0, 2},
  };
  const auto download = [](CCommsChannel& ch) {
    const uint8_t params[4] = {0, 0, uint8_t(PtyCall::kBytes), uint8_t(PtyCall::kBytes >> 8)};
    return ch.SendCommand10('w', params, 4, ch.GetLoggerModelCode(), ch.HeaderBytes()) ? 0 : 255;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PtyCall c;
    ASSERT_TRUE(c.StartLogger(1, 74));
    PeerProcess modem;
    const std::string trace = c.dir / "modem.trace";
    ASSERT_TRUE(StartPeer(modem, "sim_modem",
                          {"--other", "connect", "--dial-delay", "50", "--bridge", "device:" + c.logger.path(),
                           "--trace", trace, "--max-seconds", "120"}));
    c.LinkCom1(modem.path());
    c.rt.stretchRepeatsMs = k.stretchTicksMs;
    c.Call(0, 1, download, k.initText);
    c.ExpectCallWent(PtyCall::kBytes, trace);
    // The second call dials from command state: the first one was hung up.
    c.CallAgain(1);
    c.ExpectCallWent(PtyCall::kBytes, trace);
    // From the first command on (before the port opens, the line may read as DTR off).
    const std::string all = test::ReadFileBytes(trace);
    const std::string notes = all.substr(std::min(all.find("-- command"), all.size()));
    const auto count = [&](const std::string& what) {
      size_t n = 0;
      for (size_t at = notes.find(what); at != std::string::npos; at = notes.find(what, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("escaped to command state"), k.escapes) << notes;
    EXPECT_EQ(count("DTR off"), k.dtrDrops) << notes;
  }
}

TEST(LoggerCallPty, DirectPortToAModel56Logger) {
  PtyCall c;
  ASSERT_TRUE(c.StartLogger(56, 426));
  c.LinkCom1(c.logger.path());
  c.Call(1, 56, [](CCommsChannel& ch) {
    return ch.SendBscRequest('w', nullptr, 0, 0, 0, PtyCall::kBytes, ch.HeaderBytes(), 50) ? 0 : 255;
  });
  c.ExpectCallWent(12 + PtyCall::kBytes);  // the read comes after a 12-byte lead-in
  std::vector<uint8_t> got(PtyCall::kBytes);
  EXPECT_EQ(ReadCaptureBytes(c.channel->CapturePath1(), got.data(), got.size(), true, true, nullptr, 0).code, 0);
  EXPECT_EQ(got, MemoryImage(PtyCall::kBytes));
}

// Calls through the PAD: an X.28 address may carry facilities in front, a PAD may give the
// clearing cause as a zero-filled field, and an address that would end or escape the PAD
// command never goes on the line.
TEST(LoggerCallPty, PadPortToAModel3Logger) {
  struct Case {
    const char* name;
    std::string number;
    std::vector<std::string> padArgs;
    int result;
  };
  const Case cases[] = {
      {"plain address", "5551234", {"--other", "connect"}, 0},
      {"reverse-charge facility", "R-5550199", {"--address", "5550199=connect"}, 0},
      {"five-digit clearing cause", "5551234", {"--other", "clear:OCC", "--clear-style", "3"}, 1001},
      {"DLE in the address", "555\x10" "1234", {"--other", "connect"}, 14},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PtyCall c;
    c.number = k.number;
    ASSERT_TRUE(c.StartLogger(3, 184));
    PeerProcess pad;
    std::vector<std::string> args = {"--call-delay", "50", "--bridge", "device:" + c.logger.path(),
                                     "--max-seconds", "120"};
    args.insert(args.end(), k.padArgs.begin(), k.padArgs.end());
    ASSERT_TRUE(StartPeer(pad, "sim_pad", args));
    c.LinkCom1(pad.path());
    c.Call(8, 3, [](CCommsChannel& ch) {
      const uint8_t params[8] = {0, 0, 0, 0, uint8_t(PtyCall::kBytes), uint8_t(PtyCall::kBytes >> 8), 0, 0};
      return ch.SendCommand20('w', params, 8, ch.HeaderBytes()) ? 0 : 255;
    });
    if (k.result == 0) {
      c.ExpectCallWent();
      std::vector<uint8_t> got(PtyCall::kBytes);
      EXPECT_EQ(ReadHexCapture(c.channel->CapturePath1(), got.data(), got.size(), true), 0);
      EXPECT_EQ(got, MemoryImage(PtyCall::kBytes));
      continue;
    }
    // The call's result is what the collection of the call records in the error file.
    EXPECT_EQ(c.entry.ResultCode, k.result);
    EXPECT_EQ(c.channel->DownloadedBytes(), 0);
  }
}

}  // namespace
}  // namespace dh
