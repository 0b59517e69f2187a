// The ports' own SMS numbers: edited on the Advanced Configuration page and stored where
// every program that shares the configuration file reads them, and handed by the main
// window to the SMS windows, which in the remote viewer send through the request queue.
#include <gtest/gtest.h>
#include <wx/testing.h>
#include <wx/wx.h>

#include <filesystem>
#include <functional>

#include "core/archive_file.h"
#include "core/config.h"
#include "dialogs/ui/send_sms_dlg.h"
#include "dialogs/ui/stored_sms_dlg.h"
#include "platform/bytes.h"
#include "shell/remote_requests.h"
#include "shell/ui/configuration_dlg.h"
#include "shell/ui/main_frame_window.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// A modal dialog of type T is expected; act decides what it does and what ShowModal returns.
template <class T>
class ExpectAndDo : public wxExpectModalBase<T, ExpectAndDo<T>> {
 public:
  explicit ExpectAndDo(std::function<int(T*)> act) : act_(std::move(act)) {}

 protected:
  int OnInvoked(T* dialog) const override { return act_(dialog); }

 private:
  std::function<int(T*)> act_;
};

void Press(wxWindow* dialog, int id) {
  wxWindow* button = dialog->FindWindow(id);
  ASSERT_NE(button, nullptr) << id;
  wxCommandEvent e(wxEVT_BUTTON, id);
  e.SetEventObject(button);
  button->ProcessWindowEvent(e);
}

class OwnSmsNumberWindow : public test::ShellTest {
 protected:
  OwnSmsNumberWindow() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    Record().SetText(cfg::kSiteIdentity, 20, "North");
    fs::create_directories(config_->GetDataFolder());
  }
  ~OwnSmsNumberWindow() override { SetTexts(nullptr); }

  CLanguageText texts_;
};

// Field 58 of the configuration file as the file format lays it out: 32 texts of 30 bytes,
// each its characters and zeros to the end.
std::string OwnNumbersBlock(const std::array<std::string, 32>& numbers) {
  std::string block;
  for (const std::string& n : numbers) {
    std::string text = n;
    text.resize(30, '\0');
    block += text;
  }
  return block;
}

TEST_F(OwnSmsNumberWindow, AdvancedPageStoresTheNumbersAsTheFileLaysThemOut) {
  // Slot 0 holds bytes after its number's end; slot 2's modem entry has its flags set.
  const char kept[30] = {'+', '4', '4', '1', 0, 'X', 'Y', 'Z'};
  Record().CopyIn(OwnSmsNumberPos(0), kept, sizeof kept);
  const size_t modem2 = cfg::kModemTable + cfg::kModemEntrySize * 2;
  Record().SetU8(modem2 + 39, 1);
  Record().SetU8(modem2 + 40, 1);
  ASSERT_EQ(config_->Serialize(true), 1);

  wxFrame parent(nullptr, wxID_ANY, "");
  {
    CConfigurationDlg simple(&parent, *config_, false, false);
    EXPECT_EQ(simple.Ports()->GetNumberCols(), 3) << "the numbers are on the advanced page only";
  }
  CConfigurationDlg dialog(&parent, *config_, true, false);
  wxGrid* ports = dialog.Ports();
  ASSERT_EQ(ports->GetNumberCols(), 5);
  EXPECT_EQ(ports->GetCellValue(0, 4), "+441");
  ports->SetCellValue(1, 4, "+447700900101");
  ports->SetCellValue(31, 4, std::string(35, '7'));  // longer than its room
  ports->SetCellValue(2, 3, "ATZ");
  ASSERT_EQ(dialog.Save(), 1);

  std::array<std::string, 32> numbers;
  numbers[1] = "+447700900101";
  numbers[31] = std::string(29, '7');
  std::string expected = OwnNumbersBlock(numbers);
  std::copy(kept, kept + sizeof kept, expected.begin());  // an unchanged text keeps its bytes
  std::string block(960, '\0');
  CArchiveFile file;
  ASSERT_EQ(file.ReadBlock(Path("tarvik.cfg"), 64, 58, block.data(), 960, 1, true), 960u);
  EXPECT_EQ(block, expected);

  // The modem text is bytes 1..38 of its entry; the flags after it stay.
  std::string modems(1344, '\0');
  ASSERT_EQ(file.ReadBlock(Path("tarvik.cfg"), 64, 38, modems.data(), 1344, 1, true), 1344u);
  std::string entry = modems.substr(42 * 2, 42);
  std::string text = "ATZ";
  text.resize(38, '\0');
  EXPECT_EQ(entry.substr(1, 38), text);
  EXPECT_EQ(entry[39], 1);
  EXPECT_EQ(entry[40], 1);
}

