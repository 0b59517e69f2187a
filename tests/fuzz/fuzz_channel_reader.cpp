// A channel's archive files as outside input: the header, data and status files of one
// series are cut from the input and read through the channel reader onto a grid the
// first bytes pick. Whatever the files hold, the read must stay inside its buffers and
// every slot must end with a status.
//
// Input: 4 control bytes {output interval, window start, slot count, sealing}, then the
// header's length (16-bit), the status file's length (16-bit), the header, the status
// file, and the rest as the data file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/channel_reader.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/config_record.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

constexpr char kId[] = "ABC1234";
constexpr int64_t kT = 1709251200;  // 1 March 2024 00:00

struct Setup {
  Setup() {
    dh::fuzz::UseVirtualTime();
    dh::InstallLoggerRecordUpgrader();
    config = std::make_unique<dh::CConfig>(dh::fuzz::Folder());
    config->SetDefaults();
    config->GetRecord().SetText(dh::cfg::kDataFolder, dh::cfg::kDataFolderWidth, dh::fuzz::Folder());
    dh::SetConfig(config.get());
    dh::CRecordDb db;
    db.OpenLoggerDb(dh::fuzz::Folder(), false);
    db.Create(4, 3);
    dh::CLoggerRecord record;
    record.SetText(dh::lrec::kIdentity, dh::lrec::kIdentityWidth, kId);
    db.WriteLoggerRecord(record.data(), kId, "site", true);
    folder = dh::GetLoggerPathPrefix(kId);
    std::filesystem::create_directories(dh::MapStoredPath(folder));
  }
  std::unique_ptr<dh::CConfig> config;
  std::string folder;
};

// Gives the bytes the right length and check word, so that the verifying readers read on.
std::vector<uint8_t> Sealed(std::vector<uint8_t> b) {
  if (b.size() >= 12 && b[4] == dh::kTagSignature) dh::PutU32(&b[8], uint32_t(b.size()));
  if (b.size() >= 4) dh::PutU32(b.data(), dh::CArchiveFile::SumBytes(b.data(), b.size()));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 8) return 0;
  static const int32_t kIntervals[8] = {-1, 0, 300, 450, 900, 1800, 600, 86400};
  const int32_t interval = kIntervals[data[0] & 7];
  const int64_t begin = kT + (int64_t(int8_t(data[1])) * 450);
  const int count = 1 + data[2] % 96;
  const uint8_t seal = data[3];
  size_t headerLength = dh::GetU16(data + 4);
  size_t statusLength = dh::GetU16(data + 6);
  const uint8_t* p = data + 8;
  size_t left = size - 8;
  headerLength = std::min(headerLength, left);
  std::vector<uint8_t> header(p, p + headerLength);
  p += headerLength;
  left -= headerLength;
  statusLength = std::min(statusLength, left);
  std::vector<uint8_t> status(p, p + statusLength);
  p += statusLength;
  left -= statusLength;
  std::vector<uint8_t> samples(p, p + left);

  const std::string base = dh::FormatChannelFileName(setup.folder, 'A', 'H', 1, 1);
  auto path = [&](char kind) {
    std::string s = base;
    s.back() = kind;
    return dh::MapStoredPath(s);
  };
  dh::fuzz::WriteFile(path('H'), (seal & 1) ? Sealed(header) : header);
  dh::fuzz::WriteFile(path('S'), (seal & 2) ? Sealed(status) : status);
  dh::fuzz::WriteFile(path('D'), (seal & 4) ? Sealed(samples) : samples);

  dh::CChannelReader reader(dh::kReadLetterA);
  dh::ChannelReadRequest request;
  std::snprintf(request.loggerIdentity, sizeof request.loggerIdentity, "%s", kId);
  request.combineOperator = int8_t(seal >> 4);
  std::vector<float> values(size_t(count), 1.0f);
  std::vector<uint16_t> slots(size_t(count), 0);
  dh::GapEntryList gaps;
  const int64_t d = interval > 0 ? interval : 900;
  const int got = reader.ReadChannel(count, values.data(), request, dh::fuzz::Folder(), nullptr, begin,
                                     begin + count * d, interval, nullptr, true, &gaps, slots.data());
  if (got < 0 || got > count) __builtin_trap();
  for (uint16_t s : slots)
    if (s & dh::kSlotUncovered) __builtin_trap();
  return 0;
}
