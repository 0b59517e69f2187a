// The archive container: a 32-bit byte sum, a signature block recording the file's
// length, then tagged blocks {tag, sub, u16 length incl. 4-byte head, payload}. Sample
// data of one channel runs over continuation files numbered 001 to 999.
// CArchiveFile keeps no state: every operation opens the file, works and closes it.
// Readers take a file as far as its recorded length when the check word holds over that
// much: bytes past it are an append that did not finish (see archive_image.h). The
// program's start sets such a file back so that it passes its check again
// (core/archive_journal.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/textfile.h"

namespace dh {

constexpr uint8_t kTagSignature = 0x81;
constexpr uint8_t kTagDeleted = 0xFF;
constexpr uint8_t kTagSamples = 0x22;
constexpr uint8_t kSubFill = 0xFF;
constexpr uint32_t kEmptyContainerSize = 35;
constexpr uint32_t kMaxBlockPayload = 65531;   // by the 16-bit length field
// Containers are read whole. Their blocks hold at most 64 KB; the largest container the
// suite writes, a sample file, holds 16 of them (about 1 MB), and field and record files
// are far smaller: a longer file is refused as no container of ours.
constexpr size_t kMaxContainerBytes = size_t(64) << 20;
constexpr uint32_t kMaxSamplePayload = 64000;  // what sample writers keep to
constexpr const char kContainerSignature[] = "MARVEK FOR WINDOWS V1.0";  // 23 characters

// VerifyFile results.
enum VerifyResult : int { kVerifyOk = 0, kVerifyBadLength = 1, kVerifyBadCheck = 2, kVerifyNoSignature = 3 };

// One field of a field list for ReadBlockList / WriteBlockList.
struct BlockDescriptor {
  uint8_t tag = 0;
  uint8_t sub = 0;
  void* buffer = nullptr;  // read into, or written from
  uint32_t size = 0;       // element size
  uint32_t count = 0;      // elements: the field is size * count bytes
  uint32_t found = 0;      // bytes read by ReadBlockList, 0 when none
};

class CArchiveFile {
 public:
  CArchiveFile() = default;
  virtual ~CArchiveFile() = default;

  // Called by ForEachBlock for each block when no callback is given.
  virtual void OnBlock(const uint8_t* payload, uint32_t headPosition) {}

  // --- Checks (on an open file) ---
  static uint32_t SumBytes(File& f, int64_t* length);
  static void UpdateCheck(File& f);
  static int VerifyFile(File& f);
  // The same checks on bytes in memory.
  static uint32_t SumBytes(const uint8_t* data, size_t n);
  static int VerifyBytes(const uint8_t* data, size_t n);

  // --- Block operations ---
  // From the current position, moves to the next block with tag and sub and leaves the
  // file at its head.
  static bool FindBlock(File& f, uint8_t tag, uint8_t sub, uint32_t* payloadLength);
  // Bytes read (0 when none): the first block with tag/sub whose payload fits size*count.
  uint32_t ReadBlock(const std::string& path, uint8_t tag, uint8_t sub, void* buffer, uint32_t size,
                     uint32_t count, bool verify);
  using BlockCallback = std::function<void(const uint8_t* payload, uint32_t length)>;
  void ForEachBlock(const std::string& path, uint8_t tag, uint8_t sub, void* buffer, uint32_t size,
                    uint32_t count, const BlockCallback& callback);
  // The block writers below rewrite the file whole (beside it, then renamed over it).
  // 1 written, 0 the file could not be created or written, or the payload is too long for
  // a block (over kMaxBlockPayload: refused, never wrapped). A payload of 0 bytes is not
  // written (its head would end every scan); with replace the old blocks are still given up.
  int WriteBlock(const std::string& path, uint8_t tag, uint8_t sub, const void* data, uint32_t size,
                 uint32_t count, bool replace);
  // 0 sound (whether or not every descriptor was found), -1 missing, short or unsound.
  int ReadBlockList(const std::string& path, std::vector<BlockDescriptor>& list);
  static int ReadBlockListFromMemory(const uint8_t* data, size_t n, std::vector<BlockDescriptor>& list);
  // The list's blocks in order, then the `appended` blocks (never replacing), in one
  // rewrite of the file: it is the old file or the new one after any kill or full disk.
  int WriteBlockList(const std::string& path, const std::vector<BlockDescriptor>& list, bool replace,
                     const std::vector<BlockDescriptor>* appended = nullptr);
  bool HasRecordWithKey(const std::string& path, uint8_t tag, uint8_t sub, const void* key, uint32_t size,
                        uint32_t keyLength, uint32_t count);
  int ReplaceRecordByKey(const std::string& path, uint8_t tag, uint8_t sub, const void* data, const void* key,
                         uint32_t size, uint32_t keyLength, uint32_t count);
  void DeleteRecordByKey(const std::string& path, uint8_t tag, uint8_t sub, const void* key, uint32_t size,
                         uint32_t keyLength, uint32_t count);
  // Creates or truncates the file and writes an empty container; the file stays open.
  static int CreateFile(CTextFile& f, const std::string& path);

