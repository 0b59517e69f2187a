#include "messages/sms_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/number_match.h"
#include "core/textfile.h"
#include "messages/ftp_database.h"
#include "messages/ftp_transfer.h"
#include "messages/message_sources.h"
#include "messages/sms_store.h"
#include "messages/source_turn.h"
#include "messages/store_claims.h"
#include "platform/file.h"
#include "platform/file_deletes.h"
#include "platform/folder_sync.h"
#include "platform/paths.h"
#include "platform/shown_address.h"
#include "platform/stop_request.h"
#include "platform/textformat.h"

namespace dh {
namespace {

constexpr int kStatusUploaded = 1;
constexpr int kStatusFtpUploadError = 9;
constexpr int kEventSmsToFtpFile = 4;
constexpr int kEventUploadToFtp = 5;
constexpr int kEventFtpConnectError = 6;
constexpr int kCodeUploadSiteUnreachable = 85;

// The upload files being sent, by place (PlaceOf): from the listing of their folder until the
// upload has deleted what it sent. A writer neither adds to one of them nor starts a file of
// such a name: its delete would take the added messages with it unsent. Window thread only,
// and held by the running uploads alone: after a restart nothing is being sent.
std::set<std::string>& SendingFiles() {
  // Never destroyed: an upload let go of while the process exits may still hold marks.
  static auto* files = new std::set<std::string>;
  return *files;
}

bool BeingSent(const std::string& path) {
  return !SendingFiles().empty() && SendingFiles().count(PlaceOf(path)) != 0;
}

// What an upload holds of a site folder: the folder's claim (a second upload of it, from
// another port, leaves the folder to this one) and the marks of the files it sends.
class FolderHold {
 public:
  FolderHold(std::shared_ptr<StoreClaim> claim, std::vector<std::string> systemFiles)
      : claim_(std::move(claim)), files_(std::move(systemFiles)) {
    for (std::string& f : files_) SendingFiles().insert(f = PlaceOf(f));
  }
  ~FolderHold() {
    for (const std::string& f : files_) SendingFiles().erase(f);
  }
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

