// FTP listings from arbitrary bytes, read as MLSD and as LIST: every entry named must be
// a piece of one line, never "." or "..".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ftp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool mlsd : {true, false}) {
    for (const dh::FtpEntry& e : dh::ParseFtpListing(text, mlsd)) {
      if (e.name.empty() || e.name == "." || e.name == ".." || e.name.find('\n') != std::string::npos ||
          text.find(e.name) == std::string::npos || e.size < -1)
        std::abort();
    }
  }
  return 0;
}
