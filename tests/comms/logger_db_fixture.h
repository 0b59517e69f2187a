// A logger known to the logger database of a data folder (made when missing): a fresh record
// with the identity, adjusted by `edit` before it is written.
#pragma once

#include <functional>
#include <string>

#include "core/logger_record.h"
#include "core/record_db.h"

namespace dh::test {

inline bool RegisterLogger(const std::string& dataFolder, const std::string& id,
                           const std::function<void(CLoggerRecord&)>& edit = {}, const std::string& name = "site") {
  InstallLoggerRecordUpgrader();
  CRecordDb db;
  db.OpenLoggerDb(dataFolder, false);
  db.Create(4, 3);
  CLoggerRecord r;
  InitLoggerRecord(r);
  r.SetText(1, 8, id);
  if (edit) edit(r);
  return db.WriteLoggerRecord(r.data(), id, name, true) == kRecordOk;
}

// High levels that any value breaks on channels 1 to `channels`: each checked sample raises
// its channel's high alarm.
inline void HighAlarmAtAnyValue(CLoggerRecord& r, int channels) {
  for (int c = 0; c < channels; ++c) {
    PutF32(&r.data()[lrec::kChannelValuesA + 4 * size_t(c)], -1e9f);
    r.data()[lrec::kChannelBytesB + size_t(c)] = 1;
    r.data()[lrec::kChannelBytesC + size_t(c)] = 0;
    r.data()[lrec::kDesc3Bytes + size_t(c)] = 0;
  }
}

}  // namespace dh::test
