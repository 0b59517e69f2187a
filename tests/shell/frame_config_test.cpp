// Configuration changes while the program runs: which changes are applied in place and
// which ask for the program to start again, and what the run settings keep.
#include <sys/stat.h>

#include <filesystem>

#include "core/config.h"
#include "core/language_text.h"
#include "platform/context.h"
#include "shell/main_frame.h"
#include "tests/shell/channel_double.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class FrameConfigTest : public test::ShellTest {
 protected:
  FrameConfigTest() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    EnablePort(Record(), 0, 0);
    EnablePort(Record(), 2, 10);  // an older GSM port, worked as type 9
    fs::create_directories(config_->GetDataFolder());
    EXPECT_EQ(config_->Serialize(true), 1);
  }
  ~FrameConfigTest() override { SetTexts(nullptr); }

  static void EnablePort(ConfigRecord& r, int slot, int type) {
    r.SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    r.SetU8(cfg::kPortTable + 3 * size_t(slot) + 1, 4);
    r.SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
  }
  // The running frame, active, for a user with the given right to change calling.
  std::unique_ptr<CMainFrame> Running(int mayChangeCalling = 1) {
    auto frame = std::make_unique<CMainFrame>("dialhome");
    frame->Create([](const CommsChannelSettings& s) { return std::make_unique<test::ScriptedChannel>(s); }, nullptr);
    frame->ApplyRights([mayChangeCalling](int, int item) { return item == 0 ? mayChangeCalling : 1; });
    frame->EnterRunningState();
    RunSettings s = frame->GetRunSettings();
    s.calling = kCallingActive;
    frame->SetRunSettings(s);
    return frame;
  }
  // What the configuration component does: edits the file, not the running configuration.
  void EditFile(const std::function<void(ConfigRecord&)>& change) {
    CConfig edit(dir_.path());
    edit.SetDefaultsAndLoad();
    change(edit.GetRecord());
    ASSERT_EQ(edit.Serialize(true), 1);
  }
  static size_t InitText(int slot) { return cfg::kModemTable + cfg::kModemEntrySize * size_t(slot) + 1; }

  CLanguageText texts_;
};

TEST_F(FrameConfigTest, WhatAChangeNeeds) {
  struct Case {
    const char* what;
    std::function<void(ConfigRecord&)> change;
    int restart;
  };
  const Case cases[] = {
      {"modem initialisation text", [](ConfigRecord& r) { r.SetText(InitText(0), 39, "ATZ&F"); }, 0},
      {"nothing", [](ConfigRecord&) {}, 0},
      {"site identity", [](ConfigRecord& r) { r.SetText(cfg::kSiteIdentity, 20, "South"); }, 1},
      {"data folder", [this](ConfigRecord& r) { r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, Path("other")); }, 1},
      {"port type", [](ConfigRecord& r) { EnablePort(r, 0, 2); }, 1},
      {"another port enabled", [](ConfigRecord& r) { EnablePort(r, 5, 0); }, 1},
  };
  for (const Case& c : cases) {
    config_->SetDefaultsAndLoad();
    auto frame = Running();
    const std::string site = Record().Text(cfg::kSiteIdentity, 20);
    EditFile(c.change);
    EXPECT_EQ(frame->OnConfigurationChanged(), c.restart) << c.what;
    if (c.restart) {
      // The program goes on with what it started with until it is started again.
      EXPECT_EQ(Record().Text(cfg::kSiteIdentity, 20), site) << c.what;
    } else {
      EXPECT_EQ(frame->GetRunSettings().calling, kCallingActive) << c.what << ": the active instance stays active";
      EXPECT_EQ(Record().U8(cfg::kPortTable + 3 * 2 + 2), 9) << c.what << ": the older GSM port stays type 9";
    }
    frame.reset();
    // Back to the file the next case starts from.
    EditFile([this](ConfigRecord& r) {
      r.SetText(cfg::kSiteIdentity, 20, "North");
      r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, config_->GetRecord().Text(cfg::kDataFolder, cfg::kDataFolderWidth));
      EnablePort(r, 0, 0);
      r.SetU8(cfg::kPortTable + 3 * 5, 0);
      r.SetU8(cfg::kPortTable + 3 * 5 + 2, 0);
    });
  }
  EXPECT_EQ(Record().Text(InitText(0), 39), "ATZ&F");
}

TEST_F(FrameConfigTest, CallingAfterAnInPlaceChange) {
  {
    // The calling switch itself turned off: calling stops.
    auto frame = Running();
    EditFile([](ConfigRecord& r) { r.SetU8(shellcfg::kCallingOffAtStart, 1); });
    EXPECT_EQ(frame->OnConfigurationChanged(), 0);
    EXPECT_EQ(frame->GetRunSettings().calling, kCallingOff);
  }
  {
    // A user who may not change calling has it off, whatever the change.
    EditFile([](ConfigRecord& r) { r.SetU8(shellcfg::kCallingOffAtStart, 0); });
    config_->SetDefaultsAndLoad();
    auto frame = Running(0);
    EditFile([](ConfigRecord& r) { r.SetText(InitText(0), 39, "ATZ"); });
    EXPECT_EQ(frame->OnConfigurationChanged(), 0);
    EXPECT_EQ(frame->GetRunSettings().calling, kCallingOff);
  }
}

TEST_F(FrameConfigTest, RestartPathIsTheStartPathWhenItCanRun) {
  const std::string program = Path("dialhome");
  test::WriteFileBytes(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  const std::string plain = Path("notes.txt");
  test::WriteFileBytes(plain, "x");
  struct Case {
    std::string started;
    std::string expected;
  };
  const Case cases[] = {
      {program, program},
      {"./dialhome", Path("./dialhome")},
      {Path("missing"), ""},
      {plain, ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    ctx_.programPath = c.started;
    CMainFrame frame("dialhome");
    EXPECT_EQ(frame.RestartProgramPath(), c.expected) << c.started;
  }
}

}  // namespace
}  // namespace dh
