// Sample data over a series of continuation files (numbers 001 to 999): data blocks
// {0x22, kind} and fill blocks {0x22, 0xFF} that stand for samples without data.
#include <algorithm>
#include <cstring>
#include <limits>

#include "core/archive_file.h"
#include "core/archive_image.h"
#include "platform/bytes.h"

namespace dh {

using namespace archive_detail;

namespace {

// The most bytes a whole series can hold; a fill range beyond it is damage, not data.
constexpr uint64_t kMaxSeriesBytes = 999ull * 16 * kMaxSamplePayload;

// One run of samples in a file: the payload of a data block, or a fill range.
struct Piece {
  bool fill = false;
  size_t pos = 0;      // payload position of a data block
  uint64_t bytes = 0;  // payload bytes, or the fill's byte count
  BlockHead head;
};

class PieceScanner {
 public:
  PieceScanner(const uint8_t* image, size_t n, uint8_t kind, bool lenient = false)
      : image_(image), scan_(image, n, kFirstBlock, lenient), kind_(kind) {}
  bool Next(Piece& piece) {
    BlockHead h;
    while (scan_.Next(h)) {
      uint32_t fillBytes = 0;
      if (h.tag == kTagSamples && h.sub == kind_ && kind_ != kSubFill) {
        piece = Piece{false, h.PayloadPos(), h.Payload(), h};
        return true;
      }
      if (ReadFill(image_, h, kind_, &fillBytes)) {
        piece = Piece{true, 0, fillBytes, h};
        return true;
      }
    }
    return false;
  }

 private:
  const uint8_t* image_;
  BlockScanner scan_;
  uint8_t kind_;
};

bool LoadSound(const std::string& path, std::vector<uint8_t>& image) {
  return LoadPath(path, image) && TakeSoundView(image);
}

bool SampleSizeUsable(uint32_t size) { return size > 0 && size <= kMaxSamplePayload; }

// Reads a file's bytes at given places through a small window: a count walks from head to
// head and needs only the heads (and a fill block's few payload bytes), not the samples.
class HeadReader {
 public:
  HeadReader(const File& f, size_t n) : fd_(f.Fd()), n_(n) {}
  // The k bytes at pos (pos + k <= the length), or null when they cannot be read.
  const uint8_t* At(size_t pos, size_t k) {
    if (pos < start_ || pos + k > start_ + filled_) {
      filled_ = std::min(sizeof window_, n_ - pos);
      start_ = pos;
      if (!ReadFullyAt(fd_, int64_t(pos), window_, filled_)) {
        filled_ = 0;
        return nullptr;
      }
    }
    return window_ + (pos - start_);
  }

