// Scaling, units and descriptions that a channel header carries.
#include <cstring>

#include "archive/archive_writer.h"
#include "core/language_text.h"
#include "core/scaling.h"
#include "platform/bytes.h"

namespace dh {
namespace {

// The channel reader takes the unit id from bytes 30 and 31 of the 32-byte record, so the text
// must stay within the first 30.
constexpr size_t kUnitTextRoom = 30;

void SetUnit(uint8_t unit[32], int textNumber, int16_t id) {
  std::memset(unit, 0, kUnitTextRoom);
  const char* text = Txt(textNumber);
  // Cutting to 29 characters leaves at least one of the zeros set above as the text's terminator.
  size_t n = std::min(std::strlen(text), kUnitTextRoom - 1);
  std::memcpy(unit, text, n);
  PutI16(unit + lrec::kUnitId, id);
}

}  // namespace

void SetHeaderScalingDefaults(uint8_t s[90], int type) {
  ChannelScaling record(s);
  SetScalingDefaults(record, type);
  std::memcpy(s, record.data(), kChannelScalingSize);
}

void SetUnitsFromChannelType(uint8_t scaling[90], uint8_t unit[32], RecordView record) {
  struct Row {
    std::initializer_list<int> codes;
    float gain;
    int text;
    int16_t id;
  };
  static const Row kRows[] = {
      {{0, 64, 255}, 1.0f, 60, 1},  {{65}, 10.2f, 60, 1},     {{66}, 0.7032655f, 60, 1},
      {{16}, 0.001f, 62, 3},        {{17, 18}, 1.0f, 62, 3},  {{19}, 1.0f, 75, 16},
      {{32, 254}, 1.0f, 61, 2},     {{33}, 0.000278f, 61, 2}, {{34}, 11.5741f, 61, 2},
      {{35}, 1000.0f, 61, 2},       {{36}, 0.0012628f, 61, 2}, {{48}, 4091.481f, 61, 2},
      {{49}, 900000.0f, 61, 2},     {{50}, 900.0f, 61, 2},    {{51}, 900000000.0f, 61, 2},
  };
  int code = record.U8(24);
  for (const Row& r : kRows) {
    for (int c : r.codes) {
      if (c != code) continue;
      PutF32(scaling + Scl::kGain, r.gain);
      PutU32(scaling + Scl::kOffset, 0);
      scaling[Scl::kLinearFlag] = 0;
      SetUnit(unit, r.text, r.id);
      return;
    }
  }
}

// A model not listed counts as 16 channels, so one with fewer needs a case of its own.
int ChannelCountForType(int model) {
  switch (model) {
    case 1: case 2: case 11: case 49: case 51: case 52: case 63: case 66: case 73:
      return 2;
    case 3: case 50:
      return 7;
    case 12: case 13: case 14: case 15: case 56: case 60: case 65: case 67: case 68: case 69:
    case 72: case 79: case 81: case 82: case 83: case 84:
      return 4;
    case 53:
      return 1;
    default:
      return 16;
  }
}

// Fills both blocks with defaults for the kind, replaces them with the logger record's when its
// scaling type suits that kind, then stores the gain. With statusText set, the gain follows the
// rules of model 63, which RuleModel turns into 56 in mode 0, while the bank still follows the
// caller's model.
ChannelGain CArchiveWriter::DefaultChannelScaling(int model, bool statusText, RecordView setup, int kindFlag,
                                                  int channel, RecordView loggerRecord, uint8_t scaling[90],
                                                  uint8_t unit[32], RecordView gainExtra, int secondBank) const {
  ChannelGain g = GetChannelGain(statusText ? 63 : model, setup, channel, gainExtra, secondBank);
  int b = ChannelBankIndex(model, channel);
  size_t recScaling = LoggerRecordOffset::kScaling + LoggerRecordOffset::kScalingSize * size_t(b);
  size_t recUnit = LoggerRecordOffset::kUnit + LoggerRecordOffset::kUnitSize * size_t(b);
  // Read as signed, so a type byte of 255 becomes -1 and matches none of the ranges below: the
  // defaults stay.
  int recType = int8_t(loggerRecord.U8(recScaling + Scl::kType));
  std::memset(scaling, 0, 90);
  std::memset(unit, 0, 32);
  int defaultType = 0;
  int16_t unitId = 2;
  bool copy = false;
  if (kindFlag == 0 || kindFlag == 3) {
    defaultType = 2;
    unitId = 1;
    copy = recType >= 2 && recType <= 6;
  } else if (kindFlag == 2) {
    defaultType = 3;
    unitId = 1;
    copy = recType == 3;
  } else {
    copy = recType == 0 || recType == 1;
  }
  SetHeaderScalingDefaults(scaling, defaultType);
  // Texts 60 and 61 go with unit ids 1 and 2, as in the table of SetUnitsFromChannelType.
  SetUnit(unit, 59 + unitId, unitId);
  if (copy) {
    loggerRecord.Copy(recScaling, scaling, 90);
    loggerRecord.Copy(recUnit, unit, 32);
  }
  // Has to follow the copy, which would overwrite the stored gain and offset. A ratio of 5 and 2
  // stores 2.5; with a zero denominator the numerator alone is the gain, and with both zero the
  // float gain and offset are used.
  if (g.numerator || g.denominator) {
    PutF32(scaling + Scl::kStoredGain, g.denominator ? float(g.numerator) / float(g.denominator) : float(g.numerator));
    PutF32(scaling + Scl::kStoredOffset, float(g.offset));
  } else {
    PutF32(scaling + Scl::kStoredGain, g.gain);
    PutF32(scaling + Scl::kStoredOffset, g.floatOffset);
  }
  return g;
}

}  // namespace dh
