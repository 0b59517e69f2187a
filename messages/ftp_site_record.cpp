/*
 * Reads and writes the fixed-width fields of an FTP site record and derives the local folders that
 * belong to a site. The folder functions differ only in how they name the site's folder;
 * FtpSiteFolderNamed then builds the path below the program folder or gives nothing. The per-port
 * readers cut their part out of the configuration by slot number and return an empty result for a
 * slot out of range.
 */
#include "messages/ftp_site_record.h"

#include <filesystem>

#include "platform/address_folder_name.h"
#include "platform/bytes.h"
#include "platform/paths.h"
#include "platform/shown_address.h"

namespace dh {
namespace {

// Distance between the per-port entries of configuration field 124: slot 2 starts at byte 912.
constexpr size_t kImportRecordSize = 456;

// Zeroes the whole field first so that nothing of a longer old text remains, then copies at most
// width - 1 bytes to keep a final NUL: width 8 stores "abcdefghij" as "abcdefg". The width must be
// at least 1.
void PutText(uint8_t* at, size_t width, const std::string& text) {
  std::fill(at, at + width, 0);
  const size_t n = std::min(text.size(), width - 1);
  std::copy(text.begin(), text.begin() + n, at);
}

}  // namespace

// The caller must supply at least kSize readable bytes; they are copied, so the source may go away
// afterwards.
FtpSiteRecord FtpSiteRecord::FromBytes(const uint8_t* bytes) {
  FtpSiteRecord r;
  std::copy(bytes, bytes + kSize, r.bytes_.begin());
  return r;
}

FtpSiteRecord FtpSiteRecord::ForPort(const ConfigRecord& config, int slot) {
  if (slot < 0 || slot >= cfg::kPortSlots) return {};
  return FromBytes(config.data() + cfg::kFtpSites + cfg::kFtpSiteSize * size_t(slot));
}

std::string FtpSiteRecord::Host() const { return FieldText(bytes_.data() + kHost, kHostWidth); }
void FtpSiteRecord::SetHost(const std::string& host) { PutText(bytes_.data() + kHost, kHostWidth, host); }
std::string FtpSiteRecord::User() const { return FieldText(bytes_.data() + kUser, kUserWidth); }
void FtpSiteRecord::SetUser(const std::string& user) { PutText(bytes_.data() + kUser, kUserWidth, user); }
std::string FtpSiteRecord::Password() const { return FieldText(bytes_.data() + kPassword, kPasswordWidth); }
void FtpSiteRecord::SetPassword(const std::string& password) {
  PutText(bytes_.data() + kPassword, kPasswordWidth, password);
}
int32_t FtpSiteRecord::Port() const { return GetI32(bytes_.data() + kPort); }
void FtpSiteRecord::SetPort(int32_t port) { PutI32(bytes_.data() + kPort, port); }

std::optional<std::string> FtpSiteFolderNamed(const std::string& site, const std::string& remoteFolder) {
  if (site.empty()) return std::nullopt;
  std::string folder = remoteFolder;
  // Turns a remote path into a single folder name: "/data/in" becomes "_data_in" and "../x"
  // becomes ".._x". Only a bare "." or ".." can then still act as a path step, and those are
  // refused next.
  for (char& c : folder)
    if (c == '/' || c == '\\') c = '_';
  if (folder == "." || folder == "..") return std::nullopt;
  std::error_code ec;
  const std::string program = std::filesystem::absolute(MapStoredPath(Config().GetProgramFolder()), ec).lexically_normal().string();
  if (ec) return std::nullopt;
  std::string base = program;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::string path = JoinPath(base, site);
  if (!folder.empty()) path = JoinPath(path, folder);
  // The site name is joined as given, so this refuses a result that leaves the program folder.
  if (!PathIsUnder(path, base)) return std::nullopt;
  return path;
}

std::optional<std::string> FtpSiteFolder(const std::string& host, const std::string& remoteFolder) {
  if (host.empty()) return std::nullopt;
  return FtpSiteFolderNamed(AddressFolderName(host), remoteFolder);
}

std::optional<std::string> FtpSiteFolderForUser(const std::string& host, const std::string& remoteFolder,
                                                const std::string& user) {
  if (host.empty()) return std::nullopt;
  // The digest separates the accounts of one host without showing the user name in the path.
  return FtpSiteFolderNamed(AddressFolderName(host) + "-" + ShortDigest(user), remoteFolder);
}

std::optional<std::string> FtpSiteFolderNamedWithLogin(const std::string& host, const std::string& remoteFolder) {
  // Only a host text that carries user information, and so changes when it is removed, gets a
  // folder here.
  if (host.empty() || WithoutUserInfo(host) == host) return std::nullopt;
  return FtpSiteFolderNamed(FolderNameCharacters(host), remoteFolder);
}

std::string ImportFolderForPort(const ConfigRecord& config, int slot) {
  if (slot < 0 || slot >= cfg::kPortSlots) return {};
  const uint8_t* field = config.Field(124);
  if (!field) return {};
  return FieldText(field + kImportRecordSize * size_t(slot), kImportRecordSize);
}

}  // namespace dh
