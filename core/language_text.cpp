// Interim text table: numbers read as "*****" until the word-file reader is in.
#include "core/language_text.h"

namespace dh {

CLanguageText::CLanguageText(const char* folder) {
  if (folder) folder_ = folder;
}
CLanguageText::~CLanguageText() = default;

void CLanguageText::Load(const std::vector<WordSet>& sets) {
  for (auto& s : sets) count_ = std::max(count_, s.first + s.count);
  texts_.assign(size_t(count_), std::nullopt);
  flags_.assign(size_t(count_), 0);
  values_.assign(size_t(count_), -1);
}
void CLanguageText::LoadStandard() { Load({{"dialword", 788, 469}, {"gnrlword", 0, 788}}); }
int CLanguageText::LoadWordFile(const char*, const std::string&, int, int) { return kWordFailed; }
bool CLanguageText::ReadLanguageFile(std::string&, std::string&) { return false; }
std::string CLanguageText::GetLanguageFilePath() const { return "default.lan"; }
const char* CLanguageText::GetText(int number) const {
  if (number < 0 || number >= count_ || !texts_[size_t(number)]) return kMissingText;
  return texts_[size_t(number)]->c_str();
}
std::string CLanguageText::GetTextString(int number) const { return GetText(number); }
void CLanguageText::StoreText(const char* text, size_t length, int number) {
  if (number >= 0 && number < count_) texts_[size_t(number)] = std::string(text, length);
}
bool CLanguageText::HasText(int number) const {
  return number >= 0 && number < count_ && texts_[size_t(number)].has_value();
}

uint16_t WordFileHeaderSum(const uint8_t* header) {
  int sum = 0;
  for (int i = 0; i < 300; ++i) sum += int8_t(header[i]);
  return uint16_t(sum);
}
uint16_t LanguageFileSum(const uint8_t* record) {
  int sum = 0;
  for (int i = 0; i < 204; ++i) sum += int8_t(record[i]);
  return uint16_t(sum);
}

namespace {
CLanguageText* g_texts = nullptr;
}
CLanguageText& Texts() {
  static CLanguageText empty;
  return g_texts ? *g_texts : empty;
}
void SetTexts(CLanguageText* table) { g_texts = table; }

}  // namespace dh
