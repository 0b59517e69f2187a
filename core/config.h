// The one configuration object: the configuration record, the program folder, the two
// logger-identity part widths, the COM port names, and the program clock ("now" in
// program seconds: local wall-clock time counted as if UTC, kept on standard time by the
// daylight-saving rule of the record).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "platform/bytes.h"

namespace dh {

constexpr const char kConfigFileName[] = "tarvik.cfg";
constexpr const char kBadConfigSuffix[] = ".bad";
constexpr int kSupportedDbVersion = 310;  // hundredths: 3.10
constexpr size_t kScratchLoggerRecordSize = 12476;
constexpr size_t kScratchSetupRecordSize = 1876;
// The data server; loading moves disabled ports that still name the older host to it.
constexpr const char kDefaultServerAddress[] = "https://dataserver.example.net/api/";
constexpr const char kOlderServerHost[] = "olddata.example.net";

// Date orders of field 0 byte 0.
enum DateOrder : int {
  kDateDmy2 = 0,
  kDateMdy2 = 1,
  kDateYmd2 = 2,
  kDateDmy4 = 3,
  kDateMdy4 = 4,
  kDateYmd4 = 5,
};

// What the logger database header says (filled by the logger database code).
struct LoggerDbHeader {
  int version = -100;  // hundredths; negative when there is no database
  int current = kSupportedDbVersion;
  int width1 = 4;
  int width2 = 3;
};
// Reads the header of the logger database in a data folder; false when there is none.
// The logger database code installs it; without one the database counts as missing.
using LoggerDbHeaderReader = std::function<bool(const std::string& dataFolder, LoggerDbHeader& out)>;
void SetLoggerDbHeaderReader(LoggerDbHeaderReader reader);

// Builds the COM port names for n ports ("COM%d" or "COM%d: device"). The COM-port list
// installs it; without one the plain names are used.
using ComPortListProvider = std::function<std::vector<std::string>(int count)>;
void SetComPortListProvider(ComPortListProvider provider);

class CConfig {
 public:
  // Takes the program folder of the platform context (the current folder at start).
  CConfig();
  explicit CConfig(const std::string& programFolder);
  ~CConfig();
  CConfig(const CConfig&) = delete;
  CConfig& operator=(const CConfig&) = delete;

  // --- Construction and loading ---
  // Defaults, then the configuration file over them, then the derived values. folder is
  // the configuration file's folder; empty means the program folder. Returns the loaded
  // flag (1 read, 0 not read).
  int SetDefaultsAndLoad(const std::string& folder = "");
  // Reads (save false) or writes (save true) the configuration file; returns the loaded flag.
  int Serialize(bool save, const std::string& folder = "");
  // Reads the port entries of files older than the port tables; 0 read, -1 not.
  int ReadLegacyPorts(const std::string& path);
  // Remembers a logon path (empty: the program folder) and, when it changed, rewrites that
  // one field in the configuration file of folder (empty: the program folder).
  void SaveLogonPath(const std::string& path, const std::string& folder = "");
  // Fills the record with its defaults (the first steps of SetDefaultsAndLoad).
  void SetDefaults();

  // --- Accessors ---
  ConfigRecord& GetRecord() { return record_; }
  const ConfigRecord& GetRecord() const { return record_; }
  const std::string& GetProgramFolder() const { return programFolder_; }
  std::string GetDataFolder() const;
  std::string GetMirrorFolder() const;
  std::string GetUnitsFolder() const;
  // The connection block (118 bytes) of port 0's data-server record; loading makes every
  // port's block equal to it, so the port is not used.
  uint8_t* GetServerConnection(int port);
  std::string GetFtpDatabasePath() const;
  // The strftime date format for the configured date order.
  const char* GetDateFormat() const;
  static const char* GetZoneDbName() { return "zonedb"; }
  static const char* GetLoggerDbName() { return "loggerdb"; }
  static const char* GetDownloadLogFolderName() { return "DownloadLog"; }
  void GetIdPartWidths(int16_t* w1, int16_t* w2) const {
    if (w1) *w1 = idPart1Width_;
    if (w2) *w2 = idPart2Width_;
  }
  int16_t GetIdPart1Width() const { return idPart1Width_; }
  int16_t GetIdPart2Width() const { return idPart2Width_; }
  void SetIdPartWidths(int16_t w1, int16_t w2) {
    idPart1Width_ = w1;
    idPart2Width_ = w2;
  }
  double GetFlowScaleBase() const;
  const std::vector<std::string>& GetPortNames() const { return portNames_; }
  int IsLoaded() const { return loaded_; }
  int GetDbVersion() const { return dbVersion_; }
  int GetSupportedDbVersion() const { return supportedDbVersion_; }
  int IsLoggerDbValid() const { return dbCheck_; }
  // Scratch records other parts borrow.
  ByteRecord& GetScratchLoggerRecord() { return scratchLogger_; }
  ByteRecord& GetScratchSetupRecord() { return scratchSetup_; }

