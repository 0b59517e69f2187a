// Calibration tables written by the independent container writer in tools/, read back
// and interpolated.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "archive/lookup_table.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "tests/test_util.h"

namespace dh::test {
namespace {

// What the helper below gives for an x outside the table.
constexpr double kOutside = 1e9;

class LookupTableTest : public ::testing::Test {
 protected:
  LookupTableTest() : scope_(ctx_) { ctx_.programFolder = dir_.path(); }

  // Runs the container writer for table `name` with these options and points.
  void Writer(const std::string& name, const std::string& options, const std::string& points) {
    const std::string cmd = std::string("/usr/bin/python3 ") + DH_SOURCE_DIR + "/tools/container_writer.py lookup " +
                            options + " " + dir_.path() + " " + name + " " + points;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // y for x, or kOutside when the table answers 255.
  static double Y(const LookupTable& t, double x) {
    double y = 0;
    return t.Interpolate(x, &y) == kLookupOk ? y : kOutside;
  }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
};

TEST_F(LookupTableTest, InterpolatesAlongTheSegments) {
  Writer("T1", "", "0,0 10,100 20,400");
  Writer("T2", "", "20,400 0,0 10,100");  // out of order on file
  Writer("T3", "--scales 2 1", "0,0 10,100 20,400");
  Writer("T4", "--scales 1 3", "0,0 10,100 20,400");
  struct Case {
    const char* table;
    double x, y;
  };
  const Case cases[] = {
      {"T1", 5, 50},  {"T1", 10, 100}, {"T1", 15, 250}, {"T1", 25, 550}, {"T1", -1, kOutside}, {"T1", 0, 0},
      {"T2", 5, 50},  {"T2", 10, 100}, {"T2", 15, 250}, {"T2", 25, 550}, {"T2", -1, kOutside},
      {"T3", 10, 50}, {"T3", 20, 100}, {"T3", 30, 250}, {"T3", -1, kOutside},
      {"T4", 5, 150}, {"T4", 15, 750}, {"T4", 25, 1650},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.table << " x " << c.x);
    LookupTable t;
    ASSERT_EQ(t.Load(dir_.path(), c.table), 0);
    EXPECT_NEAR(Y(t, c.x), c.y, 1e-4);
  }
  LookupTable sorted;
  sorted.Load(dir_.path(), "T2");
  ASSERT_EQ(sorted.Points().size(), 3u);
  EXPECT_EQ(sorted.Points()[0].x, 0);
  EXPECT_EQ(sorted.Points()[2].x, 20);
}

TEST_F(LookupTableTest, ScalesAndUnitValuesFromTheHeader) {
  Writer("A", "--x-value 7 --y-value 5 --scales 2 3", "0,0 10,100");
  Writer("B", "", "0,0 10,100");  // no header blocks: scales 1, the caller's values kept
  float y = 1, x = 1;
  LookupTable a;
  a.Load(dir_.path(), "A", &y, &x);
  EXPECT_FLOAT_EQ(x, 14);
  EXPECT_FLOAT_EQ(y, 15);
  EXPECT_FLOAT_EQ(a.Scales().s0, 2);
  EXPECT_FLOAT_EQ(a.Scales().s1, 3);

  y = 4, x = 6;
  LookupTable b;
  b.Load(dir_.path(), "B", &y, &x);
  EXPECT_FLOAT_EQ(x, 6);
  EXPECT_FLOAT_EQ(y, 4);
  EXPECT_FLOAT_EQ(b.Scales().s0, 1);
  EXPECT_FLOAT_EQ(b.Scales().s1, 1);
}

TEST_F(LookupTableTest, SmallAndMissingTables) {
  Writer("ONE", "", "10,100");
  LookupTable one;
  one.Load(dir_.path(), "ONE");
  EXPECT_EQ(Y(one, 10), kOutside);
  EXPECT_EQ(Y(one, 50), kOutside);
  EXPECT_EQ(Y(one, 5), kOutside);

  // No table at all: 0 points, x passes through.
  LookupTable none;
  EXPECT_EQ(none.Load(dir_.path(), "NONE"), 0);
  EXPECT_TRUE(none.Points().empty());
  EXPECT_EQ(Y(none, 42.5), 42.5);
  double y = 0;
  EXPECT_EQ(LookupTable::Interpolate(nullptr, LookupScales{}, 3.5, &y, 4), kLookupOk);
  EXPECT_EQ(y, 3.5);

  // Points over a series of data files are read in file order.
  Writer("SER", "--per-file 2", "0,0 10,100 20,400 30,400 40,0");
  LookupTable ser;
  ser.Load(dir_.path(), "SER");
  EXPECT_TRUE(PathExists(dir_.path() + "/LOOKUP/LSER003.00D"));
  EXPECT_EQ(ser.Points().size(), 5u);
  EXPECT_NEAR(Y(ser, 35), 200, 1e-4);
}

TEST_F(LookupTableTest, DamagedTablesGiveNumbers) {
  // A zero x scale reads as 1; a step (two points at one x) gives the upper point rather
  // than a division by zero; NaN points are left out.
  Writer("Z", "--scales 0 1", "0,0 10,100");
  Writer("S", "", "0,0 10,100 10,300");
  Writer("N", "", "0,0 nan,50 10,100 5,nan");
  LookupTable z, s, n;
  z.Load(dir_.path(), "Z");
  s.Load(dir_.path(), "S");
  n.Load(dir_.path(), "N");
  EXPECT_NEAR(Y(z, 5), 50, 1e-4);
  EXPECT_NEAR(Y(s, 5), 50, 1e-4);
  EXPECT_NEAR(Y(s, 10), 300, 1e-4);
  EXPECT_NEAR(Y(s, 15), 300, 1e-4);
  EXPECT_EQ(n.Points().size(), 2u);
  EXPECT_NEAR(Y(n, 5), 50, 1e-4);
}

TEST_F(LookupTableTest, TableNameCannotLeaveTheLookupFolder) {
  EXPECT_EQ(LookupTable::HeaderPath("/data", "../x"), "/data/LOOKUP/L___x001.00H");
  EXPECT_EQ(LookupTable::DataPath("/data", "AB"), "/data/LOOKUP/LAB001.00D");
}

}  // namespace
}  // namespace dh::test
