/*
 * Looks up the Persian text of a date in a table read from a file on first use and kept in one
 * program-wide state until released. Formatting loads the table by itself, whether or not the
 * display switch is on, and switching the display off drops the table, so the next formatting
 * reads the file again.
 */
#include "core/farsi_calendar.h"

#include "core/datetime.h"
#include "core/textfile.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

struct PersianState {
  bool loaded = false;
  bool displayOn = false;
  std::vector<std::pair<std::string, std::string>> pairs;
};

// Never destroyed: configuration objects release the table from their destructors, which
// may run after function-local statics are gone.
PersianState& State() {
  static PersianState* state = new PersianState;
  return *state;
}

// Lines are read in pieces of at most this many characters, as the table always was.
constexpr size_t kMaxLinePiece = 254;

}  // namespace

bool ParsePersianLine(const std::string& line, std::string& key, std::string& value) {
  std::string s;
  s.reserve(line.size());
  for (char c : line)
    if (c != ' ' && c != '\r' && c != '\n') s += c;
  const size_t comma = s.find(',');
  if (comma == std::string::npos) return false;
  key = s.substr(0, comma);
  value = s.substr(comma + 1);
  return true;
}

void LoadPersianCalendar() {
  PersianState& st = State();
  if (st.loaded) return;
  // Set before the file is opened, so a missing file is not tried again on every date until the
  // table is released.
  st.loaded = true;
  st.pairs.clear();
  CTextFile f;
  if (!f.OpenWithRetry(JoinPath(Ctx().programFolder, kFarsiTableName),
                       OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kText))
    return;
  std::string line, key, value;
  while (f.ReadLine(line)) {
    size_t at = 0;
    do {
      // A line of 300 characters is parsed as pieces of 254 and 46, each needing its own comma to
      // give a pair.
      if (ParsePersianLine(line.substr(at, kMaxLinePiece), key, value)) st.pairs.emplace_back(key, value);
      at += kMaxLinePiece;
    } while (at < line.size());
  }
  f.Close();
}

void ReleasePersianCalendar() {
  PersianState& st = State();
  st.pairs.clear();
  st.pairs.shrink_to_fit();
  st.loaded = false;
}

void SetPersianDisplayOn() { State().displayOn = true; }

void SetPersianDisplayOff() {
  State().displayOn = false;
  ReleasePersianCalendar();
}

bool IsPersianDisplayOn() { return State().displayOn; }

const std::vector<std::pair<std::string, std::string>>& PersianCalendarTable() { return State().pairs; }

int FormatPersianDate(int64_t seconds, std::string& out) {
  LoadPersianCalendar();
  // Set before the split, so the caller has a text even when -1 is returned.
  out = kNoPersianDate;
  int d = 0, m = 0, y = 0;
  const int weekday = SplitDate(seconds, &d, &m, &y);
  if (weekday < 0) return -1;
  const std::string key = StrPrintf("%02d/%02d/%04d", d, m, y + 1900);
  // Day 5, month 3, year 124 looks for "05/03/2024"; the first of duplicate keys wins.
  for (const auto& p : State().pairs) {
    if (p.first == key) {
      out = p.second;
      break;
    }
  }
  return weekday;
}

}  // namespace dh
