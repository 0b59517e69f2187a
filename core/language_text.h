// The text table: every text shown to the operator comes from here by number. Filled at
// start-up from the binary word files "gnrlword" (0..787) and "dialword" (788..1256),
// English first and then the language named in "default.lan" over it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dh {

constexpr const char kWordFileSignature[] = "Selvor Binary Word File";  // 23 + terminator = 24 bytes
constexpr size_t kWordFileHeaderSize = 302;
constexpr size_t kLanguageFileSize = 206;
constexpr const char kMissingText[] = "*****";

// LoadWordFile results.
enum WordFileResult : int { kWordLoaded = 0, kWordNoLanguage = 254, kWordFailed = 255 };

struct WordSet {
  std::string name;
  int first;
  int count;
};

class CLanguageText {
 public:
  explicit CLanguageText(const char* folder = nullptr);
  ~CLanguageText();

  void Load(const std::vector<WordSet>& sets);
  // Start-up: ("dialword", 788, 469) then ("gnrlword", 0, 788).
  void LoadStandard();
  // One word file from one folder (nullptr: the name alone, i.e. the current folder).
  int LoadWordFile(const char* folder, const std::string& name, int first, int limit);
  bool ReadLanguageFile(std::string& name, std::string& extension);
  std::string GetLanguageFilePath() const;

  // The text, or "*****" for a number outside the table or an empty slot (an entry stored
  // with no text reads as an empty text).
  const char* GetText(int number) const;
  // The same with every "\t" (backslash, 't') replaced by a tab.
  std::string GetTextString(int number) const;
  // Stores a converted copy (first '&' removed, "<TAB>" a tab, "<CR>" CR LF); a number
  // outside the table is ignored.
  void StoreText(const char* text, size_t length, int number);

  int Count() const { return count_; }
  // True when the slot holds a text that is not empty.
  bool HasText(int number) const;

  // Where the program's own file lies (the third place a word file is looked for); when
  // empty, the platform context's program folder. Word files found there are loaded from
  // there: the process's current folder is never changed.
  std::string programFileFolder;

 private:
  int LoadWordFileFrom(const char* folder, const std::string& name, int first, int limit,
                       const std::string& languagePath);
  // Pass 1 of a load: one file's entries over the table. 0 or 255.
  int ReadWordFile(const std::string& path, int first, int limit);
  static bool ReadLanguageFileAt(const std::string& path, std::string& name, std::string& extension);

  int count_ = 0;
  std::vector<std::optional<std::string>> texts_;
  std::vector<uint8_t> flags_;
  std::vector<int16_t> values_;
  std::optional<std::string> folder_;
};

uint16_t WordFileHeaderSum(const uint8_t* header);  // bytes 0..299 as signed bytes
uint16_t LanguageFileSum(const uint8_t* record);    // bytes 0..203 as signed bytes

// The program-wide table; an empty one until the program or a test installs one.
CLanguageText& Texts();
void SetTexts(CLanguageText* table);  // not owned; nullptr restores the empty table
// Short form used throughout: the text of a number.
inline const char* Txt(int number) { return Texts().GetText(number); }

}  // namespace dh
