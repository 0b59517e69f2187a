// A port's status panel on the display: name and icon by port type, texts shown whole and
// mirrored cut to their fields, the failed and caption states, the Abort button under a
// real click, and column widths that follow the lists.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/uiaction.h>

#include "comms/ui/port_status_bar.h"
#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "tests/gui/gui_util.h"

namespace dh {
namespace {

// Reads up to the first zero byte, so a mirrored text compares equal only when its field still
// ends in a zero.
std::string Text(const uint8_t* record, size_t offset) { return reinterpret_cast<const char*>(record + offset); }

// Icons numbered by a small drawn digit pattern: only their count matters here.
wxImageList* NumberedImages() {
  // The 160 images cover the highest icon index the tests give by number, 153.
  auto* list = new wxImageList(16, 16, true, 160);
  for (int i = 0; i < 160; ++i) {
    wxBitmap bmp(16, 16);
    wxMemoryDC dc(bmp);
    dc.SetBackground(wxBrush(wxColour(uint8_t(i), 200, 200)));
    dc.Clear();
    // The bitmap has to leave the drawing context before the list takes it: a bitmap still
    // selected there may not be used elsewhere.
    dc.SelectObject(wxNullBitmap);
    list->Add(bmp);
  }
  return list;
}

// Builds one panel in a frame of its own, with the texts and program folder set globally while it
// lives. The panel and frame hold plain pointers into images and table, so both must outlive the
// frame. Slot 2 is the third port, hence "Port3" and "Comm3" in the tests.
struct PanelWindow {
  explicit PanelWindow(int portType, const std::string& name = "", bool withTable = true, int slot = 2)
      : oldFolder(Ctx().programFolder) {
    Ctx().programFolder = DH_RUN_DIR;
    texts.programFileFolder = DH_RUN_DIR;
    texts.LoadStandard();
    SetTexts(&texts);
    images.reset(NumberedImages());
    frame = new wxFrame(nullptr, wxID_ANY, "ports", wxDefaultPosition, wxSize(900, 120));
    panel = new CPortStatusBar(frame, images.get(), slot, portType, name, withTable ? &table : nullptr);
    frame->Show(true);
    test::PumpEvents();
    // Taken from the table even when the panel was not given it; the record then shows what an
    // untouched one holds.
    record = table.Record(slot);
  }
  ~PanelWindow() {
    // Destroy only marks a top-level window for deletion. Pumping events deletes it here, while
    // the texts, images and table it uses still exist.
    frame->Destroy();
    test::PumpEvents(2);
    SetTexts(nullptr);
    Ctx().programFolder = oldFolder;
  }
  // GetItem fills in only what the mask asks for, so the icon index has to be requested by name.
  // The row is fixed at 0.
  int Image(wxListCtrl* list, int column = 0) {
    wxListItem item;
    item.SetId(0);
    item.SetColumn(column);
    item.SetMask(wxLIST_MASK_IMAGE);
    list->GetItem(item);
    return item.GetImage();
  }
  // Whether the list shows any pixel of its text in red.
  bool ShowsRed(wxListCtrl* list) {
    // The limits are loose so that the blended edges of letters count as well: (200, 60, 60) is
    // red, while (128, 0, 0) is too dark.
    const wxImage shot = test::GrabClient(list);
    for (int y = 0; y < shot.GetHeight(); ++y)
      for (int x = 0; x < shot.GetWidth(); ++x)
        if (shot.GetRed(x, y) > 150 && shot.GetGreen(x, y) < 90 && shot.GetBlue(x, y) < 90) return true;
    return false;
  }
  std::string oldFolder;
  CLanguageText texts;
  std::unique_ptr<wxImageList> images;
  CPortStatusTable table;
  wxFrame* frame;
  CPortStatusBar* panel;
  const uint8_t* record;
};

TEST(PortStatusBar, NameAndIconByPortType) {
  // Types 14, 15 and 19 show the given name and 21 and 18, given none, fall back to "Port3". Types
  // 0 and 9 show "Comm3", and for 0 that holds although a name was given.
  struct {
    int portType;
    std::string given, name;
    int image;
  } cases[] = {{14, "Radio", "Radio", 73}, {21, "", "Port3", 73}, {15, "Link", "Link", 150}, {18, "", "Port3", 150},
               {19, "Pad", "Pad", 153},    {0, "Ignored", "Comm3", 26}, {9, "", "Comm3", 26}};
  for (const auto& c : cases) {
    PanelWindow w(c.portType, c.given);
    EXPECT_TRUE(LoadDialogTemplate(131));  // the panel comes from its template
    EXPECT_EQ(w.panel->PortList()->GetItemText(0, 0).ToStdString(), c.name) << c.portType;
    EXPECT_EQ(w.Image(w.panel->PortList()), c.image) << c.portType;
    EXPECT_EQ(Text(w.record, 0), c.name) << c.portType;
    EXPECT_EQ(w.Image(w.panel->StatusList()), kImageStatusLine);
    EXPECT_EQ(w.panel->AbortButton()->GetLabel().ToStdString(), Txt(519));
  }
}

TEST(PortStatusBar, TextsShownWholeAndMirroredCut) {
  PanelWindow w(0);
  // A count of 3 shows as the number and text 922; 0 empties the cell and the field at 100 instead
  // of showing "0".
  w.panel->SetCount(3);
  EXPECT_EQ(w.panel->PortList()->GetItemText(0, 1).ToStdString(), std::string("3 ") + Txt(922));
  w.panel->SetCount(0);
  EXPECT_EQ(w.panel->PortList()->GetItemText(0, 1).ToStdString(), "");
  EXPECT_EQ(Text(w.record, 100), "");

  // The field runs from 404 to 503. Of 150 characters 99 fit, with the last byte kept for the
  // ending zero, because 504 is already the failed flag.
  const std::string activity(150, 'a');
  w.panel->SetActivityText(activity);
  EXPECT_EQ(w.panel->StatusList()->GetItemText(0, 1).ToStdString(), activity);
  EXPECT_EQ(Text(w.record, 404), std::string(99, 'a'));

  w.panel->SetActivityText("Dialling");
  // The detail goes in front and the earlier text moves into brackets. Part of a word is enough to
  // count as present: "Dial" is found in "Dialling".
  w.panel->AppendDetail("ring");
  EXPECT_EQ(w.panel->StatusList()->GetItemText(0, 1).ToStdString(), "ring (Dialling)");
  w.panel->AppendDetail("Dial");  // already there: nothing changes
  EXPECT_EQ(w.panel->StatusList()->GetItemText(0, 1).ToStdString(), "ring (Dialling)");
  EXPECT_EQ(Text(w.record, 404), "Dialling");  // details are not mirrored

  w.panel->SetStatusLine("Waiting", -1);  // keeps the icon
  EXPECT_EQ(w.Image(w.panel->StatusList()), kImageStatusLine);
  EXPECT_EQ(w.panel->StatusList()->GetItemText(0, 0).ToStdString(), "Waiting");
  w.panel->SetStatusLine("Calling", 12);
  EXPECT_EQ(w.Image(w.panel->StatusList()), 12);
  EXPECT_EQ(GetI32(w.record + 300), 12);

  // The state's number is a single byte at 299, between the text at 200 and the 32-bit icon index
  // at 300.
  w.panel->SetStateText("Busy", 5);
  EXPECT_EQ(Text(w.record, 200), "Busy");
  EXPECT_EQ(w.record[299], 5);
}

// The step bar stands clear of the panel's two lists, so that the steps of a transfer show
// as they come.
TEST(PortStatusBar, ProgressStepsShowBesideTheLists) {
  PanelWindow w(0);
  CStepProgressBar* bar = w.panel->ProgressBar();
  for (wxListCtrl* list : {w.panel->PortList(), w.panel->StatusList()})
    EXPECT_FALSE(list->GetRect().Intersects(bar->GetRect()));
  // Five of ten steps should colour about half the bar. Asking for a quarter of its area in
  // exactly (128, 0, 0) leaves room for parts drawn otherwise.
  bar->Reset(10, nullptr);
  for (int i = 0; i < 5; ++i) bar->AppendStep(4, nullptr);
  test::PumpEvents();
  const wxImage shot = test::GrabClient(w.panel);
  const wxRect r = bar->GetRect();
  int dark = 0;
  for (int y = r.y; y < r.GetBottom(); ++y)
    for (int x = r.x; x < r.GetRight(); ++x)
      if (shot.GetRed(x, y) == 128 && shot.GetGreen(x, y) == 0 && shot.GetBlue(x, y) == 0) ++dark;
  EXPECT_GT(dark, r.width * r.height / 4) << "half the bar in colour 4";
  // The picture is written for a person to look at; no check depends on it.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  shot.SaveFile(std::string(DH_BINARY_DIR) + "/port_panel_progress.png", wxBITMAP_TYPE_PNG);
}

TEST(PortStatusBar, FailedAndCaptionStates) {
  PanelWindow w(0);
  // Without red beforehand, red found later can only come from ShowFailed.
  EXPECT_FALSE(w.ShowsRed(w.panel->PortList()));
  w.panel->ShowFailed();
  test::PumpEvents();
  EXPECT_EQ(w.Image(w.panel->PortList()), kImageFailed);
  EXPECT_EQ(w.panel->PortList()->GetItemText(0, 0).ToStdString(), "Comm3");
  EXPECT_TRUE(w.ShowsRed(w.panel->PortList()));
  EXPECT_FALSE(w.panel->AbortButton()->IsShown());
  EXPECT_FALSE(w.panel->ProgressBar()->IsShown());
  EXPECT_EQ(w.record[504], 1);

  // ShowFailed hid the first panel's button, so the caption states start on a fresh panel.
  PanelWindow c(0);
  c.panel->ResetWithCaption();
  test::PumpEvents();
  EXPECT_TRUE(c.ShowsRed(c.panel->PortList()));
  EXPECT_EQ(c.panel->AbortButton()->GetLabel().ToStdString(), Txt(1158));
  EXPECT_EQ(c.record[505], 1);
  // Undoes all three marks of the caption state: the red text, button text 1158 and the flag at
  // 505.
  c.panel->ResetWithOtherCaption();
  test::PumpEvents();
  EXPECT_FALSE(c.ShowsRed(c.panel->PortList()));
  EXPECT_EQ(c.panel->AbortButton()->GetLabel().ToStdString(), Txt(519));
  EXPECT_EQ(c.record[505], 0);
}

TEST(PortStatusBar, AbortIsAClickNotTheFocus) {
  PanelWindow w(0);
  // The click below goes to a place on the screen, so the frame must lie on top to receive it.
  w.frame->Raise();
  test::PumpEvents();
  w.panel->AbortButton()->SetFocus();  // as Tab would
  test::PumpEvents();
  EXPECT_FALSE(w.panel->IsAbortPressed());
  wxUIActionSimulator sim;
  const wxRect r = w.panel->AbortButton()->GetScreenRect();
  // Events are pumped between the move and the click, so that the button knows the pointer is over
  // it before the press comes.
  sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
  test::PumpEvents();
  sim.MouseClick();
  test::PumpEvents();
  EXPECT_TRUE(w.panel->IsAbortPressed());
}

TEST(PortStatusBar, ColumnWidthsFollowTheClientWidth) {
  PanelWindow w(0);
  // Widths are counted in whole twelfths of the client width. The first two columns share five of
  // them, however the name and count divide these.
  const int w1 = w.panel->PortList()->GetClientSize().x / 12;
  // The port's name takes what it needs beyond its share from the empty count beside it;
  // the far end keeps its share.
  EXPECT_GE(w.panel->PortList()->GetColumnWidth(0), 2 * w1);
  // Beyond its text the name needs 16 pixels, the width of an icon in the list.
  EXPECT_GE(w.panel->PortList()->GetColumnWidth(0),
            w.panel->PortList()->GetTextExtent(w.panel->PortList()->GetItemText(0, 0)).x + 16);
  EXPECT_EQ(w.panel->PortList()->GetColumnWidth(0) + w.panel->PortList()->GetColumnWidth(1), 5 * w1);
  EXPECT_EQ(w.panel->PortList()->GetColumnWidth(2), int(6.8 * w1));
  const int w2 = w.panel->StatusList()->GetClientSize().x / 12;
  EXPECT_EQ(w.panel->StatusList()->GetColumnWidth(1), int(9.8 * w2));
  EXPECT_EQ(PanelColumnWidthsFor(120).first[2], 68);  // w 10: 6.8 x 10
  // The twelfth is cut to a whole number first: 131 / 12 gives 10, and 9.8 x 10 is 98, where an
  // uncut twelfth would give 106.
  EXPECT_EQ(PanelColumnWidthsFor(131).second[1], 98);
}

TEST(PortStatusBar, WithoutATableNothingIsMirrored) {
  PanelWindow w(0, "", false);
  w.panel->SetActivityText("x");
  w.panel->ShowFailed();
  // Covers the constructor too, which with a table writes the port's name at once. The first byte
  // that is not 0 ends the test.
  for (uint8_t b : w.table.Bytes()) ASSERT_EQ(b, 0);
}

}  // namespace
}  // namespace dh
