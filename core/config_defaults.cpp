// The configuration defaults and the values derived after loading.
#include <filesystem>

#include "core/config.h"
#include "core/dst_table.h"
#include "core/farsi_calendar.h"
#include "core/language_text.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// Empty until a provider is installed; SetDefaults then makes the plain names.
ComPortListProvider g_portListProvider;

constexpr const char kModemInit[] = "S2=43S12=25M0";

// The position in this table is the export slot number, so entries must not be reordered. Names
// repeat where slots share a folder: slots 0 and 1 both write to ASCII.
constexpr const char* kExportSubFolders[kExportSlotCount] = {
    "ASCII",    "ASCII",      "SUMMARY",   "SUMMARY",   "BINARY",       "PRESSURE",  "FENNET",     "BRUNE",
    "PRESSURE", "ZOF",        "ZOF",       "ZOF",       "ZOF",          "TOLLY",     "DAILYMIN",   "SUMMARY",
    "QENS",     "SUMMARY",    "HOST",      "BILLING",   "KDR",          "SALTON",    "FLOWSURVEY", "ASCIIALL",
    "XLSALL",   "KDR2",       "ASCIIALL2", "OKRIS",     "DailySummary", "DAILYMIN",  "ZOF",        "XW",
    "ASCIIALL3", "NXL",       "ASCIIALL4", "ASCIIALL5"};

// The current folder as the defaults name it: absolute, without a trailing separator.
std::string CurrentFolder(const std::string& programFolder) {
  std::error_code ec;
  // An empty program folder stands for the process's current folder.
  std::filesystem::path p = std::filesystem::absolute(programFolder.empty() ? "." : programFolder, ec);
  // If the absolute path cannot be formed, the given text is used as it is. Normalizing can leave
  // a separator at the end, which the loop below removes while keeping a lone root "/".
  std::string s = (ec ? std::filesystem::path(programFolder) : p.lexically_normal()).string();
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s.substr(0, 128);
}

// Sets only the first two bytes of a field; the rest of a longer field keeps its content.
void Pair(ConfigRecord& r, int id, uint8_t a, uint8_t b) {
  r.SetU8(FieldPos(id), a);
  r.SetU8(FieldPos(id) + 1, b);
}

void ZeroField(ConfigRecord& r, int id) { std::fill_n(r.data() + FieldPos(id), FieldSize(id), 0); }

// A default taken from the text table: empty while the table has no such text, so that a
// configuration made before the word files were read never stores the missing-text marker.
std::string TextDefault(int number) {
  const std::string text = Txt(number);
  return text == kMissingText ? std::string() : text;
}

}  // namespace

// SetDefaults calls the provider, so it has to be installed before that to affect the port names.
void SetComPortListProvider(ComPortListProvider provider) { g_portListProvider = std::move(provider); }

