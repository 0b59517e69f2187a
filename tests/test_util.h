// Small helpers shared by the test suites.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dh::test {

// A fresh folder under /tmp, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "dhtestXXXXXX").string();
    char* p = ::mkdtemp(t.data());
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Bytes this process has read so far (read and pread alike, sockets too); -1 where the
// kernel does not say.
inline int64_t BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Runs a shell command and returns what it printed on standard output; its wait status
// goes to *status when asked for (-1 when it could not be run).
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  if (status) *status = -1;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int ended = ::pclose(p);
  if (status) *status = ended;
  return out;
}

// A peer program (a stand-in server of tools/) run as a child process for the life of a
// test. It listens on a free port of 127.0.0.1 and prints that port as its first line.
class PeerProcess {
 public:
  explicit PeerProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    std::string line;
    char c;
    while (::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    port_ = line.empty() ? 0 : std::atoi(line.c_str());
  }
  ~PeerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // 0 when the peer did not start.
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A port of 127.0.0.1 that nothing listens on.
inline int ClosedPort() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// A throwaway certificate and key for 127.0.0.1 (openssl); the certificate's path.
inline std::string MakeLoopbackCertificate(const std::string& cert, const std::string& key) {
  RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + key + " -out " +
             cert + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null");
  return cert;
}

// The scripted stand-in HTTP server of tools/ (data_server.py) run as a
// child process: one reply line of the script per request (the last repeats), and every
// request appended to a log of JSON lines.
class ScriptedHttpPeer {
 public:
  ScriptedHttpPeer(const TempDir& dir, const std::vector<std::string>& script, bool tls)
      : log_(dir / "received.jsonl"), peer_(Args(dir, script, tls)) {}
  int port() const { return peer_.port(); }
  const std::string& cert() const { return cert_; }
  std::string Log() const { return ReadFileBytes(log_); }

 private:
  std::vector<std::string> Args(const TempDir& dir, const std::vector<std::string>& script, bool tls) {
    std::string s;
    for (const std::string& line : script) s += line + "\n";
    WriteFileBytes(dir / "script.txt", s);
    std::vector<std::string> args = {"/usr/bin/python3", std::string(DH_SOURCE_DIR) + "/tools/data_server.py", "--script",
                                     dir / "script.txt", "--log", log_};
    if (tls) {
      cert_ = MakeLoopbackCertificate(dir / "cert.pem", dir / "key.pem");
      args.insert(args.end(), {"--cert", cert_, "--key", dir / "key.pem"});
    }
    return args;
  }
  std::string log_, cert_;
  PeerProcess peer_;
};

}  // namespace dh::test
