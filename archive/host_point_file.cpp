/*
 * Turns one channel's data into quoted type and value pairs and publishes them as a text file.
 * WriteHostPointFile loads the logger's setup record if the type code calls for it, lets
 * BuildHostPointText assemble the whole text in memory, and hands that to PublishFile. Description
 * lines come first, then one line with start time and interval, then one line per requested
 * sample.
 */
#include "archive/host_point_file.h"

#include <charconv>

#include "archive/published_file.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/setup_file.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

std::string Pair(const char* type, const std::string& keyText) {
  return std::string("\"") + type + "\",\"" + QuoteFieldValue(keyText) + "\"";
}

std::string Line(const char* type, const std::string& keyText) { return Pair(type, keyText) + "\r\n"; }

// "%.3f" in the C locale whatever the process's locale is.
std::string Fixed3(float v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, double(v), std::chars_format::fixed, 3);
  if (r.ec != std::errc()) return "0.000";
  return std::string(buf, r.ptr);
}

std::string PowerWindows(const ByteRecord& setup) {
  std::string list;
  // Appends one window when its first byte, the switch, is not 0. Minutes precede hours in the
  // record, so bytes 2 to 5 holding 30, 6, 0, 18 come out as 06:30-18:00. The comma goes in before
  // an entry, so skipped windows leave no stray separators.
  auto add = [&](size_t at) {
    if (setup.U8(at) == 0) return;
    if (!list.empty()) list += ',';
    list += StrPrintf("%02d:%02d-%02d:%02d", setup.U8(at + 3), setup.U8(at + 2), setup.U8(at + 5), setup.U8(at + 4));
  };
  add(srec::kMainWindow);
  for (int w = 0; w < srec::kWindowCount; ++w) add(srec::kWindows + srec::kWindowSize * size_t(w));
  return list;
}

}  // namespace

bool TypeHasPowerWindows(int typeCode) {
  switch (typeCode) {
    case 10: case 12: case 50: case 51: case 60: case 62: case 65: case 82: return true;
    default: return false;
  }
}

std::string BuildHostPointText(char signalStatus, const HostPointValues& values, int64_t startTime,
                               int64_t intervalSeconds, const std::string& siteName, const std::string& deviceNumber,
                               bool unitFlag, int pointNumber, const std::string* description,
                               const std::string* assetReference, const ByteRecord* record, const ByteRecord* setup) {
  std::string text;
  text += Line("text", std::string("SignalStatus:") + signalStatus);
  text += Line("text", "DeviceType:QS");
  text += Line("text", "SiteName:" + siteName);
  text += Line("text", "DeviceNumber:" + deviceNumber);
  bool windowListed = false;
  if (record) {
    const int type = record->U8(lrec::kTypeCode);
    if (TypeHasPowerWindows(type) && setup) {
      const std::string windows = PowerWindows(*setup);
      if (!windows.empty()) {
        text += Line("text", "PowerWindow:" + windows);
        windowListed = true;
      }
    }
    const int kind = record->U8(lrec::kSensorKind);
    // A type with power windows is polled only if at least one window was listed above; with all
    // of them off, or without a setup record, it gets HostPoll:No even for kinds 0, 2 and 5.
    const bool polled = (kind == 0 || kind == 2 || kind == 5) && (!TypeHasPowerWindows(type) || windowListed);
    text += Line("bool", polled ? "HostPoll:Yes" : "HostPoll:No");
  }
  text += Line("text", "PointType:AI");
  text += Line("text", "PointNumber:" + std::to_string(pointNumber));
  text += Line("text", "PointDescription:" + (description ? *description : std::string()));
  if (assetReference) text += Line("text", "SignalAssetReference:" + *assetReference);
  text += Line("text", unitFlag ? "Units:l/s" : "Units:m");

  const PackedTime t = CLoggerIdCodec::SecondsToPackedTime(startTime);
  // The packed fields run from the smallest unit up, so the clock part reads indexes 2, 1, 0. The
  // mask keeps the top bit of field 0 out of the printed number, and the remainder by 100 holds
  // the year to two digits.
  const std::string start = StrPrintf("StartTime:%02d/%02d/%02d,%02d:%02d.%02d", t[3], t[4], t[5] % 100, t[2], t[1],
                                      t[0] & 0x7F);
  const char* unit = "sec";
  int64_t amount = intervalSeconds;
  // The largest unit that fits at least once is used: 900 seconds fail the hour test (900 / 3600
  // is 0) and become 15 min, 7200 become 2 hour, 30 stay 30 sec.
  if (intervalSeconds / 3600 >= 1) {
    unit = "hour";
    amount = intervalSeconds / 3600;
  } else if (intervalSeconds / 60 >= 1) {
    unit = "min";
    amount = intervalSeconds / 60;
  }
  text += Pair("time", start) + "," + Pair("text", std::string("IntervalType:") + unit) + "," +
          Pair("int", "Interval:" + std::to_string(amount)) + "\r\n";

  if (values.values) {
    const std::vector<float>& v = *values.values;
    // Comparing the distance from firstIndex with count avoids a sum that could wrap; firstIndex 2
    // and count 3 give samples 2, 3 and 4. A shorter series ends the loop earlier.
    for (size_t i = values.firstIndex; i < v.size() && i - values.firstIndex < values.count; ++i) {
      const bool missing = values.useStatus && values.statuses && i < values.statuses->size() &&
                           ((*values.statuses)[i] & 0x3) != 0;
      // A missing sample still gets its empty line, because the value lines carry no time and a
      // sample is placed by its position alone.
      if (!missing) text += Fixed3(v[i]);
      text += "\r\n";
    }
  }
  return text;
}

int WriteHostPointFile(const std::string& path, char signalStatus, const HostPointValues& values, int64_t startTime,
                       int64_t intervalSeconds, const std::string& siteName, const std::string& deviceNumber,
                       bool unitFlag, int pointNumber, const std::string* description, const std::string* assetReference,
                       const ByteRecord* record) {
  ByteRecord setup;
  const ByteRecord* setupPtr = nullptr;
  if (record && TypeHasPowerWindows(record->U8(lrec::kTypeCode))) {
    InitLoggerSetupRecord(setup);
    ReadLoggerSetupFile(setup, record->Text(lrec::kIdentity, lrec::kIdentityWidth), nullptr,
                        record->U8(lrec::kTypeCode));
    setupPtr = &setup;
  }
  const std::string text = BuildHostPointText(signalStatus, values, startTime, intervalSeconds, siteName, deviceNumber,
                                              unitFlag, pointNumber, description, assetReference, record, setupPtr);
  return PublishFile(FolderPart(path), NamePart(path), text, false) == PublishResult::kWritten ? 1 : 0;
}

}  // namespace dh
