/*
 * Checks the call list view in two ways. The first tests pass plain values to the functions that
 * choose pages, columns, buttons and the printed layout, and need no list. The fixture tests put
 * entries into a CCallList and follow them through BuildPageRows and SortRows to the shown texts.
 * Newest-data times come from a lambda handed to BuildPageRows, which lets a test count the reads,
 * while cache_ carries the times from one call to the next. Many expected strings come from Txt,
 * so the fixture loads the standard texts first.
 */
#include "dialogs/call_list_view.h"

#include "core/language_text.h"
#include "platform/textformat.h"
#include "shell/call_list.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

// InitEntry has to run before the assignments, which then replace its defaults for the fields
// under test.
CallEntry Entry(const std::string& id, uint8_t portType, int callInClass = 0, uint8_t jobType = 0) {
  CallEntry e;
  InitEntry(e);
  e.LoggerId = id;
  e.LoggerName = "Name " + id;
  e.PortType = portType;
  e.CallInClass = callInClass;
  e.JobType = jobType;
  return e;
}

// An entry can show on several pages or on none. On port type 0, a callInClass of 0 gives page 0,
// 1 gives page 1 and 2 gives both.
TEST(CallListView, PagesOfAnEntry) {
  struct Case {
    uint8_t port;
    int inClass;
    uint8_t job;
    std::vector<int> pages;
  } cases[] = {{0, 0, 0, {0}},    {0, 2, 0, {0, 1}}, {8, 0, 0, {2}},  {2, 3, 0, {3, 4}}, {9, 0, 8, {4}},
               {17, 0, 0, {5}},   {17, 1, 0, {6}},   {1, 0, 2, {}},   {1, 0, 7, {3}},    {0, 1, 0, {1}},
               {14, 0, 15, {4}},  {16, 0, 0, {3, 4}}};
  for (const Case& c : cases) {
    std::vector<int> pages;
    for (int p = 0; p < kCallListPages; ++p)
      if (PageAccepts(p, Entry("X", c.port, c.inClass, c.job))) pages.push_back(p);
    // The whole vector is compared, so a page too many fails as well as a missing one. The uint8_t
    // values are cast because a stream would print them as characters.
    EXPECT_EQ(pages, c.pages) << int(c.port) << "," << c.inClass << "," << int(c.job);
  }
}

TEST(CallListView, Columns) {
  using C = std::vector<ColumnSpec>;
  EXPECT_EQ(PageColumns(0, 0, false), (C{{872, 2}, {887, 3}, {888, 3}, {117, 10}}));
  // The flag puts 1006 in second place and moves the rest along, so four columns become five.
  EXPECT_EQ(PageColumns(0, 0, true), (C{{872, 2}, {1006, 3}, {887, 3}, {888, 3}, {117, 10}}));
  EXPECT_EQ(PageColumns(0, 3, false), (C{{872, 2}, {887, 3}, {117, 10}}));
  // With 4 as the second argument the true flag adds nothing: there are still four columns and no
  // 1006.
  EXPECT_EQ(PageColumns(2, 4, true), (C{{872, 2}, {916, 3}, {917, 3}, {117, 10}}));
}

// The first click on a column gives 1, and further clicks alternate between 2 and 1. A click on
// another column starts that one at 1 and sets the previous one back to 0, so one column at a time
// holds the sort.
TEST(CallListView, HeaderClicks) {
  SortStates s{};
  EXPECT_EQ(ClickColumn(s, 3), 1);
  EXPECT_EQ(ClickColumn(s, 3), 2);
  EXPECT_EQ(ClickColumn(s, 3), 1);
  EXPECT_EQ(ClickColumn(s, 0), 1);
  EXPECT_EQ(s, (SortStates{1, 0, 0, 0, 0}));  // column 3 lost its state (and image)
}

