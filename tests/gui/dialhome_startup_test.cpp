// Start-up of the whole program against a small installation: word files, icons,
// "tarvik.cfg", a logger database and user files made by tools/userfiles.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <filesystem>
#include <fstream>

#include "core/archive_file.h"
#include "core/archive_journal.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/named_record_store.h"
#include "core/record_db.h"
#include "platform/bytes.h"
#include "messages/ftp_site_record.h"
#include "platform/context.h"
#include "platform/unattended.h"
#include "shell/instance_status_file.h"
#include "shell/ui/dialhome_start.h"
#include "comms/ui/port_status_bar.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gui_util.h"
#include "tests/test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class NoChooser : public IFolderChooser {
 public:
  bool ChooseFolder(const std::string&, std::string&) override {
    ++asked;
    return false;
  }
  int asked = 0;
};

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}

class DialhomeStartup : public ::testing::Test {
 protected:
  DialhomeStartup() {
    oldAssert_ = wxSetAssertHandler(FailOnAssert);
    program_ = dir_.path();
    oldFolder_ = Ctx().programFolder;
    Ctx().programFolder = program_;
    for (const char* f : {"gnrlword.eng", "dialword.eng", "131.xrc", "136.xrc"})
      fs::copy_file(fs::path(DH_RUN_DIR) / f, fs::path(program_) / f);
    fs::copy(fs::path(DH_RUN_DIR) / "icons", fs::path(program_) / "icons");
    texts_.programFileFolder = program_;
    texts_.LoadStandard();
    SetTexts(&texts_);
    InstallLoggerDbHeaderReader();
  }
  ~DialhomeStartup() override {
    SetConfig(nullptr);
    SetTexts(nullptr);
    Ctx().programFolder = oldFolder_;
    wxSetAssertHandler(oldAssert_);
  }

  // "tarvik.cfg" with the enabled port slots {slot, type}, and the logger database.
  void Install(const std::vector<std::pair<int, int>>& ports, bool database = true) {
    CConfig c(program_);
    c.SetDefaults();
    ConfigRecord& r = c.GetRecord();
    r.SetText(cfg::kDataFolder, cfg::kDataFolderWidth, program_ + "/DATA");
    r.SetText(cfg::kSiteIdentity, 20, "North Works");
    for (auto [slot, type] : ports) {
      r.SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
      r.SetU8(cfg::kPortTable + 3 * size_t(slot) + 1, 4);
      r.SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
    }
    ASSERT_EQ(c.Serialize(true, program_), 1);
    fs::create_directories(program_ + "/DATA");
    if (database) {
      CNamedRecordStore store(program_ + "/DATA", kLoggerDbStem);
      ASSERT_EQ(store.Create(4, 3), kRecordOk);
      CRecordDb db;
      db.OpenLoggerDb(program_ + "/DATA", false);
      for (const char* id : {"1234001", "1234002"}) {
        std::vector<uint8_t> rec(12476, 0);
        std::memcpy(&rec[1], id, 7);
        std::memcpy(&rec[5584], "North Works", 11);
        ASSERT_EQ(db.WriteLoggerRecord(rec.data(), id, "logger", true), kRecordOk);
      }
    }
  }
  void Users(bool logonRequired) {
    const std::string cmd = std::string(DH_TOOLS_DIR) + "/userfiles " + program_ +
                            " <<'EOF'\nuser ann secret1 1\nuser bob secret2 2\nrights 4 1 11\nrights 4 2 01\nEOF\n";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string file = test::ReadFileBytes(program_ + "/tarvik.pwd");
    ASSERT_GE(file.size(), 54u);
    file[50] = logonRequired ? 1 : 0;
    test::WriteFileBytes(program_ + "/tarvik.pwd", file);
  }
  bool Start(const std::vector<std::string>& args) {
    config_ = std::make_unique<CConfig>(program_);
    SetConfig(config_.get());
    config_->SetDefaultsAndLoad();
    StartupUi ui;
    ui.errorBox = [this](const std::string& text, const std::string&) { boxes_.push_back(text); };
    ui.chooser = &chooser_;
    const bool r = StartDialhome(*config_, args, session_, ui);
    test::PumpEvents();
    return r;
  }
  std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::ifstream f(program_ + "/DialhomeLog_North_Works.csv");
    for (std::string l; std::getline(f, l);) lines.push_back(l);
    return lines;
  }
  static bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }

  test::TempDir dir_;
  std::string program_, oldFolder_;
  CLanguageText texts_{nullptr};
  std::unique_ptr<CConfig> config_;
  DialhomeSession session_;
  NoChooser chooser_;
  std::vector<std::string> boxes_;
  wxAssertHandler_t oldAssert_ = nullptr;
};

