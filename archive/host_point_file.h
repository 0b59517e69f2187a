// Host point files: one logger channel described as an analogue input point of the
// utility's host system, optionally followed by a series of values. The host polls the
// export folder for them, so a file appears whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace dh {

constexpr int kHostPointInterval = 900;

struct HostPointValues {
  const std::vector<float>* values = nullptr;      // none: no value lines
  const std::vector<uint16_t>* statuses = nullptr;  // bits 0 and 1 mark a sample without value
  bool useStatus = false;
  size_t firstIndex = 0;
  size_t count = 0;
};

// 1 when the file was written, 0 when it was not. record may be null (no PowerWindow and
// HostPoll lines).
int WriteHostPointFile(const std::string& path, char signalStatus, const HostPointValues& values, int64_t startTime,
                       int64_t intervalSeconds, const std::string& siteName, const std::string& deviceNumber,
                       bool unitFlag, int pointNumber, const std::string* description, const std::string* assetReference,
                       const ByteRecord* record);

// The file's text (CR LF line ends), for the writer above. setup is the logger's setup
// record when the record's type keeps power windows (null otherwise).
std::string BuildHostPointText(char signalStatus, const HostPointValues& values, int64_t startTime,
                               int64_t intervalSeconds, const std::string& siteName, const std::string& deviceNumber,
                               bool unitFlag, int pointNumber, const std::string* description,
                               const std::string* assetReference, const ByteRecord* record, const ByteRecord* setup);

// Logger types whose setup file holds power windows.
bool TypeHasPowerWindows(int typeCode);

}  // namespace dh
