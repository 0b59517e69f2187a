// The fixed-column message logs: where each value stands, line shape, and two writers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "messages/text_log.h"
#include "tests/messages/sms_test_env.h"

namespace dh::test {
namespace {

namespace fs = std::filesystem;

// The text from a column up to the ',' that ends it.
std::string At(const std::string& line, size_t column) {
  // The search starts at the column itself, so a value that begins with ',' reads as empty. With
  // no ',' left, the rest of the line is returned. A column beyond the end of the line makes
  // substr throw.
  const size_t comma = line.find(',', column);
  return line.substr(column, comma == std::string::npos ? std::string::npos : comma - column);
}

// Each piece keeps its '\n', so a line of 698 columns ended by CR LF measures 700. Bytes after the
// last '\n' are left out, so a tail without its line end shows up as a missing line.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = bytes.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(bytes.substr(start, nl + 1 - start));
  return out;
}

SmsRecord Message(uint8_t dcs, uint8_t type, const std::string& data, uint8_t status, uint8_t source) {
  SmsRecord r;
  r.SetSender("+447700900123");
  // The pairs run from the year down to the seconds: 24 01 02 03 04 05 is expected in column 72 as
  // 03:04:05 02/01/24.
  r.SetTimeText("24 01 02 03 04 05 00 ");
  r.SetDcs(dcs);
  r.SetMessageType(type);
  r.SetData(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  r.SetStatus(status);
  r.SetSource(source);
  return r;
}

class TextLogTest : public SmsStoreEnv {
 protected:
  TextLogTest() {
    config_.GetRecord().SetU8(cfg::kDateOrder, 0);  // dd/mm/yy
    // A data-message decoder double: the header the message processing would decode.
    MessageLogReaders readers;
    readers.decodeDataMessage = [](const SmsRecord& r, MessageLogHeader& h) {
      h.firstChannel = 3;
      h.secondChannel = 0;
      h.compressed = 1;
      h.firstHalfOnly = 0;
      h.secondHalfOnly = 1;
      h.dataType = 4;
      // The order here is seconds first and year last, so these bytes must come out as 07:08:09
      // 06/05/24 in column 19.
      const uint8_t t[6] = {9, 8, 7, 6, 5, 24};
      std::copy(t, t + 6, h.dataTime);
    };
    readers.isLoggerAlarmText = [](const std::string& text) { return text.rfind("**ALARM**", 0) == 0; };
    SetMessageLogReaders(readers);
  }
  // The readers are set through a free function and outlive the fixture object, so they are
  // emptied here to keep the doubles out of later tests.
  ~TextLogTest() override { SetMessageLogReaders({}); }
};

TEST_F(TextLogTest, MessageLines) {
  struct Case {
    const char* what;
    SmsRecord record;
    // The pairs are a start column and the text expected there. The empty text at 578 holds
    // because the source text begins with its own ','. The logger command row has a NUL after SET,
    // and what follows it must not be shown.
    std::vector<std::pair<size_t, std::string>> columns;
  } cases[] = {
      {"type 2 through the decoder", Message(0xF4, 2, "\x01\x02", 1, 33),
       {{0, "+447700900123"}, {19, "07:08:09 06/05/24"}, {28, "06/05/24"}, {40, "03"}, {46, "00"}, {52, "1"}, {57, "0"},
        {62, "1"}, {67, "4"}, {72, "03:04:05 02/01/24"}, {97, "Processed OK"}, {122, "f4"},
        {128, "01 02 "}, {578, ""}}},
      {"data byte 0x80 and its sum", Message(0x04, 8, "\x80", 0, 2), {{97, "Pending"}, {122, "4"}, {128, "80 "}}},
      {"other 8-bit type: header defaults", Message(0xF4, 32, "\x05", 5, 36),
       {{19, "00:00:00 00/00/00"}, {40, "-1"}, {46, "-1"}, {52, "255"}, {57, "255"}, {62, "255"}, {67, "0"},
        {122, "f4"}}},
      {"logger command", Message(0xF4, 3, std::string("SET") + '\0' + "X", 2, 33),
       {{19, ""}, {28, ""}, {40, ""}, {67, ""}, {72, "03:04:05 02/01/24"}, {97, "Logger Command:"}, {128, "SET"}}},
      {"upload message", Message(0xF4, 4, "UP", 2, 33), {{97, "Logger Upload Message:"}}},
      {"configuration block", Message(0xF4, 13, "CB", 2, 33), {{97, "0x0D Config Block:"}}},
      {"text message whatever its status", Message(0, 0, "hello there", 1, 1),
       {{19, ""}, {97, "Text Message"}, {122, "0"}, {128, "hello there"}}},
      {"alarm text", Message(0, 0, "**ALARM** low", 2, 1), {{97, "Logger Alarm"}}},
  };
  CSmsTextLog log("+447700900123", true, false);
  for (const auto& c : cases) {
    const std::string line = log.FormatMessageLine(c.record);
    // The formatted line has no CR LF yet. Its size is asserted first because At needs the columns
    // it reads to exist.
    ASSERT_EQ(line.size(), 698u) << c.what;
    for (const auto& [column, text] : c.columns) EXPECT_EQ(At(line, column), text) << c.what << " @" << column;
  }
  // A status text longer than its room runs into the coding scheme's column.
  EXPECT_EQ(log.FormatMessageLine(Message(0xF4, 32, "\x05", 5, 36)).substr(97, 27), "Unrecognised Data Type 32f4");
  // The sum of the data bytes taken as signed bytes, low 16 bits.
  EXPECT_EQ(log.FormatMessageLine(Message(0x04, 8, "\x80", 0, 2)).substr(128, 11), "80 , FF80 ,");
}

TEST_F(TextLogTest, SourceTexts) {
  // Bit 0x40 adds the upload note and bit 0x80 the reprocessed note, and the bits below them
  // choose the base text: 0xC2 is 0x80 + 0x40 + 2, so Com2 with both notes.
  const std::pair<int, std::string> cases[] = {
      {1, ", GSM Modem Com1"},   {32, ", GSM Modem Com32"},
      {33, ", Text File"},       {0x61, ", Text File - Uploaded To FTP"},
      {34, ", FTP SMS File"},    {35, ", Other Source"},
      {36, ", Other Source"},    {0, ", Other Source"},
      {0x82, ", GSM Modem Com2 - Reprocessed"},
      {0xC2, ", GSM Modem Com2 - Reprocessed - Uploaded To FTP"},
  };
  for (const auto& [source, text] : cases) EXPECT_EQ(MessageLogSourceText(uint8_t(source)), text) << source;
}

TEST_F(TextLogTest, ColumnsWithoutStatusAndTheSourceTitle) {
  // The second argument turns the status column on. Without it everything to its right moves 25
  // columns left: DCS from 122 to 97, data from 128 to 103, the source title from 580 to 555.
  CSmsTextLog log("Bob", false, false);
  ASSERT_EQ(log.Open(), 1);
  log.WriteMessage(Message(0, 0, "hi", 0, 33));
  const auto lines = Lines(ReadFileBytes(DataPath("smsarchive/Bob.txt")));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(At(lines[0], 97), "DCS");
  EXPECT_EQ(At(lines[0], 103), "Data");
  EXPECT_EQ(At(lines[0], 555), "Source");
  EXPECT_EQ(At(lines[1], 97), "0");
  EXPECT_EQ(At(lines[1], 103), "hi");
  EXPECT_EQ(lines[1].substr(553, 2), ", ");
  EXPECT_EQ(lines[1].find("Text Message"), std::string::npos);

  // Open is not called this time: the first write must create the file and its header by itself.
  CSmsTextLog withStatus("Ann", true, false);
  withStatus.WriteMessage(Message(0, 0, "hi", 0, 33));
  const auto two = Lines(ReadFileBytes(DataPath("smsarchive/Ann.txt")));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(At(two[0], 580), "Source");
  EXPECT_EQ(At(two[0], 97), "Status");
  EXPECT_EQ(two[1].substr(578, 11), ", Text File");  // two columns left of the title
}

// Every line is 698 columns and CR LF, whatever the texts hold.
TEST_F(TextLogTest, LinesKeepTheirShape) {
  texts_.StoreText(std::string(300, 's').c_str(), 300, 757);
  CSmsTextLog log("shape", true, false);
  log.WriteMessage(Message(0, 0, "one\r\ntwo\x01three", 0, 0));
  // Each byte takes three characters, so the hex alone is 480 long, more than the 450 columns from
  // 128 to the source text at 578.
  log.WriteMessage(Message(0xF4, 2, std::string(160, '\x7F'), 0, 0));  // 487 data characters
  // With 27 characters the sender is longer than the 19 columns before the time.
  std::string sender(27, 'z');
  SmsRecord r = Message(0, 0, std::string(160, 'q'), 0, 0);
  r.SetSender(sender);
  log.WriteMessage(r);
  // Damaged records (no NUL anywhere, lengths out of range) are read through the bounded view.
  for (int16_t length : {int16_t(300), int16_t(-5)}) {
    for (uint8_t dcs : {uint8_t('x'), uint8_t(0xF4)}) {
      uint8_t b[220];
      std::memset(b, 'x', sizeof b);
      b[smsrec::kDcs] = dcs;
      b[smsrec::kMessageType] = 2;
      // The length is stored low byte first: 300 becomes 2C 01 and -5 becomes FB FF. These fields
      // are set after the fill, which would overwrite them otherwise.
      b[smsrec::kDataLength] = uint8_t(length & 0xFF);
      b[smsrec::kDataLength + 1] = uint8_t((length >> 8) & 0xFF);
      log.WriteMessage(SmsRecord::FromBytes(b));
    }
  }
  const std::string bytes = ReadFileBytes(DataPath("smsarchive/shape.txt"));
  const auto lines = Lines(bytes);
  // One header, three messages and four damaged records, from two lengths with two coding schemes
  // each.
  ASSERT_EQ(lines.size(), 8u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.size(), 700u);
    EXPECT_EQ(line.substr(698), "\r\n");
    EXPECT_EQ(line.substr(0, 698).find_first_of("\r\n\x01"), std::string::npos);
  }
  // CR, LF and 0x01 each become one space rather than being dropped, so the text keeps its length.
  EXPECT_EQ(At(lines[1], 128), "one  two three");

  std::string line;
  // Starting from an empty string, the line is filled out to its full width and the text is cut at
  // the edge: 8 of the 10 characters fit from 690. A column beyond the edge changes nothing in the
  // size.
  PlaceColumnText(line, 690, "0123456789");
  EXPECT_EQ(line.size(), 698u);
  EXPECT_EQ(line.substr(690), "01234567");
  PlaceColumnText(line, 5000, "far");
  EXPECT_EQ(line.size(), 698u);
}

TEST_F(TextLogTest, SentMessages) {
  CSentSmsLog log("sentsms", false);
  const int64_t now = 1700000000;  // 2023-11-14 22:13:20
  // With 2 as the fourth argument the bytes are written as hex without spaces; with 0, below, the
  // text goes in as it is.
  const std::string binary = log.FormatSentLine("A1234", "447700900123", std::string("\x01\xAB", 2), 2, now);
  EXPECT_EQ(At(binary, 0), "A1234");
  EXPECT_EQ(At(binary, 19), "22:13:20");
  EXPECT_EQ(At(binary, 30), "14/11/23");
  EXPECT_EQ(At(binary, 43), "447700900123");
  EXPECT_EQ(At(binary, 62), "01AB");
  const std::string text = log.FormatSentLine("SMS TEXT", "1234", "hello", 0, now);
  EXPECT_EQ(At(text, 62), "hello");
  log.WriteSentMessage("SMS TEXT", "1234", "hello", 0);
  const auto lines = Lines(ReadFileBytes(DataPath("smsarchive/sentsms.txt")));
  // Only the header and one message: the two FormatSentLine calls above return their text without
  // adding to the file.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(At(lines[0], 0), "Identity");
  EXPECT_EQ(At(lines[0], 62), "Message");
  EXPECT_EQ(At(lines[1], 62), "hello");
  // Delete first: a fresh file with its header.
  CSentSmsLog fresh("sentsms", true);
  fresh.WriteSentMessage("X", "1", "again", 0);
  // Had the earlier file been kept, there would be three lines.
  EXPECT_EQ(Lines(ReadFileBytes(DataPath("smsarchive/sentsms.txt"))).size(), 2u);
}

// The partner instance and an export may append to one log at once: one header, and no
// line cut into another.
TEST_F(TextLogTest, TwoWritersAtOnce) {
  constexpr int kLines = 1000;
  std::vector<pid_t> children;
  for (int w = 0; w < 2; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The log is made after the fork, so each child opens the file for itself and shares no file
      // position with the other.
      CSmsTextLog log("shared", true, false);
      for (int i = 0; i < kLines; ++i) log.WriteMessage(Message(0, 0, "writer " + std::to_string(w), 0, 33));
      // _exit skips the fixture's destructors and the test runner's own ending, which belong to
      // the parent alone.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // An EXPECT, not an ASSERT, so the second child is still waited for when the first has failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto lines = Lines(ReadFileBytes(DataPath("smsarchive/shared.txt")));
  // 2 * 1000 messages and one header make 2001; a header from each writer would make 2002.
  ASSERT_EQ(lines.size(), size_t(2 * kLines + 1));
  EXPECT_EQ(At(lines[0], 0), "Address");
  int counts[2] = {0, 0};
  for (size_t i = 1; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 700u) << i;
    const std::string data = At(lines[i], 128);
    ASSERT_TRUE(data == "writer 0" || data == "writer 1") << data;
    // The last character is the writer's digit, and the check above keeps the index to 0 or 1.
    // Only totals are compared, as the two writers may interleave in any order.
    ++counts[data.back() - '0'];
  }
  EXPECT_EQ(counts[0], kLines);
  EXPECT_EQ(counts[1], kLines);
}

}  // namespace
}  // namespace dh::test
