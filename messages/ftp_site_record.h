// The 376-byte description of one FTP site, as the configuration keeps one per port slot
// and the FTP database fills one on request, and the local folder of a site.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/config.h"

namespace dh {

class FtpSiteRecord {
 public:
  static constexpr size_t kSize = 376;
  static constexpr size_t kHost = 0, kHostWidth = 201;
  static constexpr size_t kUser = 222, kUserWidth = 51;
  static constexpr size_t kPassword = 273, kPasswordWidth = 51;
  static constexpr size_t kPassive = 324;
  static constexpr size_t kPort = 356;
  // The remote folder: 20 characters at byte 201, the next 30 at byte 325.
  static constexpr size_t kFolderMax = 50;

  FtpSiteRecord() = default;
  static FtpSiteRecord FromBytes(const uint8_t* bytes);
  // The site of a port slot in the configuration (field 105).
  static FtpSiteRecord ForPort(const ConfigRecord& config, int slot);

  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }

  std::string Host() const;
  void SetHost(const std::string& host);  // at most 200 characters kept
  std::string Folder() const { return GetFtpFolderName(bytes_.data()); }
  void SetFolder(const std::string& folder) { SetFtpFolderName(bytes_.data(), folder); }
  std::string User() const;
  void SetUser(const std::string& user);  // at most 50
  std::string Password() const;
  void SetPassword(const std::string& password);  // at most 50
  bool Passive() const { return bytes_[kPassive] != 0; }
  void SetPassive(uint8_t passive) { bytes_[kPassive] = passive; }
  int32_t Port() const;
  void SetPort(int32_t port);

 private:
  std::array<uint8_t, kSize> bytes_{};
};

// The local folder of a site: the program folder, then the host's folder name
// (AddressFolderName: one per host and user name, whatever the password, no login in it),
// then the remote folder with '/' and '\' as '_'. Nothing when the host is empty or the
// folder would not lie under the program folder.
std::optional<std::string> FtpSiteFolder(const std::string& host, const std::string& remoteFolder);
// The same with the host's part of the name given: the folders earlier names stood for.
std::optional<std::string> FtpSiteFolderNamed(const std::string& site, const std::string& remoteFolder);
// The folder the site's files waited in while its name was made from the host as written,
// login and all; nothing when the host carries no login (the name is the same).
std::optional<std::string> FtpSiteFolderNamedWithLogin(const std::string& host, const std::string& remoteFolder);
// The folder of a site whose host and remote folder another site with another user name has
// too: the host's folder name with '-' and a digest of the user name added (one per user
// name, no login in it), then the remote folder as above.
std::optional<std::string> FtpSiteFolderForUser(const std::string& host, const std::string& remoteFolder,
                                                const std::string& user);

// The import folder of a port slot: the text at the start of its 456-byte record (field 124).
std::string ImportFolderForPort(const ConfigRecord& config, int slot);

}  // namespace dh
