// The Opening Ports window over its model, and as the main window opens and closes it.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <filesystem>

#include "platform/paths.h"
#include "shell/document_opener.h"
#include "shell/ui/logger_image_list.h"
#include "shell/ui/main_frame_window.h"
#include "shell/ui/opening_ports_dlg.h"
#include "tests/gui/gui_util.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// Converts to Windows-1252 bytes, so a cell can be compared with a plain narrow literal.
std::string Cell(wxListCtrl* list, long row, int column) {
  return std::string(list->GetItemText(row, column).mb_str(wxCSConv(wxFONTENCODING_CP1252)));
}

// The mask is set before GetItem because the control fills in only the fields the mask asks for;
// without it the image would not come back.
int ImageOf(wxListCtrl* list, long row) {
  wxListItem item;
  item.SetId(row);
  item.SetColumn(0);
  item.SetMask(wxLIST_MASK_IMAGE);
  list->GetItem(item);
  return item.GetImage();
}

// Stands in for the wxWidgets assertion handler: a failed assertion becomes a non-fatal test
// failure, and the test runs on.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  ADD_FAILURE() << "wx assertion at " << file << ":" << line << " " << cond << " " << msg;
}

class OpeningPortsWindow : public test::ShellTest {
 protected:
  OpeningPortsWindow() {
    // Comes first, so an assertion raised during the rest of the set-up is reported too.
    oldAssert_ = wxSetAssertHandler(FailOnAssert);
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    // From here the process-wide texts point at a member of this fixture; the destructor has to
    // clear that pointer.
    SetTexts(&texts_);
    fs::copy_file(fs::path(DH_RUN_DIR) / "136.xrc", fs::path(dir_.path()) / "136.xrc");
    oldHook_ = SetDocumentOpenHook([this](const std::string& path) {
      opened_.push_back(path);
      return true;
    });
  }
  // This body runs before the members are destroyed, so the hook that captures this object and the
  // pointer to texts_ are both withdrawn while their targets still exist.
  ~OpeningPortsWindow() override {
    SetDocumentOpenHook(oldHook_);
    SetTexts(nullptr);
    wxSetAssertHandler(oldAssert_);
  }
  // Slots count from 0 and take three bytes each in the port table: slot 3 writes at offsets 9, 10
  // and 11, with the type in the last. The server's text goes into the record of the same slot,
  // and is empty unless given.
  void EnablePort(int slot, int type, const char* server = "") {
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot), 1);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 1, 4);
    Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
    Record().SetText(cfg::kServers + cfg::kServerRecordSize * size_t(slot), 201, server);
  }

  CLanguageText texts_;
  DocumentOpenHook oldHook_;
  std::vector<std::string> opened_;
  wxAssertHandler_t oldAssert_ = nullptr;
};

