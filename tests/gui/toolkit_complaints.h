// What the toolkit says on the standard error while a window test runs. GTK and GLib print
// their criticals and warnings there ("Gtk-CRITICAL **: ...") and go on: a control given less
// room than it needs, or told something it refuses, is drawn wrong, yet nothing else fails.
// Every window test is watched (gui_main.cpp installs the watcher), and one that leaves such
// a line fails.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace dh::test {

// What the process (and the programs it starts, which share its standard error) writes to
// its standard error while this lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Everything written so far; the standard error is what it was before again.
  std::string Text() {
    Restore();
    std::rewind(file_);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_ = -1;
};

// The toolkit's criticals and warnings among what was written ("Gtk-WARNING **: ...",
// "GLib-GObject-CRITICAL **: ...").
inline std::vector<std::string> ToolkitComplaints(const std::string& text) {
  static const std::regex complaint(R"([A-Za-z-]+-(CRITICAL|WARNING) \*\*)");
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, complaint)) out.push_back(line);
  return out;
}

// Watches each test's standard error and fails the test that left a toolkit complaint.
// What was written is passed on to the real standard error when the test ends, so the
// test's output reads as it would without the watcher. Installed ahead of the result
// printer, so the verdict printed includes the failure.
class ToolkitComplaintWatcher : public ::testing::EmptyTestEventListener {
 public:
  static void Install() {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new ToolkitComplaintWatcher);
    if (printer) listeners.Append(printer);
  }
  void OnTestStart(const ::testing::TestInfo&) override { capture_ = std::make_unique<StderrCapture>(); }
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (!capture_) return;
    const std::string text = capture_->Text();
    capture_.reset();
    if (!text.empty()) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    const std::vector<std::string> complaints = ToolkitComplaints(text);
    if (complaints.empty()) return;
    std::string list;
    for (const std::string& c : complaints) list += "\n  " + c;
    ADD_FAILURE() << "the toolkit complained on the standard error during the test:" << list;
  }

 private:
  std::unique_ptr<StderrCapture> capture_;
};

}  // namespace dh::test
