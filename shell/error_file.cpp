#include "shell/error_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "archive/alarm_file.h"
#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/logger_record.h"
#include "core/logger_types.h"
#include "core/office_names.h"
#include "core/phone_book.h"
#include "core/record_db.h"
#include "core/textfile.h"
#include "core/units.h"
#include "messages/ftp_database.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/shown_address.h"
#include "platform/textformat.h"
#include "shell/call_list.h"

namespace dh {

// A site name read from the loggers' database always fits a node's name in place.
static_assert(lrec::kSiteNameWidth <= ErrorNodeName::kInlineWidth);

namespace {

constexpr int64_t kDay = 86400;

bool IsPortScopedCode(int code) {
  return code == 83 || code == 84 || code == 85 || code == 88 || code == 90 || code == 91 || code == 92;
}

bool SameDay(int32_t a, int32_t b) { return a / kDay == b / kDay; }

// Far more records than a site's loggers can have (about 180,000): a larger file is not a
// call error file any more, and every access would read all of it.
constexpr int64_t kMaxErrorFileBytes = int64_t(8) << 20;

// Moves an unusable error file aside as "<name>.bad" (".bad2", ... when taken) and says so.
void KeepAside(const std::string& systemPath, const std::string& why) {
  std::string bad = systemPath + ".bad";
  for (int n = 2; n <= 100 && ::access(bad.c_str(), F_OK) == 0; ++n) bad = systemPath + ".bad" + std::to_string(n);
  if (::rename(systemPath.c_str(), bad.c_str()) == 0)
    Ctx().Report(ReportLevel::Error, "The call error file " + systemPath + " " + why + ". It was kept as " + bad +
                                         " and a new one started.");
  else
    Ctx().Report(ReportLevel::Error, "The call error file " + systemPath + " " + why +
                                         " and could not be moved aside (" + std::strerror(errno) + ").");
}

// The file opened and locked for one operation. A file that another operation deleted
// while we waited for the lock is opened again by name, so nothing is written into a file
// that no longer has one.
class LockedFile {
 public:
  bool Open(const std::string& path, bool create) {
    if (IsFolder(path)) {
      // Nothing to retry: say it once, not at every access.
      static std::string told;
      if (told != path)
        Ctx().Report(ReportLevel::Error, "The call error file " + path + " cannot be used: a folder of that name is in its place.");
      told = path;
      return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      file_.Close();
      const unsigned flags = (create ? OpenFlag::kReadWrite | OpenFlag::kCreate | OpenFlag::kNoTruncate
                                     : OpenFlag::kReadWrite) |
                             OpenFlag::kShareDenyNone | OpenFlag::kBinary;
      if (!file_.OpenWithRetry(path, flags)) return false;
      if (LockWithRetry(file_, true) == LockOutcome::kFailed) return false;
      struct stat held{}, named{};
      if (::fstat(file_.Fd(), &held) != 0) return false;
      if (::stat(file_.SystemPath().c_str(), &named) == 0 && named.st_ino == held.st_ino &&
          named.st_dev == held.st_dev) {
        if (int64_t(held.st_size) <= kMaxErrorFileBytes) return true;
        // Still under our lock, so no other operation is reading it while it goes.
        KeepAside(file_.SystemPath(), "was " + std::to_string(int64_t(held.st_size)) + " bytes long, too large to be one");
      }
      file_.Close();
    }
    return false;
  }

  // Every whole record from the start; a torn tail is left out (and written over by the
  // next record placed at the end).
  std::vector<ErrorRecord> ReadAll() {
    std::vector<ErrorRecord> records;
    ReadAllInto(records);
    return records;
  }
  // The same into a vector whose memory is used again.
  void ReadAllInto(std::vector<ErrorRecord>& records) {
    records.clear();
    const int64_t length = file_.Length();
    if (length <= 0) return;
    // The records lie in the vector as in the file, one after the other: one read fills them.
    static_assert(sizeof(ErrorRecord) == errrec::kSize);
    records.resize(size_t(length / int64_t(errrec::kSize)));
    errno = 0;
    if (!records.empty() && !ReadFullyAt(file_.Fd(), 0, records.data(), records.size() * errrec::kSize)) {
      unread_ = errno ? errno : EIO;
      records.clear();
    }
  }

