#include "messages/message_sources.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/language_text.h"
#include "core/record_file.h"
#include "core/textfile.h"
#include "messages/ftp_site_record.h"
#include "messages/ftp_transfer.h"
#include "messages/message_texts.h"
#include "messages/sms_store.h"
#include "messages/source_turn.h"
#include "messages/store_claims.h"
#include "platform/address_folder_name.h"
#include "platform/context.h"
#include "platform/folder_sync.h"
#include "platform/file.h"
#include "platform/file_deletes.h"
#include "platform/stop_request.h"
#include "platform/textformat.h"

#include "platform/paths.h"
#include "platform/shown_address.h"

namespace dh {
namespace {

bool EndsWithNoCase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() > n && ::strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::char_traits<char>::length(prefix);
  return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

int DaysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0) return 29;  // two-digit years: 2000 to 2099
  return days[month - 1];
}

}  // namespace

std::optional<MessageFileName> ReadMessageFileName(const std::string& name) {
  const size_t us = name.find('_');
  if (us == std::string::npos || name.size() - us - 1 < 15) return std::nullopt;
  MessageFileName out;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    const char hi = name[us + 1 + 2 * size_t(i)], lo = name[us + 2 + 2 * size_t(i)];
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return std::nullopt;
    v[i] = (hi - '0') * 10 + (lo - '0');
  }
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > DaysInMonth(v[0], v[1]) || v[3] > 23 || v[4] > 59 || v[5] > 59)
    return std::nullopt;
  for (int i = 0; i < 6; ++i) out.time[size_t(i)] = uint8_t(v[i]);
  out.gprs = StartsWithNoCase(name, "FTP2") || StartsWithNoCase(name, "SECFTP2");
  return out;
}

bool IsFileTooLarge(const std::string& path) {
  const auto size = FileSize(path);
  return size && *size > kMaxMessageFileBytes;
}

