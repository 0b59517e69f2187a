// The SMS-SUBMIT encoders and the listing-entry decoder, checked against python-gammu.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>

#include "messages/pdu_codec.h"
#include "messages/sms_store.h"
#include "tests/messages/pdu_oracle.h"
#include "tests/messages/sms_test_env.h"

namespace dh::test {
namespace {

namespace fs = std::filesystem;

// In a PDU this becomes 07 91 447758100650: seven octets follow the first, 91 marks an
// international number, and the digits are swapped in pairs.
const char kCentre[] = "+447785016005";

struct EncodeCase {
  std::string centre;
  std::string destination;
  // When true, the destination gets address type 91 instead of 81. A leading plus in the
  // destination does the same with this left false.
  bool international;
  bool binary;
  std::string message;   // text, or the bytes of a binary message
  bool ok;
  std::string pdu;       // expected PDU, or its expected start ("" = not checked)
  int length;            // expected length, -1 = not checked
  std::string number;    // what the oracle reads as the destination
};

// The first PDU reads: the centre part, 11 00, 0C for twelve digits, 91, the number in swapped
// pairs, 00 00 FF, 05 for five septets and their five octets. From 11 on that is 4 + 6 + 4 + 5 =
// 19 octets, the expected length. An odd digit count is filled up with F, so 12345 becomes 2143F5.
// An empty centre leaves just 01 81.
std::vector<EncodeCase> EncodeCases() {
  // The limits are tried from both sides: 160 characters pass and 161 do not, and likewise 140 and
  // 141 bytes, 20 and 21 digits. Apart from a leading plus, a number may hold only digits; a
  // space, letter or semicolon refuses the whole message instead of being skipped.
  return {
      {kCentre, "447700900123", true, false, "hello", true, "079144775810065011000C914477000910320000FF05E8329BFD06",
       19, "+447700900123"},
      {kCentre, "+447700900123", false, false, "hello", true, "079144775810065011000C9144770009103200", 19,
       "+447700900123"},
      {"+44778501600", "447700900123", true, false, "hi", true, "07914477581006F011000C91", -1, "+447700900123"},
      {"", "447700900123", true, false, "hi", true, "018111000C91", -1, "+447700900123"},
      {"447785016005", "12345", false, false, "odd", true, "07814477581006501100058121" "43F5", -1, "12345"},
      {kCentre, "447700900123", true, false, "", true, "", -1, "+447700900123"},
      {kCentre, "447700900123", true, false, std::string(160, 'x'), true, "", -1, "+447700900123"},
      {kCentre, "447700900123", true, true, "\x01\xAB", true, "079144775810065011000C914477000910320004A70201AB", 16,
       "+447700900123"},
      {kCentre, "447700900123", true, true, std::string(140, '\xFE'), true, "", -1, "+447700900123"},
      {kCentre, std::string(20, '9'), false, false, "max digits", true, "", -1, std::string(20, '9')},
      // Refused: nothing is sent.
      {kCentre, "447700900123", true, false, std::string(161, 'x'), false, "", -1, ""},
      {kCentre, "447700900123", true, true, std::string(141, 'x'), false, "", -1, ""},
      {kCentre, "", true, false, "hi", false, "", -1, ""},
      {kCentre, "+", true, false, "hi", false, "", -1, ""},
      {kCentre, std::string(21, '9'), false, false, "hi", false, "", -1, ""},
      {kCentre, "0770 090", false, false, "hi", false, "", -1, ""},
      {kCentre, "12a4", false, false, "hi", false, "", -1, ""},
      {kCentre, "1234;ATD", false, false, "hi", false, "", -1, ""},
      {"+44x", "1234", false, false, "hi", false, "", -1, ""},
      {"+" + std::string(21, '1'), "1234", false, false, "hi", false, "", -1, ""},
  };
}

TEST(PduEncoder, SubmitPdusReadBackByTheIndependentCodec) {
  const auto cases = EncodeCases();
  // Refused cases add nothing to these three vectors, so an answer's position differs from its
  // case's position in the table, and asked leads back to the case. Its pointers stay valid
  // because cases does not change.
  std::vector<std::string> requests;
  std::vector<EncodedPdu> made;
  std::vector<const EncodeCase*> asked;
  for (const auto& c : cases) {
    CSmsPduEncoder encoder;
    EncodedPdu out;
    const bool ok = c.binary ? encoder.EncodeSmsSubmitPduBinary(c.centre, c.destination, c.international,
                                                                 reinterpret_cast<const uint8_t*>(c.message.data()),
                                                                 c.message.size(), out)
                             : encoder.EncodeSmsSubmitPduText(c.centre, c.destination, c.international, c.message, out);
    ASSERT_EQ(ok, c.ok) << c.destination << " " << c.message.size();
    if (!ok) continue;
    // Only as many characters as the case gives are compared, so a row may hold a whole PDU, its
    // start, or an empty string that matches everything.
    EXPECT_EQ(out.pdu.compare(0, c.pdu.size(), c.pdu), 0) << out.pdu;
    if (c.length >= 0) EXPECT_EQ(out.length, c.length);
    // The length counts the octets after the service-centre part.
    const int centreOctets = 1 + std::stoi(out.pdu.substr(0, 2), nullptr, 16);
    // In the first case 07 gives 1 + 7 = 8 centre octets. The PDU's 54 characters are 27 octets,
    // and 27 - 8 = 19.
    EXPECT_EQ(out.length, int(out.pdu.size() / 2) - centreOctets) << out.pdu;
    EXPECT_LE(out.pdu.size(), kMaxPduText);
    requests.push_back("decode " + out.pdu);
    made.push_back(out);
    asked.push_back(&c);
  }
  const auto answers = AskPduOracle(requests);
  // Answers are matched to cases by position alone, so a missing one must stop the test here.
  ASSERT_EQ(answers.size(), requests.size());
  for (size_t i = 0; i < answers.size(); ++i) {
    const EncodeCase& c = *asked[i];
    const auto f = SplitBar(answers[i]);
    ASSERT_EQ(f.size(), 7u) << answers[i];
    EXPECT_EQ(f[0], "Submit");
    EXPECT_EQ(f[1], c.number);
    EXPECT_EQ(f[2], c.binary ? "8bit" : "Default_No_Compression");
    const std::string centre = c.centre.empty() || c.centre[0] == '+' ? c.centre : c.centre;
    EXPECT_EQ(f[3], centre);
    // The validity octet A7 in binary PDUs means 24 hours and reads back as 1440 minutes; FF in
    // text PDUs is the longest period.
    EXPECT_EQ(f[4], c.binary ? "1440M" : "Max");
    EXPECT_EQ(Unhex(f[6]), c.message) << made[i].pdu;
  }
}

TEST(PduEncoder, SeptetsPackAndUnpack) {
  // Eight septets are 56 bits and fill exactly seven octets. In "hello" the first octet is h, 68,
  // with the lowest bit of e on top: E8. Only seven bits of a character count, so 7F FF packs to
  // fourteen one bits, FF 3F.
  const std::pair<std::string, std::string> cases[] = {
      {"hello", "E8329BFD06"}, {"", ""}, {"A", "41"}, {"12345678", "31D98C56B3DD70"}, {"\x7F\xFF", "FF3F"}};
  for (const auto& [text, hex] : cases) {
    const auto packed = PackSeptets(text, text.size());
    EXPECT_EQ(Hex(std::string(packed.begin(), packed.end())), hex) << text;
    std::string back;
    // The top bit is lost in packing, so 0xFF comes back as 0x7F and the expected text is masked
    // to match.
    for (unsigned char c : text) back += char(c & 0x7F);
    // The septet count has to be passed along, because seven octets can hold either seven or eight
    // septets.
    EXPECT_EQ(UnpackSeptets(text.size(), packed.data(), packed.size()), back);
  }
  // Missing octets read as zero septets.
  EXPECT_EQ(UnpackSeptets(3, nullptr, 0), std::string(3, '\0'));
}

// A few hundred texts over the characters where the GSM alphabet is ASCII, and byte strings
// of 1..140: ours read by the oracle, and the oracle's SMS-DELIVERs stored by ours.
class PduProperty : public SmsStoreEnv {};

TEST_F(PduProperty, BothWaysAgreeWithTheIndependentCodec) {
  // The dollar and at signs are left out: their ASCII codes, 0x24 and 0x40, stand for other
  // characters in the GSM alphabet, so the two codecs would not agree on them.
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 !\"#%&'()*+,-./:;<=>?";
  // The fixed seed repeats the same items on each run. Another standard library may implement
  // uniform_int_distribution differently and so draw other items.
  std::mt19937 rng(20241);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  struct Item {
    bool binary;
    std::string message;
    std::string number;
  };
  std::vector<Item> items;
  for (int i = 0; i < 250; ++i) {
    Item it{false, "", ""};
    const int n = pick(1, 160);
    for (int k = 0; k < n; ++k) it.message += alphabet[size_t(pick(0, int(alphabet.size()) - 1))];
    items.push_back(it);
  }
  for (int i = 0; i < 150; ++i) {
    Item it{true, "", ""};
    const int n = pick(1, 140);
    for (int k = 0; k < n; ++k) it.message += char(pick(0, 255));
    items.push_back(it);
  }
  for (auto& it : items) {
    const int digits = pick(3, 20);
    // No leading 0: the independent codec reads "00..." as an international prefix.
    for (int k = 0; k < digits; ++k) it.number += char('0' + pick(k == 0 ? 1 : 0, 9));
    // About half of the numbers get a plus. The encoders are called with international false, so
    // the plus alone decides the address type.
    if (pick(0, 1)) it.number = "+" + it.number;
  }

  std::vector<std::string> requests;
  // Each item queues two requests: answer 2i is our SUBMIT as the oracle reads it, and answer 2i +
  // 1 is the oracle's own DELIVER. The loop over the answers relies on this order.
  for (const auto& it : items) {
    auto pdu = it.binary ? EncodeSmsSubmitPduBinary(kCentre, it.number, false,
                                                    reinterpret_cast<const uint8_t*>(it.message.data()), it.message.size())
                         : EncodeSmsSubmitPduText(kCentre, it.number, false, it.message);
    ASSERT_TRUE(pdu);
    requests.push_back("decode " + pdu->pdu);
    requests.push_back("deliver " + it.number + (it.binary ? " 8 " : " 7 ") + Hex(it.message));
  }
  const auto answers = AskPduOracle(requests);
  ASSERT_EQ(answers.size(), requests.size());

  CSmsStore store("property.sms");
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    const auto f = SplitBar(answers[2 * i]);
    ASSERT_EQ(f.size(), 7u) << answers[2 * i];
    EXPECT_EQ(f[1], it.number);
    EXPECT_EQ(Unhex(f[6]), it.message);

    const std::string deliver = answers[2 * i + 1];
    // A bar would mean separate fields instead of a bare PDU, and the centre length is read from
    // its first two characters next.
    ASSERT_EQ(deliver.find('|'), std::string::npos) << deliver;
    const int centreOctets = 1 + std::stoi(deliver.substr(0, 2), nullptr, 16);
    // The listed length leaves out the centre part. It has to agree with the PDU, or the decoder
    // returns -1 and keeps the message on the modem.
    const int listed = int(deliver.size() / 2) - centreOctets;
    const std::string entry = "+CMGL: " + std::to_string(i) + ",0,," + std::to_string(listed) + "\r\n" + deliver;
    SmsRecord r;
    const int index = store.AddPduMessage(entry, &r, 7);
    // The header's index is returned even for a message that is dropped and not stored.
    EXPECT_EQ(index, int(i));
    // 8-bit messages keep the bytes after the two type bytes; a message of one or two
    // bytes has no data and is dropped (noted, not stored).
    if (it.binary && it.message.size() < 3) continue;
    EXPECT_EQ(r.Sender(), it.number);
    EXPECT_EQ(r.TimeText(), "24 01 02 03 04 05 00 ");
    EXPECT_EQ(r.Source(), 7);
    if (it.binary) {
      EXPECT_EQ(r.MessageType(), uint8_t(it.message[0]));
      EXPECT_EQ(r.TypeExtra(), uint8_t(it.message[1]));
      EXPECT_EQ(r.DataBytes(), it.message.substr(2));
      EXPECT_EQ(IsEightBitDcs(r.Dcs()), 1);
    } else {
      EXPECT_EQ(r.DataBytes(), it.message);
      EXPECT_EQ(r.MessageType(), 0);
    }
  }
}

// ---- the listing-entry decoder -------------------------------------------------------------

// A DELIVER's TPDU: first octet 04, the originating address, PID 00, the coding scheme,
// the time stamp and the user data.
std::string Tpdu(const std::string& address, const std::string& dcs, const std::string& udl, const std::string& ud,
                 const std::string& first = "04", const std::string& stamp = "42102030405000") {
  // The user data length may come in udl or as the first octet of ud; the "hello" entries use the
  // second way and leave udl empty. It counts septets for text and octets for 8-bit data. Digits
  // in the stamp are swapped within each octet, so 42 10 20 30 40 50 00 reads as 24 01 02 03 04 05
  // 00.
  return first + address + "00" + dcs + stamp + udl + ud;
}
std::string Entry(int index, const std::string& centre, const std::string& tpdu, int listed = -1) {
  // By default the listed length matches the TPDU and does not count the centre part. A case
  // passes its own length to make the two disagree.
  if (listed < 0) listed = int(tpdu.size() / 2);
  return "+CMGL: " + std::to_string(index) + ",0,," + std::to_string(listed) + "\r\n" + centre + tpdu;
}

const std::string kCentrePart = "07914477581006F0";
const std::string kOa = "0C91447700091032";  // +447700900123

class PduDecoderTest : public SmsStoreEnv {
 protected:
  std::string Undecodable() { return ReadFileBytes(DataPath("smsarchive/undecodable.txt")); }
};

TEST_F(PduDecoderTest, ListingEntries) {
  const std::string hello = "05E8329BFD06";  // "hello"
  // A1 is 161, one septet more than a message holds. The 161 septets are 1127 bits and take 141
  // octets.
  std::string text161;
  {
    const std::string t(161, 'k');
    const auto p = PackSeptets(t, t.size());
    text161 = "A1" + Hex(std::string(p.begin(), p.end()));
  }
  // The text is joined from pieces because a string made from a single literal would end at the
  // zero.
  std::string withZero;
  {
    const std::string t = std::string("ab") + '\0' + "cd";
    const auto p = PackSeptets(t, t.size());
    withZero = "05" + Hex(std::string(p.begin(), p.end()));
  }
  const std::string thirtyDigits = "1E91" + std::string(30, '1');
  // There are three outcomes: the header's index with a record stored; the index without a record,
  // when the message is dropped and noted; and -1, when it is neither stored nor noted and stays
  // on the modem.
  struct Case {
    const char* what;
    std::string entry;
    int result;
    bool stored;
    std::string sender;
    std::string timeStart;
    std::string data;
    bool noted;  // appended to undecodable.txt
  } cases[] = {
      {"plain text", Entry(3, kCentrePart, Tpdu(kOa, "00", "", hello)), 3, true, "+447700900123", "24 01 02 03 04 05 00 ",
       "hello", false},
      {"no centre part, 00 first", Entry(4, "00", Tpdu(kOa, "00", "", hello, "04", "42102030405100")), 4, true,
       "+447700900123", "24 01 02 03 04 15", "hello",
       false},
      {"short international sender, time 08 12 14", Entry(5, "", Tpdu("04914477", "00", "", hello, "04", "80214100000000")),
       5, true, "+4477", "08 12 14 ", "hello", false},
      {"unknown type of address", Entry(6, "", Tpdu("0581214365", "00", "", hello)), 6, true, "12345", "", "hello",
       false},
      {"161 septets keep 160", Entry(7, kCentrePart, Tpdu(kOa, "00", "", text161)), 7, true, "+447700900123", "",
       std::string(160, 'k'), false},
      {"septet 0 ends the text", Entry(8, kCentrePart, Tpdu(kOa, "00", "", withZero)), 8, true, "+447700900123", "",
       "ab", false},
      {"8-bit type 2", Entry(9, kCentrePart, Tpdu(kOa, "F4", "04", "0211AB01")), 9, true, "+447700900123", "",
       "\xAB\x01", false},
      {"8-bit type 2 without data", Entry(10, kCentrePart, Tpdu(kOa, "04", "02", "0211")), 10, false, "", "", "", true},
      {"30-digit sender", Entry(11, kCentrePart, Tpdu(thirtyDigits, "00", "", hello)), 11, false, "", "", "", true},
      {"alpha field before the length",
       "+CMGL:12,1,Bb12," + std::to_string(Tpdu(kOa, "00", "", hello).size() / 2) + "\r\n" + kCentrePart +
           Tpdu(kOa, "00", "", hello, "04", "42102030405200"),
       12, true, "+447700900123", "", "hello", false},
      // Kept on the modem: cut short or not agreeing with the listed length.
      {"fewer octets than listed", Entry(13, kCentrePart, Tpdu(kOa, "00", "", hello), 40), -1, false, "", "", "", false},
      {"user data past the octets", Entry(14, kCentrePart, Tpdu(kOa, "00", "", "05E832")), -1, false, "", "", "", false},
      {"8-bit data past the octets", Entry(15, kCentrePart, Tpdu(kOa, "F4", "09", "0211AB")), -1, false, "", "", "",
       false},
      {"stored SUBMIT", Entry(16, kCentrePart, Tpdu(kOa, "00", "", hello, "11")), -1, false, "", "", "", false},
      {"5,000 hex characters", "+CMGL: 17,0,,20\r\n" + std::string(5000, 'F'), -1, false, "", "", "", false},
      {"no line feed", "+CMGL: 18,0,,20", -1, false, "", "", "", false},
      {"index not a number", "+CMGL: x,0,,20\r\n00", -1, false, "", "", "", false},
      {"index too big", "+CMGL: 70000,0,,26\r\n" + kCentrePart + Tpdu(kOa, "00", "", hello), -1, false, "", "", "",
       false},
      {"too few fields", "+CMGL: 19,26\r\n" + kCentrePart, -1, false, "", "", "", false},
      {"nothing after the header", "+CMGL: 20,0,,26\r\n", -1, false, "", "", "", false},
  };
  // Both counts run over the whole table. Each case opens the same inbox again, so the records of
  // earlier cases are still in it, and a wrong extra record shows up at the case that made it.
  int storedCount = 0, notedCount = 0;
  for (const auto& c : cases) {
    CSmsInboxStore inbox(kSite, 0);
    SmsRecord r;
    EXPECT_EQ(inbox.AddPduMessage(c.entry, &r, 1), c.result) << c.what;
    const auto all = ReadAll(inbox);
    if (c.stored) ++storedCount;
    ASSERT_EQ(int(all.size()), storedCount) << c.what;
    if (c.stored) {
      EXPECT_EQ(all.back(), r) << c.what;
      EXPECT_EQ(r.Sender(), c.sender) << c.what;
      // Only the given start is compared, so an empty timeStart accepts whatever time was stored.
      EXPECT_EQ(r.TimeText().compare(0, c.timeStart.size(), c.timeStart), 0) << c.what;
      // Seven groups of two digits, each followed by a space, make 21 characters.
      EXPECT_EQ(r.TimeText().size(), 21u);
      EXPECT_EQ(r.DataBytes(), c.data) << c.what;
      EXPECT_EQ(r.Source(), 1);
      EXPECT_EQ(r.Status(), kSmsPending);
    }
    if (c.noted) ++notedCount;
    const std::string noted = Undecodable();
    // Checked after refused entries too, which must not add a line to the list.
    EXPECT_EQ(int(std::count(noted.begin(), noted.end(), '\n')), notedCount) << c.what;
  }
}

TEST_F(PduDecoderTest, StoresThatCannotBeWritten) {
  const std::string good = Entry(3, kCentrePart, Tpdu(kOa, "00", "", "05E8329BFD06"));
  const std::string bad = Entry(4, kCentrePart, Tpdu(kOa, "04", "02", "0211"));
  // The inbox's path is a folder: nothing stored, the message stays on the modem.
  fs::create_directory(DataPath(MakeSmsInboxName(kSite, 0)));
  CSmsInboxStore inbox(kSite, 0);
  // -2 tells a readable message that could not be kept from an entry that could not be read, which
  // gives -1. The record pointer may be null.
  EXPECT_EQ(inbox.AddPduMessage(good, nullptr, 1), -2);
  // The undecodable list cannot be written: the dropped message stays too.
  fs::create_directory(DataPath("smsarchive"));
  // create_directory makes one level at a time, so the parent folder has to come first.
  fs::create_directory(DataPath("smsarchive/undecodable.txt"));
  // With a writable list this entry would return its index, 4, as the type 2 message without data
  // does in the table above.
  EXPECT_EQ(inbox.AddPduMessage(bad, nullptr, 1), -2);
}

TEST(PduDecoder, HeaderFields) {
  // A wanted index of -1 marks a header that must be refused. The alpha field may be empty, bare
  // or quoted, spaces around fields are skipped, and a line feed without a carriage return is
  // enough.
  const std::pair<std::string, std::array<int, 3>> cases[] = {
      {"+CMGL: 1,0,,23\r\nXX", {1, 0, 23}},
      {"+CMGL:65535,3,Bb12,255\nXX", {65535, 3, 255}},
      {"+CMGL: 0 , 1 , \"Bob\" , 9\n", {0, 1, 9}},
      {"+CMGL: 1,0\n", {-1, 0, 0}},
      {"+CMGL: -1,0,,23\n", {-1, 0, 0}},
      {"+CMGL: 1,0,,23", {-1, 0, 0}},
      {"+CMGL: 1,0,,99999999999999\n", {-1, 0, 0}},
  };
  for (const auto& [text, want] : cases) {
    size_t pos = 0;
    const auto h = ParseMessageListingHeader(text, pos);
    if (want[0] < 0) {
      EXPECT_FALSE(h) << text;
      // A refused header leaves the position where it was; an accepted one moves it just past the
      // line feed, where the PDU starts.
      EXPECT_EQ(pos, 0u);
      continue;
    }
    ASSERT_TRUE(h) << text;
    EXPECT_EQ(h->index, want[0]);
    EXPECT_EQ(h->status, want[1]);
    EXPECT_EQ(h->length, want[2]);
    EXPECT_EQ(pos, text.find('\n') + 1) << text;
  }
}

}  // namespace
}  // namespace dh::test
