// The step progress bar's arithmetic, apart from any window: a row of n equal steps, each
// with a colour number of the 16-colour palette, filled from the left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dh {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Colour numbers 0-15 of the palette; any other number draws as 224, 224, 224.
Rgb StepColour(int number);
constexpr int kEmptyStepColour = 7;
constexpr int kWriteStepColour = 1;  // a write that sent data
constexpr int kReadStepColour = 4;   // a read or a received record

// What the engine's host drives: the port panel's bar, or nothing.
class IStepProgress {
 public:
  virtual ~IStepProgress() = default;
  virtual void Reset(int steps, const char* caption) = 0;
  virtual void AppendStep(int colour, const char* caption) = 0;
  virtual void FillTo(int colour, int count, bool fullRepaint, const char* caption) = 0;
  virtual int FilledCount() const = 0;
  virtual int StepCount() const = 0;
};

// A pixel span [left, right) of the bar's inner rectangle.
struct StepSpan {
  int left, right;
};

class CStepProgressModel : public IStepProgress {
 public:
  CStepProgressModel();

  void Reset(int steps, const char* caption) override;
  void AppendStep(int colour, const char* caption) override;
  void FillTo(int colour, int count, bool fullRepaint, const char* caption) override;
  int FilledCount() const override { return filled_; }
  int StepCount() const override { return n_; }

  int ColourOf(int step) const { return step >= 0 && step < n_ ? colours_[size_t(step)] : kEmptyStepColour; }
  const std::optional<std::string>& Caption() const { return caption_; }
  bool Incremental() const { return incremental_; }
  int PaintedCount() const { return painted_; }
  // The painter's bookkeeping once a paint is done.
  void MarkPainted() {
    painted_ = filled_;
    incremental_ = false;
  }

  // Geometry over an inner width W: step k (from 1) ends k * (W + 1) / n pixels from the
  // inner left edge; from step n - 1 on the drawing reaches the right edge.
  int StepEnd(int k, int innerWidth) const;
  // Pixels of steps [first, last) (0-based) in inner coordinates.
  StepSpan Span(int first, int last, int innerWidth) const;

  // Runs of equal colour over the filled steps: {first step, end step, colour}.
  struct Run {
    int first, end, colour;
  };
  std::vector<Run> FilledRuns() const;

 private:
  void SetCaption(const char* caption);

  int n_ = 1;
  int filled_ = 0;
  std::vector<uint8_t> colours_;
  int painted_ = 0;
  bool incremental_ = false;
  std::optional<std::string> caption_;
};

}  // namespace dh
