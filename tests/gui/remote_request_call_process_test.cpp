// The remote viewer beside the serving program: both real processes on the demonstration
// site, whose modem and loggers are the simulated peers. A call asked for from the viewer's
// command line is called once and then deleted from the queue, and a later, unrelated
// request does not bring it back; the viewer's port panels show what the serving program's
// panels show.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <wx/wx.h>

#include <set>

#include "comms/ui/port_status_bar.h"
#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "shell/instance_status_file.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gui_util.h"
#include "core/record_file.h"
#include "platform/bytes.h"
#include "shell/remote_requests.h"
#include "tests/gui/process_test_util.h"
#include "tests/test_util.h"
#include "tools/sim_common/sim_harness.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// How often the simulated modem dialled a number.
int Dials(const std::string& trace, const std::string& number) {
  std::ifstream f(trace);
  int n = 0;
  for (std::string line; std::getline(f, line);) {
    long long ms = 0;
    char dialled[32] = {};
    if (std::sscanf(line.c_str(), " %lld -- dialling '%31[^']'", &ms, dialled) == 2 && number == dialled) ++n;
  }
  return n;
}

// The live requests of the queue file, by logger identity.
std::vector<std::string> LiveRequests(const std::string& path) {
  const std::string b = test::ReadFileBytes(path);
  std::vector<std::string> ids;
  for (size_t at = 0; at + kRecordFileHeaderSize <= b.size();) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data() + at);
    const uint32_t length = GetU32(p + 2);
    if (at + kRecordFileHeaderSize + length > b.size()) break;
    if (GetI16(p) == 0 && length == kRemoteRequestSize)
      ids.emplace_back(reinterpret_cast<const char*>(p + kRecordFileHeaderSize + rreq::kId));
    at += kRecordFileHeaderSize + length;
  }
  return ids;
}

// The activity text of the first port record in use of a status file's port blocks.
std::string FirstActivity(const std::string& block) {
  for (int s = 0; s < kPortStatusSlots; ++s) {
    const auto* r = reinterpret_cast<const uint8_t*>(block.data()) + kPortStatusRecordSize * size_t(s);
    if (r[portrec::kColumn0] != 0) return FieldText(r + portrec::kActivityText, 100);
  }
  return std::string();
}

bool WaitFor(const std::function<bool()>& holds, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return holds();
}

// Reads of a file by other processes, from the moment this is made: a reader opens it (the
// program for reading and writing, as it opens its record files) and closes it again once it
// has read it. The test itself does not open the file while it watches.
class ReadWatch {
 public:
  explicit ReadWatch(const std::string& path)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), wd_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE)) {}
  ~ReadWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;
  bool Watching() const { return wd_ >= 0; }
  // True once a reader has opened the file and closed it again, within `seconds`.
  bool WaitForRead(int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 250) != 1) continue;
      alignas(inotify_event) char events[4096];
      const ssize_t n = ::read(fd_, events, sizeof events);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->mask & IN_CLOSE) return true;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return false;
  }

 private:
  int fd_;
  int wd_;
};

