// A text file of fixed-width columns, written one line at a time: the caller sets each
// column's text and writes the line. The operator dialogs export their lists with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/textfile.h"

namespace dh {

// How a line of columns treats a text longer than its column: cut to the column (the
// separator takes the column's last place), or whole with the separator right after it,
// the column's width then being the least it takes.
enum class ColumnFit { kCut, kWhole };
// One line of columns without its line end: each text from its column's start, padded
// with blanks, the separator in the last place of every column but the last, one further
// blank at the end. A missing text leaves its column blank.
std::string ColumnLine(const std::vector<int>& widths, const std::vector<std::optional<std::string>>& texts,
                       char separator, ColumnFit fit);
// A text for a column: every separator replaced, line ends as blanks.
std::string ColumnText(const std::string& text, char separator, char replacement);

class CColumnFile : public CTextFile {
 public:
  static constexpr int kDefaultWidth = 10;

  // Creates (or empties) the file: read-write, shared with everyone, text mode.
  CColumnFile(int columns, const std::string& fileName);
  ~CColumnFile() override;
  CColumnFile(const CColumnFile&) = delete;
  CColumnFile& operator=(const CColumnFile&) = delete;

  bool IsOpen() const { return open_; }
  int Columns() const { return int(widths_.size()); }

  void SetSeparator(char c) { separator_ = c; }
  void SetReplacement(char c) { replacement_ = c; }
  // A width below 1 is refused: the separator would land before the column.
  void SetWidth(int column, int width);
  // Keeps a copy with every separator replaced, and line ends as blanks so that a line
  // stays one line; none clears the column.
  void SetText(int column, const std::optional<std::string>& text);
  // Writes the pending texts as one line and clears them; false when the write failed.
  bool WriteLine();
  using CTextFile::WriteLine;

  // The line WriteLine would write now, without its line end.
  std::string Line() const;

 private:
  std::vector<int> widths_;
  std::vector<std::optional<std::string>> texts_;
  char separator_ = ',';
  char replacement_ = '.';
  bool open_ = false;
};

}  // namespace dh
