// Texts of message files, GPRS units and the data server, as stored message records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/ftp2_message.h"
#include "messages/message_texts.h"
#include "messages/sms_store.h"
#include "tests/messages/sms_test_env.h"

namespace dh {
namespace {

constexpr int kPort = 4;
const FileTime kFileTime{2024, 3, 11, 9, 30, 5};

// Each helper opens a new store object, so a test sees what the functions under test left behind,
// not an earlier object's view.
class MessageTextStoreTest : public test::SmsStoreEnv {
 protected:
  std::vector<SmsRecord> Pending() {
    CSmsStore s(kSmsPendingStoreName);
    return ReadAll(s);
  }
  std::vector<SmsRecord> Inbox() {
    CSmsInboxStore s(kSite, kPort);
    return ReadAll(s);
  }
  std::vector<SmsRecord> Archive(const std::string& sender) {
    CSmsArchiveStore s(sender);
    return ReadAll(s);
  }
  // Counts records by walking them: a negative position ends the walk, so an empty store gives 0.
  // The buffer must hold a whole record of ftp2rec::kSize bytes.
  int LongMessages() {
    CFtp2InboxStore s(kSite, kPort);
    int n = 0;
    std::vector<uint8_t> body(ftp2rec::kSize);
    for (int64_t p = s.LoadAndReadFirst(body.data(), uint32_t(body.size())); p >= 0;
         p = s.ReadNext(body.data(), uint32_t(body.size())))
      ++n;
    return n;
  }
  // Everything but the text is fixed, so the text alone decides the outcome. The 3 comes back as
  // BatteryCondition.
  int Gprs(const std::string& text) {
    return StoreGprsMessage("Unit7", kFileTime.Packed(), text, kSite, kPort, 3, 4);
  }
};

TEST_F(MessageTextStoreTest, DataTexts) {
  // An empty first field: the sender is "ID-" and the payload's identity.
  EXPECT_EQ(StoreDataTextMessage("**DATA** **000000000**01**02**03**04**05**_ABC1234010a0b0c0d0e*****", kFileTime), 1);
  // The payload splits into identity ABC1234, type 01, extra 0a and the four data bytes 0b 0c 0d
  // 0e.
  std::vector<SmsRecord> p = Pending();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Sender(), "ID-ABC1234");
  EXPECT_EQ(p[0].MessageType(), 1);
  EXPECT_EQ(p[0].TypeExtra(), 0x0A);
  EXPECT_EQ(p[0].DataLen(), 4) << "lower-case digits taken";
  EXPECT_EQ(p[0].SourceCode(), kSmsSourceTextFile);
  EXPECT_EQ(p[0].TimeText(), "24 03 11 09 30 05");
  EXPECT_EQ(Archive("ID-ABC1234").size(), 1u);

  // An asterisk stands before the identity here instead of an underscore. After type 02 and extra
  // 03 the digits AABB give two bytes, and the 01 behind the dash is not read.
  EXPECT_EQ(StoreDataTextMessage("**DATA**Site 4**0**1**2**3**4**5***ABC12340203AABB-01*****", kFileTime), 1);
  ASSERT_EQ(Archive("Site 4").size(), 1u);
  EXPECT_EQ(Archive("Site 4")[0].DataLen(), 2) << "the digits end at the first other character";

  struct Row {
    const char* what;
    const char* text;
  };
  // Type 0C is refused on this path, while a GPRS text of the same type goes to the long messages.
  for (const Row& r : {Row{"four separators", "**DATA**a**0**1**2**_ABC12340103AABB"},
                       Row{"no marker", "**DAT**a**0**1**2**3**4**5**_ABC12340103AABB*****"},
                       Row{"payload under 8 characters", "**DATA**a**0**1**2**3**4**5**_ABC*****"},
                       Row{"payload cut by the end mark", "**DATA**a**0**1**2**3**4**5**_AB*****C1234010A"},
                       Row{"a long message", "**DATA**a**0**1**2**3**4**5**_ABC12340C0102*****"}}) {
    EXPECT_EQ(StoreDataTextMessage(r.text, kFileTime), 0) << r.what;
  }
  // The two records are those of the accepted texts: a refusal leaves nothing behind.
  EXPECT_EQ(Pending().size(), 2u);
}

TEST_F(MessageTextStoreTest, AlarmTexts) {
  // The block has only 20 digits: 00, ABC1234 in ASCII, channel 06 and code 04.
  // DecodeAlarmHexBlock refuses even 37 digits, but these functions store the message as text all
  // the same.
  const std::string block = "12:05 level \"00414243313233340604\"";
  EXPECT_EQ(StoreAlarmTextMessageLong("**ALARM**Pump**0**1**2**3**4**5**_ABC1234" + block, kFileTime), 1);
  EXPECT_EQ(StoreAlarmTextMessage("**ALARM**Well**0**1**2**3***XYZ9876" + block, kFileTime), 1);
  EXPECT_EQ(StoreAlarmTextMessageAnyForm("**ALARM****0**1**2**3***QRS5555" + block, kFileTime), 1)
      << "the old form when the long one has too few fields";
  EXPECT_EQ(StoreAlarmTextMessageAnyForm("**ALARM**a**0**1**2**3*QRS", kFileTime), 0);
  const std::vector<SmsRecord> p = Pending();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].Sender(), "Pump");
  // The identity is cut from the front and the rest is put in upper case.
  EXPECT_EQ(p[0].Text(), "12:05 LEVEL \"00414243313233340604\"");
  EXPECT_EQ(p[0].MessageType(), 0);
  EXPECT_EQ(p[2].Sender(), "ID-QRS5555");
  EXPECT_EQ(Archive("Pump").size(), 1u);
  EXPECT_EQ(p[1].Sender(), "Well");
}

