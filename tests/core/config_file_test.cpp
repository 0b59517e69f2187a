// The configuration file: save and load, files of older programs, damaged files, and the
// values derived after loading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/archive_file.h"
#include "core/config.h"
#include "tests/core/archive_test_util.h"
#include "tests/core/config_test_util.h"

namespace dh::test {
namespace {

// Where the file format puts things in the 84,604-byte record (field id: position).
constexpr size_t kRecordSize = 84604;
constexpr size_t kDateOrder = 0;          // field 0 byte 0
constexpr size_t kPortTable = 156;        // field 36
constexpr size_t kSessionWaits = 1692;    // field 47
constexpr size_t kNewLoggerType = 14854;  // field 19
constexpr size_t kScheduling = 15118;     // field 26
constexpr size_t kLogonPath = 16448;      // field 40, 258 bytes
constexpr size_t kSite = 33582;           // field 99
constexpr size_t kFtpSites = 34834;       // field 105: 32 entries of 376 bytes
constexpr size_t kServers = 49450;        // field 114: 32 records of 503 bytes

// Bytes between fields (and the last one) that belong to no field and are never stored.
constexpr size_t kUnstoredBytes[] = {14855, 15117, 15671, 15677, 24479, 25209, 34833, 84603};

// The order the fields are saved in.
std::vector<int> SaveOrder() {
  std::vector<int> ids = {0,  1,  2,  18, 19, 20, 21, 23, 22, 26, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 42, 43,
                          44, 46, 47, 50, 49, 51, 52, 53, 54, 55, 56, 57, 58, 59, 61, 62, 63, 64, 65, 66, 67, 68};
  for (int id = 69; id <= 132; ++id) ids.push_back(id);
  return ids;
}

// A spread of fields: id, position, size.
struct FieldPlace {
  int id;
  size_t pos;
  size_t size;
};
constexpr FieldPlace kPlaces[] = {
    {0, 0, 150},        {1, 150, 2},        {46, 154, 2},       {36, 156, 96},       {38, 348, 1344},
    {47, 1692, 52},     {58, 1754, 960},    {130, 2724, 2},     {69, 2726, 334},     {100, 9740, 334},
    {131, 14416, 334},  {18, 14750, 54},    {19, 14854, 1},     {22, 15097, 20},     {26, 15118, 20},
    {35, 15138, 522},   {33, 15676, 1},     {40, 16448, 258},   {50, 21266, 36},     {49, 21302, 230},
    {51, 21532, 2788},  {55, 24320, 56},    {63, 24482, 701},   {68, 25210, 4854},   {97, 32131, 1430},
    {99, 33582, 508},   {102, 34090, 624},  {109, 46866, 72},   {111, 47694, 476},   {114, 49450, 16096},
    {119, 65546, 3952}, {124, 69498, 14592}, {126, 84090, 512}, {132, 84602, 1},
};

std::string Text(const std::string& s, size_t width) {
  std::string t = s.substr(0, width - 1);
  t.resize(width, '\0');
  return t;
}

std::string Bytes(const ConfigRecord& r, size_t pos, size_t n) {
  return std::string(reinterpret_cast<const char*>(r.data()) + pos, n);
}

// A container of tag-64 blocks written out by hand, in the order given.
std::string ConfigFileOf(const std::vector<std::pair<int, std::string>>& blocks) {
  std::string b = RawEmptyContainer();
  for (const auto& [id, payload] : blocks) b += RawBlockBytes(64, uint8_t(id), payload);
  return Seal(b);
}

// Every byte that belongs to a field set to a pattern, except the date order, which is the
// locale's.
void FillPattern(ConfigRecord& r) {
  for (size_t i = 0; i < kRecordSize; ++i) r.SetU8(i, uint8_t(i * 7 + 3));
  for (size_t i : kUnstoredBytes) r.SetU8(i, 0);
  r.SetU8(kDateOrder, uint8_t(CConfig::GetDateOrderFromLocale()));
}

// The first place where two records differ, for a readable failure.
std::string FirstDifference(const ConfigRecord& a, const ConfigRecord& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (a.U8(i) != b.U8(i)) return "byte " + std::to_string(i);
  return "none";
}

// The names in a folder, sorted.
std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class ConfigFileTest : public ConfigTest {};

TEST_F(ConfigFileTest, SaveThenLoadGivesTheSameBytes) {
  CConfig a;
  a.SetDefaults();
  FillPattern(a.GetRecord());
  ASSERT_EQ(a.IsLoaded(), 0);
  ASSERT_EQ(a.Serialize(true), 1);  // saving sets the loaded flag
  EXPECT_EQ(a.IsLoaded(), 1);
  const std::string first = ReadFileBytes(Path("tarvik.cfg"));
  ASSERT_FALSE(first.empty());

  CConfig b;
  b.SetDefaults();
  ASSERT_EQ(b.Serialize(false), 1);
  EXPECT_EQ(FirstDifference(a.GetRecord(), b.GetRecord()), "none");

  // Saving what was loaded writes the same file again.
  b.Serialize(true);
  EXPECT_EQ(ReadFileBytes(Path("tarvik.cfg")), first);
  EXPECT_EQ(Listing(dir_.path()), std::set<std::string>{"tarvik.cfg"}) << "no temporary file is left behind";
}

TEST_F(ConfigFileTest, SaversNeverTouchEachOthersTemporaryFiles) {
  // Another program saving into the same folder has its copy under a temporary name;
  // this save neither deletes it nor renames it over the configuration.
  WriteFileBytes(Path("tarvik.cfg.tmp"), "another saver's copy");
  CConfig a;
  a.SetDefaults();
  a.GetRecord().SetU8(kNewLoggerType, 77);
  ASSERT_EQ(a.Serialize(true), 1);
  a.SaveLogonPath("/srv/users");
  EXPECT_EQ(ReadFileBytes(Path("tarvik.cfg.tmp")), "another saver's copy");
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"tarvik.cfg", "tarvik.cfg.tmp"}));
  CConfig b;
  b.SetDefaults();
  ASSERT_EQ(b.Serialize(false), 1);
  EXPECT_EQ(b.GetRecord().U8(kNewLoggerType), 77);
}

