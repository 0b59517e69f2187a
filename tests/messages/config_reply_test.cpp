// Configuration replies: registration of a new logger in a real logger database, the
// answers byte for byte, the refusals; and the channel scaling a configuration sets.
#include "messages/config_reply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/logger_folders.h"
#include "core/logger_id.h"
#include "core/logger_record.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "core/scaling.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "shell/inert_channel.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/messages/sms_test_env.h"

namespace dh {
namespace {

// Runs a logger's configuration reply through registration and checks what is left behind: the
// record, the zone, the folders, the log line and the answer. ReplyText lays out the reply in
// fixed columns, Message wraps it with a sender, and Apply hands it over together with calls_,
// which keeps the texts and log lines that come back. Stored opens the logger database afresh, so
// it sees what reached the disk. What calls_ holds adds up within a test, so a test that applies
// more than one reply clears the sent texts in between. Answer wording, answer number and channel
// scaling are also checked by direct calls, without a registration.
constexpr const char kSender[] = "+447700900555";

struct SentText {
  std::string number, text;
  bool operator==(const SentText&) const = default;
};

// Stands in for the call list and keeps only what the tests compare: number and text of a queued
// message, kind and text of a log line. The time of a text and the first argument of a log line
// are dropped, and QueueJob leaves no trace.
class RecordingCalls : public IMessageCallList {
 public:
  void QueueJob(const CallEntry&, char, int64_t, int32_t, const uint8_t*, const uint8_t*, int32_t) override {}
  void QueueSmsText(const std::string& number, const std::string& text, int64_t) override {
    sent.push_back({number, text});
  }
  void WriteEventLogLine(int, int kind, const std::string& text) override { lines.push_back({kind, text}); }
  std::vector<SentText> sent;
  std::vector<std::pair<int, std::string>> lines;
};

// The reply as the logger sends it: "CONFIG", the number line from 8, the identity field at
// 53, the channel fields from 76, "SNO" at 104, "DOM" at 115 and the name at 128.
std::string ReplyText(const std::string& number = kSender, const std::string& channels = "P1.5   p2     F0.25  x10    ") {
  // Columns not written below stay blank. The length matters: the same reply cut to 144 characters
  // is not acted on.
  std::string t(145, ' ');
  t.replace(0, 6, "CONFIG");
  t[7] = '\r';
  // " unit ready" is 11 characters, so the replaced stretch is as long as the new text and the
  // later columns stay put. A 13-character number fills 8 to 31; the number may have up to 33
  // characters before it meets the carriage return at 52.
  t.replace(8, number.size() + 11, number + " unit ready");
  t[52] = '\r';
  t.replace(53, 8, "#IVL0002");
  t[61] = '\r';
  t.replace(62, 7, "ch gain");
  // Four fields of seven characters, one for each channel. A caller's own string must be 28 long
  // too, or "SNO" and the fields after it are written over shifted text.
  t.replace(76, 28, channels);
  t.replace(104, 10, "SNO 123456");
  t[114] = '\r';
  t.replace(115, 12, "DOM 07/03/24");
  t[127] = '\r';
  t.replace(128, 12, "Depot Road 7");
  t[140] = '\r';
  return t;
}

class ConfigReplyTest : public test::SmsStoreEnv {
 protected:
  // Sets up the wording the answers are built from, the two unit names the first test expects for
  // units 1 and 2, and a logger OTHER01 that is already registered and can own a clashing number.
  ConfigReplyTest() : channel_(CommsChannelSettings{}) {
    texts_.StoreText("FAILED", 6, 1016);
    texts_.StoreText("OK", 2, 1017);
    const std::string clash = "Numbers already used by logger %s", known = "Logger %s is already registered";
    texts_.StoreText(clash.c_str(), int(clash.size()), 1018);
    texts_.StoreText(known.c_str(), int(known.size()), 1019);
    texts_.StoreText("m", 1, 60);
    texts_.StoreText("l/s", 3, 61);
    EXPECT_TRUE(test::RegisterLogger(DataFolder(), "OTHER01", {}, "other"));
    CNamedRecordStore zones(DataFolder(), "zonedb");
    zones.Create(4, 3);
  }
  SmsRecord Message(const std::string& text, const std::string& sender = kSender) {
    SmsRecord m;
    m.SetTimeText("24 03 12 10 00 00");
    m.SetSender(sender);
    m.SetData(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return m;
  }
  int Apply(const SmsRecord& m) { return ApplyMessageToLogger(channel_, calls_, m); }
  // Fills out even when the logger is not found, so the bytes mean something only if the result is
  // true.
  bool Stored(const std::string& id, std::vector<uint8_t>* out = nullptr) {
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    std::vector<uint8_t> r(lrec::kSize);
    const bool ok = db.ReadLoggerRecord(id, r.data()) == kRecordOk;
    if (out) *out = r;
    return ok;
  }
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns nothing. After a
  // failed parse the test goes on with whatever r holds.
  static ConfigReply Parsed(const std::string& text) {
    ConfigReply r{};
    EXPECT_EQ(ParseConfigReply(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()), r), 1);
    return r;
  }

