#include "messages/data_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <ctime>
#include <queue>
#include <span>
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
// Progress texts and pumping start after this many messages.
constexpr int kQuietMessages = 50;
// A walk over a reply of thousands of messages lets the window run this often, and shows
// its progress no more often than this: a status text repaints the port's row, and one a
// message made the walk a hundred times slower than the work.
constexpr int64_t kPumpEveryMs = 20;
constexpr int64_t kProgressEveryMs = 200;

int64_t g_idleMsForTesting = 0;
bool g_fetching = false;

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

// The progress of a walk over a reply's messages: the pump and the port's status text
// ("<importing> [<sender> ]- <id>"), each when it is due, and the text of the last message
// once the walk is done.
class WalkProgress {
 public:
  // shows: whether the walk shows its progress at all (reading the reply does not).
  explicit WalkProgress(ICommsChannel& channel, bool shows = true)
      : channel_(channel), shows_(shows), shownMs_(Ctx().SteadyMs()), pumpedMs_(shownMs_) {}
  ~WalkProgress() {
    if (pending_) ShowNow();
  }
  WalkProgress(const WalkProgress&) = delete;
  WalkProgress& operator=(const WalkProgress&) = delete;

  // Before each message (counted from 1).
  void Pump(int count) {
    if (count <= kQuietMessages + 1 || Ctx().SteadyMs() - pumpedMs_ < kPumpEveryMs) return;
    Ctx().Pump();
    pumpedMs_ = Ctx().SteadyMs();
  }
  // After a message: its sender (empty in the id scan) and id.
  void Show(const std::string& sender, int64_t id) {
    if (!shows_) return;
    sender_ = sender;
    id_ = id;
    pending_ = true;
    if (Ctx().SteadyMs() - shownMs_ >= kProgressEveryMs) ShowNow();
  }

 private:
  void ShowNow() {
    std::string text = Txt(kTextImporting);
    if (!sender_.empty()) text += " " + sender_;
    channel_.ShowStatusText(text + " - " + std::to_string(id_));
    shownMs_ = Ctx().SteadyMs();
    pending_ = false;
  }

  ICommsChannel& channel_;
  bool shows_;
  int64_t shownMs_, pumpedMs_;
  std::string sender_;
  int64_t id_ = 0;
  bool pending_ = false;
};

// Reads a reply file message by message, the window running between messages. False
// when it is missing or cannot be read, or is no XML (said in the event log and the status
// text: nothing is taken from it), or is XML but no messages document (event 91).
bool LoadReply(ICommsChannel& channel, const std::string& file, std::vector<ServerReplyMessage>& messages) {
  std::string text;
  if (ReadWholeFile(file, size_t(kDataServerMaxReplyBytes) + 2, text) != kCauseNone) return false;
  std::string error;
  WalkProgress progress(channel, false);
  switch (ReadServerReply(text, messages, error, [&progress](int count) { progress.Pump(count); })) {
    case ServerReplyRead::kRead: return true;
    case ServerReplyRead::kNotMessages: channel.ReportEvent(kEventNotMessages, 0, 0, 0, true); return false;
    case ServerReplyRead::kNotXml: {
      const std::string why = "The data server's reply is not well-formed XML (" + error + "): nothing was taken from it.";
      WriteMessageEventLine(channel.PortSlot(), kEventKindSourceNote, why);
      channel.ShowStatusText(why);
      return false;
    }
  }
  return false;
}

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