// In these rows Force needs both right and chosen. The transfers need list type 0, port and right;
// run mode 1 hides them but leaves their enabled state as it was.
TEST(CallListView, Buttons) {
  struct Case {
    int listType;
    bool port, right;
    int runMode;
    bool chosen;
    int text;
    bool force, transfers, shown;
  } cases[] = {
      {0, true, true, 0, true, 895, true, true, true},    {1, true, true, 0, true, 915, true, false, true},
      {2, true, true, 0, true, 915, true, false, true},   {0, false, true, 0, true, 895, true, false, true},
      {0, true, false, 0, true, 895, false, false, true}, {0, true, true, 1, true, 895, true, true, false},
      // Nothing selected: Force has nothing to act on; the transfers need no selection.
      {0, true, true, 0, false, 895, false, true, true},  {1, true, true, 0, false, 915, false, false, true},
  };
  for (const Case& c : cases) {
    const CallListButtons b = UpdateButtons(c.listType, c.port, c.right, c.runMode, c.chosen);
    EXPECT_EQ(b.forceText, c.text);
    EXPECT_EQ(b.forceEnabled, c.force);
    // The group button follows right alone, so the table has no expected value of its own for it.
    EXPECT_EQ(b.groupEnabled, c.right);
    EXPECT_EQ(b.transfersEnabled, c.transfers);
    EXPECT_EQ(b.transfersShown, c.shown);
  }
}

TEST(CallListView, PrintedColumns) {
  // Page 1 rows have no "next" text and page 0 rows do. One table must hold both, so the shorter
  // row gets an empty text at index 2 and its name stays under the other names.
  const std::vector<ShownPage> pages = {{1, {{"A1", "last", "name"}}}, {0, {{"B1", "last", "next", "name"}}},
                                        {2, {}}};
  const PrintTable plain = MakePrintTable("T", 0, false, pages);
  EXPECT_EQ(plain.widths, (std::vector<int>{8, 14, 14, 30}));
  ASSERT_EQ(plain.blocks.size(), 2u);  // the empty page is left out
  EXPECT_EQ(plain.blocks[0].rows[0], (std::vector<std::string>{"A1", "last", "", "name"}));
  EXPECT_EQ(plain.blocks[1].rows[0], (std::vector<std::string>{"B1", "last", "next", "name"}));
  // The newest-data text comes second in each row, which moves the filled gap of the page 1 row
  // from index 2 to index 3 and adds a width of 14.
  const PrintTable newest =
      MakePrintTable("T", 0, true, {{1, {{"A1", "new", "last", "name"}}}, {0, {{"B1", "new", "last", "next", "name"}}}});
  EXPECT_EQ(newest.widths, (std::vector<int>{8, 14, 14, 14, 30}));
  EXPECT_EQ(newest.blocks[0].rows[0], (std::vector<std::string>{"A1", "new", "last", "", "name"}));
  EXPECT_EQ(newest.blocks[1].rows[0], (std::vector<std::string>{"B1", "new", "last", "next", "name"}));
  // Rows of list type 1 already have their four texts, so nothing is filled in and the true flag
  // adds no title.
  const PrintTable jobs = MakePrintTable("T", 1, true, {{3, {{"C1", "job", "time", "name"}}}});
  EXPECT_EQ(jobs.titles.size(), 4u);
  EXPECT_EQ(jobs.blocks[0].rows[0], (std::vector<std::string>{"C1", "job", "time", "name"}));
}

class CallListViewTest : public test::ShellTest {
 protected:
  CallListViewTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
  }
  // SetTexts was given the address of a member, so it is reset here, before texts_ is destroyed.
  ~CallListViewTest() override { SetTexts(nullptr); }
  CallEntry* Add(CallEntry e) { return list_.AppendEntry(e); }
  // Leaves a blank after every identity, the last included, which is why the expected strings end
  // in one.
  static std::string Ids(const std::vector<CallListRow>& rows) {
    std::string s;
    for (const CallListRow& r : rows) s += r.texts[0] + " ";
    return s;
  }
  CLanguageText texts_;
  RunSettings run_;
  // run_ is declared above list_ because the list gets its address: members are destroyed in
  // reverse order, so run_ outlives the list.
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
  NewestTimeCache cache_;
};

