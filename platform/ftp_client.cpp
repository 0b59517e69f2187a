#include "platform/ftp_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <climits>
#include <deque>

#include "platform/context.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "platform/shown_address.h"
#include "platform/stop_request.h"

namespace dh {
namespace {

// Listings beyond this are cut: a message folder never comes near it.
constexpr size_t kMaxListingBytes = 16u << 20;
constexpr size_t kMaxConversationLines = 200;

std::string PercentEncode(const std::string& part) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : part) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Host names and addresses only: anything else could change what the address means.
bool IsHostText(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':') return false;
  return true;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find(sep, from);
    if (to == std::string::npos) to = text.size();
    parts.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return parts;
}

std::vector<std::string> Words(const std::string& line, std::vector<size_t>* ends = nullptr) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    words.push_back(line.substr(i, j - i));
    if (ends) ends->push_back(j);
    i = j;
  }
  return words;
}

std::optional<int64_t> Number(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

bool IsMonth(std::string w) {
  static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (w.size() != 3) return false;
  for (char& c : w) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* m : months)
    if (w == m) return true;
  return false;
}

bool IsDotName(const std::string& name) { return name == "." || name == ".."; }

// "12-31-19" or "12-31-2019".
bool IsDosDate(const std::string& w) {
  if (w.size() != 8 && w.size() != 10) return false;
  for (size_t i = 0; i < w.size(); ++i) {
    const bool dash = i == 2 || i == 5;
    if (dash ? (w[i] != '-' && w[i] != '/') : !std::isdigit(static_cast<unsigned char>(w[i]))) return false;
  }
  return true;
}

// A connection-level failure: the session is gone and later commands would only wait.
// A transfer cut short is not one: the site answered, and the next command logs on again
// when the cut took the control connection with it.
bool LosesSession(CURLcode rc) {
  switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_QUOTE_ERROR:
    case CURLE_UPLOAD_FAILED:
    case CURLE_WRITE_ERROR:
    case CURLE_READ_ERROR:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_EXISTS:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_FTP_COULDNT_SET_TYPE:
      return false;
    default:
      return true;
  }
}

}  // namespace

