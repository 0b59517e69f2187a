// The logger-type table, sensor channels, baud codes, list images, the picker values and
// the telemetry map.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "core/logger_types.h"
#include "core/dialog_helpers.h"
#include "core/telemetry_map.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh {
namespace {

// Rows typed from the table as written down for the system.
TEST(LoggerTypes, SpotChecks) {
  // Rows are addressed by position here, so a row put in or moved above these breaks the test even
  // if its contents are right. Row 0 must keep code 255, since the lookup of an unknown code falls
  // back to it.
  const LoggerType* t = LoggerTypeTable();
  EXPECT_EQ(t[0].code, 255);
  EXPECT_EQ(t[0].textNumber, 722);
  EXPECT_EQ(t[67].code, 168);
  EXPECT_EQ(t[67].channelCount, 16);

  struct Row {
    // In the rows below, all is the OR of the ten channel masks: for code 1 the masks 43, 41, 45
    // and 33 together give 47.
    int row, code, text, channels, family, all;
    // One entry per channel, one bit per sensor choice. In these rows a channel's preferred bits
    // are always among its mask bits, as with 18 (16 + 2) inside 179 for code 12.
    uint16_t masks[10];
    uint16_t preferred[10];
  } rows[] = {
      {0, 255, 722, 2, 24, 63, {0, 0, 0, 4, 59, 0, 0, 0, 0, 0}, {0, 0, 0, 4, 59, 0, 0, 0, 0, 0}},
      {12, 1, 22, 2, 3, 47, {43, 41, 43, 45, 43, 41, 33, 33, 33, 33}, {2, 0, 0, 4, 41, 0, 0, 0, 0, 0}},
      {22, 12, 752, 4, 19, 179, {161, 161, 161, 161, 179, 179, 161, 161, 161, 161}, {0, 0, 0, 0, 18, 161, 0, 0, 0, 0}},
      {34, 10, 750, 16, 7, 99, {33, 33, 99, 33, 35, 35, 33, 33, 33, 33}, {0, 0, 66, 0, 0, 33, 0, 0, 0, 0}},
      {36, 71, 743, 1, 5, 1, {0, 0, 0, 0, 1, 0, 1, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
      {47, 64, 652, 2, 13, 39, {0, 0, 0, 39, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 39, 0, 0, 0, 0, 0, 0}},
      {57, 113, 33, 16, 17, 35, {35, 35, 35, 35, 35, 35, 35, 35, 33, 33}, {0, 0, 0, 0, 35, 0, 0, 0, 0, 0}},
      {59, 160, 770, 2, 29, 128, {128, 128, 128, 128, 128, 128, 128, 128, 128, 128}, {0, 0, 0, 0, 0, 128, 0, 0, 0, 0}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    const LoggerType& row = t[r.row];
    EXPECT_EQ(row.code, r.code);
    EXPECT_EQ(row.textNumber, r.text);
    EXPECT_EQ(row.channelCount, r.channels);
    EXPECT_EQ(row.family, r.family);
    EXPECT_EQ(row.allKinds, r.all);
    for (int c = 0; c < 10; ++c) {
      EXPECT_EQ(row.channelMask[c], r.masks[c]) << c;
      EXPECT_EQ(row.preferredMask[c], r.preferred[c]) << c;
    }
    // The stored form puts them at their byte offsets.
    const auto b = row.ToBytes();
    EXPECT_EQ(b[0], r.code);
    EXPECT_EQ(GetU16(&b[2]), r.text);
    EXPECT_EQ(b[4], r.channels);
    EXPECT_EQ(b[5], r.family);
    EXPECT_EQ(GetU16(&b[6]), r.all);
    // The two mask arrays lie back to back as 16-bit values from bytes 8 and 28, so channel 9 sits
    // 18 bytes into each.
    EXPECT_EQ(GetU16(&b[8 + 18]), r.masks[9]);
    EXPECT_EQ(GetU16(&b[28 + 18]), r.preferred[9]);
  }

  // Every family is in range and every code appears once.
  std::set<int> codes;
  for (int i = 0; i < kLoggerTypeCount; ++i) {
    EXPECT_LE(t[i].family, 30);
    // insert() reports false for a code already in the set. A repeated code would make a lookup by
    // code ambiguous.
    EXPECT_TRUE(codes.insert(t[i].code).second) << int(t[i].code);
  }
}

// Codes that match no row, negative ones too, give row 0 and never a null pointer.
TEST(LoggerTypes, FindLoggerTypeAndImages) {
  EXPECT_EQ(FindLoggerType(200), LoggerTypeTable());
  EXPECT_EQ(FindLoggerType(-5), LoggerTypeTable());
  EXPECT_EQ(FindLoggerType(113)->textNumber, 33);
  EXPECT_EQ(FindLoggerType(255), LoggerTypeTable());
  struct Case {
    int code;
    bool connected;
    int image;
  } cases[] = {
      {200, true, 67}, {200, false, 67}, {255, false, 67}, {49, true, 5},  {49, false, 32},
      {1, true, 0},    {1, false, 35},   {73, true, 23},   {160, false, 105}, {60, true, 69},
      {72, false, 147}, {70, true, 144}, {68, false, 135},
  };
  // The connected and unconnected images are not a fixed step apart (5 and 32 for type 49, 0 and
  // 35 for type 1), so neither can be worked out from the other.
  for (const auto& c : cases) EXPECT_EQ(LoggerTypeImageIndex(c.code, c.connected), c.image) << c.code;
}

// The kind is first turned into a mask bit. The given channel stays if its mask has that bit;
// otherwise the last channel preferring the bit is taken, and with none the channel comes back
// unchanged. For type 1 the alternative of kind 0 is bit 8: channel 0 has mask 43 (32 + 8 + 2 + 1)
// and stays, while channel 6 has 33 (32 + 1), so channel 4 with preferred mask 41 (32 + 8 + 1) is
// chosen.
TEST(LoggerTypes, FindChannelForSensor) {
  struct Case {
    const char* what;
    int channel, type, kind;
    bool alternative;
    int expected;
    uint16_t mask;
  } cases[] = {
      {"given channel takes the kind", 2, 49, 0, false, 2, 2},
      {"given channel lacks it: last preferred", 0, 49, 2, false, 3, 4},
      {"kind 0 alternative bit 8", 0, 1, 0, true, 0, 8},
      {"alternative not on channel 6: preferred", 6, 1, 0, true, 4, 8},
      {"no preferred channel: unchanged", 0, 73, 2, false, 0, 4},
      {"no preferred channel, -1 stays", -1, 53, 3, false, -1, 16},
      {"out of range channel uses preferred", 12, 49, 4, false, 4, 32},
      {"unknown kind is bit 1", 9, 160, 42, false, 9, 1},
      {"kind 6 on type 12", 0, 12, 6, false, 0, 128},
      {"kind 7 only on channel 8 of type 73", 0, 73, 7, false, 8, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so the check below shows that the mask is written even when the
    // channel comes back unchanged.
    uint16_t mask = 0;
    EXPECT_EQ(FindChannelForSensor(c.channel, &mask, c.type, c.kind, c.alternative), c.expected);
    EXPECT_EQ(mask, c.mask);
  }
}

// Codes 0 to 9 have their own rates; 10 and anything else outside that range fall back to 300, the
// rate of code 0.
TEST(LoggerTypes, BaudCodes) {
  const int rates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 300};
  for (int code = 0; code <= 10; ++code) EXPECT_EQ(BaudCodeToRate(code), rates[code]) << code;
  EXPECT_EQ(BaudCodeToRate(-1), 300);
  EXPECT_EQ(BaudCodeToRate(255), 300);
}

TEST(DialogHelpers, PickerValues) {
  // Zero is moved on by ten days: 11 January 1970, midnight.
  PickerDateTime v = PickerFromSeconds(0);
  EXPECT_EQ(v.year, 1970);
  EXPECT_EQ(v.month, 1);
  EXPECT_EQ(v.day, 11);
  EXPECT_EQ(v.hour + v.minute + v.second, 0);
  // This is exactly ten days (10 * 86400), already 11 January. Only zero is moved; shifting this
  // value as well would give day 21.
  v = PickerFromSeconds(864000);  // not moved
  EXPECT_EQ(v.day, 11);
  v = PickerFromSeconds(1700000000);  // 2023-11-14 22:13:20
  EXPECT_EQ(v.year, 2023);
  EXPECT_EQ(v.month, 11);
  EXPECT_EQ(v.day, 14);
  EXPECT_EQ(v.hour, 22);
  EXPECT_EQ(v.minute, 13);
  EXPECT_EQ(v.second, 20);

  struct Case {
    // Byte order is second, minute, hour, day, month, two-digit year. Years 70 and 99 are read as
    // 19xx, 5 and 49 as 20xx.
    uint8_t in[6];
    uint8_t out[6];
    int year, month, day;
  } cases[] = {
      {{5, 4, 3, 2, 1, 60}, {5, 4, 3, 1, 1, 60}, 2000, 1, 1},     // 1960: outside
      {{0, 0, 0, 0, 13, 5}, {0, 0, 0, 1, 1, 5}, 2005, 1, 1},      // day 0, month 13
      {{0, 0, 0, 31, 12, 99}, {0, 0, 0, 31, 12, 99}, 1999, 12, 31},
      {{0, 0, 0, 32, 0, 49}, {0, 0, 0, 1, 1, 49}, 2049, 1, 1},
      {{0, 0, 0, 15, 6, 70}, {0, 0, 0, 15, 6, 70}, 1970, 6, 15},
  };
  // The correction works in place, hence the copy. It resets a bad day or month to 1 but leaves
  // the year byte alone: for 60 the packed byte stays 60 while the picker gets 1 January 2000.
  for (const auto& c : cases) {
    uint8_t p[6];
    std::memcpy(p, c.in, 6);
    const PickerDateTime r = CorrectPackedForPicker(p);
    EXPECT_EQ(std::memcmp(p, c.out, 6), 0) << int(c.in[5]);
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.month, c.month);
    EXPECT_EQ(r.day, c.day);
  }
  // The seconds byte's flag bit is not part of the time.
  uint8_t flagged[6] = {0x80 | 30, 1, 2, 3, 4, 20};
  EXPECT_EQ(CorrectPackedForPicker(flagged).second, 30);

  // The year may be given in full or counted from 1900 (119 + 1900 = 2019). The result is a whole
  // multiple of 86400, so it carries no time zone or daylight saving shift.
  EXPECT_EQ(PickerDayStart(2019, 3, 31), PickerDayStart(119, 3, 31));
  EXPECT_EQ(PickerDayStart(2019, 3, 31) % 86400, 0);
  EXPECT_EQ(PickerSecondsOfDay(1, 2, 3), 3723);

  const auto& entries = OptionChecklistEntries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].textNumber, 645);
  EXPECT_EQ(entries[3].bit, 8);
  // The first argument is the entry's bit value, not its index: 0x0D is 8 + 4 + 1, so 4 is set and
  // 2 is not.
  EXPECT_TRUE(ChecklistEntryChecked(4, 0x0D));
  EXPECT_FALSE(ChecklistEntryChecked(2, 0x0D));
}

// Gives each test its own program folder with an empty telemap subfolder, so a test that writes no
// map sees a missing file.
class TelemetryMapTest : public ::testing::Test {
 protected:
  TelemetryMapTest() : scope_(ctx_) {
    ctx_.programFolder = dir_.path();
    std::filesystem::create_directories(dir_ / "telemap");
  }
  // The map name "north" passed to the loader stands for this file, telemap/north.tel under the
  // program folder.
  void WriteMap(const std::string& text) { test::WriteFileBytes(dir_ / "telemap/north.tel", text); }
  test::TempDir dir_;
  // Must stay declared before scope_, which is constructed from it; members are built in this
  // order and destroyed in reverse.
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(TelemetryMapTest, LoadsAndFindsEntries) {
  WriteMap("A123B45 0123456789\r\n"
           "lonely\r\n"
           "C999X01   +44 20 7946  extra words\r\n"
           "A123B45 555\r\n"
           "\r\n"
           "D000001 ATZ;ATD911\r\n"
           "E000001 12345678901234567890123456789012345678901234567890\r\n"
           "F0000010123456789012 42\r\n"
           "G000001 0777\r\n");
  auto map = LoadTelemetryMap(dir_.path(), "north");
  ASSERT_NE(map, nullptr);
  EXPECT_STREQ(FindTelemetryMapEntry(map.get(), "A123B45"), "0123456789");  // the first wins
  EXPECT_STREQ(FindTelemetryMapEntry(map.get(), "C999X01"), "+44");         // two words used
  EXPECT_EQ(FindTelemetryMapEntry(map.get(), "lonely"), nullptr);
  EXPECT_EQ(FindTelemetryMapEntry(map.get(), "a123b45"), nullptr);  // case counts
  // Not dialable, too long to be a number or an identity: not used.
  EXPECT_EQ(FindTelemetryMapEntry(map.get(), "D000001"), nullptr);
  EXPECT_EQ(FindTelemetryMapEntry(map.get(), "E000001"), nullptr);
  EXPECT_STREQ(FindTelemetryMapEntry(map.get(), "G000001"), "0777");
  // The repeated A123B45 line is kept as an entry of its own, which makes four with C999X01 and
  // G000001; it is the search that stops at the first match.
  EXPECT_EQ(map->entries.size(), 4u);
  FreeTelemetryMap(map);
  // Freeing also clears the caller's pointer, and a search through a null map simply finds
  // nothing, so callers can look up without checking that a map was loaded.
  EXPECT_EQ(map, nullptr);
  EXPECT_EQ(FindTelemetryMapEntry(nullptr, "A123B45"), nullptr);
}

TEST_F(TelemetryMapTest, MissingOrUselessMapGivesNoMap) {
  EXPECT_EQ(LoadTelemetryMap(dir_.path(), "north"), nullptr);
  // A lone word and a blank line yield no entry, and a file without entries gives the same null
  // result as a missing one.
  WriteMap("one\r\n\r\n");
  EXPECT_EQ(LoadTelemetryMap(dir_.path(), "north"), nullptr);
}

}  // namespace
}  // namespace dh