TEST_F(ConfigFileTest, TemporariesOfKilledSavesGoAtTheNextSaveButNotThoseOfASaveUnderWay) {
  // What saves killed before their rename leave: the copy, and the copy's own temporary.
  const std::vector<std::string> leftovers = {"tarvik.cfg.tmpA1b2C3", "tarvik.cfg.tmpA1b2C3.tmpX9y8Z7"};
  // Names of other files, which no save of the configuration makes.
  const std::set<std::string> others = {"tarvik.cfg.tmp",        "tarvik.cfg.tmpAB",     "tarvik.cfg.tmpA1b2C3.bak",
                                        "other.cfg.tmpA1b2C3",   "tarvik.cfg.bad",       "tarvik.cfg.tmpA1b2C3.tmp"};
  for (const auto& n : leftovers) WriteFileBytes(Path(n), "left by a killed save");
  for (const auto& n : others) WriteFileBytes(Path(n), "not a temporary of ours");
  CConfig a;
  a.SetDefaults();
  a.GetRecord().SetU8(kNewLoggerType, 77);
  ASSERT_EQ(a.Serialize(true), 1);
  std::set<std::string> want = others;
  want.insert("tarvik.cfg");
  EXPECT_EQ(Listing(dir_.path()), want);

  // Another program's save under way holds the folder's lock shared: its copy stays, and
  // this save goes ahead all the same.
  WriteFileBytes(Path("tarvik.cfg.tmpQwErTy"), "another saver's copy");
  const int held = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_SH), 0);
  a.GetRecord().SetU8(kNewLoggerType, 78);
  ASSERT_EQ(a.Serialize(true), 1);
  EXPECT_EQ(ReadFileBytes(Path("tarvik.cfg.tmpQwErTy")), "another saver's copy");
  ::close(held);
  // Once no save holds the folder, what is left goes.
  a.SaveLogonPath("/srv/users");
  EXPECT_EQ(Listing(dir_.path()), want);
  CConfig b;
  b.SetDefaults();
  ASSERT_EQ(b.Serialize(false), 1);
  EXPECT_EQ(b.GetRecord().U8(kNewLoggerType), 78);
}

