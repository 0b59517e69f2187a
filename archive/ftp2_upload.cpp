/*
 * Sends the text files of a folder to an HTTP receiver, one upload after another, and deletes
 * those it accepts. UploadFolder queues a request; StartNext takes the front one, lists its files
 * on the window thread and gives work_ copies of all the worker needs. The worker reads and posts;
 * back on the window thread its outcome becomes error files and deletes, then Finished and
 * StartNext move on to the next request. waiting_, running_ and busy have no lock, so the worker
 * must not touch them.
 */
#include "archive/ftp2_upload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "archive/ftp2_files.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/file_deletes.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {
namespace {

constexpr size_t kAddressWidth = 303;
constexpr size_t kMaxMessageBytes = 1 << 20;  // far beyond any file the exporter writes
constexpr size_t kReplyPrefix = 20;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Dotted(std::span<const uint8_t> r, size_t hi) {
  char text[20];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", r[hi], r[hi - 1], r[hi - 2], r[hi - 3]);
  return text;
}

// Ends at a zero byte, at the field's width or at the record's end, so a field filled to its last
// byte needs no terminator.
std::string TextAt(std::span<const uint8_t> r, size_t at, size_t width) {
  std::string s;
  for (size_t i = at; i < at + width && i < r.size() && r[i] != 0; ++i) s.push_back(char(r[i]));
  return s;
}

}  // namespace

std::optional<std::string> ReadMessageFileLine(const std::string& path) {
  CTextFile f;
  if (!f.Open(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary)) return std::nullopt;
  std::string line;
  char buf[4096];
  size_t n;
  while (line.size() < kMaxMessageBytes && (n = f.Read(buf, sizeof buf)) > 0) line.append(buf, n);
  const size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  if (line.size() > kMaxMessageBytes) line.resize(kMaxMessageBytes);
  return line;
}

// The whole address is lower-cased first, because the searches here and in WithReceiverPage
// compare with lower-case text. " Server/ " becomes "server" and then
// "server/brennark/httpmessagereceiver.html".
std::string Ftp2ReceiverUrl(const std::string& serverAddress) {
  std::string a = Lower(serverAddress);
  while (!a.empty() && a.front() == ' ') a.erase(a.begin());
  while (!a.empty() && (a.back() == ' ' || a.back() == '/' || a.back() == '\\')) a.pop_back();
  if (a.empty()) return a;
  // A last part with a dot names the page itself (the first two characters are not
  // looked at, so "//" alone never counts).
  const size_t slash = a.find_last_of('/');
  if (slash != std::string::npos && slash >= 2 && a.find('.', slash + 1) != std::string::npos) return a;
  return WithReceiverPage(a);
}

std::string WithReceiverPage(std::string a) {
  // The added slash lets a folder or page at the very end match a pattern that closes with one:
  // "server/brennark" is found as "/brennark/", loses the slash again and gets only the page name.
  a += '/';
  if (a.find("/brennark/httpmessagereceiver.html/") != std::string::npos) {
    a.pop_back();
    return a;
  }
  const bool hasFolder = a.find("/brennark/") != std::string::npos;
  while (!a.empty() && a.back() == '/') a.pop_back();
  a += hasFolder ? "/httpmessagereceiver.html" : "/brennark/httpmessagereceiver.html";
  return a;
}

bool Ftp2ReplyAccepts(long status, const std::string& body) {
  if (status < 200 || status > 299) return false;
  const std::string head = Lower(body.substr(0, kReplyPrefix));
  // Each "ok" is tried until one stands alone: "token" fails on the letter before it, "result: ok"
  // passes. The end of the 20-character prefix counts as the end of a word.
  for (size_t at = head.find("ok"); at != std::string::npos; at = head.find("ok", at + 1)) {
    const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(head[at - 1]));
    const bool after = at + 2 >= head.size() || !std::isalnum(static_cast<unsigned char>(head[at + 2]));
    if (before && after) return true;
  }
  return false;
}