  CInertChannel channel_;
  RecordingCalls calls_;
};

TEST_F(ConfigReplyTest, ANewLoggerIsRegisteredAndTold) {
  ASSERT_EQ(Apply(Message(ReplyText())), 1);
  std::vector<uint8_t> r;
  ASSERT_TRUE(Stored("IVL0002", &r));
  CLoggerRecord rec(r.data(), r.size());
  EXPECT_EQ(r[0], 'A');
  EXPECT_EQ(rec.Identity(), "IVL0002");
  EXPECT_EQ(rec.SiteName(), "Depot Road 7");
  EXPECT_EQ(r[60], 4);
  EXPECT_EQ(r[61], 3);
  EXPECT_EQ(rec.Text(lrec::kPhone, 31), kSender);
  EXPECT_EQ(rec.Text(lrec::kMobile, 31), kSender);
  EXPECT_EQ(rec.Text(lrec::kSerialNumber, 11), "123456");
  // The date is read day first: "07/03/24" is 7 March 2024, at midnight.
  EXPECT_EQ(GetI32(&r[5576]), CLoggerIdCodec::PackedTimeToSeconds(PackedTime{0, 0, 0, 7, 3, 24}));
  // The letter picks type and unit, the number after it is the gain: "P1.5" and "p2" give type 2
  // in m, "F0.25" and "x10" give type 0 in l/s.
  const struct {
    int type;
    float gain;
    uint16_t unit;
    const char* unitName;
  } channels[] = {{2, 1.5f, 1, "m"}, {2, 2.0f, 1, "m"}, {0, 0.25f, 2, "l/s"}, {0, 10.0f, 2, "l/s"}};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const uint8_t* s = &r[lrec::ScalingAt(k)];
    EXPECT_EQ(s[Scl::kCorrection], 1);
    EXPECT_EQ(s[Scl::kType], channels[k].type);
    // The reply's gain goes to kGain alone; the stored gain stays at 1.
    EXPECT_FLOAT_EQ(GetF32(s + Scl::kStoredGain), 1.0f);
    EXPECT_FLOAT_EQ(GetF32(s + Scl::kGain), channels[k].gain);
    EXPECT_EQ(GetU16(&r[lrec::UnitAt(k) + lrec::kUnitId]), channels[k].unit);
    EXPECT_EQ(rec.UnitName(k), channels[k].unitName);
    EXPECT_FLOAT_EQ(GetF32(&r[2330 + 38 * k]), 1.0f);
  }
  // The zone and both folders.
  CNamedRecordStore zones;
  OpenZoneDb(zones, DataFolder(), false);
  std::vector<uint8_t> z(kZoneRecordSize);
  // The zone is named by the first part of the identity, as wide as the configuration says. A
  // width of 3 would give "IVL"; the clamp keeps it within the seven characters.
  std::string zone = std::string("IVL0002").substr(0, size_t(std::clamp<int>(Config().GetIdPart1Width(), 1, 7)));
  EXPECT_EQ(ReadZoneRecord(zones, zone, z.data()), kRecordOk);
  EXPECT_TRUE(PathExists(GetLoggerFolder(DataFolder(), zone)));
  const std::string id = "IVL0002";
  EXPECT_TRUE(PathExists(BuildLoggerPathPrefix(DataFolder(), nullptr, nullptr, &id)));
  EXPECT_EQ(calls_.lines, (std::vector<std::pair<int, std::string>>{{7, std::string("IVL0002 ") + kSender}}));

  // The answer: the reply with "OK" over its first line, the identity field's '#' blank,
  // the tested lines lower-cased, line ends as carriage returns, 144 characters.
  std::string expected = ReplyText();
  expected.replace(0, 8, "OK     \r");
  expected[53] = ' ';
  expected.replace(104, 3, "sno");
  expected.replace(115, 3, "dom");
  // Drops only the blank at column 144, the reply's last character.
  expected.resize(144);
  ASSERT_EQ(calls_.sent.size(), 1u);
  EXPECT_EQ(calls_.sent[0], (SentText{kSender, expected}));

