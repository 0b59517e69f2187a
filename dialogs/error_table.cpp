/*
 * Turns the records of an error file into sortable rows and hands them out to pages by category.
 * Reload reads the file, BuildErrorRows makes a row with its sort keys for each node, and Fill on
 * each page picks the rows of its category as indices and sorts those. The pages share one row
 * vector through a pointer and the rows point into the file's node list, so a change to either has
 * to be followed by a Fill before a page is read again.
 */
#include "dialogs/error_table.h"

#include <algorithm>
#include <cstring>

#include "core/datetime.h"
#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/textformat.h"

namespace dh {

// A code without a case falls into category 1, as 86 does; 52 gives 3 and 57 gives 2.
int ErrorCategoryOf(int code) {
  switch (code) {
    case 10: case 11: case 12: case 16: case 77: case 83: case 1000: case 1255:
      return 4;
    case 52: case 53: case 54: case 55: case 56: case 59: case 60: case 62: case 63: case 64: case 65: case 66:
    case 68: case 69: case 70: case 73: case 74: case 80: case 81: case 82: case 87:
      return 3;
    case 57: case 58: case 89:
      return 2;
    default:
      return 1;
  }
}

std::optional<std::string> GetErrorCategoryText(int category) {
  // Indexed by category, so the order counts: category 0 takes text 1197 and category 4 takes
  // 1196.
  static const int texts[kErrorPages] = {1197, 1193, 1194, 1195, 1196};
  if (category < 0 || category >= kErrorPages) return std::nullopt;
  return std::string(Txt(texts[category]));
}

std::string FormatErrorDateTime(int64_t seconds, int dateOrder) {
  std::string date, time;
  FormatDateForDisplay(seconds, date, dateOrder);
  FormatTimeHMS(seconds, time);
  return date + "  " + time;
}

std::array<std::string, kErrorColumns> ErrorRowTexts(const ErrorNode& node, int64_t newestDataTime, int dateOrder) {
  const ErrorRecord& r = node.record;
  std::array<std::string, kErrorColumns> t;
  t[0] = ErrorIdentityOf(r);
  t[1] = FormatErrorDateTime(ErrorLastCallTimeOf(r), dateOrder);
  if (newestDataTime > 0) t[2] = FormatErrorDateTime(newestDataTime, dateOrder);
  // The record counts port slots from zero and the text from one: slot 0 reads Comm1.
  t[3] = StrPrintf("Comm%d", int(GetI16(r.data() + errrec::kPortSlot)) + 1);
  t[4] = CErrorFile::GetDescription(r);
  if (IsChannelAlarm(ErrorCodeOf(r)))
    t[4] += "  " + CErrorFile::FormatErrorTime(GetI32(r.data() + errrec::kValueTime), dateOrder) + "  " +
            CErrorFile::FormatErrorValue(GetF32(r.data() + errrec::kValue), GetI16(r.data() + errrec::kUnitId));
  if (node.hasName) t[5] = node.name.View();
  return t;
}

// An identity that fills its whole field has no zero byte after it, so the scan is bounded by the
// field's size.
std::string_view ErrorRow::Id() const { return std::string_view(id.data(), ::strnlen(id.data(), id.size())); }

void BuildErrorRows(const std::vector<ErrorNode>& nodes, NewestTimeCache& cache, const LatestDataReader& latest,
                    std::vector<ErrorRow>& rows) {
  rows.clear();
  rows.resize(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    const ErrorNode& n = nodes[i];
    ErrorRow& row = rows[i];
    row.node = &n;
    row.code = int16_t(ErrorCodeOf(n.record));
    row.category = uint8_t(ErrorCategoryOf(row.code));
    std::memcpy(row.id.data(), n.record.data() + errrec::kIdentity, row.id.size());
    const std::string id(row.Id());
    auto cached = cache.find(id);
    // Without a reader the time is 0, which ErrorRowTexts shows as an empty text. A 0 is cached
    // like any other time, so a logger without data is not asked for again.
    if (cached == cache.end()) cached = cache.emplace(id, latest ? latest(id) : 0).first;
    row.newest = cached->second;
    row.current = n.record[errrec::kCurrent] == 1;
    row.timeImage = row.current ? kErrorCurrentImage : kErrorClearedImage;
    row.lastCall = ErrorLastCallTimeOf(n.record);
    row.port = GetI16(n.record.data() + errrec::kPortSlot);
  }
}

int CompareErrorRows(const ErrorRow& a, const ErrorRow& b, int column, int d) {
  // The id comparison takes no direction, so its sign is turned here for a descending sort. The
  // tie-breaks below go through this too.
  auto ids = [&] {
    const int r = CompareLoggerIdKeys(a.Id(), b.Id());
    return d == 2 ? -r : r;
  };
  int r = 0;
  switch (column) {
    case 0:
      r = ids();
      return r ? r : CompareInts(a.lastCall, b.lastCall, d);
    case 1: return CompareInts(a.lastCall, b.lastCall, d);
    case 2: return CompareInts(a.newest, b.newest, d);
    case 3:
      r = CompareInts(a.port, b.port, d);
      return r ? r : ids();
    case 4:
      r = CompareInts(a.code, b.code, d);
      if (!r) r = ids();
      return r ? r : CompareInts(a.lastCall, b.lastCall, d);
    case 5: return CompareTextNoCase(a.Name(), b.Name(), d);
    default: return 0;
  }
}

void CErrorTablePage::Fill(const std::vector<ErrorRow>& rows) {
  rows_ = &rows;
  order_.clear();
  order_.reserve(category_ == 0 ? rows.size() : 0);
  for (size_t i = 0; i < rows.size(); ++i)
    if (category_ == 0 || rows[i].category == category_) order_.push_back(uint32_t(i));
  // SortByColumn leaves sortColumn_ alone, so until a header is clicked each fill sorts column 1
  // descending. After a click, that column and its direction survive the reloads.
  if (sortColumn_ == -1)
    SortByColumn(1, 2);
  else
    SortByColumn(sortColumn_, states_[size_t(sortColumn_)]);
}

void CErrorTablePage::OnColumnClick(int column) {
  if (column < 0 || column >= kErrorColumns) return;
  sortColumn_ = column;
  // Only the sorted column has a state other than 0, so a newly clicked one starts at 1. Column 1
  // stands at 2 after the default sort, so its first click gives ascending.
  SortByColumn(column, states_[size_t(column)] == 1 ? 2 : 1);
}

void CErrorTablePage::SortByColumn(int column, int state) {
  if (column < 0 || column >= kErrorColumns) return;
  // The states are set before the size is looked at, so an empty page or one with a single row
  // still shows its header image.
  for (int& s : states_) s = 0;
  states_[size_t(column)] = state;
  if (order_.size() < 2) return;
  const std::vector<ErrorRow>& rows = *rows_;
  std::stable_sort(order_.begin(), order_.end(), [&](uint32_t a, uint32_t b) {
    return CompareErrorRows(rows[a], rows[b], column, state) < 0;
  });
}

int CErrorTablePage::HeaderImage(int column) const {
  const int s = SortState(column);
  return s == 1 ? kSortUpImage : s == 2 ? kSortDownImage : -1;
}

CErrorTable::CErrorTable(const COfficeNames* officeNames, std::string dataFolder, LatestDataReader latest)
    : officeNames_(officeNames), dataFolder_(std::move(dataFolder)), latest_(std::move(latest)) {}

CErrorTable::~CErrorTable() = default;

bool CErrorTable::SetComputerIdentity(const std::string& identity) {
  if (Busy()) return false;
  if (file_ && identity == identity_) return true;
  // The rows point into the old file's list: they go with it.
  rows_.clear();
  // Filling from the emptied vector takes the old indices out of every page before the old file is
  // destroyed below.
  for (CErrorTablePage& p : pages_) p.Fill(rows_);
  ++generation_;
  identity_ = identity;
  file_ = std::make_unique<CErrorFile>(identity_, dataFolder_, officeNames_);
  return true;
}

std::vector<std::string> CErrorTable::IdentityChoices(const std::vector<std::string>& siteList,
                                                      const std::string& current) {
  if (siteList.empty()) return {current};
  return siteList;
}

long CErrorTable::Reload() {
  if (Busy() || !file_) return -1;
  // Reading lets events through: everything that could replace the file or reread it
  // asks Busy() first and does nothing meanwhile.
  ++busy_;
  const long current = file_->Load();
  ++generation_;
  NewestTimeCache cache;
  BuildErrorRows(file_->Nodes(), cache, latest_, rows_);
  for (CErrorTablePage& p : pages_) p.Fill(rows_);
  // Lowered only after the pages are filled, so Busy() also covers the time in which rows and
  // indices do not match yet.
  --busy_;
  return current;
}

ViewDecision CErrorTable::View(int page, int row) const {
  // A negative row has to be ruled out before the cast, which would turn -1 into a huge index.
  if (page < 0 || page >= kErrorPages || row < 0 || size_t(row) >= Page(page).Size()) return ViewDecision::kNothing;
  const ErrorRow& r = Page(page).Row(size_t(row));
  if (r.code == 60 || r.code == 66 || r.code == 80 || r.code == 86 || r.Id() == Txt(828) || r.Id() == Txt(829))
    return ViewDecision::kNotViewable;
  return ViewDecision::kDetail;
}

ShownErrorRow CErrorTable::Shown(const ErrorRow& row) const {
  return {ErrorRowTexts(*row.node, row.newest, dateOrder_), row.node->hasName};
}

}  // namespace dh
