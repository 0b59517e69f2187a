#include "messages/data_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <memory>
#include <queue>
#include <set>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/ftp2_upload.h"
#include "comms/channel_surface.h"
#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/logger_id.h"
#include "core/record_file.h"
#include "core/textfile.h"
#include "messages/data_server_reply.h"
#include "messages/ftp2_message.h"
#include "messages/message_sources.h"
#include "messages/message_steps.h"
#include "messages/message_texts.h"
#include "messages/sms_store.h"
#include "messages/source_turn.h"
#include "messages/store_claims.h"
#include "platform/context.h"
#include "platform/file.h"
#include "platform/http_client.h"
#include "platform/machine_id.h"
#include "platform/paths.h"
#include "platform/shown_address.h"

namespace dh {
namespace {

constexpr int kTextRequesting = 1223;
constexpr int kTextImporting = 1224;
constexpr int kEventNoReply = 90;
constexpr int kEventNotMessages = 91;
constexpr size_t kAddressWidth = 201;
constexpr size_t kUserAt = 201;
constexpr size_t kPasswordAt = 252;
constexpr size_t kNameWidth = 51;
constexpr int kServerPortType = 19;
constexpr int64_t kOlderServerSpacingMs = 5000;
// The storing of a reply's messages returns to the window's loop after this long, or after
// this many messages (the virtual clock of the tests does not move while they are stored).
constexpr int64_t kSliceBudgetMs = 15;
constexpr size_t kSliceMaxMessages = 1000;

int64_t g_idleMsForTesting = 0;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Every byte but the unreserved characters as %XX, so a name cannot add a parameter.
std::string PercentEncoded(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A whole decimal number, nothing before or after it but blanks.
bool ParseWhole(const std::string& text, int64_t& value) {
  const std::string t = Trimmed(text);
  if (t.empty()) return false;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && end == t.data() + t.size();
}

uint8_t ByteValue(const std::string& text) {
  int64_t v = 0;
  if (!ParseWhole(text, v) || v < 0 || v > 255) return 0;
  return uint8_t(v);
}

int Digits(const std::string& s, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "yyyy-mm-dd hh:mm:ss.t" as a packed time; false when it is not that or out of range.
bool ParseDateReceived(const std::string& s, PackedTime& time) {
  if (s.size() != 21) return false;
  const int year = Digits(s, 0, 4), month = Digits(s, 5, 2), day = Digits(s, 8, 2);
  const int hour = Digits(s, 11, 2), minute = Digits(s, 14, 2), second = Digits(s, 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59)
    return false;
  time = {uint8_t(second), uint8_t(minute), uint8_t(hour), uint8_t(day), uint8_t(month), uint8_t(year % 100)};
  return true;
}

std::string SiteIdentity();

// A reply as the worker reads it: plain values, nothing of the program's.
struct ReplyParse {
  bool readable = false;  // the file was there and could be read whole
  ServerReplyRead read = ServerReplyRead::kNotXml;
  std::string error;  // why it is no XML
  std::vector<ServerReplyMessage> messages;
  int64_t highestId = 0;
  int64_t upper = -1;  // the batch's bound, when a scan was asked for
};

// Reads the file at its system path whole, at most maxBytes. Beside the window thread.
bool ReadSystemFile(const std::string& systemPath, size_t maxBytes, std::string& text) {
  text.clear();
  const int fd = ::open(systemPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && size_t(st.st_size) <= maxBytes) text.reserve(size_t(st.st_size));
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (text.size() + size_t(got) > maxBytes) {
      ok = false;
      break;
    }
    text.append(buffer, size_t(got));
  }
  ::close(fd);
  if (!ok) text.clear();
  return ok;
}

// The id scan: the highest id, and the largest of the batchSize lowest ids at or above
// lowerBound (-1: none).
void ScanIds(ReplyParse& parse, size_t batchSize, int64_t lowerBound) {
  std::priority_queue<int64_t> batch;
  for (const ServerReplyMessage& m : parse.messages) {
    int64_t id = 0;
    if (!m.hasId || !ParseWhole(m.id, id) || id < 0) continue;
    parse.highestId = std::max(parse.highestId, id);
    if (id >= lowerBound && batchSize > 0) {
      if (batch.size() < batchSize) {
        batch.push(id);
      } else if (id < batch.top()) {
        batch.pop();
        batch.push(id);
      }
    }
  }
  parse.upper = batch.empty() ? -1 : batch.top();
}

// The read, the parse and (scan) the id scan of a reply file. Beside the window thread:
// it touches nothing but the file.
ReplyParse ParseReplyFile(const std::string& systemPath, bool scan, size_t batchSize, int64_t lowerBound) {
  ReplyParse parse;
  std::string text;
  if (!ReadSystemFile(systemPath, size_t(kDataServerMaxReplyBytes) + 2, text)) return parse;
  parse.readable = true;
  parse.read = ReadServerReply(text, parse.messages, parse.error);
  if (parse.read == ServerReplyRead::kRead && scan) ScanIds(parse, batchSize, lowerBound);
  return parse;
}

// What the window thread says of a reply that was read: true when it is a messages
// document. Missing or unreadable: false, silently; no XML: said in the event log and the
// status text (nothing is taken from it); XML but no messages document: event 91.
bool ReportReply(ICommsChannel& channel, const ReplyParse& parse) {
  if (!parse.readable) return false;
  switch (parse.read) {
    case ServerReplyRead::kRead: return true;
    case ServerReplyRead::kNotMessages: channel.ReportEvent(kEventNotMessages, 0, 0, 0, true); return false;
    case ServerReplyRead::kNotXml: {
      const std::string why =
          "The data server's reply is not well-formed XML (" + parse.error + "): nothing was taken from it.";
      WriteMessageEventLine(channel.PortSlot(), kEventKindSourceNote, why);
      channel.ShowStatusText(why);
      return false;
    }
  }
  return false;
}

// The storing of a reply's messages on the window thread, a slice at a time: the loop
// runs between slices.
class ReplyImport {
 public:
  ReplyImport(std::vector<ServerReplyMessage> messages, int64_t lowerBound, int64_t upperBound)
      : messages_(std::move(messages)), lower_(lowerBound), upper_(upperBound) {
    Config().GetNowStamp(previous_.data());
  }

  // Stores messages until the budget is spent; true when the reply is done with (every
  // message taken, or a store could not be written).
  bool Slice(ICommsChannel& channel, int64_t budgetMs, size_t maxMessages) {
    const int64_t start = Ctx().SteadyMs();
    const CRecordFileWrites writes;
    {
      // Thousands of messages go into the same few stores: each store is read and opened
      // once a slice, not once per message.
      const CRecordAddBatch batch;
      const std::string site = SiteIdentity();
      const int slot = channel.PortSlot();
      for (size_t n = 0; next_ < messages_.size() && stored_; ++n) {
        if (n >= maxMessages || (n > 0 && Ctx().SteadyMs() - start >= budgetMs)) break;
        StoreOne(messages_[next_++], site, slot);
      }
    }
    written_.insert(writes.Files().begin(), writes.Files().end());
    if (!shownSender_.empty() || shownId_ >= 0) {
      std::string text = Txt(kTextImporting);
      if (!shownSender_.empty()) text += " " + shownSender_;
      channel.ShowStatusText(text + " - " + std::to_string(shownId_));
    }
    return !stored_ || next_ >= messages_.size();
  }

  bool Stored() const { return stored_; }
  int64_t LastTakenId() const { return lastTaken_; }
  // The stores the messages went into.
  const std::set<std::string>& Written() const { return written_; }

 private:
  void StoreOne(const ServerReplyMessage& m, const std::string& site, int slot) {
    if (!m.hasId || !m.hasNumber || !m.hasDate || !m.hasText) return;
    int64_t id = 0;
    if (!ParseWhole(m.id, id)) return;
    const std::string& sender = m.number;
    shownSender_ = sender;
    shownId_ = id;
    if (id < lower_ || id > upper_) return;
    lastTaken_ = std::max(lastTaken_, id);
    PackedTime time;
    if (ParseDateReceived(m.dateReceived, time)) previous_ = time;
    std::string text = m.text;
    const bool prefixed = text.size() >= 8 && (text[0] == '_' || text.compare(0, 8, "00000000") == 0);
    std::string examined = prefixed ? text.substr(8) : text;
    bool hex = true;
    for (size_t i = 0; i + 1 < examined.size(); ++i)
      if (!std::isxdigit(static_cast<unsigned char>(examined[i]))) hex = false;
    if (hex && !examined.empty() && !std::isxdigit(static_cast<unsigned char>(examined.back()))) {
      examined.pop_back();
      text.pop_back();
    }
    if (examined.empty()) return;
    const uint8_t battery = ByteValue(m.battery), signal = ByteValue(m.signal);
    bool failed = false;
    if (!hex && text.rfind("pqlt", 0) != 0)
      StoreImportedTextMessage(sender, previous_, text, battery, signal, &failed);
    else
      StoreGprsMessage(sender, previous_, text, site, slot, battery, signal, &failed);
    if (failed) stored_ = false;
  }

  std::vector<ServerReplyMessage> messages_;
  int64_t lower_, upper_;
  size_t next_ = 0;
  PackedTime previous_{};
  bool stored_ = true;
  int64_t lastTaken_ = -1;
  std::set<std::string> written_;
  std::string shownSender_;
  int64_t shownId_ = -1;
};

std::span<const uint8_t> ServerRecord(int slot) {
  return {Config().GetRecord().data() + cfg::kServers + cfg::kServerRecordSize * size_t(slot), cfg::kServerRecordSize};
}

std::string SiteIdentity() { return Config().GetRecord().Text(cfg::kSiteIdentity, 20); }

// The read time-out: twice the message lead (300 s when unset, at most an hour), at least
// 180 s.
int64_t ReadTimeoutMs() {
  if (g_idleMsForTesting > 0) return g_idleMsForTesting;
  int64_t lead = Config().GetRecord().I32(shellcfg::kMessageLead);
  if (lead <= 0) lead = 300;
  lead = std::min<int64_t>(lead, 3600);
  return std::max<int64_t>(2 * lead, 180) * 1000;
}

// What the operator must know of the port's set-up, once per run of the program, not at
// every fetch. The fetch runs unattended: it goes to the event log and the port's status
// text, never into a box that would hold the fetch until someone answers it.
void WarnOnce(ICommsChannel& channel, bool& said, const std::string& text) {
  if (said) return;
  said = true;
  WriteMessageEventLine(channel.PortSlot(), kEventKindSourceNote, text);
  channel.ShowStatusText(text);
}

bool g_saidClearText = false;
bool g_saidDiffering = false;

void CheckAddresses(ICommsChannel& channel, const DataServerAccount& account) {
  if (Lower(Trimmed(account.address)).rfind("http://", 0) == 0)
    WarnOnce(channel, g_saidClearText,
             "The data server address " + WithoutUserInfo(Trimmed(account.address)) +
                 " is not encrypted (http://): the account password crosses the network readable.");
  std::string first;
  const ConfigRecord& r = Config().GetRecord();
  for (int slot = 0; slot < 32; ++slot) {
    const size_t table = cfg::kPortTable + 3 * size_t(slot);
    if (r.U8(table) != 1 || r.U8(table + 2) != kServerPortType) continue;
    const std::string a = Lower(Trimmed(DataServerAccountOf(slot).address));
    if (first.empty()) first = a;
    else if (a != first)
      WarnOnce(channel, g_saidDiffering,
               "The data-server ports name different server addresses, but they share one download position.");
  }
}

}  // namespace

DataServerAccount DataServerAccountOf(int portSlot) {
  DataServerAccount a;
  if (portSlot < 0 || portSlot >= 32) return a;
  const ConfigRecord& r = Config().GetRecord();
  const size_t at = cfg::kServers + cfg::kServerRecordSize * size_t(portSlot);
  a.address = r.Text(at, kAddressWidth);
  a.user = r.Text(at + kUserAt, kNameWidth);
  a.password = r.Text(at + kPasswordAt, kNameWidth);
  return a;
}

std::string DataServerSoftwareIdentity() {
  std::string version = GetSoftwareVersion();
  version.erase(std::remove(version.begin(), version.end(), '.'), version.end());
  return "Dialhome+" + version + "+" + GetMachineId();
}

std::string BuildBrennarkRequestUrl(const DataServerAccount& account, bool olderServer,
                                    const BrennarkRequestRecord& request) {
  std::string base = account.address;
  while (!base.empty() && std::isspace(static_cast<unsigned char>(base.back()))) base.pop_back();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const size_t slash = base.rfind('/');
  const bool namesPage = slash != std::string::npos && base.find('.', slash + 1) != std::string::npos;
  const std::string user = PercentEncoded(account.user);
  std::string url = base + (namesPage ? "?" : "/accountapi.html?") + "action=getmessages&username=" + user +
                    "&password=" + PercentEncoded(account.password);
  url += "&id=&software=" + DataServerSoftwareIdentity() + "&accountusername=" + user + "&lastMessageId=";
  if (request.LastMessageId >= 0) {
    if (request.Mode == 0) url += std::to_string(request.LastMessageId);
    else if (request.Mode == 3 || request.Mode == 4) url += std::to_string(request.BlockStartId);
  }
  auto date = [](int day, int month, int year) {
    char text[24];
    std::snprintf(text, sizeof text, "%d%%2F%d%%2F%02d", day, month, year % 100);
    return std::string(text);
  };
  const bool range = request.Mode == 1 || request.Mode == 2;
  url += "&type=&beginDate=";
  if (range) url += date(request.BeginDay, request.BeginMonth, request.BeginYear);
  url += "&endDate=";
  if (range) url += date(request.EndDay, request.EndMonth, request.EndYear);
  if (!olderServer) url += "&CompatLevel=2";
  return url;
}

std::string BuildBrennarkRequestUrl(ICommsChannel& channel, const BrennarkRequestRecord& request) {
  return BuildBrennarkRequestUrl(DataServerAccountOf(channel.PortSlot()), channel.MessageState().usesOlderDataServer,
                                 request);
}

std::string DataServerReplyFileName() {
  return JoinPath(Ctx().programFolder, "BrennArk" + SiteFileNamePart(SiteIdentity()) + ".xml");
}

std::string CHtmlReport::FileName() {
  std::string name = NamePart(Ctx().programPath);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return JoinPath(Ctx().programFolder, name + ".htm");
}

bool CHtmlReport::Write() { return ReplaceFileAtomic(FileName(), Text()); }

std::string CHtmlReport::Text() {
  const std::time_t now = std::time_t(Ctx().UtcNow());
  std::tm tm{};
  localtime_r(&now, &tm);
  char line[64];
  std::snprintf(line, sizeof line, "<p>Time %02d\\%02d\\%04d %02d:%02d</p>\n", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  std::string text = line;
  std::string more;
  while (nextLine_ && nextLine_(more)) text += more + "\n";
  return text;
}

int64_t ReadHighestMessageId(ICommsChannel& channel, const std::string& file, size_t batchSize, int64_t& highestId,
                             int64_t lowerBound) {
  const ReplyParse parse = ParseReplyFile(ResolvePath(file), true, batchSize, lowerBound);
  highestId = 0;
  if (!ReportReply(channel, parse)) return -1;
  highestId = parse.highestId;
  return parse.upper;
}

bool ImportBrennarkXml(ICommsChannel& channel, const std::string& file, const BrennarkRequestRecord&,
                       int64_t lowerBound, int64_t upperBound, int64_t& lastTakenId) {
  if (!PathExists(file)) return false;
  ReplyParse parse = ParseReplyFile(ResolvePath(file), false, 0, 0);
  if (!ReportReply(channel, parse)) return false;
  CHtmlReport().Write();
  ReplyImport import(std::move(parse.messages), lowerBound, upperBound);
  const CRecordAddBatch batch;
  while (!import.Slice(channel, kSliceBudgetMs, kSliceMaxMessages)) {
  }
  lastTakenId = std::max(lastTakenId, import.LastTakenId());
  return import.Stored();
}

namespace {

// One request as the window thread sets it up: everything the worker needs, nothing it
// would have to look up.
struct ServerAsk {
  std::string url;
  HttpClientOptions options;
  HttpGetOptions get;
  std::string file;  // the reply file's system path
  bool scan = false;
  size_t batchSize = 0;
  int64_t lowerBound = -1;
  // The import report, written when the reply is to be imported (system path and text).
  std::string reportPath, reportText;
};

// What came of it.
struct ServerAnswer {
  bool ok = false;       // a whole reply, in the file
  bool stopped = false;  // cut short by a stop: no fault of the server's
  std::string errorLog;
  ReplyParse parse;
};

// Replaces the file at its system path whole: a temporary file beside it, synced, renamed
// over it, and the folder synced. Beside the window thread.
void WriteReportAt(const std::string& systemPath, const std::string& text) {
  if (systemPath.empty()) return;
  std::string temporary = systemPath + ".tmpXXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += size_t(w);
  }
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), systemPath.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return;
  }
  const size_t slash = systemPath.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : systemPath.substr(0, slash);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// The request, the reply's line end and its parse. Beside the window thread.
ServerAnswer AskOnWorker(const ServerAsk& ask, const BesideStop& stop) {
  ServerAnswer answer;
  HttpClientOptions options = ask.options;
  options.stop = &stop;
  CurlHttpClient client(options);
  HttpGetOptions get = ask.get;
  get.stop = &stop;
  const HttpGetResult reply = client.Get(ask.url, get);
  if (reply.stopped || stop.Requested()) {
    answer.stopped = true;
    ::unlink(ask.file.c_str());
    return answer;
  }
  if (!reply.ok) {
    answer.errorLog = client.LastErrorLog();
    return answer;
  }
  answer.ok = true;
  const int fd = ::open(ask.file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    (void)!::write(fd, "\n", 1);
    ::close(fd);
  }
  answer.parse = ParseReplyFile(ask.file, ask.scan, ask.batchSize, ask.lowerBound);
  if (answer.parse.read == ServerReplyRead::kRead && (!ask.scan || answer.parse.upper != -1))
    WriteReportAt(ask.reportPath, ask.reportText);
  return answer;
}

// One fetch of a data-server port, from its start to its done. Its requests (and the
// parse of their replies) run on the port's work; the storing of the messages runs on the
// window thread in slices, the loop running between them.
class FetchRun : public std::enable_shared_from_this<FetchRun> {
 public:
  FetchRun(ICommsChannel& channel, std::shared_ptr<const void> owner, MessageSteps::StepDone done)
      : channel_(channel), alive_(channel.MessageState().alive), owner_(std::move(owner)), done_(std::move(done)) {}
  ~FetchRun() {
    // The parsed replies were tens of megabytes in many small blocks: give them back. The
    // trim walks the whole heap (hundreds of milliseconds after a large reply): it runs on a
    // thread of its own, which touches nothing else.
    try {
      std::thread([] { ::malloc_trim(0); }).detach();
    } catch (const std::system_error&) {
    }
  }
  FetchRun(const FetchRun&) = delete;
  FetchRun& operator=(const FetchRun&) = delete;

