// Real installations of the program for process tests: each in a folder of its own with the
// word files, window templates and a logger database, started with a user who may switch
// calling on; the state word of its status file as a partner reads it; and the message
// ports those tests give it (a data server, an FTP site).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/config.h"
#include "messages/data_server_state.h"
#include "platform/bytes.h"
#include "shell/instance_status_file.h"
#include "tests/machine_pace.h"
#include "tests/gui/process_test_util.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/shell/frame_schedule_test.h"
#include "tests/test_util.h"

namespace dh::test {

// Installations of the program started as processes: each its program folder with the word
// files, icons and window templates, "tarvik.cfg", a logger database and a user who may
// switch calling on. The processes still running at the end are killed.
class InstallationProcesses : public ::testing::Test {
 protected:
  InstallationProcesses() : tz_("TZ", "UTC") {}
  ~InstallationProcesses() override {
    for (pid_t pid : pids_) Stop(pid);
  }

  // mirror empty: no partner. ports: what else the installation has (its ports).
  void Install(const std::string& folder, const std::string& mirror,
               const std::function<void(FrameInstallation&)>& ports = nullptr) {
    std::filesystem::create_directories(folder);
    for (const auto& e : std::filesystem::directory_iterator(DH_RUN_DIR))
      std::filesystem::copy(e.path(), std::filesystem::path(folder) / e.path().filename(), std::filesystem::copy_options::recursive);
    {
      FrameInstallation site(folder);
      site.Record().SetU8(cfg::kMirror, mirror.empty() ? 0 : 1);
      site.Record().SetText(cfg::kMirror + 1, 129, mirror);
      site.AddLogger({"1000001", "100", 0, 86400});
      if (ports) ports(site);
      ASSERT_EQ(site.Config().Serialize(true, folder), 1);
      SetConfig(nullptr);
    }
    const std::string cmd = std::string(DH_TOOLS_DIR) + "/userfiles " + folder +
                            " <<'EOF'\nuser ann secret1 1\nrights 4 1 11\nEOF\n";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The user file asks for a logon.
    std::string users = ReadFileBytes(folder + "/tarvik.pwd");
    ASSERT_GE(users.size(), 54u);
    users[50] = 1;
    WriteFileBytes(folder + "/tarvik.pwd", users);
  }

  // Starts the program in its folder (its program folder is where it starts).
  pid_t Launch(const std::string& folder, const std::string& logName, bool passwordInEnvironment = true,
               const std::vector<std::string>& extraArgs = {}) {
    const std::string program = std::string(DH_BINARY_DIR) + "/dialhome";
    std::vector<std::string> args = {"username=ann"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The password of an unattended start comes in the environment, never on the command line.
    std::vector<std::string> env;
    if (passwordInEnvironment) env.push_back("DIALHOME_PASSWORD=secret1");
    const pid_t pid = StartInFolder(program, args, folder, dir_.path() + "/" + logName, env);
    EXPECT_GT(pid, 0) << program;
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }
  void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);  // a killed child is reaped at once
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
  }
  bool Running(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
  }

  // The state word of an instance's status file, -1 while there is none.
  static int State(const std::string& dataFolder) {
    const std::string b = ReadFileBytes(dataFolder + "/" + InstanceStatusFileName("North"));
    if (b.size() < kStatusHeaderSize) return -1;
    return GetI16(reinterpret_cast<const uint8_t*>(b.data()) + kStatusStateOffset);
  }
  // Waits until the condition holds, at most the given seconds; the seconds it took, or -1.
  static double WaitFor(const std::function<bool()>& holds, int seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
      if (holds()) return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return -1;
  }
  std::string Log(const std::string& name) { return ReadFileBytes(dir_.path() + "/" + name); }

  TempDir dir_;
  ScopedEnv tz_;
  std::vector<pid_t> pids_;
};

// The message ports' work runs every 10 s, not once a day.
inline void PollOften(FrameInstallation& site) { site.Record().SetI32(shellcfg::kMessagePollInterval, 10); }

// Slot 0 asks a data server at the loopback port, from message 100 on.
inline void DataServerPort(FrameInstallation& site, int port) {
  site.EnablePort(0, 19);
  PollOften(site);
  ConfigRecord& r = site.Record();
  r.SetText(cfg::kServers, 201, "http://127.0.0.1:" + std::to_string(port) + "/api");
  r.SetText(cfg::kServers + 201, 51, "u");
  r.SetText(cfg::kServers + 252, 51, "p");
  SetConfig(&site.Config());
  BrennarkRequestRecord position;
  position.LastMessageId = 100;
  position.LowerMessageId = -1;
  ASSERT_TRUE(CBrennarkRequestState(false).Write(position));
}

// Slot 0 fetches GPRS files from an FTP site at the loopback port.
inline void FtpFetchPort(FrameInstallation& site, int port) {
  site.EnablePort(0, 18);
  PollOften(site);
  SetPortFtpSite(site.Record(), 0, port, "");
}

// How long a file stood still at most: its modification time looked at on every Sample.
// Given the program that writes it, each silence counts less the time the machine kept the
// program's window thread from a core meanwhile: a loaded machine's pace is not the
// program's doing (`rawLongest` keeps the silences as they were).
class SilenceWatch {
 public:
  explicit SilenceWatch(std::string path, pid_t writer = 0)
      : path_(std::move(path)), writer_(writer), last_(Modified()), waitedAtLast_(Waited()) {}
  void Sample() {
    const double now = Modified();
    if (now == last_) return;
    const double waited = Waited();
    if (last_ > 0) {
      rawLongest = std::max(rawLongest, now - last_);
      longest = std::max(longest, now - last_ - (waited - waitedAtLast_) / 1000);
    }
    last_ = now;
    waitedAtLast_ = waited;
  }
  // Also counts the stretch since the last change, up to now.
  double LongestUpToNow() const {
    const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return std::max(longest, last_ > 0 ? wall - last_ - std::max(0.0, Waited() - waitedAtLast_) / 1000 : 0.0);
  }
  double longest = 0;
  double rawLongest = 0;

 private:
  double Modified() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return -1.0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
  }
  double Waited() const { return writer_ > 0 ? MainThreadRunQueueWaitMs(writer_) : 0; }
  std::string path_;
  pid_t writer_;
  double last_;
  double waitedAtLast_;
};

// The main window of a running program (its only visible window once the ports are open).
inline std::string MainWindow(pid_t pid) { return WaitForWindow(pid, ".", 20000); }

}  // namespace dh::test