bool IsFtpCommandSafe(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

std::optional<FtpEntry> ParseMlsdLine(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const size_t space = line.find(' ');
  if (space == std::string::npos || space + 1 >= line.size()) return std::nullopt;
  FtpEntry e;
  e.name = line.substr(space + 1);
  std::string type;
  for (const std::string& fact : Split(line.substr(0, space), ';')) {
    const size_t eq = fact.find('=');
    if (eq == std::string::npos) continue;
    std::string key = fact.substr(0, eq);
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string value = fact.substr(eq + 1);
    if (key == "type") {
      type = value;
      for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
    } else if (key == "size") {
      if (auto n = Number(value)) e.size = *n;
    }
  }
  if (type == "cdir" || type == "pdir" || IsDotName(e.name)) return std::nullopt;
  e.isFolder = type == "dir";
  return e;
}

std::optional<FtpEntry> ParseListLine(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  std::vector<size_t> ends;
  const std::vector<std::string> w = Words(line, &ends);
  if (w.size() < 4) return std::nullopt;
  FtpEntry e;
  size_t nameAfter = 0;  // index of the word the name follows
  if (IsDosDate(w[0])) {
    // 01-31-19  12:00PM  <DIR>  name   |   01-31-19  12:00PM  1234  name
    if (w[2] == "<DIR>") {
      e.isFolder = true;
    } else if (auto n = Number(w[2])) {
      e.size = *n;
    } else {
      return std::nullopt;
    }
    nameAfter = 2;
  } else {
    const char kind = w[0][0];
    if (w[0].size() != 10 || std::strchr("-dlcbps", kind) == nullptr) return std::nullopt;
    // The month, day and time or year; the size is the word before the month (the group
    // column is missing on some servers).
    size_t m = 0;
    for (size_t i = 2; i + 2 < w.size(); ++i)
      if (IsMonth(w[i]) && Number(w[i + 1])) {
        m = i;
        break;
      }
    if (m == 0) return std::nullopt;
    if (auto n = Number(w[m - 1])) e.size = *n;
    e.isFolder = kind == 'd';
    nameAfter = m + 2;
  }
  if (nameAfter + 1 >= w.size()) return std::nullopt;
  // The name is the rest of the line after one space, spaces inside it kept.
  size_t at = ends[nameAfter];
  while (at < line.size() && line[at] == ' ') ++at;
  if (at >= line.size()) return std::nullopt;
  e.name = line.substr(at);
  if (!e.isFolder && w[0][0] == 'l') {
    const size_t arrow = e.name.find(" -> ");
    if (arrow != std::string::npos) e.name.resize(arrow);
  }
  if (e.name.empty() || IsDotName(e.name)) return std::nullopt;
  return e;
}

std::vector<FtpEntry> ParseFtpListing(const std::string& text, bool mlsd) {
  std::vector<FtpEntry> out;
  for (const std::string& line : Split(text, '\n')) {
    if (line.empty() || line == "\r") continue;
    auto e = mlsd ? ParseMlsdLine(line) : ParseListLine(line);
    if (e) out.push_back(std::move(*e));
  }
  return out;
}

// ---- the session ------------------------------------------------------------------------

struct CurlFtpClient::Request {
  std::string operation;
  std::string url;
  bool noBody = false;
  bool createDirs = false;
  const char* listCommand = nullptr;
  std::vector<std::string> postQuote;
  std::string* body = nullptr;  // listing text
  int writeFd = -1;
  int64_t maxBytes = -1;
  int64_t written = 0;
  bool tooLarge = false;
  int readFd = -1;
  int64_t uploadSize = -1;
  // The bytes the request should move, for its total limit: -1 none (a command or listing).
  int64_t expectedBytes = -1;
  int64_t limitMs = 0;
  std::deque<std::string> conversation;
  // The idle watch: when bytes last moved, and how many had moved then.
  long idleSeconds = 60;
  int64_t moved = -1;
  std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
  bool idle = false;
  bool stopped = false;  // ended for the program's stop
};

namespace {

size_t ToString(char* data, size_t size, size_t count, void* user) {
  std::string& body = *static_cast<std::string*>(user);
  const size_t n = size * count;
  if (body.size() + n > kMaxListingBytes) return 0;
  body.append(data, n);
  return n;
}

int Conversation(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT) return 0;
  auto& lines = *static_cast<std::deque<std::string>*>(user);
  std::string text(data, size);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (type == CURLINFO_HEADER_OUT) {
    // The password never reaches the log, whatever case the command was sent in.
    if (text.size() >= 4 && strncasecmp(text.c_str(), "PASS", 4) == 0) text = "PASS ********";
    text = "> " + text;
  } else if (type == CURLINFO_HEADER_IN) {
    text = "< " + text;
  } else {
    text = "* " + text;
  }
  lines.push_back(std::move(text));
  if (lines.size() > kMaxConversationLines) lines.pop_front();
  return 0;
}

// Gives up a request on which nothing moved for the idle limit: a stalled transfer, or a
// site that stops answering. (The network's clock, not the program's.)
int IdleWatch(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& r = *static_cast<CurlFtpClient::Request*>(user);
  // Called at least once a second, also while nothing moves: a stop ends the transfer here.
  if (ProgramStopRequested()) {
    r.stopped = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  const int64_t moved = int64_t(dlnow) + int64_t(ulnow);
  if (moved != r.moved) {
    r.moved = moved;
    r.lastMove = now;
    return 0;
  }
  if (now - r.lastMove >= std::chrono::seconds(r.idleSeconds)) {
    r.idle = true;
    return 1;
  }
  return 0;
}

}  // namespace

CurlFtpClient::CurlFtpClient() = default;
CurlFtpClient::~CurlFtpClient() { Disconnect(); }

std::optional<std::vector<std::string>> CurlFtpClient::Resolve(const std::string& folder) const {
  if (!IsFtpCommandSafe(folder)) return std::nullopt;
  std::vector<std::string> parts;
  if (!folder.empty() && folder[0] == '/') parts.push_back("/");
  else parts = cwd_;
  for (const std::string& p : Split(folder, '/'))
    if (!p.empty() && p != ".") parts.push_back(p);
  return parts;
}

std::string CurlFtpClient::UrlFor(const std::vector<std::string>& folder, const std::string& name) const {
  std::string host = options_.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string url = "ftp://" + host + ":" + std::to_string(options_.port) + "/";
  for (size_t i = 0; i < folder.size(); ++i) {
    // "/" first stands for the server's root: an empty first part in the address.
    url += i == 0 && folder[i] == "/" ? std::string("%2F") : PercentEncode(folder[i]);
    url += "/";
  }
  return url + PercentEncode(name);
}

bool CurlFtpClient::Perform(Request& r) {
  // Asked for by work that ran inside this session's own wait (a hook that reached this
  // client): the request under way owns the handle and the connection until it ends.
  if (handle_ && handle_->Busy()) return false;
  if (!handle_) handle_ = std::make_unique<CurlExchange>();
  CURL* c = handle_->Easy();
  char errorText[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_FAILED_INIT;
  curl_slist* post = nullptr;
  // The work or the program is stopping: nothing new starts.
  if (options_.stop ? options_.stop->Requested() : ProgramStopRequested()) r.stopped = true;
  const auto started = std::chrono::steady_clock::now();
  if (c && !r.stopped) {
    curl_easy_reset(c);  // keeps the live connection
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // never the environment's proxy
    curl_easy_setopt(c, CURLOPT_USERNAME, options_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, options_.password.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    // Moving but never ending: given up after a limit that fits what the request moves.
    r.limitMs = TransferLimitMs(options_.totalBaseSeconds, r.expectedBytes, options_.floorBytesPerSecond);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::min<int64_t>(r.limitMs, LONG_MAX)));
    r.idleSeconds = options_.idleSeconds;
    r.lastMove = std::chrono::steady_clock::now();
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, IdleWatch);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &r);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, options_.idleSeconds);
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS, options_.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    if (!options_.passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    if (options_.tls) {
      curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
      curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!options_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.caFile.c_str());
    }
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, Conversation);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &r.conversation);
    if (r.noBody) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (r.createDirs) curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
    if (r.listCommand) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.listCommand);
    for (const std::string& q : r.postQuote) post = curl_slist_append(post, q.c_str());
    if (post) curl_easy_setopt(c, CURLOPT_POSTQUOTE, post);
    if (r.body) {
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, ToString);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, r.body);
    }
    if (r.writeFd >= 0) {
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        Request& q = *static_cast<Request*>(user);
        const size_t n = size * count;
        if (q.maxBytes >= 0 && q.written + int64_t(n) > q.maxBytes) {
          q.tooLarge = true;
          return 0;
        }
        size_t done = 0;
        while (done < n) {
          const ssize_t w = ::write(q.writeFd, data + done, n - done);
          if (w <= 0) return 0;
          done += size_t(w);
        }
        q.written += int64_t(n);
        return n;
      });
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
      if (r.maxBytes >= 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(r.maxBytes));
    }
    if (r.readFd >= 0) {
      curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, +[](char* data, size_t size, size_t count, void* user) -> size_t {
        const Request& q = *static_cast<const Request*>(user);
        const ssize_t n = ::read(q.readFd, data, size * count);
        return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
      });
      curl_easy_setopt(c, CURLOPT_READDATA, &r);
      if (r.uploadSize >= 0) curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(r.uploadSize));
    }
    const CurlExchange::Outcome done = handle_->Perform(options_.stop);
    rc = done.code;
    if (done.stopped) r.stopped = true;
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, nullptr);
    curl_slist_free_all(post);
  }
  if (dropAfterExchange_) {
    // Ended inside the wait: the session goes now that its handle is free.
    dropAfterExchange_ = false;
    handle_.reset();
    connected_ = false;
    cwd_.clear();
  }
  if (rc == CURLE_OK) return true;
  // The library times the limit on a clock of its own, started a little apart from ours: a
  // time-out within half a second of the limit is taken for the limit's.
  const bool overLimit =
      rc == CURLE_OPERATION_TIMEDOUT && r.limitMs > 0 &&
      std::chrono::steady_clock::now() - started + std::chrono::milliseconds(500) >= std::chrono::milliseconds(r.limitMs);
  if (LosesSession(rc) || r.stopped) connected_ = false;
  std::string log = "<FtpError><Host>" + XmlEscape(options_.host) + "</Host><Port>" + std::to_string(options_.port) +
                    "</Port><Operation>" + XmlEscape(r.operation) + "</Operation><Code>" + std::to_string(int(rc)) +
                    "</Code><Message>" +
                    XmlEscape(r.stopped    ? std::string("the program is closing")
                              : r.tooLarge ? std::string("file too large")
                              : r.idle ? "nothing moved for " + std::to_string(r.idleSeconds) + " seconds"
                              : overLimit ? "not done within " + std::to_string(r.limitMs / 1000) + " seconds"
                                          : std::string(errorText[0] ? errorText : curl_easy_strerror(rc))) +
                    "</Message><Conversation>";
  for (const std::string& line : r.conversation) log += "<Line>" + XmlEscape(line) + "</Line>";
  lastError_ = log + "</Conversation></FtpError>";
  return false;
}

