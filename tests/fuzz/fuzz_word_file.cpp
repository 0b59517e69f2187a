// Word files and "default.lan" from arbitrary bytes: the loader must refuse or load them
// without reading past what the files hold.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/language_text.h"
#include "platform/bytes.h"
#include "platform/context.h"

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/fuzz_word_fileXXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    return std::string(made);
  }();
  return folder;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static dh::VirtualContext ctx;
  static dh::ScopedContext scoped(ctx);
  const std::string& dir = Folder();
  ctx.programFolder = dir;

  // An odd first byte: the next 206 bytes are "default.lan" (with its check word made
  // right so that the extension reaches the path; bit 1 names the extension "fz"), and
  // the rest is both the English file and the "fz" translation.
  std::string lan = dir + "/default.lan";
  unlink(lan.c_str());
  unlink((dir + "/words.fz").c_str());
  if (size > 0 && (data[0] & 1) && size >= 1 + dh::kLanguageFileSize) {
    uint8_t record[dh::kLanguageFileSize];
    std::copy(data + 1, data + 1 + dh::kLanguageFileSize, record);
    if (data[0] & 2) std::copy_n("fz\0\0", 4, record + 200);
    dh::PutU16(record + 204, dh::LanguageFileSum(record));
    WriteFile(lan, record, sizeof record);
    data += 1 + dh::kLanguageFileSize;
    size -= 1 + dh::kLanguageFileSize;
    WriteFile(dir + "/words.fz", data, size);
  }
  WriteFile(dir + "/words.eng", data, size);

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
