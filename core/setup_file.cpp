// The setup file and its header companion: the setup record as eight tag-80 blocks, the
// header record as one tag-1 block.
#include "core/setup_file.h"

#include <array>
#include <vector>

#include "core/archive_file.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record_env.h"
#include "core/textfile.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace dh {

namespace {

constexpr int kBlockCount = 8;
constexpr size_t kDialLinesBytes = srec::kDialLineSize * srec::kPhoneCount;  // 128
constexpr size_t kSlotEntryBytes = 4;
constexpr size_t kSlotBlockBytes = kSlotEntryBytes * srec::kSlotCount;  // 96
constexpr size_t kJobBlock2Bytes = 50;  // record bytes 9..58
constexpr size_t kMaxPhoneDigits = srec::kDialLineSize - 4;  // "ATD" and the carriage return
// A phone field of 29 bytes holds 28 digits and its terminating zero, and a 32-byte dial line
// holds 28 digits beside "ATD" and the carriage return. The longest number the record can end
// properly is therefore never cut.
static_assert(kMaxPhoneDigits == srec::kPhoneSize - 1);

// Sub, payload, and where it lies in the record (kNone: built, not copied).
struct SetupBlock {
  uint8_t sub;
  uint32_t size;
  size_t recordAt;
};
// Marks a payload that has no single place in the record. It must not be used as an offset, so
// both the writer and the reader branch on subs 1 and 2 before they touch recordAt.
constexpr size_t kBuilt = SIZE_MAX;
// In the order written.
constexpr std::array<SetupBlock, kBlockCount> kBlocks = {{
    {1, uint32_t(kDialLinesBytes), kBuilt},
    {2, uint32_t(kSlotBlockBytes), kBuilt},
    {3, uint32_t(srec::kWindowSize), srec::kMainWindow},
    {255, 9, srec::kPendingJobs},
    {4, uint32_t(srec::kWindowSize * srec::kWindowCount), srec::kWindows},
    {254, uint32_t(kJobBlock2Bytes), srec::kPendingBlock},
    {5, uint32_t(srec::kBlock5Size), srec::kBlock5},
    {6, uint32_t(srec::kBlock6Size), srec::kBlock6},
}};
// Sub 254 takes in the int16 at 57 as well: 9 + 50 = 59, where the phone numbers start. On
// reading, the dial lines are taken first, so a longer block here would overwrite the first
// number.
static_assert(srec::kPendingBlock + kJobBlock2Bytes == srec::kPhones);

// Type 83 is listed here although HeaderSpecForWriting has no header for it, so it gets a setup
// file and no header file.
bool WritesSetupFile(int type) {
  switch (type) {
    case 10: case 12: case 13: case 50: case 51: case 52: case 60: case 62: case 63: case 65: case 67: case 68:
    case 69: case 72: case 82: case 83: case 84:
      return true;
    default:
      return false;
  }
}

// Only a number made of dial characters reaches a dial line: anything else (a carriage
// return, an AT command) would be sent on to the logger as part of its dialling.
std::string DialableOrEmpty(const std::string& number) { return IsDialString(number) ? number : std::string(); }

// Gives each number its own zero-filled 32-byte line. "0123" becomes "ATD0123" and a carriage
// return, 8 bytes with 24 zeros after them; an empty or refused number still leaves "ATD" and the
// carriage return.
std::vector<uint8_t> BuildDialLines(const ByteRecord& setup) {
  std::vector<uint8_t> lines(kDialLinesBytes, 0);
  for (int k = 0; k < srec::kPhoneCount; ++k) {
    std::string number =
        DialableOrEmpty(setup.Text(srec::kPhones + srec::kPhoneSize * size_t(k), srec::kPhoneSize));
    // A number that fills its field with no terminating zero would push "ATD" + number +
    // carriage return past its 32-byte line.
    if (number.size() > kMaxPhoneDigits) number.resize(kMaxPhoneDigits);
    const std::string line = "ATD" + number + "\r";
    std::copy(line.begin(), line.end(), lines.begin() + std::ptrdiff_t(srec::kDialLineSize * size_t(k)));
  }
  return lines;
}

// Reorders each slot from the record's {byte 0, channel, kind} to {kind + 1 as 16 bits, byte 0,
// channel}. The default kind 4 is stored as 5. ReadSlotEntries must stay the exact inverse.
std::vector<uint8_t> BuildSlotEntries(const ByteRecord& setup) {
  std::vector<uint8_t> out(kSlotBlockBytes, 0);
  for (int k = 0; k < srec::kSlotCount; ++k) {
    const size_t at = srec::kSlots + srec::kSlotSize * size_t(k);
    uint8_t* e = out.data() + kSlotEntryBytes * size_t(k);
    PutU16(e, uint16_t(setup.U8(at + 2) + 1));
    e[2] = setup.U8(at);
    e[3] = setup.U8(at + 1);
  }
  return out;
}

void ReadDialLines(const uint8_t* lines, ByteRecord& setup) {
  for (int k = 0; k < srec::kPhoneCount; ++k) {
    const uint8_t* line = lines + srec::kDialLineSize * size_t(k);
    // The search starts at 3, behind the "ATD", so 0 is free to mean that no carriage return was
    // found, which reads as an empty number. The last carriage return ends the number; at index 31
    // that gives 28 characters, which still fit the 29-byte field.
    size_t cr = 0;
    for (size_t i = 3; i < srec::kDialLineSize; ++i)
      if (line[i] == '\r') cr = i;
    const std::string number = cr ? std::string(reinterpret_cast<const char*>(line) + 3, cr - 3) : std::string();
    setup.SetText(srec::kPhones + srec::kPhoneSize * size_t(k), srec::kPhoneSize, DialableOrEmpty(number));
  }
}

void ReadSlotEntries(const uint8_t* entries, ByteRecord& setup) {
  for (int k = 0; k < srec::kSlotCount; ++k) {
    const uint8_t* e = entries + kSlotEntryBytes * size_t(k);
    const size_t at = srec::kSlots + srec::kSlotSize * size_t(k);
    const uint16_t kind = uint16_t(GetU16(e) - 1);  // a stored 0 wraps and reads as 4
    setup.SetU8(at, e[2]);
    setup.SetU8(at + 1, e[3]);
    // Keeps the kind within 0 to 4: a stored 3 gives 2, while a stored 9 gives 8 and becomes 4,
    // the kind an unset slot has by default.
    setup.SetU8(at + 2, kind > 4 ? 4 : uint8_t(kind));
  }
}

std::string LoggerFolderOf(const std::string& identity) { return GetLoggerPathPrefix(identity); }

// The logger folder is made on demand, and only inside the data folder.
void MakeLoggerFolder(const std::string& folder) {
  if (folder.empty() || IsFolder(folder)) return;
  const std::string data = ConfiguredDataFolder();
  if (!data.empty() && !PathIsUnder(folder, data)) return;
  // CreatePath may respell the path it is given, so it gets a copy. Its result is not used here.
  std::string path = folder;
  CreatePath(path);
}

// The identity that the logger types carry inside their own header.
void StampIdentity(ByteRecord& header, const std::string& identity, int loggerType) {
  const CLoggerIdCodec codec;
  std::string part1, part2;
  codec.SplitId(identity, part1, part2);
  if (loggerType == 50) {
    const std::string rec = codec.MakeIdRecord(part1, part2, ConfiguredIdSpelling());
    header.CopyIn(14, rec.data(), rec.size() < 8 ? rec.size() : 8);
  } else if (loggerType == 51 || loggerType == 52) {
    // The top bit of the first word is not part of the identity and must survive the stamping:
    // 0x8005 with the new number 7 becomes 0x8007.
    const uint16_t keep = header.U16(0) & 0x8000;
    header.SetU16(0, uint16_t(keep | codec.PartsToNumber(part1, part2)));
  }
}

// Chooses by sub and not by size, because subs 56 and 63 both have 426 bytes. The chosen function
// replaces the whole record, whatever size the caller passed in.
void BuildDefaultHeader(const HeaderSpec& spec, ByteRecord& header, const std::string& identity) {
  std::string part1, part2;
  CLoggerIdCodec().SplitId(identity, part1, part2);
  switch (spec.sub) {
    case 1: InitHeader74(header, part1, part2); break;
    case 3: InitHeader184(header, part1, part2); break;
    case 61: InitHeader384(header, part1, part2); break;
    case 56: InitHeader426(header, part1, part2); break;
    case 63: InitHeader426Type63(header, part1, part2); break;
    default: break;
  }
}

// The offsets are places where the matching InitHeader function puts its evening times; the time
// that function takes from now is left alone. A new header layout needs its offsets added here.
void FixHeaderDates(const HeaderSpec& spec, ByteRecord& header) {
  auto fix = [&header](size_t at) {
    if (header.Fits(at, 6)) FixPackedDate(header.data() + at);
  };
  switch (spec.sub) {
    case 1: fix(38); fix(52); break;
    case 3: fix(6); fix(0); break;
    case 56: fix(8); fix(2); fix(14); break;
    case 61:
      fix(8);
      fix(2);
      // Three zero bytes are replaced by 0, 15, 0, the values InitHeader384 puts at the same
      // place. If one of them is set, all three stay as read.
      if (header.U8(14) == 0 && header.U8(15) == 0 && header.U8(16) == 0) header.SetU8(15, 15);
      break;
    case 63: fix(8); fix(2); break;
    default: break;
  }
}

}  // namespace

