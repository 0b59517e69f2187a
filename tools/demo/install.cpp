// The demonstration installation, made from the description in demo_site.h.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tools/userfiles/user_rights_files.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "tools/demo/demo_site.h"
#include "tools/sim_logger/core/day_message.h"

namespace dh::demo {

namespace fs = std::filesystem;

namespace {

// Logger record places the call list reads.
constexpr size_t kRecModel = 0;
constexpr size_t kRecIdentity = 1;
constexpr size_t kRecName = 9;
constexpr size_t kRecBaudCode = 60;
constexpr size_t kRecConnection = 61;  // 0: through a modem
constexpr size_t kRecPhone = 78;
constexpr size_t kRecAutoCalling = 110;
constexpr size_t kRecBaseTime = 112;
constexpr size_t kRecInterval = 116;
constexpr size_t kRecOwnerSite = 5584;
constexpr size_t kRecSmsNumber = 12418;
constexpr uint8_t kSmsOnlyModel = 63;
constexpr uint8_t kBaud9600 = 4;

void PutText(std::vector<uint8_t>& r, size_t at, const std::string& s) {
  std::copy(s.begin(), s.end(), r.begin() + long(at));
}

// The program's own files: word files, dialog templates, unit files, icons and the help
// book.
bool CopyProgramFiles(const std::string& from, const std::string& to) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(from, ec)) {
    const std::string name = e.path().filename().string();
    const std::string ext = e.path().extension().string();
    const bool wanted = e.is_regular_file() && (ext == ".eng" || ext == ".xrc" || ext == ".bmp" ||
                                                name == "techsprt.txt" || name.rfind("units.", 0) == 0);
    if (wanted) fs::copy_file(e.path(), fs::path(to) / name, fs::copy_options::overwrite_existing, ec);
    if (ec) break;
  }
  for (const char* folder : {"icons", "help"}) {
    if (ec) break;
    fs::copy(fs::path(from) / folder, fs::path(to) / folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  }
  if (ec) {
    std::fprintf(stderr, "demo: the program files could not be copied from %s: %s\n", from.c_str(),
                 ec.message().c_str());
    return false;
  }
  if (!fs::exists(fs::path(to) / "gnrlword.eng") || !fs::exists(fs::path(to) / "help" / "Dialhome.hhp")) {
    std::fprintf(stderr, "demo: %s holds no word files or no help book\n", from.c_str());
    return false;
  }
  return true;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (!f) std::fprintf(stderr, "demo: %s could not be written\n", path.c_str());
  return bool(f);
}

// Where the simulated modem sends each number. The modem runs in the site's folder, so the
// site's own paths, the peer program's too, are relative to it and a copy of the site runs
// on its own, wherever the build that made it has gone.
std::string ModemOptions() {
  std::string o = "# The simulated modem of the demonstration: one number per logger.\n";
  o += "stay\n";
  o += std::string("trace ") + kModemTrace + "\n";
  o += "dial-delay 400\n";
  o += "other no-carrier\n";
  for (const DemoLogger& l : kLoggers) {
    if (l.answer == Answer::Busy)
      o += std::string("number ") + l.phone + "=busy\n";
    else
      o += std::string("number-bridge ") + l.phone + "=exec:" + kLoggerPeer + " logger . " + l.id + "\n";
  }
  return o;
}

// The SMS logger's day messages as the GSM modem holds them: the whole days (UTC) before
// `now`, oldest first, each a river level that rises and falls over the day.
std::string GsmMessages(int64_t now) {
  std::string out = "# The GSM modem of the demonstration: the SMS logger's day messages.\n";
  const int64_t today = now / 86400 * 86400;
  for (int d = kSmsLogger.days; d >= 1; --d) {
    const time_t day = time_t(today - int64_t(d) * 86400);
    tm parts{};
    gmtime_r(&day, &parts);
    simlog::DayMessageSpec m;
    m.sender = kSmsLogger.smsNumber;
    m.year = parts.tm_year + 1900;
    m.month = parts.tm_mon + 1;
    m.day = parts.tm_mday;
    for (int k = 0; k < 96; ++k) m.values.push_back(uint16_t(820 + 3 * d + (k < 56 ? k : 112 - k)));
    const std::string line = simlog::DayMessageLine(m);
    if (line.empty()) return {};
    out += line + "\n";
  }
  return out;
}

// The programs that serve the loggers' calls, copied from the build into the site.
bool CopyPeerPrograms(const std::string& self, const std::string& folder) {
  const fs::path peer = fs::path(folder) / kLoggerPeer;
  const fs::path from[] = {self, fs::path(self).parent_path() / kSimLoggerProgram};
  const fs::path to[] = {peer, peer.parent_path() / kSimLoggerProgram};
  for (int i = 0; i < 2; ++i) {
    std::error_code ec;
    fs::copy_file(from[i], to[i], fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "demo: %s could not be copied into the site: %s\n", from[i].c_str(), ec.message().c_str());
      return false;
    }
  }
  return true;
}

bool WriteSmsLogger(CRecordDb& db, const std::string& folder) {
  std::vector<uint8_t> rec(kLoggerRecordSize, 0);
  rec[kRecModel] = kSmsOnlyModel;
  PutText(rec, kRecIdentity, kSmsLogger.id);
  PutText(rec, kRecName, kSmsLogger.name);
  rec[kRecAutoCalling] = 0;
  PutText(rec, kRecOwnerSite, kSite);
  PutText(rec, kRecSmsNumber, kSmsLogger.smsNumber);
  if (db.WriteLoggerRecord(rec.data(), kSmsLogger.id, kSmsLogger.name, true) != kRecordOk) {
    std::fprintf(stderr, "demo: logger %s could not be written\n", kSmsLogger.id);
    return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(folder) / MapStoredPath(GetLoggerPathPrefix(kSmsLogger.id)), ec);
  return true;
}

}  // namespace

