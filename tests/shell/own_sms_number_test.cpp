// The call list's own SMS number: taken from the configured numbers of the open ports when
// the program starts calling, and what the queue reader then puts into a viewer's message.
#include <algorithm>
#include <filesystem>

#include "core/config.h"
#include "core/language_text.h"
#include "shell/main_frame.h"
#include "shell/remote_requests.h"
#include "tests/shell/channel_double.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class OwnSmsNumberTest : public test::ShellTest {
 protected:
  OwnSmsNumberTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    fs::create_directories(config_->GetDataFolder());
    for (int slot = 0; slot < cfg::kPortSlots; ++slot)
      Record().SetText(OwnSmsNumberPos(slot), cfg::kOwnSmsNumberWidth, "+4477009001" + std::to_string(slot + 10));
  }
  ~OwnSmsNumberTest() override { SetTexts(nullptr); }

  void EnablePort(int slot, int type) {
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 1, 4);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
  }
  // The frame after its ports opened; the slots in failed did not open.
  std::unique_ptr<CMainFrame> Running(const std::vector<int>& failed = {}) {
    auto frame = std::make_unique<CMainFrame>("dialhome");
    frame->Create(
        [failed](const CommsChannelSettings& s) {
          auto c = std::make_unique<test::ScriptedChannel>(s);
          if (std::find(failed.begin(), failed.end(), s.portSlot) != failed.end()) c->SetChannelState(255);
          return c;
        },
        nullptr);
    frame->EnterRunningState();
    return frame;
  }

  CLanguageText texts_;
};

TEST_F(OwnSmsNumberTest, TheHighestOpenGsmPortElseTheHighestDataServerPort) {
  struct Port {
    int slot, type;
  };
  struct Case {
    const char* what;
    std::vector<Port> ports;
    std::vector<int> failed;
    std::string own;
  } cases[] = {
      {"two GSM ports and a data-server port", {{1, 9}, {4, 9}, {6, 19}, {0, 0}}, {}, "+447700900114"},
      {"the higher GSM port did not open", {{1, 9}, {4, 9}, {6, 19}}, {4}, "+447700900111"},
      {"an older GSM port counts as one", {{2, 10}, {6, 19}}, {}, "+447700900112"},
      {"no GSM port open: the data-server port", {{1, 9}, {5, 19}, {6, 19}}, {1}, "+447700900116"},
      {"neither: no own number", {{0, 0}, {3, 14}}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int slot = 0; slot < cfg::kPortSlots; ++slot) Record().SetU8(cfg::kPortTable + 3 * size_t(slot), 0);
    for (const Port& p : c.ports) EnablePort(p.slot, p.type);
    auto frame = Running(c.failed);
    EXPECT_EQ(frame->CallList()->GetOwnId(), c.own);
  }
}

TEST_F(OwnSmsNumberTest, ReachesTheViewersMessagesAndFollowsAConfigurationChange) {
  EnablePort(3, 9);
  ASSERT_EQ(config_->Serialize(true), 1);
  auto frame = Running();
  ASSERT_EQ(frame->CallList()->GetOwnId(), "+447700900113");

  // A viewer's message with room for the number at byte 1; the serving instance puts its
  // own number there.
  RemoteRequestFields s;
  s.kind = 'S';
  s.id = "1234001";
  s.number = "07700900001";
  s.bytes = std::vector<uint8_t>(24, '\r');
  s.insertOffset = 1;
  s.insertRoom = 20;
  s.due = ctx_.UtcNow();
  ASSERT_EQ(SendRemoteRequest(s, false), 1);
  frame->CallList()->LoadRemoteRequests(0);
  ASSERT_EQ(frame->CallList()->RemoteJobs().size(), 1u);
  const std::vector<uint8_t>& sent = frame->CallList()->RemoteJobs()[0]->SmsBinary;
  ASSERT_EQ(sent.size(), 24u);
  EXPECT_EQ(std::string(sent.begin() + 1, sent.begin() + 14), "+447700900113");
  EXPECT_EQ(sent[14], '\r');

  // The number changed in the configuration file: taken in place, with the rest.
  CConfig edit(dir_.path());
  edit.SetDefaultsAndLoad();
  edit.GetRecord().SetText(OwnSmsNumberPos(3), cfg::kOwnSmsNumberWidth, "+447700900999");
  ASSERT_EQ(edit.Serialize(true), 1);
  ASSERT_EQ(frame->OnConfigurationChanged(), 0);
  EXPECT_EQ(frame->CallList()->GetOwnId(), "+447700900999");
}

}  // namespace
}  // namespace dh