  void Start() {
    channel_.SetStopRequest(0);
    const int slot = channel_.PortSlot();
    ChannelMessageState& state = channel_.MessageState();
    state.usesOlderDataServer = PortUsesOlderDataServer(slot);
    state.messageIdLimit = MaxMessageId(state.usesOlderDataServer);
    account_ = DataServerAccountOf(slot);
    CheckAddresses(channel_, account_);

    const CBrennarkRequestState requestState;
    if (!requestState.Read(request_, &asRead_)) return Finish(false);
    read_ = true;
    // A second request still to come was for the position as it then stood: a position
    // changed meanwhile (the status window) starts over.
    if (state.olderServerSecondSet && state.olderServerStateAsRead != asRead_) state.olderServerSecondSet = false;
    if (request_.Mode == 1 || request_.Mode == 2) request_.Mode = 0;
    {
      const CRecordFileWrites writes;
      DeleteDoneFtp2Inbox(SiteIdentity(), slot);
      written_.insert(writes.Files().begin(), writes.Files().end());
    }

    file_ = DataServerReplyFileName();
    DeleteFileSafe(file_, true);
    older_ = state.usesOlderDataServer;
    lower_ = request_.Mode != 0 ? request_.LowerMessageId : -1;
    noPosition_ = request_.LastMessageId == state.messageIdLimit;
    if (!older_ || noPosition_) state.olderServerSecondSet = false;

    // The older server is asked twice: its first answer only bounds the batch, and it wants
    // the second request at least 5 s later. Without a position that first request is all.
    if ((older_ || noPosition_) && !state.olderServerSecondSet) {
      Ask(true, false, [](FetchRun& run, ServerAnswer& answer) { run.AfterFirstRequest(answer); });
      return;
    }
    SecondRequest();
  }

