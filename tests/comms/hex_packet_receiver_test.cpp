// Assembly of the ':' records loggers send by themselves: records typed by hand, fed whole,
// split and mixed with noise.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/hex_packet_receiver.h"

using namespace dh;
using Outcome = CHexPacketAssembler::Outcome;

namespace {

// 'G' announcement start: N 2, address F0 12, type 0, data 47 AA, sum 0B.
const std::string kG = ":02F0120047AA0B";
// An 'A' record (no packet letter): N 1, address 0000, type 0, data 41, sum BE.
const std::string kA = ":01000000" "41" "BE";
// An 'H' record: N 1, address 0010, type 0, data 48, sum A7.
const std::string kH = ":01001000" "48" "A7";

// A record with a correct sum for any data (for the long and typed cases).
std::string Record(const std::vector<uint8_t>& data, uint8_t type = 0) {
  static const char* hex = "0123456789ABCDEF";
  std::vector<uint8_t> bytes = {uint8_t(data.size()), 0x00, 0x00, type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  bytes.push_back(uint8_t(-sum));
  std::string s = ":";
  for (uint8_t b : bytes) s += {hex[b >> 4], hex[b & 15]};
  return s;
}

std::vector<CHexPacketAssembler::Event> Feed(CHexPacketAssembler& a, const std::string& text) {
  std::vector<CHexPacketAssembler::Event> events;
  a.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size(), events);
  return events;
}

}  // namespace

TEST(HexPacketAssembler, AnnouncementRecordCompletesAPacket) {
  CHexPacketAssembler a;
  const auto events = Feed(a, kG + "\r\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].outcome, Outcome::kAccepted);
  EXPECT_TRUE(a.PacketComplete());
  EXPECT_EQ(a.PacketLetter(), 'G');
  EXPECT_EQ(a.PacketDataCount(), 2);
  EXPECT_EQ(a.PacketData()[1], 0xAA);
  EXPECT_EQ(a.PacketData()[2], 0x0B);
  EXPECT_EQ(a.LastAddress(), 0xF012);
  EXPECT_EQ(a.BytesReceived(), 2u);
}

TEST(HexPacketAssembler, OutcomesOfSingleInputs) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<Outcome> outcomes;
    bool complete;
    uint8_t letter;
  } cases[] = {
      {"bad last character", ":02F0120047AA0C", {Outcome::kBadSum}, false, 0},
      {"type 03 dropped", ":02F0120347AA08", {Outcome::kDropped}, false, 0},
      {"record type from the low nibble: 10 is 0", ":02F0121047AA0B", {Outcome::kAccepted}, true, 'G'},
      {"letter A goes on", kA, {Outcome::kAccepted}, false, 0},
      {"noise and lower case removed", "xx\r\n ab" + kG, {Outcome::kAccepted}, true, 'G'},
      {"no data bytes: no letter", ":00000000" "00", {Outcome::kAccepted}, false, 0},
      {"a ':' inside a record restarts there", ":02F012" + kG, {Outcome::kAccepted}, true, 'G'},
      {"bad record then a good one in one read", ":02F0120047AA0C" + kH, {Outcome::kBadSum, Outcome::kAccepted},
       true, 'H'},
      {"two records in one read", kA + kH, {Outcome::kAccepted, Outcome::kAccepted}, true, 'H'},
      {"40 data bytes dropped", Record(std::vector<uint8_t>(40, 'G')), {Outcome::kDropped}, false, 0},
      {"33 data bytes taken", Record(std::vector<uint8_t>(33, 'd')), {Outcome::kAccepted}, true, 'd'},
      {"34 data bytes dropped, next taken", Record(std::vector<uint8_t>(34, 'd')) + kH,
       {Outcome::kDropped, Outcome::kAccepted}, true, 'H'},
      {"type 3 then a record in the same read", ":02F0120347AA08" + kG, {Outcome::kDropped, Outcome::kAccepted},
       true, 'G'},
  };
  for (const Case& c : cases) {
    CHexPacketAssembler a;
    const auto events = Feed(a, c.input);
    ASSERT_EQ(events.size(), c.outcomes.size()) << c.name;
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].outcome, c.outcomes[i]) << c.name << " " << i;
    EXPECT_EQ(a.PacketComplete(), c.complete) << c.name;
    if (c.complete) EXPECT_EQ(a.PacketLetter(), c.letter) << c.name;
  }
}

TEST(HexPacketAssembler, EveryCompletingLetterAndNoOther) {
  for (int letter = 1; letter < 256; ++letter) {
    CHexPacketAssembler a;
    Feed(a, Record({uint8_t(letter), 0x00}));
    const bool expected = std::string("DGHJLMRdhjlmr").find(char(letter)) != std::string::npos;
    EXPECT_EQ(a.PacketComplete(), expected) << letter;
  }
}

TEST(HexPacketAssembler, RecordSplitAtEveryPosition) {
  for (size_t cut = 1; cut < kG.size(); ++cut) {
    CHexPacketAssembler a;
    EXPECT_TRUE(Feed(a, kG.substr(0, cut)).empty()) << cut;
    EXPECT_FALSE(a.PacketComplete());
    const auto events = Feed(a, kG.substr(cut));
    ASSERT_EQ(events.size(), 1u) << cut;
    EXPECT_EQ(events[0].outcome, Outcome::kAccepted) << cut;
    EXPECT_TRUE(a.PacketComplete()) << cut;
  }
}

// A packet sent right behind another is kept, and assembled only once the first is taken.
TEST(HexPacketAssembler, AfterACompletedPacketTheRestWaitsUntilItIsTaken) {
  CHexPacketAssembler a;
  auto events = Feed(a, kG + kH);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(a.PacketLetter(), 'G');
  EXPECT_EQ(a.Buffered(), kH.size());
  EXPECT_TRUE(Feed(a, kA).empty()) << "assembled while a packet was held";
  a.TakePacket();
  events = Feed(a, "");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(a.PacketLetter(), 'H');
  EXPECT_EQ(a.Buffered(), kA.size());
}

TEST(HexPacketAssembler, TakesNoMoreThanTheBufferHolds) {
  CHexPacketAssembler a;
  // 3,000 'A' records of 13 characters in one read: 39,000 characters, of which the
  // buffer's 32,768 are taken, 2,520 whole records.
  std::string many;
  for (int i = 0; i < 3000; ++i) many += kA;
  const auto events = Feed(a, many);
  EXPECT_EQ(events.size(), 2520u);
  EXPECT_LE(a.Buffered(), 13u);
}
