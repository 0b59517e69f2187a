// One message source of the installation at a time: the order of the turn, what a waiting
// port shows, a run cut by its port going, and two ports given one FTP site.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/record_file.h"
#include "messages/ftp_transfer.h"
#include "messages/message_sources.h"
#include "messages/sms_store.h"
#include "messages/source_turn.h"
#include "platform/beside_work.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/inert_channel.h"
#include "tests/core/config_test_util.h"
#include "tests/messages/ftp_server_fixture.h"
#include "tests/messages/sms_site_files.h"
#include "tests/run_steps.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::TempDir;
using TurnChannel = test::SmsSitePort;

class SourceTurnTest : public ::testing::Test {
 protected:
  SourceTurnTest() : scope_(ctx_) {}
  ~SourceTurnTest() override { ctx_.DeliverPosted(); }
  VirtualContext ctx_;
  ScopedContext scope_;
};

// A source that starts and keeps its done for the test to call.
struct HeldSource {
  bool started = false;
  bool ended = false;
  MessageSteps::StepDone done;
  void Ask(ICommsChannel& channel, MessageSource what) {
    TakeSourceTurn(
        channel, what, [this] { ended = true; },
        [this](ICommsChannel&, MessageSteps::StepDone d) {
          started = true;
          done = std::move(d);
        });
  }
};

TEST_F(SourceTurnTest, OneSourceAtATimeInTheOrderAsked) {
  std::optional<TurnChannel> a(std::in_place, 0), b(std::in_place, 1), c(std::in_place, 2), d(std::in_place, 3);
  HeldSource first, second, third, fourth;
  first.Ask(*a, MessageSource::kSmsFetch);
  EXPECT_TRUE(first.started);  // nobody before it: at once, as the sources always started
  second.Ask(*b, MessageSource::kUpload);
  third.Ask(*c, MessageSource::kFolderImport);
  fourth.Ask(*d, MessageSource::kServerFetch);
  ctx_.DeliverPosted();
  EXPECT_FALSE(second.started);
  EXPECT_EQ(SourcesWaiting(), 3u);
  ASSERT_FALSE(b->texts.empty());
  EXPECT_EQ(b->texts.back(), SourceWaitText("Port1", MessageSource::kSmsFetch));
  EXPECT_EQ(b->texts.back(), "Waiting for Port1: SMS files from its FTP site");

  // The third port goes while it waits: it gives its place up.
  c.reset();
  first.done();
  EXPECT_TRUE(first.ended);
  EXPECT_FALSE(second.started);  // from the loop, never inside the ending run's handler
  ctx_.DeliverPosted();
  EXPECT_TRUE(second.started);
  EXPECT_FALSE(fourth.started);
  EXPECT_EQ(d->texts.back(), SourceWaitText("Port2", MessageSource::kUpload));

  // The operator aborts a waiting port: its run ends when its turn comes, without starting.
  HeldSource aborted;
  aborted.Ask(*b, MessageSource::kGprsFetch);
  b->SetStopRequest(1);
  // A source asked while the turn is passed on waits behind those that asked before it.
  second.done();
  HeldSource fifth;
  fifth.Ask(*a, MessageSource::kPost);
  EXPECT_FALSE(fifth.started);
  ctx_.DeliverPosted();
  EXPECT_FALSE(third.started);
  EXPECT_TRUE(fourth.started);
  EXPECT_FALSE(fifth.started);
  fourth.done();
  ctx_.DeliverPosted();
  EXPECT_FALSE(aborted.started);
  EXPECT_TRUE(aborted.ended);
  EXPECT_EQ(b->StopRequest(), 0);
  ctx_.DeliverPosted();
  EXPECT_TRUE(fifth.started);
  fifth.done();
  ctx_.DeliverPosted();
  EXPECT_FALSE(SourceTurnHeld());
  EXPECT_EQ(SourcesWaiting(), 0u);
}