namespace {

FileTime ToFileTime(const std::array<uint8_t, 6>& t) { return FileTime{t[0], t[1], t[2], t[3], t[4], t[5]}; }

// The message texts' own parsers; tests put others in their place.
MessageTextParsers DefaultParsers() {
  MessageTextParsers p;
  p.gprs = [](ICommsChannel& channel, const std::string& text, const std::array<uint8_t, 6>& t) {
    return ParseGprsDataFile(text, ToFileTime(t), Config().GetRecord().Text(cfg::kSiteIdentity, 20), channel.PortSlot());
  };
  p.data = [](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>& t) {
    return StoreDataTextMessage(text, ToFileTime(t));
  };
  p.alarm = [](ICommsChannel&, const std::string& text, const std::array<uint8_t, 6>& t) {
    return StoreAlarmTextMessageAnyForm(text, ToFileTime(t));
  };
  return p;
}

MessageTextParsers& Parsers() {
  static MessageTextParsers parsers = DefaultParsers();
  return parsers;
}
MessageEventLogWriter& EventWriter() {
  static MessageEventLogWriter writer;
  return writer;
}

constexpr uint8_t kFtpSmsSource = 34;

int OpenNoFollow(const std::string& systemPath) {
  return ::open(systemPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

// The whole content of a regular file (no links followed), at most maxBytes; nothing when it
// cannot be read or is larger. A folder import reads thousands of these, each a message of
// a few dozen bytes: the name as spelled is opened at once (only a miss costs the
// case-blind look), and a read that brings the whole length seen by fstat and less than it
// asked for has met the end.
std::optional<std::string> ReadSmallFile(const std::string& path, int64_t maxBytes) {
  int fd = OpenNoFollow(MapStoredPath(path));
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) fd = OpenNoFollow(ResolvePath(path));
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[65536];
  ssize_t n;
  for (;;) {
    // One byte more than the length seen (within the buffer), so a file that grew is seen
    // to go on.
    const size_t ask = size_t(std::min<int64_t>(int64_t(sizeof buf), std::max<int64_t>(st.st_size, 0) + 1));
    n = ::read(fd, buf, ask);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || int64_t(text.size()) > maxBytes) break;
    text.append(buf, size_t(n));
    if (size_t(n) < ask && int64_t(text.size()) >= st.st_size) break;
  }
  ::close(fd);
  if (n < 0 || int64_t(text.size()) > maxBytes) return std::nullopt;
  return text;
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Deletes a fetched file on the site: by the name it was listed under, then upper-cased,
// then lower-cased. Beside the window thread.
bool DeleteRemote(CFtpTransfer& t, const std::string& name) {
  IFtpClient* c = t.LiveClient();
  if (!c) return false;
  // The other spellings only after a refusal: a delete that lost the session (a site that
  // answers late) would lose it again for each.
  for (const std::string& spelling : {name, Upper(name), Lower(name)}) {
    if (c->Delete(spelling)) return true;
    if (!c->IsConnected()) return false;
  }
  return false;
}

// A file whose messages were taken, and the record stores they went into.
struct TakenFile {
  std::string name;
  std::set<std::string> stores;
};

// The files whose messages are on the disk, once the stores of all of them were synced in
// one go (failed: those that were not): each file judged by its own stores, so a store that
// cannot be synced holds back only the files that went into it. The others stay at their
// source and are taken again next time (the stores drop repeats); a power cut after a
// delete must not take the only copy left.
std::vector<std::string> DurablyTaken(const std::vector<TakenFile>& taken, const std::set<std::string>& failed) {
  std::vector<std::string> names;
  for (const TakenFile& f : taken)
    if (std::none_of(f.stores.begin(), f.stores.end(), [&](const std::string& s) { return failed.count(s) != 0; }))
      names.push_back(f.name);
  return names;
}

std::set<std::string> StoresOf(const std::vector<TakenFile>& taken) {
  std::set<std::string> stores;
  for (const TakenFile& f : taken) stores.insert(f.stores.begin(), f.stores.end());
  return stores;
}

// ImportMessageFile, with the stores its message went into.
int ImportMessageFileInto(ICommsChannel& channel, const std::string& name, const std::string& path,
                          std::set<std::string>& stores) {
  const CRecordFileWrites writes;
  const int result = ImportMessageFile(channel, name, path);
  stores = writes.Files();
  return result;
}

// A record from another installation's file is taken only when it is one: the data length
// within the data field, sender and time texts ended inside their fields, the last byte 0.
bool IsSoundRecord(const SmsRecord& r) {
  const uint8_t* b = r.Bytes();
  const int16_t length = r.RawDataLength();
  auto ended = [b](size_t at, size_t width) { return std::memchr(b + at, 0, width) != nullptr; };
  return length >= 0 && length <= int16_t(smsrec::kDataWidth) && ended(smsrec::kSender, smsrec::kSenderWidth) &&
         ended(smsrec::kTimeText, smsrec::kTimeTextWidth) && b[smsrec::kTerminator] == 0;
}

// What a slice of a folder import does at most before the window loop runs again.
constexpr int64_t kImportSliceMs = 20;
int g_importSliceFiles = kImportSliceFiles;
int g_importSliceRecords = kImportSliceRecords;

std::string ShownName(const std::string& name) {
  std::string s;
  for (char c : name.substr(0, 80)) s.push_back(std::iscntrl(static_cast<unsigned char>(c)) ? '?' : c);
  return s;
}

}  // namespace

int SetImportSliceFiles(int files) { return std::exchange(g_importSliceFiles, files); }
int SetImportSliceRecords(int records) { return std::exchange(g_importSliceRecords, records); }

MessageTextParsers SetMessageTextParsers(MessageTextParsers parsers) { return std::exchange(Parsers(), std::move(parsers)); }
void SetMessageEventLogWriter(MessageEventLogWriter writer) { EventWriter() = std::move(writer); }
void WriteMessageEventLine(int portIndex, int kind, const std::string& text) {
  if (EventWriter()) EventWriter()(portIndex, kind, text);
}

int ImportMessageFile(ICommsChannel& channel, const std::string& name, const std::string& path) {
  const auto fileName = ReadMessageFileName(name);
  if (!fileName) return 0;
  const auto text = ReadSmallFile(path, kMaxMessageTextBytes);
  if (!text) {
    if (FileSize(path).value_or(0) > kMaxMessageTextBytes)
      Ctx().Report(ReportLevel::Warning, "The message file " + ShownName(name) + " is larger than a message text can be and was not read.");
    return 0;
  }
  const MessageTextParsers& p = Parsers();
  if (fileName->gprs) return p.gprs ? p.gprs(channel, *text, fileName->time) : 0;
  int result = p.data ? p.data(channel, *text, fileName->time) : 0;
  if (result == 0 && p.alarm) result = p.alarm(channel, *text, fileName->time);
  return result;
}

namespace {

// The message files of a folder (the import folder, a site's local copies) taken on the
// window thread a slice at a time from its loop, so the tick and failover run between
// slices; what follows (the stores' sync, the deletes) then goes beside it.
class FolderImport : public std::enable_shared_from_this<FolderImport> {
 public:
  // finish gets the files taken, once the last slice has ended.
  using Finish = std::function<void(std::vector<TakenFile> taken)>;
  FolderImport(ICommsChannel& channel, std::string folder, std::vector<FoundName> files, Finish finish)
      : channel_(channel),
        alive_(channel.MessageState().alive),
        folder_(std::move(folder)),
        files_(std::move(files)),
        finish_(std::move(finish)) {}

  // Every slice, the first too, runs from the loop: the batch the slices keep then outlives
  // no handler's hooks of the pump.
  static void Start(ICommsChannel& channel, std::string folder, std::vector<FoundName> files, Finish finish) {
    Ctx().Post([import = std::make_shared<FolderImport>(channel, std::move(folder), std::move(files), std::move(finish))] {
      import->Slice();
    });
  }

  void Slice() {
    if (alive_.expired()) return;
    // Another port's import may have held the one active batch when this one was made.
    if (!batch_ || !batch_->InUse()) {
      batch_.reset();
      batch_ = std::make_unique<CRecordAddBatch>();
    }
    const int64_t start = Ctx().SteadyMs();
    int handled = 0;
    while (next_ < files_.size() && !channel_.StopRequest()) {
      if (handled > 0 && (handled >= g_importSliceFiles || Ctx().SteadyMs() - start >= kImportSliceMs)) {
        // Other work and other programs may want the stores until the next slice.
        batch_->LetGo();
        Ctx().Post([self = shared_from_this()] { self->Slice(); });
        return;
      }
      const FoundName& f = files_[next_++];
      ++handled;
      channel_.ShowStatusText(StrPrintf("%s: (%d/%d) %s", Txt(1238), int(next_), int(files_.size()), f.name.c_str()));
      TakenFile file{f.name, {}};
      if (ImportMessageFileInto(channel_, f.name, JoinPath(folder_, f.name), file.stores) != 0)
        taken_.push_back(std::move(file));
    }
    channel_.SetStopRequest(0);
    batch_.reset();  // lets go of its files before the sync
    Finish finish = std::move(finish_);
    finish(std::move(taken_));
  }