TEST_F(CallListViewTest, RowsAndSorting) {
  CallEntry a = Entry("AB01", 0), b = Entry("A_01", 0), c = Entry("A001", 0), d = Entry("A002", 0);
  a.LastGoodCallTime = 1704844800;
  a.DueTime = 1704848400;
  b.LastGoodCallTime = 1704844000;
  c.LastGoodCallTime = 1704840000;
  d.ScheduledCalling = 0;
  // d goes in first, so A002 heads the unsorted rows. BuildPageRows keeps the list's order, and it
  // takes SortRows to move the unscheduled entry to the end.
  for (CallEntry* e : {&d, &a, &b, &c}) Add(*e);
  Add(Entry("F001", 8));  // another page
  CallEntry foreign = Entry("A003", 0);
  foreign.SiteIndex = 1;
  Add(foreign);  // another site
  int reads = 0;
  auto latest = [&reads](const std::string&) {
    ++reads;
    return int64_t(-1);
  };
  std::vector<CallListRow> rows = BuildPageRows(list_, {0, 0, 0, false, 0}, cache_, latest);
  // Six entries were added; F001 and A003 are left out, the one for its page and the other for its
  // site.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(reads, 0);  // the newest-data column is off
  EXPECT_EQ(rows[0].texts, (std::vector<std::string>{"A002", Txt(1035), "", "Name A002"}));
  EXPECT_EQ(rows[1].texts[1], ListTimeText(1704844800, 0));
  EXPECT_EQ(rows[1].texts[2], ListTimeText(1704848400, 0));
  // Column 0 both ways: the underscore first ascending, the unscheduled one last both times.
  SortRows(rows, 0, 0, false, 0, 1);
  EXPECT_EQ(Ids(rows), "A_01 A001 AB01 A002 ");
  SortRows(rows, 0, 0, false, 0, 2);
  EXPECT_EQ(Ids(rows), "AB01 A001 A_01 A002 ");
  // Without the newest-data column the second column is the last good call.
  SortRows(rows, 0, 0, false, 1, 1);
  // The last good calls end in 0000 for A001, 4000 for A_01 and 4800 for AB01, and that is their
  // order here.
  EXPECT_EQ(Ids(rows), "A001 A_01 AB01 A002 ");
  SortRows(rows, 0, 0, false, 3, 2);  // names, descending
  // The name column ranks the underscore between '0' and 'B', so A_01 stands in the middle,
  // whereas column 0 puts it before both.
  EXPECT_EQ(Ids(rows), "AB01 A_01 A001 A002 ");
}

TEST_F(CallListViewTest, NewestDataReadOncePerLogger) {
  CallEntry both = Entry("1234001", 2, 3);  // pages 3 and 4
  Add(both);
  CallEntry sms = Entry("SMS", 9, 0, kJobSmsService);  // no archive of its own
  Add(sms);
  int reads = 0;
  auto latest = [&reads](const std::string&) {
    ++reads;
    return int64_t(1704844800);
  };
  // Both pages show 1234001 and share cache_, so the second page finds the time there. The count
  // stays at 1, which also shows that the SMS entry on page 4 caused no read.
  for (int page : {3, 4}) {
    const std::vector<CallListRow> rows = BuildPageRows(list_, {page, 0, 0, true, 0}, cache_, latest);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].texts[1], ListTimeText(1704844800, 0));
  }
  EXPECT_EQ(reads, 1);
  // Building the rows also stores the time in the list's own entry, not just in the row.
  EXPECT_EQ(list_.MainList()[0]->NewestHeldTime, 1704844800);
  const std::vector<CallListRow> page4 = BuildPageRows(list_, {4, 0, 0, true, 0}, cache_, latest);
  ASSERT_EQ(page4.size(), 2u);
  EXPECT_EQ(page4[1].texts[1], "...");
  EXPECT_EQ(page4[1].image, 73);
  // A time past 32 bits counts as none.
  cache_.clear();
  // 1 << 33 is 8589934592. The cache was emptied just before, since the time kept from the earlier
  // calls would otherwise be used and this function not be asked. The entry's stored time falls
  // back to -1 too.
  auto far = [](const std::string&) { return int64_t(1) << 33; };
  EXPECT_EQ(BuildPageRows(list_, {3, 0, 0, true, 0}, cache_, far)[0].newest, -1);
  EXPECT_EQ(list_.MainList()[0]->NewestHeldTime, -1);
}

