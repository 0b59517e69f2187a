// tools/ftp_server.py as a child process serving a folder of its own, with the commands it
// received kept in a log outside that folder; short sessions for tests that reach it, and a
// port's FTP site record pointing at it.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/config.h"
#include "messages/ftp_site_record.h"
#include "messages/ftp_transfer.h"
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

// Sessions that give up soon (connect within 5 s, idle 3 s) while it lives; the program's
// own limits again after.
class QuickFtpSessions {
 public:
  QuickFtpSessions() {
    FtpSessionSetup s;
    s.connectTimeoutMs = 5000;
    s.idleSeconds = 3;
    SetFtpSessionSetup(s);
  }
  ~QuickFtpSessions() { SetFtpSessionSetup({}); }
  QuickFtpSessions(const QuickFtpSessions&) = delete;
  QuickFtpSessions& operator=(const QuickFtpSessions&) = delete;
};

// The FTP site of a port slot in the configuration: the test login, passive, at the host and
// port given (the local test site unless a host is named).
inline void SetPortFtpSite(ConfigRecord& config, int slot, int port, const std::string& folder,
                           const std::string& host = "127.0.0.1") {
  FtpSiteRecord r;
  r.SetHost(host);
  r.SetUser(kFtpUser);
  r.SetPassword(kFtpPassword);
  r.SetFolder(folder);
  r.SetPassive(1);
  r.SetPort(port);
  std::copy(r.data(), r.data() + FtpSiteRecord::kSize, config.data() + cfg::kFtpSites + cfg::kFtpSiteSize * size_t(slot));
}

}  // namespace dh::test
