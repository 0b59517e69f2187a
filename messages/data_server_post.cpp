#include "messages/data_server_post.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "archive/ftp2_upload.h"
#include "comms/channel_surface.h"
#include "core/config.h"
#include "core/textfile.h"
#include "messages/data_server.h"
#include "messages/ftp_site_record.h"
#include "messages/ftp_transfer.h"
#include "messages/message_sources.h"
#include "messages/message_steps.h"
#include "messages/message_texts.h"
#include "messages/sms_store.h"
#include "messages/source_turn.h"
#include "messages/store_claims.h"
#include "platform/address_folder_name.h"
#include "platform/context.h"
#include "platform/file_deletes.h"
#include "platform/stop_request.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/shown_address.h"

namespace dh {
namespace {

constexpr int kStatusExported = 1;
constexpr int kStatusNotExported = 9;
constexpr int kEventUploadToFtp = 5;
constexpr int kEventFtpConnectError = 6;
constexpr int kMaxFailuresInARow = 10;
constexpr int kNameSteps = 3600;
constexpr long kPostTimeoutMs = 60000;

std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02X", c);
    out += two;
  }
  return out;
}

// The fields every form has after the sender.
const char kFixedFields[] = "**000000**000000**000000000**00**00**00**";

bool IsAlarm(const SmsRecord& record) {
  LoggerAlarm alarm;
  return ParseLoggerAlarmText(record.Text(), alarm) != 0;
}

// The sender as the line's first field. A sender comes from outside (a modem, a data
// server's reply): a "**" in it, or a '*' before the separator that follows it, would be
// read back as a separator and shift every field after it, and a CR or LF would end the
// line. Those characters become '_'; every other sender is written as it is.
std::string SenderField(const std::string& sender) {
  std::string out = sender;
  for (size_t i = 0; i < out.size(); ++i) {
    const bool star = sender[i] == '*' &&
                      (i + 1 == sender.size() || sender[i + 1] == '*' || (i > 0 && sender[i - 1] == '*'));
    if (star || sender[i] == '\r' || sender[i] == '\n') out[i] = '_';
  }
  return out;
}

std::string AlarmLine(const SmsRecord& r) {
  return "**ALARM**" + SenderField(r.Sender()) + kFixedFields + "00000000" + r.Text();
}
std::string TextLine(const SmsRecord& r) { return "**ALARM**" + SenderField(r.Sender()) + kFixedFields + r.Text(); }
std::string DataLine(const SmsRecord& r) {
  char type[5];
  std::snprintf(type, sizeof type, "%02X%02X", r.MessageType(), r.TypeExtra());
  return "**DATA**" + SenderField(r.Sender()) + kFixedFields + "00000000" + type + Hex(r.DataBytes());
}

std::vector<std::string> TextFilesOf(const std::string& folder) {
  std::vector<std::string> out;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*.txt")))
    if (!f.isFolder) out.push_back(f.path);
  std::sort(out.begin(), out.end());
  return out;
}

// The names of the files an earlier run delivered and marked (kSentSuffix): deleted, never
// sent again.
std::vector<std::string> MarkedFilesOf(const std::string& folder) {
  std::vector<std::string> out;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*.txt" + std::string(kSentSuffix))))
    if (!f.isFolder) out.push_back(f.name);
  return out;
}

// The name a delivered file is left under beside the window thread: marked at once, so a run
// cut from there on (the port gone, a kill) never delivers it again; its own name when the
// mark could not be made.
std::string MarkDelivered(const std::string& listed, const std::string& systemPath) {
  return MarkFileSent(systemPath) ? NamePart(listed) + kSentSuffix : NamePart(listed);
}

std::string ServerAddressOf(int slot) { return DataServerAccountOf(slot).address; }

}  // namespace

std::string GetFtpSiteFolder(const std::string& host, const std::string& remoteFolder) {
  return FtpSiteFolder(host, remoteFolder).value_or("");
}

std::string GetServerExportFolder(const std::string& serverAddress) {
  return ServerExportFolderNamed(AddressFolderName(serverAddress));
}

std::string ServerExportFolderNamed(const std::string& name) { return JoinPath(Config().GetProgramFolder(), name); }

