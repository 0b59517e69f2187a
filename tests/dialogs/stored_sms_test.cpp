#include "dialogs/stored_sms.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "dialogs/sms_summary_export.h"
#include "messages/ftp2_message.h"
#include "messages/sms_store.h"
#include "platform/textformat.h"
#include "tests/core/kill_test_util.h"
#include "tests/dialogs/csv_reader.h"
#include "tests/dialogs/store_fixture.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

// An alarm block as the loggers send it: identity, channel, code, time, value, flags.
std::string AlarmText() {
  const int bytes[] = {0, 'A', 'B', 'C', '1', '2', '3', '4', 6, 4, 30, 14, 9, 3, 24, 0x34, 0x12, 0, 0};
  std::string hex = "\"";
  for (int b : bytes) hex += StrPrintf("%02X", b);
  return hex + "\"";
}

test::StoredMessage Stored(const std::string& sender, uint8_t dcs, uint8_t type, uint8_t status, uint8_t source,
                           const std::string& timeText = "23 11 14 10 20 30") {
  test::StoredMessage m;
  m.sender = sender;
  m.dcs = dcs;
  m.type = type;
  m.status = status;
  m.source = source;
  m.time = timeText;
  return m;
}

// A day message of type 2 for 14 November 2023, 23:00, channel 3.
test::StoredMessage DayMessage(const std::string& sender, uint8_t status, uint8_t source) {
  test::StoredMessage m = Stored(sender, 0xF4, 2, status, source, "23 11 15 08 00 00");
  const uint16_t date = 14 | (11 << 5) | (23 << 9), channels = 3 | (23 << 11);
  const uint8_t data[10] = {uint8_t(date), uint8_t(date >> 8), uint8_t(channels), uint8_t(channels >> 8), 1, 2, 3, 4, 5, 6};
  m.data.assign(reinterpret_cast<const char*>(data), sizeof data);
  return m;
}

test::StoredMessage TextMessage(const std::string& sender, const std::string& text, uint8_t source,
                                const std::string& timeText = "23 11 14 10 20 30") {
  test::StoredMessage m = Stored(sender, 0, 0, 0, source, timeText);
  m.data = text;
  return m;
}

class StoredSmsTest : public test::ShellTest {
 protected:
  StoredSmsTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
  }
  ~StoredSmsTest() override { SetTexts(nullptr); }

  void Store(const std::vector<test::StoredMessage>& messages) { test::WriteMessageStore(Path(kSmsPendingStoreName), messages); }
  // The records the store holds, read back by the program, with their positions.
  std::vector<std::pair<SmsRecord, int64_t>> Records() {
    std::vector<std::pair<SmsRecord, int64_t>> out;
    CSmsStore store(kSmsPendingStoreName, dir_.path());
    SmsRecord r;
    for (int64_t p = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); p >= 0;
         p = store.ReadNext(r.Bytes(), SmsRecord::Size()))
      out.emplace_back(r, p);
    return out;
  }
  // One written message read back.
  SmsRecord ReadBack(const test::StoredMessage& m) {
    Store({m});
    const auto records = Records();
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? SmsRecord() : records[0].first;
  }
  std::string Senders(int page) const {
    std::string s;
    for (const StoredMessageRow* r : model_.Page(page)) s += r->sender + " ";
    return s;
  }

  CLanguageText texts_;
  CStoredSmsModel model_;
};

TEST_F(StoredSmsTest, RowsByKind) {
  struct Case {
    const char* what;
    test::StoredMessage record;
    int page, statusText, image;
    std::string message, source;
  } cases[] = {
      {"processed day message from a modem port", DayMessage("0770", 0, 0x42), 0, 1048, 71,
       std::string(Txt(999)) + " 3", std::string(Txt(754)) + " Com2"},
      {"unknown type and status", Stored("0771", 0xF4, 99, 200, 35), 2, 1051, 71, Txt(1003), Txt(1243)},
      {"status 9", Stored("0772", 0xF5, 3, 9, 36), 1, 1226, 67, Txt(1000), Txt(1244)},
      {"configuration block", Stored("0773", 0x04, 13, 1, 0), 0, 1049, 71, Txt(1242), Txt(757)},
      {"alarm text, reprocessed", TextMessage("0774", AlarmText(), 0xA1), 3, 1147, 71, AlarmText(),
       std::string(Txt(755)) + " - " + Txt(759)},
      {"plain text with a line end", TextMessage("0775", "hello\r\nthere", 34), 4, 1083, 73, "hello  there",
       Txt(756)},
  };
  std::vector<test::StoredMessage> records;
  for (const Case& c : cases) records.push_back(c.record);
  Store(records);
  const auto stored = Records();
  ASSERT_EQ(stored.size(), std::size(cases));
  for (size_t i = 0; i < stored.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const StoredMessageRow row = MakeStoredMessageRow(stored[i].first, stored[i].second, 0);
    EXPECT_EQ(row.storePosition, int64_t(i * (6 + SmsRecord::Size())));
    EXPECT_EQ(row.page, c.page);
    EXPECT_EQ(row.statusText, c.statusText);
    EXPECT_EQ(row.image, c.image);
    EXPECT_EQ(row.ColumnText(3), c.message);
    EXPECT_EQ(row.ColumnText(4), c.source);
  }
  // The day message is listed at its data time, the others at their stored time.
  EXPECT_EQ(MakeStoredMessageRow(stored[0].first, 6, 0).timeText, "23:00:00 14/11/23");
  EXPECT_EQ(MakeStoredMessageRow(stored[5].first, 6, 0).timeText, "10:20:30 14/11/23");
}