TEST_F(ConfigFileTest, DefaultsSurviveSaveAndFullLoad) {
  CConfig a;
  EXPECT_EQ(a.SetDefaultsAndLoad(), 0);  // no file yet
  a.Serialize(true);
  CConfig b;
  EXPECT_EQ(b.SetDefaultsAndLoad(), 1);
  EXPECT_TRUE(a.GetRecord().bytes() == b.GetRecord().bytes());
}

TEST_F(ConfigFileTest, FileHoldsEveryCurrentFieldOnceInItsOrder) {
  CConfig a;
  a.SetDefaults();
  a.Serialize(true);
  const std::string bytes = ReadFileBytes(Path("tarvik.cfg"));
  EXPECT_EQ(CArchiveFile::VerifyBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), kVerifyOk);
  std::vector<int> order;
  size_t payload = 0;
  for (const RawBlock& b : RawBlocks(bytes)) {
    if (b.tag != 64) continue;
    order.push_back(b.sub);
    payload += b.payload.size();
  }
  // No old id (3 to 17, 24, 25, 27 to 30, 41, 45, 48, 60) and each current one once.
  EXPECT_EQ(order, SaveOrder());
  // The fields cover the whole record but the bytes that belong to none.
  EXPECT_EQ(payload, kRecordSize - std::size(kUnstoredBytes));
}

TEST_F(ConfigFileTest, FieldsLieWhereTheFileFormatPutsThem) {
  // Bytes written at a field's place in the record are that field's block in the file,
  // and a block in the file is read back to that place.
  for (const FieldPlace& f : kPlaces) {
    SCOPED_TRACE("field " + std::to_string(f.id));
    std::string pattern(f.size, '\0');
    for (size_t i = 0; i < f.size; ++i) pattern[i] = char(0x21 + (i * 5 + size_t(f.id)) % 90);
    CConfig a;
    a.SetDefaults();
    a.GetRecord().CopyIn(f.pos, pattern.data(), f.size);
    ASSERT_EQ(a.Serialize(true), 1);
    std::string stored;
    for (const RawBlock& b : RawBlocks(ReadFileBytes(Path("tarvik.cfg"))))
      if (b.tag == 64 && b.sub == f.id) stored = b.payload;
    if (f.id == 105) {
      for (int n = 0; n < 32; ++n) std::fill_n(pattern.begin() + 376 * n + 273, 51, '\0');  // never stored
    }
    EXPECT_EQ(stored, pattern);

    WriteFileBytes(Path("tarvik.cfg"), ConfigFileOf({{f.id, pattern}}));
    CConfig b;
    b.SetDefaults();
    ASSERT_EQ(b.Serialize(false), 1);
    std::string loaded = Bytes(b.GetRecord(), f.pos, f.size);
    if (f.id == 0) loaded[0] = pattern[0];  // the date order is always the locale's
    EXPECT_EQ(loaded, pattern);
  }
}