bool CurlFtpClient::Connect(const FtpClientOptions& options) {
  // Inside this session's own wait: the session under way stays as it is.
  if (handle_ && handle_->Busy()) return false;
  Disconnect();
  options_ = options;
  cwd_.clear();
  mlsd_ = true;
  lastError_.clear();
  if (!IsHostText(options.host) || !IsFtpCommandSafe(options.user) || !IsFtpCommandSafe(options.password) ||
      options.port <= 0 || options.port > 65535) {
    lastError_ = "<FtpError><Host>" + XmlEscape(IsFtpCommandSafe(options.host) ? WithoutUserInfo(options.host) : "") +
                 "</Host><Operation>connect</Operation><Message>host, user or password not usable</Message></FtpError>";
    return false;
  }
  Request r;
  r.operation = "connect";
  r.url = UrlFor({}, "");
  r.noBody = true;
  connected_ = true;
  if (!Perform(r)) {
    connected_ = false;
    return false;
  }
  return true;
}

void CurlFtpClient::Disconnect() {
  connected_ = false;
  if (handle_ && handle_->Busy()) {
    // Asked for inside this session's own wait: the handle is in a transfer, so the
    // session goes when that ends.
    dropAfterExchange_ = true;
    return;
  }
  handle_.reset();  // ends the session (QUIT)
  cwd_.clear();
}

