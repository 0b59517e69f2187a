// tools/ftp_server.py as a child process serving a folder of its own, with the commands it
// received kept in a log outside that folder.
#pragma once

#include <string>
#include <vector>

#include "tests/test_util.h"

namespace dh::test {

constexpr const char kFtpUser[] = "logger";
constexpr const char kFtpPassword[] = "s3cret-pw";

class FtpSite {
 public:
  explicit FtpSite(std::vector<std::string> flags = {}, bool tls = false) : peer_(Args(std::move(flags), tls)) {}
  int port() const { return peer_.port(); }
  // The served folder and a path inside it.
  const std::string& root() const { return root_.path(); }
  std::string operator/(const std::string& name) const { return root_ / name; }
  // The commands received, one a line.
  std::string Commands() const { return ReadFileBytes(work_ / "commands.log"); }
  int Count(const std::string& command) const {
    int n = 0;
    const std::string all = "\n" + Commands();
    for (size_t at = all.find("\n" + command); at != std::string::npos; at = all.find("\n" + command, at + 1))
      if (at + 1 + command.size() >= all.size() || all[at + 1 + command.size()] == '\n') ++n;
    return n;
  }
  const std::string& cert() const { return cert_; }

 private:
  std::vector<std::string> Args(std::vector<std::string> flags, bool tls) {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(DH_SOURCE_DIR) + "/tools/ftp_server.py",
                                     "--root", root_.path(), "--user", kFtpUser, "--password", kFtpPassword,
                                     "--log", work_ / "commands.log"};
    if (tls) {
      cert_ = MakeLoopbackCertificate(work_ / "cert.pem", work_ / "key.pem");
      args.insert(args.end(), {"--tls", cert_, work_ / "key.pem"});
    }
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
  }
  TempDir root_, work_;
  std::string cert_;
  PeerProcess peer_;
};

}  // namespace dh::test
