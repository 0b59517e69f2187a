/*
 * Checks the logic behind the Send SMS dialog without opening it: default and confirmed times,
 * splitting and checking of number lists, the queueing itself, the command list file and the state
 * of the chooser buttons. Typed numbers and logger ids pass through SendSms, which looks up a
 * logger's number by a callback and then either adds jobs to the call list or hands requests to a
 * remote sink. The result it returns is what SendSmsProblems turns into a message. The fixture
 * installs the standard texts first, as the messages are built from them.
 */
#include "dialogs/send_sms.h"

#include <map>

#include "dialogs/missing_data_confirm.h"
#include "dialogs/remote_request_sink.h"
#include "dialogs/sms_commands.h"
#include "shell/call_list.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kMidnight = 1700000000 / kDay * kDay;  // 2023-11-14 00:00:00

// Exactly 15:00:00 still gives today's time; one second later the default moves to tomorrow.
TEST(SendSmsTimes, DefaultIsTheNextThreeInTheAfternoon) {
  struct Case {
    int64_t now, expected;
  } cases[] = {
      {kMidnight, kMidnight + 15 * 3600},
      {kMidnight + 14 * 3600 + 59 * 60 + 59, kMidnight + 15 * 3600},
      {kMidnight + 15 * 3600, kMidnight + 15 * 3600},
      {kMidnight + 15 * 3600 + 1, kMidnight + kDay + 15 * 3600},
      {kMidnight + kDay - 1, kMidnight + kDay + 15 * 3600},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultSendTime(c.now), c.expected) << c.now - kMidnight;
}

TEST(SendSmsTimes, ConfirmationDefaultsToTodayAtFivePastThree) {
  // Opened at 16:00 the default lies already in the past; it stays today's.
  EXPECT_EQ(ConfirmDefaultTime(kMidnight + 16 * 3600), kMidnight + 15 * 3600 + 300);
  EXPECT_EQ(ConfirmDefaultTime(kMidnight), kMidnight + 15 * 3600 + 300);
  // Immediate: the time OK was pressed, not the time the dialog opened.
  EXPECT_EQ(ConfirmResultTime(false, kMidnight + 16 * 3600 + 30, kMidnight, 15 * 3600 + 300), kMidnight + 16 * 3600 + 30);
  // Tomorrow at 02:00.
  EXPECT_EQ(ConfirmResultTime(true, kMidnight + 16 * 3600, kMidnight + kDay, 2 * 3600), kMidnight + kDay + 2 * 3600);
}

TEST(SendSmsLists, ItemsWithoutBlanksAndEmpties) {
  // Blanks are removed inside an item as well as around it, and items left empty are dropped, so
  // "0123 456" becomes one number and the stray semicolons add nothing.
  EXPECT_EQ(SplitSemicolonList(";0123 456;;0789;"), (std::vector<std::string>{"0123456", "0789"}));
  EXPECT_EQ(SplitSemicolonList(" ; ;"), std::vector<std::string>{});
  EXPECT_EQ(SplitSemicolonList("1234001"), std::vector<std::string>{"1234001"});
}

// An optional single leading '+' and then digits only, at least one; 20 digits pass and 21 fail.
// Blanks are refused here, so a typed list has to go through SplitSemicolonList first.
TEST(SendSmsLists, SendableNumbers) {
  struct Case {
    const char* number;
    bool ok;
  } cases[] = {
      {"0123456", true},       {"+447700900123", true},          {"12345678901234567890", true},
      {"123456789012345678901", false}, {"+", false},            {"", false},
      {"07700*900", false},    {"++4477", false},                {"0770 0900", false},
      {"ID-1234001", false},   {"0770\r", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSendableNumber(c.number), c.ok) << c.number;
}

class RecordingRemote : public IRemoteRequestSink {
 public:
  // Records the request even when refusing it, so a test can tell a refusal from a request that
  // was not made.
  bool SendRemoteRequest(const RemoteRequest& r) override {
    sent.push_back(r);
    return accept;
  }
  std::vector<RemoteRequest> sent;
  bool accept = true;
};

class SendSmsTest : public test::ShellTest {
 protected:
  SendSmsTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
  }
  // The installed pointer refers to a member, so it is withdrawn here, before texts_ is destroyed.
  ~SendSmsTest() override { SetTexts(nullptr); }

  std::vector<std::pair<std::string, std::string>> Jobs() const {
    std::vector<std::pair<std::string, std::string>> jobs;
    for (const auto& e : list_.ActiveJobs()) jobs.emplace_back(e->SmsNumber, e->SmsText);
    return jobs;
  }
  // The lookup separates two failures: an unknown id returns false, while a known logger without a
  // number returns true and an empty string. SendSms passes over the first silently and reports
  // the second.
  LoggerSmsNumber Loggers() {
    return [this](const std::string& id, std::string* number) {
      auto it = loggers_.find(id);
      if (it == loggers_.end()) return false;
      *number = it->second;
      return true;
    };
  }

  CLanguageText texts_;
  RunSettings run_;
  CCallList list_{config_->GetDataFolder(), &run_, nullptr};
  RecordingRemote remote_;
  std::map<std::string, std::string> loggers_;
};

