// demo: the demonstration installation and its peers.
//
//   demo install FOLDER PROGRAM_FILES   lay out the installation in FOLDER
//   demo logger FOLDER ID               serve one call as logger ID (started by sim_modem)
//   demo report FOLDER                  list archive files, error records, event log and
//                                       the verdict (exit status 1: a logger not collected)
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/demo/demo_site.h"

namespace {

// This program's own path: the simulated modem starts it for each logger call, and the
// simulated logger sits beside it.
std::string SelfPath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, size_t(n));
}

int Usage() {
  std::fprintf(stderr,
               "usage: demo install FOLDER PROGRAM_FILES\n"
               "       demo logger FOLDER ID\n"
               "       demo report FOLDER\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  std::error_code ec;
  const std::string folder = std::filesystem::absolute(argv[2], ec).lexically_normal().string();
  const std::string self = SelfPath();
  if (command == "install" && argc == 4) {
    const std::string files = std::filesystem::absolute(argv[3], ec).string();
    return dh::demo::Install(folder, files, self) ? 0 : 1;
  }
  if (command == "logger" && argc == 4)
    return dh::demo::ServeLogger(folder, argv[3], std::filesystem::path(self).parent_path().string());
  if (command == "report" && argc == 3) return dh::demo::Report(folder);
  return Usage();
}
