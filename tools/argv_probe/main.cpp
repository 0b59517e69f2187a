// A stand-in for a program we start: writes down what it was given and exits. One line per
// item, "<kind>\t<value>": each argument ("arg"), the working folder ("cwd"), each
// environment entry ("env") and each argument of /proc/self/cmdline ("cmdline"), which is
// what other users of the machine can see. The file is ARGV_PROBE_OUT, else
// "argv_probe.out" in the working folder; it is written whole and renamed into place, so
// a test that waits for it never reads half of it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  std::string out;
  for (int i = 0; i < argc; ++i) out += std::string("arg\t") + argv[i] + "\n";
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) out += std::string("cwd\t") + cwd + "\n";
  for (char** e = environ; e && *e; ++e) out += std::string("env\t") + *e + "\n";
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  size_t at = 0;
  while (at < raw.size()) {
    const size_t end = raw.find('\0', at);
    out += "cmdline\t" + raw.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  const char* target = std::getenv("ARGV_PROBE_OUT");
  const std::string path = target && *target ? target : "argv_probe.out";
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out;
    if (!f) return 2;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : 2;
}
