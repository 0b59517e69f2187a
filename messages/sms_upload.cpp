#include "messages/sms_upload.h"

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/textfile.h"
#include "messages/ftp_database.h"
#include "messages/ftp_transfer.h"
#include "messages/message_sources.h"
#include "messages/sms_store.h"
#include "messages/source_turn.h"
#include "messages/store_claims.h"
#include "platform/file_deletes.h"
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

}  // namespace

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

bool WriteSmsUploadFileForSite(ICommsChannel& channel, const SmsRecord& record, const FtpSiteRecord& site) {
  const CFtpDatabase* db = GetFtpDatabase();
  if (!db) return false;
  std::string folder = db->GetSiteFolder(site.Host(), site.Folder());
  if (folder.empty() || CreatePath(folder) != 0) return false;
  std::string path = FirstUploadFile(folder);
  if (path.empty()) {
    uint8_t stamp[6] = {};
    Config().MakeLocalTimeStamp(stamp, 0);
    int32_t& counter = channel.MessageState().uploadFileCounter;
    // Two ports' counters may give one name in one second: a name in use, or one being
    // sent, is never taken again.
    do {
      path = JoinPath(folder, SmsUploadFileName(stamp, counter));
      ++counter;
    } while (PathExists(path) || BeingSent(path));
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
  bool connected = false;
  std::vector<size_t> sent;  // indexes into files
  // The window thread's: taken out before the send goes beside it.
  std::shared_ptr<FolderHold> hold;
};

std::optional<SiteUpload> PrepareUpload(const FtpSiteRecord& site, int siteId) {
  const CFtpDatabase* db = GetFtpDatabase();
  if (!db) return std::nullopt;
  SiteUpload up;
  up.folder = db->GetSiteFolder(site.Host(), site.Folder());
  if (up.folder.empty()) return std::nullopt;
  for (const FoundFile& f : FindFiles(JoinPath(up.folder, "*.sms")))
    if (!f.isFolder && f.name.find('.') != std::string::npos) {
      up.files.push_back(f.path);
      up.systemFiles.push_back(ResolvePath(f.path));
    }
  if (up.files.empty()) return std::nullopt;
  // Another port's upload of this folder under way sends these files; this one leaves them.
  std::shared_ptr<StoreClaim> claim = StoreClaim::Take(StoreClaim::Kind::kWalk, up.folder);
  if (!claim) return std::nullopt;
  up.hold = std::make_shared<FolderHold>(std::move(claim), up.systemFiles);
  up.transfer = std::make_shared<CFtpTransfer>(site, Config().GetServerConnection(0));
  up.siteId = siteId;
  up.host = site.Host();
  return up;
}

// Beside the window thread.
void SendUpload(SiteUpload& up, const BesideStop& stop) {
  up.transfer->SetStop(&stop);
  up.connected = up.transfer->Connect() == 1;
  for (size_t i = 0; up.connected && i < up.systemFiles.size() && !stop.Requested(); ++i) {
    if (up.transfer->UploadFile(up.systemFiles[i], true)) up.sent.push_back(i);
    if (!up.transfer->Client() || !up.transfer->Client()->IsConnected()) break;
  }
  up.transfer->Disconnect();
  up.transfer->SetStop(nullptr);
}

// The window thread, after the send: false when the site could not be reached.
bool RecordUpload(ICommsChannel& channel, const SiteUpload& up, bool stopped) {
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
  while (next < sites->size() && (*sites)[next].sent.empty()) ++next;
  if (next == sites->size()) return done();
  const SiteUpload& up = (*sites)[next];
  std::vector<std::string> names;
  for (size_t i : up.sent) names.push_back(NamePart(up.files[i]));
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