std::string ServerExportFolderNamedWithLogin(const std::string& serverAddress) {
  if (WithoutUserInfo(serverAddress) == serverAddress) return {};
  return ServerExportFolderNamed(FolderNameCharacters(serverAddress));
}

std::string MessageFileLineForSite(const SmsRecord& record) {
  return IsAlarm(record) ? AlarmLine(record) : DataLine(record);
}

std::string MessageFileLineForServer(const SmsRecord& record) {
  if (IsAlarm(record)) return AlarmLine(record);
  return IsEightBitDcs(record.Dcs()) ? DataLine(record) : TextLine(record);
}

bool WriteMessageFile(const std::string& folder, const std::string& sender, const std::string& line) {
  const std::string dir = ResolvePath(folder);
  // The whole line goes into a file without a name of its own first; the name is claimed
  // with a link, which fails when it is taken, so no file is ever seen half written.
  std::string temporary = JoinPath(dir, ".message.XXXXXX");
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < line.size()) {
    const ssize_t w = ::write(fd, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) ok = false;
    else done += size_t(w);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  bool named = false;
  const std::string name = SenderFileName(sender);
  const int64_t now = Ctx().UtcNow();
  for (int step = 0; ok && !named && step <= kNameSteps; ++step) {
    const std::time_t t = std::time_t(now + step);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d%02d%02d%02d.txt", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string path = JoinPath(dir, name + stamp);
    // A name marked sent may still wait on the site: a file of that name would replace it.
    if (::access((path + kSentSuffix).c_str(), F_OK) == 0) continue;
    if (::link(temporary.c_str(), path.c_str()) == 0) named = true;
    else if (errno != EEXIST) ok = false;
  }
  ::unlink(temporary.c_str());
  return named;
}

bool ExportMessageForFtpSite(ICommsChannel&, const SmsRecord& record, const FtpSiteRecord& site) {
  std::string folder = GetFtpSiteFolder(site.Host(), site.Folder());
  if (folder.empty() || CreatePath(folder) != 0) return false;
  return WriteMessageFile(folder, record.Sender(), MessageFileLineForSite(record));
}

bool ExportMessageForServer(ICommsChannel& channel, const SmsRecord& record) {
  std::string folder = GetServerExportFolder(ServerAddressOf(channel.PortSlot()));
  if (CreatePath(folder) != 0) return false;
  return WriteMessageFile(folder, record.Sender(), MessageFileLineForServer(record));
}

int ExportMessageForPost(ICommsChannel& channel, const SmsRecord& record) {
  int status = kStatusNotExported;
  const FtpSiteRecord site = FtpSiteRecord::ForPort(Config().GetRecord(), channel.PortSlot());
  bool siteFailed = false;
  if (!site.Host().empty()) {
    siteFailed = !ExportMessageForFtpSite(channel, record, site);
    status = siteFailed ? kStatusNotExported : kStatusExported;
  }
  if (!Trimmed(ServerAddressOf(channel.PortSlot())).empty()) {
    status = ExportMessageForServer(channel, record) ? kStatusExported : kStatusNotExported;
    // The server's result stands for the message; a site left without its copy is said.
    if (siteFailed) {
      WriteMessageEventLine(channel.PortSlot(), kEventFtpConnectError, WithoutUserInfo(site.Host()));
      channel.ReportEvent(kEventPostFailed, 0, 0, 0, true);
    }
  }
  return status;
}

namespace {

// What the worker brings back of a site's upload.
struct SiteOutcome {
  bool reached = false;
  bool lost = false;
  int failures = 0;
  std::vector<std::string> sent;  // the names the files were left under, for the window thread's delete
  bool stopped = false;
};

}  // namespace

