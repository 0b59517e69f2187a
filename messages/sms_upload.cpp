#include "messages/sms_upload.h"

#include "core/config.h"
#include "core/textfile.h"
#include "messages/ftp_database.h"
#include "messages/ftp_transfer.h"
#include "messages/message_sources.h"
#include "messages/sms_store.h"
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

// The first upload file of a site folder, in listing order; empty when there is none.
std::string FirstUploadFile(const std::string& folder) {
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*.sms")))
    if (!f.isFolder) return f.path;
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
    path = JoinPath(folder, SmsUploadFileName(stamp, counter));
    ++counter;
  }
  CSmsStore store(path.c_str(), "");
  return store.AddRecord(record) == 1;
}

void UploadSmsFiles(ICommsChannel& channel) {
  const CFtpDatabase* db = GetFtpDatabase();
  if (!db) return;
  for (const FtpSite& s : db->Sites()) {
    FtpSiteRecord site;
    if (!db->FindSiteById(s.id, site)) continue;
    site.SetPort(GetFtpSessionSetup().databaseSitePort);
    UploadFolderToFtpSite(channel, site, s.id);
  }
}

bool UploadFolderToFtpSite(ICommsChannel& channel, const FtpSiteRecord& site, int siteId) {
  const CFtpDatabase* db = GetFtpDatabase();
  if (!db) return true;
  const std::string folder = db->GetSiteFolder(site.Host(), site.Folder());
  if (folder.empty()) return true;
  std::vector<FoundFile> files;
  for (FoundFile& f : FindFiles(JoinPath(folder, "*.sms")))
    if (!f.isFolder) files.push_back(std::move(f));
  if (files.empty()) return true;
  CFtpTransfer t(site, Config().GetServerConnection(0));
  if (!t.Connect()) {
    // Cut short by a stop of the program: no fault of the site's.
    if (ProgramStopRequested()) return false;
    WriteMessageEventLine(channel.PortSlot(), kEventFtpConnectError, WithoutUserInfo(site.Host()));
    channel.ReportEvent(kCodeUploadSiteUnreachable, 0, 0, siteId, true);
    return false;
  }
  std::vector<std::string> sent;
  for (const FoundFile& f : files)
    if (t.UploadFiles(folder, f.path, true) == 1) sent.push_back(f.path);
  if (!sent.empty()) {
    WriteMessageEventLine(channel.PortSlot(), kEventUploadToFtp, WithoutUserInfo(site.Host()));
    for (const std::string& path : sent)
      if (PathIsUnder(path, folder)) DeleteFileSafe(path, true);
  }
  t.Disconnect();
  return true;
}

void InstallFtpMessageSteps(MessageSteps& steps, IMessageCallList& callList) {
  steps.downloadSmsFilesFromFtp = [](ICommsChannel& c) { DownloadSmsFilesFromFtp(c); };
  steps.downloadGprsFilesFromFtp = [](ICommsChannel& c) { DownloadGprsFilesFromFtp(c); };
  steps.importMessageFolder = [](ICommsChannel& c) { ImportMessageFolder(c); };
  steps.writeSmsUploadFile = [](ICommsChannel& c, const SmsRecord& r) { return WriteSmsUploadFile(c, r); };
  steps.uploadSmsFiles = [](ICommsChannel& c) { UploadSmsFiles(c); };
  SetMessageEventLogWriter([&callList](int port, int kind, const std::string& text) {
    callList.WriteEventLogLine(port, kind, text);
  });
}

}  // namespace dh
