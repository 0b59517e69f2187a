// The container's checks, its creation and the shared scanning and editing machinery.
#include "core/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/archive_image.h"
#include "core/archive_journal.h"
#include "core/archive_journal_io.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace dh {

using namespace archive_detail;

namespace {

constexpr size_t kChunk = 65536;

}  // namespace

namespace archive_detail {

bool BlockScanner::Next(BlockHead& head) {
  while (pos_ <= n_ && n_ - pos_ >= kHeadSize) {
    const uint8_t* h = data_ + pos_;
    uint32_t length = GetU16(h + 2);
    if (length <= kHeadSize) {
      if (!lenient_) return false;
      pos_ += kHeadSize;
      continue;
    }
    if (length > n_ - pos_) return false;  // the block runs past the end
    head.pos = pos_;
    head.tag = h[0];
    head.sub = h[1];
    head.length = length;
    pos_ += length;
    return true;
  }
  return false;
}

bool ReadFill(const uint8_t* image, const BlockHead& head, uint8_t kind, uint32_t* byteCount) {
  if (head.tag != kTagSamples || head.sub != kSubFill || head.Payload() < kFillPayload) return false;
  const uint8_t* p = image + head.PayloadPos();
  if (p[0] != kind) return false;
  *byteCount = GetU32(p + 2);
  return true;
}

bool LoadFile(File& f, std::vector<uint8_t>& image, bool justOpened) {
  return (justOpened ? ReadWholeFileJustOpened(f, kMaxContainerBytes, image)
                     : ReadWholeFile(f, kMaxContainerBytes, image)) == kCauseNone;
}

bool LoadPath(const std::string& path, std::vector<uint8_t>& image) {
  CTextFile f;
  if (!f.OpenWithRetry(path, kOpenRead)) return false;
  return LoadFile(f, image, true);
}

std::vector<uint8_t> EmptyContainer() {
  ByteWriter w;
  w.U32(0).U8(kTagSignature).U8(0).U16(uint16_t(kEmptyContainerSize - kFirstBlock)).U32(0);
  w.Bytes(kContainerSignature, sizeof(kContainerSignature) - 1);
  std::vector<uint8_t> image = std::move(w.bytes());
  RenewCheck(image);
  return image;
}

void RenewCheck(std::vector<uint8_t>& image) {
  if (image.size() < kFirstBlock) return;
  if (image.size() > kFirstBlock && image[kFirstBlock] == kTagSignature && image.size() >= kLengthOffset + 4)
    PutU32(&image[kLengthOffset], uint32_t(image.size()));
  PutU32(image.data(), CArchiveFile::SumBytes(image.data(), image.size()));
}

SoundView FindSoundView(const uint8_t* data, size_t n) {
  SoundView view;
  if (n < kLengthOffset + 4 || data[kFirstBlock] != kTagSignature) return view;
  const size_t end = GetU32(data + kLengthOffset);
  if (end == n && CArchiveFile::VerifyBytes(data, n) == kVerifyOk) {
    view.sound = true;
    view.end = n;
    return view;
  }
  if (end < kEmptyContainerSize || end > n) return view;
  // What an unfinished append leaves: the blocks run exactly to the recorded length, or
  // the last of them is a data block whose raised length runs past it.
  size_t pos = kFirstBlock, cut = 0;
  while (pos < end) {
    if (end - pos < kHeadSize) return view;
    const uint8_t* h = data + pos;
    const uint32_t length = GetU16(h + 2);
    if (length <= kHeadSize) return view;
    if (length > end - pos) {
      if (h[0] != kTagSamples || h[1] == kSubFill || end - pos <= kHeadSize) return view;
      cut = pos;
      break;
    }
    pos += length;
  }
  uint32_t sum = CArchiveFile::SumBytes(data, end);
  if (cut) {
    const uint32_t stored = GetU16(data + cut + 2), taken = uint32_t(end - cut);
    sum = sum - (stored & 0xFF) - (stored >> 8) + (taken & 0xFF) + (taken >> 8);
  }
  if (sum != GetU32(data)) return view;
  view.sound = true;
  view.end = end;
  view.cutBlock = cut;
  return view;
}

void ApplySoundView(std::vector<uint8_t>& image, const SoundView& view) {
  if (!view.sound || view.end > image.size()) return;
  if (view.cutBlock) PutU16(&image[view.cutBlock + 2], uint16_t(view.end - view.cutBlock));
  image.resize(view.end);
}

bool TakeSoundView(std::vector<uint8_t>& image) {
  const SoundView view = FindSoundView(image.data(), image.size());
  ApplySoundView(image, view);
  return view.sound;
}

bool ReplaceDurably(const std::string& path, const uint8_t* data, size_t n) {
  // A store this process could not set back is set back first: the file must not change
  // under the entry that will set it back.
  if (!StoreActive() && !SettleLeftStore()) return false;
  // Temporary files of earlier rewrites that a kill left behind go first.
  RemoveStaleTemporaries(path);
  if (!StoreActive()) return ReplaceFileAtomic(path, data, n);  // the rename synced with its folder
  // A store under way keeps what the file was before the file changes, and syncs the
  // folders of the files it replaced once, before it is kept.
  if (!StoreNoteReplace(path) || !ReplaceFileLeavingFolderUnsynced(path, data, n)) {
    StoreNoteFailure();
    return false;
  }
  StoreNoteReplaced(path);
  return true;
}

namespace {

// An edit that cannot load an existing file fails the store under way: the file would
// lack what the store's other files gain.
bool OpenFailed(const std::string& path) {
  if (StoreActive() && PathExists(path)) StoreNoteFailure();
  return false;
}

// The scratch buffer of the edits; kept between them unless one made it large.
std::vector<uint8_t> g_scratch;
bool g_scratchBusy = false;
constexpr size_t kScratchKept = size_t(2) << 20;

}  // namespace

ContainerEdit::ContainerEdit() : borrowed_(!g_scratchBusy), image_(borrowed_ ? g_scratch : own_) {
  if (borrowed_) g_scratchBusy = true;
  image_.clear();
}

ContainerEdit::~ContainerEdit() {
  if (!borrowed_) return;
  image_.clear();
  if (image_.capacity() > kScratchKept) image_.shrink_to_fit();
  g_scratchBusy = false;
}

bool ContainerEdit::Open(const std::string& path) {
  path_ = path;
  if (!file_.OpenWithRetry(path, kOpenReadWrite)) return OpenFailed(path);
  if (!LoadFile(file_, image_, true)) {
    file_.Close();
    return OpenFailed(path);
  }
  fileLength_ = image_.size();
  inPlace_ = false;
  if (image_.size() <= kFirstBlock + kHeadSize) {
    // Too short to hold any block (not a file of ours): nothing to keep, so start it
    // afresh rather than write blocks into a file without a signature.
    image_ = EmptyContainer();
    base_ = image_.size();
    return true;
  }
  // A file that is not sound is kept whole and rewritten with a new check word, as every
  // writer of the container has always done with one.
  const SoundView view = FindSoundView(image_.data(), image_.size());
  if (view.sound) {
    ApplySoundView(image_, view);
    // A block cut back to the recorded length gets that length back on the disk too,
    // whatever the edit adds: a new block after it would otherwise lie inside it.
    lastLengthChanged_ = view.cutBlock != 0;
    BlockScanner scan(image_.data(), image_.size());
    BlockHead h;
    while (scan.Next(h)) lastBlock_ = h.pos;
    // Bytes after the last block inside the sound part would be overwritten by a new
    // block: only a file whose blocks run exactly to its end is added to in place. Only a
    // data block may grow: readers cut back no other.
    inPlace_ = scan.End() == image_.size();
    const bool growable = inPlace_ && lastBlock_ >= kEmptyContainerSize && image_[lastBlock_] == kTagSamples &&
                          image_[lastBlock_ + 1] != kSubFill;
    if (!growable) lastBlock_ = 0;
    // What the file goes back to should the append not finish.
    std::memcpy(oldHead_, image_.data(), sizeof oldHead_);
    oldLastLength_ = lastBlock_ ? GetU16(&image_[lastBlock_ + 2]) : 0;
  }
  base_ = image_.size();
  return true;
}

bool ContainerEdit::OpenWhole(const std::string& path, bool createMissing) {
  wholePath_ = path;
  CTextFile f;
  int cause = kCauseNone;
  if (f.File::Open(path, kOpenRead, &cause)) {
    if (!LoadFile(f, image_, true)) return OpenFailed(path);
  } else if (createMissing && cause == kCauseFileNotFound && !PathExists(path)) {
    image_.clear();
  } else if (!f.OpenWithRetry(path, kOpenRead) || !LoadFile(f, image_, true)) {
    return OpenFailed(path);
  }
  if (image_.size() <= kFirstBlock + kHeadSize) image_ = EmptyContainer();
  // The bytes of an append that did not finish are no part of the file; a file that is
  // not sound is kept whole.
  TakeSoundView(image_);
  return true;
}

bool ContainerEdit::WriteAt(size_t pos, const void* data, size_t n) {
  if (n == 0) return true;
  if (wholePath_.empty() && pos < base_) {
    // Of the bytes a reader of the old head relies on, an in-place append may change only
    // the length of the last block (readers cut it back to the old recorded length).
    if (lastBlock_ != 0 && pos == lastBlock_ + 2 && n == 2)
      lastLengthChanged_ = true;
    else
      otherChange_ = true;
  }
  if (pos + n > image_.size()) image_.resize(pos + n, 0);
  std::memcpy(&image_[pos], data, n);
  return true;
}

bool ContainerEdit::WriteBlock(size_t pos, uint8_t tag, uint8_t sub, const void* data, uint32_t n) {
  if (n > kMaxBlockPayload) return false;
  uint8_t head[kHeadSize] = {tag, sub, 0, 0};
  PutU16(head + 2, uint16_t(n + kHeadSize));
  return WriteAt(pos, head, kHeadSize) && (n == 0 || WriteAt(pos + kHeadSize, data, n));
}

size_t ContainerEdit::EndOfBlocks() const {
  BlockScanner scan(image_.data(), image_.size());
  BlockHead h;
  while (scan.Next(h)) {
  }
  return scan.End() > image_.size() ? image_.size() : scan.End();
}

bool ContainerEdit::Finish() {
  if (!wholePath_.empty()) {
    RenewCheck(image_);
    return ReplaceDurably(wholePath_, image_.data(), image_.size());
  }
  if (!file_.IsOpen()) return OpenFailed(path_);
  bool ok;
  if (!inPlace_ || otherChange_) {
    RenewCheck(image_);
    ok = ReplaceDurably(path_, image_.data(), image_.size());
  } else {
    ok = FinishInPlace();
  }
  file_.Close();
  return ok;
}

bool ContainerEdit::FinishInPlace() {
  if (image_.size() == base_ && !lastLengthChanged_) return true;  // nothing added
  if (!StoreActive() && !SettleLeftStore()) return false;
  // The journal says what the file was before any byte of it changes, so that the start
  // after a cut can set it back: a file caught between the two syncs below fails its check.
  AppendMark mark;
  if (AppendMark::JournalInstalled()) {
    PendingAppend pending;
    pending.systemPath = file_.SystemPath();
    pending.oldLength = uint32_t(base_);
    pending.blockPos = lastLengthChanged_ ? uint32_t(lastBlock_) : 0;
    pending.blockLength = oldLastLength_;
    std::memcpy(pending.head, oldHead_, sizeof oldHead_);
    if (!mark.Begin(pending)) {
      // A store's entry that could not be set back, found in the journal: nothing is
      // written until it is.
      if (StoreLeft()) return false;
      // Without the journal the file is written whole beside its name and renamed over it.
      RenewCheck(image_);
      return ReplaceDurably(path_, image_.data(), image_.size());
    }
  }
  RenewCheck(image_);
  const int fd = file_.Fd();
  // The order is what keeps the old file readable until the new one is whole: the new
  // bytes (after cutting off those of an append that did not finish) and the raised
  // block length first, on the disk before the head that points at them is rewritten;
  // the head last, in one write, and synced before the append counts as done.
  bool ok = fileLength_ == base_ || ::ftruncate(fd, off_t(base_)) == 0;
  if (ok && image_.size() > base_) ok = WriteFullyAt(fd, int64_t(base_), &image_[base_], image_.size() - base_);
  if (ok && lastLengthChanged_) ok = WriteFullyAt(fd, int64_t(lastBlock_ + 2), &image_[lastBlock_ + 2], 2);
  // In a store the order does not matter: until the store is kept, which it is once every
  // file is on the disk, the start sets the file back whatever part of it got there.
  if (ok && !StoreActive()) ok = SyncFileData(fd) == 0;
  if (ok) ok = WriteFullyAt(fd, 0, image_.data(), kLengthOffset + 4);
  if (ok) ok = SyncFileData(fd) == 0;
  if (ok)
    mark.Done();
  else
    mark.Abandon();  // fails a store under way too
  return ok;
}

}  // namespace archive_detail