TEST_F(StoredSmsTest, DamagedRecordsListSafely) {
  test::StoredMessage damaged = TextMessage(std::string(28, 'S'), "text", 0, std::string(22, 'x'));  // no terminators
  damaged.length = -5;
  StoredMessageRow row = MakeStoredMessageRow(ReadBack(damaged), 0, 0);
  EXPECT_EQ(row.sender, std::string(28, 'S'));
  EXPECT_EQ(row.time, 0);
  EXPECT_EQ(row.timeText, "00:00:00 01/01/70");

  // Fewer than six numbers: no time.
  EXPECT_EQ(MakeStoredMessageRow(ReadBack(TextMessage("x", "text", 0, "23 11 14")), 0, 0).time, 0);

  test::StoredMessage data = DayMessage("0770", 0, 0);
  data.length = 3000;  // clamped to the data field
  row = MakeStoredMessageRow(ReadBack(data), 0, 0);
  EXPECT_EQ(row.page, 0);
  EXPECT_EQ(row.ColumnText(3), std::string(Txt(999)) + " 3");
}

TEST_F(StoredSmsTest, RefreshSortsAndCounts) {
  model_.Refresh(dir_.path(), 0);  // no store yet
  EXPECT_EQ(model_.StatusLine(0), "");
  Store({TextMessage("B", "one", 0, "23 11 14 10 00 00"), TextMessage("A", "two", 0, "23 11 14 12 00 00"),
         TextMessage("B", "three", 0, "23 11 14 11 00 00"), DayMessage("C", 0, 1)});
  model_.Refresh(dir_.path(), 0);
  EXPECT_EQ(model_.TotalRows(), 4u);
  EXPECT_EQ(Senders(4), "A B B ");  // newest first
  model_.SortColumn(1);
  EXPECT_EQ(Senders(4), "B B A ");
  model_.SortColumn(1);
  EXPECT_EQ(Senders(4), "A B B ");
  model_.SortColumn(0);
  EXPECT_EQ(Senders(4), "A B B ");
  // Three messages from two senders on the page, four in all; the lists end newest first.
  EXPECT_EQ(model_.StatusLine(4), FormatText(Txt(1231), 3, 2, 4));
  EXPECT_EQ(Senders(4), "A B B ");
  EXPECT_EQ(model_.Direction(1), 2);
  EXPECT_EQ(model_.StatusLine(0), FormatText(Txt(1231), 1, 1, 4));
  // A count of one reads as right as any other: no "1 senders".
  for (const char* wrong : {"1 messages", "1 senders"})
    EXPECT_EQ(model_.StatusLine(0).find(wrong), std::string::npos) << model_.StatusLine(0);
}

TEST_F(StoredSmsTest, DeleteSparesAReusedSlot) {
  Store({TextMessage("A", "first", 0), TextMessage("B", "second", 0)});
  model_.Refresh(dir_.path(), 0);
  ASSERT_EQ(Senders(4), "A B ");
  const int64_t slot = model_.Page(4)[0]->storePosition;
  // Meanwhile A's message is deleted and its slot taken by a new message of A.
  Store({TextMessage("A", "newer", 0), TextMessage("B", "second", 0)});
  EXPECT_EQ(model_.DeleteRows(4, {0, 1, 7}), 1);  // only B's
  model_.Refresh(dir_.path(), 0);
  ASSERT_EQ(model_.TotalRows(), 1u);
  EXPECT_EQ(model_.Page(4)[0]->message, "newer");
  EXPECT_EQ(model_.Page(4)[0]->storePosition, slot);
}

