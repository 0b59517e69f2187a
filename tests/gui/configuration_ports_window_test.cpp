// The port grid of the configuration dialogs: its chooser columns show every entry whole,
// and the chooser that edits a cell opens in that cell.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/wx.h>
#include <wx/grid.h>
#include <wx/uiaction.h>

#include <filesystem>

#include "core/config_record.h"
#include "core/language_text.h"
#include "shell/ui/configuration_dlg.h"
#include "tests/gui/gtk_widget_util.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/window_manager.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

constexpr int kColOn = 0, kBaudColumn = 1, kTypeColumn = 2;

class ConfigurationPortsWindow : public test::ShellTest {
 protected:
  ConfigurationPortsWindow() {
    texts_.programFileFolder = DH_RUN_DIR;
    texts_.LoadStandard();
    SetTexts(&texts_);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    // Ports 3 to 5 hold the types with the longest names.
    for (const auto& [slot, type] : {std::pair{2, 20}, std::pair{3, 19}, std::pair{4, 16}})
      Record().SetU8(cfg::kPortTable + 3 * size_t(slot) + 2, uint8_t(type));
    EXPECT_EQ(config_->Serialize(true), 1);
  }
  ~ConfigurationPortsWindow() override { SetTexts(nullptr); }

  CLanguageText texts_;
};

// Where the toolkit put a widget on the screen: what the operator sees, whatever size the
// window layer asked for.
wxRect ShownScreenRect(wxWindow* w) {
  GtkWidget* widget = w->m_widget;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  return wxRect(ox + x, oy + y, a.width, a.height);
}

wxRect CellScreenRect(wxGrid* grid, int row, int col) {
  wxRect cell = grid->CellToRect(row, col);
  cell.SetPosition(grid->GetGridWindow()->ClientToScreen(grid->CalcScrolledPosition(cell.GetPosition())));
  return cell;
}

TEST_F(ConfigurationPortsWindow, ChooserColumnsShowEveryEntryAndEditInTheirCell) {
  wxFrame parent(nullptr, wxID_ANY, "");
  struct Case {
    bool advanced;
    int column;
    int row;
  };
  const Case cases[] = {{false, kTypeColumn, 2}, {true, kTypeColumn, 3}, {false, kBaudColumn, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.advanced ? "advanced" : "simple") << " dialog, column " << c.column);
    CConfigurationDlg dialog(&parent, *config_, c.advanced, false);
    wxGrid* ports = dialog.Ports();
    dialog.Show();
    dialog.Raise();
    test::PumpEvents(5);

    // The operator clicks the cell, then clicks it again to open its chooser.
    wxUIActionSimulator sim;
    const wxRect cell = CellScreenRect(ports, c.row, c.column);
    const wxPoint middle(cell.x + cell.width / 2, cell.y + cell.height / 2);
    test::ClickAt(sim, middle);
    test::ClickAt(sim, middle);
    for (int i = 0; i < 50 && !ports->IsCellEditControlShown(); ++i) test::PumpEvents(1);
    ASSERT_TRUE(ports->IsCellEditControlShown());
    EXPECT_EQ(ports->GetGridCursorRow(), c.row);
    EXPECT_EQ(ports->GetGridCursorCol(), c.column);
    // Every entry the chooser offers fits the column at the grid's own font, with the room
    // the grid keeps at a cell's sides.
    wxGridCellEditor* editor = ports->GetCellEditor(c.row, c.column);
    auto* chooser = dynamic_cast<wxComboBox*>(editor->GetControl());
    editor->DecRef();
    ASSERT_NE(chooser, nullptr);
    wxClientDC dc(ports->GetGridWindow());
    dc.SetFont(ports->GetDefaultCellFont());
    ASSERT_GT(chooser->GetCount(), 1u);
    wxString cut;
    for (unsigned i = 0; i < chooser->GetCount(); ++i)
      if (dc.GetTextExtent(chooser->GetString(i)).x + 4 > ports->GetColSize(c.column)) cut << "\"" << chooser->GetString(i) << "\" ";
    EXPECT_EQ(cut, "") << "cut at " << ports->GetColSize(c.column) << " px";
    test::PumpEvents(5);
    const wxRect shown = ShownScreenRect(chooser);
    // Inside the cell across (it may cover the grid lines round it); a chooser taller than
    // a row stands out above and below the row it edits.
    const wxRect lined = wxRect(cell).Inflate(1);
    EXPECT_GE(shown.x, lined.x) << "starts " << lined.x - shown.x << " px left of the cell";
    EXPECT_LE(shown.GetRight(), lined.GetRight()) << "ends " << shown.GetRight() - lined.GetRight() << " px right of it";
    EXPECT_GE(shown.width, cell.width - 2);
    EXPECT_LE(shown.y, middle.y);
    EXPECT_GE(shown.GetBottom(), middle.y);
    if (c.advanced && c.column == kTypeColumn) {
      test::GrabClient(&dialog).SaveFile(std::string(DH_BINARY_DIR) + "/configuration_port_type_editor.png",
                                         wxBITMAP_TYPE_PNG);
    }
    ports->DisableCellEditControl();
    dialog.Hide();
    test::PumpEvents(2);
  }
}