void UploadExportedMessages(ICommsChannel& channel, const FtpSiteRecord& site, std::function<void(bool)> done) {
  const std::string folder = GetFtpSiteFolder(site.Host(), site.Folder());
  if (folder.empty()) return done(true);
  const std::vector<std::string> listed = TextFilesOf(folder);
  const std::vector<std::string> marked = MarkedFilesOf(folder);
  if (listed.empty() && marked.empty()) return done(true);
  // Ports given one site send its folder one at a time: another's upload under way sends
  // these files, and this run leaves them to it (sent twice otherwise).
  std::shared_ptr<StoreClaim> claim = StoreClaim::Take(StoreClaim::Kind::kWalk, folder);
  if (!claim) return done(true);
  const std::string host = site.Host();
  if (listed.empty()) {
    DeleteFilesBeside(channel.MessageState().work, folder, marked, [host, claim, done](DeletesDone& deleted) {
      ReportFailedDeletes("the upload folder of " + WithoutUserInfo(host), deleted);
      done(true);
    });
    return;
  }
  std::vector<std::pair<std::string, std::string>> files;  // listed path, system path
  for (const std::string& path : listed) files.emplace_back(path, ResolvePath(path));
  // Made here, where it takes its set-up; its session runs beside the window thread.
  auto transfer = std::make_shared<CFtpTransfer>(site, Config().GetServerConnection(0));
  const bool started = channel.MessageState().work.Start<SiteOutcome>(
      [transfer, files](const BesideStop& stop) {
        SiteOutcome out;
        transfer->SetStop(&stop);
        out.reached = transfer->Connect() == 1;
        for (size_t i = 0; out.reached && i < files.size() && out.failures < kMaxFailuresInARow && !out.lost; ++i) {
          if (stop.Requested()) break;
          if (transfer->UploadFile(files[i].second, true)) {
            out.sent.push_back(MarkDelivered(files[i].first, files[i].second));
            out.failures = 0;
          } else {
            ++out.failures;
            // A lost session fails every file after it: stop at once.
            out.lost = !transfer->Client() || !transfer->Client()->IsConnected();
          }
        }
        transfer->Disconnect();
        transfer->SetStop(nullptr);
        out.stopped = stop.Requested();
        return out;
      },
      [&channel, transfer, folder, host, claim, marked, done](SiteOutcome& out) {
        for (const std::string& note : transfer->TakeNotes()) Ctx().Report(ReportLevel::Warning, note);
        if (!out.reached) transfer->WriteConnectErrorLog();
        if (!out.sent.empty()) WriteMessageEventLine(channel.PortSlot(), kEventUploadToFtp, WithoutUserInfo(host));
        // What was sent, and what an earlier run sent, goes beside the window thread; the run
        // ends once it has.
        std::vector<std::string> names = marked;
        names.insert(names.end(), out.sent.begin(), out.sent.end());
        DeleteFilesBeside(channel.MessageState().work, folder, names,
                          [&channel, host, claim, done, out](DeletesDone& deleted) {
                            ReportFailedDeletes("the upload folder of " + WithoutUserInfo(host), deleted);
                            if (out.reached && !out.lost && out.failures < kMaxFailuresInARow && !out.stopped)
                              return done(true);
                            // Cut short by a stop: the files stay for the next run, and no fault
                            // of the site's is recorded.
                            if (out.stopped) return done(false);
                            WriteMessageEventLine(channel.PortSlot(), kEventFtpConnectError, WithoutUserInfo(host));
                            channel.ReportEvent(kEventPostFailed, 0, 0, 0, true);
                            done(false);
                          });
      });
  if (!started) done(false);
}

namespace {

// What the worker brings back of the posts of a folder's files.
struct PostOutcome {
  std::vector<std::string> delivered;  // the names the files were left under, for the window thread's delete
  int failures = 0;
  bool unanswered = false;
  bool stopped = false;
};

}  // namespace

