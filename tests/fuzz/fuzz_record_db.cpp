// The logger database with its version upgrader and deletion queue, from a sound database
// that the input damages: the header's version is set to one of the stored versions (or
// left), then the input's patches land anywhere in the index, description and data
// files. Iteration, keyed reads, queued deletions and a write must stay inside the
// caller's record buffer and the database folder, and iteration must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/logger_record.h"
#include "core/named_record_format.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_files.h"

namespace {

namespace fs = std::filesystem;
using dh::fuzz::Check;

constexpr float kFormats[] = {1.0f, 1.2f, 2.0f, 2.1f, 2.2f, 2.3f, 2.4f, 2.5f, 3.0f, 3.1f};
const char* const kKeys[] = {"1234567", "ABCD123", "12345", "ZZZZ999"};
constexpr size_t kGuard = 64;

std::vector<uint8_t> Record(const std::string& identity, uint8_t seed) {
  std::vector<uint8_t> r(dh::kLoggerRecordSize);
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(seed + i * 13);
  std::memset(r.data() + 1, 0, 8);
  std::memcpy(r.data() + 1, identity.data(), identity.size() < 7 ? identity.size() : 7);
  return r;
}

// The files of a sound database of four loggers, made once.
const std::map<std::string, std::string>& Template() {
  static const std::map<std::string, std::string> files = [] {
    const std::string made = dh::fuzz::Folder() + "/template";
    fs::create_directories(made);
    {
      dh::CRecordDb db;
      db.OpenLoggerDb(made, false);
      db.Create(4, 3);
      uint8_t seed = 1;
      for (const char* key : kKeys) {
        const std::vector<uint8_t> r = Record(key, seed += 40);
        db.WriteLoggerRecord(r.data(), key, std::string("site ") + key, true);
      }
      db.Close();
    }
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(made)) {
      std::string bytes;
      dh::ReadWholeFile(e.path().string(), dh::kMaxDbFileBytes, bytes);
      out[e.path().filename().string()] = bytes;
    }
    fs::remove_all(made);
    return out;
  }();
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseScratchConfig();
  static const bool upgrader = [] {
    dh::InstallLoggerRecordUpgrader();
    return true;
  }();
  (void)upgrader;
  const std::map<std::string, std::string>& base = Template();
  if (size < 1) return 0;

  std::vector<std::string> names;
  std::vector<std::string> files;
  for (const auto& [name, bytes] : base) {
    names.push_back(name);
    files.push_back(bytes);
  }
  // Byte 0: the stored version (0..9) or the version as written (10 and up).
  for (size_t i = 0; i < names.size(); ++i)
    if (data[0] < 10 && names[i].size() > 4 && names[i].substr(names[i].size() - 4) == ".idx" &&
        files[i].size() >= dh::kDbHeaderSize)
      dh::PutF32(reinterpret_cast<uint8_t*>(files[i].data()) + dh::kHdrVersion, kFormats[data[0]]);
  ++data;
  --size;
  // Then patches {file, 16-bit offset, length, bytes}.
  while (size >= 4 && !files.empty()) {
    std::string& file = files[data[0] % files.size()];
    size_t at = dh::GetU16(data + 1);
    size_t len = data[3];
    data += 4;
    size -= 4;
    if (len > size) len = size;
    if (!file.empty()) {
      at %= file.size();
      for (size_t i = 0; i < len && at + i < file.size(); ++i) file[at + i] = char(data[i]);
    }
    data += len;
    size -= len;
  }

  const std::string folder = dh::fuzz::Folder() + "/db";
  fs::create_directories(folder);
  for (size_t i = 0; i < names.size(); ++i) dh::fuzz::WriteFile(folder + "/" + names[i], files[i]);

  std::vector<uint8_t> buffer(dh::kLoggerRecordSize + kGuard, 0xA5);
  auto guardIntact = [&] {
    for (size_t i = dh::kLoggerRecordSize; i < buffer.size(); ++i)
      if (buffer[i] != 0xA5) return false;
    return true;
  };
  {
    dh::CRecordDb db;
    db.OpenLoggerDb(folder, false);
    std::string key;
    int steps = 0;
    for (int r = db.ReadFirstLoggerRecord(buffer.data(), &key); r == dh::kIterRecord;
         r = db.ReadNextLoggerRecord(buffer.data(), &key)) {
      Check(++steps < 10000);  // iteration ends
      Check(key.size() <= dh::kIndexKeyField);
    }
    Check(guardIntact());
    for (const char* key : kKeys) db.ReadLoggerRecord(key, buffer.data());
    Check(guardIntact());
    (void)db.AllocStoredLoggerRecordBuffer();
    db.QueueDelete("ABCD123");
    db.QueueDelete("../../x");
    db.ProcessDeletions();
    const std::vector<uint8_t> fresh = Record("NEW0001", 7);
    db.WriteLoggerRecord(fresh.data(), "NEW0001", "new site", true);
  }
  // Nothing was made or removed outside the database folder.
  for (const auto& e : fs::directory_iterator(dh::fuzz::Folder()))
    Check(e.path().filename() == "db" || e.path().filename() == "template");
  fs::remove_all(folder);
  return 0;
}
