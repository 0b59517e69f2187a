// The logger's compression of its samples for a download: each sample becomes a signed
// byte step from the one before, or a marker and the value itself where the step is too
// large; then every run of three or more equal bytes is cut to three copies and a count.
// The two bytes the step stage keeps for itself (the marker 0x60 and the escape '0') go
// as '0' followed by the byte + 16 wherever they are data.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/sim_logger/sim_logger.h"

namespace dh::simlog {

// The steps of one series of 16-bit samples, starting with the first value in full.
Bytes EncodeSteps(const std::vector<uint16_t>& samples);
// Runs of three or more equal bytes as three copies and a count (0 to 255) of the rest.
Bytes EncodeRuns(const Bytes& steps);
// Both stages: the bytes a series of samples goes out as.
inline Bytes EncodeSeries(const std::vector<uint16_t>& samples) { return EncodeRuns(EncodeSteps(samples)); }

}  // namespace dh::simlog