// A run whose port goes (the close, a reload) is cut like a kill: the next source starts
// only once nothing of the cut run is left, neither its work beside the window thread nor a
// slice it posted.
TEST_F(SourceTurnTest, ACutRunPassesTheTurnOnOnlyOnceNothingOfItIsLeft) {
  enum class Cut { kWorkBeside, kPostedSlice };
  for (const Cut cut : {Cut::kWorkBeside, Cut::kPostedSlice}) {
    SCOPED_TRACE(cut == Cut::kWorkBeside ? "cut while its work beside the window thread runs"
                                         : "cut while a slice it posted waits");
    std::optional<TurnChannel> a(std::in_place, 0);
    TurnChannel b(1);
    auto release = std::make_shared<std::atomic<bool>>(false);
    bool aEnded = false;
    TakeSourceTurn(
        *a, MessageSource::kSmsFetch, [&aEnded] { aEnded = true; },
        [cut, release](ICommsChannel& channel, MessageSteps::StepDone done) {
          if (cut == Cut::kWorkBeside) {
            // A network exchange that does not look at its stop until the site answers.
            channel.MessageState().work.Start<int>(
                [release](const BesideStop&) {
                  while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  return 0;
                },
                [done](int&) { done(); });
          } else {
            Ctx().Post([alive = std::weak_ptr<const bool>(channel.MessageState().alive), done] {
              if (!alive.expired()) done();
            });
          }
        });
    HeldSource next;
    next.Ask(b, MessageSource::kSmsFetch);
    a.reset();  // the program closes the port
    ctx_.DeliverPosted();
    if (cut == Cut::kWorkBeside) {
      EXPECT_FALSE(next.started);  // the cut run's exchange still goes on
      EXPECT_TRUE(SourceTurnHeld());
      release->store(true);
      ASSERT_TRUE(BesideWork::WaitForAll(60000));
    }
    ctx_.DeliverPosted();  // what the cut run left, dropped
    ctx_.DeliverPosted();  // the next source's start
    EXPECT_FALSE(aEnded);
    EXPECT_TRUE(next.started);
    next.done();
    ctx_.DeliverPosted();
    EXPECT_FALSE(SourceTurnHeld());
  }
}

// Two ports given one FTP site under spellings that name one remote folder, started
// together: each message reaches the inboxes once, and the site is emptied.
TEST(SourceTurnSites, TwoPortsGivenOneSiteUnderTwoSpellingsTakeEachMessageOnce) {
  test::ScopedEnv tz{"TZ", "UTC0"};
  TempDir program, data;
  VirtualContext ctx(1551781230);
  ScopedContext scope(ctx);
  ctx.programFolder = program.path();
  CConfig config(program.path());
  config.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, data.path());
  config.GetRecord().SetText(cfg::kSiteIdentity, 20, "SITE");
  SetConfig(&config);
  test::QuickFtpSessions sessions;
  const struct {
    const char* one;
    const char* two;
  } spellings[] = {{"drop", "drop/"}, {"drop", "./drop"}, {"in/box", "in//box/"}, {"drop/", "./drop//"}};
  int n = 0;
  for (const auto& row : spellings) {
    SCOPED_TRACE(std::string(row.one) + " and " + row.two);
    test::FtpSite site;
    const std::string remote = std::filesystem::path(row.one).lexically_normal().string();
    std::filesystem::create_directories(site / remote);
    std::multiset<std::string> sent;
    for (int f = 0; f < 10; ++f) {
      const std::string sender = "+44" + std::to_string(1000 + 10 * n + f);
      CSmsStore file((site / (remote + "/M" + std::to_string(f) + ".SMS")).c_str(), "");
      ASSERT_EQ(file.AddRecord(test::SiteMessage(sender, "m")), 1);
      file.Close();
      sent.insert(sender);
    }
    ++n;
    test::SetPortFtpSite(config.GetRecord(), 0, site.port(), row.one);
    test::SetPortFtpSite(config.GetRecord(), 1, site.port(), row.two);
    TurnChannel a(0), b(1);
    bool doneA = false, doneB = false;
    DownloadSmsFilesFromFtp(a, [&] { doneA = true; });
    DownloadSmsFilesFromFtp(b, [&] { doneB = true; });
    ASSERT_TRUE(test::RunPostedUntil(doneA));
    ASSERT_TRUE(test::RunPostedUntil(doneB));
    SyncWrittenRecordFiles();
    std::multiset<std::string> taken;
    for (int slot : {0, 1}) {
      const std::string inbox = JoinPath(data.path(), MakeSmsInboxName("SITE", slot));
      for (const SmsRecord& r : test::ReadSmsFile(inbox)) taken.insert(r.Sender());
      std::filesystem::remove(inbox);
    }
    EXPECT_EQ(taken, sent);
    EXPECT_TRUE(FindFiles(JoinPath(site / remote, "*")).empty());
  }
  SetConfig(nullptr);
}

}  // namespace
}  // namespace dh