 private:
  using Then = void (*)(FetchRun&, ServerAnswer&);

  bool Alive() const { return !alive_.expired(); }

  // importing: the reply is to be imported (the report is written with it).
  void Ask(bool scan, bool importing, Then then) {
    channel_.ShowStatusText(Txt(kTextRequesting));
    const int64_t idleMs = ReadTimeoutMs();
    DataServerAccount shown = account_;
    shown.password = "********";
    ServerAsk ask;
    ask.url = BuildBrennarkRequestUrl(account_, older_, request_);
    ask.options.proxy = Ftp2ProxySettings(ServerRecord(0));
    ask.options.connectTimeoutMs = long(std::min<int64_t>(idleMs, 60000));
    ask.options.caFile = Ctx().caFile;
    ask.file = ResolvePath(file_);
    ask.get.maxBytes = kDataServerMaxReplyBytes;
    ask.get.idleMs = idleMs;
    ask.get.totalMs = 2 * idleMs;
    ask.get.toFile = ask.file;
    ask.get.logUrl = BuildBrennarkRequestUrl(shown, older_, request_);
    ask.scan = scan;
    ask.batchSize = kDataServerBatch;
    ask.lowerBound = lower_;
    if (importing) {
      ask.reportPath = ResolvePath(CHtmlReport::FileName());
      ask.reportText = CHtmlReport().Text();
    }
    auto self = shared_from_this();
    const bool started = channel_.MessageState().work.Start<ServerAnswer>(
        [ask](const BesideStop& stop) { return AskOnWorker(ask, stop); },
        [self, then](ServerAnswer& answer) { then(*self, answer); });
    // No thread to be had (or the port's work is out): nothing was asked, nothing moves.
    if (!started) Finish(false);
  }

