// One call to a demonstration logger: its memory holds every scan it has logged since
// the installation's logging start, its clock reads the program's time, and the
// simulated logger serves the call from them. Each call meets a fresh logger with the
// same history, so successive downloads continue one series.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "platform/context.h"
#include "tools/demo/demo_site.h"
#include "tools/sim_logger/logged_memory.h"

namespace dh::demo {

namespace {

bool WriteBytes(const std::string& path, const simlog::Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  f.close();
  return bool(f);
}

}  // namespace

int ServeLogger(const std::string& folder, const std::string& id, const std::string& toolsFolder) {
  const DemoLogger* logger = FindLogger(id);
  if (!logger) {
    std::fprintf(stderr, "demo: no logger %s\n", id.c_str());
    return 2;
  }
  int64_t start = 0;
  {
    std::ifstream f(folder + "/" + kLoggingStartFile);
    if (!(f >> start)) {
      std::fprintf(stderr, "demo: %s/%s is missing\n", folder.c_str(), kLoggingStartFile);
      return 2;
    }
  }
  simlog::LoggedState state;
  state.model = kLoggerModel;
  state.identity = logger->id;
  state.channelsOn = kLoggerChannels;
  state.intervalSeconds = kLoggingInterval;
  state.loggingStart = start;
  state.clock = start;
  simlog::LoggedMemory memory(state);
  // The logger's clock agrees with the program's.
  int64_t now = 0;
  {
    Ctx().programFolder = folder;
    CConfig config(folder);
    SetConfig(&config);
    config.SetDefaultsAndLoad(folder);
    now = config.GetTimeStamp();
    SetConfig(nullptr);
  }
  if (now > start) memory.LogScans(int((now - start) / kLoggingInterval));  // a full memory logs no more
  memory.State().clock = now;

  const std::string base = folder + "/" + kPeerFolder + "/" + logger->id;
  const simlog::Bytes header = memory.Header(simlog::FamilyOfModel(kLoggerModel));
  const simlog::Bytes image = memory.Read(0, memory.State().end + 1).data;
  if (!WriteBytes(base + ".hdr", header) || !WriteBytes(base + ".mem", image)) {
    std::fprintf(stderr, "demo: the memory of %s could not be written\n", logger->id);
    return 2;
  }

  // What this call's logger holds, for the run's verdict: its identity, the program time
  // and the scans logged.
  {
    std::ofstream served(folder + "/" + kServedLog, std::ios::app);
    served << logger->id << ' ' << now << ' ' << memory.Logged().front().size() << '\n';
  }

  const std::string program = toolsFolder + "/sim_logger";
  std::vector<std::string> args = {program, "--model", std::to_string(kLoggerModel), "--header", base + ".hdr",
                                   "--memory", base + ".mem", "--max-seconds", "600"};
  if (logger->answer == Answer::Silent) args.push_back("--silent");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  std::fprintf(stderr, "demo: %s could not be started: %s\n", program.c_str(), std::strerror(errno));
  return 2;
}

}  // namespace dh::demo
