#include "dialogs/error_table.h"
#include "dialogs/download_log_view.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "archive/text_printer.h"
#include "dialogs/call_list_view.h"
#include "core/language_text.h"
#include "core/logger_record.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "archive/print_surface.h"
#include "tests/dialogs/csv_reader.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// One record of the file as the error file lays it out, written by hand.
struct Rec {
  std::string id;
  int code = 3;
  int32_t lastCall = 1000;
  int slot = 0;
  bool current = true;
  bool deleted = false;
  int portType = 0;
  int32_t baud = 9600;
  int32_t valueTime = 0;
  int16_t channel = 0;
  int32_t lastGood = 0, due = 0;
};

ErrorRecord Bytes(const Rec& r) {
  ErrorRecord b{};
  b[errrec::kDeleted] = r.deleted ? 1 : 0;
  b[errrec::kCurrent] = r.current ? 1 : 0;
  PutI16(b.data() + errrec::kPortSlot, int16_t(r.slot));
  b[errrec::kPortType] = uint8_t(r.portType);
  PutI32(b.data() + errrec::kBaudRate, r.baud);
  std::memcpy(b.data() + errrec::kIdentity, r.id.data(), std::min<size_t>(r.id.size(), 7));
  PutI32(b.data() + errrec::kLastCallTime, r.lastCall);
  PutI32(b.data() + errrec::kSchedule + 6, r.lastGood);
  PutI16(b.data() + errrec::kCode, int16_t(r.code));
  PutI32(b.data() + errrec::kSchedule + 12, r.due);
  PutI32(b.data() + errrec::kValueTime, r.valueTime);
  PutI16(b.data() + errrec::kChannel, r.channel);
  PutI16(b.data() + errrec::kUnitId, int16_t(0x8000));
  return b;
}

class ErrorTableTest : public test::ShellTest {
 protected:
  ErrorTableTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    fs::create_directories(Folder());
    Record().SetU8(cfg::kDateOrder, 0);
  }
  ~ErrorTableTest() override { SetTexts(nullptr); }

  std::string Folder() const { return dir_ / "data"; }
  std::string FilePath(const std::string& site = "North") const { return dir_ / ("data/AUTO" + site + ".ERR"); }
  void WriteFile(const std::vector<Rec>& recs, const std::string& site = "North") {
    std::ofstream out(FilePath(site), std::ios::binary | std::ios::trunc);
    for (const Rec& r : recs) {
      const ErrorRecord b = Bytes(r);
      out.write(reinterpret_cast<const char*>(b.data()), b.size());
    }
  }
  std::string FileBytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void AddLogger(const std::string& id, const std::string& name) {
    if (!dbMade_) {
      CNamedRecordStore store(Folder(), kLoggerDbStem);
      ASSERT_EQ(store.Create(4, 3), kRecordOk);
      dbMade_ = true;
    }
    CLoggerRecord rec;
    rec.SetText(lrec::kIdentity, 7, id);
    rec.SetText(lrec::kSiteName, lrec::kSiteNameWidth, name);
    CRecordDb db;
    db.OpenLoggerDb(Folder(), false);
    ASSERT_EQ(db.WriteLoggerRecord(rec.data(), id, "logger", true), kRecordOk);
    db.Close();
  }
  // The logger identities of a page's rows in their order.
  std::vector<std::string> Ids(const CErrorTablePage& page) const {
    std::vector<std::string> ids;
    for (size_t i = 0; i < page.Size(); ++i) ids.push_back(table_.Shown(page.Row(i)).texts[0]);
    return ids;
  }

  CLanguageText texts_;
  bool dbMade_ = false;
  int latestReads_ = 0;
  CErrorTable table_{nullptr, Folder(), [this](const std::string& id) {
                       ++latestReads_;
                       return id == "B000002" ? int64_t(86400 * 2) : int64_t(0);
                     }};
};

TEST(ErrorCategories, ByCode) {
  const std::vector<std::pair<std::vector<int>, int>> table = {
      {{10, 11, 12, 16, 77, 83, 1000, 1255}, 4},
      {{999, 1001, 1100, 1254, 1256, 0, -1, 61, 67, 71}, 1},
      {{57, 58, 89}, 2},
      {{52, 56, 59, 60, 62, 66, 68, 70, 73, 74, 80, 82, 87}, 3},
  };
  for (const auto& [codes, category] : table)
    for (int code : codes) EXPECT_EQ(ErrorCategoryOf(code), category) << code;
  EXPECT_FALSE(GetErrorCategoryText(5));
  EXPECT_FALSE(GetErrorCategoryText(-1));
}

