// A scratch folder for one benchmark, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace dh::bench {

class Folder {
 public:
  Folder() {
    std::string t = (std::filesystem::temp_directory_path() / "dhbenchXXXXXX").string();
    if (::mkdtemp(t.data())) path_ = t;
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace dh::bench