TEST_F(ConfigFileTest, OldFileCarriesItsFieldsForward) {
  // A file of an older program: ids 0 to 16 and the old second port table ids 27 to 30.
  std::string general(150, '\0');
  general[0] = 5;  // a date order the locale will replace
  general.replace(1, 12, "C:\\OLD\\DATA");
  std::vector<std::pair<int, std::string>> blocks = {{0, general}, {1, "\x09\x07"}, {2, "\x05\x06"}};
  for (int n = 0; n < 4; ++n) blocks.push_back({3 + n, std::string{1, 6, char(2 + n)}});
  for (int n = 0; n < 4; ++n) {
    std::string modem(42, '\0');
    modem[0] = 1;
    modem.replace(1, 4, "ATZ" + std::to_string(n));
    modem[39] = 9;
    modem[40] = n == 1 ? 0 : 5;
    modem[41] = n == 1 ? 1 : 7;
    blocks.push_back({7 + n, modem});
  }
  const std::map<int, int> folderSlot = {{11, 0}, {12, 2}, {13, 4}, {14, 5}, {15, 7}, {16, 6}};
  for (const auto& [id, slot] : folderSlot) blocks.push_back({id, Text("C:\\OLD\\F" + std::to_string(id), 129)});
  for (int n = 0; n < 4; ++n) blocks.push_back({27 + n, std::string{char(n + 1), 2, 3}});
  WriteFileBytes(Path("tarvik.cfg"), ConfigFileOf(blocks));

  CConfig expected;
  expected.SetDefaults();
  ConfigRecord& e = expected.GetRecord();
  e.CopyIn(0, general.data(), 150);
  e.SetU8(0, 1);  // the C locale's order
  e.SetU8(150, 9), e.SetU8(151, 7), e.SetU8(152, 5), e.SetU8(153, 6);
  e.SetU8(1744, 9), e.SetU8(1745, 7), e.SetU8(1746, 5), e.SetU8(1747, 6);  // fields 52, 53
  for (int n = 0; n < 4; ++n) {
    e.CopyIn(156 + 3 * size_t(n), std::string{1, 6, char(2 + n)}.data(), 3);
    e.CopyIn(252 + 3 * size_t(n), std::string{char(n + 1), 2, 3}.data(), 3);
    const size_t m = 348 + 42 * size_t(n);
    e.SetU8(m, 1);
    e.SetText(m + 1, 38, "ATZ" + std::to_string(n));
    e.SetU8(m + 39, 0);
    e.SetU8(m + 40, n == 1 ? 0 : 1);
    e.SetU8(m + 41, n == 1 ? 1 : 0);
  }
  for (const auto& [id, slot] : folderSlot) e.SetText(2726 + 334 * size_t(slot), 129, "C:\\OLD\\F" + std::to_string(id));
  auto copySlot = [&e](int to, int from) { e.CopyIn(2726 + 334 * size_t(to), e.data() + 2726 + 334 * size_t(from), 334); };
  copySlot(1, 0);
  copySlot(3, 2);
  copySlot(8, 5);
  copySlot(10, 9);
  copySlot(15, 2);
  e.SetText(47694, 260, "C:\\OLD\\DATA\\Maps");  // field 111 follows the loaded data folder

  CConfig c;
  c.SetDefaults();
  ASSERT_EQ(c.Serialize(false), 1);
  const ConfigRecord& got = c.GetRecord();
  EXPECT_EQ(FirstDifference(got, e), "none");
  EXPECT_EQ(got.U32(46866), 110u);
  EXPECT_EQ(got.U32(46870), 25u);
}

TEST_F(ConfigFileTest, OldAndNewIdOfOneSlotAreReadInFileOrder) {
  std::string slot(334, '\0');
  for (size_t i = 0; i < slot.size(); ++i) slot[i] = char('a' + i % 26);
  const std::string legacy = Text("LEGACY", 129);
  struct Case {
    std::vector<std::pair<int, std::string>> blocks;
    std::string want;
  };
  const Case cases[] = {
      {{{69, slot}, {11, legacy}}, legacy + slot.substr(129)},
      {{{11, legacy}, {69, slot}}, slot},
  };
  for (const Case& c : cases) {
    WriteFileBytes(Path("tarvik.cfg"), ConfigFileOf(c.blocks));
    CConfig cfg;
    cfg.SetDefaults();
    ASSERT_EQ(cfg.Serialize(false), 1);
    EXPECT_EQ(Bytes(cfg.GetRecord(), 2726, 334), c.want);
  }
}

TEST_F(ConfigFileTest, BlocksOfTheWrongSize) {
  // Longer than the field: not read (and the field counts as missing); shorter: fills
  // only the first bytes.
  WriteFileBytes(Path("tarvik.cfg"), ConfigFileOf({{1, "\x01\x02\x03"}, {0, std::string("\0XYZ", 4)}}));
  CConfig c;
  c.SetDefaults();
  const std::string dataFolder = c.GetDataFolder();
  ASSERT_EQ(c.Serialize(false), 1);
  EXPECT_EQ(c.GetRecord().U8(151), 4);   // field 1 keeps its default {0, 4}
  EXPECT_EQ(c.GetRecord().U8(1745), 4);  // and field 52 is filled from it
  EXPECT_EQ(c.GetDataFolder().substr(0, 3), "XYZ");
  EXPECT_EQ(c.GetDataFolder().substr(3), dataFolder.substr(3));
}