  // What the window thread says of a request: a request that got no good reply is event 90
  // and leaves the error file; one a stop cut short is neither, and the request state
  // stays as it was, so the next run asks the same again. True when the reply came whole.
  bool Answered(const ServerAnswer& answer) {
    if (answer.stopped) return false;
    if (!answer.ok) {
      channel_.ReportEvent(kEventNoReply, 0, 0, 0, true);
      ReplaceFileAtomic(JoinPath(Ctx().programFolder, kDataServerErrorFile), answer.errorLog);
      return false;
    }
    channel_.ShowStatusText(Txt(kTextImporting));
    return true;
  }

  void AfterFirstRequest(ServerAnswer& answer) {
    ChannelMessageState& state = channel_.MessageState();
    const int64_t t0 = Ctx().SteadyMs();
    const int64_t upper = Answered(answer) && ReportReply(channel_, answer.parse) ? answer.parse.upper : -1;
    DeleteFileSafe(file_, true);
    if (upper == -1 || noPosition_) return Finish(false);
    state.olderServerSecondSet = true;
    state.olderServerDueMs = t0 + kOlderServerSpacingMs;
    state.olderServerUpper = upper;
    SecondRequest();
  }

  void SecondRequest() {
    ChannelMessageState& state = channel_.MessageState();
    if (older_) {
      // Not due yet: nothing waits here; the port's next fetch asks again.
      if (Ctx().SteadyMs() < state.olderServerDueMs) return Finish(false);
      state.olderServerSecondSet = false;
      upper_ = state.olderServerUpper;
    }
    Ask(!older_, true, [](FetchRun& run, ServerAnswer& answer) { run.AfterSecondRequest(answer); });
  }