std::string GetSetupFilePath(const std::string& identity) {
  return MakeSetupFilePath(LoggerFolderOf(identity), identity);
}

std::string GetHeaderFilePath(const std::string& identity) { return MakeHourFileName(GetSetupFilePath(identity)); }

// Starts from a new record, so nothing of the caller's former contents remains.
// ReadLoggerSetupFile relies on this for each block it cannot take from the file.
void InitLoggerSetupRecord(ByteRecord& s) {
  s = ByteRecord(srec::kSize);
  s.SetU8(srec::kPendingJobs, 1);
  for (int k = 0; k < srec::kSlotCount; ++k) {
    const size_t at = srec::kSlots + srec::kSlotSize * size_t(k);
    // Slots are numbered from 1, so the 24 slots start out with channels 1 to 24 in order.
    s.SetU8(at + 1, uint8_t(k + 1));
    s.SetU8(at + 2, 4);
  }
  // Every power window disabled, 00:00 to 01:00.
  s.SetU8(srec::kMainWindow + 5, 1);
  for (int k = 0; k < srec::kWindowCount; ++k) s.SetU8(srec::kWindows + srec::kWindowSize * size_t(k) + 5, 1);
  // No entry of kBlocks covers bytes 829 to 831. They are not written to the file, and after a
  // read they hold this 255 again.
  for (size_t i = 0; i < 3; ++i) s.SetU8(srec::kUnstored + i, 255);
  // Offsets 912 and 913 lie inside block 5, and 1602 to 1605 inside block 6, so these values last
  // only until a complete block of that sub is read over them.
  s.SetU8(912, 255);
  s.SetU8(913, 255);
  s.SetU8(1602, 1);
  s.SetU8(1603, 1);
  s.SetU8(1604, 255);
  s.SetU8(1605, 0);
}

