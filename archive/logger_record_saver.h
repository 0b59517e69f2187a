// Saving a logger record with its side files: the logger folder, the schedule state file
// (so the call list picks up the change), the record itself, then the memo, setup and
// header files, the per-logger XML file, one host point file per listed channel, and the
// mirror copy for a standby installation.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

namespace dh {

// Where the saver's error boxes go; the window side shows them captioned "Error".
class IErrorBoxes {
 public:
  virtual ~IErrorBoxes() = default;
  virtual void ShowError(const std::string& text) = 0;
};

// Brings a logger's record and files up to date in the mirror folder.
class ILoggerMirror {
 public:
  virtual ~ILoggerMirror() = default;
  virtual void Run(const std::string& mirrorFolder, const std::string& identity) = 0;
};

// The text of the saver's error boxes.
constexpr int kSaveErrorText = 9999;
constexpr int kLoggerTypeWithoutReschedule = 48;
constexpr size_t kMemoHeaderSize = 132;
constexpr size_t kMemoLengthOffset = 128;
constexpr size_t kScheduleStateBytes = 16;

// Host point marks of a channel.
enum HostPointMark : char { kMarkNone = 0, kMarkDeleted = 'D', kMarkNew = 'N', kMarkUpdated = 'U' };
using HostPointMarks = std::array<char, 16>;

// The marks for a save: the previous record's listed channels 'D', then the new record's
// 'U' when already marked and 'N' otherwise; a record's list counts only with its switch
// on. List bytes outside 1..16 name no channel.
HostPointMarks MakeHostPointMarks(const ByteRecord* newRecord, const ByteRecord* previousRecord);

class CLoggerRecordSaver {
 public:
  // boxes and mirror may be null (no boxes shown, no mirror copy made).
  explicit CLoggerRecordSaver(IErrorBoxes* boxes, ILoggerMirror* mirror = nullptr)
      : boxes_(boxes), mirror_(mirror) {}

  // 1 when everything was saved, 0 when a check failed or the record could not be saved.
  // The record's reschedule flag and byte 12456 may be cleared in place.
  int SaveLoggerRecord(ByteRecord& record, const std::string* memo, const ByteRecord* setup, ByteRecord* header,
                       bool check, bool renewStamp);
  // The XML file and the host point files.
  void WriteSideFiles(const ByteRecord* newRecord, const ByteRecord* previousRecord);

 private:
  void ShowError(const std::string& text);
  void TouchScheduleState(const std::string& identity);

  IErrorBoxes* boxes_;
  ILoggerMirror* mirror_;
};

// Writes a memo file: 0 written, 255 not.
int WriteHeaderTextFile(const std::string& path, const std::string* text);

}  // namespace dh
