// What the fuzz targets share: one scratch folder for the run, removed at exit; virtual
// time, so that the retrying file opens never really sleep; the input written to a file.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/context.h"

namespace dh::fuzz {

namespace detail {

struct ScratchFolder {
  ScratchFolder() {
    // In memory where the machine has it: most targets write a file or more per input.
    std::error_code ec;
    std::string base = std::filesystem::is_directory("/dev/shm", ec) ? std::string("/dev/shm")
                                                                     : std::filesystem::temp_directory_path().string();
    std::string t = base + "/dhfuzzXXXXXX";
    if (!::mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

struct FuzzContext {
  explicit FuzzContext(const std::string& folder) {
    ctx.programFolder = folder;
    SetCtx(&ctx);
  }
  ~FuzzContext() { SetCtx(nullptr); }
  VirtualContext ctx;
};

}  // namespace detail

// The run's scratch folder, made on first use.
inline const std::string& Folder() {
  static detail::ScratchFolder folder;
  return folder.path;
}

// Installs, on first use, virtual time for the whole run with the scratch folder as
// the program folder.
inline VirtualContext& UseVirtualTime() {
  static detail::FuzzContext context(Folder());
  return context.ctx;
}

// Removes everything in the scratch folder.
inline void ClearFolder() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Folder(), ec)) std::filesystem::remove_all(e.path(), ec);
}

// Writes bytes as the whole of a file; false when it cannot be written.
inline bool WriteFile(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

template <class Bytes>
bool WriteFile(const std::string& path, const Bytes& bytes) {
  return WriteFile(path, bytes.data(), bytes.size());
}

}  // namespace dh::fuzz
