// The container's checks and block operations.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "core/archive_file.h"
#include "tests/core/archive_test_util.h"

namespace dh {
namespace {

using test::ArchiveTest;
using test::RawBlockBytes;
using test::RawBlocks;
using test::RawEmptyContainer;
using test::Seal;

// Drives CArchiveFile over small files whose bytes are known, then judges the result from the raw
// bytes, from a read back or from the container's own check. The layout it relies on is a 4-byte
// check word, a 31-byte signature block that holds the file length at offset 8, and further blocks
// from offset 35. A block is a tag byte, a sub byte, a 16-bit length that counts the 4-byte head,
// and the payload. Raw fixtures go through Seal before use, or verification would reject them; the
// tests that want a rejection damage the bytes afterwards.
const unsigned kRead = OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary;
const unsigned kReadWrite = OpenFlag::kReadWrite | OpenFlag::kShareDenyNone | OpenFlag::kBinary;

using ContainerChecks = ArchiveTest;

TEST_F(ContainerChecks, EmptyContainerIsByteExact) {
  CTextFile f;
  ASSERT_EQ(CArchiveFile::CreateFile(f, Path("new.cfg")), 1);
  EXPECT_TRUE(f.IsOpen());
  f.Close();
  std::string bytes = Bytes("new.cfg");
  ASSERT_EQ(bytes.size(), 35u);
  // The comparison starts at byte 4 because the check word covers the bytes after it and is worked
  // out separately below.
  EXPECT_EQ(bytes.substr(4), RawEmptyContainer().substr(4));  // head {81 00 1F 00}, length 35, text
  uint32_t sum = 0;
  // The cast to uint8_t matters where char is signed: the tag 0x81 must add 129 to the sum, not
  // take 127 away.
  for (size_t i = 4; i < 35; ++i) sum += uint8_t(bytes[i]);
  EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(bytes.data())), sum);
  EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + 8), 35u);
  ASSERT_TRUE(f.Open(Path("new.cfg"), kRead));
  EXPECT_EQ(CArchiveFile::VerifyFile(f), kVerifyOk);
}

TEST_F(ContainerChecks, CreateTruncatesAnExistingFile) {
  // The old content is far longer than the 35 bytes of a new container, so leftovers would show in
  // the exact comparison below.
  test::WriteFileBytes(Path("old.cfg"), std::string(500, 'x'));
  CTextFile f;
  ASSERT_EQ(CArchiveFile::CreateFile(f, Path("old.cfg")), 1);
  f.Close();
  EXPECT_EQ(Bytes("old.cfg"), Seal(RawEmptyContainer()));
}

TEST_F(ContainerChecks, VerifyGivesEachCodeOnTheFixtureThatEarnsIt) {
  const std::string sound = Seal(RawEmptyContainer() + RawBlockBytes(64, 1, "abc"));
  std::string oneByteChanged = sound;
  // Changes the sum by one while the stored check word stays as it was.
  oneByteChanged[20] ^= 1;
  std::string otherFirstTag = sound;
  otherFirstTag[4] = char(0x80);
  // Sealing again makes the sum right, so the wrong tag is the only thing left to find.
  otherFirstTag = Seal(otherFirstTag);
  std::string wrongLength = sound;
  wrongLength[8] = 99;
  wrongLength = Seal(wrongLength);  // the sum covers the wrong length, so only the length fails
  // Puts the wrong length back in case Seal has renewed it. The true value is 42, which is 35 for
  // the empty container plus 4 + 3 for the block. PutU32 then renews the sum alone.
  wrongLength[8] = 99;
  PutU32(reinterpret_cast<uint8_t*>(wrongLength.data()), test::RawSum(wrongLength));
  struct Case {
    const char* name;
    std::string bytes;
    int code;
  } cases[] = {
      {"sound", sound, kVerifyOk},
      {"one byte changed", oneByteChanged, kVerifyBadCheck},
      {"first block not a signature", otherFirstTag, kVerifyNoSignature},
      {"recorded length wrong", wrongLength, kVerifyBadLength},
      {"too short for a check word", std::string("\x01\x02", 2), kVerifyBadCheck},
      {"empty file", std::string(), kVerifyBadCheck},
      {"check word only", std::string(4, '\0'), kVerifyNoSignature},
  };
  // Runs the same bytes through the memory check and the file check, which must agree. In the last
  // case the sum over no bytes is 0 and matches the zero check word, so the missing signature is
  // what gets reported.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CArchiveFile::VerifyBytes(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.code);
    test::WriteFileBytes(Path("v.cfg"), c.bytes);
    CTextFile f;
    ASSERT_TRUE(f.Open(Path("v.cfg"), kRead));
    EXPECT_EQ(CArchiveFile::VerifyFile(f), c.code);
  }
}