  // --- Program clock ---
  // System time plus offset, broken down as local time into the packed time {second,
  // minute, hour, day, month, year % 100} (stamp may be null), returned as program seconds.
  int64_t MakeLocalTimeStamp(uint8_t* stamp, int64_t offset);
  // The daylight-saving correction in seconds (0 or negative in summer).
  int32_t GetDstOffset();
  // "Now" for the program's own records.
  int64_t GetNowStamp(uint8_t* stamp = nullptr);
  // As GetNowStamp, without the correction when field 50 byte 4 turns it off.
  int64_t GetTimeStamp(uint8_t* stamp = nullptr);

  // --- Logger database check ---
  // Reads the logger database header of the data folder: widths and versions. A missing
  // database or one newer than supported gives 0 and, with report set, a report to the
  // operator (texts 545, 542); otherwise 1. The result is kept for IsLoggerDbValid.
  int CheckLoggerDbVersion(bool report);

  // --- Date order and instance folder ---
  // The date order of the user's short date format (the LC_TIME locale in force, or the
  // environment's when the program runs in the C locale).
  static int GetDateOrderFromLocale();
  // "%s\%s\%s%s": program folder, field 99's site name (non-alphanumerics as '_'), and
  // field 99's texts at bytes 202 and 460.
  std::string BuildInstancePath() const;

  // The configuration file path for a folder (empty: the program folder).
  std::string ConfigFilePath(const std::string& folder) const;
  // Loads the fields from the bytes of a configuration file (what Serialize(false) does
  // after reading the file). Returns 0 when the bytes are a sound container, -1 otherwise.
  int LoadFromBytes(const uint8_t* data, size_t n);

 private:
  int LoadFile(const std::string& path);
  int SaveFile(const std::string& path);
  int ReadLegacyPortsFromBytes(const uint8_t* data, size_t n);
  void FillForward(const std::vector<uint8_t>& found);
  void ApplyDerivedValues();

  std::string spareText_;
  std::vector<std::string> portNames_;
  ConfigRecord record_;
  ByteRecord workA_{605};
  ByteRecord workB_{39};
  ByteRecord workC_{32};
  uint8_t loaded_ = 0;
  ByteRecord workD_{30};
  int16_t idPart1Width_ = 4;
  int16_t idPart2Width_ = 3;
  int32_t dbVersion_ = -1;
  int32_t supportedDbVersion_ = -1;
  std::string programFolder_;
  ByteRecord scratchLogger_{kScratchLoggerRecordSize};
  ByteRecord scratchSetup_{kScratchSetupRecordSize};
  int32_t dbCheck_ = 0;
};

// The program-wide configuration; a default (unloaded) one until the program or a test
// installs one.
CConfig& Config();
void SetConfig(CConfig* config);  // not owned; nullptr restores the default

// The FTP folder name of a 376-byte FTP site entry of field 105, kept in two parts.
void SetFtpFolderName(uint8_t* entry, const std::string& folder);
std::string GetFtpFolderName(const uint8_t* entry);

// The shared folder of the remote request queue.
inline const char* GetAllUsersName() { return "allusers"; }

// A site name as it goes into a file or folder name: every character that is not a
// letter or digit becomes '_'.
std::string SiteNameForFile(const std::string& site);

// The date order for a date text of 30 October 2011 in some short date format.
int DateOrderFromSample(const std::string& text);

}  // namespace dh
