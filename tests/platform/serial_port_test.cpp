// Serial ports over real pseudo-terminals: COM names, exclusive opening, line settings
// as stty sees them, failure codes and non-blocking reads and writes.
#include <gtest/gtest.h>
#include <grp.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/context.h"
#include "platform/serial_port.h"
#include "platform/serial_port_termios.h"
#include "tests/test_util.h"

using namespace dh;

namespace {

bool HasWord(const std::string& text, const std::string& word) {
  const std::string padded = " " + text + " ";
  for (char& c : const_cast<std::string&>(padded))
    if (c == '\n' || c == ';') c = ' ';
  return padded.find(" " + word + " ") != std::string::npos;
}

// A pseudo-terminal whose slave is linked as devices/com<n> in a temporary program folder.
class PtyPort : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(testing::TempDir()) / ("serialport_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "devices");
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    slaveName_ = name;
    std::filesystem::create_symlink(slaveName_, folder_ / "devices" / "com3");
    savedFolder_ = Ctx().programFolder;
    Ctx().programFolder = folder_.string();
  }
  void TearDown() override {
    Ctx().programFolder = savedFolder_;
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    std::filesystem::remove_all(folder_);
  }
  std::string Stty() { return test::RunCommand("stty -a -F " + slaveName_ + " 2>&1"); }

  std::filesystem::path folder_;
  std::string savedFolder_;
  int master_ = -1, slave_ = -1;
  std::string slaveName_;
};

}  // namespace

TEST(SerialPortNames, ComNameResolvesToLinkOrTtyS) {
  const std::string saved = Ctx().programFolder;
  Ctx().programFolder = "/nonexistent-folder";
  EXPECT_EQ(SerialDevicePath(0), "/dev/ttyS0");
  EXPECT_EQ(SerialDevicePath(11), "/dev/ttyS11");
  Ctx().programFolder = saved;
}

TEST(SerialPortNames, BaudCodesAndFrameTypes) {
  const int rates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 300};
  for (int code = 0; code <= 10; ++code) EXPECT_EQ(PortBaudFromCode(code), rates[code]) << code;
  EXPECT_EQ(PortBaudFromCode(-1), 300);
  struct Case {
    int type, bits;
    char parity;
  };
  const Case cases[] = {{0, 8, 'N'}, {1, 7, 'E'}, {2, 8, 'E'}, {3, 8, 'O'}, {4, 7, 'N'}, {5, 7, 'O'}, {6, 8, 'N'}};
  for (const Case& c : cases) {
    EXPECT_EQ(FrameFormatOf(c.type).dataBits, c.bits) << c.type;
    EXPECT_EQ(FrameFormatOf(c.type).parity, c.parity) << c.type;
  }
}

TEST(SerialLineSettings, FrameTypesGiveDataBitsAndParity) {
  struct Case {
    int type;
    tcflag_t size;
    bool parity, odd;
  };
  const Case cases[] = {{0, CS8, false, false}, {1, CS7, true, false}, {2, CS8, true, false},
                        {3, CS8, true, true},   {4, CS7, false, false}, {5, CS7, true, true},
                        {9, CS8, false, false}};
  for (const Case& c : cases) {
    struct termios t = {};
    t.c_cflag = CSTOPB | CRTSCTS | PARODD;
    t.c_iflag = IXON | IXOFF;
    MakeLineSettings(t, c.type);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size) << c.type;
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity) << c.type;
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd) << c.type;
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity) << c.type;
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u) << c.type;
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << c.type;
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

// Hanging up by the line drops DTR alone; RTS stays up (a pseudo-terminal has no modem
// lines to watch, so the request itself is checked).
TEST(SerialLineSettings, DtrDropTouchesOnlyDtr) {
  const ModemLineChange drop = DtrChange(false);
  const ModemLineChange raise = DtrChange(true);
  EXPECT_EQ(drop.request, (unsigned long)TIOCMBIC);
  EXPECT_EQ(raise.request, (unsigned long)TIOCMBIS);
  EXPECT_EQ(drop.bits, TIOCM_DTR);
  EXPECT_EQ(raise.bits, TIOCM_DTR);
}

// The pseudo-terminal driver always reads back as cs8 -parenb, so stty can confirm the
// rest of a 7E1 setting: speed, one stop bit, parity checking, no flow control, raw mode.
TEST_F(PtyPort, OpensAt7E1AsSttySeesIt) {
  SerialPort port;
  ASSERT_EQ(port.Open(2), kPortOk);
  EXPECT_EQ(port.Device(), (folder_ / "devices" / "com3").string());
  ASSERT_EQ(port.Configure(9600, 1), kPortOk);
  const std::string s = Stty();
  for (const char* w : {"-parodd", "-cstopb", "inpck", "-ixon", "-ixoff", "-crtscts", "clocal", "cread", "-icanon",
                        "-echo", "-opost"})
    EXPECT_TRUE(HasWord(s, w)) << w << "\n" << s;
  EXPECT_NE(s.find("speed 9600 baud"), std::string::npos) << s;
  EXPECT_NE(s.find("min = 0; time = 0"), std::string::npos) << s;
}