TEST_F(MessageTextStoreTest, GprsTexts) {
  struct Row {
    const char* what;
    std::string text;
    int result;
    size_t inbox;  // records in the port's inbox after it
    int longMessages;
  };
  const std::string hex160(160, 'A');
  // The counts are running totals, so moving or adding a row changes what the rows below it must
  // expect. The type after the eight-character prefix chooses the store: 01 and 02 go to the
  // inbox, 0C and 0D to the long messages, and 0E is refused.
  const std::vector<Row> rows = {
      {"connection test", "________ GPRS Test 1", 1, 0, 0},
      {"the test text alone is taken as data and refused", "________ GPRS Test", 0, 0, 0},
      {"a unit's own text", "pqlt 12.5 3.1", 1, 1, 0},
      {"a prefixed data message", "_ABC1234010Aff00", 1, 2, 0},
      {"zeros as prefix", "00000000020B0102", 1, 3, 0},
      {"no prefix", "0103aabb", 1, 4, 0},
      {"a long data message", "_ABC12340C" + hex160, 1, 4, 1},
      {"a configuration block", "_ABC12340D01", 1, 4, 2},
      {"any other refusal", "_ABC12340E01", 0, 4, 2},
      {"nothing", "", 0, 4, 2},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Gprs(r.text), r.result) << r.what;
    EXPECT_EQ(Inbox().size(), r.inbox) << r.what;
    EXPECT_EQ(LongMessages(), r.longMessages) << r.what;
  }
  // The first record is the "pqlt" row, because the connection test before it returned 1 without
  // storing anything. The second carries the name given by the caller, not one made from ABC1234.
  const std::vector<SmsRecord> in = Inbox();
  EXPECT_EQ(in[0].MessageType(), kMessageTypeKeptText);
  EXPECT_EQ(in[0].SourceCode(), kSmsSourceGprs);
  EXPECT_EQ(in[0].BatteryCondition(), 3);
  EXPECT_EQ(in[1].Sender(), "Unit7");
  EXPECT_TRUE(Archive("Unit7").empty()) << "archived when the inbox is processed, not before";

  // A GPRS message file: battery 0, signal 99.
  EXPECT_EQ(ParseGprsDataFile("x **DATA** Unit8**1**2**3**4**5**6**_ABC1234010A01", kFileTime, kSite, kPort), 1);
  EXPECT_EQ(Inbox().back().SignalStrength(), 99);
  // An empty name is refused here, whereas StoreDataTextMessage replaces it with "ID-" and the
  // identity.
  EXPECT_EQ(ParseGprsDataFile("**DATA****1**2**3**4**5**6**_ABC1234010A01", kFileTime, kSite, kPort), 0)
      << "no name";
}

TEST_F(MessageTextStoreTest, ImportedTexts) {
  EXPECT_EQ(StoreImportedTextMessage("", kFileTime.Packed(), "_ABC1234 high alarm", 5, 6), 1);
  EXPECT_EQ(StoreImportedTextMessage("Unit9", kFileTime.Packed(), "short", 5, 6), 1);
  EXPECT_EQ(StoreImportedTextMessage("Unit9", kFileTime.Packed(), "", 5, 6), 0);
  const std::vector<SmsRecord> p = Pending();
  ASSERT_EQ(p.size(), 2u);
  // With no sender given, "_ABC1234" is taken off the text to make one; the space after it stays
  // in the text.
  EXPECT_EQ(p[0].Sender(), "ID-ABC1234");
  EXPECT_EQ(p[0].Text(), " HIGH ALARM");
  EXPECT_EQ(p[1].Text(), "SHORT");
  EXPECT_EQ(p[1].SourceCode(), kSmsSourceGprs);
}

}  // namespace
}  // namespace dh
