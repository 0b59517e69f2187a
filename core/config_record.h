// The configuration record: one fixed layout of 84,604 bytes that the configuration file
// stores field by field (tag 64, sub = field id). Every field lies at a fixed position and
// all numbers in it are little-endian; code reads it through the ByteRecord accessors at
// FieldPos(id) + offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"

namespace dh {

constexpr size_t kConfigRecordSize = 84604;
constexpr uint8_t kConfigTag = 64;

// One field of the record: its id in the file, first byte, element size and count.
struct ConfigField {
  uint8_t id;
  uint32_t pos;
  uint32_t size;   // element size
  uint32_t count;  // elements; the block payload is size * count bytes
  constexpr uint32_t Bytes() const { return size * count; }
};

// Export slots: 36 slots of 334 bytes from position 2726, one field id each.
constexpr size_t kExportSlotBase = 2726;
constexpr size_t kExportSlotSize = 334;
constexpr int kExportSlotCount = 36;
constexpr std::array<uint8_t, kExportSlotCount> kExportSlotIds = {
    69, 82,  70,  83,  71,  72,  74,  73,  84,  77,  85,  88,  89,  78,  79,  86,  80,  87,
    75, 76,  92,  100, 101, 106, 113, 115, 116, 117, 118, 120, 121, 122, 123, 125, 128, 131};
constexpr size_t ExportSlotPos(int k) { return kExportSlotBase + kExportSlotSize * size_t(k); }

// Every field of the current layout, in record order.
constexpr std::array<ConfigField, 108> kConfigFields = {{
    {0, 0, 150, 1},       {1, 150, 2, 1},       {2, 152, 2, 1},       {46, 154, 2, 1},
    {36, 156, 96, 1},     {37, 252, 96, 1},     {38, 348, 1344, 1},   {47, 1692, 52, 1},
    {52, 1744, 2, 1},     {53, 1746, 2, 1},     {54, 1748, 2, 1},     {56, 1750, 2, 1},
    {57, 1752, 2, 1},     {58, 1754, 960, 1},   {66, 2714, 2, 1},     {67, 2716, 2, 1},
    {107, 2718, 2, 1},    {108, 2720, 2, 1},    {129, 2722, 2, 1},    {130, 2724, 2, 1},
    // export slots k = 0..35
    {69, 2726, 334, 1},   {82, 3060, 334, 1},   {70, 3394, 334, 1},   {83, 3728, 334, 1},
    {71, 4062, 334, 1},   {72, 4396, 334, 1},   {74, 4730, 334, 1},   {73, 5064, 334, 1},
    {84, 5398, 334, 1},   {77, 5732, 334, 1},   {85, 6066, 334, 1},   {88, 6400, 334, 1},
    {89, 6734, 334, 1},   {78, 7068, 334, 1},   {79, 7402, 334, 1},   {86, 7736, 334, 1},
    {80, 8070, 334, 1},   {87, 8404, 334, 1},   {75, 8738, 334, 1},   {76, 9072, 334, 1},
    {92, 9406, 334, 1},   {100, 9740, 334, 1},  {101, 10074, 334, 1}, {106, 10408, 334, 1},
    {113, 10742, 334, 1}, {115, 11076, 334, 1}, {116, 11410, 334, 1}, {117, 11744, 334, 1},
    {118, 12078, 334, 1}, {120, 12412, 334, 1}, {121, 12746, 334, 1}, {122, 13080, 334, 1},
    {123, 13414, 334, 1}, {125, 13748, 334, 1}, {128, 14082, 334, 1}, {131, 14416, 334, 1},
    // after the export slots
    {18, 14750, 54, 1},   {127, 14804, 50, 1},  {19, 14854, 1, 1},    {20, 14856, 192, 1},
    {23, 15048, 48, 1},   {21, 15096, 1, 1},    {22, 15097, 1, 20},   {26, 15118, 20, 1},
    {35, 15138, 522, 1},  {31, 15660, 11, 1},   {32, 15672, 4, 1},    {33, 15676, 1, 1},
    {34, 15678, 640, 1},  {39, 16318, 130, 1},  {40, 16448, 258, 1},  {42, 16706, 1280, 1},
    {43, 17986, 1280, 1}, {44, 19266, 2000, 1}, {50, 21266, 36, 1},   {49, 21302, 230, 1},
    {51, 21532, 2788, 1}, {55, 24320, 56, 1},   {59, 24376, 102, 1},  {61, 24478, 1, 1},
    {62, 24480, 2, 1},    {63, 24482, 701, 1},  {64, 25183, 24, 1},   {65, 25207, 2, 1},
    {68, 25210, 4854, 1}, {81, 30064, 16, 1},   {90, 30080, 21, 1},   {91, 30101, 992, 1},
    {93, 31093, 51, 1},   {94, 31144, 329, 1},  {95, 31473, 329, 1},  {96, 31802, 329, 1},
    {97, 32131, 1430, 1}, {98, 33561, 21, 1},   {99, 33582, 508, 1},  {102, 34090, 624, 1},
    {103, 34714, 57, 1},  {104, 34771, 62, 1},  {105, 34834, 12032, 1}, {109, 46866, 72, 1},
    {110, 46938, 756, 1}, {111, 47694, 476, 1}, {112, 48170, 1280, 1}, {114, 49450, 16096, 1},
    {119, 65546, 3952, 1}, {124, 69498, 14592, 1}, {126, 84090, 512, 1}, {132, 84602, 1, 1},
}};

// The field with this id; a compile-time error (or a null result at run time) for an id
// outside the current layout.
constexpr const ConfigField* FindConfigField(int id) {
  for (const ConfigField& f : kConfigFields)
    if (f.id == id) return &f;
  return nullptr;
}
constexpr size_t FieldPos(int id) { return FindConfigField(id)->pos; }
constexpr size_t FieldSize(int id) { return FindConfigField(id)->Bytes(); }

namespace config_layout_check {
constexpr bool FieldsInOrderAndInside() {
  size_t end = 0;
  for (const ConfigField& f : kConfigFields) {
    if (f.pos < end) return false;
    end = f.pos + f.Bytes();
  }
  return end == kConfigRecordSize - 1;  // the last byte belongs to no field
}
constexpr bool ExportSlotsMatch() {
  for (int k = 0; k < kExportSlotCount; ++k) {
    const ConfigField* f = FindConfigField(kExportSlotIds[size_t(k)]);
    if (!f || f->pos != ExportSlotPos(k) || f->Bytes() != kExportSlotSize) return false;
  }
  return true;
}
static_assert(FieldsInOrderAndInside(), "configuration fields overlap or do not fill the record");
static_assert(ExportSlotsMatch(), "export slot table out of step with the field table");
static_assert(ExportSlotPos(kExportSlotCount) == 14750);
}  // namespace config_layout_check

// Named places inside fields (offsets from the record start) used across the program.
namespace cfg {
constexpr size_t kDateOrder = 0;            // field 0 byte 0
constexpr size_t kDataFolder = 1;           // field 0 bytes 1..129
constexpr size_t kDataFolderWidth = 129;
constexpr size_t kZoneName = 130;           // "GMT"
constexpr size_t kVolumeUnit = 144;
constexpr size_t kPurgeErrors = 145;
constexpr size_t kPurgeAgeDays = 146;       // 16-bit
constexpr size_t kCallAttempts = 148;
constexpr size_t kPersianDisplay = 149;
constexpr size_t kPortTable = 156;          // field 36: 32 x {enabled, baud code, port type}
constexpr size_t kPortTable2 = 252;         // field 37
constexpr size_t kModemTable = 348;         // field 38: 32 x 42 bytes
constexpr size_t kModemEntrySize = 42;
constexpr size_t kModemInitText = 1;        // inside a modem entry: bytes 1..38, zero-terminated
constexpr size_t kModemInitWidth = 38;      // byte 39 on is the entry's flags
constexpr size_t kOwnSmsNumbers = 1754;     // field 58: 32 x 30 bytes, each zero-terminated
constexpr size_t kOwnSmsNumberWidth = 30;
constexpr size_t kSiteIdentity = 15097;     // field 22, 20 bytes
constexpr size_t kFixedDstOffset = 15672;   // field 32, signed 32-bit seconds
constexpr size_t kIdSpelling = 15676;       // field 33
constexpr size_t kLogonPath = 16448;        // field 40, 258 bytes
constexpr size_t kOptions50 = 21266;        // field 50
constexpr size_t kNoDstForTimeStamps = 21266 + 4;
constexpr size_t kMirror = 32131;           // field 97: switch, folder from byte 1
constexpr size_t kSite = 33582;             // field 99
constexpr size_t kDstBlock = 34090;         // field 102: byte 0 table switch
constexpr size_t kFtpSites = 34834;         // field 105: 32 x 376 bytes
constexpr size_t kFtpSiteSize = 376;
constexpr size_t kUnitsFolder = 46938;      // field 110
constexpr size_t kServers = 49450;          // field 114: 32 x 503 bytes
constexpr size_t kServerRecordSize = 503;
constexpr size_t kServerConnection = 303;   // inside a server record, 118 bytes
constexpr size_t kServerConnectionSize = 118;
constexpr size_t kDstTable = 65546;         // field 119: 141 x 28 bytes
constexpr size_t kDstEntrySize = 28;
constexpr int kDstEntryCount = 141;
constexpr int kPortSlots = 32;
}  // namespace cfg

// The record itself: bytes with bounds-checked accessors.
class ConfigRecord : public ByteRecord {
 public:
  ConfigRecord() : ByteRecord(kConfigRecordSize) {}
  uint8_t* Field(int id) {
    const ConfigField* f = FindConfigField(id);
    return f ? data() + f->pos : nullptr;
  }
  const uint8_t* Field(int id) const {
    const ConfigField* f = FindConfigField(id);
    return f ? data() + f->pos : nullptr;
  }
};

// Where a port slot's own SMS number lies, and its text (empty for a slot out of range).
constexpr size_t OwnSmsNumberPos(int slot) { return cfg::kOwnSmsNumbers + cfg::kOwnSmsNumberWidth * size_t(slot); }
inline std::string OwnSmsNumber(const ConfigRecord& r, int slot) {
  if (slot < 0 || slot >= cfg::kPortSlots) return std::string();
  return r.Text(OwnSmsNumberPos(slot), cfg::kOwnSmsNumberWidth);
}
static_assert(OwnSmsNumberPos(cfg::kPortSlots) == FieldPos(58) + FieldSize(58));

}  // namespace dh