TEST_F(ConfigFileTest, DerivedValuesAfterLoading) {
  CConfig a;
  a.SetDefaults();
  ConfigRecord& r = a.GetRecord();
  r.SetU8(kScheduling + 10, 0xFF);  // retry count -1
  r.SetU32(kSessionWaits + 12, 0);
  r.SetU32(kFtpSites + 376 * 7 + 356, 0);
  r.SetU32(kFtpSites + 376 * 8 + 356, 990);
  r.SetU32(kSite + 492, 0);
  r.SetU8(kServers + 303, 3);
  r.SetText(kServers + 304, 20, "proxy.example");
  r.SetText(kServers + 503 * 4 + 304, 20, "other");
  const std::string oldAddress = std::string("https://") + kOlderServerHost + "/api/";
  r.SetText(kServers + 503 * 2, 303, oldAddress);  // port slot 2 disabled
  r.SetText(kServers + 503 * 3, 303, oldAddress);  // port slot 3 enabled
  r.SetU8(kPortTable + 3 * 3, 1);
  a.Serialize(true);

  CConfig b;
  ASSERT_EQ(b.SetDefaultsAndLoad(), 1);
  const ConfigRecord& g = b.GetRecord();
  EXPECT_EQ(g.U8(kScheduling + 10), 3);
  EXPECT_EQ(g.U32(kSessionWaits + 12), 90u);
  EXPECT_EQ(g.U32(kFtpSites + 376 * 7 + 356), 21u);
  EXPECT_EQ(g.U32(kFtpSites + 376 * 8 + 356), 990u);
  EXPECT_EQ(g.U32(kSite + 492), 21u);
  EXPECT_EQ(g.U8(kServers + 303), 0);
  for (int n = 0; n < 32; ++n)
    EXPECT_EQ(Bytes(g, kServers + 503 * size_t(n) + 303, 118), Bytes(g, kServers + 303, 118)) << n;
  EXPECT_EQ(b.GetServerConnection(5), b.GetServerConnection(0));
  EXPECT_EQ(g.Text(kServers + 503 * 2, 303), kDefaultServerAddress);
  EXPECT_EQ(g.Text(kServers + 503 * 3, 303), oldAddress);
  EXPECT_EQ(g.Text(kSite + 325, 129), b.GetDataFolder());
}

TEST_F(ConfigFileTest, ProxyModesAbove2BecomeNone) {
  for (uint8_t mode : {0, 1, 2, 3, 127, 128, 255}) {
    CConfig a;
    a.SetDefaults();
    a.GetRecord().SetU8(kServers + 303, mode);
    a.Serialize(true);
    CConfig b;
    b.SetDefaultsAndLoad();
    EXPECT_EQ(b.GetRecord().U8(kServers + 303), mode <= 2 ? mode : 0) << int(mode);
  }
}

TEST_F(ConfigFileTest, InstanceFolderReplacesTheDataFolder) {
  CConfig a;
  a.SetDefaults();
  ConfigRecord& r = a.GetRecord();
  r.SetU8(kSite, 1);
  r.SetText(kSite + 1, 201, "North Works/2");
  r.SetText(kSite + 202, 123, "site");
  r.SetText(kSite + 460, 32, "A");
  a.Serialize(true);
  CConfig b;
  b.SetDefaultsAndLoad();
  EXPECT_EQ(b.GetDataFolder(), dir_.path() + "/North_Works_2/siteA");
  // The copy in field 99 is the folder before the instance folder replaced it.
  EXPECT_EQ(b.GetRecord().Text(kSite + 325, 129), a.GetDataFolder());
}