// --- Checks ---

uint32_t CArchiveFile::SumBytes(const uint8_t* data, size_t n) {
  uint32_t sum = 0;
  for (size_t i = kFirstBlock; i < n; ++i) sum += data[i];
  return sum;
}

uint32_t CArchiveFile::SumBytes(File& f, int64_t* length) {
  int64_t len = f.Length();
  if (length) *length = len;
  if (len <= int64_t(kFirstBlock)) return 0;
  int64_t saved = f.Tell();
  uint32_t sum = 0;
  bool ok = f.Seek(kFirstBlock, SEEK_SET) == int64_t(kFirstBlock);
  std::vector<uint8_t> buf(kChunk);
  for (int64_t left = len - int64_t(kFirstBlock); ok && left > 0;) {
    size_t n = size_t(std::min<int64_t>(left, int64_t(kChunk)));
    ok = ReadFully(f, buf.data(), n);
    if (!ok) break;
    for (size_t i = 0; i < n; ++i) sum += buf[i];
    left -= int64_t(n);
  }
  if (saved >= 0) f.Seek(saved, SEEK_SET);
  return ok ? sum : 0;
}

void CArchiveFile::UpdateCheck(File& f) {
  int64_t saved = f.Tell();
  int64_t length = f.Length();
  uint8_t head[kHeadSize];
  if (f.Seek(kFirstBlock, SEEK_SET) == int64_t(kFirstBlock) && ReadFully(f, head, kHeadSize) &&
      head[0] == kTagSignature) {
    uint8_t len[4];
    PutU32(len, uint32_t(length));
    if (f.Seek(kLengthOffset, SEEK_SET) == int64_t(kLengthOffset)) f.Write(len, 4);
  }
  uint8_t sum[4];
  PutU32(sum, SumBytes(f, nullptr));
  if (f.Seek(0, SEEK_SET) == 0) f.Write(sum, 4);
  if (saved >= 0) f.Seek(saved, SEEK_SET);
}

