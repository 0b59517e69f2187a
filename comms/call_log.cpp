/*
 * Names a port slot's call log and writes a "Calling" line, with the logger's identity and the
 * call's start time, at the start of a log file in the program folder.
 */
#include "comms/call_log.h"

#include <cstdio>

#include "core/config.h"
#include "core/datetime.h"
#include "core/textfile.h"
#include "platform/context.h"

namespace dh {

std::string CallLogName(int portSlot) {
  char name[32];
  // Slots count from 0 and file names from 1: slot 0 gives "dialhom1.log". Any int fits the 32
  // bytes.
  std::snprintf(name, sizeof name, "dialhom%d.log", portSlot + 1);
  return name;
}

bool WriteCallLog(const std::string& fileName, const std::string& identity, int64_t startTime) {
  std::string time, date;
  FormatTimeHMS(startTime, time);
  FormatDateForDisplay(startTime, date, Config().GetRecord().U8(cfg::kDateOrder));
  const std::string line = "Calling '" + identity + "' - " + time + " " + date + "\r\n";
  CTextFile file;
  // Created when missing, never truncated, shared with whoever reads it.
  const unsigned flags = OpenFlag::kCreate | OpenFlag::kNoTruncate | OpenFlag::kReadWrite | OpenFlag::kBinary |
                         OpenFlag::kShareDenyNone;
  if (!file.Open(JoinPath(Ctx().programFolder, fileName), flags))
    return false;
  // A failed seek skips the write, but the file is still closed below.
  const bool ok = file.Seek(0, SEEK_SET) == 0 && file.Write(line.data(), line.size());
  file.Close();
  return ok;
}

}  // namespace dh
