/*
 * Finds a unit's display name and its conversion, which is a name with a factor and an offset.
 * Names come from the numbered texts for built-in ids and from the unit's own archive for ids
 * above 100. Conversions are gathered from that archive and, for ids 0 to 99, from a text list
 * whose path the caller passes; ReadUnitConversion then decides between the two. Numbers in the
 * list go through ParseDecimal, which takes a comma or a point.
 */
#include "core/units.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "core/archive_file.h"
#include "core/config.h"
#include "core/language_text.h"
#include "core/textfile.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/textformat.h"

namespace dh {

namespace {

// Width of the stored name field: up to 29 bytes of name and a terminating zero.
constexpr size_t kNameWidth = 30;
constexpr size_t kMaxUnitLine = 254;
constexpr int kTextUnknownUnit = 86;

// atol of the text: leading blanks, a sign, digits; 0 when there is no number.
long WholeNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    if (v > 100000000000L) break;  // far beyond any unit value; stop before overflow
    v = v * 10 + (s[i] - '0');
  }
  return negative ? -v : v;
}

// atof of the text in the C locale: leading blanks, an optional '+'; 0 when no number.
double DecimalNumber(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  // from_chars accepts a leading minus but no plus, so the plus is skipped here.
  if (i < s.size() && s[i] == '+') ++i;
  double v = 0;
  const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
  return r.ec == std::errc() ? v : 0.0;
}

}  // namespace

// The layout is the name in bytes 0 to 29, the factor at 30 and the offset at 34; ToBytes has to
// keep to the same positions.
UnitConversion UnitConversion::FromBytes(const uint8_t* p) {
  UnitConversion c;
  c.name = FieldText(p, kNameWidth);
  c.factor = GetF32(p + 30);
  c.offset = GetF32(p + 34);
  return c;
}

std::array<uint8_t, kUnitConversionSize> UnitConversion::ToBytes() const {
  std::array<uint8_t, kUnitConversionSize> b{};
  // The array starts zeroed, so copying at most 29 bytes leaves the name terminated and padded.
  std::memcpy(b.data(), name.data(), std::min(name.size(), kNameWidth - 1));
  PutF32(&b[30], factor);
  PutF32(&b[34], offset);
  return b;
}

CUnitsFiles::CUnitsFiles() : CUnitsFiles(Config().GetUnitsFolder()) {}

CUnitsFiles::CUnitsFiles(const std::string& unitsFolder)
    : litres_(JoinPath(unitsFolder, "units.ltr")),
      usGallons_(JoinPath(unitsFolder, "units.usg")),
      imperialGallons_(JoinPath(unitsFolder, "units.img")) {}

// Any value other than 1 or 2 selects the litres file.
const std::string& CUnitsFiles::GetPath(int volumeUnit) const {
  if (volumeUnit == 1) return usGallons_;
  if (volumeUnit == 2) return imperialGallons_;
  return litres_;
}

std::string UserUnitPath(const std::string& unitsFolder, int unitId) {
  // The id is padded to four digits: 101 gives S0101001.SOR.
  return JoinPath(unitsFolder, StrPrintf("S%04d001.SOR", unitId));
}

std::string GetUnitName(int unitId) { return GetUnitName(unitId, Config().GetUnitsFolder()); }

std::string GetUnitName(int unitId, const std::string& unitsFolder) {
  // Ids 1 to 25 map to texts 60 to 84, and 26 to 28 to texts 764 to 766. Other ids up to 100, zero
  // and negatives included, get the unknown-unit text without a file being opened.
  if (unitId >= 1 && unitId <= 25) return Txt(60 + unitId - 1);
  if (unitId >= 26 && unitId <= 28) return Txt(764 + unitId - 26);
  if (unitId <= 100) return Txt(kTextUnknownUnit);
  uint8_t name[32] = {};
  CArchiveFile archive;
  if (archive.ReadBlock(UserUnitPath(unitsFolder, unitId), kTagUserUnit, kSubUserUnitName, name, sizeof name, 1,
                        true) == 0)
    return Txt(kTextUnknownUnit);
  return FieldText(name, 29);
}

float ParseDecimal(const char* text) {
  if (!text) return 0.0f;
  std::string s(text);
  return ParseDecimal(s);
}

// Edits the caller's text: the first comma becomes a point, and trailing zeros go only when there
// is a point. "2,50" becomes "2.5", "3.00" becomes "3" and is read as a whole number, while "100"
// keeps its zeros.
float ParseDecimal(std::string& text) {
  if (auto comma = text.find(','); comma != std::string::npos) text[comma] = '.';
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (text.empty()) return 0.0f;
    if (text.back() == '.') {
      text.pop_back();
      return float(WholeNumber(text));
    }
  }
  if (text.empty()) return 0.0f;
  if (text.find('.') == std::string::npos) return float(WholeNumber(text));
  // Compared after trimming, so "0,10" also matches "0.1"; other spellings such as ".1" go through
  // DecimalNumber.
  static const char* const kExact[] = {"0.1", "0.01", "0.001", "0.0001", "0.00001", "0.000001"};
  static const float kValues[] = {0.1f, 0.01f, 0.001f, 0.0001f, 0.00001f, 0.000001f};
  for (size_t i = 0; i < 6; ++i)
    if (text == kExact[i]) return kValues[i];
  return float(DecimalNumber(text));
}

