// The long name kept in two fixed texts of a record: 20 characters at byte 201 and the
// next 30 at byte 325. FTP site records keep their remote folder there the same way.
#pragma once

#include <cstdint>
#include <string>

#include "core/config.h"

namespace dh {

// Zero-fills both texts (21 and 31 bytes), then stores the first 20 characters and, only
// when the text is longer, the next 30. The record must hold at least 356 bytes.
inline void SetLoggerFullName(uint8_t* record, const std::string& text) { SetFtpFolderName(record, text); }
// The two texts joined.
inline std::string GetLoggerFullName(const uint8_t* record) { return GetFtpFolderName(record); }

}  // namespace dh