bool CurlFtpClient::ChangeDir(const std::string& folder) {
  if (!connected_) return false;
  auto parts = Resolve(folder);
  if (!parts) return false;
  Request r;
  r.operation = "change folder";
  r.url = UrlFor(*parts, "");
  r.noBody = true;
  if (!Perform(r)) return false;
  cwd_ = *parts;
  return true;
}

bool CurlFtpClient::MakeDir(const std::string& folder) {
  if (!connected_) return false;
  auto parts = Resolve(folder);
  if (!parts) return false;
  Request r;
  r.operation = "make folder";
  r.url = UrlFor(*parts, "");
  r.noBody = true;
  r.createDirs = true;
  if (!Perform(r)) return false;
  cwd_ = *parts;
  return true;
}

std::optional<std::vector<FtpEntry>> CurlFtpClient::List(const std::string& pattern) {
  if (!connected_) return std::nullopt;
  std::string text;
  bool mlsd = mlsd_;
  Request r;
  r.operation = "list";
  r.url = UrlFor(cwd_, "");
  r.listCommand = mlsd ? "MLSD" : nullptr;
  r.body = &text;
  bool ok = Perform(r);
  if (!ok && mlsd && connected_) {
    // A site without MLSD: the older listing, read in either of its common forms.
    text.clear();
    Request l;
    l.operation = "list";
    l.url = r.url;
    l.body = &text;
    ok = Perform(l);
    if (ok) mlsd_ = mlsd = false;
  }
  if (!ok) return std::nullopt;
  std::vector<FtpEntry> out;
  for (FtpEntry& e : ParseFtpListing(text, mlsd))
    if (WildcardMatch(pattern, e.name, true)) out.push_back(std::move(e));
  return out;
}

bool CurlFtpClient::Get(const std::string& remoteName, const std::string& localPath, int64_t maxBytes,
                        int64_t expectedBytes) {
  if (!connected_ || !IsFtpCommandSafe(remoteName) || remoteName.empty()) return false;
  const std::string sys = ResolvePath(localPath);
  const int fd = ::open(sys.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    lastError_ = "<FtpError><Operation>get</Operation><Message>" + XmlEscape(std::strerror(errno)) + "</Message></FtpError>";
    return false;
  }
  Request r;
  r.operation = "get " + remoteName;
  r.url = UrlFor(cwd_, remoteName);
  r.writeFd = fd;
  r.maxBytes = maxBytes;
  // A size the listing did not give counts as the largest the caller takes.
  r.expectedBytes = expectedBytes >= 0 ? expectedBytes : maxBytes;
  bool ok = Perform(r);
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(sys.c_str());
  return ok;
}

bool CurlFtpClient::Put(const std::string& localPath, const std::string& remoteName) {
  if (!connected_ || !IsFtpCommandSafe(remoteName) || remoteName.empty()) return false;
  const int fd = ::open(ResolvePath(localPath).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  Request r;
  r.operation = "put " + remoteName;
  r.url = UrlFor(cwd_, remoteName);
  r.readFd = fd;
  if (::fstat(fd, &st) == 0) r.uploadSize = r.expectedBytes = st.st_size;
  const bool ok = Perform(r);
  ::close(fd);
  return ok;
}

bool CurlFtpClient::Delete(const std::string& remoteName) {
  if (!connected_ || !IsFtpCommandSafe(remoteName) || remoteName.empty()) return false;
  Request r;
  r.operation = "delete " + remoteName;
  r.url = UrlFor(cwd_, "");
  r.noBody = true;
  r.postQuote = {"DELE " + remoteName};
  return Perform(r);
}

bool CurlFtpClient::Rename(const std::string& from, const std::string& to) {
  if (!connected_ || !IsFtpCommandSafe(from) || !IsFtpCommandSafe(to) || from.empty() || to.empty()) return false;
  Request r;
  r.operation = "rename " + from;
  r.url = UrlFor(cwd_, "");
  r.noBody = true;
  r.postQuote = {"RNFR " + from, "RNTO " + to};
  return Perform(r);
}

}  // namespace dh
