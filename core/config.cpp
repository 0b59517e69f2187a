/*
 * Gives access to the configuration record through typed getters, and holds the program-wide
 * configuration pointer and the installed database header reader. The getters decode texts and
 * option bytes from the record on each call, so a change to the record shows at once.
 * CheckLoggerDbVersion passes the record's data folder to the reader and keeps the widths,
 * versions and verdict in the object. The reader must be installed before that check, or the
 * database counts as missing.
 */
#include "core/config.h"

#include <algorithm>
#include <cctype>

#include "core/farsi_calendar.h"
#include "core/language_text.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

CConfig* g_config = nullptr;
LoggerDbHeaderReader g_dbHeaderReader;

constexpr size_t kProgramFolderMax = 249;

// Texts of field 99 (site and FTP block).
constexpr size_t kSiteNameAt = 1, kSiteNameWidth = 201;
constexpr size_t kInstanceText1At = 202, kInstanceText1Width = 123;
constexpr size_t kInstanceText2At = 460, kInstanceText2Width = 32;

// FTP site entry: the folder name in two parts.
constexpr size_t kFtpFolder1At = 201, kFtpFolder1Len = 20;
constexpr size_t kFtpFolder2At = 325, kFtpFolder2Len = 30;

}  // namespace

void SetLoggerDbHeaderReader(LoggerDbHeaderReader reader) { g_dbHeaderReader = std::move(reader); }

CConfig::CConfig() : CConfig(Ctx().programFolder) {}

CConfig::CConfig(const std::string& programFolder)
    : programFolder_(programFolder.substr(0, kProgramFolderMax)) {
  // Every third byte from 177 to 246 of the setup record starts as 255.
  for (size_t i = 177; i <= 246; i += 3) scratchSetup_.SetU8(i, 255);
}

CConfig::~CConfig() { ReleasePersianCalendar(); }

std::string CConfig::GetDataFolder() const { return record_.Text(cfg::kDataFolder, cfg::kDataFolderWidth); }

std::string CConfig::GetMirrorFolder() const { return record_.Text(cfg::kMirror + 1, 129); }

std::string CConfig::GetUnitsFolder() const {
  // An empty field falls back to the program folder, so the result is empty only when that folder
  // is empty too.
  std::string units = record_.Text(cfg::kUnitsFolder, FieldSize(110));
  return units.empty() ? programFolder_ : units;
}

// The pointer leads into the record itself: writing through it changes the configuration, and it
// must not outlive this object.
uint8_t* CConfig::GetServerConnection(int /*port*/) {
  return record_.data() + cfg::kServers + cfg::kServerConnection;
}

std::string CConfig::GetFtpDatabasePath() const { return JoinPath(GetDataFolder(), "ftp database.mdb"); }

const char* CConfig::GetDateFormat() const {
  // Order 3 and unknown values both take the default, day first with a four-digit year.
  switch (record_.U8(cfg::kDateOrder)) {
    case 0: return "%d/%m/%y";
    case 1: return "%m/%d/%y";
    case 2: return "%y/%m/%d";
    case 4: return "%m/%d/%Y";
    case 5: return "%Y/%m/%d";
    default: return "%d/%m/%Y";
  }
}

// Works byte by byte, so "Well 7/B" becomes "Well_7_B". Different sites can share a result: "A-1"
// and "A 1" both give "A_1". The cast matters because isalnum is undefined for negative char
// values.
std::string SiteNameForFile(const std::string& site) {
  std::string name = site;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

double CConfig::GetFlowScaleBase() const {
  const uint8_t unit = record_.U8(cfg::kVolumeUnit);
  return (unit == 1 || unit == 2) ? 4.0 : 100.0;
}

std::string CConfig::BuildInstancePath() const {
  const std::string site = SiteNameForFile(record_.Text(cfg::kSite + kSiteNameAt, kSiteNameWidth));
  // The two texts are joined with no separator between them, so any separator must be part of the
  // texts.
  const std::string tail = record_.Text(cfg::kSite + kInstanceText1At, kInstanceText1Width) +
                           record_.Text(cfg::kSite + kInstanceText2At, kInstanceText2Width);
  return JoinPath(JoinPath(programFolder_, site), tail);
}

int CConfig::CheckLoggerDbVersion(bool report) {
  LoggerDbHeader h;
  // A reader that fails may have filled part of h; the reset restores version -100, which the test
  // below treats as no database.
  if (!g_dbHeaderReader || !g_dbHeaderReader(GetDataFolder(), h)) h = LoggerDbHeader{};
  // Headers up to 2.10, and the negative version of a missing database, always get the widths 4
  // and 3, whatever the reader supplied.
  if (h.version <= 210) {
    h.width1 = 4;
    h.width2 = 3;
  }
  idPart1Width_ = int16_t(h.width1);
  idPart2Width_ = int16_t(h.width2);
  dbVersion_ = h.version;
  supportedDbVersion_ = h.current;
  int result = 1;
  if (h.version < 0) {
    // An index that is there but has no readable header is damaged, not missing.
    const std::string index = JoinPath(GetDataFolder(), std::string(kLoggerDbStem) + ".idx");
    if (report)
      Ctx().Report(ReportLevel::Error, FileExists(index) ? DamagedIndexText(index) : std::string(Txt(545)));
    result = 0;
  } else if (h.version > kSupportedDbVersion) {
    if (report) Ctx().Report(ReportLevel::Error, FormatText(Txt(542), h.version));
    result = 0;
  }
  dbCheck_ = result;
  return result;
}

CConfig& Config() {
  if (g_config) return *g_config;
  static CConfig fallback(".");
  return fallback;
}

void SetConfig(CConfig* config) { g_config = config; }

void SetFtpFolderName(uint8_t* entry, const std::string& folder) {
  // One byte more than each part's length is cleared, so a part that fills its space still ends in
  // a zero.
  std::fill(entry + kFtpFolder1At, entry + kFtpFolder1At + kFtpFolder1Len + 1, 0);
  std::fill(entry + kFtpFolder2At, entry + kFtpFolder2At + kFtpFolder2Len + 1, 0);
  const size_t first = std::min(folder.size(), kFtpFolder1Len);
  std::copy(folder.begin(), folder.begin() + first, entry + kFtpFolder1At);
  // A name of 35 characters is stored as 20 and 15; anything past 50 is dropped.
  if (folder.size() > kFtpFolder1Len) {
    const size_t second = std::min(folder.size() - kFtpFolder1Len, kFtpFolder2Len);
    std::copy(folder.begin() + kFtpFolder1Len, folder.begin() + kFtpFolder1Len + second, entry + kFtpFolder2At);
  }
}

std::string GetFtpFolderName(const uint8_t* entry) {
  auto text = [entry](size_t at, size_t len) {
    std::string s;
    for (size_t i = 0; i < len && entry[at + i]; ++i) s += char(entry[at + i]);
    return s;
  };
  return text(kFtpFolder1At, kFtpFolder1Len) + text(kFtpFolder2At, kFtpFolder2Len);
}

}  // namespace dh
