#include "shell/instance_status_file.h"

#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file.h"
#include "core/config.h"
#include "platform/paths.h"

namespace dh {

std::string InstanceStatusFileName(const std::string& siteIdentity) {
  return "AUTO" + SiteNameForFile(siteIdentity) + ".PLS";
}

CInstanceStatusFile::CInstanceStatusFile(const std::string& siteIdentity, const std::string& folder)
    : siteIdentity_(siteIdentity), folder_(folder), path_(JoinPath(folder, InstanceStatusFileName(siteIdentity))) {}

uint8_t* CInstanceStatusFile::PortRecord(int slot) {
  if (slot < 0 || slot >= kPortStatusSlots) return nullptr;
  return block_.data() + kPortStatusRecordSize * size_t(slot);
}

bool CInstanceStatusFile::WriteState(int state) {
  const int64_t now = Ctx().UtcNow();
  // Once per clock second for the same state. Any other second counts, a clock stepped
  // back included: a partner must keep seeing the header time change.
  if (state == lastWriteState_ && now == lastWriteTime_) return true;
  lastWriteTime_ = now;
  lastWriteState_ = state;

  std::vector<uint8_t> bytes(kStatusFileSize, 0);
  const size_t n = std::min(siteIdentity_.size(), kStatusSiteWidth - 1);
  std::memcpy(bytes.data() + kStatusSiteOffset, siteIdentity_.data(), n);
  PutI32(bytes.data() + kStatusTimeOffset, int32_t(now));
  PutI16(bytes.data() + kStatusStateOffset, int16_t(state));
  std::memcpy(bytes.data() + kStatusHeaderSize, block_.data(), kStatusBlockSize);
  if (!WriteStatusFileInPlace(path_, 0, bytes.data(), bytes.size())) return false;
  RemoveOwnLeftovers();
  return true;
}

void CInstanceStatusFile::RemoveOwnLeftovers() {
  // A kill while the file was being replaced leaves its temporary beside it. Only the
  // writer of its own file looks, never the reader of a partner's: a temporary that is
  // young may be a write under way (ours, or the partner's mark when the file had to be
  // replaced), so only those well older than the file just written go. A quick restart's
  // leftover is too young at the first write and goes at a later look.
  const int64_t nowMs = Ctx().SteadyMs();
  if (lastSweepMs_ >= 0 && nowMs - lastSweepMs_ < kLeftoverLookEveryMs) return;
  lastSweepMs_ = nowMs;
  RemoveStaleTemporaries(path_, kLeftoverAgeSeconds);
}

namespace {

bool WriteOpened(File& f, size_t offset, const void* data, size_t n) {
  // Readers of this program take a shared lock for their read; a write takes microseconds,
  // so a few looks suffice. A reader that keeps it (stopped mid-read) does not stop the
  // heartbeat: the write goes ahead, and readers compare two reads as well.
  // A reader preempted mid-read on a loaded machine can keep its lock for milliseconds:
  // up to about 20 ms is waited for it.
  for (int tries = 0; tries < 20 && FlockFile(f.Fd(), LOCK_EX | LOCK_NB) != 0; ++tries) {
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(f.Fd(), p + done, n - done, off_t(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += size_t(w);
  }
  return true;
}

}  // namespace

bool WriteStatusFileInPlace(const std::string& path, size_t offset, const void* data, size_t n) {
  // Written over itself, never by a temporary file and a rename: a data folder that has
  // gone read-only while the file stays writable (a share's rights changed under us) must
  // not stop the heartbeat, nor keep a partner from marking a dead instance's file. The
  // file keeps its size, so a reader never meets a short one; a reader that meets a write
  // half done reads again (ReadStableCopy).
  File f;
  const unsigned flags = OpenFlag::kReadWrite | OpenFlag::kCreate | OpenFlag::kNoTruncate | OpenFlag::kShareDenyNone |
                         OpenFlag::kBinary;
  if (f.Open(path, flags)) return WriteOpened(f, offset, data, n);
  // A file that is itself read-only in a folder we may write to: the writer creates or
  // truncates its file, whatever the file was, so it is replaced by a new one, once, that
  // is left writable: one replaced with its mode kept would be replaced again, with two
  // syncs, at every heartbeat. From the next write on it is written in place.
  const std::string system = ResolvePath(path);
  struct stat st{};
  if (::stat(system.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const mode_t writable = (st.st_mode & 07777) | S_IWUSR;
  std::string bytes;
  if (ReadWholeFile(path, kStatusFileSize, bytes) != kCauseNone) return false;
  if (bytes.size() < offset + n) bytes.resize(offset + n, '\0');
  std::memcpy(bytes.data() + offset, data, n);
  if (!ReplaceFileAtomic(path, bytes)) return false;
  ::chmod(system.c_str(), writable);
  return true;
}

namespace {

// The file's bytes (up to max) as two reads in a row found them alike: a read that
// overlapped a write in place can mix two writes, and is not taken. False when the file
// could not be read, or kept changing under the reads.
bool ReadStableCopy(const std::string& path, size_t max, std::vector<uint8_t>& out) {
  File f;
  if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) return false;
  auto readAll = [&](std::vector<uint8_t>& into) {
    into.assign(max, 0);
    size_t got = 0;
    while (got < max) {
      const ssize_t r = ::pread(f.Fd(), into.data() + got, max - got, off_t(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    into.resize(got);
  };
  // The writer holds an exclusive lock while it writes, for microseconds.
  // A file system without locks is read without one.
  for (int tries = 0; FlockFile(f.Fd(), LOCK_SH | LOCK_NB) != 0; ++tries) {
    if (errno != EWOULDBLOCK) break;
    if (tries == 100) return false;
    ::sched_yield();
  }
  std::vector<uint8_t> again;
  readAll(out);
  // A writer writes once a second and takes microseconds: a few reads settle it.
  for (int tries = 0; tries < 8; ++tries) {
    readAll(again);
    if (again == out) return true;
    out.swap(again);
  }
  return false;
}

}  // namespace

bool CInstanceStatusFile::Read(const std::string& path, uint8_t* header, uint8_t* block) {
  accessProblem_ = false;
  bool headerRead = false;
  // One attempt: the next second looks again, and the tick must not wait on a partner's
  // share.
  std::vector<uint8_t> bytes;
  if (ReadStableCopy(path, kStatusFileSize, bytes) && bytes.size() >= kStatusHeaderSize) {
    std::memcpy(header, bytes.data(), kStatusHeaderSize);
    headerRead = true;
    if (block) {
      if (bytes.size() == kStatusFileSize) std::memcpy(block, bytes.data() + kStatusHeaderSize, kStatusBlockSize);
      else std::memset(block, 0, kStatusBlockSize);
    }
  }
  if (!headerRead) {
    const std::string folder = FolderPart(path);
    const bool folderReachable = folder.empty() || IsFolder(folder);
    if (PathExists(path) || !folderReachable) accessProblem_ = true;
  }
  return headerRead;
}

int CInstanceStatusFile::GetState(uint8_t* headerOut, uint8_t* blockOut) {
  StatusHeader header{};
  const bool read = Read(path_, header.data(), blockOut);
  const int64_t nowMs = Ctx().SteadyMs();
  int answer;
  if (read) {
    const int state = GetI16(header.data() + kStatusStateOffset);
    const int64_t time = GetI32(header.data() + kStatusTimeOffset);
    if (state == kInstanceStopped || state == kInstanceCallingOff || state == kInstanceStandby ||
        state == kInstanceDead) {
      ForgetLook();
      answer = state;
    } else if (firstLookMs_ < 0) {
      lastSeenTime_ = time;
      firstLookMs_ = nowMs;
      answer = kInstanceUndecided;
    } else if (time != lastSeenTime_) {
      lastSeenTime_ = time;
      firstLookMs_ = nowMs;
      answer = kInstanceActive;
    } else if (nowMs - firstLookMs_ < kPartnerDeadAfterMs) {
      answer = kInstanceUndecided;
    } else {
      ForgetLook();
      answer = kInstanceDead;
    }
  } else {
    if (blockOut) std::memset(blockOut, 0, kStatusBlockSize);
    if (firstLookMs_ < 0) {
      if (accessProblem_) {
        // A file we cannot read or a folder we cannot reach says nothing about the
        // partner: wait as for a silent partner instead of calling it stopped.
        firstLookMs_ = nowMs;
        answer = kInstanceUndecided;
      } else {
        ForgetLook();
        answer = kInstanceStopped;
      }
    } else if (nowMs - firstLookMs_ < kPartnerDeadAfterMs) {
      answer = kInstanceUndecided;
    } else {
      ForgetLook();
      answer = kInstanceDead;
    }
  }
  if (headerOut) std::memcpy(headerOut, header.data(), kStatusHeaderSize);
  return answer;
}

}  // namespace dh