TEST_F(ConfigFileTest, DamagedFileIsKeptAsideAndReported) {
  CConfig a;
  a.SetDefaults();
  a.GetRecord().SetU8(kNewLoggerType, 77);
  a.Serialize(true);
  const std::string good = ReadFileBytes(Path("tarvik.cfg"));
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x5A;  // the check word no longer matches
  std::string otherFirstBlock = good;
  otherFirstBlock[4] = 0x40;  // the first block is not the signature
  // Each damaged start keeps its own copy: a later one never overwrites an earlier one.
  const struct {
    std::string bytes;
    const char* keptAs;
  } damaged[] = {{flipped, "tarvik.cfg.bad"},
                 {Seal(otherFirstBlock), "tarvik.cfg.bad2"},
                 {good.substr(0, 3), "tarvik.cfg.bad3"},
                 {good.substr(0, good.size() - 1), "tarvik.cfg.bad4"}};

  for (const auto& d : damaged) {
    SCOPED_TRACE(d.keptAs);
    WriteFileBytes(Path("tarvik.cfg"), d.bytes);
    ctx_.reports.clear();
    CConfig b;
    EXPECT_EQ(b.SetDefaultsAndLoad(), 0);
    EXPECT_EQ(b.GetRecord().U8(kNewLoggerType), 56);  // the default
    EXPECT_EQ(ReadFileBytes(Path(d.keptAs)), d.bytes);
    ASSERT_EQ(ctx_.reports.size(), 1u);
    EXPECT_EQ(ctx_.reports[0].first, ReportLevel::Error);

    // The next save writes a sound file; the damaged one stays aside, kept once.
    b.Serialize(true);
    const std::string now = ReadFileBytes(Path("tarvik.cfg"));
    EXPECT_EQ(CArchiveFile::VerifyBytes(reinterpret_cast<const uint8_t*>(now.data()), now.size()), kVerifyOk);
    EXPECT_EQ(ReadFileBytes(Path(d.keptAs)), d.bytes);
  }
  EXPECT_EQ(ReadFileBytes(Path("tarvik.cfg.bad")), flipped);
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"tarvik.cfg", "tarvik.cfg.bad", "tarvik.cfg.bad2",
                                                          "tarvik.cfg.bad3", "tarvik.cfg.bad4"}));
}

TEST_F(ConfigFileTest, SaveOverAFileItCannotUse) {
  // A damaged file that was never loaded is kept aside before a fresh one is written.
  WriteFileBytes(Path("tarvik.cfg"), "not a container at all");
  CConfig a;
  a.SetDefaults();
  EXPECT_EQ(a.Serialize(true), 1);  // the save itself succeeded
  EXPECT_TRUE(ctx_.reports.empty());
  EXPECT_EQ(ReadFileBytes(Path("tarvik.cfg.bad")), "not a container at all");
  const std::string now = ReadFileBytes(Path("tarvik.cfg"));
  EXPECT_EQ(CArchiveFile::VerifyBytes(reinterpret_cast<const uint8_t*>(now.data()), now.size()), kVerifyOk);

  // One that cannot be read is not replaced, and the failure is reported.
  TempDir other;
  std::filesystem::create_directory(other / "tarvik.cfg");
  CConfig c;
  c.SetDefaults();
  EXPECT_EQ(c.Serialize(true, other.path()), 0);
  EXPECT_EQ(c.IsLoaded(), 0);
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_EQ(ctx_.reports[0].first, ReportLevel::Error);
  EXPECT_TRUE(std::filesystem::is_directory(other / "tarvik.cfg"));
  EXPECT_EQ(Listing(other.path()), std::set<std::string>{"tarvik.cfg"}) << "no temporary file is left behind";
}

TEST_F(ConfigFileTest, MissingOrEmptyFileIsNotReported) {
  CConfig a;
  EXPECT_EQ(a.SetDefaultsAndLoad(), 0);
  WriteFileBytes(Path("tarvik.cfg"), "");
  EXPECT_EQ(a.SetDefaultsAndLoad(), 0);
  EXPECT_TRUE(ctx_.reports.empty());
  EXPECT_FALSE(std::filesystem::exists(Path("tarvik.cfg.bad")));
}