HttpProxySettings Ftp2ProxySettings(std::span<const uint8_t> r) {
  HttpProxySettings p;
  // This one check covers the fixed offsets below, the highest of which is 419; a shorter record
  // leaves the settings at their defaults.
  if (r.size() < kServerRecordBytes) return p;
  switch (r[303]) {
    case 1:
      p.mode = HttpProxySettings::Mode::kSystem;
      break;
    case 2:
      p.mode = HttpProxySettings::Mode::kExplicit;
      p.port = long(GetU32(&r[304]));
      p.host = Dotted(r, 311);
      if (r[312]) {
        p.login = TextAt(r, 313, 51);
        p.password = TextAt(r, 364, 51);
      }
      if (r[415]) p.domain = Dotted(r, 419);  // the proxy log-on domain
      break;
    default:
      break;
  }
  return p;
}

std::optional<std::string> ReadMessageFileLineAt(const std::string& systemPath) {
  const int fd = ::open(systemPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string line;
  char buf[4096];
  for (;;) {
    if (line.size() >= kMaxMessageBytes) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A failed read gives nothing rather than the part read so far, so a message broken off by an
    // error is not posted.
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    line.append(buf, size_t(n));
  }
  ::close(fd);
  const size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  if (line.size() > kMaxMessageBytes) line.resize(kMaxMessageBytes);
  return line;
}

CFtp2Uploader::CFtp2Uploader() {
  factory_ = [](const HttpClientOptions& o) { return std::unique_ptr<IHttpPoster>(new CurlHttpClient(o)); };
}

CFtp2Uploader& CFtp2Uploader::Shared() {
  // Never destroyed: an upload may still be out while the program ends.
  static CFtp2Uploader* uploader = new CFtp2Uploader;
  return *uploader;
}

// The dones of the dropped requests join those of the running upload, so the next Finished answers
// them with its result.
void CFtp2Uploader::Abort() {
  for (Request& r : waiting_)
    for (auto& d : r.done) running_.push_back(std::move(d));
  waiting_.clear();
  work_.Stop();
}

void CFtp2Uploader::UploadFolder(int stopOnFailure, std::span<const uint8_t> serverRecord,
                                 const std::string* folder, std::function<void(int)> done) {
  Request request;
  request.stopOnFailure = stopOnFailure;
  request.record.assign(serverRecord.begin(), serverRecord.end());
  if (folder) request.folder = *folder;
  // Only waiting requests are compared. A running upload has already listed its files, so an equal
  // request made meanwhile is queued and picks up files added since.
  for (Request& w : waiting_)
    if (w.stopOnFailure == request.stopOnFailure && w.record == request.record && w.folder == request.folder) {
      if (done) w.done.push_back(std::move(done));
      return;
    }
  if (done) request.done.push_back(std::move(done));
  waiting_.push_back(std::move(request));
  busy = 1;
  // A filled running_ means an upload whose dones are still to be called, even while work_ is
  // idle; starting now would overwrite them.
  if (!work_.Busy() && running_.empty()) StartNext();
}

namespace {

// One file's post as the worker saw it.
struct Ftp2Posted {
  std::string path;  // as listed, for the window thread's delete
  bool accepted = false;
};

struct Ftp2Outcome {
  int result = 1;
  std::vector<Ftp2Posted> posted;
  std::optional<std::string> httpLog;   // the last post without a reply
  std::optional<std::string> replyLog;  // the last refusal's words
};

}  // namespace

void CFtp2Uploader::StartNext() {
  // A done called from here may ask for another upload, which may start at once.
  while (!waiting_.empty() && !work_.Busy()) {
    Request request = std::move(waiting_.front());
    waiting_.pop_front();
    running_ = std::move(request.done);
    const std::string program = Ctx().programFolder;
    DeleteFileSafe(JoinPath(program, kFtp2HttpErrorLog), true);
    DeleteFileSafe(JoinPath(program, kFtp2ReplyErrorFile), true);
    const std::string folder = request.folder ? *request.folder : GetFtp2AutoExportFolder();

    std::vector<uint8_t> record = std::move(request.record);
    if (record.size() < kServerRecordBytes) {
      const std::optional<int> port = FindBrennarkPostPort();
      if (!port) {
        Finished(1);
        continue;
      }
      const uint8_t* at = Config().GetRecord().data() + cfg::kServers + cfg::kServerRecordSize * size_t(*port);
      record.assign(at, at + kServerRecordBytes);
    }

    // The files and where they are, as the window thread finds them; the worker reads and
    // posts them.
    std::vector<std::pair<std::string, std::string>> files;  // listed path, system path
    for (const FoundFile& f : FindFiles(JoinPath(folder, "*.txt")))
      if (!f.isFolder) {
        const std::string path = JoinPath(folder, f.name);
        files.emplace_back(path, ResolvePath(path));
      }
    filesFound = int32_t(files.size());
    fileNumber = 0;
    if (files.empty() || abort != 0) {
      // An empty folder counts as success even with abort set; abort with files present gives 0,
      // since none was sent.
      Finished(abort != 0 && !files.empty() ? 0 : 1);
      continue;
    }
    ShowProgressText(FormatText(Txt(0), 1, int(files.size())));
    ShowProgressSubText(NamePart(files.front().first));
    HttpClientOptions options;
    options.connectTimeoutMs = connectMs_;
    options.totalTimeoutMs = totalMs_;
    options.proxy = Ftp2ProxySettings(record);
    options.caFile = Ctx().caFile;
    const std::string url = Ftp2ReceiverUrl(TextAt(record, 0, kAddressWidth));
    const int stopOnFailure = request.stopOnFailure;
    // The worker's captures are copies, the client factory among them: StartNext returns while the
    // posts are still running, and its locals are gone by then.
    const bool started = work_.Start<Ftp2Outcome>(
        [files, options, url, stopOnFailure, factory = factory_](const BesideStop& stop) {
          Ftp2Outcome out;
          HttpClientOptions o = options;
          o.stop = &stop;
          std::unique_ptr<IHttpPoster> client = factory ? factory(o) : nullptr;
          for (const auto& [path, systemPath] : files) {
            // With three files and the second refused, stopOnFailure 0 leaves the third unsent;
            // any other value posts it too, and the result is 0 either way.
            if (out.result == 0 && stopOnFailure == 0) break;
            // A stop leaves the rest for the next upload: not every file went.
            if (stop.Requested()) {
              out.result = 0;
              break;
            }
            Ftp2Posted posted{path, false};
            const std::optional<std::string> line = ReadMessageFileLineAt(systemPath);
            // An unreadable file, an empty address or no client counts as a failure without a
            // post, and neither error file is written for it.
            if (!line || url.empty() || !client) {
              out.result = 0;
            } else {
              const HttpReply reply = client->PostForm(url, "message", *line);
              if (!reply.received) {
                // Cut short by a stop: no fault of the server's to record.
                if (!stop.Requested()) out.httpLog = client->LastErrorLog();
                out.result = 0;
              } else if (Ftp2ReplyAccepts(reply.status, reply.body)) {
                posted.accepted = true;
              } else {
                out.replyLog = Lower(reply.body.substr(0, kReplyPrefix));
                out.result = 0;
              }
            }
            out.posted.push_back(std::move(posted));
          }
          return out;
        },
        [this, program, folder](Ftp2Outcome& out) {
          if (out.httpLog) ReplaceFileAtomic(JoinPath(program, kFtp2HttpErrorLog), *out.httpLog);
          if (out.replyLog) ReplaceFileAtomic(JoinPath(program, kFtp2ReplyErrorFile), *out.replyLog);
          std::vector<std::string> accepted;
          for (const Ftp2Posted& p : out.posted)
            if (p.accepted) accepted.push_back(NamePart(p.path));
          // The accepted files go beside the window thread; the upload ends once they have.
          DeleteFilesBeside(work_, folder, accepted,
                            [this, posted = out.posted.size(), result = out.result](DeletesDone& deleted) {
                              ReportFailedDeletes("the export folder", deleted);
                              fileNumber = int32_t(posted);
                              ShowProgressText(FormatText(Txt(0), int(filesFound), int(filesFound)));
                              ShowProgressSubText("");
                              // Finished must come before StartNext, which puts the next request's
                              // dones into running_.
                              Finished(result);
                              StartNext();
                            });
        });
    if (started) return;
    // work_ took no job, so no completion will follow; the dones are called here and the loop goes
    // on with the next request.
    Finished(0);
  }
  if (waiting_.empty() && !work_.Busy()) busy = 0;
}

void CFtp2Uploader::Finished(int result) {
  std::vector<std::function<void(int)>> done;
  // Taken out first, because a done may call UploadFolder, which needs running_ empty to start and
  // then fills it anew.
  done.swap(running_);
  for (auto& d : done)
    if (d) d(result);
  // A done may have queued or started another upload, in which case busy stays 1.
  if (waiting_.empty() && !work_.Busy()) busy = 0;
}

}  // namespace dh
