// The setup file and its header companion: round trips, the stored forms of the dial
// lines and channel slots, crafted blocks, default headers and the date sanity.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/archive_file.h"
#include "core/setup_file.h"
#include "platform/paths.h"
#include "tests/core/kill_test_util.h"
#include "tests/core/logger_record_test_util.h"

namespace dh {
namespace {

// The identity splits into 1234 and 567: the first part names the outer folder, and both together
// name the inner folder and the files.
constexpr char kId[] = "1234567";

// The base class supplies the data folder and config_. The setup file and the header file lie side
// by side in the logger's folder, and each can exist without the other.
class SetupFileTest : public test::LoggerRecordEnv {
 protected:
  std::string SetupPath() const { return DataFolder() + "/R1234___/R1234567/R1234567.rdo"; }
  std::string HeaderPath() const { return DataFolder() + "/R1234___/R1234567/R1234567.HHH"; }

  // Builds a setup whose bytes follow from their offsets, so a field stored at the wrong place
  // shows as a mismatch. The third number, at 59 + 58, is left empty on purpose, and bytes 829 to
  // 831 keep their defaults because the file does not store them.
  static ByteRecord FilledSetup() {
    ByteRecord s;
    InitLoggerSetupRecord(s);
    for (size_t i = 0; i < 59; ++i) s.SetU8(i, uint8_t(i * 3 + 1));
    // The field is 29 bytes wide, so 28 characters are the longest number that still has its
    // terminating zero.
    s.SetText(59, 29, std::string(28, '9'));
    s.SetText(59 + 29, 29, "+44 (0)20 7946-0000");
    s.SetText(59 + 87, 29, "*99#");
    for (int k = 0; k < 24; ++k) {
      // The 24 channel slots take three bytes each from 175, ending where the next field starts at
      // 247. The kinds run from 0 to 4.
      s.SetU8(175 + 3 * size_t(k), uint8_t(k & 1));
      s.SetU8(176 + 3 * size_t(k), uint8_t(30 - k));
      s.SetU8(177 + 3 * size_t(k), uint8_t(k % 5));
    }
    // The products wrap at 256, which is harmless because only equality after the round trip
    // matters.
    for (size_t i = 247; i < 829; ++i) s.SetU8(i, uint8_t(i * 7));
    for (size_t i = 832; i < 1876; ++i) s.SetU8(i, uint8_t(i * 11));
    return s;
  }

