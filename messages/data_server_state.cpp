#include "messages/data_server_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include <set>

#include "comms/sms_services.h"
#include "core/record_file.h"
#include "core/config.h"
#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace dh {
namespace {

constexpr int kSlots = 32;
constexpr int kServerPortType = 19;
constexpr size_t kServerAddressWidth = 201;

int64_t GetI64(const uint8_t* p) { return int64_t(uint64_t(GetU32(p)) | uint64_t(GetU32(p + 4)) << 32); }
void PutI64(uint8_t* p, int64_t v) {
  PutU32(p, uint32_t(uint64_t(v)));
  PutU32(p + 4, uint32_t(uint64_t(v) >> 32));
}

// An open descriptor that is closed (and so unlocked) on leaving.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the file for reading and writing with the exclusive lock no other user may hold
// at the same time. -1 with errno ENOENT when there is no file, EWOULDBLOCK when locked.
int OpenUnshared(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  if (FlockFile(fd, LOCK_EX | LOCK_NB) != 0 && !LocksUnsupported(errno)) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

int64_t MaxMessageId(bool older) { return older ? 2146435072 : std::numeric_limits<int64_t>::max(); }

bool PortUsesOlderDataServer(int portSlot) {
  if (portSlot < 0) {
    for (int slot = 0; slot < kSlots; ++slot)
      if (PortUsesOlderDataServer(slot)) return true;
    return false;
  }
  if (portSlot >= kSlots) return false;
  const ConfigRecord& r = Config().GetRecord();
  const size_t table = cfg::kPortTable + 3 * size_t(portSlot);
  if (r.U8(table) != 1 || r.U8(table + 2) != kServerPortType) return false;
  std::string address = r.Text(cfg::kServers + cfg::kServerRecordSize * size_t(portSlot), kServerAddressWidth);
  for (char& c : address) c = char(std::tolower(static_cast<unsigned char>(c)));
  // kOlderServerHost (core/config.h) is lower-case.
  return address.find(kOlderServerHost) != std::string::npos;
}

std::array<uint8_t, BrennarkRequestRecord::kSize> BrennarkRequestRecord::Encode() const {
  std::array<uint8_t, kSize> b{};
  std::memcpy(&b[0], reserved0.data(), 4);
  b[4] = Mode;
  b[5] = BeginDay;
  b[6] = BeginMonth;
  b[7] = BeginYear;
  b[8] = EndDay;
  b[9] = EndMonth;
  b[10] = EndYear;
  std::memcpy(&b[11], reserved11.data(), 9);
  PutI64(&b[20], LastMessageId);
  PutI64(&b[28], LowerMessageId);
  PutI64(&b[36], BlockStartId);
  return b;
}

bool BrennarkRequestRecord::Decode(const uint8_t* b, size_t n) {
  if (n != kSize && n != kOlderSize) return false;
  std::memcpy(reserved0.data(), &b[0], 4);
  Mode = b[4];
  BeginDay = b[5];
  BeginMonth = b[6];
  BeginYear = b[7];
  EndDay = b[8];
  EndMonth = b[9];
  EndYear = b[10];
  std::memcpy(reserved11.data(), &b[11], 9);
  if (n == kSize) {
    LastMessageId = GetI64(&b[20]);
    LowerMessageId = GetI64(&b[28]);
    BlockStartId = GetI64(&b[36]);
  } else {
    LastMessageId = GetI32(&b[0]);
    LowerMessageId = BlockStartId = GetI32(&b[15]);
  }
  return true;
}

CBrennarkRequestState::CBrennarkRequestState() : older_(PortUsesOlderDataServer(-1)) {}

std::string CBrennarkRequestState::GetFileName() const {
  const std::string site = SiteFileNamePart(Config().GetRecord().Text(cfg::kSiteIdentity, 20));
  return JoinPath(Config().GetDataFolder(), "BRENNARK" + site + ".000");
}

bool CBrennarkRequestState::Read(BrennarkRequestRecord& record, std::string* asRead) const {
  record = BrennarkRequestRecord{};
  record.LastMessageId = MaxMessageId(older_);
  if (asRead) asRead->clear();
  if (!IsFolder(Config().GetDataFolder())) return false;
  Fd f;
  f.fd = OpenUnshared(ResolvePath(GetFileName()));
  if (f.fd < 0) return errno == ENOENT;
  // The record is the file's first 44 bytes: whatever follows them is not ours to judge.
  uint8_t bytes[BrennarkRequestRecord::kSize];
  size_t n = 0;
  while (n < sizeof bytes) {
    const ssize_t got = ::read(f.fd, bytes + n, sizeof bytes - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    n += size_t(got);
  }
  BrennarkRequestRecord read;
  if (!read.Decode(bytes, n)) return false;
  record = read;
  if (asRead) asRead->assign(reinterpret_cast<const char*>(bytes), n);
  return true;
}

bool CBrennarkRequestState::Write(const BrennarkRequestRecord& record) const {
  const std::string path = ResolvePath(GetFileName());
  Fd held;
  held.fd = OpenUnshared(path);
  if (held.fd < 0 && errno != ENOENT) return false;
  if (held.fd >= 0) RemoveStaleTemporaries(path);
  const auto bytes = record.Encode();
  return ReplaceFileAtomic(path, bytes.data(), bytes.size());
}

void CBrennarkRequestState::SetPending(ChannelMessageState& state, const BrennarkRequestRecord& record,
                                       const std::string& asRead) {
  state.serverPending = record.Encode();
  state.serverStateAsRead = asRead;
  state.serverPendingSet = true;
}

void CBrennarkRequestState::SavePending(ChannelMessageState& state, std::function<void()> done) const {
  // Other ports fetch again once this position is written or dropped.
  std::shared_ptr<const void> owner = std::move(state.serverFetchOwner);
  if (!state.serverPendingSet) {
    if (done) done();
    return;
  }
  state.serverPendingSet = false;
  BrennarkRequestRecord now;
  std::string bytesNow;
  if (!Read(now, &bytesNow) || bytesNow != state.serverStateAsRead) {
    if (done) done();
    return;
  }
  // The server is asked only for messages after the position from now on: the stores that
  // took the ones before it must be on the disk first, or a power cut loses them for good.
  // When they cannot be synced the position stays, and the messages come again. Other
  // stores do not count: one that cannot be synced holds back only what went into it.
  std::set<std::string> stores;
  stores.swap(state.serverPendingStores);
  BrennarkRequestRecord pending;
  pending.Decode(state.serverPending.data(), state.serverPending.size());
  const CBrennarkRequestState self = *this;
  SyncRecordFilesBeside(state.work, stores,
                        [self, pending, asRead = state.serverStateAsRead, owner = std::move(owner),
                         done = std::move(done)](const std::set<std::string>& failed) mutable {
                          // The operator may have moved the position while the stores synced.
                          BrennarkRequestRecord again;
                          std::string bytesAgain;
                          if (failed.empty() && self.Read(again, &bytesAgain) && bytesAgain == asRead)
                            self.Write(pending);
                          owner.reset();
                          if (done) done();
                        });
}

}  // namespace dh