TEST_F(ContainerChecks, UpdateCheckRenewsLengthAndSumAndKeepsThePosition) {
  // Only the first 35 bytes are sealed. The 8-byte block added behind them leaves both the
  // recorded length and the sum out of date, and UpdateCheck has to bring them to 43 bytes.
  test::WriteFileBytes(Path("c.cfg"), Seal(RawEmptyContainer()) + RawBlockBytes(9, 9, "tail"));
  CTextFile f;
  ASSERT_TRUE(f.Open(Path("c.cfg"), kReadWrite));
  EXPECT_EQ(CArchiveFile::VerifyFile(f), kVerifyBadCheck);
  // An arbitrary place inside the signature block, which differs from both the start and the end
  // of the file, so a position that was not restored would be noticed.
  f.Seek(17, SEEK_SET);
  CArchiveFile::UpdateCheck(f);
  EXPECT_EQ(f.Tell(), 17);
  EXPECT_EQ(CArchiveFile::VerifyFile(f), kVerifyOk);
  int64_t length = 0;
  EXPECT_EQ(CArchiveFile::SumBytes(f, &length), test::RawSum(Bytes("c.cfg")));
  EXPECT_EQ(length, 43);
}

TEST_F(ContainerChecks, FindBlockLeavesTheFileAtTheHead) {
  test::WriteFileBytes(Path("f.cfg"),
                       Seal(RawEmptyContainer() + RawBlockBytes(5, 1, "aa") + RawBlockBytes(5, 2, "bbbb")));
  CTextFile f;
  ASSERT_TRUE(f.Open(Path("f.cfg"), kRead));
  // Block heads begin after the check word, so a scan from the start of the container sets out at
  // offset 4.
  f.Seek(4, SEEK_SET);
  uint32_t length = 0;
  ASSERT_TRUE(CArchiveFile::FindBlock(f, 5, 2, &length));
  // The first block takes 4 + 2 bytes from offset 35, which puts the second head at 41. The length
  // handed back is the payload's 4 bytes, although the field in the file says 8.
  EXPECT_EQ(f.Tell(), 35 + 6);
  EXPECT_EQ(length, 4u);
  EXPECT_FALSE(CArchiveFile::FindBlock(f, 5, 1, &length));  // only forward from here
}

using BlockOps = ArchiveTest;

TEST_F(BlockOps, WriteBlockCreatesTheFileAndReadBlockReadsItBack) {
  CArchiveFile a;
  const char data[] = "hello";
  // The last argument chooses between adding a block (false) and replacing those with the same tag
  // and sub (true).
  ASSERT_EQ(a.WriteBlock(Path("w.cfg"), 64, 3, data, 1, 5, false), 1);
  char buf[16] = {};
  EXPECT_EQ(a.ReadBlock(Path("w.cfg"), 64, 3, buf, 1, sizeof buf, true), 5u);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(a.ReadBlock(Path("w.cfg"), 64, 4, buf, 1, sizeof buf, true), 0u);
  EXPECT_EQ(a.ReadBlock(Path("none.cfg"), 64, 3, buf, 1, sizeof buf, false), 0u);
}