TEST_F(SendSmsTest, NumbersAndLoggersBecomeOneJobEach) {
  // One sendable logger, two whose ids have 6 and 8 characters, one with an unsendable number and
  // one with none. The id 9999999 used below is deliberately absent.
  loggers_ = {{"1234001", "07700900001"}, {"123456", "0999"}, {"12345678", "0998"}, {"1234002", "0770 bad"},
              {"1234003", ""}};
  const SendSmsResult r = SendSms({&list_, 0, &remote_}, ";0123 456;;0789;",
                                  "1234001;123456;12345678;1234002;1234003;9999999", "T1", kMidnight + 3600, Loggers());
  // Two typed numbers and one logger; numbers come first in the list, then loggers.
  EXPECT_EQ(r.queued, 3);
  EXPECT_EQ(Jobs(), (std::vector<std::pair<std::string, std::string>>{
                        {"0123456", "T1"}, {"0789", "T1"}, {"07700900001", "T1"}}));
  for (const auto& e : list_.ActiveJobs()) {
    EXPECT_EQ(e->JobType, kJobSendSmsText);
    EXPECT_EQ(e->DueTime, kMidnight + 3600);
  }
  // Items of 6 or 8 characters and unknown loggers are passed over without a word; the
  // two whose record holds nothing to send to are named.
  EXPECT_EQ(r.loggersWithoutNumber, (std::vector<std::string>{"1234002", "1234003"}));
  EXPECT_TRUE(remote_.sent.empty());
  const std::string problems = SendSmsProblems(r);
  EXPECT_NE(problems.find("1234002, 1234003"), std::string::npos) << problems;
}

TEST_F(SendSmsTest, RemoteViewerSendsRequestsOnly) {
  // The 1 in place of 0 sends the work to the remote sink, and the local call list must stay
  // empty.
  const SendSmsResult r = SendSms({&list_, 1, &remote_}, "0123;0456", "", "hello", kMidnight + 60, Loggers());
  EXPECT_EQ(r.queued, 2);
  EXPECT_TRUE(list_.ActiveJobs().empty());
  ASSERT_EQ(remote_.sent.size(), 2u);
  // The second request, to show that the numbers keep the order in which they were typed.
  const RemoteRequest& q = remote_.sent[1];
  EXPECT_EQ(q.letter, 'T');
  EXPECT_EQ(q.loggerId, "");
  EXPECT_EQ(q.number, "0456");
  EXPECT_EQ(q.text, "hello");
  EXPECT_EQ(q.due, kMidnight + 60);
  // What a plain text does not use keeps a fixed value: no period, no bytes, no range, and -1 for
  // the three positions, since 0 could be a real one.
  EXPECT_EQ(q.period, 0);
  EXPECT_TRUE(q.bytes.empty());
  EXPECT_EQ(q.insertOffset, -1);
  EXPECT_EQ(q.insertRoom, -1);
  EXPECT_EQ(q.checkPosition, -1);
  EXPECT_FALSE(q.ranged);

  // A refusing queue is reported, number by number.
  remote_.accept = false;
  // The sink still records this request, so the failure has to come from its return value.
  const SendSmsResult refused = SendSms({&list_, 1, &remote_}, "0123", "", "hello", kMidnight, Loggers());
  EXPECT_EQ(refused.queued, 0);
  EXPECT_EQ(refused.failedNumbers, std::vector<std::string>{"0123"});
  EXPECT_NE(SendSmsProblems(refused).find("0123"), std::string::npos);
}