  bool WriteAt(int64_t index, const ErrorRecord& r) { return WriteRunAt(index, r.data(), r.size()); }
  // Whole records from the record at `index` on.
  bool WriteRunAt(int64_t index, const uint8_t* bytes, size_t n) {
    return WriteFullyAt(file_.Fd(), index * int64_t(errrec::kSize), bytes, n);
  }

  // Deletes the file while we still hold it locked: a waiter then finds it gone. A file
  // that could not be read seems to hold no live record; it stays, and the failure is told.
  void Remove() {
    if (unread_)
      Ctx().Report(ReportLevel::Error, "The call error file " + file_.SystemPath() + " could not be read: " +
                                           std::strerror(unread_) + ".");
    else
      ::unlink(file_.SystemPath().c_str());
    file_.Close();
  }

  void Close() { file_.Close(); }

 private:
  CTextFile file_;
  int unread_ = 0;  // the error of a whole read that failed
};

bool Live(const ErrorRecord& r) { return r[errrec::kDeleted] == 0; }
bool Current(const ErrorRecord& r) { return r[errrec::kCurrent] == 1; }

}  // namespace

std::string ErrorIdentityOf(const ErrorRecord& r) { return FieldText(r.data() + errrec::kIdentity, errrec::kIdentityWidth); }
int32_t ErrorLastCallTimeOf(const ErrorRecord& r) { return GetI32(r.data() + errrec::kLastCallTime); }

std::string ErrorFileName(const std::string& siteIdentity) {
  return "AUTO" + SiteNameForFile(siteIdentity) + ".ERR";
}

bool IsCommunicationError(int code) {
  return (code >= 1 && code <= 18) || code == 51 || code == 67 || (code >= 1000 && code <= 1255);
}

CErrorFile::CErrorFile(const std::string& siteIdentity, const std::string& folder, const COfficeNames* officeNames)
    : folder_(folder), path_(JoinPath(folder, ErrorFileName(siteIdentity))), officeNames_(officeNames) {}

int CErrorFile::AddError(const CallEntry& entry, int portSlot, const ErrorArgs& args, bool current) {
  const int code = entry.ResultCode;
  if (code == 0) return 0;
  LockedFile f;
  if (!f.Open(path_, true)) return 0;
  const std::vector<ErrorRecord> records = f.ReadAll();

  float value = args.value;
  int32_t valueTime = args.valueTime;
  const std::string id = entry.LoggerId.substr(0, 7);
  int64_t match = -1, lastDeleted = -1;
  bool matchedCurrent = false;
  for (size_t i = 0; i < records.size() && match < 0; ++i) {
    const ErrorRecord& r = records[i];
    if (!Live(r)) {
      lastDeleted = int64_t(i);
      continue;
    }
    if (ErrorCodeOf(r) != code) continue;
    bool same = IsPortScopedCode(code) && GetI16(r.data() + errrec::kPortSlot) == portSlot;
    if (!same && ErrorIdentityOf(r) == id) {
      same = !IsChannelAlarm(code) ||
             (GetI16(r.data() + errrec::kChannel) == args.channel &&
              SameDay(GetI32(r.data() + errrec::kValueTime), args.valueTime));
    }
    if (!same) continue;
    match = int64_t(i);
    matchedCurrent = Current(r);
    const float stored = GetF32(r.data() + errrec::kValue);
    const bool keepStored = ((code == 58 || code == 89) && !(value > stored)) || (code == 57 && !(value < stored));
    if (keepStored) {
      value = stored;
      valueTime = GetI32(r.data() + errrec::kValueTime);
    }
  }

  ErrorRecord rec{};
  rec[errrec::kDeleted] = 0;
  rec[errrec::kCurrent] = current ? 1 : 0;
  PutI16(rec.data() + errrec::kPortSlot, int16_t(portSlot));
  rec[errrec::kPortType] = entry.PortType;
  PutI32(rec.data() + errrec::kBaudRate, entry.BaudRate);
  std::memcpy(rec.data() + errrec::kIdentity, id.data(), id.size());
  EncodeScheduleState(entry, rec.data() + errrec::kSchedule);
  PutF32(rec.data() + errrec::kValue, value);
  PutI32(rec.data() + errrec::kValueTime, valueTime);
  PutI16(rec.data() + errrec::kChannel, args.channel);
  PutI16(rec.data() + errrec::kUnitId, args.unitId);

  const int64_t at = match >= 0 ? match : lastDeleted >= 0 ? lastDeleted : int64_t(records.size());
  const bool written = f.WriteAt(at, rec);
  f.Close();
  if (!written) {
    Ctx().Report(ReportLevel::Error, "Could not write the call error file " + path_);
    return 0;
  }
  if (args.forward) ForwardAlarm(rec);
  return (current && !matchedCurrent) ? 1 : 0;
}

long CErrorFile::ClearLoggerErrors(const std::string& loggerId, int keepSameTime, int32_t callTime) {
  LockedFile f;
  if (!f.Open(path_, false)) return 0;
  std::vector<ErrorRecord> records = f.ReadAll();
  const std::string id = loggerId.substr(0, 7);
  long current = 0;
  bool failed = false;
  for (size_t i = 0; i < records.size(); ++i) {
    ErrorRecord& r = records[i];
    if (!Live(r)) continue;
    const int code = ErrorCodeOf(r);
    if (!IsChannelAlarm(code) && ErrorIdentityOf(r) == id) {
      const ErrorRecord before = r;
      if (ErrorLastCallTimeOf(r) != callTime) {
        if (IsCommunicationError(code))
          r[errrec::kDeleted] = 1;
        else
          r[errrec::kCurrent] = 0;
      } else if (!keepSameTime) {
        r[errrec::kCurrent] = 0;
      }
      if (r != before && !f.WriteAt(int64_t(i), r)) {
        failed = true;
        r = before;
      }
    }
    if (Live(r) && Current(r)) ++current;
  }
  f.Close();
  // A failed write leaves the logger's errors standing: say so, once until writes work again.
  static bool told = false;
  if (failed && !told)
    Ctx().Report(ReportLevel::Error, "The errors of logger " + id + " could not be cleared in " + path_ + ": " +
                                         std::strerror(errno) + ".");
  told = failed;
  return current;
}

long CErrorFile::CountCurrent() {
  LockedFile f;
  if (!f.Open(path_, false)) return 0;
  long current = 0, live = 0;
  for (const ErrorRecord& r : f.ReadAll()) {
    if (!Live(r)) continue;
    ++live;
    if (Current(r)) ++current;
  }
  if (live == 0)
    f.Remove();
  else
    f.Close();
  return current;
}

long CErrorFile::PurgeOld(int64_t now, int days) {
  LockedFile f;
  if (!f.Open(path_, false)) return 0;
  std::vector<ErrorRecord> records = f.ReadAll();
  const int64_t cutoff = now - int64_t(days) * kDay;
  long live = 0, current = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    ErrorRecord& r = records[i];
    if (!Live(r)) continue;
    if (ErrorLastCallTimeOf(r) <= cutoff) {
      r[errrec::kDeleted] = 1;
      f.WriteAt(int64_t(i), r);
      continue;
    }
    ++live;
    if (Current(r)) ++current;
  }
  if (live == 0)
    f.Remove();
  else
    f.Close();
  return current;
}