TEST_F(ErrorTableTest, PagesTakeTheirCategoriesWithRowTexts) {
  WriteFile({{"A000001", 3, 86400 + 3600, 1},
             {"B000002", 57, 5000, 2, false},
             {"C000003", 1100, 7000},
             {"D000004", 10, 9000, 0, true, true}});  // a deleted record is not listed
  ASSERT_TRUE(table_.SetComputerIdentity("North"));
  EXPECT_EQ(table_.Reload(), 2);
  EXPECT_EQ(Ids(table_.Page(0)), (std::vector<std::string>{"A000001", "C000003", "B000002"}));
  EXPECT_EQ(Ids(table_.Page(1)), (std::vector<std::string>{"A000001", "C000003"}));  // 1100 is no logger error
  EXPECT_EQ(Ids(table_.Page(2)), (std::vector<std::string>{"B000002"}));
  EXPECT_TRUE(table_.Page(3).Empty());
  EXPECT_TRUE(table_.Page(4).Empty());
  // An empty page keeps the newest-first indicator.
  EXPECT_EQ(table_.Page(4).HeaderImage(1), 31);

  const ErrorRow& a = table_.Page(1).Row(0);
  const auto aTexts = table_.Shown(a).texts;
  EXPECT_EQ(aTexts[1], "02/01/70  01:00:00");
  EXPECT_EQ(aTexts[2], "");  // no archive
  EXPECT_EQ(aTexts[3], "Comm2");
  EXPECT_EQ(a.timeImage, kErrorCurrentImage);
  const ErrorRow& b = table_.Page(2).Row(0);
  const auto bTexts = table_.Shown(b).texts;
  EXPECT_EQ(bTexts[2], "03/01/70  00:00:00");
  EXPECT_EQ(b.timeImage, kErrorClearedImage);
  // A channel alarm adds the value's time and value.
  EXPECT_EQ(bTexts[4].rfind(CErrorFile::GetDescription(b.node->record) + "  ", 0), 0u);
  EXPECT_NE(bTexts[4].find("--/--/--  --:--:--  "), std::string::npos);
  // Each logger's newest data time is read once for all five pages.
  EXPECT_EQ(latestReads_, 3);
}

TEST_F(ErrorTableTest, SortingByHeaderClicks) {
  AddLogger("AB01234", "beta");
  AddLogger("AB_1234", "Alpha");
  WriteFile({{"AB01234", 5, 3000, 2}, {"AB_1234", 5, 1000, 0}, {"AB01234", 3, 2000, 1}, {"ZZ", 83, 4000, 3}});
  table_.SetComputerIdentity("North");
  table_.Reload();
  CErrorTablePage& p = table_.Page(0);
  EXPECT_EQ(p.SortColumn(), -1);
  EXPECT_EQ(p.HeaderImage(1), 31);

  p.OnColumnClick(3);
  EXPECT_EQ(p.HeaderImage(3), 30);
  EXPECT_EQ(p.HeaderImage(1), -1);
  EXPECT_EQ(Ids(p), (std::vector<std::string>{"AB_1234", "AB01234", "AB01234", "ZZ"}));
  p.OnColumnClick(3);
  EXPECT_EQ(p.HeaderImage(3), 31);
  EXPECT_EQ(Ids(p), (std::vector<std::string>{"ZZ", "AB01234", "AB01234", "AB_1234"}));
  p.OnColumnClick(0);
  EXPECT_EQ(p.HeaderImage(3), -1);
  EXPECT_EQ(p.HeaderImage(0), 30);
  // '_' before every other character, then the time of the error.
  std::vector<int64_t> times;
  for (size_t i = 0; i < p.Size(); ++i) times.push_back(p.Row(i).lastCall);
  EXPECT_EQ(times, (std::vector<int64_t>{1000, 2000, 3000, 4000}));

  // Descending by code: equal codes by descending identity.
  p.OnColumnClick(4);
  p.OnColumnClick(4);
  std::vector<std::pair<int, std::string>> byCode;
  for (size_t i = 0; i < p.Size(); ++i) byCode.emplace_back(p.Row(i).code, table_.Shown(p.Row(i)).texts[0]);
  EXPECT_EQ(byCode, (std::vector<std::pair<int, std::string>>{
                        {83, "ZZ"}, {5, "AB01234"}, {5, "AB_1234"}, {3, "AB01234"}}));

  // A refill keeps the operator's order.
  table_.Reload();
  EXPECT_EQ(table_.Page(0).HeaderImage(4), 31);
  EXPECT_EQ(table_.Page(0).Row(0).code, 83);
}

