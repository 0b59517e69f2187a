// The step progress bar of a port panel: a row of equal coloured steps with an optional
// caption. Appending a step repaints only that step, so the bar can follow a fast
// transfer. The step arithmetic lives in CStepProgressModel.
#pragma once

#include <wx/window.h>

#include "comms/step_progress.h"

namespace dh {

class CStepProgressBar : public wxWindow, public IStepProgress {
 public:
  CStepProgressBar(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                   const wxSize& size = wxDefaultSize);

  void Reset(int steps, const char* caption) override;
  void AppendStep(int colour, const char* caption) override;
  void FillTo(int colour, int count, bool fullRepaint, const char* caption) override;
  int FilledCount() const override { return model_.FilledCount(); }
  int StepCount() const override { return model_.StepCount(); }

  const CStepProgressModel& Model() const { return model_; }
  // The inner rectangle: the client rectangle less one pixel at the left, top and bottom
  // and two at the right.
  wxRect InnerRect() const;

 private:
  void OnPaint(wxPaintEvent& event);
  void InvalidateSteps(int first, int last);

  CStepProgressModel model_;
};

}  // namespace dh