bool CHtmlReport::Write() {
  const std::time_t now = std::time_t(Ctx().UtcNow());
  std::tm tm{};
  localtime_r(&now, &tm);
  char line[64];
  std::snprintf(line, sizeof line, "<p>Time %02d\\%02d\\%04d %02d:%02d</p>\n", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  std::string text = line;
  std::string more;
  while (nextLine_ && nextLine_(more)) text += more + "\n";
  return ReplaceFileAtomic(FileName(), text);
}

int64_t ReadHighestMessageId(ICommsChannel& channel, const std::string& file, size_t batchSize, int64_t& highestId,
                             int64_t lowerBound) {
  highestId = 0;
  std::vector<ServerReplyMessage> messages;
  if (!LoadReply(channel, file, messages)) return -1;
  // The batch: the lowest ids seen so far, the largest on top.
  std::priority_queue<int64_t> batch;
  int count = 0;
  WalkProgress progress(channel);
  for (const ServerReplyMessage& m : messages) {
    ++count;
    progress.Pump(count);
    int64_t id = 0;
    if (m.hasId && ParseWhole(m.id, id) && id >= 0) {
      highestId = std::max(highestId, id);
      if (id >= lowerBound && batchSize > 0) {
        if (batch.size() < batchSize) {
          batch.push(id);
        } else if (id < batch.top()) {
          batch.pop();
          batch.push(id);
        }
      }
      if (count > kQuietMessages) progress.Show("", id);
    }
  }
  return batch.empty() ? -1 : batch.top();
}

bool ImportBrennarkXml(ICommsChannel& channel, const std::string& file, const BrennarkRequestRecord&,
                       int64_t lowerBound, int64_t upperBound, int64_t& lastTakenId) {
  if (!PathExists(file)) return false;
  Ctx().Pump();
  std::vector<ServerReplyMessage> messages;
  if (!LoadReply(channel, file, messages)) return false;
  CHtmlReport().Write();
  // Thousands of messages go into the same few stores: each store is read and opened once,
  // not once per message.
  const CRecordAddBatch batch;
  const std::string site = SiteIdentity();
  const int slot = channel.PortSlot();
  PackedTime previous{};
  Config().GetNowStamp(previous.data());
  bool stored = true;
  int count = 0;
  WalkProgress progress(channel);
  for (const ServerReplyMessage& m : messages) {
    ++count;
    progress.Pump(count);
    if (!m.hasId || !m.hasNumber || !m.hasDate || !m.hasText) continue;
    int64_t id = 0;
    if (!ParseWhole(m.id, id)) continue;
    const std::string& sender = m.number;
    progress.Show(sender, id);
    if (id < lowerBound || id > upperBound) continue;
    lastTakenId = std::max(lastTakenId, id);
    PackedTime time;
    if (ParseDateReceived(m.dateReceived, time)) previous = time;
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
    if (examined.empty()) continue;
    const uint8_t battery = ByteValue(m.battery), signal = ByteValue(m.signal);
    bool failed = false;
    if (!hex && text.rfind("pqlt", 0) != 0)
      StoreImportedTextMessage(sender, previous, text, battery, signal, &failed);
    else
      StoreGprsMessage(sender, previous, text, site, slot, battery, signal, &failed);
    if (failed) {
      stored = false;
      break;
    }
  }
  return stored;
}

namespace {

// One request; the reply in file (with a line end added) when it came whole. A request
// that got no good reply is event 90 and leaves the error file.
bool AskServer(ICommsChannel& channel, const DataServerAccount& account, bool older,
               const BrennarkRequestRecord& request, const std::string& file) {
  channel.ShowStatusText(Txt(kTextRequesting));
  const int64_t idleMs = ReadTimeoutMs();
  DataServerAccount shown = account;
  shown.password = "********";
  HttpClientOptions options;
  options.proxy = Ftp2ProxySettings(ServerRecord(0));
  options.connectTimeoutMs = long(std::min<int64_t>(idleMs, 60000));
  options.caFile = Ctx().caFile;
  CurlHttpClient client(options);
  HttpGetOptions get;
  get.maxBytes = kDataServerMaxReplyBytes;
  get.idleMs = idleMs;
  get.totalMs = 2 * idleMs;
  get.toFile = file;
  get.logUrl = BuildBrennarkRequestUrl(shown, older, request);
  // The other ports and the heartbeat keep running while the server is slow to answer.
  get.whileWaiting = [] { Ctx().Pump(); };
  const HttpGetResult reply = client.Get(BuildBrennarkRequestUrl(account, older, request), get);
  // Cut short by a stop of the program: no fault of the server's, and the request state
  // stays as it was, so the next run asks the same again.
  if (reply.stopped) return false;
  if (!reply.ok) {
    channel.ReportEvent(kEventNoReply, 0, 0, 0, true);
    ReplaceFileAtomic(JoinPath(Ctx().programFolder, kDataServerErrorFile), client.LastErrorLog());
    return false;
  }
  Ctx().Pump();
  channel.ShowStatusText(Txt(kTextImporting));
  const int fd = ::open(ResolvePath(file).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    (void)!::write(fd, "\n", 1);
    ::close(fd);
  }
  return true;
}

}  // namespace

bool DownloadBrennarkXml(ICommsChannel& channel, const BrennarkRequestRecord& request, int64_t& lastTakenId,
                         int64_t& highestId) {
  lastTakenId = -1;
  highestId = -1;
  const std::string file = DataServerReplyFileName();
  DeleteFileSafe(file, true);
  ChannelMessageState& state = channel.MessageState();
  const bool older = state.usesOlderDataServer;
  const DataServerAccount account = DataServerAccountOf(channel.PortSlot());
  const int64_t lower = request.Mode != 0 ? request.LowerMessageId : -1;
  const bool noPosition = request.LastMessageId == state.messageIdLimit;
  if (!older || noPosition) state.olderServerSecondSet = false;

  // The older server is asked twice: its first answer only bounds the batch, and it wants
  // the second request at least 5 s later. Without a position that first request is all.
  if ((older || noPosition) && !state.olderServerSecondSet) {
    AskServer(channel, account, older, request, file);
    const int64_t t0 = Ctx().SteadyMs();
    const int64_t upper = ReadHighestMessageId(channel, file, kDataServerBatch, highestId, lower);
    DeleteFileSafe(file, true);
    if (upper == -1 || noPosition) return false;
    state.olderServerSecondSet = true;
    state.olderServerDueMs = t0 + kOlderServerSpacingMs;
    state.olderServerUpper = upper;
  }
  int64_t upper = -1;
  if (older) {
    // Not due yet: nothing waits here; the port's next fetch asks again.
    if (Ctx().SteadyMs() < state.olderServerDueMs) return false;
    state.olderServerSecondSet = false;
    upper = state.olderServerUpper;
    if (!AskServer(channel, account, older, request, file)) return false;
  } else {
    if (!AskServer(channel, account, older, request, file)) return false;
    upper = ReadHighestMessageId(channel, file, kDataServerBatch, highestId, lower);
    if (upper == -1) return false;
  }
  return ImportBrennarkXml(channel, file, request, lower, upper, lastTakenId);
}

void FetchBrennarkMessages(ICommsChannel& channel) {
  // The reply file and the position are the installation's, not the port's: while one
  // port's import pumps, another port's fetch waits for its next turn.
  if (g_fetching) return;
  g_fetching = true;
  struct Done {
    ~Done() {
      g_fetching = false;
      // The parsed replies were tens of megabytes in many small blocks: give them back.
      ::malloc_trim(0);
    }
  } done;

  channel.SetStopRequest(0);
  // The stores the fetched messages go into: synced before the position moves past them.
  const CRecordFileWrites writes;
  const int slot = channel.PortSlot();
  ChannelMessageState& state = channel.MessageState();
  state.usesOlderDataServer = PortUsesOlderDataServer(slot);
  state.messageIdLimit = MaxMessageId(state.usesOlderDataServer);
  CheckAddresses(channel, DataServerAccountOf(slot));

  const CBrennarkRequestState requestState;
  BrennarkRequestRecord request;
  std::string asRead;
  if (!requestState.Read(request, &asRead)) return;
  // A second request still to come was for the position as it then stood: a position
  // changed meanwhile (the status window) starts over.
  if (state.olderServerSecondSet && state.olderServerStateAsRead != asRead) state.olderServerSecondSet = false;
  if (request.Mode == 1 || request.Mode == 2) request.Mode = 0;
  DeleteDoneFtp2Inbox(SiteIdentity(), slot);

  int64_t taken = -1, highest = -1;
  const bool imported = DownloadBrennarkXml(channel, request, taken, highest);
  if (state.olderServerSecondSet) state.olderServerStateAsRead = asRead;
  if (!imported) return;
  const uint8_t mode = request.Mode;
  request.Mode = 0;
  if (taken >= 0) {
    if (mode == 3) {
      request.BlockStartId = taken;
    } else if (mode == 4) {
      request.BlockStartId = taken;
      request.LastMessageId = taken;
    } else {
      request.LastMessageId = taken;
    }
  }
  CBrennarkRequestState::SetPending(state, request, asRead);
  state.serverPendingStores = writes.Files();
}

void InstallDataServerSteps(MessageSteps& steps) {
  steps.fetchServerMessages = [](ICommsChannel& channel, MessageSteps::StepDone done) {
    FetchBrennarkMessages(channel);
    done();
  };
  steps.saveServerRequestPending = [](ICommsChannel& channel, MessageSteps::StepDone done) {
    CBrennarkRequestState().SavePending(channel.MessageState());
    done();
  };
}

void SetDataServerIdleMsForTesting(int64_t idleMs) { g_idleMsForTesting = idleMs; }

void ResetDataServerWarningsForTesting() {
  g_saidClearText = false;
  g_saidDiffering = false;
}

}  // namespace dh
