/*
 * Turns the status files found in one or two folders into display rows, one for each identity in a
 * list. Refresh scans the data folder and, when one is named, the mirror folder, each into its own
 * list of observers and rows. A scan first adds an observer for each readable file whose header
 * identity is new to the list, then asks every observer for its state and updates or appends the
 * matching row. Nothing is taken out of either list, so a row outlives its file.
 */
#include "shell/status_monitor.h"

#include <strings.h>

#include <ctime>

#include "core/config.h"
#include "core/datetime.h"
#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/paths.h"

namespace dh {

namespace {

bool SameIdentity(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) == 0; }

// The field may fill its whole width without a closing zero, so the count stops at
// kStatusSiteWidth; a field that starts with zero gives an empty string.
std::string HeaderIdentity(const uint8_t* header) {
  const char* p = reinterpret_cast<const char*>(header + kStatusSiteOffset);
  size_t n = 0;
  while (n < kStatusSiteWidth && p[n]) ++n;
  return std::string(p, n);
}

}  // namespace

CStatusMonitor::CStatusMonitor(std::string dataFolder, std::string mirrorFolder)
    : dataFolder_(std::move(dataFolder)), mirrorFolder_(std::move(mirrorFolder)) {}

CStatusMonitor::~CStatusMonitor() = default;

int CStatusMonitor::StateText(int state) {
  switch (state) {
    case kInstanceStopped: return 1064;
    case kInstanceCallingOff: return 1065;
    case kInstanceStandby: return 1062;
    case kInstanceDead: return 1067;
    case kInstanceUndecided: return 1066;
    default: return 1061;
  }
}

int CStatusMonitor::StateImage(int state) {
  switch (state) {
    case kInstanceStopped:
    case kInstanceCallingOff:
    case kInstanceDead: return 2;
    case kInstanceStandby: return 1;
    default: return 0;
  }
}

std::string CStatusMonitor::TimeText(int64_t utcSeconds) {
  // The header holds the computer's UTC clock; the operator reads local time.
  const time_t t = time_t(utcSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return std::string();
  // timegm reads the local clock fields as if they were UTC, which puts the zone shift into the
  // seconds: at two hours ahead of UTC, 36000 (10:00) becomes 43200 (12:00).
  const int64_t wall = int64_t(timegm(&local));
  std::string time, date;
  FormatTimeHMS(wall, time);
  FormatDateForDisplay(wall, date, Config().GetRecord().U8(cfg::kDateOrder));
  return time + " " + date;
}

void CStatusMonitor::Refresh() {
  Scan(dataFolder_, data_);
  if (!mirrorFolder_.empty()) Scan(mirrorFolder_, mirror_);
}

void CStatusMonitor::Scan(const std::string& folder, List& list) {
  for (const FoundFile& f : FindFiles(JoinPath(folder, "AUTO*.PLS"))) {
    if (f.isFolder) continue;
    uint8_t header[kStatusHeaderSize];
    CInstanceStatusFile reader("", folder);
    if (!reader.Read(f.path, header, nullptr)) continue;
    const std::string identity = HeaderIdentity(header);
    // Case is ignored: of two files carrying "ABC" and "abc", only the first one found gets an
    // observer.
    bool known = false;
    for (const Watched& w : list.watched) known = known || SameIdentity(w.identity, identity);
    if (known) continue;
    // The observer reads the file that was found, whatever name the identity would give.
    Watched w{identity, std::make_unique<CInstanceStatusFile>(identity, folder)};
    w.file->SetPath(f.path);
    list.watched.push_back(std::move(w));
  }
  for (const Watched& w : list.watched) {
    uint8_t header[kStatusHeaderSize];
    const int state = w.file->GetState(header);
    const int32_t time = GetI32(header + kStatusTimeOffset);
    StatusMonitorRow row;
    row.identity = w.identity;
    row.state = state;
    row.image = StateImage(state);
    row.stateText = Txt(StateText(state));
    // A header that could not be read is all zeros: no time to show.
    const bool read = HeaderIdentity(header).size() > 0 || time != 0;
    row.timeText = read ? TimeText(time) : std::string();
    // A known row is changed in place and keeps its position; only a new identity is appended.
    bool updated = false;
    for (StatusMonitorRow& r : list.rows) {
      if (SameIdentity(r.identity, w.identity)) {
        r.state = row.state;
        r.image = row.image;
        r.stateText = row.stateText;
        r.timeText = row.timeText;
        updated = true;
        break;
      }
    }
    if (!updated) list.rows.push_back(std::move(row));
  }
}

}  // namespace dh
