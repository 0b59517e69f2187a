// Engineering units: unit names, decimal texts, unit conversions from the unit text files
// and the user-unit archives, and the shipped units files checked against GNU units.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/language_text.h"
#include "core/units.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::TempDir;
using test::WriteFileBytes;

// Tests how unit ids become names and conversions, and compares the shipped units files with what
// the GNU units program calculates. The fixture installs a loaded text table for unit names and
// gives each test an empty folder for archives, which WriteUserUnit fills block by block.
// ReadUnitConversion is then run against a small units file and those archives to show which
// source wins. The last test needs no fixture: it reads the shipped files, pairs each line with an
// expression from kDisplayUnits, and sends all pairs through one run of the units command.
class UnitsTest : public ::testing::Test {
 protected:
  UnitsTest() : scope_(ctx_) {
    ctx_.programFolder = DH_RUN_DIR;
    table_.programFileFolder = DH_RUN_DIR;
    table_.LoadStandard();
    SetTexts(&table_);
  }
  // The table is a member and dies right after this body, so the shared pointer set in the
  // constructor is cleared first and cannot outlive it.
  ~UnitsTest() override { SetTexts(nullptr); }

  // Writes the archive of one unit into the test folder. A null argument leaves its block out,
  // which is how the tests present an archive without a key, a current conversion or a name. The
  // record block is written in every case.
  void WriteUserUnit(int id, const UnitConversion* current, const UnitConversion* key, const char* name = nullptr) {
    CArchiveFile archive;
    const std::string path = UserUnitPath(dir_.path(), id);
    if (current) {
      auto b = current->ToBytes();
      ASSERT_EQ(archive.WriteBlock(path, kTagUserUnit, kSubUserUnitCurrent, b.data(), 38, 1, true), 1);
    }
    if (key) {
      auto b = key->ToBytes();
      ASSERT_EQ(archive.WriteBlock(path, kTagUserUnit, kSubUserUnitKey, b.data(), 38, 1, true), 1);
    }
    if (name) {
      uint8_t n[32] = {};
      // The name block is 32 bytes, filled up with zeros. A name of 32 characters or more is cut
      // and leaves no terminating zero in the block, so the reader has to limit the length itself.
      std::memcpy(n, name, std::min<size_t>(std::strlen(name), 32));
      ASSERT_EQ(archive.WriteBlock(path, kTagUserUnit, kSubUserUnitName, n, 32, 1, true), 1);
    }
    std::vector<uint8_t> rec(kUserUnitRecordSize, 0);
    // The 1 and the -9.5 are markers at offsets 0 and 2; the conversion test reads them back to
    // prove that the record came from the archive.
    PutU16(rec.data(), 1);
    PutF32(rec.data() + 2, -9.5f);
    ASSERT_EQ(archive.WriteBlock(path, kTagUserUnit, kSubUserUnitRecord, rec.data(), 70, 1, true), 1);
  }

  TempDir dir_;
  VirtualContext ctx_;
  // Declared after ctx_, which it is built from, so it is also destroyed before it.
  ScopedContext scope_;
  CLanguageText table_{DH_RUN_DIR};
};

TEST_F(UnitsTest, UnitNames) {
  // The pairs checked here fit id + 59 for 1 to 25 (25 gives text 84) and id + 738 for 26 to 28
  // (26 gives text 764). Ids outside those ranges, and a user unit without an archive, get text
  // 86.
  EXPECT_EQ(GetUnitName(1, dir_.path()), Txt(60));
  EXPECT_EQ(GetUnitName(25, dir_.path()), Txt(84));
  EXPECT_EQ(GetUnitName(26, dir_.path()), Txt(764));
  EXPECT_EQ(GetUnitName(28, dir_.path()), Txt(766));
  EXPECT_EQ(GetUnitName(0, dir_.path()), Txt(86));
  EXPECT_EQ(GetUnitName(29, dir_.path()), Txt(86));
  EXPECT_EQ(GetUnitName(100, dir_.path()), Txt(86));
  EXPECT_EQ(GetUnitName(101, dir_.path()), Txt(86));  // no archive
  // Without this check the comparisons above could pass on two equal placeholders for a missing
  // text.
  for (int n : {60, 61, 84, 86, 764, 766}) EXPECT_TRUE(table_.HasText(n)) << n;
  WriteUserUnit(101, nullptr, nullptr, "Megalitres per fortnight and a long tail");
  // The name has 40 characters, of which the block keeps 32 and GetUnitName returns the first 29.
  EXPECT_EQ(GetUnitName(101, dir_.path()), std::string("Megalitres per fortnight and a long tail").substr(0, 29));
  EXPECT_EQ(NamePart(UserUnitPath(dir_.path(), 101)), "S0101001.SOR");
}