// Within a field the order matters: ZeroField comes first and the single values follow, since
// clearing later would wipe them. Fields that are not cleared here keep their other bytes.
void CConfig::SetDefaults() {
  ConfigRecord& r = record_;

  // 1. The daylight-saving table from the machine's rules.
  {
    std::fill_n(r.data() + cfg::kDstTable, cfg::kDstEntrySize, 0);
    CDaylightSavingTable table;
    // GetDstOffset compares entry e with the start of entry e + 1 for e up to 132, so entry 133 is
    // needed as the end of the last period.
    for (int e = 0; e < 134; ++e) {
      const auto& src = table.Entries()[size_t(e)];
      const size_t at = cfg::kDstTable + cfg::kDstEntrySize * size_t(e);
      r.SetI16(at, int16_t(src.day));
      r.SetI16(at + 2, int16_t(src.month));
      r.SetI16(at + 4, int16_t(src.year));
      // Stored in minutes; GetDstOffset multiplies by -60, so 60 here becomes a correction of
      // -3600 seconds.
      r.SetI16(at + 6, int16_t(src.minutes));
    }
  }

  // 2. COM port names.
  portNames_.clear();
  if (g_portListProvider) {
    portNames_ = g_portListProvider(cfg::kPortSlots);
  } else {
    for (int n = 1; n <= cfg::kPortSlots; ++n) portNames_.push_back(StrPrintf("COM%d", n));
  }

  // 3. Field 0 and the small option pairs.
  const std::string current = CurrentFolder(programFolder_);
  const std::string data = JoinPath(current, "DATA");
  ZeroField(r, 0);
  // The locale only supplies the starting value, since the configuration file is loaded over it
  // afterwards.
  r.SetU8(cfg::kDateOrder, uint8_t(GetDateOrderFromLocale()));
  r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data);
  r.SetText(cfg::kZoneName, 4, "GMT");
  r.SetU16(134, 163);
  r.SetF32(140, 1.0f);
  r.SetU16(cfg::kPurgeAgeDays, 31);
  r.SetU8(cfg::kCallAttempts, 3);
  Pair(r, 1, 0, 4);
  Pair(r, 2, 1, 0);
  Pair(r, 46, 2, 3);
  Pair(r, 52, 0, 4);
  Pair(r, 53, 1, 0);
  Pair(r, 54, 2, 3);
  Pair(r, 56, 4, 4);
  Pair(r, 57, 4, 4);
  Pair(r, 66, 7, 4);
  Pair(r, 67, 7, 4);
  Pair(r, 107, 1, 2);
  Pair(r, 108, 1, 2);
  Pair(r, 129, 3, 8);
  Pair(r, 130, 3, 8);

  // 4. Port slots.
  for (int n = 0; n < cfg::kPortSlots; ++n) {
    for (int b = 0; b < 3; ++b) {
      r.SetU8(cfg::kPortTable + 3 * size_t(n) + size_t(b), 0);
      r.SetU8(cfg::kPortTable2 + 3 * size_t(n) + size_t(b), 0);
    }
    const size_t modem = cfg::kModemTable + cfg::kModemEntrySize * size_t(n);
    r.SetU8(modem, 0);
    r.SetText(modem + 1, 38, kModemInit);
    r.SetU8(modem + 41, 0);
    r.SetU8(FieldPos(58) + 30 * size_t(n), 0);
  }

  // 5. The remaining fields.
  ZeroField(r, 47);
  {
    // The last wait, 90, is also what ApplyDerivedValues puts back when a loaded file has zero
    // there.
    const uint32_t waits[4] = {45, 45, 120, 90};
    for (int i = 0; i < 4; ++i) r.SetU32(FieldPos(47) + 4 * size_t(i), waits[i]);
  }
  for (int k = 0; k < kExportSlotCount; ++k) {
    std::fill_n(r.data() + ExportSlotPos(k), kExportSlotSize, 0);
    // Slot 2, for example, gets the SUMMARY folder below DATA.
    r.SetText(ExportSlotPos(k), 130, JoinPath(data, kExportSubFolders[k]));
  }
  std::fill_n(r.data() + FieldPos(18), FieldSize(18), 1);
  std::fill_n(r.data() + FieldPos(127), FieldSize(127), 1);
  r.SetU8(FieldPos(19), 56);
  for (int i = 0; i < 48; ++i) r.SetU32(FieldPos(20) + 4 * size_t(i), 21600);
  ZeroField(r, 23);
  r.SetU8(FieldPos(21), 1);
  // Stays empty when the text table has not been read yet.
  r.SetText(cfg::kSiteIdentity, 20, TextDefault(55));
  {
    const size_t p = FieldPos(26);
    ZeroField(r, 26);
    r.SetU32(p + 2, 21600);
    r.SetU32(p + 6, 64800);
    // ApplyDerivedValues restores the same 3 when the loaded value is below 1.
    r.SetU8(p + 10, 3);
    r.SetU32(p + 12, 180);
    r.SetU32(p + 16, 60);
  }
  ZeroField(r, 31);
  ZeroField(r, 32);
  r.SetU8(FieldPos(132), 128);
  {
    const size_t p = FieldPos(102);
    ZeroField(r, 102);
    const uint8_t spring[6] = {0, 0, 2, 20, 3, 6};
    const uint8_t autumn[6] = {0, 0, 1, 20, 9, 6};
    r.CopyIn(p + 1, spring, 6);
    r.SetI32(p + 8, -3600);
    r.CopyIn(p + 12, autumn, 6);
    r.SetI32(p + 18, 0);
  }
  r.SetU8(cfg::kIdSpelling, 2);
  {
    const size_t p = FieldPos(34);
    ZeroField(r, 34);
    const uint8_t flags[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    r.CopyIn(p + 16, flags, 8);
    // Text numbers for seven slots of 41 bytes from p + 24; -1 leaves a slot empty. Slot 4, for
    // example, gets text 58 at p + 188.
    const int texts[7] = {56, 59, 57, -1, 58, -1, 59};
    for (int i = 0; i < 7; ++i)
      if (texts[i] >= 0) r.SetText(p + 24 + 41 * size_t(i), 41, TextDefault(texts[i]));
  }
  {
    const size_t p = FieldPos(35);
    ZeroField(r, 35);
    r.SetU32(p + 2, 10800);
    r.SetU32(p + 6, 43200);
    // The same path goes into four slots of 128 bytes, at p + 10, 138, 266 and 394.
    for (int i = 0; i < 4; ++i) r.SetText(p + 10 + 128 * size_t(i), 128, JoinPath(current, "KLT_LINK.TXT"));
  }
  ZeroField(r, 39);
  r.SetText(FieldPos(39) + 1, 129, JoinPath(data, "FUNCTION"));
  for (int id : {40, 42, 43, 44, 49}) ZeroField(r, id);
  ZeroField(r, 50);
  r.SetU8(FieldPos(50), 1);
  {
    const size_t p = FieldPos(51);
    ZeroField(r, 51);
    for (int n = 0; n < cfg::kPortSlots; ++n) r.SetText(p + 84 + 39 * size_t(n), 39, kModemInit);
    r.SetU32(p + 2580, 45);
    r.SetU32(p + 2584, 120);
  }
  ZeroField(r, 55);
  r.SetU8(FieldPos(55), 9);
  r.SetU32(FieldPos(55) + 2, 300);
  r.SetU32(FieldPos(55) + 6, 300);
  ZeroField(r, 59);
  // Must follow ZeroField, which would reset these 100 bytes to 0.
  std::fill_n(r.data() + FieldPos(59) + 2, 100, 1);
  ZeroField(r, 61);
  r.SetU16(FieldPos(62), 1);
  {
    const size_t p = FieldPos(63);
    ZeroField(r, 63);
    r.SetU16(p + 452, 110);
    r.SetU8(p + 454, 25);
    r.SetU8(p + 635, 1);
    r.SetText(p + 639, 62, "Personal Folders/Inbox");
  }
  ZeroField(r, 109);
  r.SetU32(FieldPos(109), 110);
  r.SetU32(FieldPos(109) + 4, 25);
  ZeroField(r, 64);
  Pair(r, 65, 'A', 'W');
  {
    const size_t p = FieldPos(68);
    ZeroField(r, 68);
    r.SetU32(p + 4722, 21600);
    r.SetU32(p + 4726, 86400);
    r.SetU32(p + 4740, 7);
    r.SetU32(p + 4746, 7);
    r.SetU32(p + 4750, 3600);
  }
  for (int id : {81, 90, 91, 93}) ZeroField(r, id);
  const char* alarmFolders[3] = {"ASCII", "CODE", "SLA"};
  for (int i = 0; i < 3; ++i) {
    ZeroField(r, 94 + i);
    r.SetText(FieldPos(94 + i), 129, JoinPath(data, alarmFolders[i]));
  }
  ZeroField(r, 97);
  // The suffix is added to the path text, which makes DATA2 a sibling of DATA and not a folder
  // inside it.
  r.SetText(cfg::kMirror + 1, 129, data + "2");
  ZeroField(r, 98);
  r.SetU8(FieldPos(98), 1);
  {
    const size_t p = FieldPos(99);
    ZeroField(r, 99);
    r.SetU8(p + 456, 1);
    r.SetU8(p + 457, 1);
    r.SetU8(p + 458, 1);
    r.SetU32(p + 492, 21);
  }
  ZeroField(r, 103);
  ZeroField(r, 104);
  ZeroField(r, 110);
  // Uses the program folder as given, not the absolute form in current; this matches what
  // GetUnitsFolder returns for an empty field.
  r.SetText(cfg::kUnitsFolder, FieldSize(110), programFolder_);
  {
    const size_t p = FieldPos(111);
    ZeroField(r, 111);
    r.SetText(p, 260, JoinPath(data, "Maps"));
    const uint16_t v[5] = {2, 0, 0, 0, 7};
    for (int i = 0; i < 5; ++i) r.SetU16(p + 360 + 2 * size_t(i), v[i]);
    r.SetU32(p + 370, 7);
    // GetNowStamp can read the daylight-saving table of this same record, so step 1 has to be done
    // before this line.
    r.SetI32(p + 374, int32_t(GetNowStamp()));
    r.SetU16(p + 378, 2);
  }
  ZeroField(r, 112);
  ZeroField(r, 105);
  ZeroField(r, 114);
  for (int n = 0; n < cfg::kPortSlots; ++n)
    r.SetText(cfg::kServers + cfg::kServerRecordSize * size_t(n), 303, kDefaultServerAddress);
  ZeroField(r, 124);
  ZeroField(r, 126);
}

