/*
 * Checks the headers that the archive writer produces for logger channels. A test on the writer
 * fills a description or a message record, has the header written into a temporary folder and
 * reads it back, mostly as a plain list of blocks and once through the archive's own block reader.
 * The fixture holds the setup bytes and the logger record behind the descriptions, and fixes both
 * clocks, so equal input gives equal bytes. The last test depends on this: it compares whole files
 * after killed writers and file size limits.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "archive/archive_writer.h"
#include "archive/missing_data.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/core/kill_test_util.h"
#include "tests/test_util.h"

namespace dh::test {
namespace {

constexpr int64_t kT0 = 1709251200;  // 1 March 2024 00:00

// Every block of a header file with its tag, sub and payload, in file order.
struct Block {
  uint8_t tag, sub;
  std::vector<uint8_t> payload;
};
std::vector<Block> HeaderBlocks(const std::string& path) {
  std::string bytes = ReadFileBytes(path);
  std::vector<Block> out;
  // Blocks begin at byte 35. Each has a 4-byte head of tag, sub and a 16-bit length that counts
  // the head too, so a block with 6 bytes of payload has length 10.
  size_t pos = 35;
  while (pos + 4 <= bytes.size()) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(bytes.data()) + pos;
    uint16_t len = GetU16(h + 2);
    // A length of 4 or less, or one reaching past the end of the file, ends the walk. This also
    // keeps pos moving forward and the payload range below within the bytes read.
    if (len <= 4 || pos + len > bytes.size()) break;
    // Blocks tagged 0xFF are left out of the list, but their length still moves pos on to the next
    // block.
    if (h[0] != 0xFF) out.push_back({h[0], h[1], std::vector<uint8_t>(h + 4, h + len)});
    pos += len;
  }
  return out;
}

class ArchiveWriterTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the temporary folder and the
  // context exist before scope_ takes the context. On destruction scope_ goes first, while the
  // context it refers to is still alive.
  ArchiveWriterTest() : scope_(ctx_), record_(LoggerRecordOffset::kSize, 0) {
    ctx_.programFolder = dir_.path();
    // The two clocks differ by an hour, so a test can tell which one a block was filled from: the
    // full header test finds kT0 + 3605, the second clock, in block 'A'/'F'.
    writer_.SetClock({[] { return CLoggerIdCodec::SecondsToPackedTime(kT0 + 5); },
                      [] { return CLoggerIdCodec::SecondsToPackedTime(kT0 + 3605); }});
    // The texts are copied without their terminating zero; the zero-filled record supplies it.
    std::memcpy(&record_[LoggerRecordOffset::kSiteName], "Reservoir Lane", 14);
    std::memcpy(&record_[LoggerRecordOffset::kChannelName], "Flow", 4);
    // Channels count from 0 in the record: names are 41 bytes apart, descriptions 296 and scaling
    // records 90. Channel 0 has a different name, so reading the wrong entry would show up as
    // "Flow".
    std::memcpy(&record_[LoggerRecordOffset::kChannelName + 41], "Pressure", 8);
    std::memcpy(&record_[LoggerRecordOffset::kDescription + 296 * 1], "desc one", 8);
    record_[LoggerRecordOffset::kScaling + 90 * 1 + 10] = 2;  // channel 1: scaling type 2
  }

  // A description of channel 1 that writes without pending samples: 1000 stored and 24 new give a
  // count of 1024. The interval bytes {0, 15, 0} mean 15 minutes, or 900 seconds a sample.
  ChannelHeaderDescription Base() {
    ChannelHeaderDescription d;
    d.archiveLetter = 'A';
    d.archiveNumber = 1234;
    d.channel = 1;
    d.descriptionChannel = 1;
    d.dataFolder = dir_.path();
    d.modelCode = 1;
    // Refers to setup_ rather than holding a copy, so a test may still set setup bytes after
    // calling Base().
    d.setup = Bytes(setup_, sizeof setup_);
    d.setupSize = 74;
    d.firmwareMajor = 3;
    d.firmwareMinor = 2;
    d.loggerRecord = record_;
    d.loggerIdentity = Bytes(reinterpret_cast<const uint8_t*>("ABC1234"), 7);
    d.loggingStartTime = CLoggerIdCodec::SecondsToPackedTime(kT0);
    d.firstSetupTime = CLoggerIdCodec::SecondsToPackedTime(kT0 - 60);
    d.interval3 = std::array<uint8_t, 3>{0, 15, 0};
    d.value1 = 7;
    d.value4 = 9;
    d.storedCount = 1000;
    d.newCount = 24;
    return d;
  }
  // File names count channels from 1 while descriptions count from 0, so the default of 2 is the
  // file for channel 1 of Base().
  std::string HeaderPath(int channel = 2, char letter = 'A') const {
    return FormatChannelFileName(dir_.path(), letter, 'H', channel, 1234);
  }

  TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CArchiveWriter writer_{0, "Min", "Max", "Avg", "SD"};
  std::vector<uint8_t> record_;
  uint8_t setup_[300] = {};
};

TEST_F(ArchiveWriterTest, FullHeaderRoundTripsThroughReadBlockList) {
  ChannelHeaderDescription d = Base();
  // Model 1 keeps channel 1's gain pair at 20 and 22, its offset at 26, and bit 7 of
  // byte 71 set makes channel 1 a channel of kind 0.
  setup_[20] = 3, setup_[22] = 1;
  // Low byte first, FE FF is the signed 16-bit value -2, expected below both in block 'A'/20 and
  // as the offset in the scaling record.
  setup_[26] = 0xFE, setup_[27] = 0xFF;
  setup_[71] = 0x80;
  bool ok = false;
  EXPECT_EQ(writer_.WriteChannelFiles(d, &ok), 1024);
  ASSERT_TRUE(ok);

  struct Want {
    uint8_t tag, sub;
    uint32_t size;
  };
  // Tag, sub and payload size of each block. The size serves both as the room given to the reader
  // and as the length it must report as found.
  const Want want[] = {{4, 0, 41},     {1, 1, 74},      {'A', 18, 7},   {'B', 0, 6},     {'A', 1, 6},
                       {'A', 31, 3},   {'A', 19, 4},    {'A', 20, 2},   {'A', 16, 6},    {'A', 199, 1},
                       {'A', 192, 4},  {'A', 193, 4},   {'A', 194, 4},  {'A', 195, 1},   {'A', 0, 4},
                       {'C', 1, 90},   {6, 128, 32},    {'C', 2, 296},  {'A', 64, 1},    {4, 1, 41},
                       {'A', 'D', 10}, {'A', 'E', 6},   {'A', 'F', 6},  {'A', 'G', 24}};
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<BlockDescriptor> list;
  // Filled with 0xEE so that bytes the reader never wrote cannot pass for zeros. All buffers are
  // made before the list below takes pointers into them.
  for (const Want& w : want) buffers.emplace_back(w.size, 0xEE);
  for (size_t i = 0; i < std::size(want); ++i) list.push_back({want[i].tag, want[i].sub, buffers[i].data(), want[i].size, 1, 0});
  CArchiveFile c;
  ASSERT_EQ(c.ReadBlockList(HeaderPath(), list), 0);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].found, want[i].size) << int(want[i].tag) << "/" << int(want[i].sub);
  }
  // Returns a copy of the block's buffer, or an empty vector for a block absent from the table, so
  // callers must ask only for listed blocks before using the data.
  auto at = [&](uint8_t tag, uint8_t sub) {
    for (size_t i = 0; i < std::size(want); ++i) {
      if (want[i].tag == tag && want[i].sub == sub) return buffers[i];
    }
    return std::vector<uint8_t>{};
  };
  EXPECT_STREQ(reinterpret_cast<const char*>(at(4, 0).data()), "Reservoir Lane");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(at('A', 18).data()), 7), "ABC1234");
  EXPECT_EQ(GetU16(at('A', 19).data()), 3);
  EXPECT_EQ(GetU16(at('A', 19).data() + 2), 1);
  EXPECT_EQ(GetI16(at('A', 20).data()), -2);
  EXPECT_EQ(GetI32(at('A', 0).data()), 1024);
  EXPECT_EQ(GetU32(at('A', 192).data()), 7u);
  EXPECT_EQ(at('A', 195)[0], 9);
  EXPECT_STREQ(reinterpret_cast<const char*>(at(4, 1).data()), "Pressure");
  EXPECT_STREQ(reinterpret_cast<const char*>(at('A', 'D').data()), "V4.84");
  EXPECT_STREQ(reinterpret_cast<const char*>(at('C', 2).data()), "desc one");
  EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(at('A', 'F').data()), kT0 + 3605);
  EXPECT_EQ(GetU16(at('A', 'G').data()), 3);
  EXPECT_EQ(GetU16(at('A', 'G').data() + 2), 2);
  // The stored-sample gain and offset of the scaling record are the pair's.
  EXPECT_FLOAT_EQ(GetF32(at('C', 1).data() + 2), 3.0f);
  EXPECT_FLOAT_EQ(GetF32(at('C', 1).data() + 6), -2.0f);
  EXPECT_EQ(at('C', 1)[10], 2);
}

TEST_F(ArchiveWriterTest, PendingSamplesAndRewrites) {
  ChannelHeaderDescription d = Base();
  d.pendingCount = 48;
  EXPECT_EQ(writer_.WriteChannelFiles(d), 1000 + 24 + 48);
  // The second write gives 1072 again: the count is worked out from the description and does not
  // grow with each rewrite.
  EXPECT_EQ(writer_.WriteChannelFiles(d), 1072);
  std::map<std::pair<int, int>, int> seen;
  std::vector<std::vector<uint8_t>> requests;
  for (const Block& b : HeaderBlocks(HeaderPath())) {
    ++seen[{b.tag, b.sub}];
    // This sub is the character '0', value 48, not the number 0 under which the sample count is
    // stored.
    if (b.tag == 'A' && b.sub == '0') requests.push_back(b.payload);
  }
  for (const auto& [key, n] : seen) {
    if (key != std::make_pair(int('A'), int('0'))) EXPECT_EQ(n, 1) << key.first << "/" << key.second;
  }
  // Each write adds one request and carries over those already in the header, so two writes leave
  // two, while the loop above found every other block just once.
  ASSERT_EQ(requests.size(), 2u);
  RequestedBlockRecord r = RequestedBlockRecord::Decode(requests[0].data());
  // The request starts right after the stored samples: 1000 samples of 900 seconds are 900000
  // seconds past kT0.
  EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(r.start), kT0 + 900000);
  EXPECT_EQ(r.count, 48);

  // 'M' archives move the start past the pending samples instead of requesting them.
  d.archiveLetter = 'M';
  writer_.WriteChannelFiles(d);
  std::vector<Block> m = HeaderBlocks(HeaderPath(2, 'M'));
  for (const Block& b : m) {
    EXPECT_FALSE(b.tag == 'A' && b.sub == '0');
    // The start moves by the 1000 stored and 48 pending samples: 900000 + 43200 = 943200 seconds
    // past kT0.
    if (b.tag == 'B' && b.sub == 0) EXPECT_EQ(CLoggerIdCodec::PackedTimeToSeconds(b.payload.data()), kT0 + 900000 + 48 * 900);
  }
}

TEST_F(ArchiveWriterTest, CountComesFromTheDataFileWhenThereIsOne) {
  ChannelHeaderDescription d = Base();
  std::vector<uint8_t> samples(30 * 2, 0);
  CArchiveFile c;
  // Thirty 2-byte samples go into the data file of the same channel. Their number overrides the
  // 1024 that the description's own counts would give.
  ASSERT_EQ(c.WriteSampleBlocks(FormatChannelFileName(dir_.path(), 'A', 'D', 2, 1234), 4, samples.data(), 2, 30, 0), 1);
  EXPECT_EQ(writer_.WriteChannelFiles(d), 30);
}

TEST_F(ArchiveWriterTest, ZeroGainStatusTextAndOptionalBlocks) {
  ChannelHeaderDescription d = Base();
  d.interval3.reset();
  // With the 3-byte interval absent, the 16-bit one is written instead, in block 'A'/32.
  d.interval16 = 300;
  d.statusText = "status from the message path";
  d.switchH = 1, d.valueH = 10;  // below 11: not written
  d.switchI = 1, d.valueI = 4;
  writer_.WriteChannelFiles(d);
  std::map<std::pair<int, int>, std::vector<uint8_t>> blocks;
  for (const Block& b : HeaderBlocks(HeaderPath())) blocks[{b.tag, b.sub}] = b.payload;
  EXPECT_TRUE((blocks.count({1, 63})));  // status text: the setup is stored as model 63
  EXPECT_FALSE((blocks.count({1, 1})));
  EXPECT_TRUE((blocks.count({'A', 65})));  // gain {0, 0}: float gain and offset
  EXPECT_TRUE((blocks.count({'A', 66})));
  EXPECT_FALSE((blocks.count({'A', 19})));
  EXPECT_EQ(GetI16((blocks[{'A', 32}]).data()), 300);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blocks[{'A', 'C'}].data())), "status from the message path");
  EXPECT_FALSE((blocks.count({'A', 'H'})));
  // The inner parentheses are needed: the macro would otherwise split its arguments at the comma
  // inside the square brackets.
  EXPECT_EQ((blocks[{'A', 'I'}]), std::vector<uint8_t>{4});
}

TEST_F(ArchiveWriterTest, UnwritableHeaderIsReported) {
  ChannelHeaderDescription d = Base();
  d.dataFolder = dir_ / "no-such-folder";
  // Starts as true so that a writer which never sets the flag on failure is caught.
  bool ok = true;
  writer_.WriteChannelFiles(d, &ok);
  EXPECT_FALSE(ok);
  d.channel = 64;  // outside 1..64 as a channel number
  d.dataFolder = dir_.path();
  writer_.WriteChannelFiles(d, &ok);
  EXPECT_FALSE(ok);
}

TEST_F(ArchiveWriterTest, MessageChannelRecords) {
  uint8_t rec[26] = {};
  rec[0] = 2;  // channel 3
  PackedTime t = CLoggerIdCodec::SecondsToPackedTime(kT0);
  std::memcpy(rec + 4, t.data(), 6);
  std::memcpy(rec + 10, t.data(), 6);
  rec[16] = 0, rec[17] = 15, rec[18] = 0;
  rec[24] = 52;  // a type code without units: scaling and unit stay
  uint8_t scaling[90] = {};
  PutF32(scaling + 12, 2.5f);
  uint8_t unit[32] = "m3/h";
  uint8_t none[296] = {};
  std::vector<Bytes> sources(48);
  // The sources come in three groups of 16, indexed by channel from 0: for channel 2 the scaling
  // record is at 2, the unit at 2 + 16 and the description at 2 + 32.
  sources[2] = Bytes(scaling, 90), sources[18] = Bytes(unit, 32), sources[34] = Bytes(none, 296);
  CArchiveWriter::MessageChannel m;
  m.modelCode = 96;
  m.letter = 'A';
  m.loggerRecord = record_;
  m.dataFolder = dir_.path();
  m.archiveNumber = 1234;
  m.newCount = 96;
  // The message refers to rec, so the later changes to its bytes reach the writer without building
  // m again.
  m.record = Bytes(rec, 26);
  m.sources = sources;
  ASSERT_EQ(writer_.WriteMessageChannel(m), 0);
  std::map<std::pair<int, int>, std::vector<uint8_t>> blocks;
  for (const Block& b : HeaderBlocks(HeaderPath(3))) blocks[{b.tag, b.sub}] = b.payload;
  EXPECT_FLOAT_EQ(GetF32(blocks[{'C', 1}].data() + 12), 2.5f);
  EXPECT_STREQ(reinterpret_cast<const char*>(blocks[{6, 128}].data()), "m3/h");
  EXPECT_EQ((blocks[{'A', 64}]), std::vector<uint8_t>{4});
  EXPECT_EQ((blocks[{'A', 31}]), (std::vector<uint8_t>{0, 15, 0}));

  rec[24] = 65;  // 10.2 with unit id 1
  ASSERT_EQ(writer_.WriteMessageChannel(m), 0);
  for (const Block& b : HeaderBlocks(HeaderPath(3))) blocks[{b.tag, b.sub}] = b.payload;
  EXPECT_FLOAT_EQ(GetF32(blocks[{'C', 1}].data() + 12), 10.2f);
  // The unit id is the 16-bit value at byte 30 of the 32-byte unit record, behind the text.
  EXPECT_EQ(GetI16((blocks[{6, 128}]).data() + 30), 1);

  // The short header: count, times and kind 84 when byte 2 is set.
  rec[2] = 1;
  ASSERT_EQ(writer_.WriteMessageSamples(std::nullopt, 'A', Bytes(), dir_.path(), 1234, 77, Bytes(rec, 26)), 0);
  for (const Block& b : HeaderBlocks(HeaderPath(3))) blocks[{b.tag, b.sub}] = b.payload;
  EXPECT_EQ(GetI32(blocks[{'A', 0}].data()), 77);

  rec[0] = 64;  // no channel 65
  EXPECT_EQ(writer_.WriteMessageChannel(m), -1);
  EXPECT_EQ(writer_.WriteMessageSamples(std::nullopt, 'A', Bytes(), dir_.path(), 1234, 1, Bytes(rec, 26)), -1);
  EXPECT_EQ(writer_.WriteMessageSamples(std::nullopt, 'A', Bytes(), dir_.path(), 1234, 1, Bytes(rec, 20)), -1);
}

TEST(ChannelCountForType, Table) {
  // Pairs of model code and expected channel count. Codes 0 and 255, the ends of the byte range,
  // both give 16.
  const std::pair<int, int> cases[] = {{1, 2},  {73, 2}, {3, 7},  {50, 7},  {12, 4}, {79, 4},
                                       {83, 4}, {53, 1}, {59, 16}, {0, 16}, {255, 16}};
  for (auto [model, n] : cases) EXPECT_EQ(ChannelCountForType(model), n) << model;
}


// A header is rewritten whole, its requested-block record with it: a writer killed at any
// moment, or one that runs out of file space (the first write of a header included), leaves
// the header one complete write left, or none when there was none.
TEST_F(ArchiveWriterTest, KilledOrFullDiskWritersLeaveOldOrNewHeaders) {
  ChannelHeaderDescription a = Base(), b = Base();
  // The stored count and value1 set b apart from a, so their headers differ in bytes and a mixture
  // of the two would match neither.
  b.storedCount = 5000;
  b.value1 = 8;
  auto write = [&](int i) { writer_.WriteChannelFiles(i % 2 ? b : a); };

  // A full disk during the first write leaves no header at all, never an empty one.
  for (rlim_t limit : {rlim_t(0), rlim_t(20), rlim_t(400)}) {
    EXPECT_TRUE(WriteWithFileLimit(limit, [&] { write(0); }));
    EXPECT_FALSE(std::filesystem::exists(HeaderPath())) << limit;
  }
  std::set<std::string> states;
  for (int i = 0; i < 4; ++i) {
    write(i);
    states.insert(ReadFileBytes(HeaderPath()));
  }
  // Four alternating writes give just two distinct files, so a header depends on its description
  // alone and not on what it replaced. These two are the only contents accepted from here on.
  ASSERT_EQ(states.size(), 2u);
  auto check = [&](const std::string& when) {
    const std::string bytes = ReadFileBytes(HeaderPath());
    ASSERT_EQ(states.count(bytes), 1u) << when << ": " << bytes.size() << " bytes";
  };
  KillWritersAtRandom(200, 23, write, [&](int round) { check("round " + std::to_string(round)); });
  for (int round = 0; round < 30; ++round) {
    // Starts at half the header's size and grows by 61 bytes a round, so limits fall at many
    // points inside the header and, in later rounds, beyond its end.
    const rlim_t limit = rlim_t(ReadFileBytes(HeaderPath()).size() / 2 + size_t(round) * 61);
    EXPECT_TRUE(WriteWithFileLimit(limit, [&] { write(round); }));
    check("full disk " + std::to_string(round));
  }

  // With pending samples, the requested-block record comes with the rewrite it belongs to.
  ChannelHeaderDescription p = Base();
  p.pendingCount = 48;
  const std::string before = ReadFileBytes(HeaderPath());
  KillWritersAtRandom(50, 29, [&](int) { writer_.WriteChannelFiles(p); }, [&](int) {
    size_t requests = 0;
    for (const Block& blk : HeaderBlocks(HeaderPath())) requests += blk.tag == 'A' && blk.sub == '0';
    const std::string now = ReadFileBytes(HeaderPath());
    // More than one request is fine, since each completed write adds its own. What must not appear
    // is a changed header with none.
    EXPECT_TRUE(now == before || requests > 0) << "a new header without its requested-block record";
  });
}

}  // namespace
}  // namespace dh::test