  void AfterSecondRequest(ServerAnswer& answer) {
    if (!Answered(answer)) return Finish(false);
    if (!ReportReply(channel_, answer.parse)) return Finish(false);
    if (!older_) upper_ = answer.parse.upper;
    if (upper_ == -1) return Finish(false);
    import_ = std::make_unique<ReplyImport>(std::move(answer.parse.messages), lower_, upper_);
    ImportSlice();
  }

  void ImportSlice() {
    if (!Alive()) return;
    if (!import_->Slice(channel_, kSliceBudgetMs, kSliceMaxMessages)) {
      // The loop runs before the next slice.
      Ctx().Post([self = shared_from_this()] { self->ImportSlice(); });
      return;
    }
    written_.insert(import_->Written().begin(), import_->Written().end());
    Finish(import_->Stored());
  }

  void Finish(bool imported) {
    if (!Alive()) return;
    ChannelMessageState& state = channel_.MessageState();
    if (read_ && state.olderServerSecondSet) state.olderServerStateAsRead = asRead_;
    if (imported) {
      const int64_t taken = import_ ? import_->LastTakenId() : -1;
      const uint8_t mode = request_.Mode;
      request_.Mode = 0;
      if (taken >= 0) {
        if (mode == 3) {
          request_.BlockStartId = taken;
        } else if (mode == 4) {
          request_.BlockStartId = taken;
          request_.LastMessageId = taken;
        } else {
          request_.LastMessageId = taken;
        }
      }
      CBrennarkRequestState::SetPending(state, request_, asRead_);
      // The fetch stays this port's until that position is written.
      state.serverFetchOwner = owner_;
      // The stores the fetched messages went into: synced before the position moves past them.
      state.serverPendingStores = written_;
    }
    import_.reset();
    if (auto done = std::move(done_)) done();
  }