TEST_F(DialhomeStartup, OpensTheMainWindowAndClosesWritingStateZero) {
  Install({{0, 0}, {2, 15}, {4, 0}});
  Users(false);
  ASSERT_TRUE(Start({"/opt/dialhome/dialhome"}));
  ASSERT_NE(session_.frame, nullptr);
  CMainFrameWindow* frame = session_.frame;

  // The start-up line; a tick that has run since counts as a day change and adds its purge
  // line after it.
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 1u);
  ASSERT_LE(lines.size(), 2u);
  EXPECT_TRUE(EndsWith(lines[0], ",COM00,Dialhome Startup\r")) << lines[0];

  EXPECT_EQ(frame->GetTitle(), "Dialhome V4.84 - North Works (" + program_ + "/DATA)");
  wxStatusBar* bar = frame->GetStatusBar();
  ASSERT_EQ(bar->GetFieldsCount(), 9);
  EXPECT_EQ(bar->GetStatusText(1), "Ready");
  EXPECT_EQ(bar->GetStatusText(3), "  Base station");
  EXPECT_EQ(frame->PendingPaneText(), "0");
  EXPECT_NE(frame->PendingPaneBackground(), *wxRED);
  frame->Core().SetPendingCount(3);
  frame->UpdatePendingPane();
  EXPECT_EQ(frame->PendingPaneText(), "3");
  EXPECT_EQ(frame->PendingPaneBackground(), *wxRED);

  // A panel per enabled slot: name, configured rate and port type name in its first row,
  // mirrored into the slot's port status record.
  ASSERT_EQ(frame->Panels().size(), 3u);
  EXPECT_EQ(frame->PanelSlotOrder(), (std::vector<int>{0, 2, 4}));
  wxListCtrl* first = frame->Panels()[0]->PortList();
  EXPECT_EQ(first->GetItemText(0, 0), "Comm1");
  EXPECT_EQ(first->GetItemText(0, 1), "9600 bit/s");
  EXPECT_EQ(first->GetItemText(0, 2), "Modem");
  EXPECT_EQ(frame->Panels()[1]->PortList()->GetItemText(0, 2), "FTP SMS files {\\}");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame->PortStatusTable().Record(2)) + 200), "FTP SMS files {\\}");
  ASSERT_NE(frame->PanelScrollBar(), nullptr);
  EXPECT_EQ(frame->PanelScrollBar()->GetRange(), 3);
  // Released for start: the request waits, or a tick has already taken it up.
  EXPECT_TRUE(frame->Core().IsOpenPortsRequested() || frame->Core().GetPortState() != 0);
  EXPECT_EQ(frame->GetMenuBar()->GetMenuCount(), 5u);

  // Scrolling to the end shows only the highest slot's panel.
  frame->ShowPanelsFrom(2);
  EXPECT_FALSE(frame->Panels()[0]->IsShown());
  EXPECT_TRUE(frame->Panels()[2]->IsShown());
  frame->ShowPanelsFrom(0);


  // Minimising deletes the panels; restoring builds them again.
  wxIconizeEvent down(frame->GetId(), true);
  frame->ProcessWindowEvent(down);
  EXPECT_TRUE(frame->Panels().empty());
  EXPECT_TRUE(frame->IsMinimisedFlag());
  wxIconizeEvent up(frame->GetId(), false);
  frame->ProcessWindowEvent(up);
  EXPECT_EQ(frame->Panels().size(), 3u);

  // The tick copies what the panels show into the own status file's port records.
  const uint8_t* ownRecord = frame->Core().OwnStatusFile()->PortRecord(0);
  for (int i = 0; i < 300 && std::string(reinterpret_cast<const char*>(ownRecord)) != "Comm1"; ++i) {
    wxMilliSleep(10);
    test::PumpEvents(2);
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ownRecord)), "Comm1");

  // The own status file says active meanwhile; closing the window writes 0.
  const std::string status = program_ + "/DATA/AUTONorth_Works.PLS";
  frame->Core().OwnStatusFile()->WriteState(3);
  frame->Destroy();
  session_.frame = nullptr;
  test::PumpEvents(5);
  const std::string bytes = test::ReadFileBytes(status);
  ASSERT_EQ(bytes.size(), kStatusFileSize);
  EXPECT_EQ(GetI16(reinterpret_cast<const uint8_t*>(bytes.data()) + 28), 0);
  EXPECT_EQ(bytes.substr(kStatusHeaderSize + 200, 6), std::string("Modem\0", 6));

  EndDialhome(session_);
  const auto after = LogLines();
  ASSERT_GE(after.size(), 2u);
  ASSERT_LE(after.size(), 3u);  // a tick's purge line may come between
  EXPECT_TRUE(EndsWith(after.back(), ",COM00,Dialhome Shutdown\r")) << after.back();
}