TEST_F(PtyPort, EveryFrameTypeAndRateIsApplied) {
  SerialPort port;
  ASSERT_EQ(port.Open(2), kPortOk);
  struct Case {
    int type;
    int baud;
    const char* words[3];
  };
  // 230,400 is applied as itself; 600, 4,800 and 38,400 unchanged; 250,000 has no Bxxx.
  const Case cases[] = {{0, 600, {"-inpck", "-parodd", "-cstopb"}},
                        {2, 4800, {"inpck", "-parodd", "-cstopb"}},
                        {3, 38400, {"inpck", "parodd", "-cstopb"}},
                        {4, 115200, {"-inpck", "-parodd", "-cstopb"}},
                        {5, 230400, {"inpck", "parodd", "-cstopb"}},
                        {0, 250000, {"-inpck", "-parodd", "-cstopb"}}};
  for (const Case& c : cases) {
    ASSERT_EQ(port.Configure(c.baud, c.type), kPortOk) << c.baud;
    const std::string s = Stty();
    for (const char* w : c.words) EXPECT_TRUE(HasWord(s, w)) << c.type << " " << w << "\n" << s;
    EXPECT_EQ(ReadLineBaud(port.Fd()), c.baud);
    if (c.baud != 250000) EXPECT_NE(s.find("speed " + std::to_string(c.baud) + " baud"), std::string::npos) << s;
  }
}

TEST_F(PtyPort, PortHeldByAnotherProcessIsAccessDenied) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SerialPort held;
    const char r = held.Open(2) == kPortOk ? 'y' : 'n';
    (void)!write(ready[1], &r, 1);
    sleep(30);
    _exit(0);
  }
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  ASSERT_EQ(r, 'y');
  SerialPort port;
  EXPECT_EQ(port.Open(2), kPortAccessDenied);
  EXPECT_EQ(uint8_t(port.Open(2)), 247);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // Once the other process is gone the port opens.
  EXPECT_EQ(port.Open(2), kPortOk);
}

// An ordinary user's program killed while it holds the port (no close of its own) can
// open the port again when it is started anew, while the peer keeps the pty's other end.
TEST_F(PtyPort, KilledHolderLeavesThePortOpenableForAnOrdinaryUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  ASSERT_EQ(chmod(slaveName_.c_str(), 0666), 0);
  // Opens the port as user 65534 and reports the result through the pipe; the first
  // child then waits to be killed, the port still open.
  auto openAsOrdinaryUser = [&](bool stay, int out) {
    const pid_t child = fork();
    if (child != 0) return child;
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    SerialPort port;
    const int result = port.Open(2);
    (void)!write(out, &result, sizeof result);
    if (stay) pause();
    _exit(0);
  };
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t first = openAsOrdinaryUser(true, ready[1]);
  ASSERT_GT(first, 0);
  int result = 99;
  ASSERT_EQ(read(ready[0], &result, sizeof result), ssize_t(sizeof result));
  ASSERT_EQ(result, kPortOk);
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  const pid_t second = openAsOrdinaryUser(false, ready[1]);
  ASSERT_GT(second, 0);
  ASSERT_EQ(read(ready[0], &result, sizeof result), ssize_t(sizeof result));
  EXPECT_EQ(result, kPortOk);
  waitpid(second, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(PtyPort, SecondOpenInThisProcessIsAccessDeniedToo) {
  SerialPort a, b;
  ASSERT_EQ(a.Open(2), kPortOk);
  EXPECT_EQ(b.Open(2), kPortAccessDenied);
  a.Close();
  EXPECT_EQ(b.Open(2), kPortOk);
}

TEST_F(PtyPort, MissingPortAndUnusableDevice) {
  SerialPort port;
  // A link to nothing, and a COM number with neither a link nor a ttyS device.
  std::filesystem::create_symlink(folder_ / "gone", folder_ / "devices" / "com4");
  EXPECT_EQ(port.Open(3), kPortNoSuchPort);
  EXPECT_EQ(uint8_t(port.Open(3)), 251);
  EXPECT_EQ(port.Open(250), kPortNoSuchPort);
  // Something that is not a terminal cannot take line settings.
  { FILE* f = fopen((folder_ / "plain").c_str(), "w"); fclose(f); }
  std::filesystem::create_symlink(folder_ / "plain", folder_ / "devices" / "com5");
  EXPECT_EQ(port.Open(4), kPortBadSettings);
  EXPECT_EQ(uint8_t(port.Open(4)), 253);
}

TEST_F(PtyPort, ReadsAndWritesNeverBlock) {
  SerialPort port;
  ASSERT_EQ(port.Open(2), kPortOk);
  ASSERT_EQ(port.Configure(115200, 0), kPortOk);
  uint8_t buf[64];
  // Nothing there: the read returns at once with nothing.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(port.Read(buf, sizeof buf), 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 20);
  // Bytes on their way make the descriptor readable; one read takes all that is there.
  ASSERT_EQ(write(master_, "OK\r\n", 4), 4);
  struct pollfd p = {port.WatchableFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  usleep(20000);
  EXPECT_EQ(port.BytesWaiting(), 4);  // told without taking them
  EXPECT_EQ(port.Read(buf, sizeof buf), 4);
  EXPECT_EQ(port.BytesWaiting(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "OK\r\n");
  EXPECT_EQ(port.Write(reinterpret_cast<const uint8_t*>("ATZ\r"), 4), 4);
  char echo[8] = {};
  for (int i = 0; i < 50; ++i) {
    if (read(master_, echo, sizeof echo) > 0) break;
    usleep(2000);
  }
  EXPECT_STREQ(echo, "ATZ\r");
  // A peer that never reads: writes end up taking nothing instead of blocking.
  std::vector<uint8_t> chunk(4096, 'x');
  long last = 1;
  for (int i = 0; i < 1000 && last > 0; ++i) last = port.Write(chunk.data(), chunk.size());
  EXPECT_EQ(last, 0);
  port.Purge();
  // The far side gone: the descriptor stays readable (hung up) and a read is a failure,
  // not an endless run of empty reads.
  close(master_);
  master_ = -1;
  p = {port.WatchableFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_EQ(port.Read(buf, sizeof buf), -1);
}