void ReadUnitConversion(int unitId, const std::string& path, UnitConversion* conversion, uint8_t* userUnitRecord) {
  ReadUnitConversion(unitId, path, Config().GetUnitsFolder(), conversion, userUnitRecord);
}

// Without a whole current block in the archive, the first list line with this id wins. With one,
// that line becomes the fallback and later lines are tested against the archive's values.
void ReadUnitConversion(int unitId, const std::string& path, const std::string& unitsFolder,
                        UnitConversion* conversion, uint8_t* userUnitRecord) {
  UnitConversion conv;  // {empty, 1, 0}
  UnitConversion spare = conv;
  bool spareFilled = false;
  // Cleared up front, so the caller sees zeros when the archive holds no whole record.
  if (userUnitRecord) std::memset(userUnitRecord, 0, kUserUnitRecordSize);

  // The archive's blocks, each taken only when it is whole.
  std::vector<uint8_t> current(kUnitConversionSize, 0), key(kUnitConversionSize, 0), user(kUserUnitRecordSize, 0);
  std::vector<BlockDescriptor> list(3);
  // The descriptors point into the vectors above, which must stay alive and unresized until the
  // read is done.
  list[0] = {kTagUserUnit, kSubUserUnitCurrent, current.data(), uint32_t(kUnitConversionSize), 1, 0};
  list[1] = {kTagUserUnit, kSubUserUnitKey, key.data(), uint32_t(kUnitConversionSize), 1, 0};
  list[2] = {kTagUserUnit, kSubUserUnitRecord, user.data(), uint32_t(kUserUnitRecordSize), 1, 0};
  CArchiveFile archive;
  bool haveCurrent = false, haveKey = false;
  if (archive.ReadBlockList(UserUnitPath(unitsFolder, unitId), list) == 0) {
    haveCurrent = list[0].found == kUnitConversionSize;
    haveKey = list[1].found == kUnitConversionSize;
    if (haveCurrent) conv = UnitConversion::FromBytes(current.data());
    if (haveKey) {
      spare = UnitConversion::FromBytes(key.data());
      spareFilled = true;
    }
    if (list[2].found == kUserUnitRecordSize && userUnitRecord)
      std::memcpy(userUnitRecord, user.data(), kUserUnitRecordSize);
  }

  if (unitId >= 0 && unitId < 100) {
    CTextFile f;
    if (f.OpenWithRetry(path, OpenFlag::kRead | OpenFlag::kShareDenyNone | OpenFlag::kText)) {
      std::string line;
      bool firstLine = true;
      while (f.ReadLine(line)) {
        if (line.size() > kMaxUnitLine) line.resize(kMaxUnitLine);
        std::istringstream words(line);
        std::string name, factorText, idText, offsetText;
        if (!(words >> name >> factorText >> idText)) continue;
        char* end = nullptr;
        const long id = std::strtol(idText.c_str(), &end, 10);
        // strtol returns 0 for a word without digits, which would pass for unit 0; the end pointer
        // tells the two apart.
        if (end == idText.c_str() || id != unitId) continue;
        // The offset is optional; when the line has no fourth word the text stays empty and the
        // offset is 0.
        words >> offsetText;
        // Words are split at blanks, so a name in the list writes its own blanks as underscores.
        for (char& ch : name)
          if (ch == '_') ch = ' ';
        if (name.size() > kNameWidth - 1) name.resize(kNameWidth - 1);
        UnitConversion fromLine{name, ParseDecimal(factorText), offsetText.empty() ? 0.0f : ParseDecimal(offsetText)};
        if (!haveCurrent) {
          *conversion = fromLine;
          return;
        }
        // Replaces a fallback taken from the key block. This first line is not compared with the
        // archive; only later ones are.
        if (firstLine) {
          spare = fromLine;
          spareFilled = true;
          firstLine = false;
        } else if (conv.factor == fromLine.factor && conv.offset == 0.0f && conv.name == fromLine.name) {
          *conversion = conv;
          return;
        }
      }
      f.Close();
    }
  }

  // Compares only as many bytes as the current name has, so the archive's values stand when the
  // key block begins with that name. Otherwise the fallback is used, or conv if none was found.
  if (haveCurrent && haveKey && std::memcmp(key.data(), conv.name.data(), conv.name.size()) == 0) {
    *conversion = conv;
    return;
  }
  *conversion = spareFilled ? spare : conv;
}

}  // namespace dh