TEST_F(BlockOps, ReadBlockPassesOverBlocksThatDoNotFitAndHonoursVerify) {
  std::string bytes = Seal(RawEmptyContainer() + RawBlockBytes(7, 0, "too long") + RawBlockBytes(7, 0, "fit"));
  test::WriteFileBytes(Path("r.cfg"), bytes);
  CArchiveFile a;
  char buf[4] = {};
  // The buffer holds 4 bytes, so the 8-byte payload is passed over and the scan goes on to the
  // 3-byte one with the same tag and sub.
  EXPECT_EQ(a.ReadBlock(Path("r.cfg"), 7, 0, buf, 1, 4, true), 3u);
  EXPECT_EQ(std::string(buf, 3), "fit");
  // Only the check word is spoiled and the blocks stay whole, which is why the read without
  // verification still finds its 3 bytes.
  bytes[0] ^= 1;  // bad check word
  test::WriteFileBytes(Path("r.cfg"), bytes);
  EXPECT_EQ(a.ReadBlock(Path("r.cfg"), 7, 0, buf, 1, 4, true), 0u);
  EXPECT_EQ(a.ReadBlock(Path("r.cfg"), 7, 0, buf, 1, 4, false), 3u);
}

TEST_F(BlockOps, ReplaceMarksOtherSizesDeletedAndAppends) {
  test::WriteFileBytes(Path("x.cfg"),
                       Seal(RawEmptyContainer() + RawBlockBytes(9, 1, "aa") + RawBlockBytes(9, 1, "bbb")));
  CArchiveFile a;
  ASSERT_EQ(a.WriteBlock(Path("x.cfg"), 9, 1, "cccc", 1, 4, true), 1);
  auto blocks = RawBlocks(Bytes("x.cfg"));
  // Index 0 is the signature block, so the test's own blocks start at index 1. Neither old payload
  // has the new length of 4, hence two deleted blocks and one appended.
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].tag, 0xFF);
  EXPECT_EQ(blocks[1].sub, 1);  // the sub and length stay so scans step over it
  EXPECT_EQ(blocks[1].payload, "aa");
  EXPECT_EQ(blocks[2].tag, 0xFF);
  EXPECT_EQ(blocks[3].tag, 9);
  EXPECT_EQ(blocks[3].payload, "cccc");
  CTextFile f;
  ASSERT_TRUE(f.Open(Path("x.cfg"), kRead));
  EXPECT_EQ(CArchiveFile::VerifyFile(f), kVerifyOk);
}

TEST_F(BlockOps, ReplaceOverwritesTheFirstSameSizedBlockInPlaceAndKeepsLaterOnes) {
  test::WriteFileBytes(Path("x.cfg"), Seal(RawEmptyContainer() + RawBlockBytes(9, 1, "xy") + RawBlockBytes(9, 1, "zzz") +
                                           RawBlockBytes(9, 1, "uv")));
  CArchiveFile a;
  // The scan stops at the first block of the right size, so neither "zzz" nor "uv" is reached.
  ASSERT_EQ(a.WriteBlock(Path("x.cfg"), 9, 1, "ab", 1, 2, true), 1);
  auto blocks = RawBlocks(Bytes("x.cfg"));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].payload, "ab");
  EXPECT_EQ(blocks[2].tag, 9);  // after the one overwritten: left alone
  EXPECT_EQ(blocks[3].payload, "uv");

  // A differently sized block before the same-sized one is given up.
  ASSERT_EQ(a.WriteBlock(Path("x.cfg"), 9, 1, "cd", 1, 2, true), 1);
  // The 2-byte "cd" comes first and is marked deleted, then the 3-byte "zzz" is overwritten and
  // the scan ends. The file keeps its four blocks.
  ASSERT_EQ(a.WriteBlock(Path("x.cfg"), 9, 1, "123", 1, 3, true), 1);
  blocks = RawBlocks(Bytes("x.cfg"));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].tag, 0xFF);
  EXPECT_EQ(blocks[2].payload, "123");
  EXPECT_EQ(blocks[3].payload, "uv");
}

