#include "archive/column_file.h"

#include <algorithm>

namespace dh {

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
  std::string t = *text;
  for (char& c : t) {
    if (c == separator_) c = replacement_;
    if (c == '\r' || c == '\n') c = ' ';
  }
  texts_[size_t(column)] = std::move(t);
}

std::string CColumnFile::Line() const {
  size_t total = 0;
  for (int w : widths_) total += size_t(w);
  // All columns and one further blank.
  std::string line(total + 1, ' ');
  size_t start = 0;
  for (size_t i = 0; i < widths_.size(); ++i) {
    const size_t w = size_t(widths_[i]);
    if (texts_[i]) line.replace(start, std::min(w, texts_[i]->size()), *texts_[i], 0, w);
    if (i + 1 < widths_.size()) line[start + w - 1] = separator_;
    start += w;
  }
  return line;
}

bool CColumnFile::WriteLine() {
  const std::string line = Line();
  for (auto& t : texts_) t.reset();
  if (!open_) return false;
  // Text mode turns the LF into CR LF; the line carries no CR of its own.
  return CTextFile::WriteLine(line + "\r\n");
}

}  // namespace dh