// The two files are written independently: a failed or too short setup record makes the result
// false, but the header is still tried.
bool WriteLoggerSetupFile(const ByteRecord* setup, const std::string& identity, int loggerType, ByteRecord* header) {
  if (!WritesSetupFile(loggerType)) return true;
  const std::string folder = LoggerFolderOf(identity);
  const std::string path = MakeSetupFilePath(folder, identity);
  bool ok = true;
  if (setup || header) MakeLoggerFolder(folder);
  // The blocks are taken from fixed offsets up to byte 1876, so a shorter record would be read
  // past its end.
  if (setup && setup->size() >= srec::kSize) {
    const std::vector<uint8_t> dial = BuildDialLines(*setup);
    const std::vector<uint8_t> slots = BuildSlotEntries(*setup);
    ByteRecord copy = *setup;  // the writer takes non-const buffers
    std::vector<BlockDescriptor> list;
    for (const SetupBlock& b : kBlocks) {
      void* data = b.sub == 1 ? const_cast<uint8_t*>(dial.data())
                   : b.sub == 2 ? const_cast<uint8_t*>(slots.data())
                                : copy.data() + b.recordAt;
      // The descriptor holds a bare pointer, so dial, slots and copy must live until
      // WriteBlockList has returned.
      list.push_back({kSetupTag, b.sub, data, b.size, 1, 0});
    }
    CArchiveFile file;
    ok = file.WriteBlockList(path, list, true) == 1;
  } else if (setup) {
    ok = false;
  }
  const HeaderSpec spec = HeaderSpecForWriting(loggerType);
  if (header && spec.sub != 0) {
    // Checked before the identity is stamped, so a header that is too short is left unchanged. The
    // setup file may already have been written by then.
    if (header->size() < spec.size) return false;
    StampIdentity(*header, identity, loggerType);
    CArchiveFile file;
    // The write stands before "&& ok" on purpose: the other way round, a failed setup file would
    // keep the header from being written.
    ok = file.WriteBlock(MakeHourFileName(path), kHeaderTag, spec.sub, header->data(), spec.size, 1, true) == 1 && ok;
  }
  return ok;
}

