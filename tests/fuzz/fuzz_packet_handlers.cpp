// A logger's packets answered from an archive that the input makes: the first part of the
// input is the channel's header file, the rest the packets, each handed to the handler of
// its letter as the listening channel would.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "comms/comms_channel.h"
#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/record_db.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_util.h"

namespace {

using namespace dh;

// Takes every write whole and gives no bytes back, so a handler under test can send its answer but
// sees no reply from the logger.
class SilentPort : public ISerialPort {
 public:
  bool IsOpen() const override { return true; }
  int Configure(int, int) override { return kPortOk; }
  void SetDtr(bool) override {}
  long Read(uint8_t*, size_t) override { return 0; }
  long Write(const uint8_t*, size_t n) override { return long(n); }
  void ClearError() override {}
  void Purge() override {}
  void Close() override {}
};

class NullErrors : public IErrorFile {
 public:
  int AddError(const CallEntry&, int, const ErrorArgs&) override { return 0; }
};

// Built once and kept for the whole run. The registered config and texts, and the errors pointer
// in settings, point into this object, so it must neither move nor be destroyed while channels use
// it.
struct World {
  World() {
    fuzz::UseVirtualTime();
    config = std::make_unique<CConfig>(fuzz::Folder());
    config->SetDefaults();
    SetConfig(config.get());
    SetTexts(&texts);
    InstallLoggerRecordUpgrader();
    CLoggerIdCodec codec;
    std::string p1, p2;
    codec.NumberToParts(1234, p1, p2);
    // The joined form's first character is dropped; the remainder serves as the record's text at
    // offset 1, its database key and the source of the folder path, so all three agree.
    identity = codec.JoinParts(p1, p2).substr(1);
    CRecordDb db;
    db.OpenLoggerDb(fuzz::Folder(), false);
    db.Create(4, 3);
    CLoggerRecord r;
    InitLoggerRecord(r);
    r.SetText(1, 8, identity);
    db.WriteLoggerRecord(r.data(), identity, "site", true);
    db.Close();
    folder = GetLoggerPathPrefix(identity);
    std::filesystem::create_directories(MapStoredPath(folder));
    settings.dataFolder = fuzz::Folder();
    settings.errorFile = &errors;
  }
  std::unique_ptr<CConfig> config;
  CLanguageText texts;
  NullErrors errors;
  CommsChannelSettings settings;
  std::string identity, folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size < 2) return 0;
  // The first byte gives the header length in units of 8, capped by what is left: 3 asks for 24
  // bytes, but an input of 10 yields 9.
  const size_t headerBytes = std::min<size_t>(size - 1, size_t(data[0]) * 8);
  fuzz::WriteFile(MapStoredPath(FormatChannelFileName(world.folder, 'A', 'H', 1, 1)), data + 1, headerBytes);
  CCommsChannel channel(world.settings);
  channel.AttachPort(std::make_unique<SilentPort>(), 0);
  const uint8_t* p = data + 1 + headerBytes;
  size_t left = size - 1 - headerBytes;
  while (left > 1) {
    // The length byte is reduced modulo 40 and capped at 34, so 75 gives 35 and then 34. Staying
    // within left - 1 keeps the subtraction below from wrapping.
    const size_t n = std::min<size_t>(left - 1, std::min<size_t>(p[0] % 40, 34));
    auto& packet = channel.Packets();
    // Clears the previous packet's tail, which a shorter one would otherwise leave behind.
    packet.packet.fill(0);
    std::copy(p + 1, p + 1 + n, packet.packet.begin());
    packet.packetCount = int(n);
    // With n at 0, p[1] is already the next packet's length byte, so it must not choose a handler.
    switch (n ? p[1] : 0) {
      case 'H': case 'J': channel.OnStatusPacketA(); break;
      case 'L': case 'M': channel.OnSamplePacketA(); break;
      case 'h': case 'j': channel.OnStatusPacketB(); break;
      case 'l': case 'm': channel.OnSamplePacketB(); break;
      case 'G': channel.OnAnnouncePacket(); break;
      default: break;
    }
    channel.FreeOwnedCallEntry();
    // Moves at least one byte even for an empty packet, so the loop ends.
    p += n + 1;
    left -= n + 1;
  }
  return 0;
}