TEST(SmsSummaryExport, TableFields) {
  std::string line;
  PlaceTableField(line, 0, "0770,123");
  PlaceTableField(line, 31, "10:20:30\t14/11/23");
  PlaceTableField(line, 83, std::string("a\0b", 3) + std::string(800, 'x'));
  ASSERT_EQ(line.size(), kTableLineWidth);
  EXPECT_EQ(line.substr(0, 10), "0770 123, ");
  EXPECT_EQ(line.substr(31, 18), "10:20:30 14/11/23,");
  EXPECT_EQ(line.substr(83, 4), "a bx");
  EXPECT_EQ(line.back(), ',');  // the cut text keeps its ',' as the last character
  EXPECT_EQ(line[kTableLineWidth - 2], 'x');
  // A field that overran into the next one's place is overwritten by it.
  std::string over;
  PlaceTableField(over, 0, std::string(40, 's'));
  PlaceTableField(over, 31, "T");
  EXPECT_EQ(over.substr(29, 5), "ssT,s");
}

TEST(SmsSummaryExport, CompanionNames) {
  EXPECT_EQ(CompanionListPath("/tmp/x/summary.txt"), "/tmp/x/summaryFTP2.txt");
  EXPECT_EQ(CompanionListPath("/tmp/x/summary"), "/tmp/x/summaryFTP2");
  EXPECT_EQ(CompanionListPath("/tmp/x.d/summary"), "/tmp/x.d/summaryFTP2");
  EXPECT_EQ(CompanionListPath("/tmp/x/sum.mary.csv"), "/tmp/x/sum.maryFTP2.csv");
}