TEST_F(ConfigFileTest, SaveKeepsBlocksItDoesNotKnow) {
  WriteFileBytes(Path("tarvik.cfg"),
                 Seal(RawEmptyContainer() + RawBlockBytes(64, 200, "future field") + RawBlockBytes(99, 1, "other")));
  CConfig a;
  a.SetDefaultsAndLoad();
  a.Serialize(true);
  const std::string bytes = ReadFileBytes(Path("tarvik.cfg"));
  EXPECT_EQ(CArchiveFile::VerifyBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), kVerifyOk);
  std::set<std::pair<int, std::string>> others;
  for (const RawBlock& b : RawBlocks(bytes))
    if ((b.tag == 64 && b.sub == 200) || b.tag == 99) others.insert({b.tag, b.payload});
  EXPECT_EQ(others, (std::set<std::pair<int, std::string>>{{64, "future field"}, {99, "other"}}));
}

// The FTP ports log on with the password of their site entry: it must survive a save and a
// restart, as the file format keeps it.
TEST_F(ConfigFileTest, FtpPasswordsSurviveSaveAndRestart) {
  CConfig a;
  a.SetDefaults();
  uint8_t* site = a.GetRecord().data() + kFtpSites + 376 * 3;
  std::memcpy(site, "ftp.example", 11);
  std::memcpy(site + 222, "user", 4);
  std::memcpy(site + 273, "s3cret", 6);
  a.Serialize(true);

  CConfig b;
  b.SetDefaultsAndLoad();
  EXPECT_EQ(b.GetRecord().Text(kFtpSites + 376 * 3, 201), "ftp.example");
  EXPECT_EQ(b.GetRecord().Text(kFtpSites + 376 * 3 + 222, 51), "user");
  EXPECT_EQ(b.GetRecord().Text(kFtpSites + 376 * 3 + 273, 51), "s3cret");
  // A second save from the loaded object keeps it too.
  b.Serialize(true);
  CConfig c;
  c.SetDefaultsAndLoad();
  EXPECT_EQ(c.GetRecord().Text(kFtpSites + 376 * 3 + 273, 51), "s3cret");
}

TEST_F(ConfigFileTest, SaveLogonPathWritesThatFieldAlone) {
  CConfig a;
  a.SetDefaults();
  a.SaveLogonPath("/srv/users");
  std::vector<RawBlock> blocks = RawBlocks(ReadFileBytes(Path("tarvik.cfg")));
  ASSERT_EQ(blocks.size(), 2u);  // signature and field 40
  EXPECT_EQ(blocks[1].tag, 64);
  EXPECT_EQ(blocks[1].sub, 40);
  EXPECT_EQ(blocks[1].payload, Text("/srv/users", 258));

  // The same path again writes nothing; an empty path means the program folder.
  std::filesystem::remove(Path("tarvik.cfg"));
  a.SaveLogonPath("/srv/users");
  EXPECT_FALSE(std::filesystem::exists(Path("tarvik.cfg")));
  TempDir other;
  a.SaveLogonPath("", other.path());
  EXPECT_EQ(a.GetRecord().Text(kLogonPath, 258), dir_.path());
  EXPECT_TRUE(std::filesystem::exists(other / "tarvik.cfg"));

  // A full file keeps its other fields when the logon path is rewritten.
  a.Serialize(true);
  a.SaveLogonPath("/srv/other");
  CConfig b;
  b.SetDefaults();
  b.Serialize(false);
  EXPECT_EQ(b.GetRecord().Text(kLogonPath, 258), "/srv/other");
  EXPECT_EQ(b.GetRecord().U8(kNewLoggerType), 56);
}

TEST_F(ConfigFileTest, FileNameFollowsTheFolder) {
  CConfig a;
  EXPECT_EQ(a.ConfigFilePath(""), dir_ / "tarvik.cfg");
  EXPECT_EQ(a.ConfigFilePath("D:\\SITE"), "D:\\SITE\\tarvik.cfg");
  CConfig noFolder("");
  EXPECT_EQ(noFolder.ConfigFilePath(""), "tarvik.cfg");
}

}  // namespace
}  // namespace dh::test