// The defaults go in first so that fields the file does not supply keep a usable value. The
// derived values come last and are applied even when no file was read; the returned flag tells the
// two cases apart.
int CConfig::SetDefaultsAndLoad(const std::string& folder) {
  SetDefaults();
  Serialize(false, folder);
  ApplyDerivedValues();
  return loaded_;
}

// The steps depend on each other: the data folder is copied to the site field, then possibly
// replaced, and only then used to find the logger database.
void CConfig::ApplyDerivedValues() {
  ConfigRecord& r = record_;
  // Corrections of values older programs left out.
  if (r.I8(FieldPos(26) + 10) < 1) r.SetU8(FieldPos(26) + 10, 3);
  if (r.U32(FieldPos(47) + 12) == 0) r.SetU32(FieldPos(47) + 12, 90);

  // Taken before the instance path can replace the data folder, so this copy keeps the folder as
  // it was loaded.
  r.SetText(cfg::kSite + 325, 129, GetDataFolder());

  for (int n = 0; n < cfg::kPortSlots; ++n) {
    const size_t port = cfg::kFtpSites + cfg::kFtpSiteSize * size_t(n) + 356;
    // A zero port number becomes 21, the standard FTP port.
    if (r.U32(port) == 0) r.SetU32(port, 21);
  }
  if (r.U32(cfg::kSite + 492) == 0) r.SetU32(cfg::kSite + 492, 21);

  // Replaces the data folder in the record itself, so from here on GetDataFolder returns the
  // instance path.
  if (r.U8(cfg::kSite) == 1) r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, BuildInstancePath());

  // Runs silently at load time; the outcome stays available through IsLoggerDbValid.
  CheckLoggerDbVersion(false);

  // Both cases are set explicitly, because the display switch lives outside this object and could
  // still hold an earlier configuration's choice.
  if (r.U8(cfg::kPersianDisplay) == 1) {
    SetPersianDisplayOn();
  } else {
    SetPersianDisplayOff();
  }

  // Only modes 0..2 exist; every port uses port 0's connection settings.
  const size_t conn0 = cfg::kServers + cfg::kServerConnection;
  // Port 0 has to be corrected before the copy below: a mode of 3 becomes 0 here and reaches the
  // other ports as 0.
  if (r.U8(conn0) > 2) r.SetU8(conn0, 0);
  for (int n = 1; n < cfg::kPortSlots; ++n)
    r.CopyIn(cfg::kServers + cfg::kServerRecordSize * size_t(n) + cfg::kServerConnection, r.data() + conn0,
             cfg::kServerConnectionSize);

  for (int n = 0; n < cfg::kPortSlots; ++n) {
    const size_t at = cfg::kServers + cfg::kServerRecordSize * size_t(n);
    // Only a port whose first table byte is 0 is moved, and the older host may stand anywhere in
    // its address. An enabled port keeps the older address.
    if (r.U8(cfg::kPortTable + 3 * size_t(n)) == 0 &&
        r.Text(at, 303).find(kOlderServerHost) != std::string::npos)
      r.SetText(at, 303, kDefaultServerAddress);
  }
}

}  // namespace dh