TEST_F(ErrorTableTest, NameOrderIsConsistentWithNamelessRows) {
  // Nameless rows (port-scoped codes) among named ones: a missing name sorts as an empty
  // one, so the order does not depend on where the rows started.
  AddLogger("A1", "delta");
  AddLogger("A2", "Bravo");
  AddLogger("A3", "charlie");
  std::vector<Rec> recs;
  for (int i = 0; i < 30; ++i) recs.push_back({i % 4 == 3 ? "P" + std::to_string(i) : "A" + std::to_string(1 + i % 3),
                                               i % 4 == 3 ? 83 : 3 + i, 1000 + i});
  std::vector<std::vector<std::string>> orders;
  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(recs.begin(), recs.end(), random);
    WriteFile(recs);
    table_.SetComputerIdentity("North");
    table_.Reload();
    CErrorTablePage page(0);
    NewestTimeCache cache;
    std::vector<ErrorRow> rows;
    BuildErrorRows(table_.File()->Nodes(), cache, nullptr, rows);
    page.Fill(rows);
    page.OnColumnClick(5);
    std::vector<std::string> names;
    for (size_t i = 0; i < page.Size(); ++i) names.push_back(table_.Shown(page.Row(i)).texts[5]);
    EXPECT_TRUE(std::is_sorted(page.Order().begin(), page.Order().end(), [&](uint32_t a, uint32_t b) {
      return CompareErrorRows(rows[a], rows[b], 5, 1) < 0;
    }));
    orders.push_back(names);
  }
  EXPECT_EQ(orders[0], orders[1]);
  EXPECT_EQ(orders[1], orders[2]);
  EXPECT_EQ(orders[0].front(), "");
  EXPECT_EQ(orders[0].back(), "delta");
}

TEST_F(ErrorTableTest, IdentityChoicesAndSwitching) {
  EXPECT_EQ(CErrorTable::IdentityChoices({}, "North"), (std::vector<std::string>{"North"}));
  EXPECT_EQ(CErrorTable::IdentityChoices({"North", "South"}, "North"), (std::vector<std::string>{"North", "South"}));
  WriteFile({{"A000001"}});
  WriteFile({{"S000001"}, {"S000002"}}, "South");
  table_.SetComputerIdentity("North");
  CErrorFile* first = table_.File();
  table_.SetComputerIdentity("North");
  EXPECT_EQ(table_.File(), first);  // the same identity reloads on the same file object
  table_.Reload();
  EXPECT_EQ(table_.Page(0).Size(), 1u);
  table_.SetComputerIdentity("South");
  table_.Reload();
  EXPECT_EQ(table_.File()->Path(), FilePath("South"));
  EXPECT_EQ(table_.Page(0).Size(), 2u);
}

TEST_F(ErrorTableTest, ViewDecisions) {
  WriteFile({{"A000001", 86, 1000}, {Txt(828), 3, 2000}, {"B000002", 5, 3000}});
  table_.SetComputerIdentity("North");
  table_.Reload();
  // Newest first: B000002 (code 5), the hand-held transfer, code 86.
  EXPECT_EQ(table_.View(0, -1), ViewDecision::kNothing);
  EXPECT_EQ(table_.View(0, 0), ViewDecision::kDetail);
  EXPECT_EQ(table_.View(0, 1), ViewDecision::kNotViewable);
  EXPECT_EQ(table_.View(0, 2), ViewDecision::kNotViewable);
  EXPECT_EQ(table_.View(0, 3), ViewDecision::kNothing);
}