TEST_F(DialhomeStartup, OnePortHasNoScrollBar) {
  Install({{5, 0}});
  Users(false);
  ASSERT_TRUE(Start({"dialhome"}));
  ASSERT_EQ(session_.frame->Panels().size(), 1u);
  EXPECT_EQ(session_.frame->PanelScrollBar(), nullptr);
  session_.frame->Destroy();
  session_.frame = nullptr;
  test::PumpEvents(3);
  EndDialhome(session_);
}

TEST_F(DialhomeStartup, UserWithoutTheRightToRunEndsTheProgram) {
  Install({{0, 0}});
  Users(true);
  ::setenv(kPasswordVariable, "secret2", 1);  // an unattended start's password
  EXPECT_FALSE(Start({"dialhome", "username=bob"}));
  EXPECT_EQ(session_.frame, nullptr);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], Txt(747));
  EndDialhome(session_);
  const auto lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  ASSERT_LE(lines.size(), 3u);  // a tick's purge line may come between, when the logon is slow
  EXPECT_TRUE(EndsWith(lines.back(), "Dialhome Shutdown\r"));
}

TEST_F(DialhomeStartup, RightfulUserStarts) {
  Install({{0, 0}});
  Users(true);
  ::setenv(kPasswordVariable, "secret1", 1);
  ASSERT_TRUE(Start({"dialhome", "username=ann"}));
  EXPECT_EQ(std::getenv(kPasswordVariable), nullptr);  // taken once
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(session_.frame->Core().GetRunSettings().mayChangeCalling, 1);
  session_.frame->Destroy();
  session_.frame = nullptr;
  test::PumpEvents(3);
  EndDialhome(session_);
}

// Users made by tools/userfiles, each without one of the rights the main window reads:
// the run bytes, calling and the two greyed commands follow them.
TEST_F(DialhomeStartup, RightsDecideRunBytesCallingAndMenu) {
  Install({{0, 0}});
  const std::string make = std::string(DH_TOOLS_DIR) + "/userfiles " + program_ +
                           " <<'EOF'\nuser all pw1 3\nuser notime pw2 4\nuser noreprocess pw3 5\n"
                           "user noabort pw4 6\nuser nocalling pw5 7\nlogon 1\n"
                           "rights 4 3 1111111111\nrights 4 4 1011111111\nrights 4 5 1111111011\n"
                           "rights 4 6 1111111110\nrights 4 7 0111111111\nEOF\n";
  ASSERT_EQ(std::system(make.c_str()), 0);
  struct Case {
    const char* user;
    const char* password;
    bool starts;
    int mayTime;
    bool reprocess, abortAll;
  } cases[] = {
      {"all", "pw1", true, 1, true, true},
      {"notime", "pw2", true, 0, true, true},
      {"noreprocess", "pw3", true, 1, false, true},
      {"noabort", "pw4", true, 1, true, false},
      {"nocalling", "pw5", false, 0, false, false},  // (4,0) is the right to run at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    boxes_.clear();
    ::setenv(kPasswordVariable, c.password, 1);
    ASSERT_EQ(Start({"dialhome", std::string("username=") + c.user}), c.starts);
    if (!c.starts) {
      EXPECT_EQ(session_.frame, nullptr);
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0], Txt(747));
      EndDialhome(session_);
      continue;
    }
    EXPECT_TRUE(boxes_.empty());
    CMainFrameWindow* frame = session_.frame;
    const RunSettings& run = frame->Core().GetRunSettings();
    EXPECT_EQ(run.mayChangeCalling, 1);
    EXPECT_EQ(run.mayChangeLoggerTime, c.mayTime);
    EXPECT_EQ(run.calling, kCallingStandby) << "calling on, waiting for the failover decision";
    wxMenuBar* bar = frame->GetMenuBar();
    EXPECT_EQ(bar->IsEnabled(WxCommandId(cmd::kReprocessSms)), c.reprocess);
    EXPECT_EQ(bar->IsEnabled(WxCommandId(cmd::kAbortAllForcedCalls)), c.abortAll);
    frame->Destroy();
    session_.frame = nullptr;
    test::PumpEvents(3);
    EndDialhome(session_);
  }
}