TEST_F(StoredSmsTest, ExportsReplaceWholeFiles) {
  Store({TextMessage("0770", "a,b", 0x02), DayMessage("0771", 0, 0x42)});
  model_.Refresh(dir_.path(), 0);
  const std::string table = Path("summary.txt");
  test::WriteFileBytes(table, "old contents\n");
  ASSERT_TRUE(WriteSummaryTable(table, model_, {true, false, true, true, true}));
  const std::string text = test::ReadFileBytes(table);
  ASSERT_EQ(text.size(), 2 * (kTableLineWidth + 2));
  EXPECT_EQ(text.substr(0, 5), "0771,");  // page 0 first
  EXPECT_EQ(text.substr(kTableLineWidth, 2), "\r\n");
  EXPECT_EQ(text.substr(kTableLineWidth + 2 + 83, 4), "a b,");
  // As a spreadsheet reads it: the four fields and the blank rest of the line.
  auto field = [](std::string s) {
    std::replace(s.begin(), s.end(), ',', ' ');
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  EXPECT_EQ(test::ReadCsvWithPython(table), "0771|23:00:00 14/11/23|" + field(Txt(1048)) + "|" + field(Txt(999)) +
                                                " 3|\n0770|10:20:30 14/11/23|" + field(Txt(1083)) + "|a b|\n");
  ASSERT_TRUE(WriteSummaryTable(table, model_, {false, false, false, false, true}));
  EXPECT_EQ(test::ReadFileBytes(table).size(), kTableLineWidth + 2);
  EXPECT_FALSE(WriteSummaryTable(Path("none/summary.txt"), model_, {true, true, true, true, true}));

  // The long-message list: an empty store gives an empty list that replaces the old one.
  const std::string list = CompanionListPath(table);
  test::WriteFileBytes(list, "stale\r\n");
  ASSERT_TRUE(ExportLongMessageList(list, dir_.path()));
  EXPECT_EQ(test::ReadFileBytes(list), "");
  test::WriteLongMessageStore(Path(kFtp2PendingStoreName), {{"ID-1234001", "GPRS1234AB0102"}, {"0770", "short"}});
  ASSERT_TRUE(ExportLongMessageList(list, dir_.path()));
  EXPECT_EQ(test::ReadFileBytes(list), "ID-1234001,PRS1234, AB\r\n0770,hort,   \r\n");

  // The diagnostic export: one message-log line per stored message.
  const std::string diag = Path("diag.txt");
  test::WriteFileBytes(diag, "old");
  ASSERT_TRUE(WriteDiagnosticExport(diag, dir_.path()));
  const std::string lines = test::ReadFileBytes(diag);
  EXPECT_NE(lines.find("0770"), std::string::npos);
  EXPECT_NE(lines.find("0771"), std::string::npos);
  EXPECT_EQ(lines.find("old"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(diag + ".tmp"));
  // The day message's line, after the title line and the text's: its status, coding scheme
  // and source in their columns.
  const size_t second = lines.find("\r\n", lines.find("\r\n") + 2) + 2;
  ASSERT_LE(second + 698, lines.size());  // message-log lines are 698 columns
  const std::string day = lines.substr(second, 698);
  EXPECT_EQ(day.substr(0, 4), "0771");
  EXPECT_EQ(day.substr(97, 7), "Pending");
  EXPECT_EQ(day.substr(122, 2), "f4");
  EXPECT_EQ(day.substr(578, 16), ", GSM Modem Com2");
}

// Every export, killed at random moments while 20,000 stored messages are written out in
// turn as two different tables, the diagnostic list and the long-message list, leaves each
// file as it was before or as a complete export made it, never cut short.
TEST_F(StoredSmsTest, KilledExportsLeaveOldOrNewFiles) {
  std::vector<test::StoredMessage> messages;
  for (int i = 0; i < 20000; ++i)
    messages.push_back(i % 2 ? TextMessage(StrPrintf("07%09d", i), StrPrintf("text %d", i), 0x02)
                             : DayMessage(StrPrintf("07%09d", i), 0, 0x42));
  Store(messages);
  std::vector<test::LongMessage> longMessages;
  for (int i = 0; i < 200; ++i) longMessages.push_back({StrPrintf("ID-1234%03d", i), std::string(300, char('A' + i % 26))});
  test::WriteLongMessageStore(Path(kFtp2PendingStoreName), longMessages);
  model_.Refresh(dir_.path(), 0);
  ASSERT_EQ(model_.Page(0).size() + model_.Page(4).size(), 20000u);

  const std::string table = Path("summary.txt"), diag = Path("diag.txt"), list = CompanionListPath(table);
  const std::array<bool, 5> data{true, false, false, false, false}, texts{false, false, false, false, true};
  auto cycle = [&](int i) {
    switch (i % 4) {
      case 0: WriteSummaryTable(table, model_, data); break;
      case 1: WriteDiagnosticExport(diag, dir_.path()); break;
      case 2: WriteSummaryTable(table, model_, texts); break;
      default: ExportLongMessageList(list, dir_.path()); break;
    }
  };
  // The complete exports, and how long a cycle of them takes.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    cycle(i);
    if (i == 0) std::filesystem::rename(table, Path("data.txt"));
  }
  const int cycleUs = int(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  const std::string dataTable = test::ReadFileBytes(Path("data.txt")), textTable = test::ReadFileBytes(table),
                    diagText = test::ReadFileBytes(diag), listText = test::ReadFileBytes(list);
  ASSERT_EQ(dataTable.size(), 10000 * (kTableLineWidth + 2));
  ASSERT_EQ(textTable.size(), 10000 * (kTableLineWidth + 2));
  ASSERT_FALSE(diagText.empty());
  ASSERT_FALSE(listText.empty());
  for (const std::string& f : {table, diag, list}) test::WriteFileBytes(f, "old\r\n");

  test::KillWritersAtRandom(8, 30, cycle, [&](int round) {
    const std::string t = test::ReadFileBytes(table), d = test::ReadFileBytes(diag), l = test::ReadFileBytes(list);
    EXPECT_TRUE(t == "old\r\n" || t == dataTable || t == textTable) << round << ": table of " << t.size();
    EXPECT_TRUE(d == "old\r\n" || d == diagText) << round << ": diagnostic list of " << d.size();
    EXPECT_TRUE(l == "old\r\n" || l == listText) << round << ": long-message list of " << l.size();
  }, std::max(cycleUs, 2000));
}

}  // namespace
// Reply and Delete act on the selected messages: with none selected they cannot act; the
// operator's rights still hold them back with one.
TEST(StoredSmsButtons, ReplyAndDeleteFollowTheSelection) {
  struct Case {
    bool maySend, mayDelete;
    int selected;
    bool reply, newMessage, del;
  };
  const Case cases[] = {
      {true, true, 0, false, true, false},  {true, true, 1, true, true, true},
      {true, true, 3, true, true, true},    {false, true, 1, false, false, true},
      {true, false, 2, true, true, false},  {false, false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maySend << c.mayDelete << " " << c.selected);
    const StoredSmsButtons b = StoredSmsButtonStates(c.maySend, c.mayDelete, c.selected);
    EXPECT_EQ(b.reply, c.reply);
    EXPECT_EQ(b.newMessage, c.newMessage);
    EXPECT_EQ(b.del, c.del);
  }
}

}  // namespace dh
