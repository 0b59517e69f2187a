// What the Call List window shows and decides, without the window: which entries each of
// the seven pages lists, their columns and row texts, the sort by a column over keys
// copied at fill time, the buttons by list type and rights, the transfer entries, and the
// printed table.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "comms/call_entry.h"
#include "dialogs/list_compare.h"

namespace dh {

class CCallList;

constexpr int kCallListPages = 7;
enum CallListType : int { kListSchedule = 0, kListActiveJobs = 1, kListRemoteRequests = 2 };

// Whether an entry belongs on a page (0..6), for every list type.
bool PageAccepts(int page, const CallEntry& e);
// Pages 1, 3 and 6 show one time (the last good call) in the call list.
bool IsOneTimePage(int page);
int PageTabText(int page);

struct ColumnSpec {
  int text = 0;       // title, a text number
  int twelfths = 0;   // width in twelfths of the list's client width
  bool operator==(const ColumnSpec&) const = default;
};
std::vector<ColumnSpec> PageColumns(int listType, int page, bool newestData);

// The call list as a window last saw it. The database stamp alone misses entries freed
// without a database change; the removal count catches those.
struct ListStamp {
  int64_t db = -1;
  uint64_t removals = 0;
  bool operator==(const ListStamp&) const = default;
};
ListStamp TakeStamp(const CCallList& list);

struct CallListRow {
  CallEntry* entry = nullptr;  // the call list's; touched only while the stamp holds
  int image = 0;
  std::vector<std::string> texts;  // one per column
  // Sort keys, copied when the row was made.
  LoggerIdKey id;
  bool scheduled = true;
  int64_t newest = -1, lastGood = 0, due = 0, base = 0;
  int jobType = 0;
  int32_t period = 0;
  std::string name;
};

// Newest-data times by logger identity: a logger listed on two pages is read once.
using NewestTimeCache = std::unordered_map<std::string, int64_t>;
using LatestDataReader = std::function<int64_t(const std::string& loggerId)>;

struct PageFill {
  int page = 0;
  int listType = kListSchedule;
  int siteIndex = 0;
  bool newestData = false;
  int dateOrder = 0;
};
// The rows of one page, in list order. Writes each entry's NewestHeldTime while the
// newest-data column is on (-1 when there is none or it does not fit 32 bits).
std::vector<CallListRow> BuildPageRows(const CCallList& list, const PageFill& fill, NewestTimeCache& cache,
                                       const LatestDataReader& latest);
// The entries a list type shows for a site.
std::vector<CallEntry*> SourceEntries(const CCallList& list, int listType, int siteIndex);
// "..." for 0 or less, else the date, two blanks and the time.
std::string ListTimeText(int64_t seconds, int dateOrder);
// The next call of a logger as the schedule pages show it: the due time of its entry in
// the main list while that entry calls on a schedule (a retry after a failed call moves it);
// none when the list holds no such entry.
std::optional<int64_t> ScheduledNextCall(const CCallList& list, const std::string& loggerId);

// Sorting by a column: the states of the five columns (0 none, 1 ascending, 2 descending).
using SortStates = std::array<int, 5>;
// A header click: the column's new state (2 after 1, else 1); every other column to 0.
int ClickColumn(SortStates& states, int column);
constexpr int kSortUpImage = 30, kSortDownImage = 31;
// Stable sort of the rows by the column's key. Scheduled entries come first in both
// directions, except for the job-type key of list types 1 and 2.
void SortRows(std::vector<CallListRow>& rows, int listType, int page, bool newestData, int column, int state);

// ---- buttons ---------------------------------------------------------------------------
struct CallListButtons {
  int forceText = 895;
  bool forceEnabled = true;
  bool transfersShown = true;
  bool transfersEnabled = true;
  bool groupEnabled = true;
  int handheldText = 897, radioText = 896, groupText = 932;
};
// loggerChosen: a logger the forced-download window would take is selected (on any page
// of the schedule, on the shown page of a job list); without one Force has nothing to do.
CallListButtons UpdateButtons(int listType, bool directPortOpen, bool mayForce, int runMode, bool loggerChosen);

// ---- transfers from a hand-held terminal or a radio-link unit -----------------------------
// radio: the radio-link unit (job 7) with its sub-model '1' or '8'; otherwise the hand-held
// terminal (job 2). baudRate: the direct port's rate, 0 or less for 9,600.
CallEntry MakeTransferEntry(bool radio, char subModel, int baudRate, int64_t now);
// A transfer of the job type already waits in the main list: another is refused, since
// every such entry holds off the call list's rebuild.
bool TransferQueued(const CCallList& list, int jobType);

// ---- printing ----------------------------------------------------------------------------
struct PrintBlock {
  std::string title;  // the page's tab text
  std::vector<std::vector<std::string>> rows;
};
struct PrintTable {
  std::string title;
  std::vector<int> widths;  // character cells
  std::vector<std::string> titles;
  std::vector<PrintBlock> blocks;
};
// The page's shown rows (each the list's column texts, in the shown order) into the
// printed columns: identity, [newest data], last call, next call, name; the next call is
// empty on the one-time pages. Pages without rows are left out.
struct ShownPage {
  int page = 0;
  std::vector<std::vector<std::string>> rows;
};
PrintTable MakePrintTable(const std::string& title, int listType, bool newestData, const std::vector<ShownPage>& pages);

}  // namespace dh

namespace dh {
class CTextPrinter;
class IPrintSurface;
class ByteRecord;
// Prints the table: the header row of titles, then per page a titled block and its rows.
// Mode 0 prints, 1 counts pages, 2 prints the one page given. Returns the page count.
int PrintCallListTable(CTextPrinter& printer, IPrintSurface* surface, int mode, int page, const PrintTable& table,
                       const ByteRecord& pageSetup);
}  // namespace dh