// Reads every block into its own zeroed buffer first, then sets the defaults and lays the complete
// blocks over them. Buffer, descriptor and kBlocks entry share one index, so the three must keep
// the same order.
void ReadLoggerSetupFile(ByteRecord& setup, const std::string& identity, ByteRecord* header, int typeCode) {
  const std::string path = GetSetupFilePath(identity);
  std::array<std::vector<uint8_t>, kBlockCount> work;
  std::vector<BlockDescriptor> list;
  for (size_t i = 0; i < kBlocks.size(); ++i) {
    work[i].assign(kBlocks[i].size, 0);
    list.push_back({kSetupTag, kBlocks[i].sub, work[i].data(), kBlocks[i].size, 1, 0});
  }
  CArchiveFile file;
  if (file.ReadBlockList(path, list) != 0)
    for (BlockDescriptor& d : list) d.found = 0;
  // Has to come before the loop below, since it would wipe whatever the loop had already copied
  // in.
  InitLoggerSetupRecord(setup);
  for (size_t i = 0; i < kBlocks.size(); ++i) {
    // A block shorter than its field is damaged: the defaults stand rather than half of it.
    if (list[i].found != kBlocks[i].size) continue;
    const SetupBlock& b = kBlocks[i];
    if (b.sub == 1)
      ReadDialLines(work[i].data(), setup);
    else if (b.sub == 2)
      ReadSlotEntries(work[i].data(), setup);
    else
      setup.CopyIn(b.recordAt, work[i].data(), b.size);
  }

  if (!header) return;
  const HeaderSpec spec = HeaderSpecForReading(typeCode);
  if (spec.sub == 0) return;
  std::vector<uint8_t> block(spec.size, 0);
  const uint32_t got = file.ReadBlock(MakeHourFileName(path), kHeaderTag, spec.sub, block.data(), spec.size, 1, true);
  if (got == spec.size)
    *header = ByteRecord(block.data(), block.size());
  else
    BuildDefaultHeader(spec, *header, identity);
  // Runs on a header just built from defaults as well as on one read from the file.
  FixHeaderDates(spec, *header);
}

}  // namespace dh