int CErrorFile::ClearRecord(int64_t offset, const ErrorRecord& record) {
  if (offset < 0 || offset % int64_t(errrec::kSize) != 0) return 0;
  LockedFile f;
  if (!f.Open(path_, false)) return 0;
  const std::vector<ErrorRecord> records = f.ReadAll();
  const int64_t index = offset / int64_t(errrec::kSize);
  if (index >= int64_t(records.size()) || records[size_t(index)] != record) return 0;
  ErrorRecord r = record;
  r[errrec::kDeleted] = 1;
  return f.WriteAt(index, r) ? 1 : 0;
}

int CErrorFile::ClearRecords(const std::vector<const ErrorNode*>& wanted) {
  if (wanted.empty()) return 0;
  LockedFile f;
  if (!f.Open(path_, false)) return 0;
  // The read goes into the memory of the last one (taken, so a call in between gets its own).
  std::vector<ErrorRecord> records;
  records.swap(readBuffer_);
  f.ReadAllInto(records);
  // Records still as they were listed get their deleted mark in the copy read; only those
  // are written back.
  std::vector<uint8_t> marked(records.size(), 0);
  for (const ErrorNode* c : wanted) {
    if (c->offset < 0 || c->offset % int64_t(errrec::kSize) != 0) continue;
    const int64_t index = c->offset / int64_t(errrec::kSize);
    if (index >= int64_t(records.size()) || marked[size_t(index)] || records[size_t(index)] != c->record) continue;
    records[size_t(index)][errrec::kDeleted] = 1;
    marked[size_t(index)] = 1;
  }
  // Neighbouring records go out in one write: deleting a whole page costs one write, not one
  // a record.
  int cleared = 0;
  for (size_t i = 0; i < marked.size();) {
    if (!marked[i]) {
      ++i;
      continue;
    }
    const size_t first = i;
    while (i < marked.size() && marked[i]) ++i;
    if (f.WriteRunAt(int64_t(first), records[first].data(), (i - first) * errrec::kSize)) cleared += int(i - first);
  }
  readBuffer_.swap(records);
  return cleared;
}