// After a pick in a chooser cell, by the keyboard or the mouse, the keys work in the grid at
// once: Esc closes the window. "On" ticks and unticks with one click each, current cell or
// not.
void PickThenEscAndTickOn(const CConfig& config) {
  wxFrame parent(nullptr, wxID_ANY, "");
  enum class Pick { kKeys, kMouse };
  for (const Pick pick : {Pick::kKeys, Pick::kMouse}) {
    SCOPED_TRACE(pick == Pick::kKeys ? "picked by keys" : "picked by the mouse");
    CConfigurationDlg dialog(&parent, config, false, false);
    wxGrid* ports = dialog.Ports();
    dialog.Show();
    dialog.Raise();
    test::PumpEvents(5);
    wxUIActionSimulator sim;

    const wxString before = ports->GetCellValue(1, kColOn);
    for (const int row : {1, 1, 2}) {
      const wxString was = ports->GetCellValue(row, kColOn);
      const wxRect cell = CellScreenRect(ports, row, kColOn);
      test::ClickAt(sim, wxPoint(cell.x + cell.width / 2, cell.y + cell.height / 2));
      EXPECT_NE(ports->GetCellValue(row, kColOn).empty(), was.empty()) << "port " << row + 1 << " took one click";
      EXPECT_EQ(ports->GetGridCursorRow(), row);
    }
    EXPECT_EQ(ports->GetCellValue(1, kColOn).empty(), before.empty());

    // The chooser of port 3's type, opened as the operator opens it.
    const wxRect cell = CellScreenRect(ports, 2, kTypeColumn);
    const wxPoint middle(cell.x + cell.width / 2, cell.y + cell.height / 2);
    test::ClickAt(sim, middle);
    test::ClickAt(sim, middle);
    for (int i = 0; i < 50 && !ports->IsCellEditControlShown(); ++i) test::PumpEvents(1);
    ASSERT_TRUE(ports->IsCellEditControlShown());
    wxGridCellEditor* editor = ports->GetCellEditor(2, kTypeColumn);
    auto* chooser = dynamic_cast<wxComboBox*>(editor->GetControl());
    editor->DecRef();
    ASSERT_NE(chooser, nullptr);
    const wxString was = ports->GetCellValue(2, kTypeColumn);
    // By the keys: the entry after the one chosen, or before it for the last.
    const bool down = chooser->GetSelection() + 1 < int(chooser->GetCount());
    if (pick == Pick::kKeys) {
      chooser->SetFocus();
      test::PumpEvents(3);
      sim.Char(WXK_DOWN, wxMOD_ALT);
      test::PumpEvents(10);
      sim.Char(down ? WXK_DOWN : WXK_UP);
      test::PumpEvents(3);
      sim.Char(WXK_RETURN);
    } else {
      // A click on the chooser's button opens its list below it; the entry picked is the
      // list's first, not the one chosen (port 3 is no plain modem port).
      bool dropped = false;
      chooser->Bind(wxEVT_COMBOBOX_DROPDOWN, [&dropped](wxCommandEvent& e) {
        dropped = true;
        e.Skip();
      });
      // The chooser stands in its cell, however busy the machine was as it was shown (the grid
      // may have scrolled to show the whole cell).
      const wxRect editing = CellScreenRect(ports, 2, kTypeColumn);
      const auto inCell = [&editing](const wxRect& r) {
        return r.width >= editing.width - 2 && wxRect(editing).Inflate(1, r.height).Contains(r);
      };
      wxRect shown = ShownScreenRect(chooser);
      for (int i = 0; i < 300 && !inCell(shown); ++i) {
        test::PumpEvents(1);
        shown = ShownScreenRect(chooser);
      }
      ASSERT_TRUE(inCell(shown)) << "the chooser was left at " << shown.x << "," << shown.y << " " << shown.width
                                 << "x" << shown.height;
      // However long a busy machine takes to open its list: a click that came before the
      // button was where it is now is given again.
      for (int attempt = 0; attempt < 4 && !dropped; ++attempt) {
        test::PumpEvents(3);
        shown = ShownScreenRect(chooser);
        test::ClickAt(sim, wxPoint(shown.GetRight() - shown.height / 2, shown.y + shown.height / 2));
        for (int i = 0; i < 400 && !dropped; ++i) {
          test::PumpEvents(1);
          if (!dropped) wxMilliSleep(5);
        }
      }
      ASSERT_TRUE(dropped) << "the chooser's list did not open";
      const wxPoint centre(shown.x + shown.width / 2, shown.y + shown.height / 2);
      test::PumpEvents(10);
      test::ClickAt(sim, centre + wxPoint(0, shown.height));
    }
    for (int i = 0; i < 50 && ports->IsCellEditControlShown(); ++i) test::PumpEvents(1);
    test::PumpEvents(5);
    EXPECT_FALSE(ports->IsCellEditControlShown());
    EXPECT_NE(ports->GetCellValue(2, kTypeColumn), was) << "nothing picked";
    wxWindow* focus = wxWindow::FindFocus();
    EXPECT_TRUE(focus && (focus == ports || ports->IsDescendant(focus))) << "the keyboard focus is not in the grid";

    sim.Char(WXK_ESCAPE);
    for (int i = 0; i < 20 && dialog.IsShown(); ++i) test::PumpEvents(1);
    EXPECT_FALSE(dialog.IsShown()) << "Esc did not close the window";
    dialog.Hide();
    test::PumpEvents(2);
  }
}

TEST_F(ConfigurationPortsWindow, KeysWorkAfterAPickAndOnTicksAtOneClick) { PickThenEscAndTickOn(*config_); }

// The same with a window manager on the display, which gives the keyboard focus to windows.
class ConfigurationPortsUnderAWindowManager : public ConfigurationPortsWindow {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager_.Running()) << manager_.Problem();
    test::PumpEvents(3);
  }
  test::WindowManager manager_;
};

TEST_F(ConfigurationPortsUnderAWindowManager, KeysWorkAfterAPickAndOnTicksAtOneClick) {
  PickThenEscAndTickOn(*config_);
}

}  // namespace
}  // namespace dh
