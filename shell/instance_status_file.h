// The instance status file: every running installation rewrites "AUTO<site>.PLS" in its
// data folder once a second with its state and the status records of its 32 port panels.
// A partner installation, the remote viewer and the Status Monitor read it to learn
// whether the instance is active, standing by, stopped or dead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dh {

// The header: site identity (24), writing time (UTC seconds), state, zero padding.
constexpr size_t kStatusHeaderSize = 80;
constexpr size_t kStatusSiteOffset = 0;
constexpr size_t kStatusSiteWidth = 24;
constexpr size_t kStatusTimeOffset = 24;
constexpr size_t kStatusStateOffset = 28;
constexpr size_t kStatusPadOffset = 30;
constexpr size_t kStatusPadSize = 50;
static_assert(kStatusPadOffset + kStatusPadSize == kStatusHeaderSize);

// One port panel's record; 32 of them follow the header.
constexpr size_t kPortStatusRecordSize = 608;
constexpr int kPortStatusSlots = 32;
constexpr size_t kStatusBlockSize = kPortStatusRecordSize * kPortStatusSlots;
constexpr size_t kStatusFileSize = kStatusHeaderSize + kStatusBlockSize;
static_assert(kStatusBlockSize == 19456);
static_assert(kStatusFileSize == 19536);

// Places inside a port status record.
namespace portrec {
constexpr size_t kColumn0 = 0;  // 100 bytes
constexpr size_t kColumn1 = 100;  // 100
constexpr size_t kStateText = 200;  // 99
constexpr size_t kPortType = 299;
constexpr size_t kStatusImage = 300;  // 32-bit
constexpr size_t kStatusText = 304;  // 100
constexpr size_t kActivityText = 404;  // 100
constexpr size_t kFailed = 504;
constexpr size_t kCaptionMode = 505;
}  // namespace portrec

// Instance states of the state word.
enum InstanceState : int {
  kInstanceUndecided = -1,  // GetState only: not known yet
  kInstanceStopped = 0,
  kInstanceCallingOff = 1,
  kInstanceStandby = 2,
  kInstanceActive = 3,
  kInstanceDead = 4,
};

// How long an active partner's file may stand still before it is judged dead.
constexpr int64_t kPartnerDeadAfterMs = 90'000;

using StatusHeader = std::array<uint8_t, kStatusHeaderSize>;

// "AUTO" + the site identity with every character that is not a letter or digit as '_'
// + ".PLS".
std::string InstanceStatusFileName(const std::string& siteIdentity);

// Writes bytes into a status file at an offset, in place: only the file need be writable,
// not its folder. Creates the file when it is missing; a read-only file in a writable
// folder is replaced whole, once, by one left writable, so the writes after it go in
// place. False when none of that could be done.
bool WriteStatusFileInPlace(const std::string& path, size_t offset, const void* data, size_t n);

class CInstanceStatusFile {
 public:
  CInstanceStatusFile(const std::string& siteIdentity, const std::string& folder);

  std::string GetPath() const { return path_; }
  // Binds the object to a file found under another name than its identity would give.
  void SetPath(const std::string& path) { path_ = path; }
  const std::string& SiteIdentity() const { return siteIdentity_; }

  // Writes the header (now from the computer clock) and the port block; the same state
  // is written at most once per clock second, a new state at once. The file is written
  // over itself at its fixed size (WriteStatusFileInPlace). False when it could not be
  // written. After a write, now and then, the temporaries a killed replacement of this
  // file left are removed (RemoveOwnLeftovers).
  bool WriteState(int state);

  // Reads a status file: true when the 80-byte header was read, from a copy that two reads
  // in a row found alike (a read that met a write half done is read again). With a block, reads the
  // port records too (zero where the file is short). Sets the access-problem flag when the
  // header could not be read from a file that exists or from an unreachable folder.
  bool Read(const std::string& path, uint8_t* header, uint8_t* block);

  // Reads this object's file and judges the instance: the stored state 0, 1, 2 or 4;
  // 3 for an active instance whose file keeps changing; 4 for one whose file stood still
  // for 90 s (on the steady clock) after a change was seen, or that could not be read for
  // 90 s; -1 while undecided. A missing file in a reachable folder answers 0 at first look.
  // The header and block are copied out when asked (zero when not read).
  int GetState(uint8_t* headerOut = nullptr, uint8_t* blockOut = nullptr);

  // The port records that the panels fill for the own file.
  uint8_t* Block() { return block_.data(); }
  uint8_t* PortRecord(int slot);

  bool HasAccessProblem() const { return accessProblem_; }

 private:
  void RemoveOwnLeftovers();
  void ForgetLook() {
    firstLookMs_ = -1;
    lastSeenTime_ = -1;
  }

  std::string siteIdentity_;
  std::string folder_;
  bool accessProblem_ = false;
  int64_t firstLookMs_ = -1;   // steady clock
  int64_t lastSeenTime_ = -1;  // header time as last seen
  std::string path_;
  int64_t lastWriteTime_ = -1;
  int lastWriteState_ = -1;
  // Leftovers are looked for at the first write and then every few minutes; a temporary
  // goes once it is this much older than the file just written.
  static constexpr int64_t kLeftoverLookEveryMs = 300'000;
  static constexpr int64_t kLeftoverAgeSeconds = 60;
  int64_t lastSweepMs_ = -1;  // steady clock
  std::array<uint8_t, kStatusBlockSize> block_{};
};

}  // namespace dh
