// Helpers for window tests: let pending events and paints run, and grab what a window shows.
#pragma once

#include <gtest/gtest.h>
#include <wx/wx.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace dh::test {

inline void PumpEvents(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->ProcessPendingEvents();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    wxMilliSleep(10);
    wxYield();
  }
}

// The client area of a shown window as an image.
inline wxImage GrabClient(wxWindow* w) {
  wxClientDC dc(w);
  wxSize size = w->GetClientSize();
  wxBitmap bmp(size.x, size.y);
  wxMemoryDC mem(bmp);
  mem.Blit(0, 0, size.x, size.y, &dc, 0, 0);
  mem.SelectObject(wxNullBitmap);
  return bmp.ConvertToImage();
}

// The operator's pointer: moved onto a point of the screen and clicked there, each step
// given time to arrive as the toolkit's own events. Clicks are kept apart by more than the
// double-click time, so that two of them on one place are two clicks, not a double click.
inline void ClickAt(wxUIActionSimulator& sim, wxPoint screen, int button = wxMOUSE_BTN_LEFT) {
  static wxLongLong lastClick = 0;
  const wxLongLong apart = lastClick + 600 - wxGetLocalTimeMillis();
  if (apart > 0) wxMilliSleep(unsigned(apart.ToLong()));
  sim.MouseMove(screen);
  PumpEvents(3);
  sim.MouseClick(button);
  lastClick = wxGetLocalTimeMillis();
  PumpEvents(5);
}

// A click in the middle of a control, or at a point of its client area.
inline void ClickOn(wxUIActionSimulator& sim, wxWindow* w, wxPoint client = wxDefaultPosition) {
  if (client == wxDefaultPosition) client = wxPoint(w->GetClientSize().x / 2, w->GetClientSize().y / 2);
  ClickAt(sim, w->ClientToScreen(client));
}

// Keys typed into a control after it took the focus with its text selected, as an operator
// replaces what an edit holds.
inline void TypeInto(wxUIActionSimulator& sim, wxWindow* w, const char* text) {
  w->SetFocus();
  if (auto* edit = dynamic_cast<wxTextEntry*>(w)) edit->SelectAll();
  PumpEvents(3);
  sim.Text(text);
  PumpEvents(3);
}

// The screen point of a notebook's tab, found by asking the notebook what lies where.
inline wxPoint TabPoint(wxNotebook* tabs, int page) {
  for (int y = 4; y < 40; y += 4)
    for (int x = 2; x < tabs->GetClientSize().x; x += 4)
      if (tabs->HitTest(wxPoint(x, y)) == page) return tabs->ClientToScreen(wxPoint(x + 6, y));
  ADD_FAILURE() << "no tab for page " << page;
  return wxPoint();
}

// A click on a report list's column header.
inline void ClickHeader(wxUIActionSimulator& sim, wxListCtrl* list, int column) {
  int x = 0;
  for (int c = 0; c < column; ++c) x += list->GetColumnWidth(c);
  ClickOn(sim, list, wxPoint(x + list->GetColumnWidth(column) / 2, 6));
}

// A key pressed while the control has the focus.
inline void PressKey(wxUIActionSimulator& sim, wxWindow* w, int key) {
  w->SetFocus();
  PumpEvents(3);
  sim.Char(key);
  PumpEvents(5);
}

// The entry of a chooser picked by the keyboard, as an operator does with the focus on it.
inline bool ChooseByKeys(wxUIActionSimulator& sim, wxControlWithItems* chooser, int index) {
  chooser->SetFocus();
  PumpEvents(3);
  const bool chosen = sim.Select(chooser->GetString(unsigned(index)));
  PumpEvents(5);
  return chosen;
}

// Works every modal dialog of type T shown while it lives from inside the dialog's own
// loop: the steps run one after another with the dialog on the screen, the operator's
// input they give arriving as the toolkit's own events. A dialog that the steps leave open
// is cancelled and the test fails, so no run waits for a window nobody closes.
template <class T>
class WorkModal : public wxModalDialogHook {
 public:
  using Step = std::function<void(T&)>;
  explicit WorkModal(std::vector<Step> steps) : steps_(std::move(steps)) { Register(); }
  ~WorkModal() override { Unregister(); }
  int shown = 0;

 protected:
  int Enter(wxDialog* dialog) override {
    if (T* d = dynamic_cast<T*>(dialog)) {
      ++shown;
      d->CallAfter([this, d] { Run(*d); });
    }
    return wxID_NONE;
  }
  void Exit(wxDialog*) override {}

 private:
  void Run(T& d) {
    PumpEvents(5);
    for (const Step& step : steps_) {
      if (!d.IsModal()) break;
      step(d);
    }
    if (d.IsModal()) {
      ADD_FAILURE() << "the dialog was still open after its steps";
      d.EndModal(wxID_CANCEL);
    }
  }
  std::vector<Step> steps_;
};

// A window timer that notes how late each firing came after the one before: the beat a
// frame's timer keeps while other work runs on the window thread.
class TimerBeat : public wxTimer {
 public:
  void Notify() override {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (last_ >= 0) latest = std::max(latest, now - last_ - GetInterval());
    last_ = now;
    ++firings;
  }
  int64_t latest = 0;  // ms, the latest firing
  int firings = 0;

 private:
  int64_t last_ = -1;
};

}  // namespace dh::test
