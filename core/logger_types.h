// The logger types the system knows (their channel layout and the sensor kinds each
// channel takes), baud codes, and the list image of a logger type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dh {

constexpr int kLoggerTypeCount = 68;
constexpr std::size_t kLoggerTypeRecordSize = 48;
constexpr int kLoggerTypeChannels = 10;
constexpr uint8_t kUnknownLoggerType = 255;

struct LoggerType {
  uint8_t code;
  uint16_t textNumber;  // the model's name in the text table
  uint8_t channelCount;
  uint8_t family;  // 0..30, chooses the list image
  uint16_t allKinds;
  uint16_t channelMask[kLoggerTypeChannels];    // kinds channel c can take
  uint16_t preferredMask[kLoggerTypeChannels];  // kinds for which channel c is preferred

  // The 48-byte stored form of the row.
  std::array<uint8_t, kLoggerTypeRecordSize> ToBytes() const;
};

// The table in its fixed order; row 0 stands for an unknown type.
const LoggerType* LoggerTypeTable();
// The last row with the code, or row 0. Never null.
const LoggerType* FindLoggerType(int typeCode);

// The mask bit of a sensor kind (kind 0 takes bit 8 instead of 2 with the alternative flag).
uint16_t SensorKindBit(int sensorKind, bool alternative);
// The channel (0..9) for a sensor of the kind on a logger of the type; see the .cpp.
int FindChannelForSensor(int channel, uint16_t* maskOut, int typeCode, int sensorKind, bool alternative);

// 1 1200 .. 9 230400 bit/s; any other code 300.
int BaudCodeToRate(int code);

// The image of a logger type in lists, for a connected logger or one not connected.
int LoggerTypeImageIndex(int typeCode, bool connected);

}  // namespace dh
