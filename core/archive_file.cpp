// The container's checks, its creation and the shared scanning and editing machinery.
#include "core/archive_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/archive_image.h"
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

namespace {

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

bool ContainerEdit::Open(const std::string& path, bool createMissing) {
  bool justOpened = true;
  if (!file_.OpenWithRetry(path, kOpenReadWrite)) {
    if (!createMissing || !CArchiveFile::CreateFile(file_, path)) return false;
    justOpened = false;
  }
  if (!LoadFile(file_, image_, justOpened)) {
    file_.Close();
    return false;
  }
  if (image_.size() <= kFirstBlock + kHeadSize) {
    // Too short to hold any block (a create that went no further): nothing to keep, so
    // start it afresh rather than write blocks into a file without a signature.
    std::vector<uint8_t> empty = EmptyContainer();
    if (!WriteAt(0, empty.data(), empty.size())) {
      file_.Close();
      return false;
    }
  }
  return true;
}

bool ContainerEdit::OpenWhole(const std::string& path, bool createMissing) {
  wholePath_ = path;
  CTextFile f;
  int cause = kCauseNone;
  if (f.File::Open(path, kOpenRead, &cause)) {
    if (!LoadFile(f, image_, true)) return false;
  } else if (createMissing && cause == kCauseFileNotFound && !PathExists(path)) {
    image_.clear();
  } else if (!f.OpenWithRetry(path, kOpenRead) || !LoadFile(f, image_, true)) {
    return false;
  }
  if (image_.size() <= kFirstBlock + kHeadSize) image_ = EmptyContainer();
  return true;
}

bool ContainerEdit::WriteAt(size_t pos, const void* data, size_t n) {
  if (n == 0) return true;
  if (damaged_) return false;
  if (!wholePath_.empty()) {
    if (pos + n > image_.size()) image_.resize(pos + n, 0);
    std::memcpy(&image_[pos], data, n);
    return true;
  }
  if (file_.Seek(int64_t(pos), SEEK_SET) == int64_t(pos) && file_.Write(data, n)) {
    if (pos + n > image_.size()) image_.resize(pos + n, 0);
    std::memcpy(&image_[pos], data, n);
    return true;
  }
  // Part of it may have landed (a full disk): put back what the image holds there and cut
  // off what it does not, so the check word renewed from the image fits the file again.
  bool restored = pos + n <= image_.size() || file_.SetLength(int64_t(image_.size()));
  if (restored && pos < image_.size()) {
    const size_t back = std::min(n, image_.size() - pos);
    restored = file_.Seek(int64_t(pos), SEEK_SET) == int64_t(pos) && file_.Write(&image_[pos], back);
  }
  // What the file holds is no longer known: its check word is left as it is, so readers
  // see a damaged file rather than a sound check over bytes nobody wrote whole.
  if (!restored) damaged_ = true;
  return false;
}

bool ContainerEdit::WriteNearHead(size_t pos, const void* data, size_t n) {
  constexpr size_t kHeadWindow = 512;
  if (!wholePath_.empty()) return WriteAt(pos, data, n);
  if (damaged_ || pos + n > kHeadWindow || pos + n > image_.size()) return WriteAt(pos, data, n);
  std::memcpy(&image_[pos], data, n);
  headEnd_ = std::max(headEnd_, pos + n);
  return true;
}

bool ContainerEdit::WriteBlock(size_t pos, uint8_t tag, uint8_t sub, const void* data, uint32_t n) {
  if (n > kMaxBlockPayload) return false;
  uint8_t head[kHeadSize] = {tag, sub, 0, 0};
  PutU16(head + 2, uint16_t(n + kHeadSize));
  // One write for head and payload, so a failure cannot leave a head without its payload
  // in the image.
  std::vector<uint8_t> block(head, head + kHeadSize);
  if (n) block.insert(block.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  return WriteAt(pos, block.data(), block.size());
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
    // Temporary files of earlier rewrites that a kill left behind go first.
    RemoveStaleTemporaries(wholePath_);
    return ReplaceFileAtomic(wholePath_, image_.data(), image_.size());
  }
  bool ok = !damaged_;
  if (ok && image_.size() >= kFirstBlock) {
    RenewCheck(image_);
    size_t n = image_.size() >= kLengthOffset + 4 && image_[kFirstBlock] == kTagSignature ? kLengthOffset + 4 : 4;
    // Offsets 0..3 (the check) and, with a signature, 4..11 (4..7 are unchanged bytes),
    // with any change near the head left for this write.
    n = std::max(n, headEnd_);
    ok = file_.Seek(0, SEEK_SET) == 0 && file_.Write(image_.data(), n);
  }
  file_.Close();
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