// The demonstration site served by the real program: nothing is called by its schedule
// (calling is off at start) and there is no GSM port, so the viewer's requests are the only
// calls the program makes.
class ServedDemoSite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    sim::RunResult made = sim::RunProgram({tools_ + "/demo", "install", site_, DH_RUN_DIR}, 60000);
    ASSERT_EQ(made.status, 0) << made.output;
    CConfig c(site_);
    c.SetDefaults();
    ASSERT_EQ(c.Serialize(false, site_), 1);
    c.GetRecord().SetU8(shellcfg::kCallingOffAtStart, 1);
    c.GetRecord().SetU8(cfg::kPortTable + 3, 0);
    ASSERT_EQ(c.Serialize(true, site_), 1);
    // The site's data folder is given relative to its program folder, where the program
    // makes no folders of its own: the queue's folder is laid out as the installation's
    // others are.
    fs::create_directories(site_ + "/DATA/allusers");
  }
  ~ServedDemoSite() override {
    for (pid_t pid : {viewer_, server_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      if (sim::WaitChild(pid, sim::HarnessNowMs() + 10000) == -1) {
        ::kill(pid, SIGKILL);
        sim::WaitChild(pid, sim::HarnessNowMs() + 5000);
      }
    }
  }

  // The viewer's command line, run to its end.
  sim::RunResult ViewerCommand(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "-C", site_, std::string(DH_BINARY_DIR) + "/remotedialhome.exe"});
    return sim::RunProgram(args, 120000);  // a bound for a command that never ends
  }

  // The simulated modem on COM1 and the serving program in its folder, running once its
  // ports have settled.
  void StartServing() {
    std::string err;
    ASSERT_TRUE(modem_.Start("/usr/bin/env",
                             {"-C", site_, tools_ + "/sim_modem", "--script", "peers/sim_modem.options",
                              "--max-seconds", "150"},
                             err))
        << err;
    fs::create_directories(site_ + "/devices");
    fs::create_symlink(modem_.path(), site_ + "/devices/com1");
    server_ = test::StartInFolder(std::string(DH_BINARY_DIR) + "/dialhome", {}, site_, log_);
    ASSERT_GT(server_, 0);
    // A bound for a program that never gets going, not a pace: loaded cores take long over a
    // sanitizer build's start.
    ASSERT_TRUE(test::PressOpeningPortsContinue(server_, 180)) << test::ReadFileBytes(log_);
  }

  test::TempDir dir_;
  const std::string site_ = dir_.path() + "/site";
  const std::string tools_ = DH_TOOLS_DIR;
  const std::string log_ = dir_.path() + "/dialhome.log";
  const std::string queue_ = RemoteQueuePath(site_ + "/DATA");
  const std::string trace_ = site_ + "/peers/sim_modem.trace";
  sim::PeerProcess modem_;
  pid_t server_ = -1;
  pid_t viewer_ = -1;
};

TEST_F(ServedDemoSite, ViewerRequestIsCalledOnceAndDeleted) {
  // The viewer's command line queues a call of the pump station, due a day ago.
  const sim::RunResult queued = ViewerCommand({"A", "5", "DM00002"});
  ASSERT_EQ(queued.status, 0) << queued.output;
  ASSERT_EQ(LiveRequests(queue_), std::vector<std::string>{"DM00002"});

  // The request is read and called once the program runs, and deleted once the call is
  // collected. The call's steps are followed in the modem's trace, each given time enough
  // for a loaded machine: the dial, the call put through to the logger, the hang-up, then
  // the deletion.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(StartServing());
  auto traceFrom = [&](const std::string& step, const std::string& what) {
    const std::string t = test::ReadFileBytes(trace_);
    const size_t at = t.find(step);
    return at != std::string::npos && t.find(what, at) != std::string::npos;
  };
  ASSERT_TRUE(WaitFor([&] { return Dials(trace_, "5550102") > 0; }, 120))
      << test::ReadFileBytes(log_) << test::ReadFileBytes(trace_);
  ASSERT_TRUE(WaitFor([&] { return traceFrom("dialling '5550102'", "call bridged"); }, 120))
      << test::ReadFileBytes(trace_);
  ASSERT_TRUE(WaitFor([&] { return traceFrom("call bridged", "hung up"); }, 300)) << test::ReadFileBytes(trace_);
  EXPECT_TRUE(WaitFor([&] { return LiveRequests(queue_).empty(); }, 120))
      << test::ReadFileBytes(log_) << test::ReadFileBytes(trace_);
  ::testing::Test::RecordProperty(
      "seconds_to_deletion",
      int(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count()));
  EXPECT_EQ(Dials(trace_, "5550102"), 1) << test::ReadFileBytes(trace_);

  // Another request, due tomorrow: the queue changes and is read again, and the deleted
  // request stays deleted.
  const time_t tomorrow = std::time(nullptr) + 86400;
  tm parts{};
  localtime_r(&tomorrow, &parts);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &parts);
  ASSERT_EQ(ViewerCommand({"A", "5", "DM00004", date, "235959"}).status, 0);
  ASSERT_EQ(LiveRequests(queue_), std::vector<std::string>{"DM00004"});
  // The program reads the queue again once it sees it changed: it may have done so already,
  // so the file's change time is moved (its mode set as it is) with the watch on, and the
  // program's next read of it is waited for, however late a loaded machine lets it come.
  {
    ReadWatch watch(queue_);
    ASSERT_TRUE(watch.Watching());
    struct stat st {};
    ASSERT_EQ(::stat(queue_.c_str(), &st), 0);
    ASSERT_EQ(::chmod(queue_.c_str(), st.st_mode & 07777), 0);
    ASSERT_TRUE(watch.WaitForRead(120)) << "the program did not read the queue again\n" << test::ReadFileBytes(log_);
  }
  // What the read brought back would be dialled in the passes after it, as the first request
  // was, within seconds.
  EXPECT_FALSE(WaitFor([&] { return Dials(trace_, "5550102") > 1; }, 6)) << test::ReadFileBytes(trace_);
  EXPECT_EQ(Dials(trace_, "5550104"), 0) << "not due yet";
  EXPECT_EQ(LiveRequests(queue_), std::vector<std::string>{"DM00004"});
  EXPECT_EQ(::waitpid(server_, nullptr, WNOHANG), 0) << "the program still runs\n" << test::ReadFileBytes(log_);
}