TEST_F(SendSmsTest, CheckedBeforeAnythingIsQueued) {
  EXPECT_EQ(CheckSmsToSend("", "0123"), Txt(1102));
  // 160 characters is the longest text accepted. The blank in the second number does no harm, as
  // the list is split and stripped before each number is checked.
  EXPECT_EQ(CheckSmsToSend(std::string(160, 'x'), "0123;+44 7700"), "");
  EXPECT_NE(CheckSmsToSend(std::string(161, 'x'), "0123"), "");
  // One bad item is enough to refuse the whole list, and the message names it.
  const std::string bad = CheckSmsToSend("hello", "0123;07700*9");
  EXPECT_NE(bad.find("07700*9"), std::string::npos) << bad;
  EXPECT_TRUE(list_.ActiveJobs().empty());
}

TEST_F(SendSmsTest, ModemTestListsOwnNumbersOfSmsPorts) {
  // Only slots with the SMS service requested are listed, here 0 and 3, joined by the semicolon
  // that SplitSemicolonList splits at.
  list_.RequestSmsService(0);
  list_.RequestSmsService(3);
  const std::string numbers =
      ModemTestNumbers(list_, [](int slot) { return "+4477009000" + std::to_string(slot); });
  EXPECT_EQ(numbers, "+44770090000;+44770090003");
  EXPECT_EQ(ModemTestText(), std::string(Txt(1112)) + "\r\n" + Txt(1113) + "\r\n" + Txt(1114));
}

TEST_F(SendSmsTest, CommandListFile) {
  const std::string path = Path("smscommands.txt");
  EXPECT_TRUE(LoadSmsCommands(path).empty());  // no file
  // Six lines for five commands: the empty one is skipped. Only the first semicolon divides a
  // line, so later ones stay in the text. Lines may end in a bare newline, and repeated carriage
  // returns at the end are dropped.
  test::WriteFileBytes(path, "T1;Send data;now; twice\r\n\r\n;Reset only\r\nNOSEMI\r\nT9;" + std::string(1500, 'd') +
                                 "\nLAST;x\r\r\n");
  const std::vector<SmsCommand> commands = LoadSmsCommands(path);
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0], (SmsCommand{"T1", "Send data;now; twice"}));
  EXPECT_EQ(commands[1], (SmsCommand{"", "Reset only"}));
  // A line without a semicolon still takes up a row, with both parts empty.
  EXPECT_EQ(commands[2], (SmsCommand{"", ""}));
  // A long line is one row, cut to 998 characters: no tail of it becomes a command.
  EXPECT_EQ(commands[3], (SmsCommand{"T9", std::string(995, 'd')}));
  EXPECT_EQ(commands[4], (SmsCommand{"LAST", "x"}));
  EXPECT_EQ(SmsCommandsPath(), Path("smscommands.txt"));
}

// To Numbers and To Loggers open choosers: a reply has its one number already, and a
// chooser with nothing in it would open nothing or an empty box.
TEST(SendSmsChoosers, AButtonWithNothingToChooseIsDisabled) {
  struct Case {
    bool reply, anyNumber, anyLogger, toNumbers, toLoggers;
  };
  const Case cases[] = {
      {false, true, true, true, true},    {false, false, true, false, true}, {false, true, false, true, false},
      {true, true, true, false, false},   {false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // A button needs both conditions: not a reply, and at least one entry of its own kind. The two
    // buttons do not depend on each other's lists.
    const SendSmsChoosers s = SendSmsChooserStates(c.reply, c.anyNumber, c.anyLogger);
    EXPECT_EQ(s.toNumbers, c.toNumbers) << c.reply << c.anyNumber << c.anyLogger;
    EXPECT_EQ(s.toLoggers, c.toLoggers) << c.reply << c.anyNumber << c.anyLogger;
  }
}

}  // namespace
}  // namespace dh
