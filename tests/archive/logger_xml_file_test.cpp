/*
 * Checks the XML document that CLoggerXmlFile writes for one logger record. The fixture's Write
 * runs Open, WriteLogger and Close in that order and returns the file's bytes. One test compares
 * those bytes in full, another hands the file to xmllint for a schema check and for reading single
 * values back, and the rest look at absent data, a missing folder and the number and character
 * conversions on their own.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "archive/logger_xml_file.h"
#include "core/logger_types.h"
#include "core/scaling.h"
#include "tests/archive/side_files_test_util.h"

namespace dh::test {
namespace {

// Takes the bits of the double unchanged and stores the low 32 bits first, with the high half four
// bytes further on.
void SetF64(ByteRecord& r, size_t off, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  r.SetU32(off, uint32_t(u));
  r.SetU32(off + 4, uint32_t(u >> 32));
}

// Channels count from 0 here but from 1 in the document, so c = 0 appears as channel1Type and as
// channel number 1.
void SetChannel(ByteRecord& r, int c, int scalingType, float factor, float offset, const std::string& unit,
                const std::string& name) {
  r.SetU8(lrec::ScalingAt(c) + Scl::kType, uint8_t(scalingType));
  r.SetF32(lrec::ScalingAt(c) + Scl::kGain, factor);
  r.SetF32(lrec::ScalingAt(c) + Scl::kOffset, offset);
  r.SetText(lrec::UnitAt(c), lrec::kUnitNameWidth, unit);
  r.SetText(lrec::ChannelNameAt(c), lrec::kChannelNameSize, name);
}

class LoggerXmlTest : public SideFilesEnv {
 protected:
  LoggerXmlTest() {
    // The quotes in the model text make each written document depend on escaping; they must come
    // out as &quot;.
    SetText(FindLoggerType(50)->textNumber, "Model \"50\"");
    std::filesystem::create_directories(web_);
  }
  // The 4 and 3 given to Open become the "4:3" in dbformat. The file is read only after Close,
  // when the document is complete.
  std::string Write(const ByteRecord& r) {
    CLoggerXmlFile x;
    EXPECT_TRUE(x.Open(path_, 4, 3));
    x.WriteLogger(r);
    EXPECT_TRUE(x.Close());
    return ReadFileBytes(path_);
  }
  // The expression stands between single quotes for the shell, so it must not contain one. Error
  // output is merged in and makes a comparison fail visibly.
  std::string XPath(const std::string& expr) {
    return RunCommand("xmllint --xpath 'string(" + expr + ")' " + path_ + " 2>&1");
  }
  // Must stay above path_, which is built from it. Both are ready before the constructor body
  // creates the folder.
  const std::string web_ = DataFolder() + "/WebDocs";
  const std::string path_ = web_ + "/tarvikdbA123456.xml";
};

TEST_F(LoggerXmlTest, SmallRecordByteForByte) {
  // The clock stands at 1,700,000,000 s: 14 November 2023 22:13:20 UTC.
  ByteRecord r = MakeLoggerRecord("A123456", "", 50);
  // With no mobile number set, this one fills both mobileNumber and gsmDataNumber; the schema test
  // sets both and finds them kept apart.
  r.SetText(lrec::kPhone, lrec::kPhoneWidth, "0123");
  // Scaling types 0 and 2 write their factor, and an offset appears only when it is not zero.
  // Types 1 and 5 write neither, although 9.0 is set for type 1 and type 5 below.
  SetChannel(r, 0, 0, 1.0f, 0.25f, "l/s", "");
  SetChannel(r, 1, 2, 2.5f, 0, "m3", "Out");
  SetChannel(r, 2, 1, 9.0f, 9.0f, "m", "");
  SetChannel(r, 3, 5, 9.0f, 9.0f, "", "");
  // A fifth channel, which must not show up: the document stops at four.
  SetChannel(r, 4, 0, 3.0f, 0, "l/s", "Channel five");
  EXPECT_EQ(Write(r),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<tarvik>\r\n<dbformat>4:3</dbformat><loggers>\r\n"
            "<logger>\r\n<id>1</id>\r\n<dateUpdated>2023-11-14 22:13:20.0</dateUpdated>\r\n"
            "<mobileNumber>0123</mobileNumber>\r\n<gsmDataNumber>0123</gsmDataNumber>\r\n"
            "<type>Model &quot;50&quot;</type>\r\n<siteId>A123456</siteId>\r\n<quiet>false</quiet>\r\n"
            "<latitude></latitude>\r\n<longitude></longitude>\r\n"
            "<channel1Type>l/s</channel1Type>\r\n<flowPulseFactor1>1.0</flowPulseFactor1>\r\n"
            "<channel2Type>m3</channel2Type>\r\n<flowPulseFactor2>2.50</flowPulseFactor2>\r\n"
            "<channel3Type>m</channel3Type>\r\n<channel4Type></channel4Type>\r\n<channels>\r\n"
            "<channel number=\"1\">\r\n<offset>0.250</offset>\r\n<flowPulseFactor>1.0</flowPulseFactor>\r\n"
            "<name>l/s</name>\r\n</channel>\r\n"
            "<channel number=\"2\">\r\n<channelName>Out</channelName>\r\n<flowPulseFactor>2.50</flowPulseFactor>\r\n"
            "<name>m3</name>\r\n</channel>\r\n"
            "<channel number=\"3\">\r\n<name>m</name>\r\n</channel>\r\n"
            "<channel number=\"4\">\r\n<name></name>\r\n</channel>\r\n"
            "</channels>\r\n</logger>\r\n</loggers>\r\n</tarvik>\r\n");
}

TEST_F(LoggerXmlTest, ValidAgainstTheSchemaAndReadsBack) {
  ByteRecord r = MakeLoggerRecord("A123456", "A&B <North>", 50);
  r.SetText(lrec::kPhone, lrec::kPhoneWidth, "0123");
  r.SetText(lrec::kMobile, lrec::kMobileWidth, "0777");
  r.SetText(lrec::kSerialNumber, lrec::kSerialNumberWidth, "SN'1");
  // Coordinates are stored in seconds of arc and written in degrees: 185400 / 3600 = 51.5 and -450
  // / 3600 = -0.125.
  SetF64(r, lrec::kLatitude, 185400.0);   // 51.5 degrees
  SetF64(r, lrec::kLongitude, -450.0);    // -0.125 degrees
  // The byte E9 must come out as a two-byte UTF-8 letter, while the control character 01 is
  // dropped, since XML 1.0 does not allow it.
  SetChannel(r, 0, 0, 12.5f, -1.5f, "l/s", "Caf\xE9 inlet\x01");
  SetChannel(r, 1, 2, 0.123456f, 0, "m", "Outlet \x80");
  Write(r);
  const std::string schema = std::string(DH_SOURCE_DIR) + "/tests/archive/data/logger_xml.xsd";
  // Echoing the exit code makes "0" alone mean both success and no messages.
  EXPECT_EQ(RunCommand("xmllint --noout " + path_ + " 2>&1; echo $?"), "0\n");
  EXPECT_EQ(RunCommand("xmllint --noout --schema " + schema + " " + path_ + " 2>&1"), path_ + " validates\n");
  const std::pair<const char*, const char*> cases[] = {
      {"//siteName", "A&B <North>"},
      {"//channel[@number=1]/channelName", "Caf\xC3\xA9 inlet"},
      {"//channel[@number=2]/channelName", "Outlet \xE2\x82\xAC"},
      {"//flowPulseFactor1", "12.50"},
      {"//flowPulseFactor2", "0.123456"},
      {"//channel[@number=1]/offset", "-1.50"},
      {"//mobileNumber", "0777"},
      {"//gsmDataNumber", "0123"},
      {"//serialNumber", "SN'1"},
      {"//latitude", "51.50"},
      {"//longitude", "-0.1250"},
      {"count(//channel)", "4"},
  };
  // xmllint ends its answer with a line break, hence the one added to the expected value.
  for (auto [expr, value] : cases) EXPECT_EQ(XPath(expr), std::string(value) + "\n") << expr;
}

TEST_F(LoggerXmlTest, OneZeroCoordinateLeavesBothEmpty) {
  ByteRecord r = MakeLoggerRecord("A123456", "S", 50);
  // One degree of longitude, with the latitude left at zero. A single zero counts as no position
  // at all; the elements stay but are empty, whereas absent phone numbers lose their elements.
  SetF64(r, lrec::kLongitude, 3600.0);
  const std::string doc = Write(r);
  EXPECT_NE(doc.find("<latitude></latitude>\r\n<longitude></longitude>\r\n"), std::string::npos);
  EXPECT_EQ(doc.find("<mobileNumber>"), std::string::npos);
  EXPECT_EQ(doc.find("<gsmDataNumber>"), std::string::npos);
}

TEST_F(LoggerXmlTest, MissingFolderWritesNothing) {
  CLoggerXmlFile x;
  EXPECT_FALSE(x.Open(DataFolder() + "/NoSuchFolder/tarvikdbA.xml", 4, 3));
  // Called on purpose after the failed Open: it must do nothing, and Close must still report the
  // failure.
  x.WriteLogger(MakeLoggerRecord("A", "S"));
  EXPECT_FALSE(x.Close());
  EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/NoSuchFolder"));
}

TEST(XmlTextTest, FloatsAndCharacters) {
  // Zeros at the end of six decimals are cut, but one is kept: 2.500000 becomes 2.50 and 1.000000
  // becomes 1.0, while 0.123456 has none to lose.
  const std::pair<double, const char*> floats[] = {{1.0, "1.0"},       {2.5, "2.50"},     {0.125, "0.1250"},
                                                   {12.5, "12.50"},    {0.123456, "0.123456"}, {100.0, "100.0"},
                                                   {0.0, "0.0"},       {-3.0, "-3.0"}};
  for (auto [v, s] : floats) EXPECT_EQ(CLoggerXmlFile::TrimmedFloat(v), s) << v;
  EXPECT_EQ(CLoggerXmlFile::EscapeXml("a&\"'<>b"), "a&amp;&quot;&apos;&lt;&gt;b");
  // 81 has no character in this code page and is dropped like 01, while the tab and 7F pass
  // through.
  EXPECT_EQ(Cp1252ToXmlUtf8("\xE9\x80\x81\x9F\x01\t\x7F"), "\xC3\xA9\xE2\x82\xAC\xC5\xB8\t\x7F");
}

}  // namespace
}  // namespace dh::test

namespace dh::test {
namespace {

TEST(XmlTextTest, NumbersIgnoreTheProcessLocale) {
  // A locale whose decimal separator is a comma must not reach the files.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 not installed";
  const std::string factor = CLoggerXmlFile::TrimmedFloat(12.5);
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_EQ(factor, "12.50");
}

}  // namespace
}  // namespace dh::test
