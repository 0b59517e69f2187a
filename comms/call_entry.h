// The call-list entry: one call the station can make. The scheduler keeps entries in its
// lists and lends one to a comms channel for the length of a call; the channel fills the
// comms work fields while the call runs (archive series, download records, result).
// A plain value type: copying an entry copies every text and block it holds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dh {

// Job types (what an entry is for).
enum JobType : uint8_t {
  kJobLoggerCall = 0,
  kJobForcedCall = 1,
  kJobHandheldTransfer = 2,
  kJobIncomingCall = 3,  // made and owned by the channel the logger called
  kJobOutstationCall = 4,
  kJobOutstationCallNow = 5,
  kJobPeriodDownload = 6,
  kJobRadioLinkTransfer = 7,
  kJobSmsService = 8,
  kJobSmsServiceNow = 9,
  kJobSendSmsText = 10,
  kJobDeleteSms = 11,
  kJobSendBinarySms = 12,
  kJobRangeCall = 13,
  kJobRangePeriodDownload = 14,
  kJobLongMessageService = 15,
  kJobFtpSmsFetch = 16,
  kJobSmsServiceFtpUpload = 17,
  kJobGprsFtpFetch = 18,
  kJobDataServerFetch = 19,
  kJobSmsServiceDataServerPost = 20,
  kJobFolderImport = 21,
};

// Call types: how the logger is woken before it is dialled.
enum CallType : uint8_t {
  kCallPlainDial = 0,
  kCallWakeByRinging = 1,  // ring the second number first
  kCallWakeByPaging = 2,   // send a paging message to the second number first
};

constexpr int kChannelCount = 64;
// The model code that says "use the second model byte".
constexpr uint8_t kModelUseSubModel = 147;

// What one call downloaded of one channel (written to the daily download log).
struct ChannelSlot {
  int32_t FirstTime = 0;       // program seconds of the first downloaded sample
  int32_t SampleInterval = 0;  // seconds
  int32_t SampleCount = 0;
  uint8_t ChannelKind = 0;     // the archive letter the samples went to
  bool operator==(const ChannelSlot&) const = default;
};

struct CallEntry {
  // ---- who and how to call -------------------------------------------------------------
  std::string LoggerId;         // logger identity, or a job's id text ("SMS TEXT", "KLT 2")
  std::string LoggerName;
  std::string LoggerFolder;     // the logger's own folder (setup file, archives)
  std::string TelephoneNumber;  // dialled by code 0; the PAD address of code 21
  std::string SmsNumber;        // GSM destination of the SMS codes
  uint8_t DialOption = 0;
  std::string DataNumber;
  // The line's frame setting for the call; the channel passes it on as the line's CR mode.
  uint8_t FrameType = 1;
  uint8_t ModelCode = 1;
  uint8_t SubModelCode = 0;     // used when ModelCode is 147
  int32_t BaudRate = 9600;
  int8_t PinnedPort = -1;       // port slot that must run the entry; negative: any

  // ---- schedule state (16 bytes in the schedule-state file, in this order) -------------
  int8_t RetryCount = 0;
  uint8_t ScheduleSpare = 0;
  int32_t LastCallTime = 0;      // start of the last call
  int32_t LastGoodCallTime = 0;  // zeroed before a result record is reported
  int16_t ResultCode = 0;        // 0 success; the first non-zero code of a call stays
  int32_t DueTime = 0;

  int32_t SiteIndex = 0;
  int32_t CallInClass = 0;
  int32_t DailyCallInExpected = 0;
  // Identity of the first logger identified in the session; none until one has.
  std::optional<std::string> FirstLoggerId;
  uint8_t PortType = 1;
  int32_t PortAvailable = 0;
  int32_t Interval = 86400;
  int32_t BaseTime = 0;

  // ---- comms work fields (maintained by the channel during a call) ---------------------
  uint8_t FullDownload = 0;         // 1: the next download starts a new archive series
  uint16_t ArchiveNumber = 0;       // the 4-digit number in the channel file names
  uint16_t FoundArchiveNumber = 0;  // highest archive number found on disk
  std::array<uint8_t, kChannelCount> ChannelPresent{};
  int32_t DownloadMark = -1;        // start of the archive series, -1 unknown
  int32_t LoggingInterval = -1;     // seconds, -1 unknown
  std::array<int32_t, kChannelCount> ChannelLatestTime{};  // samples stored per channel
  int32_t LatestDataTime = 0;       // their total: samples already fetched of the cycle

  uint8_t JobType = kJobLoggerCall;
  uint8_t CallStarted = 0;
  int32_t RequestedPeriod = 0;      // jobs 6 and 14: seconds of data wanted
  std::string SmsText;              // job 10
  std::vector<uint8_t> SmsBinary;   // job 12
  std::vector<uint8_t> SmsBinaryTemplate;
  int32_t InternationalNumber = 0;  // non-zero: type of address 145, else 129
  int32_t SmsBinaryLength = 0;
  int32_t NewestHeldTime = 0;
  int32_t RangeEnd = 0;
  int16_t Priority = 0;
  int32_t ScheduledCalling = 1;
  uint8_t DataType = 0;
  std::array<ChannelSlot, kChannelCount> ChannelSlots{};
  int32_t BlockStartTime = 0;       // time of the first sample to be fetched
  uint8_t FileTypeLetter = 'A';     // 'S' selects the 'S' archives, anything else 'A'

  // ---- the call itself ------------------------------------------------------------------
  std::string SecondNumber;         // wake-up number (call type 1), pager id (call type 2)
  uint8_t CallType = kCallPlainDial;
  int32_t CallStartTime = 0;
  int32_t FirstDownloadedTime = 0;  // time of the first downloaded sample
};

// Every field back to its default: 9,600 bit/s, port type 1, a daily interval, any port,
// scheduled, archive letter 'A', series start and logging interval unknown, no download
// records, no result.
void InitEntry(CallEntry& entry);

// Zeroes the 64 download records.
void ClearChannelSlots(CallEntry& entry);

// The logger's setup file: "R<identity>.rdo" in the entry's folder.
std::string GetRdoFilePath(const CallEntry& entry);

// The setup file's companion: the last three characters become "HHH", in place.
// A name shorter than three characters is left as it is.
std::string& MakeHourFileName(std::string& name);

}  // namespace dh