// A comma counts as the decimal point, and reading stops at the first character that does not fit,
// so "1,5,0" gives 1.5 and "12abc" gives 12. A text without a leading number gives 0.
TEST(Units, ParseDecimal) {
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"2,50", 2.5f},   {"10.000", 10.0f}, {"0.001", 0.001f}, {"0.1", 0.1f},   {"0.000001", 0.000001f},
      {"", 0.0f},       {"0.", 0.0f},      {".", 0.0f},       {"7", 7.0f},     {"-3.25", -3.25f},
      {"3.7854", 3.7854f}, {"abc", 0.0f},  {"12abc", 12.0f},  {"1,5,0", 1.5f}, {"15.850323", 15.850323f},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    // The comparison is exact, so the parsed value must be the very float the compiler makes of
    // the literal. The text is copied to a string first because ParseDecimal may rewrite its
    // argument.
    EXPECT_EQ(ParseDecimal(t), c.value) << c.text;
  }
  // The cast picks the pointer overload, for which null reads as 0.
  EXPECT_EQ(ParseDecimal(static_cast<const char*>(nullptr)), 0.0f);
  std::string t = "10.500";
  ParseDecimal(t);
  EXPECT_EQ(t, "10.5");  // normalised in place
}

TEST_F(UnitsTest, ConversionFromTextFileAndArchive) {
  const std::string file = dir_ / "units.usg";
  // A line holds name, factor and id, then an offset if there is one. The first line has no id and
  // must be passed over without harm. Id 2 appears twice, with a point in one factor and a comma
  // in the other, so the cases below can tell the first line from a later one.
  WriteFileBytes(file,
                 "short 1\r\n"
                 "US_gpm 15.850323 2\r\n"
                 "US_MGD 0,022824465 2\r\n"
                 "deg_F 1.8 11 32\r\n"
                 "gallons 3.7854 9\r\n");
  uint8_t rec[kUserUnitRecordSize];
  // The same object serves all the calls below, so each call has to overwrite what the one before
  // left in it.
  UnitConversion c;

  // No archive: the first line of the id, '_' read as a space.
  ReadUnitConversion(2, file, dir_.path(), &c, rec);
  EXPECT_EQ(c.name, "US gpm");
  EXPECT_EQ(c.factor, 15.850323f);
  EXPECT_EQ(c.offset, 0.0f);
  ReadUnitConversion(11, file, dir_.path(), &c, rec);
  EXPECT_EQ(c.factor, 1.8f);
  EXPECT_EQ(c.offset, 32.0f);
  ReadUnitConversion(9, file, dir_.path(), &c, rec);
  EXPECT_EQ(c.name, "gallons");
  EXPECT_EQ(c.factor, 3.7854f);
  // Nothing anywhere: the identity.
  ReadUnitConversion(5, file, dir_.path(), &c, rec);
  // The object still held "gallons" and 3.7854 from id 9, so the empty name and the factor 1 show
  // that the identity was really written.
  EXPECT_EQ(c.name, "");
  EXPECT_EQ(c.factor, 1.0f);
  ReadUnitConversion(5, dir_ / "missing.usg", dir_.path(), &c, rec);
  EXPECT_EQ(c.factor, 1.0f);

  // The archive's current conversion stays when a later line confirms it ...
  UnitConversion mgd{"US MGD", 0.022824465f, 0};
  // This matches the second line for id 2, US_MGD with 0,022824465, once the underscore is read as
  // a space. Without the archive the first line, US gpm, would be the answer, as it was above.
  WriteUserUnit(2, &mgd, nullptr);
  ReadUnitConversion(2, file, dir_.path(), &c, rec);
  EXPECT_EQ(c.name, "US MGD");
  EXPECT_EQ(GetU16(rec), 1);
  EXPECT_EQ(GetF32(rec + 2), -9.5f);
  // ... otherwise the first line wins, unless the archive's key names the current one.
  UnitConversion own{"my flow", 2.0f, 0};
  // The old archive is removed so that the next case starts with no blocks but its own.
  std::remove(UserUnitPath(dir_.path(), 2).c_str());
  WriteUserUnit(2, &own, nullptr);
  ReadUnitConversion(2, file, dir_.path(), &c, rec);
  EXPECT_EQ(c.name, "US gpm");
  std::remove(UserUnitPath(dir_.path(), 2).c_str());
  // The units file has no line for "my flow"; it is kept only because key and current conversion
  // are the same.
  WriteUserUnit(2, &own, &own);
  ReadUnitConversion(2, file, dir_.path(), &c, rec);
  EXPECT_EQ(c.name, "my flow");
  EXPECT_EQ(c.factor, 2.0f);

  // User units (above 100) come from their archive alone.
  UnitConversion other{"other", 3.0f, 1.0f};
  // Here key and current conversion differ, and the key wins. Unit 121 below has no key, so its
  // current conversion is used.
  WriteUserUnit(120, &own, &other);
  ReadUnitConversion(120, file, dir_.path(), &c, rec);
  EXPECT_EQ(c.name, "other");
  WriteUserUnit(121, &own, nullptr);
  ReadUnitConversion(121, file, dir_.path(), &c, rec);
  EXPECT_EQ(c.name, "my flow");
}

