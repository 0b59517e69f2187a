// Engineering units: unit names by id, the three unit text files (litres, US gallons,
// imperial gallons) with their display conversions, and the per-unit user-unit archives.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace dh {

constexpr size_t kUnitConversionSize = 38;
constexpr size_t kUserUnitRecordSize = 70;
constexpr uint8_t kTagUserUnit = 6;
constexpr uint8_t kSubUserUnitName = 128;
constexpr uint8_t kSubUserUnitKey = 129;
constexpr uint8_t kSubUserUnitCurrent = 130;
constexpr uint8_t kSubUserUnitRecord = 131;
constexpr int kFirstUserUnit = 101;

// A unit's display conversion: shown = value x factor + offset. 38 bytes stored: name
// (30 bytes, zero-terminated), factor (float at 30), offset (float at 34).
struct UnitConversion {
  std::string name;
  float factor = 1.0f;
  float offset = 0.0f;

  static UnitConversion FromBytes(const uint8_t* p);
  std::array<uint8_t, kUnitConversionSize> ToBytes() const;
};

class CUnitsFiles {
 public:
  // The files of the configured units folder.
  CUnitsFiles();
  explicit CUnitsFiles(const std::string& unitsFolder);
  // 1 "units.usg", 2 "units.img", anything else "units.ltr".
  const std::string& GetPath(int volumeUnit) const;

 private:
  std::string litres_;
  std::string usGallons_;
  std::string imperialGallons_;
};

// "%s\S%04d001.SOR" of the units folder and the unit id.
std::string UserUnitPath(const std::string& unitsFolder, int unitId);

// The unit's name: the text table for ids up to 100, the user-unit archive above.
std::string GetUnitName(int unitId);
std::string GetUnitName(int unitId, const std::string& unitsFolder);

// A decimal text as the units files write it ("2,50", "10.000", "0.001"); the text is
// normalised in place.
float ParseDecimal(std::string& text);
float ParseDecimal(const char* text);

// The unit's conversion from its user-unit archive and the unit text file at path.
void ReadUnitConversion(int unitId, const std::string& path, UnitConversion* conversion,
                        uint8_t* userUnitRecord);
void ReadUnitConversion(int unitId, const std::string& path, const std::string& unitsFolder,
                        UnitConversion* conversion, uint8_t* userUnitRecord);

}  // namespace dh