namespace dh {

// Settings of the call list and the main frame that the field table gives no place of
// their own. They lie in option bytes that nothing read before (fields 26 and 35 begin
// with two each, field 126 is all option bytes) or at the field places the table names,
// and each reads as its default when its bytes are zero, so files written before them
// load unchanged.
namespace shellcfg {
// Outstation call entries 1 to 4 ("KLT %d"): switch (1 = on) and time of day (32-bit
// seconds after midnight).
constexpr size_t kOutstationSwitch[4] = {FieldPos(26) + 0, FieldPos(26) + 1, FieldPos(35) + 0, FieldPos(35) + 1};
constexpr size_t kOutstationTime[4] = {FieldPos(26) + 2, FieldPos(26) + 6, FieldPos(35) + 2, FieldPos(35) + 6};
constexpr size_t kOutstationRetries = FieldPos(26) + 10;   // byte, 3
constexpr size_t kOutstationSpacing = FieldPos(26) + 12;   // 32-bit seconds, 180
// Message entries may start this early (32-bit seconds, 300).
constexpr size_t kMessageLead = FieldPos(55) + 2;
// Seconds between the slots of the message port entries (32-bit, 300).
constexpr size_t kMessagePollInterval = FieldPos(55) + 6;
// 1: channel settings received in messages are applied to the logger's record.
constexpr size_t kApplyReceivedSettings = FieldPos(55) + 1;
// Run bytes, read into the main frame's run settings.
constexpr size_t kCallingOffAtStart = FieldPos(126) + 0;
constexpr size_t kUpdateLoggerTime = FieldPos(126) + 1;
constexpr size_t kNoAnswerIncoming = FieldPos(126) + 2;  // 0: answer incoming calls
constexpr size_t kDirectCalling = FieldPos(126) + 3;
constexpr size_t kNewestDataColumn = FieldPos(126) + 4;
constexpr size_t kNoHourlyReload = FieldPos(126) + 5;
// Window furniture.
constexpr size_t kModePaneText = FieldPos(126) + 6;  // 1: text 301 in status pane 3, else 459
constexpr size_t kHelpPanelShown = FieldPos(126) + 7;
constexpr size_t kShortSplash = FieldPos(126) + 8;
// The telemetry map: switch, and the map's name in the data folder's "telemap" folder.
constexpr size_t kTelemetryMapSwitch = FieldPos(126) + 9;
constexpr size_t kTelemetryMapName = FieldPos(126) + 10;
constexpr size_t kTelemetryMapNameWidth = 32;
static_assert(kTelemetryMapName + kTelemetryMapNameWidth <= FieldPos(126) + FieldSize(126));
static_assert(kMessagePollInterval + 4 <= FieldPos(55) + FieldSize(55));
static_assert(kOutstationTime[3] + 4 <= FieldPos(35) + 10);  // before the four path texts
}  // namespace shellcfg

inline bool AnswerIncomingCalls(const ConfigRecord& r) { return r.U8(shellcfg::kNoAnswerIncoming) == 0; }
inline bool OutstationOn(const ConfigRecord& r, int n) {
  return n >= 1 && n <= 4 && r.U8(shellcfg::kOutstationSwitch[n - 1]) != 0;
}
inline int32_t OutstationTimeOfDay(const ConfigRecord& r, int n) {
  return (n >= 1 && n <= 4) ? r.I32(shellcfg::kOutstationTime[n - 1]) : 0;
}

}  // namespace dh