 private:
  ICommsChannel& channel_;
  std::weak_ptr<const bool> alive_;
  std::string folder_;
  std::vector<FoundName> files_;
  size_t next_ = 0;
  Finish finish_;
  // Kept over the slices: each store is read once for its index, and a message already
  // held (a copy left by a run killed before its deletes, a folder filled again) is found
  // there, not by reading the store again for each file.
  std::unique_ptr<CRecordAddBatch> batch_;
  std::vector<TakenFile> taken_;
};

}  // namespace

namespace {

void ImportMessageFolderInTurn(ICommsChannel& channel, MessageSteps::StepDone done) {
  channel.ShowStatusText(Txt(1235));
  const std::string folder = ImportFolderForPort(Config().GetRecord(), channel.PortSlot());
  // Names only (no sizes or times, which the import does not use), in name order.
  std::vector<FoundName> files;
  if (!folder.empty())
    for (FoundName& f : FindNames(JoinPath(folder, "*.txt")))
      if (!f.isFolder) files.push_back(std::move(f));
  std::sort(files.begin(), files.end(), [](const FoundName& a, const FoundName& b) { return a.name < b.name; });
  // Ports given one folder take it one at a time: another's import under way takes these
  // files, and this run leaves them to it.
  std::shared_ptr<StoreClaim> claim;
  if (!files.empty()) claim = StoreClaim::Take(StoreClaim::Kind::kWalk, folder);
  if (!claim) {
    done();
    return;
  }
  channel.SetStopRequest(0);
  FolderImport::Start(channel, folder, std::move(files), [&channel, folder, claim, done](std::vector<TakenFile> taken) {
    // The folder's files go only once the stores that took them are on the disk; files
    // that stay are taken again next time (the stores drop exact repeats).
    const std::set<std::string> stores = StoresOf(taken);
    // Shared, not copied with the handler: a folder of thousands of files.
    auto shared = std::make_shared<const std::vector<TakenFile>>(std::move(taken));
    SyncRecordFilesBeside(channel.MessageState().work, stores,
                          [&channel, folder, claim, shared, done](const std::set<std::string>& failed) {
                            DeleteFilesBeside(channel.MessageState().work, folder, DurablyTaken(*shared, failed),
                                              [folder, claim, done](DeletesDone& out) {
                                                ReportFailedDeletes("the import folder " + folder, out);
                                                done();
                                              });
                          });
  });
}

}  // namespace

void ImportMessageFolder(ICommsChannel& channel, MessageSteps::StepDone done) {
  TakeSourceTurn(channel, MessageSource::kFolderImport, std::move(done), ImportMessageFolderInTurn);
}

namespace {

// The remote folder as one spelling: no empty or "." parts, so no trailing, doubled or
// "./" separators; a leading '/' kept.
std::string PlainRemoteFolder(const std::string& folder) {
  std::string out = !folder.empty() && folder[0] == '/' ? "/" : "";
  size_t i = 0;
  while (i <= folder.size()) {
    size_t j = folder.find('/', i);
    if (j == std::string::npos) j = folder.size();
    const std::string part = folder.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  return out;
}

}  // namespace

// Every spelling of one site gives one name, so that its ports share one folder, one claim
// and one set of marks: the host's case does not count, nor a port of 21 left out (0), nor
// a trailing '/', a "./" or a doubled '/' in the remote folder. A leading '/' stays: it is
// the login's home only where that home is the root, which the name cannot know; nor is a
// host name looked up, so a site by address and by name stays two sites. A site spelt
// plainly keeps the name it always had.
std::string SiteFolderName(const FtpSiteRecord& site) {
  const std::string user = site.User();
  const int32_t port = site.Port() == 0 ? 21 : site.Port();
  std::string address = (user.empty() ? "" : user + "@") + Lower(site.Host()) + ":" + std::to_string(port) + "/" +
                        PlainRemoteFolder(site.Folder());
  std::string name = AddressFolderName(address);
  if (name.size() > 120) name = name.substr(0, 100) + "_" + ShortDigest(name);
  return name;
}

namespace {

// A file fetched from a site whose messages are in stores on the disk is marked so by this
// ending added to its local copy's name: from then on it is only ever deleted on its site,
// never fetched or taken again. The mark goes once the site no longer holds the file.
constexpr char kTakenSuffix[] = ".taken";

bool IsTakenMark(const std::string& name) { return EndsWithNoCase(name, kTakenSuffix); }

// A record file fetched from a site goes into one inbox only: before its import begins, a
// mark beside the copy ("<name>.inbox") names the port slot whose inbox it goes into, and
// how many of its records (in file order) are in that inbox for good. The count is moved on
// only to what a finished sync of the inbox covered, so a kill or a power cut never leaves
// it ahead of the inbox; records after it that were taken before the cut are taken again
// into the same inbox, which drops exact repeats. A run of any port of the site that finds
// such a copy finishes it into that inbox from there, then marks it taken as any other.
constexpr char kImportSuffix[] = ".inbox";

struct ImportMark {
  int slot = 0;
  int64_t records = 0;
};

std::string ImportMarkText(const ImportMark& mark) {
  return std::to_string(mark.slot) + " " + std::to_string(mark.records) + "\r\n";
}

// Nothing when the mark cannot be read or is not one (marks are written whole, by rename).
std::optional<ImportMark> ReadImportMark(const std::string& path) {
  const auto text = ReadSmallFile(path, 64);
  if (!text) return std::nullopt;
  ImportMark mark;
  long long records = -1;
  char end = 0;
  if (std::sscanf(text->c_str(), "%d %lld%c", &mark.slot, &records, &end) < 2 || mark.slot < 0 ||
      mark.slot >= cfg::kPortSlots || records < 0)
    return std::nullopt;
  mark.records = records;
  return mark;
}

// Beside the window thread: the mark written whole (a temporary file synced and renamed
// over it). The folder is synced by the caller, once for all of its marks.
bool WriteImportMark(const std::string& systemPath, const ImportMark& mark) {
  const std::string text = ImportMarkText(mark);
  return ReplaceFileLeavingFolderUnsynced(systemPath, text.data(), text.size());
}

// Beside the window thread: the file's bytes and its folder entry on the disk.
bool SyncFileAndFolder(const std::string& systemPath) {
  const int fd = ::open(systemPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced && SyncFolderOf(systemPath);
}

// A run against the port's FTP site: the session's exchanges go on beside the window thread,
// the imports on it. The site's files are fetched into a folder of the site's own, so that
// only this site's runs ever take them; files the version before left in the shared folder
// above it (its site unknown) are taken once by whichever run holds that folder.
struct SiteRun {
  std::shared_ptr<CFtpTransfer> transfer;
  std::string baseFolder;    // the shared folder: where the version before fetched to
  std::string folder;        // the site's own folder in it, as the program names it
  std::string systemFolder;  // the same, for the work beside the window thread
  std::vector<std::string> local;  // names of the copies fetched by this run
  std::vector<std::string> marksDone;  // marks whose files the site no longer holds
  // The local folder is this run's from the fetch to the removal of its copies.
  std::shared_ptr<StoreClaim> claim;
  // Files the version before left in the shared folder, while this run holds it.
  std::shared_ptr<StoreClaim> earlierClaim;
  std::vector<std::string> earlier;
  // Copies whose import began (their marks on the disk), and the inbox each goes into.
  std::map<std::string, ImportMark> begun;
  // Copies of those of which no record reached an inbox: they may go and be fetched again.
  std::set<std::string> nothingTaken;
  // Where other ports keep their copies of this site (the GPRS fetch keeps a folder per
  // port): a pattern of their base folders, empty when all ports share this one.
  std::string otherBases;
};

struct FetchOutcome {
  bool connected = false;
  bool stopped = false;
  std::set<std::string> notTaken;
  std::vector<std::string> marksDone;
  std::vector<std::string> begun;  // copies given an import mark naming the port's inbox
};

// Starts the run: leftovers of an earlier run's cut fetches go, files marked taken go on the
// site, then every other file matching the patterns is fetched; with an import slot (not -1),
// every copy is given an import mark naming that slot's inbox. fetched gets the outcome on
// the window thread; a site that cannot be reached ends the run there (event 84 unless the
// program or the operator stopped it).
void FetchFromSite(ICommsChannel& channel, const std::shared_ptr<SiteRun>& run, const FtpSiteRecord& site,
                   std::vector<std::string> patterns, int64_t maxBytes, int importSlot, std::function<void()> fetched,
                   MessageSteps::StepDone done) {
  run->folder = JoinPath(run->baseFolder, SiteFolderName(site));
  // Ports given one site take its folder one at a time: a run under way takes what is in
  // it, and would take this run's copies, or have them written over theirs.
  run->claim = StoreClaim::Take(StoreClaim::Kind::kWalk, run->folder);
  if (!run->claim) {
    done();
    return;
  }
  CreatePath(run->folder);
  run->systemFolder = ResolvePath(run->folder);
  // A copy whose import began is kept with its import mark: it is finished into the inbox
  // the mark names, and is not fetched again meanwhile. Any other copy not marked taken was
  // never stored (its file is still on its site, as a file leaves the site only once
  // marked): it goes, and is fetched again. A part a kill left is never a message either,
  // nor is a mark's temporary file or a mark whose copy is gone.
  std::vector<std::string> marks;
  const std::vector<FoundFile> found = FindFiles(JoinPath(run->folder, "*"));
  std::set<std::string> names;
  for (const FoundFile& f : found)
    if (!f.isFolder) names.insert(f.name);
  auto copyOfMark = [](const std::string& name) {
    return EndsWithNoCase(name, kImportSuffix) ? name.substr(0, name.size() - (sizeof kImportSuffix - 1)) : std::string();
  };
  for (const FoundFile& f : found) {
    const std::string copy = copyOfMark(f.name);
    if (f.isFolder || copy.empty() || !names.count(copy) || IsTakenMark(copy) || !copyOfMark(copy).empty() ||
        !PathIsUnder(f.path, run->folder))
      continue;
    if (const auto mark = ReadImportMark(f.path)) run->begun[copy] = *mark;
  }
  std::set<std::string> unfinished;
  for (const auto& [name, mark] : run->begun) unfinished.insert(name);
  for (const FoundFile& f : found) {
    if (f.isFolder || !PathIsUnder(f.path, run->folder)) continue;
    if (IsTakenMark(f.name))
      marks.push_back(f.name.substr(0, f.name.size() - (sizeof kTakenSuffix - 1)));
    else if (!unfinished.count(f.name) && !unfinished.count(copyOfMark(f.name)))
      DeleteFileSafe(f.path, true);
  }
  // The version before fetched every site's files into the shared folder.
  run->earlierClaim = StoreClaim::Take(StoreClaim::Kind::kWalk, run->baseFolder);
  if (run->earlierClaim) {
    for (const FoundFile& f : FindFiles(JoinPath(run->baseFolder, "*"))) {
      if (f.isFolder || !PathIsUnder(f.path, run->baseFolder)) continue;
      if (EndsWithNoCase(f.name, kFetchPartSuffix))
        DeleteFileSafe(f.path, true);
      else
        run->earlier.push_back(f.name);
    }
    if (run->earlier.empty()) run->earlierClaim.reset();
  }
  // Files another port given this site marked taken (a run of its cut before the site's
  // deletes): deleted on the site and never fetched here; that port's own run lets its
  // marks go.
  std::set<std::string> othersTaken;
  if (!run->otherBases.empty()) {
    const std::string own = PlaceOf(run->baseFolder);
    for (const FoundFile& base : FindFiles(run->otherBases)) {
      if (!base.isFolder || PlaceOf(base.path) == own) continue;
      for (const FoundFile& f : FindFiles(JoinPath(JoinPath(base.path, SiteFolderName(site)), "*")))
        if (!f.isFolder && IsTakenMark(f.name)) othersTaken.insert(f.name.substr(0, f.name.size() - (sizeof kTakenSuffix - 1)));
    }
    for (const std::string& name : marks) othersTaken.erase(name);
  }
  ChannelMessageState& state = channel.MessageState();
  std::set<std::string> notTaken = state.ftpNotTaken[run->transfer->Host()];
  const bool started = state.work.Start<FetchOutcome>(
      [transfer = run->transfer, systemFolder = run->systemFolder, patterns = std::move(patterns), maxBytes,
       notTaken, marks = std::move(marks), unfinished = std::move(unfinished), othersTaken = std::move(othersTaken),
       importSlot](const BesideStop& stop) mutable {
        FetchOutcome out;
        transfer->SetStop(&stop);
        out.connected = transfer->Connect() == 1;
        if (out.connected) {
          // Files taken before: deleted on the site, never fetched again. A mark goes once
          // its file is no longer listed; one whose file the site keeps keeps it from the fetch.
          std::set<std::string> kept;
          for (const std::string& name : marks)
            if (!DeleteRemote(*transfer, name)) kept.insert(name);
          if (!kept.empty()) {
            std::set<std::string> listed;
            bool listedAll = true;
            if (IFtpClient* c = transfer->LiveClient()) {
              for (const std::string& p : patterns)
                if (const auto entries = c->List(p))
                  for (const FtpEntry& e : *entries) listed.insert(e.name);
                else
                  listedAll = false;
            } else {
              listedAll = false;
            }
            for (auto it = kept.begin(); it != kept.end();)
              it = listedAll && !listed.count(*it) ? kept.erase(it) : std::next(it);
          }
          for (const std::string& name : marks)
            if (!kept.count(name)) out.marksDone.push_back(name);
          for (const std::string& name : othersTaken) DeleteRemote(*transfer, name);
          std::set<std::string> skip = notTaken;
          skip.insert(kept.begin(), kept.end());
          skip.insert(unfinished.begin(), unfinished.end());
          skip.insert(othersTaken.begin(), othersTaken.end());
          for (const std::string& p : patterns) transfer->DownloadFiles(p, systemFolder, maxBytes, &skip);
          // What the fetch found too large stays noted; the kept marks and the copies being
          // finished are not notes.
          for (const std::string& name : skip)
            if ((!kept.count(name) && !unfinished.count(name) && !othersTaken.count(name)) || notTaken.count(name))
              out.notTaken.insert(name);
          // Each copy names the inbox it goes into before any of its records is taken.
          if (importSlot >= 0) {
            for (const FoundName& f : FindNames(systemFolder + "/" + patterns.front()))
              if (!f.isFolder && !unfinished.count(f.name) &&
                  WriteImportMark(systemFolder + "/" + f.name + kImportSuffix, ImportMark{importSlot, 0}))
                out.begun.push_back(f.name);
            // A folder that cannot be synced is said by the run's end, which syncs it again.
            if (!out.begun.empty()) SyncFolder(systemFolder);
          }
        } else {
          out.notTaken = std::move(notTaken);
        }
        out.stopped = stop.Requested();
        transfer->SetStop(nullptr);
        return out;
      },
      [&channel, run, fetched = std::move(fetched), done](FetchOutcome& out) {
        for (const std::string& note : run->transfer->TakeNotes()) Ctx().Report(ReportLevel::Warning, note);
        channel.MessageState().ftpNotTaken[run->transfer->Host()] = std::move(out.notTaken);
        if (!out.connected) {
          run->transfer->WriteConnectErrorLog();
          // Cut short by a stop: no fault of the site's.
          if (!out.stopped) channel.ReportEvent(84, 0, 0, 0, true);
          ::rmdir(run->systemFolder.c_str());  // the site's folder goes while it holds nothing
          run->claim.reset();
          run->earlierClaim.reset();
          done();
          return;
        }
        run->marksDone = std::move(out.marksDone);
        for (const std::string& name : out.begun) run->begun[name] = ImportMark{channel.PortSlot(), 0};
        fetched();
      });
  if (!started) {
    ::rmdir(run->systemFolder.c_str());
    run->claim.reset();
    run->earlierClaim.reset();
    done();
  }
}

// The local copies of this run's site (not marks), and the files the version before left in
// the shared folder: what the run takes. Both go into the same stores in one run, so one
// file found in both places is held there once.
std::vector<FoundFile> SiteCopies(const std::shared_ptr<SiteRun>& run, const std::string& pattern,
                                  std::vector<FoundFile>& earlier) {
  std::vector<FoundFile> copies;
  for (FoundFile& f : FindFiles(JoinPath(run->folder, pattern))) {
    if (f.isFolder || IsTakenMark(f.name)) continue;
    run->local.push_back(f.name);
    copies.push_back(std::move(f));
  }
  const std::set<std::string> earlierNames(run->earlier.begin(), run->earlier.end());
  for (FoundFile& f : FindFiles(JoinPath(run->baseFolder, pattern)))
    if (!f.isFolder && earlierNames.count(f.name)) earlier.push_back(std::move(f));
  return copies;
}

struct FinishOutcome {
  std::vector<std::string> marked;   // taken, and marked so
  std::vector<std::string> deleted;  // marked, and gone from the site
  int folderError = 0;                 // the folder's sync failed with this
};

// Ends the run: the stores that took the files synced; the files whose messages are on the
// disk marked taken (the folder synced), deleted on the site, the session ended (all beside
// the window thread); then the marks of the files gone from the site and the other local
// copies removed. A run cut at any point leaves each file on its site unmarked (fetched and
// taken again, its stores not yet holding it for good) or marked (only deleted there).
// The earlier files taken go once their stores are on the disk.
void FinishSiteRun(ICommsChannel& channel, const std::shared_ptr<SiteRun>& run, std::vector<TakenFile> taken,
                   std::vector<TakenFile> earlierTaken, MessageSteps::StepDone done) {
  std::set<std::string> stores = StoresOf(taken);
  for (const std::string& s : StoresOf(earlierTaken)) stores.insert(s);
  BesideWork& work = channel.MessageState().work;
  SyncRecordFilesBeside(work, stores, [&work, run, taken = std::move(taken), earlierTaken = std::move(earlierTaken),
                                       done](const std::set<std::string>& failed) {
    const std::vector<std::string> earlierGone = DurablyTaken(earlierTaken, failed);
    auto removeLocal = [&work, run, earlierGone, done](const FinishOutcome& out) {
      if (out.folderError) SayFolderNotSynced(run->folder, "files fetched from an FTP site were marked taken", out.folderError);
      const std::set<std::string> marked(out.marked.begin(), out.marked.end());
      const std::set<std::string> deleted(out.deleted.begin(), out.deleted.end());
      std::vector<std::string> names;
      for (const std::string& name : run->local) {
        const bool begun = run->begun.count(name) != 0;
        if (deleted.count(name))
          names.push_back(name + kTakenSuffix);
        if (marked.count(name)) {
          // Its import mark goes only now that the taken mark is on the disk.
          if (begun) names.push_back(name + kImportSuffix);
        } else if (!begun || run->nothingTaken.count(name)) {
          names.push_back(name);  // not marked: it is on the site still, and fetched again
          if (begun) names.push_back(name + kImportSuffix);
        }
        // A copy of which some records are in the inbox its mark names stays, to be
        // finished into that inbox by the next run of the site.
      }
      for (const std::string& name : run->marksDone) names.push_back(name + kTakenSuffix);
      DeleteFilesBeside(work, run->folder, names, [&work, run, earlierGone, done](DeletesDone& out) {
        ReportFailedDeletes(run->folder, out);
        ::rmdir(run->systemFolder.c_str());  // the site's folder goes while it holds nothing
        run->claim.reset();
        auto finish = [run, done] {
          run->earlierClaim.reset();
          done();
        };
        if (earlierGone.empty() || !run->earlierClaim) {
          finish();
          return;
        }
        DeleteFilesBeside(work, run->baseFolder, earlierGone, [run, finish](DeletesDone& out) {
          ReportFailedDeletes(run->baseFolder, out);
          finish();
        });
      });
    };
    const bool started = work.Start<FinishOutcome>(
        [transfer = run->transfer, systemFolder = run->systemFolder,
         names = DurablyTaken(taken, failed)](const BesideStop& stop) {
          FinishOutcome out;
          // Marked before any delete on the site, and the marks on the disk first: a file
          // gone from its site is never fetched again, and its copy never taken again.
          // A copy that cannot be marked stays on the site, and is fetched and taken again
          // (the stores drop exact repeats).
          for (const std::string& name : names) {
            const std::string from = systemFolder + "/" + name;
            if (::rename(from.c_str(), (from + kTakenSuffix).c_str()) == 0) out.marked.push_back(name);
          }
          if (!out.marked.empty() && !SyncFolder(systemFolder)) out.folderError = errno ? errno : EIO;
          transfer->SetStop(&stop);
          for (const std::string& name : out.marked) {
            if (stop.Requested()) break;
            if (DeleteRemote(*transfer, name)) out.deleted.push_back(name);
          }
          transfer->Disconnect();
          transfer->SetStop(nullptr);
          return out;
        },
        [removeLocal](FinishOutcome& out) { removeLocal(out); });
    if (!started) removeLocal(FinishOutcome{});
  });
}

void DownloadGprsFilesFromFtpInTurn(ICommsChannel& channel, MessageSteps::StepDone done) {
  auto run = std::make_shared<SiteRun>();
  run->baseFolder = JoinPath(Ctx().programFolder, StrPrintf("ftp_gprs_dnld_%02d", channel.PortSlot() + 1));
  run->otherBases = JoinPath(Ctx().programFolder, "ftp_gprs_dnld_*");
  const FtpSiteRecord site = FtpSiteRecord::ForPort(Config().GetRecord(), channel.PortSlot());
  run->transfer = std::make_shared<CFtpTransfer>(site, Config().GetServerConnection(0));
  // Nothing larger is read as a message text: such a file is not fetched at all.
  FetchFromSite(channel, run, site, {"*.txt", "*.TXT"}, kMaxMessageTextBytes, -1,
                [&channel, run, done] {
                  std::vector<FoundFile> earlier;
                  auto names = [](std::vector<FoundFile> found) {
                    std::vector<FoundName> out;
                    for (FoundFile& f : found) out.push_back(FoundName{std::move(f.name), false});
                    return out;
                  };
                  std::vector<FoundName> files = names(SiteCopies(run, "*.txt", earlier));
                  // The files the version before left first, then this site's.
                  FolderImport::Start(
                      channel, run->baseFolder, names(std::move(earlier)),
                      [&channel, run, files = std::move(files), done](std::vector<TakenFile> earlierTaken) mutable {
                        FolderImport::Start(channel, run->folder, std::move(files),
                                            [&channel, run, earlierTaken = std::move(earlierTaken),
                                             done](std::vector<TakenFile> taken) mutable {
                                              FinishSiteRun(channel, run, std::move(taken), std::move(earlierTaken), done);
                                            });
                      });
                },
                done);
}

// The record files fetched from a site go into an inbox a slice of records at a time from
// the window loop (a file may hold a hundred thousand), then the run ends beside it. Each
// copy goes into the inbox its import mark names: this port's, or, for a copy another run
// began and did not finish, that run's.
class SiteSmsImport : public std::enable_shared_from_this<SiteSmsImport> {
 public:
  SiteSmsImport(ICommsChannel& channel, std::shared_ptr<SiteRun> run, MessageSteps::StepDone done)
      : channel_(channel),
        alive_(channel.MessageState().alive),
        run_(std::move(run)),
        siteIdentity_(Config().GetRecord().Text(cfg::kSiteIdentity, 20)),
        done_(std::move(done)) {
    std::vector<FoundFile> earlier;
    std::vector<FoundFile> copies = SiteCopies(run_, "*.sms", earlier);
    const ImportMark own{channel.PortSlot(), 0};
    // The files the version before left first, then this site's.
    for (FoundFile& f : earlier)
      if (!IsFileTooLarge(f.path)) files_.push_back({std::move(f), own, 0});
    earlierCount_ = files_.size();
    for (FoundFile& f : copies)
      if (!IsFileTooLarge(f.path)) {
        const auto begun = run_->begun.find(f.name);
        const ImportMark mark = begun != run_->begun.end() ? begun->second : own;
        files_.push_back({std::move(f), mark, 0});
      }
  }

  // A copy the fetch could not mark stays on its site and is taken by a later run.
  void Begin() {
    for (size_t i = earlierCount_; i < files_.size(); ++i)
      if (!run_->begun.count(files_[i].found.name)) files_[i].unmarked = true;
    Ctx().Post([self = shared_from_this()] { self->Slice(); });
  }

  // Every slice runs from the loop: the batch the slices keep then outlives no handler's
  // hooks of the pump.
  void Slice() {
    if (alive_.expired()) {
      batch_.reset();
      return;
    }
    // Another piece of work may have held the one active batch when this one was made.
    if (!batch_ || !batch_->InUse()) {
      batch_.reset();
      batch_ = std::make_unique<CRecordAddBatch>();
    }
    const int64_t start = Ctx().SteadyMs();
    int handled = 0;
    {
      const CRecordFileWrites writes;
      while (next_ < files_.size()) {
        if (handled > 0 && (handled >= g_importSliceRecords || Ctx().SteadyMs() - start >= kImportSliceMs)) break;
        File& f = files_[next_];
        if (f.unmarked) {
          ++next_;  // stays on the site: fetched and taken next time
          continue;
        }
        int64_t at;
        if (!file_) {
          file_ = std::make_unique<CSmsStore>(f.found.path.c_str(), "");
          file_->keepReads = false;  // read once, start to end: nothing is taken out by place
          at = file_->LoadAndReadFirst(record_.Bytes(), SmsRecord::Size());
        } else {
          at = file_->ReadNext(record_.Bytes(), SmsRecord::Size());
        }
        if (at < 0) {
          EndFile(f, writes);
          continue;
        }
        ++handled;
        // Records in the inbox for good already (a run before was cut) are not taken again.
        if (++f.read <= f.mark.records) continue;
        if (!IsSoundRecord(record_)) {
          ++refused_;  // handled: it can never be taken
          continue;
        }
        record_.SetSource(kFtpSmsSource);
        // The inbox's processing archives it under its sender; archived here too, it would
        // stand there twice.
        if (Inbox(f.mark.slot).AddRecord(record_) != 1)
          failed_ = true;
        else
          added_ = true;
      }
      stores_.insert(writes.Files().begin(), writes.Files().end());
    }
    if (next_ < files_.size()) {
      SaveProgress();
      // Other work and other programs may want the inbox until the next slice.
      batch_->LetGo();
      Ctx().Post([self = shared_from_this()] { self->Slice(); });
      return;
    }
    batch_.reset();  // lets go of the inboxes before the sync
    for (auto& [slot, inbox] : inboxes_) inbox->Close();
    // The run's end waits for a progress mark under way: one piece of work at a time.
    if (saving_) {
      finishing_ = true;
      if (const auto hold = saveHold_.lock()) *hold = shared_from_this();
    } else
      Finish();
  }

 private:
  struct File {
    FoundFile found;
    ImportMark mark;      // the inbox it goes into, and its records there for good
    int64_t read = 0;     // its records read in this run, in file order
    bool unmarked = false;  // its mark could not be written: not taken in this run
  };

  CSmsInboxStore& Inbox(int slot) {
    std::unique_ptr<CSmsInboxStore>& inbox = inboxes_[slot];
    if (!inbox) inbox = std::make_unique<CSmsInboxStore>(siteIdentity_, slot);
    return *inbox;
  }

  // Moves a copy's mark on to the records read so far, once a sync of its inbox (beside the
  // window thread, while the slices go on) has them on the disk. One at a time, on the
  // port's work, which is free while the slices run.
  void SaveProgress() {
    if (saving_ || channel_.MessageState().work.Busy()) return;
    for (size_t i = earlierCount_; i <= next_ && i < files_.size(); ++i) {
      File& f = files_[i];
      if (f.unmarked || f.read <= f.mark.records) continue;
      const ImportMark mark{f.mark.slot, f.read};
      // The outcome holds the import (and so the run's claim of the folder) only while the
      // run waits for it to end; a closed port's cut import goes at once.
      auto hold = std::make_shared<std::shared_ptr<SiteSmsImport>>();
      saving_ = channel_.MessageState().work.Start<bool>(
          [inbox = ResolvePath(Inbox(mark.slot).Path()), markPath = run_->systemFolder + "/" + f.found.name + kImportSuffix,
           mark](const BesideStop&) {
            // Not the folder after the rename: a mark that a power cut sets back is behind,
            // never ahead.
            return SyncFileAndFolder(inbox) && WriteImportMark(markPath, mark);
          },
          // The run's done is kept until the work has ended, even where the port went
          // meanwhile: the next message source starts only once this mark is written.
          [weak = weak_from_this(), hold, i, mark, keep = done_](bool& saved) {
            const std::shared_ptr<SiteSmsImport> self = weak.lock();
            hold->reset();
            if (!self) return;
            self->saving_ = false;
            if (saved) self->files_[i].mark.records = std::max(self->files_[i].mark.records, mark.records);
            if (self->finishing_) self->Finish();
          });
      if (saving_) saveHold_ = hold;
      return;
    }
  }

  void Finish() {
    finishing_ = false;
    if (!done_) return;
    FinishSiteRun(channel_, run_, std::move(taken_), std::move(earlierTaken_), std::move(done_));
    done_ = nullptr;
  }

  void EndFile(File& f, const CRecordFileWrites& writes) {
    file_->Close();
    file_.reset();
    stores_.insert(writes.Files().begin(), writes.Files().end());
    if (refused_)
      Ctx().Report(ReportLevel::Warning,
                   StrPrintf("%d message records of %s from the FTP site %s were damaged and not taken.", refused_,
                             ShownName(f.found.name).c_str(), WithoutUserInfo(run_->transfer->Host()).c_str()));
    if (!failed_)
      (next_ < earlierCount_ ? earlierTaken_ : taken_).push_back({f.found.name, std::move(stores_)});
    else if (!added_ && f.mark.records == 0)
      run_->nothingTaken.insert(f.found.name);  // in no inbox: it may be fetched and taken anew
    stores_.clear();
    refused_ = 0;
    failed_ = false;
    added_ = false;
    ++next_;
  }

  ICommsChannel& channel_;
  std::weak_ptr<const bool> alive_;
  std::shared_ptr<SiteRun> run_;
  std::string siteIdentity_;
  std::map<int, std::unique_ptr<CSmsInboxStore>> inboxes_;
  MessageSteps::StepDone done_;
  std::vector<File> files_;
  size_t next_ = 0;
  // The file being taken: read on from where the last slice ended.
  std::unique_ptr<CSmsStore> file_;
  SmsRecord record_;
  std::set<std::string> stores_;  // what its records were written to
  int refused_ = 0;
  bool failed_ = false;
  bool added_ = false;
  std::vector<TakenFile> taken_;
  // The files the version before left, the first of files_.
  size_t earlierCount_ = 0;
  std::vector<TakenFile> earlierTaken_;
  bool saving_ = false;     // a progress mark is being written
  bool finishing_ = false;  // the last slice ended while it was
  std::weak_ptr<std::shared_ptr<SiteSmsImport>> saveHold_;  // its outcome's hold on this
  // Kept over the slices: the inbox is read once for its index in an import, not once in
  // each slice (nor for each record); read again only where another writer changed it.
  std::unique_ptr<CRecordAddBatch> batch_;
};

void DownloadSmsFilesFromFtpInTurn(ICommsChannel& channel, MessageSteps::StepDone done) {
  auto run = std::make_shared<SiteRun>();
  // One folder for all ports' sites, each site's files in a folder of its own in it.
  run->baseFolder = JoinPath(Ctx().programFolder, "ftp_sms_dnld");
  const FtpSiteRecord site = FtpSiteRecord::ForPort(Config().GetRecord(), channel.PortSlot());
  run->transfer = std::make_shared<CFtpTransfer>(site, Config().GetServerConnection(0));
  FetchFromSite(channel, run, site, {"*.sms", "*.SMS"}, kMaxMessageFileBytes, channel.PortSlot(),
                [&channel, run, done] {
                  std::make_shared<SiteSmsImport>(channel, run, done)->Begin();
                },
                done);
}

}  // namespace

void DownloadGprsFilesFromFtp(ICommsChannel& channel, MessageSteps::StepDone done) {
  TakeSourceTurn(channel, MessageSource::kGprsFetch, std::move(done), DownloadGprsFilesFromFtpInTurn);
}

void DownloadSmsFilesFromFtp(ICommsChannel& channel, MessageSteps::StepDone done) {
  TakeSourceTurn(channel, MessageSource::kSmsFetch, std::move(done), DownloadSmsFilesFromFtpInTurn);
}

}  // namespace dh
