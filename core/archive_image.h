// Inside the archive container: the block scanner and the in-memory image of an open
// container file. Every operation reads the whole file once (container files are small:
// a sample file holds at most about a megabyte), scans the copy and writes its changes to
// the file and the copy together, so the check word is renewed from the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/archive_file.h"

namespace dh::archive_detail {

constexpr unsigned kOpenRead = OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary;
constexpr unsigned kOpenReadWrite = OpenFlag::kReadWrite | OpenFlag::kShareDenyNone | OpenFlag::kBinary;
constexpr unsigned kOpenCreate =
    OpenFlag::kCreate | OpenFlag::kReadWrite | OpenFlag::kShareDenyNone | OpenFlag::kBinary;

constexpr size_t kHeadSize = 4;
constexpr size_t kFirstBlock = 4;
constexpr size_t kLengthOffset = 8;
constexpr size_t kSignatureOffset = 12;
constexpr size_t kFillPayload = 6;  // {kind, reserved, u32 byte count}
static_assert(kSignatureOffset + sizeof(kContainerSignature) - 1 == kEmptyContainerSize);

struct BlockHead {
  size_t pos = 0;       // of the head
  uint8_t tag = 0;
  uint8_t sub = 0;
  uint32_t length = 0;  // whole block, head included
  uint32_t Payload() const { return length - uint32_t(kHeadSize); }
  size_t PayloadPos() const { return pos + kHeadSize; }
  size_t End() const { return pos + length; }
};

// Goes from head to head. A head that cannot be read in full, whose length is 4 or less,
// or whose block runs past the end of the bytes ends the scan. Lenient mode steps over a
// head of length 4 or less as an empty block instead (the sample counter reads on).
class BlockScanner {
 public:
  BlockScanner(const uint8_t* data, size_t n, size_t start = kFirstBlock, bool lenient = false)
      : data_(data), n_(n), pos_(start), lenient_(lenient) {}
  bool Next(BlockHead& head);
  // Where the scan stopped: the end of the block list.
  size_t End() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t n_;
  size_t pos_;
  bool lenient_;
};

// A fill block of the kind: the byte count it stands for.
bool ReadFill(const uint8_t* image, const BlockHead& head, uint8_t kind, uint32_t* byteCount);

// The whole of an open file; false when it cannot be read in full or is longer than
// kMaxContainerBytes. Right after the open, the length seen then serves.
bool LoadFile(File& f, std::vector<uint8_t>& image, bool justOpened = false);
// Opens and loads a file for reading; false when it cannot be opened or read.
bool LoadPath(const std::string& path, std::vector<uint8_t>& image);

// An open container file and its bytes, edited together. The bytes live in one scratch
// buffer that successive edits reuse (an edit begun while another is open has its own).
class ContainerEdit {
 public:
  ContainerEdit();
  ~ContainerEdit();
  ContainerEdit(const ContainerEdit&) = delete;
  ContainerEdit& operator=(const ContainerEdit&) = delete;

  // Opens read-write (optionally creating the file when that fails) and loads it. A file
  // of no bytes at all gets the empty container first.
  bool Open(const std::string& path, bool createMissing);
  // Loads the file for a rewrite as a whole: the changes stay in the image, and Finish
  // writes it beside the file and renames it over, so a kill or a full disk at any moment
  // leaves the old file or the new one, never a mix or a stale check word. A missing file
  // starts as the empty container when createMissing, else fails.
  bool OpenWhole(const std::string& path, bool createMissing);
  std::vector<uint8_t>& Image() { return image_; }
  const uint8_t* Data() const { return image_.data(); }
  size_t Size() const { return image_.size(); }
  bool WriteAt(size_t pos, const void* data, size_t n);
  // A change near the start of the file (a block length in the first block) that Finish
  // writes together with the check word, in one write; elsewhere the same as WriteAt.
  bool WriteNearHead(size_t pos, const void* data, size_t n);
  bool WriteBlock(size_t pos, uint8_t tag, uint8_t sub, const void* data, uint32_t n);
  bool MarkDeleted(size_t headPos) { return WriteAt(headPos, &kTagDeleted, 1); }
  // The end of the block list.
  size_t EndOfBlocks() const;
  // Renews the recorded length and the check word from the image; closes the file. False
  // when a write failed and the file could not be put back as the image has it (its check
  // word is then left alone).
  bool Finish();
  void Close() { file_.Close(); }

 private:
  CTextFile file_;
  std::vector<uint8_t> own_;
  bool borrowed_ = false;
  std::vector<uint8_t>& image_;
  std::string wholePath_;  // set in whole mode: the file Finish replaces
  size_t headEnd_ = 0;    // the image's bytes before this still to be written by Finish
  bool damaged_ = false;  // the file differs from the image in a way not known
};

// The bytes of an empty container.
std::vector<uint8_t> EmptyContainer();
// The check word and recorded length renewed on an image (as UpdateCheck does on a file).
void RenewCheck(std::vector<uint8_t>& image);

}  // namespace dh::archive_detail