// The 16-bit length counts the head too, so the largest payload is 65535 - 4 = 65531 bytes. The
// product 65536 * 65536 is 4294967296, which would be 0 in 32 bits and look like an empty payload.
TEST_F(BlockOps, WritersRefuseAPayloadTheLengthFieldCannotHold) {
  CArchiveFile a;
  std::vector<uint8_t> big(70000, 0x5A);
  EXPECT_EQ(a.WriteBlock(Path("big.cfg"), 1, 1, big.data(), 1, kMaxBlockPayload + 1, false), 0);
  EXPECT_FALSE(FileExists(Path("big.cfg")));
  // size * count wrapping to a small 32-bit number is refused too.
  EXPECT_EQ(a.WriteBlock(Path("big.cfg"), 1, 1, big.data(), 65536, 65536, false), 0);
  EXPECT_EQ(a.ReplaceRecordByKey(Path("big.cfg"), 1, 1, big.data(), "k", 1, 1, kMaxBlockPayload + 1), 0);
  // The first field would fit and the second would not. The whole list has to be refused before
  // the file is made, or half a list could be left behind.
  std::vector<BlockDescriptor> list = {{1, 1, big.data(), 1, 10}, {1, 2, big.data(), 1, 66000}};
  EXPECT_EQ(a.WriteBlockList(Path("big.cfg"), list, true), 0);
  EXPECT_FALSE(FileExists(Path("big.cfg")));

  ASSERT_EQ(a.WriteBlock(Path("big.cfg"), 1, 1, big.data(), 1, kMaxBlockPayload, false), 1);
  std::vector<uint8_t> back(kMaxBlockPayload);
  EXPECT_EQ(a.ReadBlock(Path("big.cfg"), 1, 1, back.data(), 1, kMaxBlockPayload, true), kMaxBlockPayload);
  EXPECT_EQ(RawBlocks(Bytes("big.cfg"))[1].length, 65535);
}

TEST_F(BlockOps, AppendedBlocksFollowTheLastAndEmptyPayloadsEndNoScan) {
  CArchiveFile a;
  ASSERT_EQ(a.WriteBlock(Path("a.cfg"), 2, 0, "one", 1, 3, false), 1);
  // An empty payload counts as success but adds no block, so the file ends up with the signature
  // and two 7-byte blocks.
  ASSERT_EQ(a.WriteBlock(Path("a.cfg"), 2, 0, "", 1, 0, false), 1);  // nothing to store
  ASSERT_EQ(a.WriteBlock(Path("a.cfg"), 2, 1, "two", 1, 3, false), 1);
  auto blocks = RawBlocks(Bytes("a.cfg"));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].payload, "two");
  EXPECT_EQ(Bytes("a.cfg").size(), 35u + 7 + 7);
}

TEST_F(BlockOps, DamagedTailIsNeitherReadNorWrittenBehind) {
  // A head claiming more bytes than the file holds, as a crash mid-write leaves it.
  std::string bytes = RawEmptyContainer() + RawBlockBytes(3, 0, "ok");
  // The head claims 104 bytes, but only 30 are kept: the head and 26 bytes of payload.
  std::string torn = RawBlockBytes(3, 1, std::string(100, 'q')).substr(0, 30);
  // The seal covers the torn bytes as well, so verification passes and it is the walk over the
  // blocks that must turn the torn one down.
  test::WriteFileBytes(Path("t.cfg"), Seal(bytes + torn));
  CArchiveFile a;
  std::vector<uint8_t> buf(200);
  EXPECT_EQ(a.ReadBlock(Path("t.cfg"), 3, 1, buf.data(), 1, 200, true), 0u);
  EXPECT_EQ(a.ReadBlock(Path("t.cfg"), 3, 0, buf.data(), 1, 200, true), 2u);
  // A new block goes where the sound blocks end, so every reader can find it.
  ASSERT_EQ(a.WriteBlock(Path("t.cfg"), 3, 2, "new", 1, 3, false), 1);
  EXPECT_EQ(a.ReadBlock(Path("t.cfg"), 3, 2, buf.data(), 1, 200, true), 3u);
}

TEST_F(BlockOps, AFileLeftEmptyByACrashIsStartedAfresh) {
  test::WriteFileBytes(Path("z.cfg"), std::string());
  CArchiveFile a;
  // The file exists but has no signature block, so the writer must lay down the empty container
  // before it adds the block.
  ASSERT_EQ(a.WriteBlock(Path("z.cfg"), 6, 0, "abc", 1, 3, false), 1);
  EXPECT_EQ(Bytes("z.cfg"), Seal(RawEmptyContainer() + RawBlockBytes(6, 0, "abc")));
}

TEST_F(BlockOps, WritingIntoAMissingFolderFailsAfterRetriesInVirtualTime) {
  CArchiveFile a;
  EXPECT_EQ(a.WriteBlock(Path("nofolder/x.cfg"), 1, 1, "a", 1, 1, false), 0);
  // Time counted here shows that the call waited before it gave up.
  EXPECT_GT(ctx_.sleptMs, 0);
}

