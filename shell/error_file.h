// The installation's call error file "AUTO<site>.ERR": one 46-byte record per logger and
// error code, updated in place, with a current flag that a later good call or the operator
// clears. The main window counts the current records for its pending pane; the Error
// Table lists and clears them. Every operation opens the file, holds LOCK_EX for its whole
// read-modify-write and closes it again, so a viewer editing the same file never
// interleaves with us.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comms/call_entry.h"
#include "comms/call_services.h"
#include "shell/main_frame.h"

namespace dh {

class COfficeNames;

// Record layout.
namespace errrec {
constexpr size_t kSize = 46;
constexpr size_t kDeleted = 0;       // 0 live, 1 free slot
constexpr size_t kCurrent = 1;       // 1 not yet cleared
constexpr size_t kPortSlot = 2;      // int16
constexpr size_t kPortType = 4;      // int8
constexpr size_t kSpare = 5;
constexpr size_t kBaudRate = 6;      // int32
constexpr size_t kIdentity = 10;     // 7 characters and a zero
constexpr size_t kIdentityWidth = 8;
constexpr size_t kSchedule = 18;     // the entry's 16 schedule-state bytes
constexpr size_t kLastCallTime = 20; // inside the schedule state
constexpr size_t kCode = 28;         // ResultCode inside the schedule state, int16
constexpr size_t kValue = 34;        // float
constexpr size_t kValueTime = 38;    // int32
constexpr size_t kChannel = 42;      // int16
constexpr size_t kUnitId = 44;       // int16; bit 15: no units
static_assert(kSchedule + 16 == kValue);
static_assert(kUnitId + 2 == kSize);
}  // namespace errrec

using ErrorRecord = std::array<uint8_t, errrec::kSize>;

// Field readers of a record.
inline int ErrorCodeOf(const ErrorRecord& r) { return int16_t(r[errrec::kCode] | (r[errrec::kCode + 1] << 8)); }
std::string ErrorIdentityOf(const ErrorRecord& r);
int32_t ErrorLastCallTimeOf(const ErrorRecord& r);

// "AUTO" + the site identity with every character that is not a letter or digit as '_'
// + ".ERR".
std::string ErrorFileName(const std::string& siteIdentity);

// Codes that a later good call deletes (the others it only marks cleared).
bool IsCommunicationError(int code);
// Codes of channel alarms that carry a value.
inline bool IsChannelAlarm(int code) { return code == 57 || code == 58 || code == 89; }

// The name shown beside a listed record. Nearly all are a logger's site name from the
// loggers' database, whose field is at most kInlineWidth bytes: those are held in place, so
// reading a file of thousands of records allocates and frees no name per record. A longer
// name (an FTP site's host and folder, a long language text) is held on the heap.
class ErrorNodeName {
 public:
  static constexpr size_t kInlineWidth = 51;

  ErrorNodeName() = default;
  ErrorNodeName(const ErrorNodeName& o) { Assign(o.View()); }
  ErrorNodeName& operator=(const ErrorNodeName& o) {
    if (this != &o) Assign(o.View());
    return *this;
  }
  ErrorNodeName(ErrorNodeName&& o) noexcept = default;
  ErrorNodeName& operator=(ErrorNodeName&& o) noexcept = default;
  ErrorNodeName& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }

  std::string_view View() const { return long_ ? std::string_view(*long_) : std::string_view(short_, size_); }
  const char* c_str() const { return long_ ? long_->c_str() : short_; }
  bool empty() const { return View().empty(); }

 private:
  void Assign(std::string_view s) {
    if (s.size() <= kInlineWidth) {
      long_.reset();
      s.copy(short_, s.size());
      short_[s.size()] = 0;
      size_ = uint8_t(s.size());
    } else {
      long_ = std::make_unique<std::string>(s);
      size_ = 0;
    }
  }

  std::unique_ptr<std::string> long_;
  uint8_t size_ = 0;
  char short_[kInlineWidth + 1] = {};
};

// One listed record (after Load).
struct ErrorNode {
  ErrorRecord record{};
  int64_t offset = 0;
  int modelCode = 1;
  ErrorNodeName name;
  bool hasName = false;
  int image = 0;
};

class CErrorFile : public IFrameErrorFile {
 public:
  CErrorFile(const std::string& siteIdentity, const std::string& folder, const COfficeNames* officeNames);
  ~CErrorFile() override = default;

  const std::string& Path() const { return path_; }

  // The channel's interface: always a current record.
  int AddError(const CallEntry& entry, int portSlot, const ErrorArgs& args) override {
    return AddError(entry, portSlot, args, true);
  }
  // Writes or updates the record of the entry's ResultCode (nothing for 0). 1 when a
  // current error was newly recorded, else 0.
  int AddError(const CallEntry& entry, int portSlot, const ErrorArgs& args, bool current);
  // After a good call: deletes or clears the logger's records; the number of current live
  // records left.
  long ClearLoggerErrors(const std::string& loggerId, int keepSameTime, int32_t callTime) override;
  // Current live records; deletes a file that holds no live record.
  long CountCurrent() override;
  // Marks records whose LastCallTime is at or before now - days x 86,400 deleted; the
  // current live records kept. Deletes the file when nothing live is left.
  long PurgeOld(int64_t now, int days) override;
  // Marks the record at the offset deleted when its bytes still equal the given ones.
  int ClearRecord(int64_t offset, const ErrorRecord& record);
  // The same for the records of many listed nodes (their offsets and bytes) under one lock
  // and one read of the file; the number marked.
  int ClearRecords(const std::vector<const ErrorNode*>& nodes);
  // Rebuilds the list; the number of current live records. The list is replaced whole at
  // the end, so the events let through while reading see the previous one intact.
  long Load();
  const std::vector<ErrorNode>& Nodes() const { return nodes_; }

  // Texts.
  static std::string GetCodeText(int code);
  static std::string GetDescription(const ErrorRecord& record);
  static std::string FormatErrorTime(int64_t time, int dateOrder);
  // "%f" when bit 15 of the unit id is set, else the value in the unit's display scale
  // and the unit's text. Never cut short.
  static std::string FormatErrorValue(float value, int unitId);

  // The call list that forwarded alarm texts are queued on as SMS jobs; none sends none.
  void SetAlarmCallList(CCallList* list) override { callList_ = list; }
  // Hands the record to the logger's alarm contacts: an alarm event file and an SMS each,
  // as the contact asks.
  void ForwardAlarm(const ErrorRecord& record);

 private:
  std::string folder_;
  std::string path_;
  const COfficeNames* officeNames_;
  std::vector<ErrorNode> nodes_;
  // The memory of the last whole read, used again by the next.
  std::vector<ErrorRecord> readBuffer_;
  CCallList* callList_ = nullptr;
};

}  // namespace dh
