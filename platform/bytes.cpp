/*
 * Reads fixed-width text fields up to their first zero byte and writes them zero-padded.
 */
#include "platform/bytes.h"

namespace dh {

std::string FieldText(const uint8_t* p, size_t width) { return std::string(FieldView(p, width)); }

std::string_view FieldView(const uint8_t* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n]) ++n;
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

std::string ByteRecord::Text(size_t off, size_t width) const {
  if (off >= b_.size()) return {};
  // A field that overruns the record is clipped to the bytes left, whereas SetText refuses it.
  return FieldText(&b_[off], std::min(width, b_.size() - off));
}

void ByteRecord::SetText(size_t off, size_t width, const std::string& s) {
  // Width 0 must leave here, as width - 1 would wrap.
  if (!Fits(off, width) || width == 0) return;
  size_t n = std::min(s.size(), width - 1);
  std::memcpy(&b_[off], s.data(), n);
  std::memset(&b_[off + n], 0, width - n);
}

}  // namespace dh