// The viewer beside the serving program on one installation: the real viewer program shows
// its window next to the server's (a screenshot of each is left in the build folder), and
// the viewer's window in this test, made as the viewer program makes it, shows in each port
// panel the texts the serving program's panels wrote into its status file, idle and during
// a call the viewer asked for, in the order they were written.
TEST_F(ServedDemoSite, ViewerPanelsShowTheServingPanels) {
  ASSERT_NO_FATAL_FAILURE(StartServing());
  viewer_ = test::StartInFolder(std::string(DH_BINARY_DIR) + "/remotedialhome.exe", {}, site_,
                                dir_.path() + "/viewer.log");
  ASSERT_GT(viewer_, 0);

  struct Viewer {
    // The site's folders are relative to its program folder, where the viewer program runs.
    explicit Viewer(const std::string& site)
        : config(site), folder(Ctx().programFolder), workingFolder(fs::current_path()) {
      fs::current_path(site);
      Ctx().programFolder = site;
      texts.programFileFolder = site;
      texts.LoadStandard();
      SetTexts(&texts);
      config.SetDefaults();
      loaded = config.Serialize(false, site) == 1;
      SetConfig(&config);
      frame = new CMainFrameWindow(site + "/remotedialhome.exe", nullptr, nullptr);
      frame->Show(true);
    }
    ~Viewer() {
      frame->Destroy();
      test::PumpEvents(2);
      SetConfig(nullptr);
      SetTexts(nullptr);
      Ctx().programFolder = folder;
      fs::current_path(workingFolder);
    }
    CLanguageText texts;
    CConfig config;
    std::string folder;
    fs::path workingFolder;
    bool loaded = false;
    CMainFrameWindow* frame = nullptr;
  } viewer(site_);
  ASSERT_TRUE(viewer.loaded);
  const std::string status = viewer.config.GetDataFolder() + "/" +
                             InstanceStatusFileName(viewer.config.GetRecord().Text(cfg::kSiteIdentity, 20));

  // The port records the serving program last wrote.
  auto served = [&] {
    const std::string b = test::ReadFileBytes(status);
    return b.size() == kStatusFileSize ? b.substr(kStatusHeaderSize) : std::string();
  };
  auto cell = [](wxListCtrl* list, int column) {
    return std::string(list->GetItemText(0, column).mb_str(wxCSConv(wxFONTENCODING_CP1252)));
  };
  const std::string shots = DH_BINARY_DIR;
  auto shoot = [&](pid_t pid, const std::string& name) {
    const std::string window = test::WaitForWindow(pid, ".", 5000);
    if (window.empty()) return false;
    // The windows overlap (there is no window manager): the one shot is raised first, and
    // cut out of the screen.
    const sim::RunResult where = sim::RunProgram({"xwininfo", "-id", window}, 5000);
    int x = 0, y = 0, w = 0, h = 0;
    auto number = [&](const char* label, int& value) {
      const size_t at = where.output.find(label);
      if (at != std::string::npos) value = std::atoi(where.output.c_str() + at + std::strlen(label));
    };
    number("Absolute upper-left X:", x);
    number("Absolute upper-left Y:", y);
    number("Width:", w);
    number("Height:", h);
    sim::RunProgram({"xdotool", "windowraise", window}, 5000);
    test::PumpEvents(20);
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
    return w > 0 && sim::RunProgram({"import", "-window", "root", "-crop", crop, shots + "/" + name}, 30000).status == 0;
  };

  // The port blocks of the status file, in the order the serving program wrote them: its own
  // trace of what its panels showed, each marked when it was written before the call was
  // collected. The viewer reads the file on its own timer, so at any look it shows one of
  // the blocks written, and never one older than it showed before; how soon it catches up,
  // and which short-lived blocks it passes over, is the machine's pace, not what is checked.
  struct Written {
    std::string block;
    bool beforeCollection;
  };
  std::vector<Written> written;
  size_t shownAt = 0;
  auto shows = [&](const std::string& block) {
    std::vector<int> slots;
    for (int s = 0; s < kPortStatusSlots; ++s)
      if (block[kPortStatusRecordSize * size_t(s) + portrec::kColumn0] != 0) slots.push_back(s);
    if (slots.empty() || viewer.frame->PanelSlotOrder() != slots) return false;
    for (size_t i = 0; i < slots.size(); ++i) {
      const auto* r = reinterpret_cast<const uint8_t*>(block.data()) + kPortStatusRecordSize * size_t(slots[i]);
      CPortStatusBar* panel = viewer.frame->Panels()[i];
      if (cell(panel->PortList(), 0) != FieldText(r + portrec::kColumn0, 100) ||
          cell(panel->PortList(), 1) != FieldText(r + portrec::kColumn1, 100) ||
          cell(panel->PortList(), 2) != FieldText(r + portrec::kStateText, 99) ||
          cell(panel->StatusList(), 0) != FieldText(r + portrec::kStatusText, 100) ||
          cell(panel->StatusList(), 1) != FieldText(r + portrec::kActivityText, 100) || panel->AbortButton()->IsShown())
        return false;
    }
    return true;
  };

  // Idle first: the block the serving program wrote before anything was asked of it, as the
  // viewer shows it.
  std::vector<std::string> shownActivities;  // of the first panel, each block the viewer showed
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string block = served();
        if (block.empty()) return false;
        if (written.empty() || written.back().block != block) written.push_back({block, true});
        test::PumpEvents(5);
        return shows(written.back().block);
      },
      120))
      << test::ReadFileBytes(log_);
  shownAt = written.size() - 1;
  shownActivities.push_back(FirstActivity(written.back().block));
  const std::string idle = shownActivities.back();

  ASSERT_EQ(ViewerCommand({"A", "5", "DM00002"}).status, 0);
  bool shot = false, sawCallAtWork = false, caughtUp = false;
  int compared = 1;
  // Then the call. Only a bound for a program that never gets there: the loop ends once the
  // call has been collected and the viewer shows the last block written.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(400);
  while (std::chrono::steady_clock::now() < end && !caughtUp) {
    const bool called = LiveRequests(queue_).empty();
    const std::string block = served();
    if (!block.empty() && (written.empty() || written.back().block != block)) written.push_back({block, !called});
    test::PumpEvents(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Both real windows while the call is at work: the serving program's first panel says
    // other than it said idle.
    if (!shot && !called && FirstActivity(written.back().block) != idle) {
      EXPECT_TRUE(shoot(server_, "viewer-beside-server-server.png"));
      EXPECT_TRUE(shoot(viewer_, "viewer-beside-server-viewer.png"));
      shot = true;
    }
    size_t at = shownAt;
    while (at < written.size() && !shows(written[at].block)) ++at;
    if (at == written.size()) continue;  // between two blocks, or one written and replaced unseen
    if (at != shownAt) shownActivities.push_back(FirstActivity(written[at].block));
    shownAt = at;
    ++compared;
    const bool atWork = FirstActivity(written[at].block) != idle;
    sawCallAtWork = sawCallAtWork || (atWork && written[at].beforeCollection);
    caughtUp = called && at + 1 == written.size();
  }
  ::testing::Test::RecordProperty("blocks_written", int(written.size()));
  ::testing::Test::RecordProperty("blocks_shown", int(shownActivities.size()));
  ::testing::Test::RecordProperty("looks_matched", compared);
  std::string seen;
  for (const std::string& a : shownActivities) seen += "\n  " + a;
  EXPECT_TRUE(LiveRequests(queue_).empty()) << test::ReadFileBytes(log_);
  EXPECT_TRUE(sawCallAtWork) << "the viewer showed no block of the call at work, of " << written.size()
                             << " blocks written:" << seen;
  EXPECT_TRUE(caughtUp) << seen;
  EXPECT_TRUE(shot);
  EXPECT_EQ(::waitpid(viewer_, nullptr, WNOHANG), 0) << "the viewer program still runs\n"
                                                     << test::ReadFileBytes(dir_.path() + "/viewer.log");
}

}  // namespace
}  // namespace dh
