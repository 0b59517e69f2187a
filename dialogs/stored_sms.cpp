/*
 * Turns the records of the message store into display rows, spreads them over five pages, and
 * sorts, counts and deletes them. Refresh reads the store record by record, and
 * MakeStoredMessageRow decodes each one and settles its page, status text, message, icon and
 * source. The model owns the rows and its pages hold plain pointers to them, so a sort moves
 * pointers only. The column directions survive a Refresh, which sorts the new rows the same way.
 * DeleteRows works on the store alone, so the pages show the old rows until the next Refresh.
 */
#include "dialogs/stored_sms.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/datetime.h"
#include "core/language_text.h"
#include "core/logger_id.h"
#include "messages/message_processor.h"
#include "messages/message_texts.h"
#include "messages/sms_store.h"
#include "platform/textformat.h"

namespace dh {

namespace {

constexpr int kNumberNotFoundImage = 67;
constexpr int kTextImage = 73;
constexpr int kMessageImage = 71;

// Stored texts come from modems and other programs: a control character would break the
// list's line and the export's columns.
std::string Printable(std::string s) {
  // The cast matters where char is signed: 0xE9 would be negative there, count as below 0x20 and
  // turn into a blank.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

// Page and status text of an 8-bit message by its status.
void PlaceDataMessage(StoredMessageRow& row) {
  struct Place {
    uint8_t status;
    int page;
    int16_t text;
  };
  static const Place kPlaces[] = {{0, 0, 1048}, {1, 0, 1049}, {3, 1, 1050}, {9, 1, 1226},  {4, 2, 1052},
                                  {5, 2, 1053}, {6, 2, 1088}, {7, 2, 1090}, {8, 2, 1091}, {10, 2, 1232},
                                  {12, 2, 1249}};
  // These values stand for a status that the table lacks: status 2 or 11 ends up on page 2 with
  // text 1051.
  row.page = 2;
  row.statusText = 1051;
  for (const Place& p : kPlaces)
    if (p.status == row.status) {
      row.page = p.page;
      row.statusText = p.text;
    }
}

void DescribeDataMessage(StoredMessageRow& row, uint8_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: case 8: case 9: case 10:
      row.kind = 1;
      row.message = Txt(999);
      // Needs row.header filled by DecodeDataMessage first. A channel of 0 is left out: channels 3
      // and 0 add " 3", channels 3 and 4 add " 3 4".
      if (row.header.FirstChannel > 0) row.message += StrPrintf(" %d", row.header.FirstChannel);
      if (row.header.SecondChannel > 0) row.message += StrPrintf(" %d", row.header.SecondChannel);
      break;
    case 3: row.kind = 2; row.message = Txt(1000); break;
    case 4: row.kind = 3; row.message = Txt(1001); break;
    case 13: row.kind = 5; row.message = Txt(1242); break;
    default: row.kind = 4; row.message = Txt(1003); break;
  }
}

void DescribeSource(StoredMessageRow& row, uint8_t source) {
  // The masked code picks the source text, while the reprocessed flag is tested on the whole byte
  // further down, so it can go with any source.
  const int code = source & kSmsSourceCodeMask;
  if (code >= kSmsSourceFirstPort && code <= kSmsSourceLastPort) {
    row.port = uint8_t(code);
    row.sourceText = 754;
    row.source = StrPrintf("%s Com%d", Txt(754), code);
  } else {
    switch (code) {
      case kSmsSourceTextFile: row.sourceText = 755; break;
      case kSmsSourceFtpSmsFile: row.sourceText = 756; break;
      case kSmsSourceOther: row.sourceText = 1243; break;
      case kSmsSourceGprs: row.sourceText = 1244; break;
      default: row.sourceText = 757; break;
    }
    row.source = Txt(row.sourceText);
  }
  if (source & kSmsSourceReprocessed) {
    row.reprocessed = 1;
    row.source += std::string(" - ") + Txt(759);
  }
}

// The stored time: six numbers, year, month, day, hour, minute and second; anything less
// is no time at all.
int64_t ScanTimeText(const std::string& text) {
  int v[6] = {};
  // The width of 2 limits each number to two characters, so the year is read as two digits: "24 03
  // 15 10 20 30" is 15 March, 10:20:30, of year 24.
  if (std::sscanf(text.c_str(), "%02d %02d %02d %02d %02d %02d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    return 0;
  for (int x : v)
    if (x < 0 || x > 9999) return 0;
  // The packed form runs from second to year, the reverse of the text: the example above becomes
  // 30, 20, 10, 15, 3, 24.
  const uint8_t packed[6] = {uint8_t(v[5]), uint8_t(v[4]), uint8_t(v[3]), uint8_t(v[2]), uint8_t(v[1]),
                             uint8_t(v[0] % 100)};
  return CLoggerIdCodec::PackedTimeToSeconds(packed);
}

std::string TimeText(int64_t time, int dateOrder) {
  int h = 0, m = 0, s = 0, day = 1, month = 1, year = 70;
  SplitTime(time, &h, &m, &s);
  SplitDate(time, &day, &month, &year);
  std::string text = StrPrintf("%02d:%02d:%02d ", h, m, s) + FormatDate(year, month, day, dateOrder);
  if (text.size() > 24) text.resize(24);  // the 25-byte field
  return text;
}

}  // namespace

// The status text is looked up by its number at each call; the other columns return text fixed
// when the row was built.
std::string StoredMessageRow::ColumnText(int column) const {
  switch (column) {
    case 0: return sender;
    case 1: return timeText;
    case 2: return Txt(statusText);
    case 3: return message;
    case 4: return source;
    default: return "";
  }
}

StoredMessageRow MakeStoredMessageRow(const SmsRecord& record, int64_t position, int dateOrder) {
  StoredMessageRow row;
  row.record = record;
  row.storePosition = position;
  row.sender = Printable(record.Sender());
  row.status = record.Status();

  bool checksumPresent = false, checksumOk = false;
  int status = 0;
  // Comes before the row is described, because it also fills the channels in row.header. The
  // message's own data time wins; the record's time text is used only when decoding fails.
  if (DecodeDataMessage(ViewOfRecord(record), row.header, checksumPresent, checksumOk, status))
    row.time = CLoggerIdCodec::PackedTimeToSeconds(row.header.DataTime);
  else
    row.time = ScanTimeText(record.TimeText());
  row.timeText = TimeText(row.time, dateOrder);

  // For 8-bit messages the status picks the page. For texts the content does: an alarm goes to
  // page 3, anything else to page 4, whatever the status is.
  if (IsEightBitDcs(record.Dcs())) {
    PlaceDataMessage(row);
    DescribeDataMessage(row, record.MessageType());
  } else {
    LoggerAlarm alarm;
    const bool isAlarm = ParseLoggerAlarmText(record.Text(), alarm) == 1;
    row.page = isAlarm ? 3 : 4;
    row.statusText = isAlarm ? 1147 : 1083;
    row.kind = 0;
    row.message = Printable(record.Text());
  }
  // Page 1 shows image 67 and page 4 image 73; pages 0, 2 and 3 share image 71.
  row.image = row.page == 1 ? kNumberNotFoundImage : row.page == 4 ? kTextImage : kMessageImage;
  DescribeSource(row, record.Source());
  return row;
}

void CStoredSmsModel::ClearDirections() {
  directions_.fill(0);
  directions_[1] = 2;
}

void CStoredSmsModel::Refresh(const std::string& dataFolder, int dateOrder) {
  dataFolder_ = dataFolder;
  // Frees the rows that the pages point to, so a row pointer taken from Page() must not be used
  // after a Refresh.
  rows_.clear();
  for (auto& p : pages_) p.clear();
  CSmsStore store(kSmsPendingStoreName, dataFolder);
  SmsRecord record;
  for (int64_t pos = store.LoadAndReadFirst(record.Bytes(), SmsRecord::Size()); pos >= 0;
       pos = store.ReadNext(record.Bytes(), SmsRecord::Size())) {
    // Each row has its own allocation, so the pointers in pages_ stay good while rows_ grows.
    rows_.push_back(std::make_unique<StoredMessageRow>(MakeStoredMessageRow(record, pos, dateOrder)));
    pages_[size_t(rows_.back()->page)].push_back(rows_.back().get());
  }
  store.Close();
  // ApplySort leaves one direction set at most, so the first one found is the present sort. It is
  // applied again as it is, not flipped as a click would do.
  for (int c = 0; c < kStoredSmsColumns; ++c)
    if (directions_[size_t(c)] != 0) {
      ApplySort(c, directions_[size_t(c)]);
      break;
    }
}

void CStoredSmsModel::SortColumn(int column) {
  if (column < 0 || column >= kStoredSmsColumns) return;
  ApplySort(column, directions_[size_t(column)] == 1 ? 2 : 1);
}

void CStoredSmsModel::ApplySort(int column, int direction) {
  if (column < 0 || column >= kStoredSmsColumns) return;
  directions_.fill(0);
  directions_[size_t(column)] = direction;
  if (column == 4) return;
  // Ascending order. Senders compare as unsigned bytes, so 0xE9 comes after 'z'. Columns 2 and 3
  // compare the text number and the kind, not the words shown.
  auto less = [column](const StoredMessageRow* a, const StoredMessageRow* b) {
    switch (column) {
      case 0: return std::lexicographical_compare(a->sender.begin(), a->sender.end(), b->sender.begin(),
                                                  b->sender.end(), [](char x, char y) {
                                                    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                                  });
      case 1: return a->time < b->time;
      case 2: return a->statusText < b->statusText;
      default: return a->kind < b->kind;
    }
  };
  for (auto& page : pages_) {
    // Descending swaps the arguments; negating the result would call equal rows less than each
    // other, which a sort must not be told. Being stable, it keeps the previous order among equal
    // rows.
    if (direction == 2)
      std::stable_sort(page.begin(), page.end(), [&](auto* a, auto* b) { return less(b, a); });
    else
      std::stable_sort(page.begin(), page.end(), less);
  }
}

StoredSmsButtons StoredSmsButtonStates(bool maySend, bool mayDelete, int selectedRows) {
  // The values follow the member order reply, newMessage, del. A new message needs the right to
  // send but no selection.
  return {maySend && selectedRows > 0, maySend, mayDelete && selectedRows > 0};
}

std::string CStoredSmsModel::StatusLine(int currentPage) {
  const size_t total = rows_.size();
  if (currentPage < 0 || currentPage >= kStoredSmsPages) currentPage = 0;
  const auto& page = pages_[size_t(currentPage)];
  // Sorting by sender puts equal senders next to each other, so counting the changes is enough: A,
  // A, B gives 2. Row indices taken before this call no longer fit the page afterwards.
  ApplySort(0, 2);
  int senders = 0;
  for (size_t i = 0; i < page.size(); ++i)
    if (i == 0 || page[i]->sender != page[i - 1]->sender) ++senders;
  ApplySort(1, 2);
  if (total == 0) return "";
  return FormatText(Txt(1231), int(page.size()), senders, int(total));
}

int CStoredSmsModel::DeleteRows(int page, const std::vector<int>& rows) {
  if (page < 0 || page >= kStoredSmsPages) return 0;
  const auto& list = pages_[size_t(page)];
  CSmsStore store(kSmsPendingStoreName, dataFolder_);
  int deleted = 0;
  for (int i : rows) {
    // Indices count in the page's present order. Nothing is taken out of the page here, so the
    // later indices stay right during the loop.
    if (i < 0 || size_t(i) >= list.size()) continue;
    const StoredMessageRow& row = *list[size_t(i)];
    // Only the very record that was listed: a slot since reused, even by the same sender,
    // holds another message.
    deleted += store.MarkDeletedAt(row.record.Bytes(), SmsRecord::Size(), row.storePosition);
  }
  return deleted;
}

}  // namespace dh