long CErrorFile::Load() {
  // The list is built aside: the events let through meanwhile still see the last one whole.
  std::vector<ErrorNode> nodes;
  std::vector<ErrorRecord> records;
  records.swap(readBuffer_);
  records.clear();
  bool removed = false;
  {
    LockedFile f;
    if (f.Open(path_, false)) {
      f.ReadAllInto(records);
      // A file without a live record goes while it is still held (as below, but no second read).
      if (!officeNames_ && std::none_of(records.begin(), records.end(), Live)) {
        f.Remove();
        removed = true;
        records.clear();
      }
    }
  }
  CRecordDb db;
  db.OpenLoggerDb(folder_, false);
  const ConfigRecord& cr = Config().GetRecord();
  long current = 0;
  CLoggerRecord logger;
  for (size_t i = 0; i < records.size(); ++i) {
    const ErrorRecord& r = records[i];
    if (!Live(r)) continue;
    if (Current(r)) ++current;
    ErrorNode n;
    n.record = r;
    n.offset = int64_t(i * errrec::kSize);
    const int code = ErrorCodeOf(r);
    const int slot = GetI16(r.data() + errrec::kPortSlot);
    auto ftpHost = [&]() {
      if (slot < 0 || slot >= 32) return std::string();
      return WithoutUserInfo(FieldText(cr.data() + cfg::kFtpSites + cfg::kFtpSiteSize * size_t(slot), 201));
    };
    bool listed = true;
    bool fixedImage = false;
    switch (code) {
      case 60: n.modelCode = 146; break;
      case 65:
      case 86: n.modelCode = 255; break;
      case 66:
      case 75:
      case 76: n.modelCode = 112; break;
      case 80: n.modelCode = 147; break;
      case 83:
      case 88: n.modelCode = 112, n.image = 73, fixedImage = true; break;
      case 84:
      case 92:
        n.modelCode = 112, n.image = 73, fixedImage = true;
        n.name = ftpHost(), n.hasName = true;
        break;
      case 85: {
        // The FTP database's site whose field number the record carries in its channel.
        n.modelCode = 112, n.image = 73, fixedImage = true;
        FtpSiteRecord site;
        const CFtpDatabase* ftp = GetFtpDatabase();
        if (ftp && ftp->FindSiteById(GetI16(r.data() + errrec::kChannel), site))
          n.name = WithoutUserInfo(site.Host()) + "\\" + site.Folder(), n.hasName = true;
        break;
      }
      case 90:
      case 91: n.modelCode = 112, n.image = 153, fixedImage = true; break;
      default: {
        const std::string id = ErrorIdentityOf(r);
        if (id == Txt(828)) {
          n.modelCode = 146;
        } else if (id == Txt(829)) {
          n.modelCode = 147;
        } else if (id.size() == 5 && id.compare(0, 4, "KLT ") == 0) {
          n.modelCode = 112;
        } else if (db.ReadLoggerRecord(id, logger.data()) != 0) {
          n.name = Txt(860), n.hasName = true;
          n.modelCode = 1;
        } else if (!LoggerHasEnabledOffice(logger, officeNames_ ? officeNames_->Table() : nullptr)) {
          listed = false;
        } else {
          n.name = FieldView(logger.data() + lrec::kSiteName, lrec::kSiteNameWidth), n.hasName = true;
          n.modelCode = logger.U8(lrec::kTypeCode);
        }
      }
    }
    if (!fixedImage) n.image = LoggerTypeImageIndex(n.modelCode, true);
    if (listed) nodes.push_back(std::move(n));
    Ctx().Pump();
  }
  db.Close();
  readBuffer_.swap(records);
  nodes_.swap(nodes);
  if (nodes_.empty() && !officeNames_ && !removed) {
    LockedFile f;
    if (f.Open(path_, false)) {
      bool anyLive = false;
      for (const ErrorRecord& r : f.ReadAll()) anyLive = anyLive || Live(r);
      // Only an empty file goes: records that the office check hid stay.
      if (!anyLive)
        f.Remove();
      else
        f.Close();
    }
  }
  return current;
}

