// Word files and "default.lan" from arbitrary bytes: the loader must refuse or load them
// without reading past what the files hold.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/language_text.h"
#include "platform/bytes.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dh::fuzz::UseVirtualTime();
  const std::string& dir = dh::fuzz::Folder();

  // The first byte chooses. Bit 0: the next 206 bytes are "default.lan" (its check word
  // made right so that the extension reaches the path; bit 1 names the extension "fz"),
  // and the word file is written as the "fz" translation too.
  std::string lan = dir + "/default.lan";
  unlink(lan.c_str());
  unlink((dir + "/words.fz").c_str());
  const uint8_t flags = size > 0 ? data[0] : 0;
  if (size > 0) {
    ++data;
    --size;
  }
  if ((flags & 1) && size >= dh::kLanguageFileSize) {
    uint8_t record[dh::kLanguageFileSize];
    std::copy(data, data + dh::kLanguageFileSize, record);
    if (flags & 2) std::copy_n("fz\0\0", 4, record + 200);
    dh::PutU16(record + 204, dh::LanguageFileSum(record));
    dh::fuzz::WriteFile(lan, record, sizeof record);
    data += dh::kLanguageFileSize;
    size -= dh::kLanguageFileSize;
  }
  // Bit 2: the bytes follow a good header, so that the entries themselves are fuzzed
  // rather than the signature and check word that guard them.
  std::vector<uint8_t> file(data, data + size);
  if (flags & 4) {
    std::vector<uint8_t> header(dh::kWordFileHeaderSize, 0);
    std::copy_n(dh::kWordFileSignature, sizeof dh::kWordFileSignature, header.begin());
    dh::PutU16(&header[300], dh::WordFileHeaderSum(header.data()));
    file.insert(file.begin(), header.begin(), header.end());
  }
  dh::fuzz::WriteFile(dir + "/words.eng", file);
  if (flags & 1) dh::fuzz::WriteFile(dir + "/words.fz", file);

  dh::CLanguageText table(dir.c_str());
  table.programFileFolder = dir;
  table.Load({{"words", 0, 40}});
  int result = table.LoadWordFile(dir.c_str(), "words", 3, 20);
  if (result != dh::kWordLoaded && result != dh::kWordNoLanguage && result != dh::kWordFailed) std::abort();
  for (int n = -1; n <= table.Count(); ++n) {
    volatile size_t sink = std::string(table.GetText(n)).size() + table.GetTextString(n).size();
    (void)sink;
  }
  return 0;
}