  // --- Sample operations (positions and counts in samples) ---
  int GetKindSize(const std::string& firstPath, uint8_t kind, int64_t* byteTotal);
  int ReadSamples(const std::string& path, uint8_t kind, void* buffer, uint32_t size, int64_t first,
                  int64_t count, uint8_t fillByte);
  int ReadKind(const std::string& path, uint8_t kind, void* buffer, uint32_t size, int64_t count,
               uint8_t fillByte);
  int ReadAllBlocksOfKind(const std::string& path, uint8_t kind, std::vector<uint8_t>& out);
  // Each file of the new series is written beside its name and renamed over it, durably,
  // before the next one is begun.
  int WriteSampleBlocks(const std::string& firstPath, uint8_t kind, const void* data, uint32_t size,
                        int64_t count, int64_t fillCount);
  // Archive number 0 is kept as 0000 in the file names, as everywhere else. The samples
  // are on the disk when it returns count; after a kill or a power cut the series holds
  // all of them or none (an append too large for one file: the files written whole so far).
  int64_t AppendSamples(const std::string& folder, char archiveLetter, char kindLetter, int channel,
                        int archiveNumber, uint8_t kind, const void* data, uint32_t size, int64_t count);
  int64_t WriteSamplesAt(const std::string& folder, char archiveLetter, char kindLetter, int channel,
                         int archiveNumber, uint8_t kind, int64_t firstSample, const void* data,
                         uint32_t size, int64_t count);

  static uint32_t GetMaxBlockPayload() { return kMaxSamplePayload; }
  static bool IsMultiBlockKind(uint8_t kind) { return (kind >= 81 && kind <= 88) || (kind >= 113 && kind <= 117); }
};

// The path of the next file of a series (the 3-digit number seven characters before the
// end raised by one); empty after 999 or when the path is too short.
std::string NextSeriesPath(const std::string& path);
// The series path with file number n (1..999).
std::string SeriesPath(const std::string& path, int n);

// "%s\%c%04d%03d.%02d%c" with file number 001. Archive number 0 is written as 0000.
std::string FormatChannelFileName(const std::string& folder, char archiveLetter, char kindLetter, int channel,
                                  int archiveNumber);
// The archive number in a channel file path, -1 when the path is too short or none stands there.
int ParseLoggerNumber(const std::string& path);
void FindChannelsOfLatestLogger(char archiveLetter, const std::string& folder, int* archiveNumber,
                                uint8_t* channelFlags, int channelCount);
void FindChannelsOfLatestLoggerAny(char archiveLetter, const std::string& folder, int* archiveNumber,
                                   uint8_t* channelFlags, int channelCount);
void FindHighestLoggerNumber(char archiveLetter, const std::string& folder, int* number, int channel);
void FindHighestFileNumber(char archiveLetter, char kindLetter, const std::string& folder, int archiveNumber,
                           int channel, int* number);
void DeleteLoggerDataFiles(char archiveLetter, const std::string& folder, int archiveNumber);

}  // namespace dh
