// The step progress bar's arithmetic without a window.
#include <gtest/gtest.h>

#include "comms/step_progress.h"

using namespace dh;

TEST(StepProgressModel, ResetAppendAndFill) {
  CStepProgressModel m;
  EXPECT_EQ(m.StepCount(), 1);
  // A step count of 0 still leaves one step, the same as a new model.
  m.Reset(0, nullptr);
  EXPECT_EQ(m.StepCount(), 1);
  m.Reset(3, "Download");
  EXPECT_EQ(*m.Caption(), "Download");
  // Each null caption clears "Download".
  for (int c : {4, 4, 9, 2}) m.AppendStep(c, nullptr);
  EXPECT_EQ(m.FilledCount(), 3);  // the fourth is past the end
  EXPECT_FALSE(m.Caption().has_value());
  EXPECT_EQ(m.ColourOf(2), 9);
  m.Reset(10, nullptr);
  // Position 15 is past the end, so the filled count stops at 9, the last index, yet all ten steps
  // take colour 12.
  m.FillTo(12, 15, false, nullptr);
  EXPECT_EQ(m.FilledCount(), 9);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(m.ColourOf(k), 12);
  EXPECT_TRUE(m.Incremental());
  m.MarkPainted();
  EXPECT_EQ(m.PaintedCount(), 9);
  EXPECT_FALSE(m.Incremental());
}

TEST(StepProgressModel, GeometryAndRuns) {
  CStepProgressModel m;
  m.Reset(10, nullptr);
  // A step is 199 / 10 = 19.9 taken as 20 wide, so step 8 ends at 8 * 20 = 160.
  EXPECT_EQ(m.StepEnd(1, 199), 20);
  EXPECT_EQ(m.StepEnd(8, 199), 160);
  EXPECT_EQ(m.StepEnd(9, 199), 199);  // from step n - 1 on: the right edge
  EXPECT_EQ(m.StepEnd(10, 199), 199);
  for (int c : {4, 4, 9}) m.AppendStep(c, nullptr);
  // Equal neighbours merge and the end is exclusive: 4, 4, 9 gives 0 to 2, then 2 to 3.
  const auto runs = m.FilledRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].first, 0);
  EXPECT_EQ(runs[0].end, 2);
  EXPECT_EQ(runs[1].colour, 9);
  EXPECT_EQ(StepColour(7), (Rgb{192, 192, 192}));
  // Indexes 16 and -1 share one fallback grey.
  EXPECT_EQ(StepColour(16), (Rgb{224, 224, 224}));
  EXPECT_EQ(StepColour(-1), (Rgb{224, 224, 224}));
}
