// The database files are shared with the suite's other programs, so after every write and
// delete they must hold exactly the bytes of the plain algorithm below, typed out on its
// own from the file format: replacements in place, new records appended to all three
// files together, deleted slots reused by bodies of their length. The one departure is a
// replacement longer than its slot: written in place it would run into the next record, so
// the old record is deleted (as by a delete) and the new one appended.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "core/named_record_store.h"
#include "core/rollback_journal.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/core/named_record_test_util.h"

namespace dh {
namespace {

// The plain algorithm on files held in memory.
struct PlainDb {
  std::string stem = "loggerdb";
  std::string idx, nmx;
  std::map<int, std::string> data;

  static int32_t I32(const std::string& f, size_t at) { return GetI32(reinterpret_cast<const uint8_t*>(&f[at])); }
  static int16_t I16(const std::string& f, size_t at) { return GetI16(reinterpret_cast<const uint8_t*>(&f[at])); }
  static void SetI32(std::string& f, size_t at, int32_t v) { PutI32(reinterpret_cast<uint8_t*>(&f[at]), v); }
  static std::string Field(const std::string& text, size_t n) {
    std::string f(n, '\0');
    std::memcpy(&f[0], text.data(), std::min(text.size(), n - 1));
    return f;
  }
  std::string Header(int w1, int w2, int32_t size) const {
    std::string h = Field(stem, 122);
    h += char(w1);
    h += char(w2);
    h += std::string(4, '\0');
    PutF32(reinterpret_cast<uint8_t*>(&h[124]), 3.1f);
    h += std::string(4, '\0');
    SetI32(h, 128, size);
    return h;
  }
  void Create(int w1, int w2) { idx = nmx = data[0] = Header(w1, w2, 132); }
  static uint16_t Sum(const std::string& body) {
    int s = 0;
    for (char c : body) s += int(int8_t(c));
    return uint16_t(s & 0xFFFF);
  }
  static bool SameKey(const std::string& field, const std::string& key) {
    std::string a = field.substr(0, field.find('\0')), b = key;
    for (auto& c : a) c = char(std::toupper(uint8_t(c)));
    for (auto& c : b) c = char(std::toupper(uint8_t(c)));
    return a == b;
  }
  long FindLive(const std::string& key) const {
    for (size_t p = 132; p + 24 <= idx.size(); p += 24)
      if (idx[p + 22] == 0 && SameKey(idx.substr(p, 8), key)) return long(p);
    return -1;
  }
  void Delete(const std::string& key) {
    const long p = FindLive(key);
    ASSERT_GE(p, 0);
    idx[size_t(p) + 22] = 1;
    std::string& d = data[I16(idx, size_t(p) + 12)];
    const size_t pos = size_t(I32(idx, size_t(p) + 14));
    d[pos + 16] = 1;
    nmx[size_t(I32(d, pos + 12)) + 66] = 1;
  }
  void Write(const std::string& body, const std::string& key, const std::string& desc) {
    const int32_t len = int32_t(body.size());
    long p = FindLive(key);
    if (p >= 0 && len > I32(idx, size_t(p) + 18)) {
      Delete(key);  // the departure: a longer body never goes over its neighbour
      p = -1;
    } else if (p < 0) {
      for (size_t q = 132; p < 0 && q + 24 <= idx.size(); q += 24)
        if (idx[q + 22] == 1 && I32(idx, q + 8) == len) p = long(q);
    }
    if (p >= 0) {
      const size_t e = size_t(p);
      idx.replace(e, 8, Field(key, 8));
      SetI32(idx, e + 8, len);
      idx[e + 22] = 0;
      std::string& d = data[I16(idx, e + 12)];
      const size_t pos = size_t(I32(idx, e + 14));
      d.replace(pos + 20, body.size(), body);
      SetI32(d, pos + 4, len);
      PutU16(reinterpret_cast<uint8_t*>(&d[pos + 18]), Sum(body));
      d[pos + 16] = 0;
      const size_t dp = size_t(I32(d, pos + 12));
      nmx.replace(dp, 52, Field(desc, 52));
      SetI32(nmx, dp + 52, len);
      nmx[dp + 66] = 0;
      return;
    }
    int n = data.rbegin()->first;
    if (I32(data[n], 128) < 1024000 || n == 999) {
      SetI32(data[n], 128, I32(data[n], 128) + len + 20);
    } else {
      ++n;
      data[n] = Header(0, 0, 152 + len);
    }
    std::string& d = data[n];
    std::string entry = Field(key, 8) + std::string(16, '\0');
    SetI32(entry, 8, len);
    PutI16(reinterpret_cast<uint8_t*>(&entry[12]), int16_t(n));
    SetI32(entry, 14, int32_t(d.size()));
    SetI32(entry, 18, len);
    std::string rec(20, '\0');
    SetI32(rec, 0, len);
    SetI32(rec, 4, len);
    SetI32(rec, 8, int32_t(idx.size()));
    SetI32(rec, 12, int32_t(nmx.size()));
    PutU16(reinterpret_cast<uint8_t*>(&rec[18]), Sum(body));
    idx += entry;
    nmx += Field(desc, 52) + entry.substr(8);
    d += rec + body;
  }
};

std::string BodyText(size_t n, int seed) {
  const auto b = test::Body(n, uint8_t(seed * 13 + 1));
  return std::string(b.begin(), b.end());
}

class NamedRecordLayoutTest : public ::testing::Test {
 protected:
  NamedRecordLayoutTest() : scope_(ctx_) {
    ctx_.programFolder = dir_.path();
    db_ = dir_ / "db";
    std::filesystem::create_directories(db_);
    store_.OpenAt(db_, "loggerdb");
    store_.SetStampOnWrite(false);
  }
  std::string F(const std::string& ext) const { return db_ + "/loggerdb." + ext; }
  // The files on disk against the plain ones, and every index entry paired with the
  // description entry of the same number and with its record header.
  void Compare(const PlainDb& plain, const std::string& step) {
    EXPECT_EQ(test::ReadFileBytes(F("idx")), plain.idx) << step;
    EXPECT_EQ(test::ReadFileBytes(F("nmx")), plain.nmx) << step;
    for (const auto& [n, bytes] : plain.data) {
      char ext[16];
      std::snprintf(ext, sizeof ext, "%03d", n);
      EXPECT_EQ(test::ReadFileBytes(F(ext)), bytes) << step << " data file " << ext;
    }
    char next[16];
    std::snprintf(next, sizeof next, "%03d", plain.data.rbegin()->first + 1);
    EXPECT_FALSE(std::filesystem::exists(F(next))) << step;
    // The journal file stays beside them, void.
    EXPECT_FALSE(JournalMayBeLive(F("jnl"))) << step;
    const std::string idx = test::ReadFileBytes(F("idx")), nmx = test::ReadFileBytes(F("nmx"));
    ASSERT_EQ((idx.size() - 132) / 24, (nmx.size() - 132) / 68) << step;
    for (size_t i = 0; 132 + 24 * i < idx.size(); ++i) {
      EXPECT_EQ(idx.substr(132 + 24 * i + 8, 16), nmx.substr(132 + 68 * i + 52, 16)) << step << " entry " << i;
      const auto file = plain.data.find(PlainDb::I16(idx, 132 + 24 * i + 12));
      ASSERT_NE(file, plain.data.end()) << step;
      const std::string& d = file->second;  // the same bytes as on disk, compared above
      const size_t pos = size_t(PlainDb::I32(idx, 132 + 24 * i + 14));
      ASSERT_LE(pos + 20, d.size()) << step;
      EXPECT_EQ(PlainDb::I32(d, pos + 8), int32_t(132 + 24 * i)) << step << " entry " << i;
      EXPECT_EQ(PlainDb::I32(d, pos + 12), int32_t(132 + 68 * i)) << step << " entry " << i;
    }
  }

