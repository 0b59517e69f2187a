/*
 * Lays out texts in fixed-width columns and writes them to a text file line by line. Each text is
 * cleaned of separators and line ends when set, then waits in its column until the line is
 * written.
 */
#include "archive/column_file.h"

#include <algorithm>

namespace dh {

std::string ColumnText(const std::string& text, char separator, char replacement) {
  std::string t = text;
  for (char& c : t) {
    if (c == separator) c = replacement;
    if (c == '\r' || c == '\n') c = ' ';
  }
  return t;
}

std::string ColumnLine(const std::vector<int>& widths, const std::vector<std::optional<std::string>>& texts,
                       char separator, ColumnFit fit) {
  std::string line;
  for (size_t i = 0; i < widths.size(); ++i) {
    const size_t w = size_t(std::max(widths[i], 1));
    const bool last = i + 1 == widths.size();
    const std::string* t = i < texts.size() && texts[i] ? &*texts[i] : nullptr;
    const size_t n = t ? t->size() : 0;
    // The separator needs a place too, so at width 5 a text of four characters is padded while one
    // of five goes out whole.
    if (fit == ColumnFit::kWhole && n >= w) {
      line += *t;
      if (!last) line += separator;
      continue;
    }
    std::string column(w, ' ');
    // Replaces as many blanks as it copies characters, so the column stays w long: at width 5,
    // "abcdef" gives "abcde", then "abcd," unless the column is last.
    if (t) column.replace(0, std::min(w, n), *t, 0, w);
    if (!last) column[w - 1] = separator;
    line += column;
  }
  return line + ' ';
}

CColumnFile::CColumnFile(int columns, const std::string& fileName)
    : widths_(size_t(std::max(columns, 0)), kDefaultWidth), texts_(size_t(std::max(columns, 0))) {
  open_ = OpenWithRetry(fileName,
                        OpenFlag::kCreate | OpenFlag::kReadWrite | OpenFlag::kShareDenyNone | OpenFlag::kText);
}

CColumnFile::~CColumnFile() {
  if (open_) Close();
}

void CColumnFile::SetWidth(int column, int width) {
  if (column < 0 || column >= Columns() || width < 1) return;
  widths_[size_t(column)] = width;
}

void CColumnFile::SetText(int column, const std::optional<std::string>& text) {
  if (column < 0 || column >= Columns()) return;
  if (!text) {
    texts_[size_t(column)].reset();
    return;
  }
  // Uses the separator and replacement set at this moment; changing them later leaves pending
  // texts as they are.
  std::string t = ColumnText(*text, separator_, replacement_);
  texts_[size_t(column)] = std::move(t);
}

std::string CColumnFile::Line() const { return ColumnLine(widths_, texts_, separator_, ColumnFit::kCut); }

bool CColumnFile::WriteLine() {
  const std::string line = Line();
  // Cleared before the open check, so texts that could not be written do not reach the next line.
  for (auto& t : texts_) t.reset();
  if (!open_) return false;
  // Text mode turns the LF into CR LF; the line carries no CR of its own.
  return CTextFile::WriteLine(line + "\r\n");
}

}  // namespace dh
