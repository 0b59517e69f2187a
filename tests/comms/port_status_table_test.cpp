// The port status records that the panels mirror into: fields at their offsets, texts cut
// to their fields, slots outside the table refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comms/port_status_table.h"

using namespace dh;

namespace {

std::string TextAt(const uint8_t* r, size_t off) { return std::string(reinterpret_cast<const char*>(r + off)); }

// A panel's first column (the port's name, the logger's identity) is shown whole where the
// row has the room: taken from a column's room beyond its own text first, the row's far end
// cut only when nothing else is left.
TEST(PortStatusTable, TheFirstColumnGetsTheRoomItsTextNeeds) {
  struct Case {
    const char* what;
    std::vector<int> shares, needs;
    int client;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {"a name that fits keeps the shares", {20, 30, 68}, {18, 0, 40}, 120, {20, 30, 68}},
      {"an empty middle gives its room", {20, 30, 68}, {60, 0, 40}, 120, {60, 0, 60}},
      {"the middle keeps what its text needs", {20, 30, 68}, {45, 20, 40}, 120, {45, 20, 55}},
      {"the room left at the row's end first", {20, 30, 68}, {22, 30, 68}, 122, {22, 30, 68}},
      {"the far end is cut last", {20, 30, 68}, {90, 30, 68}, 118, {90, 28, 0}},
      {"never wider than the row", {20, 98}, {500, 40}, 118, {118, 0}},
      {"the identity of the second list", {20, 98}, {70, 200}, 118, {70, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FitFirstColumn(c.shares, c.needs, c.client), c.widths);
  }
}

}  // namespace

TEST(PortStatusTable, FieldsLieAtTheirOffsets) {
  CPortStatusTable t;
  ASSERT_TRUE(t.SetName(3, "Port4"));
  ASSERT_TRUE(t.SetCountText(3, "2 calls"));
  ASSERT_TRUE(t.SetStateText(3, "Waiting", 9));
  ASSERT_TRUE(t.SetStatusLine(3, "Line up", 300));
  ASSERT_TRUE(t.SetActivityText(3, "Dialling"));
  ASSERT_TRUE(t.SetFailed(3));
  ASSERT_TRUE(t.SetModeByte(3));
  const uint8_t* r = t.Bytes().data() + 3 * 608;
  EXPECT_EQ(t.Record(3), r);
  EXPECT_EQ(TextAt(r, 0), "Port4");
  EXPECT_EQ(TextAt(r, 100), "2 calls");
  EXPECT_EQ(TextAt(r, 200), "Waiting");
  EXPECT_EQ(r[299], 9);
  EXPECT_EQ(r[300], 0x2C);  // 300 little-endian
  EXPECT_EQ(r[301], 0x01);
  EXPECT_EQ(TextAt(r, 304), "Line up");
  EXPECT_EQ(TextAt(r, 404), "Dialling");
  EXPECT_EQ(r[504], 1);
  EXPECT_EQ(r[505], 1);
  ASSERT_TRUE(t.ClearModeByte(3));
  EXPECT_EQ(r[505], 0);
  // Neighbouring records are untouched.
  for (size_t i = 2 * 608; i < 3 * 608; ++i) ASSERT_EQ(t.Bytes()[i], 0) << i;
  for (size_t i = 4 * 608; i < 5 * 608; ++i) ASSERT_EQ(t.Bytes()[i], 0) << i;
}

TEST(PortStatusTable, LongTextsKeepTheirFieldsFirstCharacters) {
  CPortStatusTable t;
  const std::string longText(150, 'x');
  struct Case {
    size_t offset, kept;
    bool (*set)(CPortStatusTable&, const std::string&);
  } cases[] = {
      {0, 99, [](CPortStatusTable& p, const std::string& s) { return p.SetName(31, s); }},
      {100, 99, [](CPortStatusTable& p, const std::string& s) { return p.SetCountText(31, s); }},
      {200, 98, [](CPortStatusTable& p, const std::string& s) { return p.SetStateText(31, s, 7); }},
      {304, 99, [](CPortStatusTable& p, const std::string& s) { return p.SetStatusLine(31, s, 1); }},
      {404, 99, [](CPortStatusTable& p, const std::string& s) { return p.SetActivityText(31, s); }},
  };
  const uint8_t* r = t.Record(31);
  for (const Case& c : cases) {
    ASSERT_TRUE(c.set(t, longText));
    EXPECT_EQ(TextAt(r, c.offset), std::string(c.kept, 'x')) << c.offset;
  }
  EXPECT_EQ(r[298], 0);
  EXPECT_EQ(r[299], 7);  // the state image beside the cut state text survives
  // A shorter text clears what a longer one left behind.
  t.SetActivityText(31, "ok");
  EXPECT_EQ(r[404 + 3], 0);
}

TEST(PortStatusTable, SlotsOutsideTheTableAreRefused) {
  CPortStatusTable t;
  for (int slot : {-1, 32, 1000}) {
    EXPECT_FALSE(t.SetName(slot, "x"));
    EXPECT_FALSE(t.SetFailed(slot));
    EXPECT_FALSE(t.SetModeByte(slot));
    EXPECT_FALSE(t.SetStatusLine(slot, "x", 1));
    EXPECT_EQ(t.Record(slot), nullptr);
  }
  for (uint8_t b : t.Bytes()) ASSERT_EQ(b, 0);
}