TEST_F(OpeningPortsWindow, RowsCaptionsAndSwitchesWithoutTheCallingRight) {
  EnablePort(0, 0);
  EnablePort(3, 19, "http://vlnold.example.net/api");
  RunSettings run;
  run.calling = 255;
  run.mayChangeCalling = 0;  // no right (4,0)
  run.mayChangeLoggerTime = 1;
  COpeningPorts model(&run);
  // This baud rate turns up in list row 1, since row 0 of the list is the heading.
  model.SetRowBaud(0, 9600);
  std::vector<std::string> docs;
  OpeningPortsActions actions;
  actions.openDocument = [&](const std::string& name) { docs.push_back(name); };
  CLoggerImageList images(dir_.path());
  auto* dlg = new COpeningPortsDlg(nullptr, &images, &model, actions);
  test::PumpEvents(3);

  EXPECT_EQ(dlg->GetTitle(), "Opening Ports");
  wxListCtrl* list = dlg->List();
  ASSERT_EQ(list->GetItemCount(), 3);
  ASSERT_EQ(list->GetColumnCount(), 3);
  struct Row {
    const char* name;
    long data;
    int image;
  };
  // The heading carries -1 as its data, a port row its slot; the number in a port's name is the
  // slot plus one, so slot 3 reads Comm4.
  const Row rows[] = {{"Brennark", -1, 50}, {"Port1", 0, 26}, {"Comm4", 3, 153}};
  for (long r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(Cell(list, r, 0), rows[r].name);
    EXPECT_EQ(long(list->GetItemData(r)), rows[r].data);
    EXPECT_EQ(ImageOf(list, r), rows[r].image);
  }
  EXPECT_EQ(Cell(list, 1, 1), "9600 bit/s");
  // Columns of 2.2, 3 and 6.6 twelfths of the list's width.
  const double unit = list->GetClientSize().x / 12.0;
  // With a list 600 pixels wide the unit is 50, giving 110 and 330 pixels; the tolerance of 1
  // allows for whole-pixel widths.
  EXPECT_NEAR(list->GetColumnWidth(0), 2.2 * unit, 1.0);
  EXPECT_NEAR(list->GetColumnWidth(2), 6.6 * unit, 1.0);

  EXPECT_EQ(dlg->ContinueButton()->GetLabel(), "Continue");
  EXPECT_EQ(dlg->AbortButton()->GetLabel(), "Abort");
  EXPECT_EQ(dlg->ErrorsButton()->GetLabel(), "Errors");
  EXPECT_EQ(dlg->CallingGroup()->GetLabel(), "Calling");
  EXPECT_EQ(dlg->CheckBox(COpeningPorts::kCalling)->GetLabel(), "Automatic calling");
  EXPECT_EQ(dlg->CheckBox(COpeningPorts::kDirect)->GetLabel(), "Direct calling");
  EXPECT_EQ(dlg->CheckBox(COpeningPorts::kUpdateTime)->GetLabel(), "Update logger time");

  // While the ports open nothing can be pressed; the box shows the setting.
  for (wxWindow* w : std::initializer_list<wxWindow*>{dlg->ContinueButton(), dlg->AbortButton(), dlg->ErrorsButton(),
                                                      dlg->CallingGroup(), dlg->CheckBox(COpeningPorts::kCalling),
                                                      dlg->CheckBox(COpeningPorts::kUpdateTime)})
    EXPECT_FALSE(w->IsEnabled());
  EXPECT_TRUE(dlg->CheckBox(COpeningPorts::kCalling)->GetValue());

  // The model moves first and the window then re-reads it; the checks below need both steps.
  model.UpdateForState(2);
  dlg->UpdateFromModel();
  EXPECT_EQ(dlg->GetTitle(), "All ports opened");
  EXPECT_TRUE(dlg->ContinueButton()->IsEnabled());
  EXPECT_TRUE(dlg->AbortButton()->IsEnabled());
  EXPECT_TRUE(dlg->CallingGroup()->IsEnabled());
  // Without right (4,0) the calling switches stay greyed; right (4,1) allows the time one.
  EXPECT_FALSE(dlg->CheckBox(COpeningPorts::kCalling)->IsEnabled());
  EXPECT_FALSE(dlg->CheckBox(COpeningPorts::kDirect)->IsEnabled());
  EXPECT_TRUE(dlg->CheckBox(COpeningPorts::kUpdateTime)->IsEnabled());

  wxCheckBox* time = dlg->CheckBox(COpeningPorts::kUpdateTime);
  time->SetValue(true);
  // SetValue sends no event, so the click's event is built by hand. ProcessWindowEvent runs the
  // handlers before it returns, and the settings can be checked straight away.
  wxCommandEvent tick(wxEVT_CHECKBOX, time->GetId());
  tick.SetEventObject(time);
  tick.SetInt(1);
  time->ProcessWindowEvent(tick);
  EXPECT_EQ(run.updateLoggerTime, 1);
  // The time switch leaves the calling setting as it was.
  EXPECT_EQ(run.calling, 255);

  // A click on the list opens the former-address note again.
  wxWindow* rowsWindow = list->GetChildren().empty() ? list : list->GetChildren().front();
  // The generic wxListCtrl draws its rows in a child window that receives the mouse, so the click
  // goes to that child when there is one.
  wxMouseEvent click(wxEVT_LEFT_UP);
  click.SetEventObject(rowsWindow);
  rowsWindow->ProcessWindowEvent(click);
  // A single entry also shows that neither building nor updating the window had opened the note.
  EXPECT_EQ(docs, std::vector<std::string>{COpeningPorts::kFetchNote});

  // The window works on the local model and image list, so it is let go before they leave scope.
  dlg->Detach();
  test::PumpEvents(3);
}

