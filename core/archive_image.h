// Inside the archive container: the block scanner and the in-memory image of an open
// container file. Every operation reads the whole file once (container files are small:
// a sample file holds at most about a megabyte), scans the copy, changes the copy and
// writes the changes when it is done, so the check word is renewed from the copy.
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

// What readers take of a file's bytes. An append writes its new bytes past the length the
// head records and rewrites the head last, so the recorded length and the check word over
// the bytes up to it stay the file as it was until the append is done: bytes past the
// recorded length are an append that did not finish and are not read. An append that
// extends the last data block in place may have raised that block's length before the head
// was rewritten; such a block is taken as ending at the recorded length, and its length
// field counts in the check word with that value. A finished file (recorded length = file
// length) is judged exactly as VerifyBytes judges it.
struct SoundView {
  bool sound = false;
  size_t end = 0;       // the recorded length
  size_t cutBlock = 0;  // head of the data block cut back to end; 0 when none
};
SoundView FindSoundView(const uint8_t* data, size_t n);
// Cuts an image (the bytes the view was found in) to the view.
void ApplySoundView(std::vector<uint8_t>& image, const SoundView& view);
// Cuts the image to its sound view and gives true; leaves it as it is when none is sound.
bool TakeSoundView(std::vector<uint8_t>& image);

// An open container file and its bytes, edited together. The bytes live in one scratch
// buffer that successive edits reuse (an edit begun while another is open has its own).
// Changes go to the image only; Finish writes them so that a kill or a power cut at any
// moment leaves the file as it was or as the edit made it, never a mix.
class ContainerEdit {
 public:
  ContainerEdit();
  ~ContainerEdit();
  ContainerEdit(const ContainerEdit&) = delete;
  ContainerEdit& operator=(const ContainerEdit&) = delete;

  // Opens an existing file for appending and loads what readers would read of it (the
  // bytes of an unfinished append dropped). When the edit only adds bytes at the end and
  // raises the length of the last block, Finish writes them in place; any other change,
  // and any file that is not sound, is rewritten whole as OpenWhole does.
  bool Open(const std::string& path);
  // Loads the file for a rewrite as a whole: Finish writes the image beside the file and
  // renames it over. A missing file starts as the empty container when createMissing,
  // else fails.
  bool OpenWhole(const std::string& path, bool createMissing);
  std::vector<uint8_t>& Image() { return image_; }
  const uint8_t* Data() const { return image_.data(); }
  size_t Size() const { return image_.size(); }
  bool WriteAt(size_t pos, const void* data, size_t n);
  bool WriteBlock(size_t pos, uint8_t tag, uint8_t sub, const void* data, uint32_t n);
  bool MarkDeleted(size_t headPos) { return WriteAt(headPos, &kTagDeleted, 1); }
  // The end of the block list.
  size_t EndOfBlocks() const;
  // Renews the recorded length and the check word and writes the changes durably: true
  // only when everything reached the disk. After false the file is as it was or as the
  // edit made it (a failed sync cannot say which).
  bool Finish();
  void Close() { file_.Close(); }

 private:
  bool FinishInPlace();
  bool RewriteWhole(const std::string& path);

  CTextFile file_;
  std::vector<uint8_t> own_;
  bool borrowed_ = false;
  std::vector<uint8_t>& image_;
  std::string wholePath_;   // set in whole mode: the file Finish replaces
  std::string path_;        // the file opened for appending
  bool inPlace_ = false;    // the loaded view may be extended in place
  size_t fileLength_ = 0;   // the file's length when loaded
  size_t base_ = 0;         // the end of the loaded view: bytes from here on are new
  size_t lastBlock_ = 0;    // head of the view's last block (the one that may grow)
  bool lastLengthChanged_ = false;
  bool otherChange_ = false;  // a change before base_ other than the last block's length
  uint8_t oldHead_[12] = {};  // the file's head when loaded
  uint16_t oldLastLength_ = 0;  // the last block's length in the loaded view
};

// The bytes of an empty container.
std::vector<uint8_t> EmptyContainer();
// The check word and recorded length renewed on an image (as UpdateCheck does on a file).
void RenewCheck(std::vector<uint8_t>& image);
// Writes a file of these bytes as one step: beside it, synced, renamed over it, and the
// folder synced, so after a kill or a power cut the name holds the old bytes or these.
bool ReplaceDurably(const std::string& path, const uint8_t* data, size_t n);

}  // namespace dh::archive_detail