TEST(UnitsFiles, PathsByVolumeUnit) {
  CUnitsFiles files("/opt/units");
  EXPECT_EQ(NamePart(files.GetPath(0)), "units.ltr");
  EXPECT_EQ(NamePart(files.GetPath(1)), "units.usg");
  EXPECT_EQ(NamePart(files.GetPath(2)), "units.img");
  // A volume unit other than the three above gets the same file as 0.
  EXPECT_EQ(NamePart(files.GetPath(7)), "units.ltr");
}

// File, id and name together identify one line of a shipped file, so the name is spelled as it
// stands there, underscores included. The expression is in the syntax of GNU units, where US_gpm
// is usgallon/min.
struct UnitCheck {
  const char* file;
  int id;
  const char* name;
  const char* expression;  // the shown unit, for GNU units
};

// The standard unit of each id and the shown unit of each line of the shipped files.
const UnitCheck kDisplayUnits[] = {
    {"units.ltr", 1, "m", "m H2O"},
    {"units.ltr", 1, "bar", "bar"},
    {"units.ltr", 1, "kPa", "kPa"},
    {"units.ltr", 1, "mbar", "millibar"},
    {"units.ltr", 2, "l/s", "liter/s"},
    {"units.ltr", 2, "m3/h", "m^3/hr"},
    {"units.ltr", 2, "Ml/d", "megaliter/day"},
    {"units.ltr", 2, "m3/d", "m^3/day"},
    {"units.ltr", 2, "l/min", "liter/min"},
    {"units.ltr", 3, "V", "V"},
    {"units.ltr", 3, "mV", "mV"},
    {"units.ltr", 4, "bar", "bar"},
    {"units.ltr", 4, "kPa", "kPa"},
    {"units.ltr", 4, "m", "m H2O"},
    {"units.ltr", 5, "psi", "psi"},
    {"units.ltr", 5, "bar", "bar"},
    {"units.ltr", 5, "m", "m H2O"},
    {"units.ltr", 6, "kPa", "kPa"},
    {"units.ltr", 6, "bar", "bar"},
    {"units.ltr", 6, "m", "m H2O"},
    {"units.ltr", 7, "m3/h", "m^3/hr"},
    {"units.ltr", 7, "l/s", "liter/s"},
    {"units.ltr", 8, "Ml/d", "megaliter/day"},
    {"units.ltr", 8, "l/s", "liter/s"},
    {"units.ltr", 9, "m3", "m^3"},
    {"units.ltr", 9, "l", "liter"},
    {"units.ltr", 10, "l", "liter"},
    {"units.ltr", 10, "m3", "m^3"},
    {"units.ltr", 11, "deg_C", "tempC"},
    {"units.ltr", 12, "mm", "mm"},
    {"units.ltr", 12, "m", "m"},
    {"units.ltr", 13, "%", "percent"},
    {"units.ltr", 14, "mA", "mA"},
    {"units.ltr", 15, "pH", "1"},
    {"units.ltr", 16, "pulses", "1"},
    {"units.ltr", 17, "mg/l", "mg/liter"},
    {"units.ltr", 18, "NTU", "1"},
    {"units.ltr", 19, "uS/cm", "microsiemens/cm"},
    {"units.ltr", 20, "Hz", "Hz"},
    {"units.ltr", 21, "kW", "kW"},
    {"units.ltr", 22, "rpm", "rpm"},
    {"units.ltr", 23, "s", "s"},
    {"units.ltr", 23, "min", "min"},
    {"units.ltr", 24, "mbar", "millibar"},
    {"units.ltr", 24, "kPa", "kPa"},
    {"units.ltr", 25, "cm", "cm"},
    {"units.ltr", 25, "mm", "mm"},
    {"units.ltr", 26, "US_gpm", "usgallon/min"},
    {"units.ltr", 26, "l/s", "liter/s"},
    {"units.ltr", 27, "ft", "ft"},
    {"units.ltr", 27, "m", "m"},
    {"units.ltr", 28, "Imp_gpm", "brgallon/min"},
    {"units.ltr", 28, "l/s", "liter/s"},
    {"units.usg", 1, "psi", "psi"},
    {"units.usg", 1, "ft", "ft H2O"},
    {"units.usg", 1, "m", "m H2O"},
    {"units.usg", 2, "US_gpm", "usgallon/min"},
    {"units.usg", 2, "US_MGD", "megausgallon/day"},
    {"units.usg", 2, "l/s", "liter/s"},
    {"units.usg", 3, "V", "V"},
    {"units.usg", 3, "mV", "mV"},
    {"units.usg", 4, "psi", "psi"},
    {"units.usg", 4, "bar", "bar"},
    {"units.usg", 4, "ft", "ft H2O"},
    {"units.usg", 5, "psi", "psi"},
    {"units.usg", 5, "ft", "ft H2O"},
    {"units.usg", 6, "psi", "psi"},
    {"units.usg", 6, "kPa", "kPa"},
    {"units.usg", 7, "US_gpm", "usgallon/min"},
    {"units.usg", 7, "m3/h", "m^3/hr"},
    {"units.usg", 8, "US_MGD", "megausgallon/day"},
    {"units.usg", 8, "Ml/d", "megaliter/day"},
    {"units.usg", 9, "US_gal", "usgallon"},
    {"units.usg", 9, "ft3", "ft^3"},
    {"units.usg", 9, "m3", "m^3"},
    {"units.usg", 10, "US_gal", "usgallon"},
    {"units.usg", 10, "l", "liter"},
    {"units.usg", 11, "deg_F", "tempF"},
    {"units.usg", 11, "deg_C", "tempC"},
    {"units.usg", 12, "in", "inch"},
    {"units.usg", 12, "mm", "mm"},
    {"units.usg", 13, "%", "percent"},
    {"units.usg", 14, "mA", "mA"},
    {"units.usg", 15, "pH", "1"},
    {"units.usg", 16, "pulses", "1"},
    {"units.usg", 17, "mg/l", "mg/liter"},
    {"units.usg", 18, "NTU", "1"},
    {"units.usg", 19, "uS/cm", "microsiemens/cm"},
    {"units.usg", 20, "Hz", "Hz"},
    {"units.usg", 21, "hp", "hp"},
    {"units.usg", 21, "kW", "kW"},
    {"units.usg", 22, "rpm", "rpm"},
    {"units.usg", 23, "s", "s"},
    {"units.usg", 23, "min", "min"},
    {"units.usg", 24, "psi", "psi"},
    {"units.usg", 24, "mbar", "millibar"},
    {"units.usg", 25, "in", "inch"},
    {"units.usg", 25, "cm", "cm"},
    {"units.usg", 26, "US_gpm", "usgallon/min"},
    {"units.usg", 26, "Imp_gpm", "brgallon/min"},
    {"units.usg", 27, "ft", "ft"},
    {"units.usg", 27, "m", "m"},
    {"units.usg", 28, "Imp_gpm", "brgallon/min"},
    {"units.usg", 28, "US_gpm", "usgallon/min"},
    {"units.img", 1, "psi", "psi"},
    {"units.img", 1, "ft", "ft H2O"},
    {"units.img", 1, "m", "m H2O"},
    {"units.img", 2, "Imp_gpm", "brgallon/min"},
    {"units.img", 2, "Imp_MGD", "megabrgallon/day"},
    {"units.img", 2, "l/s", "liter/s"},
    {"units.img", 3, "V", "V"},
    {"units.img", 3, "mV", "mV"},
    {"units.img", 4, "psi", "psi"},
    {"units.img", 4, "bar", "bar"},
    {"units.img", 4, "ft", "ft H2O"},
    {"units.img", 5, "psi", "psi"},
    {"units.img", 5, "ft", "ft H2O"},
    {"units.img", 6, "psi", "psi"},
    {"units.img", 6, "kPa", "kPa"},
    {"units.img", 7, "Imp_gpm", "brgallon/min"},
    {"units.img", 7, "m3/h", "m^3/hr"},
    {"units.img", 8, "Imp_MGD", "megabrgallon/day"},
    {"units.img", 8, "Ml/d", "megaliter/day"},
    {"units.img", 9, "Imp_gal", "brgallon"},
    {"units.img", 9, "ft3", "ft^3"},
    {"units.img", 9, "m3", "m^3"},
    {"units.img", 10, "Imp_gal", "brgallon"},
    {"units.img", 10, "l", "liter"},
    {"units.img", 11, "deg_F", "tempF"},
    {"units.img", 11, "deg_C", "tempC"},
    {"units.img", 12, "in", "inch"},
    {"units.img", 12, "mm", "mm"},
    {"units.img", 13, "%", "percent"},
    {"units.img", 14, "mA", "mA"},
    {"units.img", 15, "pH", "1"},
    {"units.img", 16, "pulses", "1"},
    {"units.img", 17, "mg/l", "mg/liter"},
    {"units.img", 18, "NTU", "1"},
    {"units.img", 19, "uS/cm", "microsiemens/cm"},
    {"units.img", 20, "Hz", "Hz"},
    {"units.img", 21, "hp", "hp"},
    {"units.img", 21, "kW", "kW"},
    {"units.img", 22, "rpm", "rpm"},
    {"units.img", 23, "s", "s"},
    {"units.img", 23, "min", "min"},
    {"units.img", 24, "psi", "psi"},
    {"units.img", 24, "mbar", "millibar"},
    {"units.img", 25, "in", "inch"},
    {"units.img", 25, "cm", "cm"},
    {"units.img", 26, "US_gpm", "usgallon/min"},
    {"units.img", 26, "Imp_gpm", "brgallon/min"},
    {"units.img", 27, "ft", "ft"},
    {"units.img", 27, "m", "m"},
    {"units.img", 28, "Imp_gpm", "brgallon/min"},
    {"units.img", 28, "US_gpm", "usgallon/min"},
};
// Indexed by unit id, with an empty slot 0 because ids start at 1. Units without a dimension (15,
// 16 and 18) are "1". An entry starting with "temp" is a function in GNU units and not a plain
// factor, and the test below handles it differently on the strength of that prefix.
const char* const kBaseUnits[29] = {"", "m H2O", "liter/s", "V", "bar", "psi", "kPa", "m^3/hr", "megaliter/day", "m^3", "liter", "tempC", "mm", "percent", "mA", "1", "1", "mg/liter", "1", "microsiemens/cm", "Hz", "kW", "rpm", "s", "millibar", "cm", "usgallon/min", "ft", "brgallon/min"};