// A power cut between the two syncs of an append left a channel file whose head is the old
// one; the journal names it. The start sets it back before anything reads it, so that it
// passes the container's check with the samples it held before.
TEST_F(DialhomeStartup, AppendACutLeftUnfinishedIsSetBackBeforeTheWindowOpens) {
  Install({{0, 0}});
  Users(false);
  const std::string logger = program_ + "/DATA/R1234___/R1234001";
  fs::create_directories(logger);
  CArchiveFile f;
  const std::vector<int16_t> day(96, 7), more(96, 9);
  ASSERT_EQ(f.AppendSamples(logger, 'A', 'D', 1, 1, 4, day.data(), 2, 96), 96);
  const std::string file = FormatChannelFileName(logger, 'A', 'D', 1, 1);
  const std::string before = test::ReadFileBytes(file);
  ASSERT_EQ(f.AppendSamples(logger, 'A', 'D', 1, 1, 4, more.data(), 2, 96), 96);
  const std::string after = test::ReadFileBytes(file);
  test::WriteFileBytes(file, before.substr(0, 12) + after.substr(12));
  archive_detail::PendingAppend pending;
  pending.systemPath = file;
  pending.oldLength = uint32_t(before.size());
  pending.blockPos = 35;
  pending.blockLength = GetU16(reinterpret_cast<const uint8_t*>(before.data()) + 37);
  std::memcpy(pending.head, before.data(), 12);
  const std::vector<uint8_t> entry = archive_detail::EncodePendingAppend(pending, program_);
  test::WriteFileBytes(program_ + "/" + kArchiveJournalName, std::string(entry.begin(), entry.end()));

  ASSERT_TRUE(Start({"dialhome"}));
  EXPECT_EQ(test::ReadFileBytes(file), before);
  EXPECT_EQ(test::ReadFileBytes(program_ + "/" + kArchiveJournalName).substr(0, 4), std::string(4, '\0'));
  for (const std::string& line : LogLines()) EXPECT_EQ(line.find("Unattended Failure"), std::string::npos) << line;
  session_.frame->Destroy();
  session_.frame = nullptr;
  test::PumpEvents(3);
  EndDialhome(session_);
}

TEST_F(DialhomeStartup, WhatTheMoveOfWaitingFilesSaysPutsNoBoxBeforeTheStart) {
  // Two FTP sites whose hosts differ only in their logins shared one folder under an earlier
  // name, and a message file waits there: the start sets it aside and says so, as work no
  // one asked for (to the logs, not in a box that would hold the start under its windows).
  Install({{0, 0}});
  Users(false);
  {
    CConfig c(program_);
    c.SetDefaultsAndLoad(program_);
    const char* hosts[] = {"alice:12/x@ftp.example", "bob:34/y@ftp.example"};
    for (int i = 0; i < 2; ++i) {
      FtpSiteRecord site;
      site.SetHost(hosts[i]);
      site.SetFolder("in");
      std::copy(site.data(), site.data() + FtpSiteRecord::kSize,
                c.GetRecord().data() + cfg::kFtpSites + cfg::kFtpSiteSize * size_t(3 + i));
    }
    ASSERT_EQ(c.Serialize(true, program_), 1);
  }
  fs::create_directories(program_ + "/ftp_example/in");
  test::WriteFileBytes(program_ + "/ftp_example/in/PUMP190510123456.txt", "**ALARM**PUMP site");
  std::vector<bool> unattended;
  auto saved = Ctx().report;
  Ctx().report = [&](ReportLevel, const std::string& text) {
    if (text.find("set aside") != std::string::npos) unattended.push_back(InUnattendedWork());
  };
  const bool started = Start({"dialhome"});
  Ctx().report = saved;
  ASSERT_TRUE(started);
  EXPECT_EQ(unattended, std::vector<bool>{true});
  EXPECT_FALSE(fs::exists(program_ + "/ftp_example/in/PUMP190510123456.txt"));
  session_.frame->Destroy();
  session_.frame = nullptr;
  test::PumpEvents(3);
  EndDialhome(session_);
}

TEST_F(DialhomeStartup, NoDatabaseAndNoFolderChosenEndsTheProgram) {
  Install({{0, 0}}, false);
  Users(false);
  EXPECT_FALSE(Start({"dialhome"}));
  EXPECT_EQ(chooser_.asked, 1);
  EXPECT_EQ(session_.frame, nullptr);
  EndDialhome(session_);
}

}  // namespace
}  // namespace dh
