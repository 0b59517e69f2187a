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
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

constexpr int kBaudColumn = 1, kTypeColumn = 2;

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

}  // namespace
}  // namespace dh