TEST_F(OwnSmsNumberWindow, SendSmsModemTestListsTheNumbersOfTheSmsPorts) {
  Record().SetText(OwnSmsNumberPos(2), 30, "+447700900102");
  Record().SetText(OwnSmsNumberPos(5), 30, "+447700900105");
  Record().SetText(OwnSmsNumberPos(7), 30, "+447700900107");
  auto* frame = new CMainFrameWindow();
  frame->Core().CallList()->RequestSmsService(2);
  frame->Core().CallList()->RequestSmsService(5);
  wxString listed, text;
  wxTEST_DIALOG(
      {
        wxCommandEvent open(wxEVT_MENU, WxCommandId(cmd::kSmsList));
        frame->ProcessWindowEvent(open);
      },
      ExpectAndDo<CUnprocessedSMSMessagesDlg>([](CUnprocessedSMSMessagesDlg* d) {
        Press(d, 1083);  // New
        return wxID_CANCEL;
      }),
      ExpectAndDo<CSendSMSDlg>([&](CSendSMSDlg* d) {
        Press(d, 1159);  // SMS Modem Test
        listed = d->numbers->GetValue();
        return wxID_CANCEL;
      }));
  EXPECT_EQ(listed, "+447700900102;+447700900105");
  frame->Destroy();
  test::PumpEvents(2);
}

TEST_F(OwnSmsNumberWindow, ViewerSendsTheSmsThroughTheRequestQueue) {
  auto* frame = new CMainFrameWindow("/opt/dialhome/remotedialhome.exe", nullptr, nullptr);
  bool sent = false;
  wxTEST_DIALOG(
      {
        wxCommandEvent open(wxEVT_MENU, WxCommandId(cmd::kSmsList));
        frame->ProcessWindowEvent(open);
      },
      ExpectAndDo<CUnprocessedSMSMessagesDlg>([](CUnprocessedSMSMessagesDlg* d) {
        Press(d, 1083);
        return wxID_CANCEL;
      }),
      ExpectAndDo<CSendSMSDlg>([&](CSendSMSDlg* d) {
        d->numbers->ChangeValue("07700900001");
        d->message->ChangeValue("STATUS");
        sent = d->Send([] { return true; });
        return wxID_CANCEL;
      }),
      // A request the queue did not take is said in a box: closed here, so the test ends.
      wxExpectModal<wxMessageDialog>(wxID_OK).Optional().Describe("request refused"));
  EXPECT_TRUE(sent);
  // One live 'T' request in the queue the serving instance reads.
  const std::string bytes = test::ReadFileBytes(RemoteQueuePath(Config().GetDataFolder()));
  ASSERT_EQ(bytes.size(), kRecordFileHeaderSize + kRemoteRequestSize);
  EXPECT_EQ(GetI16(reinterpret_cast<const uint8_t*>(bytes.data())), 0) << "live";
  const char* r = bytes.data() + kRecordFileHeaderSize;
  EXPECT_EQ(r[rreq::kKind], 'T');
  EXPECT_EQ(std::string(r + rreq::kNumber), "07700900001");
  EXPECT_EQ(std::string(r + rreq::kText), "STATUS");
  frame->Destroy();
  test::PumpEvents(2);
}

}  // namespace
}  // namespace dh
