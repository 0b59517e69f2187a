// The 220-byte message record, its bounded view, the three builders, the store names and
// the record match rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "core/record_file.h"

#include "messages/sms_store.h"
#include "platform/bytes.h"
#include "tests/messages/sms_test_env.h"
#include "tests/test_util.h"

namespace dh::test {
namespace {

namespace fs = std::filesystem;

const uint8_t kTime[6] = {5, 4, 3, 2, 1, 24};  // 2024-01-02 03:04:05

// A record typed byte by byte from the layout: the view must read every field where the
// other programs of the suite put it.
TEST(SmsRecordLayout, ReadsEveryFieldAtItsOffset) {
  uint8_t b[220] = {};
  std::memcpy(b + 0, "24 01 02 03 04 05", 17);
  b[22] = 0xF4;
  std::memcpy(b + 23, "+447700900123", 13);
  b[51] = 7;
  b[52] = 21;
  b[53] = 2;
  b[54] = 0x11;
  b[55] = 3;  // little-endian 16-bit length
  b[56] = 0;
  b[57] = 6;
  b[58] = 0x61;
  b[59] = 0xAA;
  b[60] = 0xBB;
  b[61] = 0xCC;
  const SmsRecord r = SmsRecord::FromBytes(b);
  EXPECT_EQ(r.TimeText(), "24 01 02 03 04 05");
  EXPECT_EQ(r.Dcs(), 0xF4);
  EXPECT_EQ(r.Sender(), "+447700900123");
  EXPECT_EQ(r.BatteryCondition(), 7);
  EXPECT_EQ(r.SignalStrength(), 21);
  EXPECT_EQ(r.MessageType(), 2);
  EXPECT_EQ(r.TypeExtra(), 0x11);
  EXPECT_EQ(r.DataLen(), 3);
  EXPECT_EQ(r.Status(), 6);
  EXPECT_EQ(r.SourceCode(), 33);
  EXPECT_EQ(r.Source() & kSmsSourceUploaded, kSmsSourceUploaded);
  EXPECT_EQ(r.DataBytes(), "\xAA\xBB\xCC");
  EXPECT_EQ(0, std::memcmp(r.Bytes(), b, 220));
}

// A damaged record (another program's file, an FTP site's SMS file): no NUL anywhere and
// a length out of range. Every reader stays inside its field.
TEST(SmsRecordLayout, DamagedRecordsReadBounded) {
  for (int16_t length : {int16_t(300), int16_t(-5)}) {
    uint8_t b[220];
    std::memset(b, 'x', sizeof b);
    PutI16(b + smsrec::kDataLength, length);
    const SmsRecord r = SmsRecord::FromBytes(b);
    EXPECT_EQ(r.TimeText(), std::string(22, 'x'));
    EXPECT_EQ(r.Sender(), std::string(28, 'x'));
    EXPECT_EQ(r.DataLen(), length < 0 ? 0 : 160);
    EXPECT_EQ(r.DataBytes().size(), size_t(r.DataLen()));
    EXPECT_EQ(r.Text().size(), 160u);
    EXPECT_EQ(r.RawDataLength(), length);
    // Matching by key reads the same bounded fields.
    EXPECT_EQ(CSmsStore::IsSameMessage(b, b, 220), 1);
    EXPECT_EQ(SenderFileName(r.Sender()), std::string(28, 'x'));
  }
}

TEST(SmsRecordLayout, MessageTimeIsAlwaysSeventeenCharacters) {
  struct Case {
    uint8_t packed[6];
    const char* text;
  } cases[] = {
      {{5, 4, 3, 2, 1, 24}, "24 01 02 03 04 05"},
      {{255, 255, 255, 255, 255, 255}, "55 00 00 00 00 00"},
      {{60, 60, 24, 32, 13, 100}, "00 00 00 00 00 00"},
      {{59, 59, 23, 31, 12, 99}, "99 12 31 23 59 59"},
      {{0, 0, 0, 0, 0, 0}, "00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatMessageTime(c.packed), c.text);
    uint8_t back[6];
    ParseMessageTime(c.text, back);
    EXPECT_EQ(FormatMessageTime(back), c.text);
  }
  uint8_t p[6];
  ParseMessageTime("08 12 14 ", p);  // what a modem time text begins with, cut short
  EXPECT_EQ(p[5], 8);
  EXPECT_EQ(p[4], 12);
  EXPECT_EQ(p[3], 14);
  EXPECT_EQ(p[2], 0);
  ParseMessageTime("", p);
  EXPECT_EQ(FormatMessageTime(p), "00 00 00 00 00 00");
}

TEST(SmsRecordLayout, EightBitCodingSchemes) {
  const std::pair<int, int> cases[] = {{0, 0}, {4, 1}, {8, 0}, {0x3F, 1}, {0x40, 0}, {0x44, 0}, {0xF0, 0},
                                       {0xF4, 1}, {0xF5, 1}, {0xF6, 1}, {0xF7, 1}, {0xF8, 0}, {0xFF, 0}};
  for (auto [dcs, eight] : cases) EXPECT_EQ(IsEightBitDcs(uint8_t(dcs)), eight) << dcs;
}

TEST(SmsRecordLayout, SenderFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"+447700900123", "+447700900123"},
      {"ID-A1234", "ID-A1234"},
      {"Pump St. 3", "Pump St. 3"},
      {"../msgstore", "_._msgstore"},
      {"..", "_."},
      {"a/b", "a_b"},
      {"a\\b", "a_b"},
      {"C:x", "C_x"},
      {"", "_"},
      {"tab\there", "tab_here"},
  };
  for (auto [sender, file] : cases) EXPECT_EQ(SenderFileName(sender), file) << sender;
}

class SmsStoreTest : public SmsStoreEnv {};

// The builders: one row per case of the text, hexadecimal and plain forms.
TEST_F(SmsStoreTest, BuildersStoreWhatTheyAreGiven) {
  const std::string t160(160, 'a');
  const std::string t161 = "b" + std::string(160, 'c');
  const std::string id40(40, 'L');
  std::string hex160 = "0211" + std::string(320, '5');
  std::string hex161 = "0211" + std::string(322, '5');
  enum Kind { kText, kHex, kPlain };
  struct Case {
    Kind kind;
    const char* name;
    const char* id;
    std::string in;
    int result;
    std::string sender;
    int type;
    int dcs;
    std::string data;  // what DataBytes() reads
  } cases[] = {
      {kText, "Bob", nullptr, "hello", 1, "Bob", 255, 0, "hello"},
      {kText, "Bob", nullptr, t160, 1, "Bob", 255, 0, t160},
      {kText, "Bob", nullptr, t161, 1, "Bob", 255, 0, "*" + std::string(159, 'c')},
      {kText, nullptr, "A1234", "x", 1, "ID-A1234", 255, 0, "x"},
      {kText, id40.c_str(), nullptr, "x", 1, std::string(27, 'L'), 255, 0, "x"},
      {kText, nullptr, id40.c_str(), "x", 1, "ID-" + std::string(24, 'L'), 255, 0, "x"},
      {kPlain, "Ann", nullptr, "plain", 0, "Ann", 0, 0, "plain"},
      {kPlain, "Ann", nullptr, t161, 0, "Ann", 0, 0, t161.substr(0, 160)},
      {kHex, "Hx", nullptr, "0211AB01", 0, "Hx", 2, 0xF4, "\xAB\x01"},
      {kHex, "Hx", nullptr, "0a00ff", 0, "Hx", 10, 0xF4, "\xFF"},
      {kHex, "Hx", nullptr, "2000ff", 0, "Hx", 32, 0xF4, "\xFF"},
      {kHex, "Hx", nullptr, hex160, 0, "Hx", 2, 0xF4, std::string(160, '\x55')},
      {kHex, "Hx", nullptr, hex161, -1, "", 0, 0, ""},
      {kHex, "Hx", nullptr, "0D00FF", -1, "", 0, 0, ""},
      {kHex, "Hx", nullptr, "0C00FF", -1, "", 0, 0, ""},
      {kHex, "Hx", nullptr, "0C00FF", -1, "", 0, 0, ""},
      {kHex, "Hx", nullptr, "1200FF", -1, "", 0, 0, ""},
      {kHex, "Hx", nullptr, "0211", -1, "", 0, 0, ""},
      {kHex, "Hx", nullptr, "021", -1, "", 0, 0, ""},
      {kHex, "Hx", nullptr, "", -1, "", 0, 0, ""},
  };
  int stored = 0;
  for (const auto& c : cases) {
    CSmsStore store(kSmsPendingStoreName);
    SmsRecord copy;
    int result = 0;
    switch (c.kind) {
      case kText: result = store.AddTextMessage(c.name, c.id, kTime, c.in.c_str(), 33, 4, 5, &copy); break;
      case kHex: result = store.AddHexDataMessage(c.name, c.id, kTime, c.in.c_str(), 36, 4, 5, &copy); break;
      case kPlain: result = store.AddPlainTextMessage(c.name, c.id, kTime, c.in.c_str(), 34, 4, 5, &copy); break;
    }
    EXPECT_EQ(result, c.result) << c.in.substr(0, 20);
    const bool refused = c.kind == kHex && c.result < 0;
    if (refused) continue;
    ++stored;
    const auto all = ReadAll(store);
    ASSERT_EQ(int(all.size()), stored);
    const SmsRecord& r = all.back();
    EXPECT_EQ(r, copy);
    EXPECT_EQ(r.Sender(), c.sender);
    EXPECT_EQ(r.TimeText(), "24 01 02 03 04 05");
    EXPECT_EQ(r.MessageType(), c.type);
    EXPECT_EQ(r.Dcs(), c.dcs);
    EXPECT_EQ(r.DataBytes(), c.data);
    EXPECT_EQ(r.BatteryCondition(), 4);
    EXPECT_EQ(r.SignalStrength(), 5);
    EXPECT_EQ(r.Status(), kSmsPending);
    EXPECT_EQ(r.Bytes()[smsrec::kTerminator], 0);
  }
}

TEST_F(SmsStoreTest, SameMessageTwiceIsOneRecordAndDeleteGoesBySenderAndTime) {
  // The pending store holds a message once, whatever its status and source marks (a
  // message fetched again after a crash must not be processed twice); in the other stores
  // a record that differs only there is another record. Batched adds decide alike.
  struct Case {
    const char* name;
    bool pending, batched;
  } cases[] = {{"pending", true, false}, {"pending, batched", true, true}, {"inbox", false, false},
               {"inbox, batched", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CSmsStore> store = c.pending ? std::make_unique<CSmsStore>(kSmsPendingStoreName)
                                                 : std::make_unique<CSmsInboxStore>(kSite, 0);
    fs::remove(store->Path());
    // A message processed already: it stays with its failure status.
    SmsRecord a;
    a.SetSender("Bob");
    a.SetTimeText("24 01 02 03 04 05");
    a.SetData(reinterpret_cast<const uint8_t*>("one"), 3);
    a.SetSource(33);
    a.SetStatus(kSmsNumberNotFound);
    ASSERT_EQ(store->AddRecord(a), 1);
    ASSERT_EQ(store->AddRecord(a), 1);
    ASSERT_EQ(ReadAll(*store).size(), 1u);
    std::optional<CRecordAddBatch> batch;
    if (c.batched) batch.emplace();
    SmsRecord fresh = a;
    fresh.SetStatus(kSmsPending);
    fresh.SetSource(uint8_t(a.Source() | kSmsSourceUploaded));
    EXPECT_EQ(store->AddRecord(fresh), 1);
    SmsRecord other = a;
    other.MutableData()[0] = 'O';
    EXPECT_EQ(store->AddRecord(other), 1);
    const auto all = ReadAll(*store);
    if (c.pending) {
      ASSERT_EQ(all.size(), 2u);
      EXPECT_EQ(all[0], a);  // as it was stored: the status it was given stays
    } else {
      EXPECT_EQ(all.size(), 3u);
    }
  }
  // Deleting by key: same sender and time text, whatever the contents.
  CSmsStore store(kSmsPendingStoreName);
  SmsRecord key;
  key.SetSender("Bob");
  key.SetTimeText(ReadAll(store).at(0).TimeText());
  EXPECT_EQ(store.DeleteMatching(key.Bytes(), 220), 1);
  EXPECT_EQ(store.DeleteMatching(key.Bytes(), 220), 1);
  EXPECT_EQ(store.DeleteMatching(key.Bytes(), 220), 0);
  EXPECT_TRUE(ReadAll(store).empty());
  EXPECT_NE(store.GetWriteStamp(), -1);
  EXPECT_TRUE(store.Sync());
}

TEST_F(SmsStoreTest, NamesOfInboxesAndArchives) {
  EXPECT_EQ(MakeSmsInboxName("North-Site 1", 0), "AUTODNLDNorth_Site_101.sms");
  EXPECT_EQ(MakeSmsInboxName("A/B", 3), "AUTODNLDA_B04.sms");
  EXPECT_EQ(CSmsInboxStore(kSite, 0).Path(), DataPath("AUTODNLDNorth_Site_101.sms"));
  EXPECT_EQ(CSmsArchiveStore("+4477").Path(), DataPath("smsarchive/+4477.sms"));
  EXPECT_TRUE(fs::is_directory(DataPath("smsarchive")));
  TempDir other;
  EXPECT_EQ(CSmsArchiveStore("Bob", other.path()).Path(), other / "smsarchive/Bob.sms");
  const std::string alt = other / "alt/deeper";
  EXPECT_EQ(CSmsArchiveStore("Bob", "", alt).Path(), alt + "/Bob.sms");
  EXPECT_TRUE(fs::is_directory(alt));
  EXPECT_STREQ(GetSmsArchiveFolderName(), "smsarchive");
}

// A sender is outside input (GPRS units, the data server, message files): whatever it
// holds, its archive is a file directly in "smsarchive", and the pending store is never
// written through it.
TEST_F(SmsStoreTest, HostileSendersStayInsideTheArchiveFolder) {
  CSmsStore pending(kSmsPendingStoreName);
  pending.AddTextMessage("keep", nullptr, kTime, "pending", 33, 0, 0, nullptr);
  const std::string before = ReadFileBytes(DataPath(kSmsPendingStoreName));
  for (const char* sender : {"../msgstore", "a/b", "a\\b", "..", "../../etc/x", "/abs"}) {
    CSmsArchiveStore archive(sender);
    EXPECT_EQ(fs::path(archive.Path()).parent_path(), fs::path(DataPath("smsarchive"))) << sender;
    EXPECT_EQ(archive.AddTextMessage(sender, nullptr, kTime, "x", 36, 0, 0, nullptr), 1);
    const auto all = ReadAll(archive);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().Sender(), sender);  // the record keeps the sender as it came
  }
  EXPECT_EQ(ReadFileBytes(DataPath(kSmsPendingStoreName)), before);
  for (const auto& e : fs::directory_iterator(DataFolder()))
    EXPECT_TRUE(e.path().filename() == "smsarchive" || e.path().filename() == kSmsPendingStoreName)
        << e.path();
}

TEST_F(SmsStoreTest, StoreThatCannotBeOpened) {
  fs::create_directory(DataPath(kSmsPendingStoreName));  // a folder where the file should be
  CSmsStore store(kSmsPendingStoreName);
  EXPECT_EQ(store.AddTextMessage("Bob", nullptr, kTime, "x", 33, 0, 0, nullptr), 0);
  // A store that cannot be written is told apart from refused content.
  EXPECT_EQ(store.AddPlainTextMessage("Bob", nullptr, kTime, "x", 33, 0, 0, nullptr), -2);
  EXPECT_EQ(store.AddHexDataMessage("Bob", nullptr, kTime, "0103AABB", 33, 0, 0, nullptr), -2);
  EXPECT_EQ(store.AddHexDataMessage("Bob", nullptr, kTime, "01", 33, 0, 0, nullptr), -1);
}

// Stores the records, then reads the store through: the places the read gave, in order
// (empty where a record would not be stored).
std::vector<int64_t> StoreAndReadPlaces(CSmsStore& store, std::initializer_list<const SmsRecord*> records) {
  for (const SmsRecord* r : records)
    if (store.AddRecord(*r) != 1) return {};
  std::vector<int64_t> places;
  SmsRecord r;
  for (int64_t at = store.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
       at = store.ReadNext(r.Bytes(), SmsRecord::Size()))
    places.push_back(at);
  return places;
}

// A message of the sender at one second shared by every message here.
SmsRecord SameSecondMessage(const std::string& sender, const char* data, uint8_t status) {
  SmsRecord r;
  r.SetSender(sender);
  r.SetTimeText("24 01 02 03 04 05");
  r.SetData(reinterpret_cast<const uint8_t*>(data), std::strlen(data));
  r.SetStatus(status);
  return r;
}

// A store's bytes holding the records in that order; shifted: a deleted record first, so
// that no record stands at a place a read of another image gave.
std::string StoreImage(const std::vector<SmsRecord>& records, bool shifted) {
  std::string bytes;
  if (shifted) {
    bytes.assign(kRecordFileHeaderSize + 10, '\0');
    PutU16(reinterpret_cast<uint8_t*>(&bytes[0]), kRecordDeleted);
    PutU32(reinterpret_cast<uint8_t*>(&bytes[2]), 10);
  }
  for (const SmsRecord& r : records) {
    uint8_t h[kRecordFileHeaderSize] = {};
    PutU32(h + 2, SmsRecord::Size());
    bytes.append(reinterpret_cast<const char*>(h), sizeof h);
    bytes.append(reinterpret_cast<const char*>(r.Bytes()), SmsRecord::Size());
  }
  return bytes;
}

// A pass keeps the places it read a store at over its slices, and the store may be replaced
// meanwhile (a trim writes the messages it keeps into a new file, at other places). A
// take-out or update by place then finds its message where the store holds it now, also
// through another object told which file the places are of; the drop of a copy, whose
// original waits to be applied, stays at its place; in a store that was not replaced a place
// that no longer holds its message means another took it out, and a copy added since
// elsewhere stays.
TEST_F(SmsStoreTest, TakeOutsByPlaceFollowAStoreReplacedSinceItWasRead) {
  auto message = [](const char* sender, const char* data) { return SameSecondMessage(sender, data, kSmsPending); };
  const SmsRecord a = message("Ann", "one"), b = message("Bob", "two"), c = message("Cid", "six"),
                  d = message("Dee", "ten");
  SmsRecord bDone = b;  // what a pass holds of b after applying it: its status changed
  bDone.SetStatus(kSmsNumberNotFound);
  const std::string path = CSmsStore(kSmsPendingStoreName).Path();
  // The store anew, as a trim leaves it: a new file, its records at other places.
  auto replace = [&] {
    std::string bytes(kRecordFileHeaderSize + 10, '\0');
    PutU16(reinterpret_cast<uint8_t*>(&bytes[0]), kRecordDeleted);
    PutU32(reinterpret_cast<uint8_t*>(&bytes[2]), 10);
    for (const SmsRecord* r : {&c, &b, &a}) {
      uint8_t h[kRecordFileHeaderSize] = {};
      PutU32(h + 2, SmsRecord::Size());
      bytes.append(reinterpret_cast<const char*>(h), sizeof h);
      bytes.append(reinterpret_cast<const char*>(r->Bytes()), SmsRecord::Size());
    }
    WriteFileBytes(path + ".new", bytes);
    fs::rename(path + ".new", path);
  };
  enum Act { kDelete, kDeleteFresh, kUpdate, kDropCopy, kDeleteNotReplaced };
  struct Case {
    const char* what;
    Act act;
    int result;
    std::vector<SmsRecord> held;  // in file order
  } cases[] = {
      {"applied, store replaced", kDelete, 1, {c, a}},
      {"applied, through another object given the read's file", kDeleteFresh, 1, {c, a}},
      {"status kept, store replaced", kUpdate, 1, {c, bDone, a}},
      {"a copy dropped, store replaced", kDropCopy, 0, {c, b, a}},
      {"taken out by another, then stored again", kDeleteNotReplaced, 0, {a, d, c, b}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove(path);
    CSmsStore read(kSmsPendingStoreName);
    read.cacheEnabled = 0;
    const std::vector<int64_t> places = StoreAndReadPlaces(read, {&a, &b, &c});
    ASSERT_EQ(places.size(), 3u);
    const int64_t placeOfB = places[1];
    int result = -1;
    switch (k.act) {
      case kDelete:
        replace();
        result = read.DeleteMatching(bDone.Bytes(), SmsRecord::Size(), placeOfB);
        break;
      case kDeleteFresh:
        replace();
      {
        CSmsStore fresh(kSmsPendingStoreName);
        fresh.SetReadFrom(read.ReadFrom());
        result = fresh.DeleteMatching(bDone.Bytes(), SmsRecord::Size(), placeOfB);
        break;
      }
      case kUpdate:
        replace();
        result = read.UpdateAtIfSame(bDone.Bytes(), SmsRecord::Size(), placeOfB) ? 1 : 0;
        break;
      case kDropCopy:
        replace();
        result = read.MarkDeletedAt(b.Bytes(), SmsRecord::Size(), placeOfB);
        break;
      case kDeleteNotReplaced: {
        CSmsStore other(kSmsPendingStoreName);
        ASSERT_EQ(other.DeleteMatching(b.Bytes(), SmsRecord::Size(), placeOfB), 1);
        ASSERT_EQ(other.AddRecord(d), 1);  // into b's place
        ASSERT_EQ(other.AddRecord(b), 1);  // b again, at the end
        result = read.DeleteMatching(b.Bytes(), SmsRecord::Size(), placeOfB);
        break;
      }
    }
    EXPECT_EQ(result, k.result);
    CSmsStore now(kSmsPendingStoreName);
    const std::vector<SmsRecord> held = ReadAll(now);
    ASSERT_EQ(held.size(), k.held.size());
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i], k.held[i]) << i;
  }