TEST_F(ErrorTableTest, EverythingThatWouldReplaceTheFileWaitsForARunningRead) {
  WriteFile({{"A000001"}, {"A000002"}, {"A000003"}});
  table_.SetComputerIdentity("North");
  // The read lets events through: a chooser change, a delete and another reload arrive
  // in the middle of it.
  int refused = 0;
  ctx_.pump = [&] {
    if (!table_.SetComputerIdentity("South")) ++refused;
    if (table_.DeleteErrors(3, 0, {}) == -1) ++refused;
    if (table_.Reload() == -1) ++refused;
  };
  EXPECT_EQ(table_.Reload(), 3);
  ctx_.pump = nullptr;
  EXPECT_EQ(refused, 9);
  EXPECT_EQ(table_.Identity(), "North");
  EXPECT_EQ(table_.Page(0).Size(), 3u);
  EXPECT_EQ(FileBytes(FilePath()).size(), 3 * errrec::kSize);
}

TEST_F(ErrorTableTest, DeletingBySelectionAndCategory) {
  const std::vector<Rec> recs = {{"A000001", 57, 1000}, {"A000002", 3, 2000}, {"A000003", 89, 3000, 0, false},
                                 {"A000004", 58, 4000}};
  WriteFile(recs);
  table_.SetComputerIdentity("North");
  table_.Reload();
  const std::string before = FileBytes(FilePath());

  // Nothing selected: the file stays, the pages are filled again.
  const uint64_t generation = table_.Generation();
  EXPECT_EQ(table_.DeleteErrors(0, 0, {}), 3);
  EXPECT_EQ(FileBytes(FilePath()), before);
  EXPECT_GT(table_.Generation(), generation);

  // The alarm page with "all errors": only the channel alarms go.
  EXPECT_EQ(table_.DeleteErrors(3, 2, {}), 1);
  EXPECT_EQ(Ids(table_.Page(0)), (std::vector<std::string>{"A000002"}));
  const std::string after = FileBytes(FilePath());
  for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(after[i * errrec::kSize], i == 1 ? 0 : 1) << i;
}

TEST_F(ErrorTableTest, DeletingKeepsARecordRewrittenSinceTheRead) {
  WriteFile({{"A000001", 3, 1000}, {"A000002", 3, 2000}});
  table_.SetComputerIdentity("North");
  table_.Reload();
  // The scheduler records a newer error for A000001 in its place meanwhile.
  WriteFile({{"A000001", 3, 5000}, {"A000002", 3, 2000}});
  EXPECT_EQ(table_.DeleteErrors(3, 0, {}), 1);
  EXPECT_EQ(Ids(table_.Page(0)), (std::vector<std::string>{"A000001"}));
  EXPECT_EQ(table_.Page(0).Row(0).lastCall, 5000);
}