  test::TempDir dir_;
  VirtualContext ctx_;
  ScopedContext scope_;
  std::string db_;
  CNamedRecordStore store_;
};

TEST_F(NamedRecordLayoutTest, FilesHoldThePlainAlgorithmsBytesAfterEveryStep) {
  struct Step {
    char op;  // 'w' write, 'd' delete
    const char* key;
    size_t length;
    const char* desc;
  };
  const Step steps[] = {
      {'w', "KEYA", 16, "A first"},       {'w', "KEYB", 16, "B first"},
      {'w', "KEYA", 16, "A second"},      // same length: in place
      {'w', "keya", 10, "A shorter"},     // shorter: in place, the slot keeps its length
      {'w', "KEYA", 16, "A back"},        // fits its slot again
      {'w', "KEYB", 40, "B longer"},      // longer than its slot
      {'w', "KEYC", 16, "C reuses B"},    // the deleted slot of length 16
      {'d', "KEYA", 0, ""},               {'w', "KEYD", 10, "D new"},  // A's last length was 16
      {'w', "KEYE", 16, "E reuses A"},    {'d', "KEYC", 0, ""},
      {'w', "KEYC", 16, "C again"},       {'w', "KEYF", 0, "empty"},
      {'w', "LONGKEY", 300000, "big 1"},  {'w', "LONGKE2", 300000, "big 2"},
      {'w', "LONGKE3", 300000, "big 3"},  {'w', "LONGKE4", 300000, "big 4"},
      {'w', "LONGKE5", 20, "after roll"},  // data file 000 is full: begins 001 {'w', "LONGKEY", 300000, "big 1 again"},
      {'d', "LONGKE2", 0, ""},            {'w', "KEYG", 300000, "reuses in 000"},
  };
  PlainDb plain;
  plain.Create(4, 3);
  ASSERT_EQ(store_.Create(4, 3), kRecordOk);
  Compare(plain, "create");
  int seed = 0;
  for (const Step& s : steps) {
    const std::string step = std::string(1, s.op) + " " + s.key + " " + std::to_string(s.length);
    if (s.op == 'd') {
      plain.Delete(s.key);
      ASSERT_EQ(store_.Delete(s.key), kRecordOk) << step;
    } else {
      const std::string body = BodyText(s.length, ++seed);
      plain.Write(body, s.key, s.desc);
      ASSERT_EQ(store_.Write(reinterpret_cast<const uint8_t*>(body.data()), body.size(), s.key, s.desc, true, true),
                kRecordOk)
          << step;
      std::vector<uint8_t> back;
      ASSERT_EQ(store_.Read(s.key, back), kRecordOk) << step;
      EXPECT_EQ(std::string(back.begin(), back.end()), body) << step;
    }
    Compare(plain, step);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(plain.data.size(), 2u);
}

// The reproduction: two keys, then the first again with a body of the same length.
TEST_F(NamedRecordLayoutTest, SameLengthReplacementStaysInItsSlot) {
  ASSERT_EQ(store_.Create(4, 3), kRecordOk);
  const auto a = test::Body(16, 1), b = test::Body(16, 2), a2 = test::Body(16, 3);
  ASSERT_EQ(store_.Write(a.data(), a.size(), "KEYA", "A first", true, true), kRecordOk);
  ASSERT_EQ(store_.Write(b.data(), b.size(), "KEYB", "B first", true, true), kRecordOk);
  ASSERT_EQ(store_.Write(a2.data(), a2.size(), "KEYA", "A second", true, true), kRecordOk);
  EXPECT_EQ(test::FileSizeOf(F("000")), 204u);
  EXPECT_EQ(test::FileSizeOf(F("idx")), 180u);
  EXPECT_EQ(test::FileSizeOf(F("nmx")), 268u);
  EXPECT_EQ(std::string(test::ReadFileBytes(F("nmx")).c_str() + 132), "A second");
}

}  // namespace
}  // namespace dh
