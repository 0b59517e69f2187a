// A new logger announces itself, end to end: its configuration reply, made by the
// independent codec, waits in the simulated GSM modem. A listing job on a real channel over
// a pty fills the port's inbox; the processing over the real call list registers the logger
// and queues one text job with the answer; that job sends the answer, which the independent
// codec reads back as a text to the logger's number.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/logger_folders.h"
#include "core/logger_record.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "shell/call_list.h"
#include "tests/comms/logger_db_fixture.h"
#include "tests/messages/gsm_site.h"
#include "tests/messages/pdu_oracle.h"

namespace dh::test {
namespace {

constexpr char kNumber[] = "+447700900555";
constexpr char kSite[] = "North";

// The reply as the logger sends it: "CONFIG", the number line from 8, the identity field at
// 53, the channel fields from 76, "SNO" at 104, "DOM" at 115 and the name at 128.
std::string ReplyText() {
  std::string t(145, ' ');
  t.replace(0, 6, "CONFIG");
  t[7] = '\r';
  t.replace(8, std::string(kNumber).size() + 11, kNumber + std::string(" unit ready"));
  t[52] = '\r';
  t.replace(53, 8, "#IVL0002");
  t[61] = '\r';
  t.replace(62, 7, "ch gain");
  t.replace(76, 28, "P1.5   p2     F0.25  x10    ");
  t.replace(104, 10, "SNO 123456");
  t[114] = '\r';
  t.replace(115, 12, "DOM 07/03/24");
  t[127] = '\r';
  t.replace(128, 12, "Depot Road 7");
  t[140] = '\r';
  return t;
}

struct ReplySite : GsmSite {
  ReplySite() : GsmSite(kSite) {
    EXPECT_TRUE(RegisterLogger(dir.path(), "OTHER01", {}, "other"));
    CNamedRecordStore zones(dir.path(), "zonedb");
    zones.Create(4, 3);
  }
};

TEST(ConfigReplyOverTheModem, ANewLoggerIsRegisteredAndAnsweredThroughTheModem) {
  ReplySite site;
  const auto made = SplitBar(AskPduOracle({"deliver " + std::string(kNumber) + " 7 " + Hex(ReplyText())}).at(0));
  ASSERT_FALSE(made[0].empty());
  ASSERT_TRUE(site.Open({made[0]}));

  CallEntry list;
  list.LoggerId = "SMS Service";
  list.PortType = 9;
  list.JobType = kJobSmsService;
  ASSERT_TRUE(site.RunJob(list));
  EXPECT_EQ(list.ResultCode, 0);

  // The logger, its zone and its folder.
  CRecordDb db;
  db.OpenLoggerDb(site.dir.path(), false);
  std::vector<uint8_t> r(lrec::kSize);
  ASSERT_EQ(db.ReadLoggerRecord("IVL0002", r.data()), kRecordOk);
  db.Close();
  CLoggerRecord rec(r.data(), r.size());
  EXPECT_EQ(rec.SiteName(), "Depot Road 7");
  EXPECT_EQ(rec.Text(lrec::kMobile, 31), kNumber);
  const std::string id = "IVL0002";
  EXPECT_TRUE(PathExists(BuildLoggerPathPrefix(site.dir.path(), nullptr, nullptr, &id)));

  // One text job, due now, with the answer for the logger's number.
  std::vector<CallEntry*> texts;
  for (const auto& j : site.calls.ActiveJobs())
    if (j->JobType == kJobSendSmsText) texts.push_back(j.get());
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ((texts[0]->InternationalNumber ? "+" : "") + texts[0]->SmsNumber, kNumber);
  std::string answer = ReplyText();
  answer.replace(0, 8, "OK     \r");
  answer[53] = ' ';
  answer.replace(104, 3, "sno");
  answer.replace(115, 3, "dom");
  answer.resize(144);
  EXPECT_EQ(texts[0]->SmsText, answer);

  // The job sends it: one SUBMIT to the number, the answer as its text.
  CallEntry send = *texts[0];
  ASSERT_TRUE(site.RunJob(send));
  EXPECT_EQ(send.ResultCode, 0);
  std::string sent = ReadFileBytes(site.dir / "sent.txt");
  while (!sent.empty() && (sent.back() == '\n' || sent.back() == '\r')) sent.pop_back();
  ASSERT_FALSE(sent.empty());
  ASSERT_EQ(sent.find('\n'), std::string::npos) << "one message";
  const auto d = SplitBar(AskPduOracle({"decode " + sent}).at(0));
  ASSERT_EQ(d.size(), 7u) << sent;
  EXPECT_EQ(d[0], "Submit");
  EXPECT_EQ(d[1], kNumber);
  EXPECT_EQ(Unhex(d[6]), answer);
}

}  // namespace
}  // namespace dh::test
