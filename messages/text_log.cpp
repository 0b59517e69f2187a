/*
 * Turns a message record, or the details of one sent SMS, into a fixed-width line and appends it
 * to a log in the archive folder. PlaceColumnText paints fields onto a blank line from left to
 * right, so a later field overwrites the tail of an earlier one that ran long. Writing opens the
 * log on first use: Open makes a missing file with its header in place, then keeps an append
 * descriptor until the path changes or the object goes. CSentSmsLog reuses all of this with its
 * own header and columns.
 */
#include "messages/text_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "core/textfile.h"
#include "messages/sms_store.h"
#include "platform/paths.h"

namespace dh {

namespace {

MessageLogReaders g_readers;

// Columns of the message log with its status column; without it every column from the
// coding scheme on stands 25 to the left.
constexpr int kColAddress = 0;
// TimeAndGap gives nine characters, columns 19 to 27, so its comma lands on 28 and the date placed
// next overwrites it. Placed the other way round, the time would spoil the date's first character.
constexpr int kColTime = 19;
constexpr int kColDate = 28;
constexpr int kColCh1 = 40;
constexpr int kColCh2 = 46;
constexpr int kColCompressed = 52;
constexpr int kColFirstHalf = 57;
constexpr int kColSecondHalf = 62;
constexpr int kColDataType = 67;
constexpr int kColSendTime = 72;
constexpr int kColStatus = 97;
constexpr int kColDcs = 122;
constexpr int kColData = 128;
constexpr int kColSourceTitle = 580;
// Two columns before its title, because the value begins with a comma and a blank. From kColData
// to here are 450 columns: 147 data bytes at three characters each, the seven of the total and the
// closing comma take 449.
constexpr int kColSourceValue = 578;
// The width of the status column, 122 - 97. Without it the coding scheme moves to 97, the data to
// 103 and the source title to 555; header and lines must subtract the same shift.
constexpr int kNoStatusShift = 25;

// Sent-message log columns.
constexpr int kSentIdentity = 0;
constexpr int kSentTime = 19;
constexpr int kSentDate = 30;
constexpr int kSentNumber = 43;
constexpr int kSentMessage = 62;

std::string Printf(const char* format, int v) {
  char b[32];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

std::string TimeAndGap(int hour, int minute, int second) {
  char b[40];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d ", hour, minute, second);
  return b;
}

int LogDateOrder() { return Config().GetRecord().U8(cfg::kDateOrder); }

std::string PackedDate(const uint8_t packed[6]) { return FormatDate(packed[5], packed[4], packed[3], LogDateOrder()); }

// The types the installed decoder is asked about. An eight-bit message of another type that has no
// kind text is still laid out as data, with the header's defaults.
bool IsDecodedType(uint8_t type) { return type == 1 || type == 2 || (type >= 6 && type <= 10); }

// The bytes of the data field up to the first zero byte.
std::string BytesToZero(const SmsRecord& r) {
  const std::string d = r.DataBytes();
  return d.substr(0, d.find('\0'));
}

// Writes the whole buffer in one write() (appends of whole lines are atomic).
bool WriteOnce(int fd, const std::string& bytes) {
  ssize_t n;
  do {
    // Only an interrupted call that wrote nothing is repeated. The rest of a short write is not
    // sent, since a second write could land after another program's line.
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  return n == ssize_t(bytes.size());
}

}  // namespace

void SetMessageLogReaders(MessageLogReaders readers) { g_readers = std::move(readers); }

void PlaceColumnText(std::string& line, int column, const std::string& text) {
  // A string of another width is replaced by blanks and loses what it held, so a line must not be
  // resized between two fields.
  if (line.size() != kTextLogLineWidth) line.assign(kTextLogLineWidth, ' ');
  if (column < 0) return;
  size_t at = size_t(column);
  auto put = [&](char c) {
    if (at >= kTextLogLineWidth) return;
    const unsigned char u = static_cast<unsigned char>(c);
    // A CR or LF inside a message would split its line in two. The unsigned value keeps bytes from
    // 0x80 up out of the test where char is signed.
    line[at++] = (u < 0x20 || u == 0x7F) ? ' ' : c;
  };
  for (char c : text) put(c);
  // The comma follows the text directly: "Ch1" at 40 puts it at 43. Empty text leaves a comma at
  // the column itself.
  put(',');
}

std::string MessageLogSourceText(uint8_t source) {
  const int code = source & kSmsSourceCodeMask;
  std::string text;
  if (code >= kSmsSourceFirstPort && code <= kSmsSourceLastPort) {
    text = std::string(", ") + Txt(754) + " Com" + std::to_string(code);
  } else if (code == kSmsSourceTextFile) {
    text = std::string(", ") + Txt(755);
  } else if (code == kSmsSourceFtpSmsFile) {
    text = std::string(", ") + Txt(756);
  } else {
    text = std::string(", ") + Txt(757);
  }
  if (source & kSmsSourceReprocessed) text += std::string(" - ") + Txt(759);
  if (source & kSmsSourceUploaded) text += " - Uploaded To FTP";
  return text;
}

// ---- CSmsTextLog -------------------------------------------------------------------------

CSmsTextLog::CSmsTextLog(const std::string& name, bool withStatus, bool deleteFirst)
    : CSmsTextLog(name, withStatus, deleteFirst, Config().GetDataFolder()) {}

CSmsTextLog::CSmsTextLog(const std::string& name, bool withStatus, bool deleteFirst, const std::string& dataFolder)
    : withStatus_(withStatus), deleteFirst_(deleteFirst) {
  const std::string folder = JoinPath(dataFolder, kSmsArchiveFolderName);
  std::string made = folder;
  CreatePath(made);
  SetFileName(SenderFileName(name) + ".txt", folder);
}

CSmsTextLog::~CSmsTextLog() {
  if (fd_ >= 0) ::close(fd_);
}

void CSmsTextLog::SetFileName(const std::string& name, const std::string& folder) {
  const std::string path = folder.empty() ? name : JoinPath(folder, name);
  // The same path keeps its open descriptor. A new path drops it, or the next lines would still go
  // into the old file.
  if (path == path_) return;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_ = path;
}

int CSmsTextLog::Open() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (path_.empty()) return 0;
  const std::string path = ResolvePath(path_);
  if (deleteFirst_) {
    DeleteFileSafe(path_, true);
    // Only the first open deletes; a later reopen must keep the lines written since.
    deleteFirst_ = false;
  }
  // A new log appears with its header already in it: the header goes into a file of our
  // own that is then linked under the log's name, which fails when another writer was
  // first. Either way every line after it is appended.
  if (!PathExists(path_)) {
    // The temporary stands beside the log because a hard link cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    const int t = ::mkstemp(temp.data());
    if (t >= 0) {
      // Synced before it is linked, so that the log's name does not appear ahead of its content.
      const bool written = WriteOnce(t, HeaderLine() + "\r\n") && ::fsync(t) == 0;
      ::close(t);
      if (written) ::link(temp.c_str(), path.c_str());
      ::unlink(temp.c_str());
    }
  }
  // No O_CREAT: if the header step failed and no other writer made the log, Open returns 0 instead
  // of starting a log without a header. O_APPEND puts each write at the current end, whoever wrote
  // last.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  return fd_ >= 0 ? 1 : 0;
}

bool CSmsTextLog::AppendLine(const std::string& line) {
  if (fd_ < 0 && !Open()) return false;
  return WriteOnce(fd_, line + "\r\n");
}

std::string CSmsTextLog::HeaderLine() const {
  const int shift = withStatus_ ? 0 : kNoStatusShift;
  std::string line;
  PlaceColumnText(line, kColAddress, "Address");
  PlaceColumnText(line, kColTime, "Time");
  PlaceColumnText(line, kColDate, "Date");
  PlaceColumnText(line, kColCh1, "Ch1");
  PlaceColumnText(line, kColCh2, "Ch2");
  PlaceColumnText(line, kColCompressed, "Cmpr");
  PlaceColumnText(line, kColFirstHalf, "F48");
  PlaceColumnText(line, kColSecondHalf, "L48");
  PlaceColumnText(line, kColDataType, "BTy");
  PlaceColumnText(line, kColSendTime, "Message Send Time");
  if (withStatus_) PlaceColumnText(line, kColStatus, "Status");
  PlaceColumnText(line, kColDcs - shift, "DCS");
  PlaceColumnText(line, kColData - shift, "Data");
  PlaceColumnText(line, kColSourceTitle - shift, "Source");
  return line;
}

std::string CSmsTextLog::FormatMessageLine(const SmsRecord& record) const {
  const int shift = withStatus_ ? 0 : kNoStatusShift;
  bool decoded = false;
  MessageLogHeader header;
  std::string kind;
  if (IsEightBitDcs(record.Dcs())) {
    const uint8_t type = record.MessageType();
    if (type == kMessageTypeLoggerCommand) {
      kind = kKindLoggerCommand;
    } else if (type == kMessageTypeUploadMessage) {
      kind = kKindUploadMessage;
    } else if (type == kMessageTypeConfigBlock) {
      kind = kKindConfigBlock;
    } else {
      decoded = true;
      if (IsDecodedType(type) && g_readers.decodeDataMessage) g_readers.decodeDataMessage(record, header);
    }
  } else {
    const bool alarm = g_readers.isLoggerAlarmText && g_readers.isLoggerAlarmText(record.Text());
    kind = alarm ? kKindLoggerAlarm : kKindTextMessage;
  }

  std::string line;
  PlaceColumnText(line, kColAddress, record.Sender());
  if (decoded) {
    const uint8_t* t = header.dataTime;
    PlaceColumnText(line, kColTime, TimeAndGap(t[2], t[1], t[0]));
    PlaceColumnText(line, kColDate, PackedDate(t));
    PlaceColumnText(line, kColCh1, Printf("%02d", header.firstChannel));
    PlaceColumnText(line, kColCh2, Printf("%02d", header.secondChannel));
    PlaceColumnText(line, kColCompressed, Printf("%d", header.compressed));
    PlaceColumnText(line, kColFirstHalf, Printf("%d", header.firstHalfOnly));
    PlaceColumnText(line, kColSecondHalf, Printf("%d", header.secondHalfOnly));
    PlaceColumnText(line, kColDataType, Printf("%d", header.dataType));
  } else {
    for (int col : {kColTime, kColDate, kColCh1, kColCh2, kColCompressed, kColFirstHalf, kColSecondHalf, kColDataType})
      PlaceColumnText(line, col, "");
  }
  uint8_t sent[6];
  ParseMessageTime(record.TimeText(), sent);
  PlaceColumnText(line, kColSendTime, TimeAndGap(sent[2], sent[1], sent[0]) + PackedDate(sent));
  // A message not laid out as data shows its kind here in place of a status. In a log without this
  // column the kind is not written at all.
  if (withStatus_) PlaceColumnText(line, kColStatus, decoded ? SmsStatusText(record.Status(), record.MessageType()) : kind);
  char dcs[8];
  std::snprintf(dcs, sizeof dcs, "%x", record.Dcs());
  PlaceColumnText(line, kColDcs - shift, dcs);
  std::string data;
  if (decoded) {
    int sum = 0;
    for (unsigned char b : record.DataBytes()) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X ", b);
      data += hex;
      // Bytes are added as signed values and the low 16 bits of the sum are shown: 01 FF adds 1
      // and -1 and gives "01 FF , 0000 ", while FE alone gives FFFE.
      sum += int(static_cast<signed char>(b));
    }
    char total[16];
    std::snprintf(total, sizeof total, ", %04X ", unsigned(sum) & 0xFFFF);
    data += total;
  } else if (IsEightBitDcs(record.Dcs())) {
    data = BytesToZero(record);
  } else {
    data = record.Text();
  }
  PlaceColumnText(line, kColData - shift, data);
  PlaceColumnText(line, kColSourceValue - shift, MessageLogSourceText(record.Source()));
  return line;
}

void CSmsTextLog::WriteMessage(const SmsRecord& record) {
  // Opened before the formatting, so no line is built for a file that cannot be opened. fd_ then
  // stays -1 and the next message tries again.
  if (fd_ < 0 && !Open()) return;
  AppendLine(FormatMessageLine(record));
}

// ---- CSentSmsLog -------------------------------------------------------------------------

CSentSmsLog::CSentSmsLog(const std::string& name, bool deleteFirst) : CSmsTextLog(name, false, deleteFirst) {}

CSentSmsLog::CSentSmsLog(const std::string& name, bool deleteFirst, const std::string& dataFolder)
    : CSmsTextLog(name, false, deleteFirst, dataFolder) {}

// Open reaches this through the virtual call once the object is fully built. Called from the base
// constructor it would give the message log's titles instead.
std::string CSentSmsLog::HeaderLine() const {
  std::string line;
  PlaceColumnText(line, kSentIdentity, "Identity");
  PlaceColumnText(line, kSentTime, "Time");
  PlaceColumnText(line, kSentDate, "Date");
  PlaceColumnText(line, kSentNumber, "Number");
  PlaceColumnText(line, kSentMessage, "Message");
  return line;
}

std::string CSentSmsLog::FormatSentLine(const std::string& identity, const std::string& number,
                                        const std::string& message, int length, int64_t now) const {
  std::tm tm{};
  // A negative time counts as 0 and shows 00:00:00 on 1 January 1970. gmtime_r adds no time zone,
  // so the line shows the clock value as it stands.
  const time_t t = time_t(now < 0 ? 0 : now);
  gmtime_r(&t, &tm);
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string text;
  if (length > 0) {
    // length is capped by what message holds: 3 with "AB" gives 4142. From column 62 the line has
    // room for 636 characters, or 318 bytes in hex.
    const size_t n = std::min(size_t(length), message.size());
    for (size_t i = 0; i < n; ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(message[i]));
      text += hex;
    }
  } else {
    text = message;
  }
  std::string line;
  PlaceColumnText(line, kSentIdentity, identity);
  PlaceColumnText(line, kSentTime, time);
  PlaceColumnText(line, kSentDate, FormatDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, LogDateOrder()));
  PlaceColumnText(line, kSentNumber, number);
  PlaceColumnText(line, kSentMessage, text);
  return line;
}

void CSentSmsLog::WriteSentMessage(const std::string& identity, const std::string& number,
                                   const std::string& message, int length) {
  AppendLine(FormatSentLine(identity, number, message, length, Config().GetTimeStamp()));
}

}  // namespace dh