std::string CErrorFile::GetCodeText(int code) {
  struct CodeText {
    int code;
    int text;
  };
  static const CodeText table[] = {
      {1, 564},  {2, 565},  {3, 566},  {4, 567},  {5, 568},  {6, 569},  {7, 570},  {8, 571},   {9, 761},
      {10, 572}, {11, 573}, {12, 574}, {13, 575}, {14, 970}, {15, 576}, {16, 760}, {17, 767},  {18, 768},
      {51, 944}, {52, 945}, {53, 946}, {54, 947}, {55, 948}, {56, 949}, {57, 950}, {58, 951},  {60, 957},
      {62, 952}, {63, 953}, {64, 954}, {65, 955}, {66, 956}, {67, 959}, {68, 960}, {69, 961},  {70, 962},
      {71, 963}, {72, 964}, {73, 965}, {74, 966}, {75, 967}, {76, 968}, {77, 969}, {78, 971},  {79, 972},
      {80, 958}, {81, 973}, {82, 976}, {83, 1015}, {84, 1097}, {85, 1097}, {86, 1136}, {87, 1148},
      {88, 1159}, {89, 1201}, {90, 1211}, {91, 1212}, {92, 1097},
  };
  if (code >= 1000 && code <= 1255) return Txt(974);
  for (const CodeText& c : table)
    if (c.code == code) return Txt(c.text);
  return Txt(577);
}

namespace {

// A count stored as a float in a file others write: NaN reads as 0, and values beyond
// an int saturate (the plain conversion is undefined there).
int CountOf(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return int(v);
}

}  // namespace

