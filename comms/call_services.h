// What the comms side asks of the shell during a call: the installation's call error file
// and the main window's count of pending errors. The shell implements both; the channel
// only holds references to them.
#pragma once

#include <cstdint>

#include "comms/call_entry.h"

namespace dh {

// The details of one error record besides the entry's identity and result code.
struct ErrorArgs {
  float value = 0;          // alarm value; 0 otherwise
  int32_t valueTime = 0;    // program seconds of the value; 0 when none
  int16_t channel = 0;      // 0-based channel index; 0 when none
  int16_t unitId = 0;       // the channel's unit id from the logger record; 0 when none
  bool forward = true;      // forward the record to the logger's alarm contacts
};

class IErrorFile {
 public:
  virtual ~IErrorFile() = default;
  // Adds or updates the record of the entry's result code for its logger (nothing for
  // result 0). 1 when a current error was newly recorded: the caller raises its pending
  // count; any other value otherwise.
  virtual int AddError(const CallEntry& record, int portSlot, const ErrorArgs& args) = 0;

  // AddError for a code that is not the entry's result: the record is written from a copy
  // of the entry carrying the code, so the entry itself never changes.
  int AddErrorAs(int code, const CallEntry& entry, int portSlot, const ErrorArgs& args) {
    CallEntry copy = entry;
    copy.ResultCode = int16_t(code);
    return AddError(copy, portSlot, args);
  }
};

// The main window's count of pending errors.
class IPendingCount {
 public:
  virtual ~IPendingCount() = default;
  // Adds 1 and redraws the count.
  virtual void IncrementPendingCount() = 0;
};

}  // namespace dh