TEST_F(BlockOps, ForEachBlockHandsOutEveryFittingBlock) {
  test::WriteFileBytes(Path("e.cfg"), Seal(RawEmptyContainer() + RawBlockBytes(4, 4, "ab") + RawBlockBytes(4, 5, "zz") +
                                           RawBlockBytes(4, 4, "toolong") + RawBlockBytes(4, 4, "cd")));
  // Receives blocks through the virtual hook, which serves when the callback passed is null. The
  // hook is given no payload length, so the collector takes 2 bytes, the size of both payloads
  // that match.
  struct Collector : CArchiveFile {
    std::vector<std::pair<std::string, uint32_t>> seen;
    void OnBlock(const uint8_t* payload, uint32_t headPosition) override {
      seen.emplace_back(std::string(reinterpret_cast<const char*>(payload), 2), headPosition);
    }
  } c;
  char buf[4];
  c.ForEachBlock(Path("e.cfg"), 4, 4, buf, 2, 2, nullptr);
  ASSERT_EQ(c.seen.size(), 2u);
  EXPECT_EQ(c.seen[0], std::make_pair(std::string("ab"), 35u));
  // The head of "cd" lies at 58: two 6-byte blocks and the 11-byte "toolong" block come between
  // offset 35 and it.
  EXPECT_EQ(c.seen[1], std::make_pair(std::string("cd"), 35u + 6 + 6 + 11));
  std::vector<std::string> viaCallback;
  // The callback form is told the payload length, so it needs no fixed size.
  c.ForEachBlock(Path("e.cfg"), 4, 4, buf, 1, 4, [&](const uint8_t* p, uint32_t n) {
    viaCallback.emplace_back(reinterpret_cast<const char*>(p), n);
  });
  EXPECT_EQ(viaCallback, (std::vector<std::string>{"ab", "cd"}));
}

using BlockLists = ArchiveTest;

TEST_F(BlockLists, WrittenListReadsBackAndSameKeysFillInOrder) {
  CArchiveFile a;
  uint32_t number = 0x01020304;
  char name[8] = "station";
  uint16_t first[2] = {1, 2}, second[2] = {3, 4};
  std::vector<BlockDescriptor> out = {
      {64, 1, &number, 4, 1}, {64, 2, name, 1, 8}, {64, 3, first, 2, 2}, {64, 3, second, 2, 2}};
  ASSERT_EQ(a.WriteBlockList(Path("l.cfg"), out, false), 1);

  uint32_t n2 = 0;
  char name2[8] = {};
  uint16_t a2[2] = {}, b2[2] = {};
  uint8_t small[2] = {0xEE, 0xEE};
  // The 8-byte block does not fit here and must go on to the later entry with the same key, in[2].
  std::vector<BlockDescriptor> in = {{64, 2, small, 1, 2},  // too small for the 8-byte block
                                     {64, 1, &n2, 4, 1},
                                     {64, 2, name2, 1, 8},
                                     {64, 3, a2, 2, 2},
                                     {64, 3, b2, 2, 2},
                                     {64, 9, &n2, 4, 1}};
  // The result is 0 although in[0] and in[5] get nothing; callers learn what was filled from
  // found, which counts bytes (one 4-byte item gives 4).
  ASSERT_EQ(a.ReadBlockList(Path("l.cfg"), in), 0);
  EXPECT_EQ(in[0].found, 0u);
  EXPECT_EQ(small[0], 0xEE);  // untouched
  EXPECT_EQ(in[1].found, 4u);
  EXPECT_EQ(n2, number);
  EXPECT_EQ(in[2].found, 8u);
  EXPECT_STREQ(name2, "station");
  EXPECT_EQ(a2[1], 2);
  EXPECT_EQ(b2[0], 3);
  EXPECT_EQ(in[5].found, 0u);
}

