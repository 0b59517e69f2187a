#include "core/language_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/context.h"
#include "platform/names.h"
#include "platform/paths.h"

namespace dh {

namespace {

static_assert(sizeof kWordFileSignature == 24);
constexpr size_t kEntryHeadSize = 8;
constexpr size_t kLanguageNameOffset = 100;
constexpr size_t kLanguageExtensionOffset = 200;
constexpr size_t kLanguageSumOffset = 204;
static_assert(kLanguageSumOffset + 2 == kLanguageFileSize);
static_assert(kWordFileHeaderSize == 300 + 2);
constexpr const char kLanguageFileName[] = "default.lan";
constexpr unsigned kReadShared = OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kBinary;

uint16_t SignedByteSum(const uint8_t* p, size_t n) {
  int sum = 0;
  for (size_t i = 0; i < n; ++i) sum += int8_t(p[i]);
  return uint16_t(sum);  // modulo 65,536, negative totals included
}

// A check byte is right when it equals the byte sum of its string modulo 256.
bool CheckByteMatches(uint8_t check, const uint8_t* p, size_t n) {
  uint8_t rest = check;
  for (size_t i = 0; i < n; ++i) rest = uint8_t(rest - p[i]);
  return rest == 0;
}

// The whole file, or nothing when it cannot be opened or read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& out) {
  CTextFile file;
  if (!file.OpenWithRetry(path, kReadShared)) return false;
  // Word files of the largest tables hold a few hundred kilobytes.
  constexpr size_t kMaxWordFileBytes = size_t(64) << 20;
  return ReadWholeFile(file, kMaxWordFileBytes, out) == kCauseNone;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

CLanguageText* g_table = nullptr;

}  // namespace

uint16_t WordFileHeaderSum(const uint8_t* header) { return SignedByteSum(header, 300); }

uint16_t LanguageFileSum(const uint8_t* record) { return SignedByteSum(record, kLanguageSumOffset); }

CLanguageText::CLanguageText(const char* folder) {
  if (folder) folder_ = folder;
}

CLanguageText::~CLanguageText() = default;

void CLanguageText::Load(const std::vector<WordSet>& sets) {
  int count = count_;
  for (const WordSet& s : sets) {
    if (s.first >= 0 && s.count > 0) count = std::max(count, s.first + s.count);
  }
  count_ = count;
  texts_.assign(size_t(count), std::nullopt);
  flags_.assign(size_t(count), 0);
  values_.assign(size_t(count), -1);

  std::string programFolder = programFileFolder.empty() ? Ctx().programFolder : programFileFolder;
  while (programFolder.size() > 1 && (programFolder.back() == '\\' || programFolder.back() == '/'))
    programFolder.pop_back();

  for (const WordSet& s : sets) {
    int result = kWordFailed;
    if (folder_) result = LoadWordFile(folder_->c_str(), s.name, s.first, s.count);
    if (result == kWordFailed) result = LoadWordFile(nullptr, s.name, s.first, s.count);
    if (result == kWordFailed && !programFolder.empty()) {
      // Loaded from the program's folder directly; the language file then comes from
      // there too unless the table has a folder of its own.
      std::string languagePath =
          folder_ ? GetLanguageFilePath() : JoinPath(programFolder, kLanguageFileName);
      result = LoadWordFileFrom(programFolder.c_str(), s.name, s.first, s.count, languagePath);
    }
    // A word file that is there but cannot be read leaves its texts as "*****": say which
    // file, once for the load, rather than let every label go blank in silence.
    if (result == kWordFailed) {
      for (const std::string& folder : {folder_ ? *folder_ : std::string(), std::string(), programFolder}) {
        const std::string path = (folder.empty() ? s.name : JoinPath(folder, s.name)) + ".eng";
        if (!FileExists(path)) continue;
        Ctx().Report(ReportLevel::Error, "The word file " + path +
                                             " is damaged and could not be read; its texts are shown as " +
                                             kMissingText + ".");
        break;
      }
    }
  }
}

void CLanguageText::LoadStandard() { Load({{"dialword", 788, 469}, {"gnrlword", 0, 788}}); }

int CLanguageText::LoadWordFile(const char* folder, const std::string& name, int first, int limit) {
  return LoadWordFileFrom(folder, name, first, limit, GetLanguageFilePath());
}

int CLanguageText::LoadWordFileFrom(const char* folder, const std::string& name, int first, int limit,
                                    const std::string& languagePath) {
  std::string base = folder ? JoinPath(folder, name) : name;
  int result = ReadWordFile(base + ".eng", first, limit);

  std::string language, extension;
  if (!ReadLanguageFileAt(languagePath, language, extension))
    return result == kWordLoaded ? kWordNoLanguage : result;
  // A damaged English file gets no translation over it.
  if (result != kWordLoaded) return result;
  return ReadWordFile(base + "." + extension, first, limit);
}

int CLanguageText::ReadWordFile(const std::string& path, int first, int limit) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes)) return kWordFailed;
  if (bytes.size() < kWordFileHeaderSize) return kWordFailed;
  if (std::memcmp(bytes.data(), kWordFileSignature, sizeof kWordFileSignature) != 0) return kWordFailed;
  if (GetU16(&bytes[300]) != WordFileHeaderSum(bytes.data())) return kWordFailed;

  int result = kWordLoaded;
  size_t at = kWordFileHeaderSize;
  for (int64_t n = 0; bytes.size() - at >= kEntryHeadSize; ++n) {
    const uint8_t* head = &bytes[at];
    size_t keyLength = GetU16(head);
    size_t textLength = GetU16(head + 4);
    at += kEntryHeadSize;
    // An entry that runs past the end of the file is damage, not a shorter entry.
    if (keyLength + textLength > bytes.size() - at) return kWordFailed;
    const uint8_t* key = &bytes[at];
    const uint8_t* text = key + keyLength;
    at += keyLength + textLength;
    // A bad check marks the file damaged; the text is kept so that a later place can
    // still replace it, and the remaining entries are read.
    if (!CheckByteMatches(head[2], key, keyLength)) result = kWordFailed;
    if (!CheckByteMatches(head[6], text, textLength)) result = kWordFailed;
    if (n < limit && first + n <= INT32_MAX)
      StoreText(reinterpret_cast<const char*>(text), textLength, int(first + n));
  }
  return result;
}

