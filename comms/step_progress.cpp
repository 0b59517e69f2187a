/*
 * Keeps the state of a step bar and works out its pixel positions, without drawing anything. Reset
 * sizes the row, AppendStep and FillTo colour steps from the left, and a painter reads the result
 * through FilledRuns and Span, then calls MarkPainted.
 */
#include "comms/step_progress.h"

#include <algorithm>

namespace dh {

Rgb StepColour(int number) {
  static const Rgb kPalette[16] = {{0, 0, 0},     {0, 0, 128},   {0, 128, 0},   {0, 128, 128},
                                   {128, 0, 0},   {128, 0, 128}, {128, 128, 0}, {192, 192, 192},
                                   {128, 128, 128}, {0, 0, 255}, {0, 255, 0},   {0, 255, 255},
                                   {255, 0, 0},   {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};
  if (number < 0 || number > 15) return {224, 224, 224};
  return kPalette[number];
}

CStepProgressModel::CStepProgressModel() : colours_(1, kEmptyStepColour) {}

void CStepProgressModel::SetCaption(const char* caption) {
  if (caption)
    caption_ = std::string(caption);
  else
    caption_.reset();
}

void CStepProgressModel::Reset(int steps, const char* caption) {
  SetCaption(caption);
  // At least one step, so StepEnd does not divide by zero.
  n_ = std::max(steps, 1);
  filled_ = 0;
  painted_ = 0;
  colours_.assign(size_t(n_), kEmptyStepColour);
  incremental_ = false;
}

void CStepProgressModel::AppendStep(int colour, const char* caption) {
  SetCaption(caption);
  // A full row takes no more steps, but the caption above has already changed.
  if (filled_ >= n_) return;
  colours_[size_t(filled_)] = uint8_t(colour);
  incremental_ = true;
  ++filled_;
}

void CStepProgressModel::FillTo(int colour, int count, bool fullRepaint, const char* caption) {
  SetCaption(caption);
  if (filled_ >= n_) return;
  // Starts at the first unfilled step, so earlier steps keep their colours.
  for (int k = std::max(filled_, 0); k < count && k < n_; ++k) colours_[size_t(k)] = uint8_t(colour);
  // With 10 steps, a count of 10 fills the row, while 12 sets the filled count to 9.
  filled_ = count > n_ ? n_ - 1 : std::max(count, 0);
  incremental_ = !fullRepaint;
}

int CStepProgressModel::StepEnd(int k, int innerWidth) const {
  if (k <= 0) return 0;
  if (k >= n_ - 1) return innerWidth;
  // With 4 steps and width 99, steps 1 and 2 end at 25 and 50, and step 3 already reaches 99. The
  // product is taken in 64 bits to avoid overflow.
  return int(int64_t(k) * (innerWidth + 1) / n_);
}

StepSpan CStepProgressModel::Span(int first, int last, int innerWidth) const {
  return {first <= 0 ? 0 : StepEnd(first, innerWidth), last <= 0 ? 0 : StepEnd(last, innerWidth)};
}

// Colours 1, 1, 4 give the runs {0, 2, 1} and {2, 3, 4}; the end step is exclusive.
std::vector<CStepProgressModel::Run> CStepProgressModel::FilledRuns() const {
  std::vector<Run> runs;
  for (int k = 0; k < filled_ && k < n_; ++k) {
    const int c = colours_[size_t(k)];
    if (!runs.empty() && runs.back().colour == c)
      runs.back().end = k + 1;
    else
      runs.push_back({k, k + 1, c});
  }
  return runs;
}

}  // namespace dh