// Every line of the shipped units files converts from its id's standard unit to the unit
// it names, as GNU units reckons it (the files carry eight significant digits).
TEST(UnitsFiles, ShippedFactorsAgreeWithGnuUnits) {
  struct Line {
    std::string file;
    int id;
    std::string name;
    float factor;
    float offset;
    // Kept apart from the value so that an offset of 0 written in the file can be told from no
    // offset at all.
    bool hasOffset;
  };
  std::vector<Line> lines;
  for (const char* file : {"units.ltr", "units.usg", "units.img"}) {
    std::ifstream in(std::string(DH_SOURCE_DIR) + "/resources/units/" + file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    std::string text;
    while (std::getline(in, text)) {
      // The file is opened in binary and getline removes just the LF, so the CR must still be at
      // the end of the text.
      ASSERT_TRUE(!text.empty() && text.back() == '\r') << file << ": lines end in CR LF";
      std::istringstream words(text);
      std::string name, factor, offset;
      int id = 0;
      ASSERT_TRUE(words >> name >> factor >> id) << text;
      // The CR counts as white space when words are read, so a line with three words fails here
      // and has no offset.
      const bool hasOffset = bool(words >> offset);
      lines.push_back({file, id, name, ParseDecimal(factor), hasOffset ? ParseDecimal(offset) : 0.0f, hasOffset});
    }
  }
  // Every line has its expression, and every expression its line.
  std::map<std::string, const UnitCheck*> checks;
  // A key looks like "units.usg/2/US_MGD". A repeated entry in the table would fall together with
  // its twin here and show up as a difference in the counts below.
  for (const auto& c : kDisplayUnits) checks[std::string(c.file) + "/" + std::to_string(c.id) + "/" + c.name] = &c;
  ASSERT_EQ(lines.size(), checks.size());

  // One run of GNU units for all pairs: for an offset unit, the values of 0 and 1.
  TempDir dir;
  std::string script;
  for (const auto& l : lines) {
    auto it = checks.find(l.file + "/" + std::to_string(l.id) + "/" + l.name);
    ASSERT_NE(it, checks.end()) << l.file << " " << l.name;
    ASSERT_TRUE(l.id >= 1 && l.id <= 28);
    const std::string base = kBaseUnits[l.id];
    // A temperature scale has a shifted zero, so one factor cannot describe it, and the values of
    // 0 and 1 degree are asked for instead. Such a line yields two answers and the others one; the
    // reading loop below must use the same test and the same order to stay in step.
    if (base.rfind("temp", 0) == 0)
      script += base + "(0)\n" + it->second->expression + "\n" + base + "(1)\n" + it->second->expression + "\n";
    else
      script += base + "\n" + it->second->expression + "\n";
  }
  WriteFileBytes(dir / "pairs", script);
  // With -t the program prints bare numbers, one line for each pair, in the order of the script.
  std::istringstream out(test::RunCommand("units -t < " + dir.path() + "/pairs"));
  for (const auto& l : lines) {
    SCOPED_TRACE(l.file + " " + l.name + " " + std::to_string(l.id));
    std::string first, second;
    ASSERT_TRUE(std::getline(out, first));
    double factor = std::atof(first.c_str());
    double offset = 0;
    if (std::string(kBaseUnits[l.id]).rfind("temp", 0) == 0) {
      ASSERT_TRUE(std::getline(out, second));
      // The first answer is the offset and the difference between the two is the factor. From
      // tempC to tempF the answers are 32 and 33.8, which gives offset 32 and factor 1.8. The
      // offset must be saved before factor is overwritten.
      offset = factor;
      factor = std::atof(second.c_str()) - offset;
    }
    // The tolerance grows with the factor, since both the rounded digits in the file and the float
    // have a relative error: for 15.850323 it is about 0.0000032.
    EXPECT_NEAR(l.factor, factor, 2e-7 * std::fabs(factor));
    EXPECT_NEAR(l.offset, offset, 1e-6);
    // An offset must stand in the file exactly where it is needed: a deg_F line carries one, while
    // a deg_C line, already in the standard unit, has none.
    EXPECT_EQ(l.hasOffset, offset != 0);
  }
}

}  // namespace
}  // namespace dh