bool CLanguageText::ReadLanguageFile(std::string& name, std::string& extension) {
  return ReadLanguageFileAt(GetLanguageFilePath(), name, extension);
}

bool CLanguageText::ReadLanguageFileAt(const std::string& path, std::string& name, std::string& extension) {
  std::vector<uint8_t> bytes;
  if (!ReadFileBytes(path, bytes) || bytes.size() < kLanguageFileSize) return false;
  if (GetU16(&bytes[kLanguageSumOffset]) != LanguageFileSum(bytes.data())) return false;
  std::string ext = FieldText(&bytes[kLanguageExtensionOffset], kLanguageSumOffset - kLanguageExtensionOffset);
  // The extension becomes part of a file name: one that could leave the folder is no language.
  if (!ext.empty() && !IsSafePathPart(ext)) return false;
  name = FieldText(&bytes[kLanguageNameOffset], kLanguageExtensionOffset - kLanguageNameOffset);
  extension = ext;
  return true;
}

std::string CLanguageText::GetLanguageFilePath() const {
  return folder_ ? JoinPath(*folder_, kLanguageFileName) : std::string(kLanguageFileName);
}

const char* CLanguageText::GetText(int number) const {
  if (number < 0 || number >= count_ || !texts_[size_t(number)]) return kMissingText;
  return texts_[size_t(number)]->c_str();
}

std::string CLanguageText::GetTextString(int number) const {
  std::string s = GetText(number);
  ReplaceAll(s, "\\t", "\t");
  return s;
}

void CLanguageText::StoreText(const char* text, size_t length, int number) {
  if (number < 0 || number >= count_) return;
  std::string s(text, length);
  size_t amp = s.find('&');
  if (amp != std::string::npos) s.erase(amp, 1);
  ReplaceAll(s, "<TAB>", "\t");
  ReplaceAll(s, "<CR>", "\r\n");
  texts_[size_t(number)] = std::move(s);
}

bool CLanguageText::HasText(int number) const {
  return number >= 0 && number < count_ && texts_[size_t(number)] && !texts_[size_t(number)]->empty();
}

CLanguageText& Texts() {
  static CLanguageText empty;  // function-local: usable from other files' static initialisers
  return g_table ? *g_table : empty;
}

void SetTexts(CLanguageText* table) { g_table = table; }

}  // namespace dh