void PostMessageFile(ICommsChannel& channel, const std::string& serverAddress, std::function<void(bool)> done) {
  const std::string folder = GetServerExportFolder(serverAddress);
  const std::vector<std::string> listed = TextFilesOf(folder);
  const std::vector<std::string> marked = MarkedFilesOf(folder);
  if (listed.empty() && marked.empty()) return done(true);
  // Ports given one server post its folder one at a time, as the sites' uploads.
  std::shared_ptr<StoreClaim> claim = StoreClaim::Take(StoreClaim::Kind::kWalk, folder);
  if (!claim) return done(true);
  if (listed.empty()) {
    DeleteFilesBeside(channel.MessageState().work, folder, marked, [claim, done](DeletesDone& deleted) {
      ReportFailedDeletes("the data server's export folder", deleted);
      done(true);
    });
    return;
  }
  // A lower-cased copy: the configuration keeps the address as the operator wrote it.
  std::string base = Trimmed(serverAddress);
  for (char& c : base) c = char(std::tolower(static_cast<unsigned char>(c)));
  while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  if (base.empty()) {
    channel.ReportEvent(kEventPostFailed, 0, 0, 0, true);
    return done(false);
  }
  HttpClientOptions options;
  options.connectTimeoutMs = kPostTimeoutMs;
  options.totalTimeoutMs = 2 * kPostTimeoutMs;
  options.proxy = Ftp2ProxySettings(std::span<const uint8_t>(
      Config().GetRecord().data() + cfg::kServers + cfg::kServerRecordSize * size_t(channel.PortSlot()),
      cfg::kServerRecordSize));
  options.caFile = Ctx().caFile;
  std::vector<std::pair<std::string, std::string>> files;  // listed path, system path
  for (const std::string& path : listed) files.emplace_back(path, ResolvePath(path));
  const std::vector<std::string> tries = {base, WithReceiverPage(base)};
  // The posts run beside the window thread; the window thread deletes what was delivered.
  const bool started = channel.MessageState().work.Start<PostOutcome>(
      [files, options, tries](const BesideStop& stop) {
        PostOutcome out;
        HttpClientOptions o = options;
        o.stop = &stop;
        CurlHttpClient client(o);
        for (size_t i = 0; i < files.size() && out.failures < kMaxFailuresInARow && !out.unanswered; ++i) {
          if (stop.Requested()) break;
          const std::optional<std::string> line = ReadMessageFileLineAt(files[i].second);
          if (!line || line->empty()) continue;
          bool accepted = false, answered = false;
          for (const std::string& url : tries) {
            const HttpReply reply = client.PostForm(url, "message", *line);
            answered = answered || reply.received;
            if (reply.received && Ftp2ReplyAccepts(reply.status, reply.body)) {
              accepted = true;
              break;
            }
            // Every failed try counts: ten of them without a success between end the run.
            ++out.failures;
          }
          if (accepted) {
            out.delivered.push_back(MarkDelivered(files[i].first, files[i].second));
            out.failures = 0;
          } else {
            // No answer to either try: the server is out of reach for the files after it too.
            out.unanswered = !answered;
          }
        }
        out.stopped = stop.Requested();
        return out;
      },
      [&channel, folder, claim, marked, done](PostOutcome& out) {
        // What was delivered, and what an earlier run delivered, goes beside the window
        // thread; the run ends once it has.
        std::vector<std::string> names = marked;
        names.insert(names.end(), out.delivered.begin(), out.delivered.end());
        DeleteFilesBeside(channel.MessageState().work, folder, names,
                          [&channel, claim, done, out](DeletesDone& deleted) {
                            ReportFailedDeletes("the data server's export folder", deleted);
                            // A post a stop cut short: the file stays for the next run, no
                            // fault of the server's is recorded.
                            if (out.stopped) return done(false);
                            if (out.unanswered || out.failures >= kMaxFailuresInARow) {
                              channel.ReportEvent(kEventPostFailed, 0, 0, 0, true);
                              return done(false);
                            }
                            done(true);
                          });
      });
  if (!started) done(false);
}

namespace {

void PostMessageFilesInTurn(ICommsChannel& channel, std::function<void()> done) {
  const FtpSiteRecord site = FtpSiteRecord::ForPort(Config().GetRecord(), channel.PortSlot());
  auto post = [&channel, done = std::move(done)](bool) {
    const std::string address = ServerAddressOf(channel.PortSlot());
    if (Trimmed(address).empty()) {
      if (done) done();
      return;
    }
    PostMessageFile(channel, address, [done](bool) {
      if (done) done();
    });
  };
  if (site.Host().empty()) return post(true);
  UploadExportedMessages(channel, site, std::move(post));
}

}  // namespace

void PostMessageFiles(ICommsChannel& channel, std::function<void()> done) {
  TakeSourceTurn(channel, MessageSource::kPost, std::move(done), PostMessageFilesInTurn);
}

void InstallDataServerPostSteps(MessageSteps& steps) {
  steps.exportMessageForPost = [](ICommsChannel& c, const SmsRecord& r) { return ExportMessageForPost(c, r); };
  steps.postMessageFiles = [](ICommsChannel& c, MessageSteps::StepDone done) { PostMessageFiles(c, std::move(done)); };
}

}  // namespace dh