  // The same reply again: already registered, the record unchanged.
  calls_.sent.clear();
  // The result is 1 although nothing is registered this time: a refusal that is answered counts as
  // handled.
  ASSERT_EQ(Apply(Message(ReplyText())), 1);
  std::vector<uint8_t> again;
  ASSERT_TRUE(Stored("IVL0002", &again));
  EXPECT_EQ(again, r);
  ASSERT_EQ(calls_.sent.size(), 1u);
  EXPECT_EQ(calls_.sent[0].text.substr(0, 8), "FAILED \r");
  // Two blanks after "Logger" because the identity field is put in whole, with its '#' turned into
  // a blank.
  EXPECT_EQ(calls_.sent[0].text.substr(80, 37), "Logger  IVL0002 is already registered");
}

// To make room for the note the refusal leaves out the channel fields, the "DOM" line and the
// name, and always starts the note at column 80.
TEST_F(ConfigReplyTest, TheNotRegisteredAnswerByteForByte) {
  const ConfigReply reply = Parsed(ReplyText());
  // Short note: the text runs to character 145, carriage returns after the note.
  std::string head = "FAILED \r";
  head += ReplyText().substr(8, 38);           // 8-45
  head += " IVL0002\r";                        // 46-54: the identity field, its '#' blank
  head += ReplyText().substr(62, 13);          // 55-67
  head += " ";                                 // 68
  head += "sno 123456\r";                      // 69-79
  ASSERT_EQ(head.size(), 80u);
  const std::string note = "Logger  IVL0002 is already registered";
  // The note names the logger from the reply itself, so the last argument is empty. It has 37
  // characters, which leaves 145 - 80 - 37 = 28 carriage returns.
  EXPECT_EQ(ConfigAnswerText(reply, kReplyKnown, ""), head + note + std::string(145 - 80 - note.size(), '\r'));
  // A 70-character note ends the text directly after it.
  const std::string other(70 - 31, 'Z');
  // "Numbers already used by logger " has 31 characters, so 39 more make 70. The text is then 150
  // long: it is neither padded nor cut at 145.
  EXPECT_EQ(ConfigAnswerText(reply, kReplyClash, other), head + "Numbers already used by logger " + other);
}

TEST_F(ConfigReplyTest, ANumberClashIsAnsweredAndNothingWritten) {
  std::vector<uint8_t> other;
  ASSERT_TRUE(Stored("OTHER01", &other));
  {
    CLoggerRecord r(other.data(), other.size());
    // The number is written nationally here while the reply has it with +44, so the clash must be
    // found across the two forms.
    r.SetText(lrec::kPhone, lrec::kPhoneWidth, "07700900555");
    CRecordDb db;
    db.OpenLoggerDb(DataFolder(), false);
    ASSERT_EQ(db.WriteLoggerRecord(r.data(), "OTHER01", "other", true), kRecordOk);
  }
  ASSERT_EQ(Apply(Message(ReplyText())), 1);
  EXPECT_FALSE(Stored("IVL0002"));
  ASSERT_EQ(calls_.sent.size(), 1u);
  EXPECT_EQ(calls_.sent[0].text.substr(80), "Numbers already used by logger OTHER01" + std::string(145 - 80 - 38, '\r'));
}

// These replies give 0 and no answer, unlike a clash or a known logger. The gains are forms strtod
// would take, an overflow, "nan" and hexadecimal, so a plain conversion is not enough to refuse
// them.
TEST_F(ConfigReplyTest, RepliesThatAreNotActedOn) {
  struct Row {
    const char* what;
    std::string text;
    std::string sender;
    std::function<void()> before;
  } rows[] = {
      {"144 characters", ReplyText().substr(0, 144), kSender, {}},
      {"a gain out of range", ReplyText(kSender, "P1e999 p2     F0.25  x10    "), kSender, {}},
      {"a gain that is no number", ReplyText(kSender, "Pnan   p2     F0.25  x10    "), kSender, {}},
      {"a hexadecimal gain", ReplyText(kSender, "P0x1p3 p2     F0.25  x10    "), kSender, {}},
      {"a sender that is no number", ReplyText(), "Depot 3", {}},
      {"an identity of blanks", [] {
         std::string t = ReplyText();
         // Overwrites the seven characters after the '#', which stays, so the field is still
         // marked but names no logger.
         t.replace(54, 7, "  -  ..");
         return t;
       }(), kSender, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.before) row.before();
    calls_.sent.clear();
    EXPECT_EQ(Apply(Message(row.text, row.sender)), 0);
    EXPECT_TRUE(calls_.sent.empty());
  }
  // Looked at once after the loop, since a registration by an earlier row would still be there.
  EXPECT_FALSE(Stored("IVL0002"));
}

TEST_F(ConfigReplyTest, ALoggerDatabaseThatCannotBeWrittenGivesNoAnswer) {
  CRecordDb db;
  db.OpenLoggerDb(DataFolder(), false);
  const std::string index = JoinPath(db.Folder(), "loggerdb.idx");
  db.Close();
  ASSERT_TRUE(PathExists(index));
  std::remove(index.c_str());
  // A directory in place of the index cannot be opened for writing even by root, whom file
  // permissions would not stop.
  ASSERT_EQ(::mkdir(index.c_str(), 0755), 0);
  // The logger must not be told "OK" for a record that was not stored, so neither a text nor a log
  // line may appear.
  EXPECT_EQ(Apply(Message(ReplyText())), 0);
  EXPECT_TRUE(calls_.sent.empty());
  EXPECT_TRUE(calls_.lines.empty());
}

TEST_F(ConfigReplyTest, TheAnswerGoesToTheSenderUnlessTheReplysNumberAgrees) {
  const struct {
    std::string body, sender, to;
  } rows[] = {
      {"07700900555", kSender, "07700900555"},       // the same number written nationally
      {"+447700900999", kSender, kSender},           // another number in the body
      {"+4477009005551234567890", kSender, kSender},  // longer than a number
      {"07700900555", "Depot3", "Depot3"},           // a sender that is a name
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    // When both name the same phone, the reply's own spelling is used; otherwise the sender is,
    // even if it is a name.
    EXPECT_EQ(ConfigAnswerNumber(Parsed(ReplyText(row.body)), row.sender), row.to);
  }
}

TEST_F(ConfigReplyTest, ChannelScalingFromAConfiguration) {
  std::vector<uint8_t>& r = channel_.LoggerRecord();
  // Sized before s is taken, because s points into this vector and a reallocation would leave it
  // dangling.
  r.assign(lrec::kSize, 0);
  std::memcpy(&r[lrec::kIdentity], "IVL0003", 7);
  uint8_t* s = &r[lrec::ScalingAt(2)];
  s[Scl::kType] = 0;
  PutF32(s + Scl::kGain, 2.0f);
  PutU16(&r[lrec::UnitAt(2) + lrec::kUnitId], 2);
  s[20] = 1;
  auto set = [&](int type, double v1, double v2) { return SetChannelScaling(channel_, calls_, 2, type, v1, v2); };

  // Type 0, gain 2 and offset 0 are what the record already holds, so there is no change to report
  // and no log line.
  EXPECT_FALSE(set(0, 2.0, 0.0)) << "nothing new";
  EXPECT_TRUE(calls_.lines.empty());

  EXPECT_TRUE(set(0, 4.0, 0.5));
  EXPECT_FLOAT_EQ(GetF32(s + Scl::kGain), 4.0f);
  EXPECT_FLOAT_EQ(GetF32(s + Scl::kOffset), 0.5f);
  EXPECT_EQ(s[20], 1) << "a new gain keeps the flag after the offset";
  EXPECT_EQ(calls_.lines, (std::vector<std::pair<int, std::string>>{{7, "IVL0003"}}));
  // Gain and offset are the same as before; the type alone makes this a change.
  EXPECT_TRUE(set(2, 4.0, 0.5));
  EXPECT_EQ(s[20], 0) << "a new type clears it";

  s[16] = 9;
  EXPECT_TRUE(set(3, 1.25, 3.5));
  EXPECT_EQ(s[Scl::kType], 3);
  EXPECT_EQ(s[62], 1);
  // For type 3 the second value is kept at 68 of the scaling.
  EXPECT_FLOAT_EQ(GetF32(s + 68), 3.5f);
  EXPECT_EQ(s[16], 0) << "a change to type 3 clears the loop flag";
  EXPECT_FALSE(set(3, 1.25, 3.5));

  // Taken while the type is 3. The type is set to 1 for one call and put back, so the comparison
  // below shows that the refused calls wrote nothing.
  const std::vector<uint8_t> before = r;
  s[Scl::kType] = 1;
  EXPECT_FALSE(set(0, 1.0, 0.0)) << "a channel of type 1 is left alone";
  s[Scl::kType] = 3;
  EXPECT_FALSE(set(5, 1.0, 0.0)) << "type 5 is not set";
  EXPECT_FALSE(set(0, std::nan(""), 0.0));
  EXPECT_FALSE(set(0, 1.0, HUGE_VAL));
  EXPECT_EQ(r, before);
  // One line for each of the three calls that changed something; the refused ones add none.
  EXPECT_EQ(calls_.lines.size(), 3u);
}

}  // namespace
}  // namespace dh
