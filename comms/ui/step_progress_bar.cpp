/*
 * Shows the steps held by a CStepProgressModel and keeps the repainted area small. Each changing
 * call updates the model first and then invalidates the part of the window it affects. OnPaint
 * compares the filled count with the painted count to choose between adding to the picture and
 * drawing it whole, then records in the model what has been painted.
 */
#include "comms/ui/step_progress_bar.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>

namespace dh {

namespace {
wxColour ToColour(int number) {
  const Rgb c = StepColour(number);
  return wxColour(c.r, c.g, c.b);
}
}  // namespace

CStepProgressBar::CStepProgressBar(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size)
    : wxWindow(parent, id, pos, size, wxFULL_REPAINT_ON_RESIZE) {
  // Keeps the background from being erased before a paint; incremental painting relies on the
  // earlier steps still being there.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CStepProgressBar::OnPaint, this);
}

// A client area of 103 by 20 gives 100 by 18 at (1, 1); a tiny window gives zero, not a negative
// size.
wxRect CStepProgressBar::InnerRect() const {
  const wxSize s = GetClientSize();
  return wxRect(1, 1, std::max(0, s.x - 3), std::max(0, s.y - 2));
}

// Takes steps from first up to but not including last; a span without pixels invalidates nothing.
void CStepProgressBar::InvalidateSteps(int first, int last) {
  const wxRect inner = InnerRect();
  const StepSpan span = model_.Span(first, last, inner.width);
  if (span.right <= span.left) return;
  RefreshRect(wxRect(inner.x + span.left, inner.y, span.right - span.left, inner.height), false);
}

void CStepProgressBar::Reset(int steps, const char* caption) {
  model_.Reset(steps, caption);
  Refresh(false);
  // Paints at once instead of waiting for the event loop.
  Update();
}

void CStepProgressBar::AppendStep(int colour, const char* caption) {
  const int before = model_.FilledCount();
  model_.AppendStep(colour, caption);
  if (model_.FilledCount() != before) InvalidateSteps(before, model_.FilledCount());
}

void CStepProgressBar::FillTo(int colour, int count, bool fullRepaint, const char* caption) {
  const int before = model_.FilledCount();
  model_.FillTo(colour, count, fullRepaint, caption);
  // The count may also fall: going from 8 to 5 invalidates steps 5 to 7, the same as going from 5
  // to 8.
  InvalidateSteps(std::min(before, model_.FilledCount()), std::max(before, model_.FilledCount()));
}

void CStepProgressBar::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  const wxSize size = GetClientSize();
  const wxRect inner = InnerRect();
  const int filled = model_.FilledCount();
  // Only the steps added since the last paint are painted on what is there, and only when
  // nothing else of the bar is to be painted: a bar uncovered or shown meanwhile is
  // painted whole.
  const StepSpan fresh = model_.Span(model_.PaintedCount(), filled, inner.width);
  const wxRect freshRect(inner.x + fresh.left, inner.y, fresh.right - fresh.left, inner.height);
  const bool incremental =
      model_.Incremental() && filled > model_.PaintedCount() && freshRect.Contains(GetUpdateRegion().GetBox());
  dc.SetPen(*wxTRANSPARENT_PEN);
  if (!incremental) {
    // The sunken frame and the empty inside.
    dc.SetPen(wxPen(wxColour(128, 128, 128)));
    dc.DrawLine(0, 0, size.x, 0);
    dc.DrawLine(0, 0, 0, size.y);
    dc.SetPen(wxPen(wxColour(255, 255, 255)));
    dc.DrawLine(size.x - 1, 0, size.x - 1, size.y);
    dc.DrawLine(0, size.y - 1, size.x, size.y - 1);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(ToColour(kEmptyStepColour)));
    dc.DrawRectangle(inner);
  }
  // With 3 steps painted and 4 filled, only step 3 is drawn; with 5 filled, all runs are drawn
  // again.
  if (incremental && filled == model_.PaintedCount() + 1) {
    const StepSpan span = model_.Span(filled - 1, filled, inner.width);
    dc.SetBrush(wxBrush(ToColour(model_.ColourOf(filled - 1))));
    dc.DrawRectangle(inner.x + span.left, inner.y, span.right - span.left, inner.height);
  } else {
    for (const CStepProgressModel::Run& run : model_.FilledRuns()) {
      const StepSpan span = model_.Span(run.first, run.end, inner.width);
      dc.SetBrush(wxBrush(ToColour(run.colour)));
      dc.DrawRectangle(inner.x + span.left, inner.y, span.right - span.left, inner.height);
    }
  }
  // Drawn on every paint, because a new step may cover part of the text.
  if (model_.Caption()) {
    wxFont font(wxFontInfo(wxSize(0, 14)).FaceName("Liberation Sans"));
    dc.SetFont(font);
    dc.SetTextForeground(*wxWHITE);
    dc.SetBackgroundMode(wxTRANSPARENT);
    const wxString text = wxString(model_.Caption()->c_str(), wxConvISO8859_1);
    const wxSize t = dc.GetTextExtent(text);
    dc.DrawText(text, (size.x - t.x) / 2, (size.y - t.y) / 2 + 1);
  }
  // Must come last, since the choices above compare against the previous painted count.
  model_.MarkPainted();
}

}  // namespace dh