const DemoLogger* FindLogger(const std::string& id) {
  for (const DemoLogger& l : kLoggers)
    if (id == l.id) return &l;
  return nullptr;
}

bool Install(const std::string& folder, const std::string& programFiles, const std::string& self) {
  // The modem's options split a peer command at blanks.
  if (folder.find_first_of(" \t") != std::string::npos) {
    std::fprintf(stderr, "demo: the folder may hold no blanks: %s\n", folder.c_str());
    return false;
  }
  std::error_code ec;
  fs::create_directories(fs::path(folder) / kPeerFolder, ec);
  if (ec || fs::exists(fs::path(folder) / "tarvik.cfg")) {
    std::fprintf(stderr, "demo: %s cannot take a new installation\n", folder.c_str());
    return false;
  }
  if (!CopyProgramFiles(programFiles, folder) || !CopyPeerPrograms(self, folder)) return false;
  // The demonstration asks for no logon: a user file whose header says so.
  if (!WriteUserFile((fs::path(folder) / CUserRights::GetPasswordFileName()).string(), {}, {}, false)) {
    std::fprintf(stderr, "demo: the user file could not be written\n");
    return false;
  }

  Ctx().programFolder = folder;
  // The word files first: the configuration's defaults include texts of the table (the
  // site name, the page header's labels).
  CLanguageText texts;
  texts.programFileFolder = folder;
  texts.LoadStandard();
  SetTexts(&texts);
  CConfig config(folder);
  config.SetDefaults();
  SetConfig(&config);
  struct Unset {
    ~Unset() {
      SetConfig(nullptr);
      SetTexts(nullptr);
    }
  } unset;
  ConfigRecord& r = config.GetRecord();
  // The data folder relative to the program's folder, where the program runs.
  const std::string data = folder + "/DATA";
  r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, "DATA");
  r.SetText(cfg::kSiteIdentity, 20, kSite);
  r.SetU8(cfg::kMirror, 0);
  r.SetU8(cfg::kPortTable + 0, 1);  // COM1: enabled, 9,600 baud, a modem (port type 0)
  r.SetU8(cfg::kPortTable + 1, kBaud9600);
  r.SetU8(cfg::kPortTable + 2, 0);
  r.SetU8(cfg::kPortTable + 3, 1);  // COM2: enabled, 9,600 baud, a GSM modem (port type 9)
  r.SetU8(cfg::kPortTable + 4, kBaud9600);
  r.SetU8(cfg::kPortTable + 5, 9);
  r.SetU32(shellcfg::kMessagePollInterval, uint32_t(kMessagePollSeconds));
  if (config.Serialize(true, folder) != 1) {
    std::fprintf(stderr, "demo: the configuration could not be written\n");
    return false;
  }

  // The data folder is given relative to the program's folder, where the program makes no
  // folders of its own: the message archive, the download logs and the queue of remote requests
  // are laid out here.
  for (const char* sub : {"", "/smsarchive", "/DownloadLog", "/allusers"}) fs::create_directories(data + sub, ec);
  CNamedRecordStore store(data, kLoggerDbStem);
  if (store.Create(4, 3) != kRecordOk) {
    std::fprintf(stderr, "demo: the logger database could not be made\n");
    return false;
  }
  InstallLoggerRecordUpgrader();
  CRecordDb db;
  db.OpenLoggerDb(data, false);
  const int64_t now = config.GetTimeStamp();
  for (const DemoLogger& l : kLoggers) {
    std::vector<uint8_t> rec(kLoggerRecordSize, 0);
    rec[kRecModel] = kLoggerModel;
    PutText(rec, kRecIdentity, l.id);
    PutText(rec, kRecName, l.name);
    rec[kRecBaudCode] = kBaud9600;
    rec[kRecConnection] = 0;
    PutText(rec, kRecPhone, l.phone);
    rec[kRecAutoCalling] = 1;
    PutI32(&rec[kRecBaseTime], uint32_t(now - l.dueAgo));
    PutI32(&rec[kRecInterval], uint32_t(l.interval));
    PutText(rec, kRecOwnerSite, kSite);
    if (db.WriteLoggerRecord(rec.data(), l.id, l.name, true) != kRecordOk) {
      std::fprintf(stderr, "demo: logger %s could not be written\n", l.id);
      return false;
    }
    fs::create_directories(fs::path(folder) / MapStoredPath(GetLoggerPathPrefix(l.id)), ec);
  }
  if (!WriteSmsLogger(db, folder)) return false;
  const std::string messages = GsmMessages(now);
  if (messages.empty()) {
    std::fprintf(stderr, "demo: the SMS logger's messages could not be made\n");
    return false;
  }
  // The loggers sample on whole intervals of the clock, as real ones do.
  const int64_t loggingStart = (now - kLoggedHistory) / kLoggingInterval * kLoggingInterval;
  return WriteText(folder + "/" + kLoggingStartFile, std::to_string(loggingStart) + "\n") &&
         WriteText(folder + "/" + kInstalledAtFile, std::to_string(now) + "\n") &&
         WriteText(folder + "/" + kModemOptions, ModemOptions()) &&
         WriteText(folder + "/" + kGsmMessages, messages);
}

}  // namespace dh::demo