 private:
  std::shared_ptr<StoreClaim> claim_;
  std::vector<std::string> files_;
};

// The upload file of a site folder that messages are added to: the first one listed that is
// not being sent; empty when there is none.
std::string FirstUploadFile(const std::string& folder) {
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*.sms")))
    if (!f.isFolder && !BeingSent(f.path)) return f.path;
  return {};
}

constexpr int32_t kCounterLimit = 1000000;  // the name's six digits

// One counter for the whole installation, raised for every new upload file: two ports (or two
// sites) writing in one second never make one name, even once the first file has gone from
// the disk while it still waits on its site. Window thread only.
int32_t& UploadFileCounter() {
  static int32_t counter = 0;
  return counter;
}

// Whether a new upload file may take the name: not in use, not marked sent (its file may still
// wait on the site under that name) and not being sent.
bool NameFree(const std::string& path) {
  return !PathExists(path) && !PathExists(path + kSentSuffix) && !BeingSent(path);
}

// The records of a store file; nullopt when it cannot be read.
std::optional<std::vector<SmsRecord>> ReadRecords(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  std::vector<SmsRecord> out;
  CSmsStore store(path.c_str(), "");
  SmsRecord r;
  for (int64_t at = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
       at = store.ReadNext(r.Bytes(), SmsRecord::Size()))
    out.push_back(r);
  store.Close();
  return out;
}

// A store file of the records in the folder under "<name>.split", synced; its system path,
// empty when it could not be written whole.
std::string WriteSyncedStoreFile(const std::string& folder, const std::string& name,
                                 const std::vector<SmsRecord>& records) {
  const std::string temporary = JoinPath(folder, name + ".split");
  const std::string system = ResolvePath(temporary);
  ::unlink(system.c_str());  // what a kill left half written
  bool ok;
  {
    // In one pass: records one at a time would read the growing file once each. They come
    // from one store file, so none repeats another.
    std::vector<RecordRef> chain;
    chain.reserve(records.size());
    for (const SmsRecord& r : records) chain.push_back({r.Bytes(), uint32_t(SmsRecord::Size())});
    CSmsStore store(temporary.c_str(), "");
    ok = store.WriteAll(chain) == 1;
    store.Close();
  }
  const int fd = ok ? ::open(system.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  ok = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (ok) return system;
  ::unlink(system.c_str());
  return {};
}

// A folder that sites of several logins shared before each had its own: every file waiting in
// it goes, once, to the folders of the sites its messages' senders belong to (each message to
// every such site, each site's file holding it once), named as the old file; a site's file
// already there is kept as it is (a move cut after writing it). The old file goes only once
// the new ones are whole on the disk; messages in it that belong to none of those sites stay
// in it, said once. Files marked sent there were delivered already and are deleted.
void MoveSharedFolderFiles(const CFtpDatabase& db, const std::string& shared) {
  std::vector<std::string> siteFolder(db.Sites().size());
  for (size_t i : db.SitesOfSiteFolder(shared)) {
    const FtpSite& s = db.Sites()[i];
    siteFolder[i] = db.GetUploadFolder(s.host, s.folder, s.user);
    if (siteFolder[i] == shared) siteFolder[i].clear();
  }
  // Files found to hold only messages no site has now, by place and size: read once, not at
  // every write; again after a start, or once the database's sites or numbers have changed
  // in count. Window thread only.
  static auto* keptAsThey = new std::set<std::pair<std::string, int64_t>>;
  static std::pair<size_t, size_t> keptFor;
  if (keptFor != std::make_pair(db.Sites().size(), db.LoggerNumbers().size())) {
    keptAsThey->clear();
    keptFor = {db.Sites().size(), db.LoggerNumbers().size()};
  }
  bool removed = false;
  for (const FoundFile& f : FindFiles(JoinPath(shared, "*.sms" + std::string(kSentSuffix))))
    if (!f.isFolder) removed = ::unlink(ResolvePath(f.path).c_str()) == 0 || removed;
  // The sites' folders of each sender, found once for all of its messages.
  std::map<std::string, std::set<std::string>> foldersOf;
  for (const FoundFile& f : FindFiles(JoinPath(shared, "*.sms"))) {
    if (f.isFolder || BeingSent(f.path) || keptAsThey->count({PlaceOf(f.path), f.size})) continue;
    // A file that yields no message may be one that cannot be read: it stays.
    const auto records = ReadRecords(f.path);
    if (!records || records->empty()) continue;
    std::map<std::string, std::vector<SmsRecord>> byFolder;
    std::vector<SmsRecord> unowned;
    for (const SmsRecord& r : *records) {
      const std::string sender = r.Sender();
      auto to = foldersOf.find(sender);
      if (to == foldersOf.end()) {
        to = foldersOf.emplace(sender, std::set<std::string>()).first;
        for (const FtpLoggerNumber& n : db.LoggerNumbers())
          if (n.site >= 0 && !siteFolder[size_t(n.site)].empty() && NumbersMatch(n.number, sender))
            to->second.insert(siteFolder[size_t(n.site)]);
      }
      if (to->second.empty()) unowned.push_back(r);
      for (const std::string& folder : to->second) byFolder[folder].push_back(r);
    }
    // Every site's file whole on the disk before any takes its name: a failure leaves none.
    std::vector<std::pair<std::string, std::string>> named;  // synced temporary, its final name
    bool ok = true;
    for (const auto& [folder, recs] : byFolder) {
      const std::string path = JoinPath(folder, f.name);
      std::string made = folder;
      if (!NameFree(path)) continue;  // written whole by a move cut short
      if (CreatePath(made) != 0) {
        ok = false;
        continue;
      }
      const std::string temporary = WriteSyncedStoreFile(folder, f.name, recs);
      if (temporary.empty()) ok = false;
      else named.emplace_back(temporary, ResolvePath(path));
    }
    for (const auto& [temporary, path] : named) {
      const int renamed = ok ? RenameNoReplace(temporary, path) : -1;
      if (renamed != 0) ::unlink(temporary.c_str());
      if (renamed != 0 && renamed != EEXIST) ok = false;
      if (renamed == 0) SyncFolderOfOrSay(path, "message files were written into it");
    }
    if (!ok) continue;
    if (unowned.empty()) {
      if (::unlink(ResolvePath(f.path).c_str()) == 0) removed = true;
      continue;
    }
    // What no site has now stays, alone, where it was.
    if (unowned.size() != records->size()) {
      const std::string kept = WriteSyncedStoreFile(shared, f.name, unowned);
      if (kept.empty() || ::rename(kept.c_str(), ResolvePath(f.path).c_str()) != 0) continue;
      removed = true;
    }
    std::error_code ec;
    const auto size = std::filesystem::file_size(ResolvePath(f.path), ec);
    if (!ec) keptAsThey->insert({PlaceOf(f.path), int64_t(size)});
    static auto* said = new std::set<std::string>;  // window thread only
    if (said->insert(PlaceOf(f.path)).second)
      Ctx().Report(ReportLevel::Warning, "The upload file " + f.path +
                                             " holds messages of senders no FTP site of its folder has now; they stay there, unsent.");
  }
  // Until this sync a cut may bring an old file back, and with it messages already sent.
  if (removed) SyncFolderOrSay(ResolvePath(shared), "message files were moved out of it");
}

// The upload folder of a database site. Where the site's host folder is shared with other
// logins, files left waiting there (by the version before, or before another login's site
// was configured) go to their sites when the writer or the upload meets it.
std::string UploadFolderOf(const CFtpDatabase& db, const FtpSiteRecord& site) {
  const std::string folder = db.GetUploadFolder(site);
  const std::string shared = db.GetSiteFolder(site.Host(), site.Folder());
  if (!folder.empty() && folder != shared && IsFolder(shared)) MoveSharedFolderFiles(db, shared);
  return folder;
}

}  // namespace

void SetSmsUploadFileCounterForTesting(int32_t counter) { UploadFileCounter() = counter % kCounterLimit; }

std::string SmsUploadFileName(const uint8_t s[6], int32_t counter) {
  return StrPrintf("%02d%02d%02d%02d%02d%02d_%06d.sms", s[0], s[1], s[2], s[3], s[4], s[5], counter);
}

int WriteSmsUploadFile(ICommsChannel& channel, const SmsRecord& record) {
  const CFtpDatabase* db = GetFtpDatabase();
  if (!db) return kStatusFtpUploadError;
  int result = kStatusFtpUploadError;
  bool failed = false;
  const std::string sender = record.Sender();
  FtpSiteRecord site;
  for (const FtpLoggerNumber* row = db->FindFirstSiteByNumber(sender, site); row;
       row = db->FindSiteByNumber(row, sender, site)) {
    if (site.Host() == "null") {
      result = kStatusUploaded;
    } else if (WriteSmsUploadFileForSite(channel, record, site)) {
      result = kStatusUploaded;
    } else {
      failed = true;
    }
  }
  if (failed) return kStatusFtpUploadError;
  WriteMessageEventLine(channel.PortSlot(), kEventSmsToFtpFile, sender);
  return result;
}

bool WriteSmsUploadFileForSite(ICommsChannel&, const SmsRecord& record, const FtpSiteRecord& site) {
  const CFtpDatabase* db = GetFtpDatabase();
  if (!db) return false;
  std::string folder = UploadFolderOf(*db, site);
  if (folder.empty() || CreatePath(folder) != 0) return false;
  std::string path = FirstUploadFile(folder);
  if (path.empty()) {
    uint8_t stamp[6] = {};
    Config().MakeLocalTimeStamp(stamp, 0);
    int32_t& counter = UploadFileCounter();
    // After a restart in the same second a name may be in use still: it is never taken again.
    for (int32_t tries = 0; path.empty() || !NameFree(path); ++tries) {
      if (tries == kCounterLimit) return false;
      path = JoinPath(folder, SmsUploadFileName(stamp, counter));
      counter = (counter + 1) % kCounterLimit;
    }
  }
  CSmsStore store(path.c_str(), "");
  return store.AddRecord(record) == 1;
}

namespace {

// One site's upload: made on the window thread, sent beside it.
struct SiteUpload {
  std::shared_ptr<CFtpTransfer> transfer;
  int siteId = 0;
  std::string host;
  std::string folder;
  std::vector<std::string> files;        // as the program names them
  std::vector<std::string> systemFiles;  // the same, for the work beside the window thread
  std::vector<std::string> marked;       // names of files an earlier run sent: deleted, never sent
  bool connected = false;
  std::vector<std::string> sent;  // names of the files sent now, as they were left (marked sent)
  // The window thread's: taken out before the send goes beside it.
  std::shared_ptr<FolderHold> hold;
};

std::optional<SiteUpload> PrepareUpload(const FtpSiteRecord& site, int siteId) {
  const CFtpDatabase* db = GetFtpDatabase();
  if (!db) return std::nullopt;
  SiteUpload up;
  up.folder = UploadFolderOf(*db, site);
  if (up.folder.empty()) return std::nullopt;
  for (const FoundFile& f : FindFiles(JoinPath(up.folder, "*.sms")))
    if (!f.isFolder && f.name.find('.') != std::string::npos) {
      up.files.push_back(f.path);
      up.systemFiles.push_back(ResolvePath(f.path));
    }
  for (const FoundFile& f : FindFiles(JoinPath(up.folder, "*.sms" + std::string(kSentSuffix))))
    if (!f.isFolder) up.marked.push_back(f.name);
  if (up.files.empty() && up.marked.empty()) return std::nullopt;
  // Another port's upload of this folder under way sends these files; this one leaves them.
  std::shared_ptr<StoreClaim> claim = StoreClaim::Take(StoreClaim::Kind::kWalk, up.folder);
  if (!claim) return std::nullopt;
  up.hold = std::make_shared<FolderHold>(std::move(claim), up.systemFiles);
  // Nothing to send: only the marked files to delete, without a session.
  if (!up.files.empty()) up.transfer = std::make_shared<CFtpTransfer>(site, Config().GetServerConnection(0));
  up.siteId = siteId;
  up.host = site.Host();
  return up;
}

// Beside the window thread.
void SendUpload(SiteUpload& up, const BesideStop& stop) {
  if (!up.transfer) return;
  up.transfer->SetStop(&stop);
  up.connected = up.transfer->Connect() == 1;
  for (size_t i = 0; up.connected && i < up.systemFiles.size() && !stop.Requested(); ++i) {
    if (up.transfer->UploadFile(up.systemFiles[i], true)) {
      // Marked at once: a run cut from here on (the port gone, a kill) never sends it again.
      const std::string name = NamePart(up.files[i]);
      up.sent.push_back(MarkFileSent(up.systemFiles[i]) ? name + kSentSuffix : name);
    }
    if (!up.transfer->Client() || !up.transfer->Client()->IsConnected()) break;
  }
  up.transfer->Disconnect();
  up.transfer->SetStop(nullptr);
}

// The window thread, after the send: false when the site could not be reached.
bool RecordUpload(ICommsChannel& channel, const SiteUpload& up, bool stopped) {
  if (!up.transfer) return true;
  for (const std::string& note : up.transfer->TakeNotes()) Ctx().Report(ReportLevel::Warning, note);
  if (!up.connected) {
    up.transfer->WriteConnectErrorLog();
    // Cut short by a stop of the program: no fault of the site's.
    if (stopped) return false;
    WriteMessageEventLine(channel.PortSlot(), kEventFtpConnectError, WithoutUserInfo(up.host));
    channel.ReportEvent(kCodeUploadSiteUnreachable, 0, 0, up.siteId, true);
    return false;
  }
  if (!up.sent.empty()) WriteMessageEventLine(channel.PortSlot(), kEventUploadToFtp, WithoutUserInfo(up.host));
  return true;
}

// The sent files of each site from the next'th on deleted beside the window thread, one
// site after the other; then done.
void DeleteSentFiles(BesideWork& work, std::shared_ptr<const std::vector<SiteUpload>> sites, size_t next,
                     std::function<void()> done) {
  while (next < sites->size() && (*sites)[next].sent.empty() && (*sites)[next].marked.empty()) ++next;
  if (next == sites->size()) return done();
  const SiteUpload& up = (*sites)[next];
  std::vector<std::string> names = up.marked;
  names.insert(names.end(), up.sent.begin(), up.sent.end());
  DeleteFilesBeside(work, up.folder, names, [&work, sites, next, done](DeletesDone& deleted) {
    ReportFailedDeletes("the upload folder of " + WithoutUserInfo((*sites)[next].host), deleted);
    DeleteSentFiles(work, sites, next + 1, done);
  });
}

struct UploadOutcome {
  std::vector<SiteUpload> sites;
  bool stopped = false;
};

void StartUploads(ICommsChannel& channel, std::vector<SiteUpload> sites, std::function<void(bool)> done) {
  if (sites.empty()) {
    done(true);
    return;
  }
  // The folders stay claimed and their files marked until the sent ones are deleted, or the
  // upload ends without them.
  auto holds = std::make_shared<std::vector<std::shared_ptr<FolderHold>>>();
  for (SiteUpload& up : sites) holds->push_back(std::move(up.hold));
  const bool started = channel.MessageState().work.Start<UploadOutcome>(
      [sites = std::move(sites)](const BesideStop& stop) mutable {
        UploadOutcome out;
        for (SiteUpload& up : sites)
          if (!stop.Requested()) SendUpload(up, stop);
        out.stopped = stop.Requested();
        out.sites = std::move(sites);
        return out;
      },
      [&channel, done, holds](UploadOutcome& out) {
        bool all = true;
        for (const SiteUpload& up : out.sites) all = RecordUpload(channel, up, out.stopped) && all;
        auto sites = std::make_shared<const std::vector<SiteUpload>>(std::move(out.sites));
        DeleteSentFiles(channel.MessageState().work, sites, 0, [done, all, holds] {
          holds->clear();
          done(all);
        });
      });
  if (!started) done(false);
}

void UploadSmsFilesInTurn(ICommsChannel& channel, MessageSteps::StepDone done) {
  std::vector<SiteUpload> sites;
  if (const CFtpDatabase* db = GetFtpDatabase())
    for (const FtpSite& s : db->Sites()) {
      FtpSiteRecord site;
      if (!db->FindSiteById(s.id, site)) continue;
      site.SetPort(GetFtpSessionSetup().databaseSitePort);
      if (auto up = PrepareUpload(site, s.id)) sites.push_back(std::move(*up));
    }
  StartUploads(channel, std::move(sites), [done](bool) { done(); });
}

}  // namespace

void UploadSmsFiles(ICommsChannel& channel, MessageSteps::StepDone done) {
  TakeSourceTurn(channel, MessageSource::kUpload, std::move(done), UploadSmsFilesInTurn);
}

void UploadFolderToFtpSite(ICommsChannel& channel, const FtpSiteRecord& site, int siteId,
                           std::function<void(bool reached)> done) {
  TakeSourceTurn(channel, MessageSource::kUpload, [&channel, site, siteId, done = std::move(done)](SourceTurn turn) {
    std::vector<SiteUpload> sites;
    if (auto up = PrepareUpload(site, siteId)) sites.push_back(std::move(*up));
    StartUploads(channel, std::move(sites), [turn = std::move(turn), done](bool reached) {
      turn->Pass();
      done(reached);
    });
  });
}

void InstallFtpMessageSteps(MessageSteps& steps, IMessageCallList& callList) {
  steps.downloadSmsFilesFromFtp = DownloadSmsFilesFromFtp;
  steps.downloadGprsFilesFromFtp = DownloadGprsFilesFromFtp;
  steps.importMessageFolder = ImportMessageFolder;
  steps.writeSmsUploadFile = [](ICommsChannel& c, const SmsRecord& r) { return WriteSmsUploadFile(c, r); };
  steps.uploadSmsFiles = UploadSmsFiles;
  SetMessageEventLogWriter([&callList](int port, int kind, const std::string& text) {
    callList.WriteEventLogLine(port, kind, text);
  });
}

}  // namespace dh