  // Writes one block straight into the file, past the checks of WriteLoggerSetupFile, so a test
  // can store content that function would not produce. The folder has to exist first.
  void WriteSetupBlock(uint8_t sub, const std::vector<uint8_t>& payload) {
    std::string folder = DataFolder() + "/R1234___/R1234567";
    std::filesystem::create_directories(folder);
    CArchiveFile f;
    ASSERT_EQ(f.WriteBlock(SetupPath(), 80, sub, payload.data(), uint32_t(payload.size()), 1, true), 1);
  }
};

TEST_F(SetupFileTest, Defaults) {
  ByteRecord s;
  InitLoggerSetupRecord(s);
  ASSERT_EQ(s.size(), 1876u);
  EXPECT_EQ(s.U8(0), 1);
  EXPECT_EQ(s.U8(1), 0);
  for (int k = 0; k < 24; ++k) {
    // Each slot's second byte counts from 1, and its kind is 4 by default.
    EXPECT_EQ(s.U8(176 + 3 * size_t(k)), k + 1);
    EXPECT_EQ(s.U8(177 + 3 * size_t(k)), 4);
  }
  const uint8_t window[6] = {0, 0, 0, 0, 0, 1};
  EXPECT_EQ(0, std::memcmp(s.data() + 247, window, 6));
  // Entries of six bytes fill 247 to 828, 97 in all. The first was checked above, and this is the
  // last, at 823.
  EXPECT_EQ(0, std::memcmp(s.data() + 253 + 6 * 95, window, 6));
  EXPECT_EQ(s.U8(829), 255);
  EXPECT_EQ(s.U8(831), 255);
  EXPECT_EQ(s.U8(912), 255);
  EXPECT_EQ(s.U8(913), 255);
  EXPECT_EQ(s.U8(1602), 1);
  EXPECT_EQ(s.U8(1603), 1);
  EXPECT_EQ(s.U8(1604), 255);
  EXPECT_EQ(s.U8(1605), 0);
}

// Checks the setup twice: through the reader, then as raw blocks, because a writer and a reader
// that share a mistake would still agree with each other.
TEST_F(SetupFileTest, SetupRecordRoundTripAndStoredForms) {
  const ByteRecord written = FilledSetup();
  ASSERT_TRUE(WriteLoggerSetupFile(&written, kId, 51, nullptr));
  EXPECT_TRUE(PathExists(SetupPath()));
  // A null header means that no header file is created.
  EXPECT_FALSE(PathExists(HeaderPath()));

  ByteRecord read;
  ReadLoggerSetupFile(read, kId, nullptr, 51);
  ASSERT_EQ(read.size(), 1876u);
  for (size_t i = 0; i < 1876; ++i) {
    // These three bytes are not in any stored block, so reading gives the default 255.
    if (i >= 829 && i < 832) {
      EXPECT_EQ(read.U8(i), 255) << "not stored: default";
      continue;
    }
    ASSERT_EQ(read.U8(i), written.U8(i)) << "byte " << i;
  }

  // A 28-character number fills its 32-byte dial line with no room for a NUL.
  CArchiveFile f;
  std::vector<uint8_t> lines(128);
  // Sub-block 1 holds the four dial lines, 32 bytes each.
  ASSERT_EQ(f.ReadBlock(SetupPath(), 80, 1, lines.data(), 128, 1, true), 128u);
  EXPECT_EQ(std::string(lines.begin(), lines.begin() + 32), "ATD" + std::string(28, '9') + "\r");
  EXPECT_EQ(std::string(lines.begin() + 64, lines.begin() + 68), "ATD\r") << "an empty number";
  std::vector<uint8_t> slots(96);
  ASSERT_EQ(f.ReadBlock(SetupPath(), 80, 2, slots.data(), 96, 1, true), 96u);
  // A stored slot takes four bytes, so slot 1 starts at 4. Its kind 1 is stored as 2, followed by
  // the flag 1 and the byte 30 - 1 = 29.
  EXPECT_EQ(GetU16(&slots[4]), 2) << "kind + 1";
  EXPECT_EQ(slots[6], 1);
  EXPECT_EQ(slots[7], 29);

  // Writing again replaces the blocks in place.
  const std::string before = test::ReadFileBytes(SetupPath());
  ASSERT_TRUE(WriteLoggerSetupFile(&written, kId, 51, nullptr));
  // Only the size is compared: a second write that appended its blocks would make the file longer.
  EXPECT_EQ(test::ReadFileBytes(SetupPath()).size(), before.size());
}

// A save also clears old temporaries of its own files. It knows them by their names, so a file
// with a similar name has to survive.
TEST_F(SetupFileTest, TemporariesOfKilledSavesGoAtTheNextSave) {
  // What saves killed before their rename leave beside the setup and hour files.
  const ByteRecord written = FilledSetup();
  ByteRecord header(426);
  ASSERT_TRUE(WriteLoggerSetupFile(&written, kId, 60, &header));
  // The suffix is .tmp and six characters. The two characters of .tmpAB do not fit that form.
  const std::vector<std::string> leftovers = {SetupPath() + ".tmpA1b2C3", HeaderPath() + ".tmpQwErTy"};
  for (const auto& p : leftovers) test::WriteFileBytes(p, "left by a killed save");
  const std::string other = SetupPath() + ".tmpAB";
  test::WriteFileBytes(other, "not a temporary of ours");
  // Both files are saved again, so both leftovers must go in this one call.
  ASSERT_TRUE(WriteLoggerSetupFile(&written, kId, 60, &header));
  for (const auto& p : leftovers) EXPECT_FALSE(PathExists(p)) << p;
  EXPECT_TRUE(PathExists(other));
  EXPECT_TRUE(PathExists(SetupPath()));
  EXPECT_TRUE(PathExists(HeaderPath()));
}

// Reads blocks that the writer would not make. A bad part falls back to an empty number, kind 4 or
// the default bytes, and the good parts beside it are still read.
TEST_F(SetupFileTest, CraftedBlocksReadSafely) {
  std::vector<uint8_t> lines(128, 0);
  std::memcpy(&lines[0], "ATD5551234", 10);                 // no carriage return
  std::memcpy(&lines[32], "ATD0123;+++ATH0\r", 16);         // not a number to dial
  std::memcpy(&lines[64], "ATD0777\r\rxx\r", 12);           // up to the last carriage return
  std::memcpy(&lines[96], "XYZ0800 1234\r", 13);            // the prefix is not checked
  WriteSetupBlock(1, lines);
  std::vector<uint8_t> slots(96, 0);
  PutU16(&slots[0], 0);  // kind field 0 reads as kind 4
  PutU16(&slots[4], 7);  // kind field 7 (kind 6) reads as kind 4 too
  PutU16(&slots[8], 3);
  WriteSetupBlock(2, slots);
  WriteSetupBlock(5, std::vector<uint8_t>(100, 0x77));  // short: the defaults stand

  ByteRecord s;
  ReadLoggerSetupFile(s, kId, nullptr, 51);
  EXPECT_EQ(s.Text(59, 29), "");
  EXPECT_EQ(s.Text(59 + 29, 29), "");
  EXPECT_EQ(s.Text(59 + 58, 29), "");  // "0777\r\rxx" holds carriage returns
  // The first three bytes are skipped without a look, so XYZ does as well as ATD.
  EXPECT_EQ(s.Text(59 + 87, 29), "0800 1234");
  EXPECT_EQ(s.U8(177), 4);
  EXPECT_EQ(s.U8(180), 4);
  // The third slot's stored 3 is a valid kind field and reads as 3 - 1 = 2.
  EXPECT_EQ(s.U8(183), 2);
  // The short block would have put 0x77 here; all of it is ignored, not just its missing end.
  EXPECT_EQ(s.U8(832), 0);
  EXPECT_EQ(s.U8(912), 255);

  // A number in the record that is not a dial string is written as an empty line.
  ByteRecord bad;
  InitLoggerSetupRecord(bad);
  // A carriage return ends a modem command, so this number would have sent ATH0 as a command of
  // its own. The whole number is dropped, not cut at the bad character.
  bad.SetText(59, 29, "0123\rATH0");
  ASSERT_TRUE(WriteLoggerSetupFile(&bad, kId, 51, nullptr));
  CArchiveFile f;
  std::vector<uint8_t> back(128);
  ASSERT_EQ(f.ReadBlock(SetupPath(), 80, 1, back.data(), 128, 1, true), 128u);
  // The length 5 is given because the expected text includes the zero after the carriage return.
  EXPECT_EQ(std::string(back.begin(), back.begin() + 5), std::string("ATD\r\0", 5));
}

TEST_F(SetupFileTest, NumbersFillingTheirFieldStayInsideTheirDialLines) {
  // Each 29-byte number field filled to the end, no terminating zero: the lines stay
  // "ATD" + 28 digits + carriage return and never run into the next line or past the block.
  ByteRecord full;
  InitLoggerSetupRecord(full);
  const char digits[4] = {'1', '2', '3', '4'};
  // Fills 59 to 174, right up to the first channel slot. Taking all 29 digits would need 3 + 29 +
  // 1 = 33 bytes in a 32-byte line, so the writer must stop at 28.
  for (size_t k = 0; k < 4; ++k) std::memset(full.data() + 59 + 29 * k, digits[k], 29);
  ASSERT_TRUE(WriteLoggerSetupFile(&full, kId, 51, nullptr));

  CArchiveFile f;
  std::vector<uint8_t> lines(128);
  ASSERT_EQ(f.ReadBlock(SetupPath(), 80, 1, lines.data(), 128, 1, true), 128u);
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(std::string(lines.begin() + 32 * long(k), lines.begin() + 32 * long(k + 1)),
              "ATD" + std::string(28, digits[k]) + "\r")
        << "line " << k;
}

TEST_F(SetupFileTest, MissingFileGivesDefaults) {
  ByteRecord s(1876);
  // The stray value shows that the reader replaces what the caller's record held before.
  s.SetU8(5, 9);
  ReadLoggerSetupFile(s, "7654321", nullptr, 51);
  ByteRecord d;
  InitLoggerSetupRecord(d);
  EXPECT_EQ(s.bytes(), d.bytes());
}

// An identity can hold path separators, parent steps and control characters. The file must still
// be written, and below the data folder.
TEST_F(SetupFileTest, HostileIdentityWritesInsideTheDataFolder) {
  const std::string inner = DataFolder() + "/inner";
  std::filesystem::create_directories(inner);
  // The configured data folder becomes one level deeper than the test's own, so a path that climbs
  // out by one step lands where the listing below can see it.
  config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, inner);
  ByteRecord s;
  InitLoggerSetupRecord(s);
  ByteRecord header(426);
  for (const std::string id : {"../../z", "..\\..\\", "/tmp/zz", "a:b/..\x01"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(WriteLoggerSetupFile(&s, id, 60, &header));
    EXPECT_TRUE(PathIsUnder(GetSetupFilePath(id), inner));
    EXPECT_TRUE(PathExists(GetSetupFilePath(id)));
    EXPECT_TRUE(PathExists(GetHeaderFilePath(id)));
  }
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(DataFolder())) beside.push_back(e.path().filename().string());
  // Anything other than inner in this list was written outside the configured folder.
  EXPECT_EQ(beside, std::vector<std::string>{"inner"});
}

TEST_F(SetupFileTest, HeaderRoundTripCarriesTheIdentity) {
  ByteRecord header(74);
  // The fill starts at 2 because the first two bytes hold the logger number, set below.
  for (size_t i = 2; i < 74; ++i) header.SetU8(i, uint8_t(i));
  // The filler would put the years 43 and 57 into the two dates, and reading resets such years, so
  // the round trip would not come back equal.
  header.SetU8(38 + 5, 24);  // a plausible year
  header.SetU8(52 + 5, 24);
  header.SetU16(0, 0x8000);
  ASSERT_TRUE(WriteLoggerSetupFile(nullptr, kId, 51, &header));
  EXPECT_FALSE(PathExists(SetupPath())) << "no setup record: only the header file";
  // The writer puts the logger number into the caller's own header, which is why the comparison
  // after reading uses the changed record.
  EXPECT_EQ(header.U16(0), 0x8000 | 3467) << "parts 1234 and 567 give logger number 3467, bit 15 kept";

  ByteRecord back, setup;
  // Written as type 51 and read as type 52: both use the same 74-byte header.
  ReadLoggerSetupFile(setup, kId, &back, 52);
  ASSERT_EQ(back.size(), 74u);
  EXPECT_EQ(back.bytes(), header.bytes());

  // Type 50 stores the identity record at 14 (spelling 2: the joined parts).
  config_.GetRecord().SetU8(cfg::kIdSpelling, 2);
  ByteRecord h184(184);
  h184.SetU8(6 + 5, 24);
  h184.SetU8(0 + 5, 24);
  ASSERT_TRUE(WriteLoggerSetupFile(nullptr, kId, 50, &h184));
  ByteRecord back184;
  // Type 3 reads the 184-byte header that type 50 wrote.
  ReadLoggerSetupFile(setup, kId, &back184, 3);
  EXPECT_EQ(back184.Text(14, 9).substr(0, 8), "_1234567");
  EXPECT_EQ(back184.bytes(), h184.bytes());
}

// The logger type decides which of the two files is written, even when the caller passes both
// records.
TEST_F(SetupFileTest, WhichTypesWriteWhat) {
  ByteRecord s;
  InitLoggerSetupRecord(s);
  ByteRecord header(426);
  ASSERT_TRUE(WriteLoggerSetupFile(&s, kId, 83, &header));
  EXPECT_TRUE(PathExists(SetupPath()));
  EXPECT_FALSE(PathExists(HeaderPath())) << "type 83 has no header file";

  ASSERT_TRUE(WriteLoggerSetupFile(&s, "7654321", 49, &header));
  EXPECT_FALSE(PathExists(DataFolder() + "/R7654___")) << "type 49 keeps no setup file";

  ByteRecord tooShort(100);
  // A type 60 header needs 426 bytes. One of 100 is refused before a header file is made.
  EXPECT_FALSE(WriteLoggerSetupFile(nullptr, kId, 60, &tooShort));
  EXPECT_FALSE(PathExists(HeaderPath()));
}

TEST_F(SetupFileTest, AbsentHeaderBlockGivesTheDefaultHeader) {
  uint8_t now[6] = {};
  config_.MakeLocalTimeStamp(now, 0);
  // Dates are stored as second, minute, hour, day, month, year, so this is 23:45:00 today.
  const uint8_t evening[6] = {0, 45, 23, now[3], now[4], now[5]};
  ByteRecord h;
  ByteRecord s;
  // Nothing has been stored for this logger, so the reader has to size the header for the type and
  // fill it.
  ReadLoggerSetupFile(s, kId, &h, 60);
  ASSERT_EQ(h.size(), 426u);
  EXPECT_EQ(h.Text(38, 9).substr(0, 8), "_1234567");
  EXPECT_EQ(h.U8(21), 15);
  EXPECT_EQ(h.U8(28), 128);
  EXPECT_EQ(h.U16(72), 1);
  EXPECT_EQ(h.U16(90 + 12), 1);
  EXPECT_EQ(h.U8(285), 1);
  EXPECT_EQ(h.Text(274, 9).substr(0, 8), "        ");
  EXPECT_EQ(0, std::memcmp(h.data() + 8, evening, 6));
  EXPECT_EQ(0, std::memcmp(h.data() + 14, evening, 6));
  // This date has 0x80 where the seconds go, so only the five bytes after it are compared with the
  // evening time.
  EXPECT_EQ(h.U8(2), 0x80);
  EXPECT_EQ(0, std::memcmp(h.data() + 3, evening + 1, 5));
  EXPECT_EQ(h.U8(46 + 3), now[3]);
  EXPECT_EQ(h.U8(56), 0) << "only type 63 sets 56..63";

  ByteRecord h63;
  ReadLoggerSetupFile(s, kId, &h63, 63);
  EXPECT_EQ(h63.U16(56), 1);
  EXPECT_EQ(h63.U16(62), 1);

  ByteRecord h384;
  ReadLoggerSetupFile(s, kId, &h384, 61);
  ASSERT_EQ(h384.size(), 384u);
  EXPECT_EQ(h384.Text(44, 9).substr(0, 8), "_1234567");
  EXPECT_EQ(h384.U8(15), 15);

  ByteRecord h74;
  ReadLoggerSetupFile(s, kId, &h74, 1);
  ASSERT_EQ(h74.size(), 74u);
  EXPECT_EQ(h74.U16(0), 0x8000 | 3467);
  EXPECT_EQ(h74.U8(71), 192);

  // The odd size of 5 would change if the reader touched a header for a type that has none.
  ByteRecord untouched(5);
  ReadLoggerSetupFile(s, kId, &untouched, 49);
  EXPECT_EQ(untouched.size(), 5u) << "a type without a header block";
}

TEST_F(SetupFileTest, DefaultHeadersBringShortPartsToTheirWidth) {
  ByteRecord h;
  // Parts of the wrong width are replaced by zeros and not padded: 12 and 5 become 0000 and 000.
  InitHeader426(h, "12", "5");
  EXPECT_EQ(h.Text(38, 9).substr(0, 8), "_0000000");
  // These parts have the right widths, 4 and 3, so they are kept, with each space turned into an
  // underscore.
  InitHeader384(h, "A B ", "1 2");
  EXPECT_EQ(h.Text(44, 9).substr(0, 8), "_A_B_1_2");
}

// The year decides alone: of the values tried, 26 to 69 and 100 to 127 are refused, while 25, 70,
// 99 and 128 stay.
TEST_F(SetupFileTest, HeaderDatesAreMadeSane) {
  struct Case {
    uint8_t year;
    bool fixed;
  };
  for (const Case& c : {Case{25, false}, Case{26, true}, Case{30, true}, Case{69, true}, Case{70, false},
                        Case{99, false}, Case{100, true}, Case{127, true}, Case{128, false}}) {
    uint8_t t[6] = {0x85, 30, 12, 17, 6, c.year};
    FixPackedDate(t);
    // A refused date becomes 1 January 1970. The time of day stays, including the top bit in the
    // seconds byte 0x85.
    const uint8_t want[6] = {0x85, 30, 12, uint8_t(c.fixed ? 1 : 17), uint8_t(c.fixed ? 1 : 6),
                             uint8_t(c.fixed ? 70 : c.year)};
    EXPECT_EQ(0, std::memcmp(t, want, 6)) << int(c.year);
  }
  // Applied to a stored header on reading.
  ByteRecord header(384);
  const uint8_t stored[6] = {5, 6, 7, 8, 9, 30};
  // Year 30 lies in the refused range. The writer stores it as given, and the correction appears
  // on reading.
  header.CopyIn(8, stored, 6);
  header.CopyIn(2, stored, 6);
  ASSERT_TRUE(WriteLoggerSetupFile(nullptr, kId, 10, &header));
  ByteRecord back, setup;
  ReadLoggerSetupFile(setup, kId, &back, 10);
  const uint8_t fixed[6] = {5, 6, 7, 1, 1, 70};
  EXPECT_EQ(0, std::memcmp(back.data() + 8, fixed, 6));
  EXPECT_EQ(0, std::memcmp(back.data() + 2, fixed, 6));
  EXPECT_EQ(back.U8(15), 15) << "bytes 14 to 16 were all 0";
}


// The setup file and its header file are rewritten whole: a writer killed at any moment of
// a set-up write or a pending-flag clear, or one that runs out of file space, leaves each
// file as one complete write left it, and the set-up reads back as written, never as the
// defaults.
TEST_F(SetupFileTest, KilledOrFullDiskWritersLeaveOldOrNewFiles) {
  ByteRecord a = FilledSetup(), b;
  InitLoggerSetupRecord(b);
  b.SetText(59, 29, "0800 123 456");
  ByteRecord headerA(74), headerB(74);
  for (size_t i = 0; i < 74; ++i) headerA.SetU8(i, uint8_t(i)), headerB.SetU8(i, uint8_t(200 - i));
  const std::vector<uint8_t> cleared(9, 0);
  // Four steps make a cycle: setup A, flags cleared, setup B, flags cleared. The odd steps touch
  // only the setup file, so the header file keeps what the last full write left.
  auto write = [&](int i) {
    switch (i % 4) {
      case 0: WriteLoggerSetupFile(&a, kId, 51, &headerA); break;
      case 2: WriteLoggerSetupFile(&b, kId, 51, &headerB); break;
      default: {
        CArchiveFile f;
        f.WriteBlock(SetupPath(), 80, 255, cleared.data(), 9, 1, true);  // the pending flags cleared
      }
    }
  };
  // Every state a complete write leaves, from two turns of the cycle.
  std::set<std::string> setups, headers;
  // The first turn starts without any file and the second from a finished one. Exactly four setup
  // states over both turns show that the result of a step does not depend on that.
  for (int i = 0; i < 8; ++i) {
    write(i);
    setups.insert(test::ReadFileBytes(SetupPath()));
    headers.insert(test::ReadFileBytes(HeaderPath()));
  }
  ASSERT_EQ(setups.size(), 4u);
  const std::string folder = FolderPart(SetupPath());
  // Compares whole files with the recorded states, so a mixture of old and new bytes fails even
  // where it could still be read.
  auto checkFiles = [&](const std::string& when) {
    ASSERT_EQ(setups.count(test::ReadFileBytes(SetupPath())), 1u) << when;
    ASSERT_EQ(headers.count(test::ReadFileBytes(HeaderPath())), 1u) << when;
    ByteRecord read;
    ReadLoggerSetupFile(read, kId, nullptr, 51);
    const std::string number = read.Text(59, 29);
    // The defaults have an empty number, so a reader that fell back to them would match neither
    // setup.
    ASSERT_TRUE(number == a.Text(59, 29) || number == "0800 123 456") << when << ": " << number;
  };
  // The check runs after each round, on whatever the killed writer left.
  test::KillWritersAtRandom(200, 19, write, [&](int round) { checkFiles("round " + std::to_string(round)); });
  // The limit grows by 97 bytes a round, from half the current file size, so writes run out of
  // space at different points and later ones may fit.
  for (int round = 0; round < 40; ++round) {
    // Room for a few hundred bytes more than the file has at most.
    const rlim_t limit = rlim_t(test::ReadFileBytes(SetupPath()).size() / 2 + size_t(round) * 97);
    EXPECT_TRUE(test::WriteWithFileLimit(limit, [&] { write(round); }));
    checkFiles("full disk " + std::to_string(round));
  }
  // Temporary files that kills left behind go with the next write.
  write(0);
  // Looks through the logger's folder, where the temporaries of both files are made.
  for (const auto& e : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace dh