TEST_F(CallListViewTest, JobRows) {
  CallEntry period = Entry("1234001", 0);
  CallEntry call = Entry("1234002", 0);
  // The period of 6 * 3600 seconds appears as 6 in the row's second text; the other job's period
  // of 0 selects text 919 instead.
  list_.QueueJob(period, 'M', 1704844800, 6 * 3600, nullptr, nullptr, 0);
  list_.QueueJob(call, 'A', 1704844900, 0, nullptr, nullptr, 0);
  // No reader is passed although the newest flag is true: job rows show the job in their second
  // column.
  std::vector<CallListRow> rows = BuildPageRows(list_, {0, 1, 0, true, 0}, cache_, nullptr);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].texts, (std::vector<std::string>{"1234001", FormatText(Txt(918), 6),
                                                     ListTimeText(1704844800, 0), "Name 1234001"}));
  EXPECT_EQ(rows[1].texts[1], Txt(919));
  SortRows(rows, 1, 0, true, 1, 1);  // period downloads after the others
  EXPECT_EQ(Ids(rows), "1234002 1234001 ");
  SortRows(rows, 1, 0, true, 1, 2);
  EXPECT_EQ(Ids(rows), "1234001 1234002 ");
}

// A view that compared the database stamp alone would see no change here and keep rows whose
// entries are freed. Two stamps taken with nothing in between must be equal, or each check would
// look like a change.
TEST_F(CallListViewTest, StampCatchesFreedEntries) {
  list_.QueueJob(Entry("1234001", 0), 'A', 1704844800, 0, nullptr, nullptr, 0);
  const ListStamp before = TakeStamp(list_);
  EXPECT_EQ(TakeStamp(list_), before);
  list_.FreeActiveJobs();  // the database did not change, the entries are gone
  EXPECT_EQ(list_.GetChangeStamp(), before.db);
  EXPECT_NE(TakeStamp(list_), before);
}

TEST_F(CallListViewTest, Transfers) {
  const CallEntry hand = MakeTransferEntry(false, '8', 19200, 1704844800);
  EXPECT_EQ(hand.LoggerId, Txt(828));
  EXPECT_EQ(hand.ModelCode, 146);
  EXPECT_EQ(hand.JobType, kJobHandheldTransfer);
  EXPECT_EQ(hand.BaudRate, 19200);
  EXPECT_EQ(hand.PortType, 1);
  EXPECT_EQ(hand.DueTime, 1704844800);
  // A baud rate of 0 is replaced by 9600, while the 19200 given above is kept.
  const CallEntry radio = MakeTransferEntry(true, '1', 0, 1704844800);
  EXPECT_EQ(radio.LoggerId, Txt(829));
  EXPECT_EQ(radio.ModelCode, 147);
  EXPECT_EQ(radio.SubModelCode, '1');
  EXPECT_EQ(radio.JobType, kJobRadioLinkTransfer);
  EXPECT_EQ(radio.BaudRate, 9600);
  EXPECT_FALSE(TransferQueued(list_, kJobHandheldTransfer));
  list_.AppendEntry(hand);
  EXPECT_TRUE(TransferQueued(list_, kJobHandheldTransfer));
  // The check goes by job type, so a queued hand-held transfer does not count as a radio one.
  EXPECT_FALSE(TransferQueued(list_, kJobRadioLinkTransfer));
  // A hand-held transfer shows on no page.
  for (int p = 0; p < kCallListPages; ++p) EXPECT_TRUE(BuildPageRows(list_, {p, 0, 0, false, 0}, cache_, nullptr).empty());
}

}  // namespace
}  // namespace dh