TEST_F(BlockLists, ReplaceRewritesEachFieldOnce) {
  CArchiveFile a;
  uint32_t v = 1;
  uint8_t text[3] = {'a', 'b', 'c'};
  std::vector<BlockDescriptor> list = {{64, 1, &v, 4, 1}, {64, 2, text, 1, 3}};
  ASSERT_EQ(a.WriteBlockList(Path("r.cfg"), list, true), 1);
  // The descriptor holds a pointer to v, so the second write picks up the new value without a
  // change to the list.
  v = 2;
  list[1].count = 2;  // the text shrinks: the old block is given up
  ASSERT_EQ(a.WriteBlockList(Path("r.cfg"), list, true), 1);
  auto blocks = RawBlocks(Bytes("r.cfg"));
  ASSERT_EQ(blocks.size(), 4u);
  // The explicit length of 4 is needed because the payload contains zero bytes.
  EXPECT_EQ(blocks[1].payload, std::string("\x02\0\0\0", 4));
  EXPECT_EQ(blocks[2].tag, 0xFF);
  EXPECT_EQ(blocks[3].payload, "ab");
}

TEST_F(BlockLists, UnsoundOrShortFilesGiveMinusOne) {
  CArchiveFile a;
  uint32_t v = 0;
  std::vector<BlockDescriptor> list = {{64, 1, &v, 4, 1}};
  EXPECT_EQ(a.ReadBlockList(Path("missing.cfg"), list), -1);
  test::WriteFileBytes(Path("short.cfg"), std::string(4, '\0'));
  EXPECT_EQ(a.ReadBlockList(Path("short.cfg"), list), -1);
  std::string bytes = Seal(RawEmptyContainer() + RawBlockBytes(64, 1, "abcd"));
  // Offset 35 is the block's tag and 36 its sub, so this turns sub 1 into 5 and leaves the check
  // word stale.
  bytes[36] ^= 4;
  test::WriteFileBytes(Path("bad.cfg"), bytes);
  EXPECT_EQ(a.ReadBlockList(Path("bad.cfg"), list), -1);
  EXPECT_EQ(v, 0u);
  test::WriteFileBytes(Path("empty.cfg"), Seal(RawEmptyContainer()));
  // A stale count from an earlier use must be cleared by the read, even when no block matches.
  list[0].found = 77;
  EXPECT_EQ(a.ReadBlockList(Path("empty.cfg"), list), 0);
  EXPECT_EQ(list[0].found, 0u);
}

using KeyedRecords = ArchiveTest;

TEST_F(KeyedRecords, ReplaceUpdatesInPlaceReusesDeletedSlotsAndAppends) {
  CArchiveFile a;
  const std::string p = Path("k.dat");
  // Builds a 10-byte record that begins with its key, such as "AAA1111111".
  auto rec = [](const char* key, char fill) {
    std::string r(key);
    r.resize(10, fill);
    return r;
  };
  ASSERT_EQ(a.ReplaceRecordByKey(p, 20, 0, rec("AAA", '1').data(), "AAA", 1, 3, 10), 1);
  ASSERT_EQ(a.ReplaceRecordByKey(p, 20, 0, rec("BBB", '1').data(), "BBB", 1, 3, 10), 1);
  ASSERT_EQ(a.WriteBlock(p, 20, 0, "AAA-short", 1, 9, false), 1);  // same key, other size: not a record
  EXPECT_TRUE(a.HasRecordWithKey(p, 20, 0, "BBB", 1, 3, 10));
  EXPECT_FALSE(a.HasRecordWithKey(p, 20, 0, "CCC", 1, 3, 10));
  // The key and size match here, but the sub is 1 instead of 0, so it is a different set of
  // records.
  EXPECT_FALSE(a.HasRecordWithKey(p, 20, 1, "BBB", 1, 3, 10));

  ASSERT_EQ(a.ReplaceRecordByKey(p, 20, 0, rec("AAA", '2').data(), "AAA", 1, 3, 10), 1);
  auto blocks = RawBlocks(test::ReadFileBytes(p));
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(blocks[1].payload, rec("AAA", '2'));
  EXPECT_EQ(blocks[3].payload, "AAA-short");

  // Deleting changes the tag to 0xFF and leaves the block where it is, which is what gives the
  // next new key a slot of 10 bytes.
  a.DeleteRecordByKey(p, 20, 0, "AAA", 1, 3, 10);
  EXPECT_FALSE(a.HasRecordWithKey(p, 20, 0, "AAA", 1, 3, 10));
  EXPECT_EQ(RawBlocks(test::ReadFileBytes(p))[1].tag, 0xFF);

  // A new key takes the deleted slot of its size; the file does not grow.
  size_t before = test::ReadFileBytes(p).size();
  ASSERT_EQ(a.ReplaceRecordByKey(p, 20, 0, rec("CCC", '3').data(), "CCC", 1, 3, 10), 1);
  EXPECT_EQ(test::ReadFileBytes(p).size(), before);
  EXPECT_EQ(RawBlocks(test::ReadFileBytes(p))[1].payload, rec("CCC", '3'));
  // With no slot left it goes to the end.
  ASSERT_EQ(a.ReplaceRecordByKey(p, 20, 0, rec("DDD", '4').data(), "DDD", 1, 3, 10), 1);
  blocks = RawBlocks(test::ReadFileBytes(p));
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[4].payload, rec("DDD", '4'));
  CTextFile f;
  ASSERT_TRUE(f.Open(p, kRead));
  EXPECT_EQ(CArchiveFile::VerifyFile(f), kVerifyOk);
}