TEST_F(OpeningPortsWindow, MainWindowShowsItAndContinueDestroysItAfterTheClick) {
  EnablePort(0, 0);                                     // no port behind it: fails to open
  EnablePort(2, 14);                                    // opens without a serial port
  EnablePort(5, 19, "https://vlnold.example.net/get");  // likewise, on the former address
  auto* frame = new CMainFrameWindow(Path("dialhome"), nullptr, nullptr);
  CMainFrame& core = frame->Core();
  core.ReleaseForStart();
  ctx_.Advance(1);
  core.OnTimer(CMainFrame::kTimerId);
  test::PumpEvents(3);

  COpeningPortsDlg* dlg = frame->OpeningPortsDialog();
  ASSERT_NE(dlg, nullptr);
  EXPECT_TRUE(dlg->IsShown());
  EXPECT_EQ(dlg->GetTitle(), "Opening Ports");
  // Opened once by the start itself, with no click, and with the program's folder in front of the
  // name.
  EXPECT_EQ(opened_, std::vector<std::string>{JoinPath(dir_.path(), COpeningPorts::kFetchNote)});
  wxListCtrl* list = dlg->List();
  ASSERT_EQ(list->GetItemCount(), 4);
  EXPECT_EQ(Cell(list, 1, 0), "Port1");
  EXPECT_EQ(Cell(list, 2, 0), "Comm3");
  EXPECT_EQ(Cell(list, 3, 0), "Comm6");
  EXPECT_FALSE(dlg->ContinueButton()->IsEnabled());

  ctx_.Advance(1);
  core.OnTimer(CMainFrame::kTimerId);
  // One port failed and two opened; Continue is enabled all the same.
  EXPECT_EQ(core.GetPortState(), 255);
  EXPECT_EQ(dlg->GetTitle(), "Some ports did not open");
  EXPECT_EQ(ImageOf(list, 1), 27);
  EXPECT_EQ(Cell(list, 1, 2), "Comm1: the port's speed is not supported.");
  ASSERT_TRUE(dlg->ContinueButton()->IsEnabled());

  bool destroyed = false;
  dlg->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
    // Destroy events of child windows travel up to the dialog as well, so only the dialog's own
    // may set the flag.
    if (e.GetEventObject() == dlg) destroyed = true;
    e.Skip();
  });
  wxCommandEvent press(wxEVT_BUTTON, dlg->ContinueButton()->GetId());
  press.SetEventObject(dlg->ContinueButton());
  dlg->ContinueButton()->ProcessWindowEvent(press);
  // The click entered the running state; the window outlived its own handler.
  EXPECT_EQ(core.GetPortState(), 3);
  EXPECT_EQ(frame->OpeningPortsDialog(), nullptr);
  // Destroying the dialog within the click would free the button whose handler is still running;
  // it goes when events are next pumped, and dlg must not be used after that.
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(dlg->IsDetached());
  test::PumpEvents(5);
  EXPECT_TRUE(destroyed);

  // Destroy on a top-level window is deferred; pumping events lets the frame go before the fixture
  // withdraws the texts.
  frame->Destroy();
  test::PumpEvents(2);
}

}  // namespace
}  // namespace dh