int CArchiveFile::VerifyBytes(const uint8_t* data, size_t n) {
  if (n < 4 || GetU32(data) != SumBytes(data, n)) return kVerifyBadCheck;
  if (n <= kFirstBlock || data[kFirstBlock] != kTagSignature) return kVerifyNoSignature;
  if (n < kLengthOffset + 4 || GetU32(data + kLengthOffset) != n) return kVerifyBadLength;
  return kVerifyOk;
}

int CArchiveFile::VerifyFile(File& f) {
  int64_t saved = f.Tell();
  int64_t length = 0;
  uint32_t sum = SumBytes(f, &length);
  uint8_t head[12] = {};
  size_t have = size_t(std::min<int64_t>(std::max<int64_t>(length, 0), 12));
  bool ok = f.Seek(0, SEEK_SET) == 0 && ReadFully(f, head, have);
  if (saved >= 0) f.Seek(saved, SEEK_SET);
  if (!ok || have < 4 || GetU32(head) != sum) return kVerifyBadCheck;
  if (have <= kFirstBlock || head[kFirstBlock] != kTagSignature) return kVerifyNoSignature;
  if (have < 12 || int64_t(GetU32(head + kLengthOffset)) != length) return kVerifyBadLength;
  return kVerifyOk;
}

int CArchiveFile::CreateFile(CTextFile& f, const std::string& path) {
  f.Close();
  if (!f.OpenWithRetry(path, kOpenCreate)) return 0;
  // The empty container comes with its length and check word set: nothing to read back.
  std::vector<uint8_t> image = EmptyContainer();
  if (!f.Write(image.data(), image.size())) return 0;
  return 1;
}

bool CArchiveFile::FindBlock(File& f, uint8_t tag, uint8_t sub, uint32_t* payloadLength) {
  int64_t length = f.Length();
  int64_t pos = f.Tell();
  if (length < 0 || pos < 0) return false;
  uint8_t h[kHeadSize];
  while (length - pos >= int64_t(kHeadSize)) {
    if (f.Seek(pos, SEEK_SET) != pos || !ReadFully(f, h, kHeadSize)) break;
    uint32_t blockLength = GetU16(h + 2);
    if (blockLength <= kHeadSize || blockLength > length - pos) break;
    if (h[0] == tag && h[1] == sub) {
      f.Seek(pos, SEEK_SET);
      if (payloadLength) *payloadLength = blockLength - uint32_t(kHeadSize);
      return true;
    }
    pos += blockLength;
  }
  return false;
}

}  // namespace dh