TEST_F(KeyedRecords, DeleteOnAMissingFileCreatesNothing) {
  CArchiveFile a;
  a.DeleteRecordByKey(Path("none.dat"), 1, 1, "k", 1, 1, 4);
  EXPECT_FALSE(FileExists(Path("none.dat")));
}

// A write that fails part-way (the file may grow by only a few more bytes) leaves the
// file sound with what it held, never a check word that no longer fits its bytes.
TEST_F(ContainerChecks, AnEditThatFailsPartWayLeavesTheFileSound) {
  const std::vector<uint8_t> kept(40, 0x5A), big(200, 0xA5);
  struct Case {
    const char* what;
    std::function<int(CArchiveFile&, const std::string&)> edit;
  } cases[] = {
      {"block", [&](CArchiveFile& a, const std::string& p) { return a.WriteBlock(p, 70, 2, big.data(), 200, 1, true); }},
      {"field list, second field",
       [&](CArchiveFile& a, const std::string& p) {
         // This field needs 8 bytes and fits in the 30 the file may grow by, while the second
         // needs 204. The failure therefore comes after the first field could already have been
         // written.
         uint8_t small[4] = {1, 2, 3, 4};
         // The descriptor's pointer is not const, because reads fill the buffer through it, so the
         // const vector cannot be passed directly.
         std::vector<uint8_t> copy = big;
         std::vector<BlockDescriptor> list = {{70, 3, small, 1, 4}, {70, 4, copy.data(), 1, 200}};
         return a.WriteBlockList(p, list, true);
       }},
      {"record by key",
       [&](CArchiveFile& a, const std::string& p) { return a.ReplaceRecordByKey(p, 70, 5, big.data(), "K", 1, 1, 200); }},
  };
  for (const Case& c : cases) {
    const std::string path = Path("edit.cfg");
    CArchiveFile a;
    std::remove(path.c_str());
    ASSERT_EQ(a.WriteBlock(path, 70, 1, kept.data(), 40, 1, true), 1) << c.what;
    const size_t before = Bytes("edit.cfg").size();
    // The size limit belongs to a process and lowering its hard value cannot be undone without
    // privilege, so the edit runs in a child and the parent stays free to write the next case.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // By default this signal ends the process at the limit. When it is ignored, the write
      // returns an error that the edit can handle.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit rl{rlim_t(before + 30), rlim_t(before + 30)};
      setrlimit(RLIMIT_FSIZE, &rl);
      CArchiveFile child;
      // The edit must return 0 for failure, which becomes exit status 0. Using _exit keeps the
      // child from running exit handlers and flushing buffers copied from the parent.
      _exit(c.edit(child, path) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": the edit reported success";
    CTextFile f;
    ASSERT_TRUE(f.Open(path, kRead));
    EXPECT_EQ(CArchiveFile::VerifyFile(f), kVerifyOk) << c.what;
    f.Close();
    std::vector<uint8_t> back(40);
    // A sound check word alone would not show that the earlier block survived, so its 40 bytes are
    // read back and compared.
    EXPECT_EQ(a.ReadBlock(path, 70, 1, back.data(), 1, 40, true), 40u) << c.what;
    EXPECT_EQ(back, kept) << c.what;
  }
}

}  // namespace
}  // namespace dh