  // A read from the file before the store was replaced ends where the object's lock found
  // the new file at the name: the rest waits for the next read, never read at the old
  // file's places in the new one.
  fs::remove(path);
  CSmsStore read(kSmsPendingStoreName);
  read.cacheEnabled = 0;
  for (const SmsRecord* r : {&a, &b, &c}) ASSERT_EQ(read.AddRecord(*r), 1);
  SmsRecord first;
  const int64_t at = read.LoadAndReadFirst(first.Bytes(), SmsRecord::Size());
  ASSERT_GE(at, 0);
  replace();
  EXPECT_EQ(read.MarkDeletedAt(first.Bytes(), SmsRecord::Size(), at), 0);
  SmsRecord next;
  EXPECT_LT(read.ReadNext(next.Bytes(), SmsRecord::Size()), 0);
  CSmsStore now(kSmsPendingStoreName);
  EXPECT_EQ(ReadAll(now).size(), 3u);
}

// Two messages of one sender in one second share the key a replaced store is searched by.
// A take-out or update by place then takes the message as it was read (the bytes the read
// gave, or else the bytes handed over), never the other; where only the key is left to go
// by and two messages hold it, neither is touched and the take-out says it took nothing:
// the message waits for the next pass.
TEST_F(SmsStoreTest, AReplacedStoreNeverGivesTheOtherMessageOfTheSameSecond) {
  const SmsRecord a = SameSecondMessage("Ann", "one", kSmsPending), b = SameSecondMessage("Bob", "two", kSmsPending),
                  b2 = SameSecondMessage("Bob", "six", kSmsPending);
  // b as the pass holds it after applying it, and as another changed it meanwhile
  const SmsRecord bDone = SameSecondMessage("Bob", "two", kSmsNumberNotFound);
  const SmsRecord bOther = SameSecondMessage("Bob", "two", kSmsProcessedOk);
  auto names = [&](const std::vector<SmsRecord>& records) {
    std::vector<std::string> out;
    for (const SmsRecord& r : records)
      out.push_back(r == a ? "a" : r == b ? "b" : r == b2 ? "b2" : r == bDone ? "bDone" : r == bOther ? "bOther" : "?");
    return out;
  };
  const std::string path = CSmsStore(kSmsPendingStoreName).Path();
  // The store anew, as a trim leaves it; shifted: a deleted record first, so that no record
  // stands at a place the read gave.
  auto replace = [&](bool shifted, const std::vector<SmsRecord>& now) {
    WriteFileBytes(path + ".new", StoreImage(now, shifted));
    fs::rename(path + ".new", path);
  };
  // Elsewhere: through another object, given the file the read was of.
  enum Act { kTakeOut, kUpdate, kTakeOutElsewhere, kUpdateElsewhere };
  struct Case {
    const char* what;
    Act act;
    const SmsRecord* given;
    bool shifted;
    std::vector<SmsRecord> now;   // the new file's records, in file order
    int result;
    std::vector<SmsRecord> held;  // afterwards, in file order
  } cases[] = {
      {"taken out", kTakeOut, &bDone, true, {b2, b, a}, 1, {b2, a}},
      {"taken out, the other now at the place read", kTakeOut, &bDone, false, {a, b2, b}, 1, {a, b2}},
      {"updated", kUpdate, &bDone, true, {b2, b, a}, 1, {b2, bDone, a}},
      {"updated, the other now at the place read", kUpdate, &bDone, false, {a, b2, b}, 1, {a, b2, bDone}},
      {"taken out elsewhere, given the bytes read", kTakeOutElsewhere, &b, true, {b2, b, a}, 1, {b2, a}},
      {"taken out elsewhere, given it changed: only the key, twice", kTakeOutElsewhere, &bDone, true, {b2, b, a}, 0,
       {b2, b, a}},
      {"updated elsewhere: only the key, twice", kUpdateElsewhere, &bDone, true, {b2, b, a}, 0, {b2, b, a}},
      {"changed by another since the read: only the key, twice", kTakeOut, &bDone, true, {b2, bOther, a}, 0,
       {b2, bOther, a}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove(path);
    CSmsStore read(kSmsPendingStoreName);
    const std::vector<int64_t> places = StoreAndReadPlaces(read, {&a, &b, &b2});
    ASSERT_EQ(places.size(), 3u);
    const int64_t placeOfB = places[1];
    replace(k.shifted, k.now);
    CSmsStore elsewhere(kSmsPendingStoreName);
    elsewhere.SetReadFrom(read.ReadFrom());
    const uint8_t* given = k.given->Bytes();
    int result = -1;
    switch (k.act) {
      case kTakeOut: result = read.DeleteMatching(given, SmsRecord::Size(), placeOfB); break;
      case kUpdate: result = read.UpdateAtIfSame(given, SmsRecord::Size(), placeOfB) ? 1 : 0; break;
      case kTakeOutElsewhere: result = elsewhere.DeleteMatching(given, SmsRecord::Size(), placeOfB); break;
      case kUpdateElsewhere: result = elsewhere.UpdateAtIfSame(given, SmsRecord::Size(), placeOfB) ? 1 : 0; break;
    }
    EXPECT_EQ(result, k.result);
    CSmsStore now(kSmsPendingStoreName);
    EXPECT_EQ(names(ReadAll(now)), names(k.held));
  }
}

// A long read keeps what it gave all through, and a read told to keep nothing (a file taken
// in once) keeps none of it: in a store replaced since, a take-out by place of a message
// changed since its read, whose sender sent another in the same second, then finds it by
// the bytes read only where they were kept.
TEST_F(SmsStoreTest, AReadKeepsTheRecordsItGaveOnlyWhereItIsToldTo) {
  const SmsRecord a = SameSecondMessage("Ann", "one", kSmsPending), a2 = SameSecondMessage("Ann", "six", kSmsPending),
                  b = SameSecondMessage("Bob", "two", kSmsPending), b2 = SameSecondMessage("Bob", "ten", kSmsPending);
  const SmsRecord aDone = SameSecondMessage("Ann", "one", kSmsNumberNotFound),
                  bDone = SameSecondMessage("Bob", "two", kSmsNumberNotFound);
  // Ann's message first and Bob's behind many others: what the read kept of both is found.
  std::vector<SmsRecord> before{a};
  for (int i = 0; i < 1000; ++i) before.push_back(SameSecondMessage("F" + std::to_string(i), "x", kSmsPending));
  before.push_back(b);
  const std::string path = CSmsStore(kSmsPendingStoreName).Path();
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    WriteFileBytes(path, StoreImage(before, false));
    CSmsStore read(kSmsPendingStoreName);
    read.keepReads = keep;
    std::vector<int64_t> places;
    SmsRecord r;
    for (int64_t at = read.LoadAndReadFirst(r.Bytes(), SmsRecord::Size()); at >= 0;
         at = read.ReadNext(r.Bytes(), SmsRecord::Size()))
      places.push_back(at);
    ASSERT_EQ(places.size(), before.size());
    WriteFileBytes(path + ".new", StoreImage({b2, b, a2, a}, true));
    fs::rename(path + ".new", path);
    EXPECT_EQ(read.DeleteMatching(aDone.Bytes(), SmsRecord::Size(), places.front()), keep ? 1 : 0);
    EXPECT_EQ(read.DeleteMatching(bDone.Bytes(), SmsRecord::Size(), places.back()), keep ? 1 : 0);
    CSmsStore now(kSmsPendingStoreName);
    const std::vector<SmsRecord> held = keep ? std::vector<SmsRecord>{b2, a2} : std::vector<SmsRecord>{b2, b, a2, a};
    EXPECT_EQ(ReadAll(now), held);
  }
}

TEST_F(SmsStoreTest, StatusAndSourceTexts) {
  const std::pair<int, const char*> cases[] = {
      {0, "Pending"}, {1, "Processed OK"}, {2, "Unknown Error"}, {5, "Unrecognised Data Type 9"},
      {11, "Interval Error"}, {12, "Message Error"}, {225, "Unknown Error"}, {99, "Unknown Error"}};
  for (auto [status, text] : cases) EXPECT_EQ(SmsStatusText(uint8_t(status), 9), text) << status;
}

}  // namespace
}  // namespace dh::test
