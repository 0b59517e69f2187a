#include "shell/instance_status_file.h"

#include <cctype>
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
    : siteIdentity_(siteIdentity), folder_(folder), path_(JoinPath(folder, InstanceStatusFileName(siteIdentity))) {
  // Temporary files of writes a kill interrupted in an earlier run.
  RemoveStaleTemporaries(path_);
}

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
  // A kill between the temporary file and its rename leaves the temporary behind; it goes
  // before the next write, so they never pile up.
  RemoveStaleTemporaries(path_);
  return ReplaceFileAtomic(path_, bytes.data(), bytes.size());
}

bool CInstanceStatusFile::Read(const std::string& path, uint8_t* header, uint8_t* block) {
  accessProblem_ = false;
  bool headerRead = false;
  // One attempt: the next second looks again, and the tick must not wait on a partner's
  // share.
  File f;
  if (f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) {
    uint8_t head[kStatusHeaderSize];
    if (ReadFully(f, head, sizeof head)) {
      std::memcpy(header, head, sizeof head);
      headerRead = true;
      if (block) {
        size_t got = 0;
        while (got < kStatusBlockSize) {
          const size_t r = f.Read(block + got, kStatusBlockSize - got);
          if (r == 0) break;
          got += r;
        }
        if (got < kStatusBlockSize) std::memset(block, 0, kStatusBlockSize);
      }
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
