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

}  // namespace dh::test