std::string CErrorFile::GetDescription(const ErrorRecord& record) {
  const int code = ErrorCodeOf(record);
  const std::string text = GetCodeText(code);
  if (IsChannelAlarm(code)) return FormatText(text, int(GetI16(record.data() + errrec::kChannel)) + 1);
  if (code == 88) return StrPrintf("%d %s", CountOf(GetF32(record.data() + errrec::kValue)), text.c_str());
  if (code >= 1000 && code <= 1255) return FormatText(text, code - 1000);
  return text;
}

std::string CErrorFile::FormatErrorTime(int64_t time, int dateOrder) {
  std::string date = "--/--/--", hms = "--:--:--";
  if (time > 0) {
    FormatDateForDisplay(time, date, dateOrder);
    FormatTimeHMS(time, hms);
  }
  return date + "  " + hms;
}

std::string CErrorFile::FormatErrorValue(float value, int unitId) {
  if (unitId & 0x8000) return StrPrintf("%f", double(value));
  const int volumeUnit = Config().GetRecord().U8(cfg::kVolumeUnit);
  UnitConversion conv;
  ReadUnitConversion(unitId, CUnitsFiles().GetPath(volumeUnit), &conv, nullptr);
  const double shown = double(value) * conv.factor + conv.offset;
  return StrPrintf("%f  %s", shown, conv.name.c_str());
}

void CErrorFile::ForwardAlarm(const ErrorRecord& record) {
  CRecordDb db;
  db.OpenLoggerDb(folder_, false);
  CLoggerRecord logger;
  const std::string id = ErrorIdentityOf(record);
  const bool read = db.ReadLoggerRecord(id, logger.data()) == 0;
  db.Close();
  if (!read) return;

  const int code = ErrorCodeOf(record);
  int channel = -1;
  int64_t time = ErrorLastCallTimeOf(record);
  std::string unitName, channelText;
  if (IsChannelAlarm(code)) {
    channel = GetI16(record.data() + errrec::kChannel);
    time = GetI32(record.data() + errrec::kValueTime);
    // The channel comes from a file others write too: one the logger record has no place
    // for names no unit and no channel text.
    if (channel >= 0 && channel < kLoggerChannels) {
      const int unitId = logger.UnitId(channel);
      unitName = unitId < 100 ? GetUnitName(unitId) : logger.UnitName(channel);
      channelText = logger.ChannelName(channel);
    }
  }
  const PackedTime packed = CLoggerIdCodec::SecondsToPackedTime(time);
  const std::string description = GetDescription(record);
  const std::string siteName = logger.SiteName();
  const bool raised = record[errrec::kCurrent] == 1;

  std::unique_ptr<CPhoneBook> book;
  for (int c = 0; c < lrec::kEntry24Count; ++c) {
    const size_t at = lrec::kEntries24 + lrec::kEntry24Size * size_t(c);
    const uint8_t sendSms = logger.U8(at), third = logger.U8(at + 3), format = logger.U8(at + 4),
                  writeFile = logger.U8(at + 5);
    if (sendSms != 1 && third != 1 && writeFile != 1) continue;
    CAlarmFile alarm(format, packed, id, channel, unitName, code, description, channelText, siteName, raised);
    if ((sendSms == 1 || third == 1) && !book) book = std::make_unique<CPhoneBook>(folder_);
    if (sendSms == 1 && callList_) {
      const int entry = GetU16(logger.data() + at + 1);
      const std::string number = entry < kPhoneBookEntries ? book->Number(entry) : std::string();
      if (!number.empty()) {
        const int64_t now = Config().GetTimeStamp(nullptr);
        if (std::unique_ptr<CallEntry> job = callList_->CreateSmsTextJob(number, alarm.GetLine(), now))
          callList_->QueueJob(*job, 'T', now, 0, nullptr, nullptr, 0);
      }
    }
    if (writeFile == 1) alarm.Write(Txt(kAlarmHeadingText), GetSoftwareVersion());
  }
}

}  // namespace dh
