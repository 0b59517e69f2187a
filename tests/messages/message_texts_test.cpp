// Alarm texts, the alarm-code tables and configuration replies.
#include "messages/message_texts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace dh {
namespace {

// The hexadecimal block of an alarm: byte 0 unused, identity, channel, code, minute, hour,
// day, month, year, value (little-endian), flags and a last byte: 19 in all.
std::string AlarmBlock(const char* id, int channel, int code, int flags, int value = 0x1234) {
  // The block comes to 1 + 7 + 11 = 19 bytes, or 38 digits, with the channel at byte 8, the code
  // at 9 and the flags at 17. The id must have at least seven characters.
  std::vector<int> b = {0};
  for (int i = 0; i < 7; ++i) b.push_back(id[i]);
  // The default value 0x1234 goes out as 34 12, and the fixed time is 14:30 on 9 March 24.
  for (int v : {channel, code, 30, 14, 9, 3, 24, value & 0xFF, value >> 8, flags, 0}) b.push_back(v);
  std::string hex;
  char two[3];
  for (int v : b) {
    std::snprintf(two, sizeof two, "%02X", v & 0xFF);
    hex += two;
  }
  return hex;
}

TEST(AlarmTables, SingleAndPairTables) {
  struct Row {
    int code, channel, single, pair;
  };
  // Only the pair table looks at the channel: code 4 gives 8 on channel 5, 10 on channel 6 and 0
  // on channel 2, while the single table gives 2 for all three. Codes 0 and 99 give 0 in both.
  const std::vector<Row> rows = {
      {1, 16, 6, 37}, {4, 5, 2, 8},   {4, 6, 2, 10},  {4, 2, 2, 0},   {5, 7, 3, 11},  {10, 8, 28, 12},
      {16, 7, 34, 59}, {17, 16, 0, 62}, {18, 16, 0, 63}, {26, 16, 0, 71}, {27, 16, 0, 0}, {24, 1, 35, 0},
      {25, 16, 36, 70}, {0, 0, 0, 0},   {99, 7, 0, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MapAlarmCode(r.code), r.single) << r.code;
    EXPECT_EQ(MapAlarmCodePair(r.code, r.channel), r.pair) << r.code << "/" << r.channel;
  }
}

TEST(AlarmText, BlockBetweenTheLastTwoQuotes) {
  struct Row {
    const char* what;
    std::string text;
    int result;
    int type;
    int channelIndex;
  };
  const std::string b6 = AlarmBlock("ABC1234", 6, 4, 0), b2 = AlarmBlock("ABC1234", 2, 4, 0);
  // Code 4 shows which table was used: on channel 6 the pair table gives 10 and the single one 2.
  // When flag bit 0x80 is set, bit 0x01 chooses the table in place of the channel, so 0x81 on
  // channel 2 gives the pair table's 0. Bit 0x02 adds 0x80 to the type. Channels run from 1 to 64,
  // and the index is one less.
  const std::vector<Row> rows = {
      {"pair table from channel 5", "12:05 HIGH \"" + b6 + "\"", 1, 10, 5},
      {"single table below channel 5", "12:05 \"" + b2 + "\"", 1, 2, 1},
      {"flag 0x81 asks for the pair table", "\"" + AlarmBlock("ABC1234", 2, 4, 0x81) + "\"", 1, 0, 1},
      {"flag 0x80 asks for the single table", "\"" + AlarmBlock("ABC1234", 6, 4, 0x80) + "\"", 1, 2, 5},
      {"flag bit 1 marks the type", "\"" + AlarmBlock("ABC1234", 6, 4, 0x02) + "\"", 1, 10 | 0x80, 5},
      {"&QUOT; for both quotes", "12:05 &QUOT;" + b6 + "&QUOT;", 1, 10, 5},
      {"&quot; in lower case", "&quot;" + b6 + "&quot;", 1, 10, 5},
      {"the last two quotes", "\"x\" \"" + b6 + "\" tail", 1, 10, 5},
      {"37 digits", "\"" + b6.substr(0, 37) + "\"", 0, 0, 0},
      {"one quote", "\"" + b6, 0, 0, 0},
      {"channel 0", "\"" + AlarmBlock("ABC1234", 0, 4, 0) + "\"", 0, 0, 0},
      {"channel 65", "\"" + AlarmBlock("ABC1234", 65, 4, 0) + "\"", 0, 0, 0},
      {"channel 64", "\"" + AlarmBlock("ABC1234", 64, 4, 0) + "\"", 1, 0, 63},
  };
  for (const Row& r : rows) {
    LoggerAlarm a;
    EXPECT_EQ(DecodeAlarmHexBlock(r.text, a), r.result) << r.what;
    if (r.result != 1) continue;
    EXPECT_EQ(a.type, r.type) << r.what;
    EXPECT_EQ(a.channelIndex, r.channelIndex) << r.what;
    EXPECT_STREQ(a.identity.data(), "ABC1234") << r.what;
    EXPECT_EQ(a.value, 0x1234) << r.what;
    // The order is second, minute, hour, day, month, year. The block holds no second, so that
    // place is 0.
    EXPECT_EQ(a.time, (PackedTime{0, 30, 14, 9, 3, 24})) << r.what;
  }
}

TEST(AlarmText, LeadingTimeReplacesTheBlocksOnlyWhenItIsOne) {
  const std::string block = "\"" + AlarmBlock("ABC1234", 6, 4, 0) + "\"";
  struct Row {
    std::string text;
    int hour, minute;
  };
  // Only two digits, a colon and two digits count as a time. Anything else leaves the block's
  // 14:30 in place, and the text is still accepted.
  for (const Row& r : {Row{"07:45 " + block, 7, 45}, Row{"7:45 " + block, 14, 30}, Row{"07-45 " + block, 14, 30},
                       Row{"0a:45 " + block, 14, 30}, Row{block, 14, 30}}) {
    LoggerAlarm a;
    ASSERT_EQ(ParseLoggerAlarmText(r.text, a), 1) << r.text;
    EXPECT_EQ(a.time[2], r.hour) << r.text;
    EXPECT_EQ(a.time[1], r.minute) << r.text;
  }
  LoggerAlarm a;
  // A valid time does not make up for a missing block.
  EXPECT_EQ(ParseLoggerAlarmText("07:45 no block", a), 0);
}

// A 145-character reply: first line "CONFIG", the identity at 53, "SNO " from 104 and
// "DOM " from 115.
std::string Reply() {
  std::string t(145, 'x');
  t.replace(0, 8, "CONFIG 1");
  t[8] = '\r';
  t.replace(53, 8, "AB-12 34");
  t[103] = '\r';
  t.replace(104, 6, "SNO 77");
  t[114] = '\r';
  t.replace(115, 6, "Dom 12");
  t[121] = '\r';
  return t;
}

TEST(ConfigReply, TheThreeLinesAndTheIdentity) {
  std::array<char, kConfigReplyLength> reply{};
  const std::string ok = Reply();
  ASSERT_EQ(ParseConfigReply(reinterpret_cast<const uint8_t*>(ok.data()), int(ok.size()), reply), 1);
  // The dash and the space become underscores, and the capitals stay, unlike those in the tested
  // lines.
  EXPECT_EQ(ConfigReplyIdentity(reply), "AB_12_34");
  EXPECT_EQ(std::string(reply.data(), 8), "config 1") << "the tested lines stay lower-cased";
  // The carriage return comes back as a terminator, so the first line can be read as a C string.
  EXPECT_EQ(reply[8], '\0');

  struct Row {
    const char* what;
    std::string text;
  };
  std::string noConfig = ok, noSno = ok, noDom = ok, shorter = ok.substr(0, 144);
  noConfig.replace(0, 6, "CONFIX");
  noSno.replace(104, 4, "SNOX");
  // 103 + 12 is 115, the place where "Dom " has to begin. A carriage return there leaves that line
  // empty and moves the text to 116.
  noDom[103 + 12] = '\r';  // "dom " pushed to the next line
  noDom.replace(116, 5, "Dom 1");
  for (const Row& r : {Row{"no config", noConfig}, Row{"no sno", noSno}, Row{"dom on another line", noDom},
                       Row{"144 characters", shorter}}) {
    EXPECT_EQ(ParseConfigReply(reinterpret_cast<const uint8_t*>(r.text.data()), int(r.text.size()), reply), 0)
        << r.what;
  }
}

}  // namespace
}  // namespace dh