// The pages list the rows of one load by index. After a deletion, a reread that finds fewer
// records or a switch to another computer's file, each page holds only rows of the current
// load, in the order its header asks for, and a selection by row means the row shown there.
TEST_F(ErrorTableTest, PagesFollowEachLoadInTheirOwnOrder) {
  using Ids_ = std::vector<std::string>;
  const std::vector<Rec> recs = {{"A000001", 57, 1000, 2}, {"A000002", 3, 2000, 0}, {"A000003", 3, 3000, 1, false},
                                 {"A000004", 58, 4000, 1}, {"A000005", 10, 5000, 3}};
  struct Case {
    const char* what;
    std::function<void()> change;
    std::array<Ids_, kErrorPages> pages;
  };
  const Case cases[] = {
      {"the alarm page deleted", [&] { EXPECT_EQ(table_.DeleteErrors(3, 2, {}), 2); },
       {Ids_{"A000002", "A000003", "A000005"}, Ids_{"A000003", "A000002"}, Ids_{}, Ids_{}, Ids_{"A000005"}}},
      {"the first row shown deleted", [&] { EXPECT_EQ(table_.DeleteErrors(0, 0, {true}), 3); },
       {Ids_{"A000003", "A000004", "A000001", "A000005"}, Ids_{"A000003"}, Ids_{"A000004", "A000001"}, Ids_{},
        Ids_{"A000005"}}},
      {"the file shorter at the next read",
       [&] {
         WriteFile({recs[3], recs[4]});
         EXPECT_EQ(table_.Reload(), 2);
       },
       {Ids_{"A000004", "A000005"}, Ids_{}, Ids_{"A000004"}, Ids_{}, Ids_{"A000005"}}},
      {"another computer's file, not read yet", [&] { ASSERT_TRUE(table_.SetComputerIdentity("South")); },
       {Ids_{}, Ids_{}, Ids_{}, Ids_{}, Ids_{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(recs);
    ASSERT_TRUE(table_.SetComputerIdentity("North"));
    ASSERT_EQ(table_.Reload(), 4);
    // Page 0 by port, ascending; the logger errors by identity, descending.
    if (table_.Page(0).SortColumn() != 3) table_.Page(0).OnColumnClick(3);
    if (table_.Page(1).SortColumn() != 0) {
      table_.Page(1).OnColumnClick(0);
      table_.Page(1).OnColumnClick(0);
    }
    ASSERT_EQ(Ids(table_.Page(0)), (Ids_{"A000002", "A000003", "A000004", "A000001", "A000005"}));
    ASSERT_EQ(Ids(table_.Page(1)), (Ids_{"A000003", "A000002"}));
    c.change();
    for (int p = 0; p < kErrorPages; ++p) EXPECT_EQ(Ids(table_.Page(p)), c.pages[size_t(p)]) << "page " << p;
    EXPECT_EQ(table_.Page(0).HeaderImage(3), 30);
    EXPECT_EQ(table_.Page(1).HeaderImage(0), 31);
    EXPECT_EQ(table_.View(0, int(c.pages[0].size())), ViewDecision::kNothing);
  }
}

TEST_F(ErrorTableTest, DeletingManyChangesOnlyTheMarksOfTheListedRecords) {
  // Neighbouring records are written back together: a record rewritten since the read
  // splits the run and keeps every byte.
  std::vector<Rec> recs;
  for (int i = 0; i < 8; ++i) recs.push_back({"A00000" + std::to_string(i), i == 6 ? 57 : 3, 1000 + i});
  WriteFile(recs);
  table_.SetComputerIdentity("North");
  table_.Reload();
  recs[2].lastCall = 9000;  // the scheduler's newer error in the place of A000002
  WriteFile(recs);
  const std::string before = FileBytes(FilePath());
  EXPECT_EQ(table_.DeleteErrors(3, 0, {}), 1);  // only the rewritten one is left
  const std::string after = FileBytes(FilePath());
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < recs.size(); ++i) {
    const bool marked = i != 2;
    EXPECT_EQ(after[i * errrec::kSize], marked ? 1 : before[i * errrec::kSize]) << i;
    EXPECT_EQ(after.substr(i * errrec::kSize + 1, errrec::kSize - 1), before.substr(i * errrec::kSize + 1, errrec::kSize - 1)) << i;
  }
}

TEST_F(ErrorTableTest, SelectionMatching) {
  WriteFile({{"A000001", 3, 1000}, {"A000002", 3, 2000, 0, false}, {"A000003", 3, 3000}});
  table_.SetComputerIdentity("North");
  table_.Reload();
  auto ids = [&](int selection, std::vector<bool> selected) {
    std::vector<std::string> out;
    for (const ErrorRow* r : table_.MatchingRows(selection, 0, selected)) out.push_back(table_.Shown(*r).texts[0]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(0, {false, true}), V{"A000002"});
  EXPECT_EQ(ids(1, {}), (V{"A000003", "A000001"}));
  EXPECT_EQ(ids(2, {}), V{"A000002"});
  EXPECT_EQ(ids(3, {}), (V{"A000003", "A000002", "A000001"}));
  EXPECT_EQ(ErrorSelectModeTexts(0).initialSelection, 0);
  EXPECT_TRUE(ErrorSelectModeTexts(1).previewShown);
  EXPECT_EQ(ErrorSelectModeTexts(2).okText, 861);
}

TEST_F(ErrorTableTest, ExportWritesWholeTextsAndReadsBackAsCsv) {
  ShownErrorRow named, nameless;
  named.hasName = true;
  named.texts = {"A000001", "01/01/70  00:16:40", "", "Comm1", std::string(130, 'x'), "Inlet, north"};
  nameless.texts = {"KLT 1", "01/01/70  00:33:20", "02/01/70  00:00:00", "Comm3", "Bad, very bad", ""};
  const std::string text = ErrorExportText({named, nameless});
  // Typed by hand: columns of 10, 22, 22, 32 and 60 characters, the separator in each
  // column's last place; the last text whole and one blank after it.
  const std::string expected =
      "A000001  ,01/01/70  00:16:40   ,                     ,Comm1                          ,"
      "Inlet  north" + std::string(47, ' ') + "," + std::string(130, 'x') + " \r\n" +
      "KLT 1    ,01/01/70  00:33:20   ,02/01/70  00:00:00   ,Comm3                          ," +
      std::string(" ") + std::string(58, ' ') + ",Bad  very bad" + std::string(97, ' ') + " \r\n";
  EXPECT_EQ(text, expected);

  const std::string path = dir_ / "errors.csv";
  ASSERT_TRUE(WriteExportFile(path, text).ok);
  EXPECT_EQ(test::ReadCsvWithPython(path), "A000001|01/01/70  00:16:40||Comm1|Inlet  north|" + std::string(130, 'x') +
                                          "\nKLT 1|01/01/70  00:33:20|02/01/70  00:00:00|Comm3||Bad  very bad\n");

  // A file that cannot be written names the path and the reason, and nothing is left.
  const OperationResult failed = WriteExportFile(dir_ / "no/such/folder/errors.csv", text);
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.error.find("no/such/folder/errors.csv"), std::string::npos);
  EXPECT_NE(failed.error.find("No such file"), std::string::npos);
}

TEST_F(ErrorTableTest, PrintingWrapsLongErrorTexts) {
  std::vector<ErrorPrintRow> rows = {
      {{"A000001", "01/01/70  00:16:40", "", "Comm1", "North"}, "Short"},
      {{"A000002", "01/01/70  00:16:40", "", "Comm1", "South"},
       "A very long error text that cannot fit the last column of the printed table, by far"},
  };
  CTextPrinter printer;
  RecordingSurface surface;
  ByteRecord setup(kPageSetupSize);
  EXPECT_EQ(PrintErrorList(printer, &surface, kPrintAll, -1, "Errors - North", rows, setup), 1);
  // "X Y text": the texts alone.
  std::vector<std::string> texts;
  for (const std::string& t : surface.Texts()) texts.push_back(t.substr(t.find(' ', t.find(' ') + 1) + 1));
  auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("Short"));
  EXPECT_TRUE(has("South"));
  // The long text is split once: the part that fits, then all the rest on a third line.
  std::string first, rest;
  for (const std::string& t : texts) {
    if (t.rfind("A very long", 0) == 0) first = t;
    if (!first.empty() && t != first && t.find("by far") != std::string::npos) rest = t;
  }
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(first + rest, rows[1].error);
}

TEST_F(ErrorTableTest, DetailRowsByCode) {
  AddLogger("A123456", "Inlet");
  config_->SetIdPartWidths(3, 4);
  ErrorNode node;
  node.image = 7;
  auto rowsFor = [&](const Rec& r, int modelCode = 1) {
    node.record = Bytes(r);
    node.modelCode = modelCode;
    return ErrorDetailRows(node, "text", ReadDetailNames(r.id, Folder()), 0);
  };
  auto labels = [](const std::vector<DetailRow>& rows) {
    std::vector<int> l;
    for (const DetailRow& r : rows) l.push_back(r.label);
    return l;
  };
  using L = std::vector<int>;
  // Code 67: no port text, the time labelled as the last attempt.
  const std::vector<DetailRow> r67 = rowsFor({"A123456", 67, 1000, 1});
  EXPECT_EQ(labels(r67), (L{121, 128, 879, 875, 877, 882, 883}));
  EXPECT_EQ(r67[3].value, "");
  EXPECT_EQ(r67[0].value, "A12  :  " + std::string(Txt(860)));
  EXPECT_EQ(r67[1].value, "3456  :  Inlet");
  EXPECT_EQ(r67[1].image, 7);
  // The attempt's time as a date; the good call and the due time it never had as none.
  EXPECT_EQ(r67[4].value, FormatErrorDateTime(1000, 0));
  EXPECT_EQ(r67[5].value, ListTimeText(0, 0));
  EXPECT_EQ(r67[6].value, ListTimeText(0, 0));
  // Port-scoped: only the error, the port and the time.
  EXPECT_EQ(labels(rowsFor({"ZZ", 83})), (L{879, 875, 878}));
  // Code 63 with a value time of -600 s: ten minutes.
  const std::vector<DetailRow> r63 = rowsFor({"A123456", 63, 1000, 0, true, false, 0, 9600, -600});
  EXPECT_EQ(r63.back(), (DetailRow{867, 52, "10 " + std::string(Txt(194))}));
  EXPECT_EQ(labels(rowsFor({"A123456", 63})), (L{121, 128, 879, 875, 878}));
  EXPECT_EQ(labels(rowsFor({"A123456", 57})), (L{121, 128, 879, 875, 878, 880, 881}));
  EXPECT_EQ(labels(rowsFor({"A123456", 55})), (L{121, 128, 879, 875, 878}));
  // No due time for models 50 to 52 or a direct port.
  EXPECT_EQ(labels(rowsFor({"A123456", 5}, 50)), (L{121, 128, 879, 875, 878, 882}));
  const std::vector<DetailRow> direct = rowsFor({"A123456", 5, 1000, 2, true, false, 1, 19200});
  EXPECT_EQ(labels(direct), (L{121, 128, 879, 875, 878, 882}));
  EXPECT_EQ(direct[3].value, FormatText(Txt(830), 3, 19200) + Txt(52));
  EXPECT_EQ(direct[2].image, kErrorCurrentImage);

  EXPECT_EQ(RemedyText(5), 0);
  EXPECT_EQ(RemedyText(61), 0);
  EXPECT_EQ(RemedyText(84), 1190);
  EXPECT_EQ(PortTypeText(11), 0);
}

// The record keeps the due time its call had when the error came; a busy logger is retried
// minutes later, and the details show that next call as the Call List does. A logger the
// list does not call on a schedule (or does not hold) keeps the record's.
TEST_F(ErrorTableTest, DetailsShowTheNextCallTheCallListShows) {
  RunSettings run;
  CCallList list(Folder(), &run, nullptr);
  CallEntry busy;
  busy.LoggerId = "A123456";
  busy.ScheduledCalling = 1;
  busy.DueTime = 1000 + 180;
  list.AppendEntry(busy);
  CallEntry oneTime;
  oneTime.LoggerId = "B000001";
  oneTime.ScheduledCalling = 0;
  oneTime.DueTime = 5000;
  list.AppendEntry(oneTime);
  EXPECT_EQ(ScheduledNextCall(list, "A123456"), std::optional<int64_t>(1180));
  EXPECT_EQ(ScheduledNextCall(list, "B000001"), std::nullopt);
  EXPECT_EQ(ScheduledNextCall(list, "C999999"), std::nullopt);

  ErrorNode node;
  node.modelCode = 1;
  Rec r{"A123456", 16, 1000};
  r.due = 1000;
  node.record = Bytes(r);
  const DetailNames names = ReadDetailNames(r.id, Folder());
  auto due = [](const std::vector<DetailRow>& rows) {
    for (const DetailRow& row : rows)
      if (row.label == 883) return row.value;
    return std::string("(no row)");
  };
  EXPECT_EQ(due(ErrorDetailRows(node, "Busy", names, 0, ScheduledNextCall(list, "A123456"))), ListTimeText(1180, 0));
  EXPECT_EQ(due(ErrorDetailRows(node, "Busy", names, 0, ScheduledNextCall(list, "B000001"))), ListTimeText(1000, 0));
  EXPECT_EQ(due(ErrorDetailRows(node, "Busy", names, 0)), ListTimeText(1000, 0));
}

// Kills a child in the middle of writing an export over an existing one: the file is the
// old one or the new one whole, whatever the moment.
TEST_F(ErrorTableTest, ExportKilledMidWriteLeavesOldOrNewFile) {
  std::vector<ShownErrorRow> rows(20000);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i].texts = {"A" + std::to_string(i), "01/01/70  00:00:00", "", "Comm1", "Error text", "Name"};
  // Both exports write through the same writer: the error list and the download log.
  std::vector<DownloadLogRow> logRows(20000, DownloadLogRow{"03:04:05 31/01/24", "A123456", "", "96", "1, 2, ", "", "0"});
  const std::string exports[] = {ErrorExportText(rows), DownloadLogExportText({"a", "b", "c", "d", "e", "f", "g"}, logRows)};
  const std::string path = dir_ / "kill.csv";
  const std::string old = "old export\r\n";
  for (const std::string& fresh : exports) {
    for (int delayUs : {0, 200, 1000, 3000, 8000}) {
      ASSERT_TRUE(WriteExportFile(path, old).ok);
      const pid_t child = ::fork();
      if (child == 0) {
        WriteExportFile(path, fresh);
        ::_exit(0);
      }
      ::usleep(useconds_t(delayUs));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      const std::string now = FileBytes(path);
      EXPECT_TRUE(now == old || now == fresh) << delayUs << ": " << now.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace dh