 private:
  int fd_;
  size_t n_;
  size_t start_ = 0;
  size_t filled_ = 0;
  uint8_t window_[4096];
};

// The payload bytes of a kind in one file of a series: data blocks and fill ranges, as
// PieceScanner finds them in lenient mode (a short head is stepped over). The bytes are
// those the file had when it was opened; false when it cannot be opened, is longer than a
// container may be, or a head it reaches cannot be read. Of a file that an append left
// unfinished only what the readers read is counted (the sound view); any other file is
// counted whole, unverified.
bool CountKindBytes(const std::string& path, uint8_t kind, int64_t* bytes) {
  *bytes = 0;
  CTextFile f;
  if (!f.OpenWithRetry(path, kOpenRead)) return false;
  const int64_t length = f.SizeAtOpen() >= 0 ? f.SizeAtOpen() : f.Length();
  if (length < 0 || uint64_t(length) > kMaxContainerBytes) return false;
  const size_t n = size_t(length);
  HeadReader reader(f, n);
  // The count reads heads only; the whole file is read and checked only when its head
  // and its length disagree in the way an unfinished append leaves them.
  size_t end = n, cut = 0;
  bool looked = false;
  auto lookForView = [&] {
    looked = true;
    std::vector<uint8_t> whole;
    if (ReadWholeFile(f, kMaxContainerBytes, whole) != kCauseNone || whole.size() != n) return;
    const SoundView view = FindSoundView(whole.data(), whole.size());
    if (!view.sound) return;
    end = view.end;
    cut = view.cutBlock;
  };
  if (n >= kLengthOffset + 4) {
    const uint8_t* h = reader.At(0, kLengthOffset + 4);
    if (!h) return false;
    if (h[kFirstBlock] == kTagSignature && GetU32(h + kLengthOffset) < n) lookForView();
  }
  int64_t total = 0;
  for (size_t pos = kFirstBlock; pos <= end && end - pos >= kHeadSize;) {
    const uint8_t* h = reader.At(pos, kHeadSize);
    if (!h) return false;
    uint32_t blockLength = GetU16(h + 2);
    if (blockLength <= kHeadSize) {
      pos += kHeadSize;
      continue;
    }
    if (blockLength > end - pos) {
      // A data block whose length was raised by an append that did not finish counts
      // up to the recorded length, as the readers take it.
      if (!looked && h[0] == kTagSamples && h[1] != kSubFill) {
        lookForView();
        h = reader.At(pos, kHeadSize);
        if (!h) return false;
      }
      if (pos != cut) break;
      blockLength = uint32_t(end - pos);
    }
    const uint8_t tag = h[0], sub = h[1];
    const uint32_t payload = blockLength - uint32_t(kHeadSize);
    if (tag == kTagSamples && sub == kind && kind != kSubFill) {
      total += payload;
    } else if (tag == kTagSamples && sub == kSubFill && payload >= kFillPayload) {
      const uint8_t* p = reader.At(pos + kHeadSize, kFillPayload);
      if (!p) return false;
      if (p[0] == kind) total += GetU32(p + 2);
    }
    pos += blockLength;
  }
  *bytes = total;
  return true;
}

}  // namespace

int CArchiveFile::GetKindSize(const std::string& firstPath, uint8_t kind, int64_t* byteTotal) {
  if (byteTotal) *byteTotal = 0;
  if (!FileExists(firstPath)) return -1;
  bool opened = false;
  int64_t total = 0;
  for (std::string path = firstPath; !path.empty() && FileExists(path); path = NextSeriesPath(path)) {
    int64_t bytes = 0;
    if (!CountKindBytes(path, kind, &bytes)) break;
    opened = true;
    total += bytes;
  }
  if (byteTotal) *byteTotal = total;
  if (!opened) return -1;
  return total > 0 ? 1 : 0;
}

int CArchiveFile::ReadSamples(const std::string& path, uint8_t kind, void* buffer, uint32_t size, int64_t first,
                              int64_t count, uint8_t fillByte) {
  // A negative first sample would address bytes before a block's payload.
  if (!buffer || !SampleSizeUsable(size) || first < 0 || count <= 0) return 0;
  count = std::min<int64_t>(count, std::numeric_limits<int>::max());
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t read = 0;
  for (std::string p = path; !p.empty() && read < count; p = NextSeriesPath(p)) {
    std::vector<uint8_t> image;
    if (!LoadSound(p, image)) break;
    PieceScanner scan(image.data(), image.size(), kind);
    Piece piece;
    while (read < count && scan.Next(piece)) {
      int64_t m = int64_t(piece.bytes / size);
      if (first >= m) {
        first -= m;
        continue;
      }
      int64_t n = std::min(count - read, m - first);
      uint8_t* dst = out + size_t(read) * size;
      if (piece.fill)
        std::memset(dst, fillByte, size_t(n) * size);
      else
        std::memcpy(dst, image.data() + piece.pos + size_t(first) * size, size_t(n) * size);
      read += n;
      first = 0;
    }
  }
  return int(read);
}

int CArchiveFile::ReadKind(const std::string& path, uint8_t kind, void* buffer, uint32_t size, int64_t count,
                           uint8_t fillByte) {
  if (!SampleSizeUsable(size) || count < 0) return 0;
  const uint64_t total = uint64_t(count) * size;
  if (total && !buffer) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint64_t read = 0;
  for (std::string p = path; read < total; p = NextSeriesPath(p)) {
    std::vector<uint8_t> image;
    if (p.empty() || !LoadSound(p, image)) return 0;
    PieceScanner scan(image.data(), image.size(), kind);
    Piece piece;
    while (read < total && scan.Next(piece)) {
      // A run larger than the room left ends the read, for fill ranges as for data.
      uint64_t n = piece.fill ? piece.bytes / size * size : piece.bytes;
      if (n > total - read) return 0;
      if (piece.fill) {
        std::memset(out + read, fillByte, size_t(n));
        read += n;
        continue;
      }
      std::memcpy(out + read, image.data() + piece.pos, size_t(n));
      read += n;
      break;  // one data block per file
    }
  }
  return 1;
}

int CArchiveFile::ReadAllBlocksOfKind(const std::string& path, uint8_t kind, std::vector<uint8_t>& out) {
  out.clear();
  for (std::string p = path; !p.empty(); p = NextSeriesPath(p)) {
    std::vector<uint8_t> image;
    if (!LoadPath(p, image)) break;
    if (!TakeSoundView(image)) {
      out.clear();
      return 0;
    }
    PieceScanner scan(image.data(), image.size(), kind);
    Piece piece;
    while (scan.Next(piece)) {
      if (piece.bytes > kMaxSeriesBytes - out.size()) {
        out.clear();
        return 0;
      }
      if (piece.fill)
        out.insert(out.end(), size_t(piece.bytes), uint8_t(0));
      else
        out.insert(out.end(), image.begin() + ptrdiff_t(piece.pos), image.begin() + ptrdiff_t(piece.pos + piece.bytes));
    }
  }
  return out.empty() ? 0 : 1;
}

namespace {

// Writes a new series from firstPath on (the first `fill` samples stood for by a fill
// block in the first file). Each file is written whole beside its name and renamed over
// it, durably, before the next one is begun: after a kill or a power cut a name holds its
// old file or the whole new one, and no later file of the series appears before the
// ones in front of it. The samples placed: count when every file was written.
int64_t WriteSeries(const std::string& firstPath, uint8_t kind, const uint8_t* data, uint32_t size, int64_t count,
                    int64_t fill) {
  const int64_t perBlock = kMaxSamplePayload / size;
  const int blocksPerFile = CArchiveFile::IsMultiBlockKind(kind) ? 16 : 1;
  int64_t remaining = std::max<int64_t>(count - fill, 0);
  const uint8_t* src = data + (remaining ? size_t(fill) * size : 0);
  int64_t placed = 0;
  std::string path = firstPath;
  std::vector<uint8_t> image;
  for (bool firstFile = true;; firstFile = false) {
    if (path.empty()) return placed;  // past file 999
    // The file's bytes built in one buffer: the empty container, then its blocks.
    ByteWriter blocks;
    blocks.bytes() = EmptyContainer();
    blocks.bytes().reserve(kEmptyContainerSize + kHeadSize + kFillPayload +
                           size_t(blocksPerFile) * (kHeadSize + size_t(std::min(remaining, perBlock)) * size));
    int64_t inFile = 0;
    if (firstFile && fill > 0) {
      blocks.U8(kTagSamples).U8(kSubFill).U16(uint16_t(kHeadSize + kFillPayload));
      blocks.U8(kind).U8(0).U32(uint32_t(fill * size));
      inFile += std::min(fill, count);
    }
    for (int b = 0; b < blocksPerFile && remaining > 0; ++b) {
      int64_t n = std::min(remaining, perBlock);
      size_t bytes = size_t(n) * size;
      blocks.U8(kTagSamples).U8(kind).U16(uint16_t(bytes + kHeadSize)).Bytes(src, bytes);
      src += bytes;
      remaining -= n;
      inFile += n;
    }
    RenewCheck(blocks.bytes());
    if (!ReplaceDurably(path, blocks.bytes().data(), blocks.bytes().size())) return placed;
    placed += inFile;
    if (remaining == 0) return placed;
    path = NextSeriesPath(path);
  }
}

}  // namespace

int CArchiveFile::WriteSampleBlocks(const std::string& firstPath, uint8_t kind, const void* data, uint32_t size,
                                    int64_t count, int64_t fillCount) {
  if (!SampleSizeUsable(size)) return 0;  // no whole sample would fit a block
  if (count <= 0) return 1;
  if (!data) return 0;
  const int64_t fill = std::max<int64_t>(fillCount, 0);
  if (uint64_t(fill) * size > std::numeric_limits<uint32_t>::max()) return 0;
  return WriteSeries(firstPath, kind, static_cast<const uint8_t*>(data), size, count, fill) == count ? 1 : 0;
}

int64_t CArchiveFile::AppendSamples(const std::string& folder, char archiveLetter, char kindLetter, int channel,
                                    int archiveNumber, uint8_t kind, const void* data, uint32_t size, int64_t count) {
  if (!data || !SampleSizeUsable(size) || count <= 0) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  // Archive number 0 stays 0000: 0001 would mix these files with logger number 1's.
  const std::string first = FormatChannelFileName(folder, archiveLetter, kindLetter, channel, archiveNumber);
  int highest = 0;
  FindHighestFileNumber(archiveLetter, kindLetter, folder, archiveNumber, channel, &highest);
  if (highest <= 0) return WriteSeries(first, kind, src, size, count, 0);

  const int64_t perBlock = kMaxSamplePayload / size;
  const int blocksPerFile = IsMultiBlockKind(kind) ? 16 : 1;
  ContainerEdit edit;
  if (edit.Open(SeriesPath(first, highest))) {
    int blocks = 0;
    BlockHead last;
    {
      BlockScanner scan(edit.Data(), edit.Size());
      BlockHead h;
      while (scan.Next(h)) {
        if (h.tag != kTagSamples || h.sub != kind || kind == kSubFill) continue;
        ++blocks;
        last = h;
        if (blocksPerFile == 1) break;
      }
    }
    // Extend the last block in place only when nothing follows it: bytes written after
    // its payload would otherwise overwrite the next block.
    const int64_t extension = blocks > 0 && last.End() == edit.Size() && last.Payload() < kMaxSamplePayload
                                  ? (kMaxSamplePayload - last.Payload()) / size
                                  : 0;
    // An append lands whole or not at all. It goes into this file when the file has room
    // for all of it, else whole into the next: split over two files, a kill between them
    // would leave part of it.
    if (count <= extension + int64_t(blocksPerFile - blocks) * perBlock) {
      int64_t written = 0;
      if (extension > 0) {
        const int64_t n = std::min(extension, count);
        const size_t bytes = size_t(n) * size;
        uint8_t length[2];
        PutU16(length, uint16_t(last.length + bytes));
        edit.WriteAt(last.End(), src, bytes);
        edit.WriteAt(last.pos + 2, length, 2);
        written += n;
      }
      for (; written < count; ++blocks) {
        const int64_t n = std::min(count - written, perBlock);
        if (!edit.WriteBlock(edit.EndOfBlocks(), kTagSamples, kind, src + size_t(written) * size,
                             uint32_t(size_t(n) * size)))
          return 0;
        written += n;
      }
      // The samples count only once the head that points at them is on the disk.
      return edit.Finish() ? count : 0;
    }
  }
  if (highest >= 999) return 0;
  return WriteSeries(SeriesPath(first, highest + 1), kind, src, size, count, 0);
}

int64_t CArchiveFile::WriteSamplesAt(const std::string& folder, char archiveLetter, char kindLetter, int channel,
                                     int archiveNumber, uint8_t kind, int64_t firstSample, const void* data,
                                     uint32_t size, int64_t count) {
  if (firstSample < 0 || count <= 0 || !data || !SampleSizeUsable(size)) return 0;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  int64_t first = firstSample;
  int64_t done = 0;
  std::string path = FormatChannelFileName(folder, archiveLetter, kindLetter, channel, archiveNumber);
  for (; !path.empty() && done < count; path = NextSeriesPath(path)) {
    if (!FileExists(path)) break;
    // Samples overwritten in place change bytes that readers of the file rely on: the
    // file is rewritten whole, so a kill leaves it as it was or with all of them.
    ContainerEdit edit;
    if (!edit.OpenWhole(path, false)) return done;
    const int64_t doneBefore = done;
    bool changed = false;
    PieceScanner scan(edit.Data(), edit.Size(), kind);
    Piece piece;
    while (done < count && scan.Next(piece)) {
      int64_t m = int64_t(piece.bytes / size);
      if (first >= m) {
        first -= m;
        continue;
      }
      int64_t n = std::min(count - done, m - first);
      // Samples that fall on a fill range carry no data: passed over but counted.
      if (!piece.fill) {
        edit.WriteAt(piece.pos + size_t(first) * size, src + size_t(done) * size, size_t(n) * size);
        changed = true;
      }
      done += n;
      first = 0;
    }
    if (changed && !edit.Finish()) return doneBefore;
  }
  if (done < count)
    done += AppendSamples(folder, archiveLetter, kindLetter, channel, archiveNumber, kind, src + size_t(done) * size,
                          size, count - done);
  return done;
}

}  // namespace dh
