#include "archive/published_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <random>

#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

std::atomic<unsigned> g_tempCounter{0};
constexpr int kTempAttempts = 16;

uint32_t RandomWord() {
  static std::mutex lock;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard<std::mutex> hold(lock);
  return uint32_t(gen());
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string QuoteFieldValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"') out += "\"\"";
    else if (c == '\r' || c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

PublishResult PublishFile(const std::string& folder, const std::string& name, const std::string& bytes,
                          bool exclusive) {
  const std::string sysFolder = ResolvePath(folder);
  if (sysFolder.empty()) return PublishResult::kFailed;
  const std::string stored = JoinPath(folder, name);
  // An existing file whose name differs only in case is the file meant.
  const std::string target = ResolvePath(stored);
  if (exclusive && PathExists(stored)) return PublishResult::kNameTaken;

  // A writer killed mid-way (a power cut) leaves its temporary file behind, and after a
  // restart the same process id comes round again: the name carries a random part, and a
  // name that is taken all the same moves on to the next one.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < kTempAttempts && fd < 0; ++attempt) {
    temp = sysFolder + StrPrintf("/.~%d-%u-%08x.part", int(::getpid()), g_tempCounter++, unsigned(RandomWord()));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return PublishResult::kFailed;
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlink(temp.c_str());
    return PublishResult::kFailed;
  }
  PublishResult result = PublishResult::kWritten;
  if (exclusive) {
    // link() refuses an existing name, so two writers in one instant never share a file.
    if (::link(temp.c_str(), target.c_str()) != 0)
      result = errno == EEXIST ? PublishResult::kNameTaken : PublishResult::kFailed;
    ::unlink(temp.c_str());
  } else if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    result = PublishResult::kFailed;
  }
  if (result == PublishResult::kWritten) {
    const int dfd = ::open(sysFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return result;
}

}  // namespace dh
