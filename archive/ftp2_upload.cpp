#include "archive/ftp2_upload.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <vector>

#include "archive/ftp2_files.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/context.h"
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
  for (size_t at = head.find("ok"); at != std::string::npos; at = head.find("ok", at + 1)) {
    const bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(head[at - 1]));
    const bool after = at + 2 >= head.size() || !std::isalnum(static_cast<unsigned char>(head[at + 2]));
    if (before && after) return true;
  }
  return false;
}

HttpProxySettings Ftp2ProxySettings(std::span<const uint8_t> r) {
  HttpProxySettings p;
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

CFtp2Uploader::CFtp2Uploader() {
  factory_ = [](const HttpClientOptions& given) {
    HttpClientOptions o = given;
    if (o.caFile.empty()) o.caFile = Ctx().caFile;
    if (!o.stop && !o.whileWaiting) o.whileWaiting = [] { Ctx().Pump(); };
    return std::unique_ptr<IHttpPoster>(new CurlHttpClient(o));
  };
}

int CFtp2Uploader::UploadFolder(int stopOnFailure, std::span<const uint8_t> serverRecord,
                                const std::string* folderGiven) {
  busy = 1;
  const std::string program = Ctx().programFolder;
  const std::string httpLog = JoinPath(program, kFtp2HttpErrorLog);
  const std::string replyLog = JoinPath(program, kFtp2ReplyErrorFile);
  DeleteFileSafe(httpLog, true);
  DeleteFileSafe(replyLog, true);
  const std::string folder = folderGiven ? *folderGiven : GetFtp2AutoExportFolder();

  std::vector<uint8_t> record(serverRecord.begin(), serverRecord.end());
  if (record.size() < kServerRecordBytes) {
    const std::optional<int> port = FindBrennarkPostPort();
    if (!port) {
      busy = 0;
      return 1;
    }
    const uint8_t* at = Config().GetRecord().data() + cfg::kServers + cfg::kServerRecordSize * size_t(*port);
    record.assign(at, at + kServerRecordBytes);
  }

  std::vector<FoundFile> files;
  for (const FoundFile& f : FindFiles(JoinPath(folder, "*.txt")))
    if (!f.isFolder) files.push_back(f);
  filesFound = int32_t(files.size());
  int result = 1;
  std::vector<std::string> accepted;
  std::unique_ptr<IHttpPoster> client;
  if (!files.empty()) {
    HttpClientOptions options;
    options.connectTimeoutMs = connectMs_;
    options.totalTimeoutMs = totalMs_;
    options.proxy = Ftp2ProxySettings(record);
    client = factory_(options);
  }
  const std::string url = Ftp2ReceiverUrl(TextAt(record, 0, kAddressWidth));
  for (size_t i = 0; i < files.size() && abort == 0; ++i) {
    if (result == 0 && stopOnFailure == 0) break;
    fileNumber = int32_t(i + 1);
    ShowProgressText(FormatText(Txt(0), int(i + 1), int(files.size())));
    ShowProgressSubText(files[i].name);
    const std::string path = JoinPath(folder, files[i].name);
    const std::optional<std::string> line = ReadMessageFileLine(path);
    if (!line || url.empty() || !client) {
      result = 0;
      continue;
    }
    const HttpReply reply = client->PostForm(url, "message", *line);
    if (!reply.received) {
      ReplaceFileAtomic(httpLog, client->LastErrorLog());
      result = 0;
    } else if (Ftp2ReplyAccepts(reply.status, reply.body)) {
      accepted.push_back(path);
    } else {
      ReplaceFileAtomic(replyLog, Lower(reply.body.substr(0, kReplyPrefix)));
      result = 0;
    }
  }
  for (const std::string& path : accepted) DeleteFileSafe(path, true);
  ShowProgressText(FormatText(Txt(0), int(files.size()), int(files.size())));
  ShowProgressSubText("");
  busy = 0;
  return result;
}

}  // namespace dh