  ICommsChannel& channel_;
  std::weak_ptr<const bool> alive_;
  std::shared_ptr<const void> owner_;
  MessageSteps::StepDone done_;
  DataServerAccount account_;
  BrennarkRequestRecord request_;
  std::string asRead_;
  bool read_ = false;
  std::string file_;
  bool older_ = false;
  bool noPosition_ = false;
  int64_t lower_ = -1;
  int64_t upper_ = -1;
  std::unique_ptr<ReplyImport> import_;
  std::set<std::string> written_;
};

}  // namespace

namespace {

void FetchBrennarkMessagesInTurn(ICommsChannel& channel, std::function<void()> done) {
  // The reply file and the position are the installation's, not the port's: one port's
  // fetch at a time, from its request until the position it brought is written (or given
  // up), by the claim of the request-state file. A port that fetched while another's
  // position was still to be written would ask from the old one, and take the same messages
  // again into its own inbox: it waits for its next turn. A position of this port's own still
  // to be written (its processing did not come to the save) is fetched on from, as before.
  std::shared_ptr<const void> owner = std::move(channel.MessageState().serverFetchOwner);
  if (!owner) owner = StoreClaim::Take(StoreClaim::Kind::kWalk, CBrennarkRequestState().GetFileName());
  if (!owner) {
    if (done) done();
    return;
  }
  std::make_shared<FetchRun>(channel, std::move(owner), std::move(done))->Start();
}

}  // namespace

void FetchBrennarkMessages(ICommsChannel& channel, std::function<void()> done) {
  TakeSourceTurn(channel, MessageSource::kServerFetch, std::move(done), FetchBrennarkMessagesInTurn);
}

void InstallDataServerSteps(MessageSteps& steps) {
  steps.fetchServerMessages = [](ICommsChannel& channel, MessageSteps::StepDone done) {
    FetchBrennarkMessages(channel, std::move(done));
  };
  steps.saveServerRequestPending = [](ICommsChannel& channel, MessageSteps::StepDone done) {
    CBrennarkRequestState().SavePending(channel.MessageState(), std::move(done));
  };
}

void SetDataServerIdleMsForTesting(int64_t idleMs) { g_idleMsForTesting = idleMs; }

void ResetDataServerWarningsForTesting() {
  g_saidClearText = false;
  g_saidDiffering = false;
}

}  // namespace dh
