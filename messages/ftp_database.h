// The FTP database: the customers' FTP sites and their loggers' telephone numbers, read
// once at start-up from the database file in the data folder and held for the whole run.
// It tells which sites a received message goes to, and names a site by its field number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "messages/ftp_site_record.h"

namespace dh {

class OdbcConnection;

constexpr const char kFtpDataSourceName[] = "Selvor FTP Database";

struct FtpSite {
  int32_t id = 0;
  std::string customer;
  std::string host;
  std::string folder;
  std::string user;
  std::string password;
  uint8_t passive = 0;
};

struct FtpLoggerNumber {
  std::string number;
  int site = -1;  // index into the site list; -1 when the customer has no site
};

class CFtpDatabase {
 public:
  // Finds how to reach the database (RegisterFtpDataSource of the configured file).
  CFtpDatabase();
  // The database behind a connection string (tests).
  explicit CFtpDatabase(std::string connectionString);

  // Settles the connection: the named data source when the driver manager knows it, else
  // the read-only MDB driver on the file. false, with a report, when neither is there.
  bool RegisterFtpDataSource(const std::string& file, const std::string& name);
  void LoadSites();
  void LoadLoggerNumbers();
  // One row of each table as the loads append it: a site that a site record could not hold
  // (no host, a text it would cut, a field number an error record cannot carry) is left
  // out with a report. The site folder is made.
  bool AddSite(FtpSite site);
  void AddLoggerNumber(const std::string& number, const std::string& customer);

  // The next row after afterRow (from the first when null) whose number matches; fills
  // host, folder, user, password and passive flag of its site. Null when there is none.
  const FtpLoggerNumber* FindSiteByNumber(const FtpLoggerNumber* afterRow, const std::string& number,
                                          FtpSiteRecord& site) const;
  const FtpLoggerNumber* FindFirstSiteByNumber(const std::string& number, FtpSiteRecord& site) const {
    return FindSiteByNumber(nullptr, number, site);
  }
  // The site with that field number, port 21.
  bool FindSiteById(int id, FtpSiteRecord& site) const;
  // The local folder of a site; empty when the host or folder cannot make one.
  std::string GetSiteFolder(const std::string& host, const std::string& remoteFolder) const;
  bool CreateSiteFolder(const std::string& host, const std::string& remoteFolder) const;
  // The local folder a site's received messages wait in for their upload: the folder of its
  // host and remote folder, unless another site has that folder with another user name:
  // then one of its own (FtpSiteFolderForUser), so that no account is sent another's
  // messages. Empty when there is none.
  std::string GetUploadFolder(const FtpSiteRecord& site) const;
  std::string GetUploadFolder(const std::string& host, const std::string& remoteFolder, const std::string& user) const;
  // The sites (indexes into Sites()) whose host and remote folder make that folder.
  std::vector<size_t> SitesOfSiteFolder(const std::string& folder) const;

  void FreeLoggerNumbers();
  // Refused (false) while the logger numbers, which point at the sites, are still held.
  bool FreeSites();

  const std::vector<FtpSite>& Sites() const { return sites_; }
  const std::vector<FtpLoggerNumber>& LoggerNumbers() const { return numbers_; }
  const std::string& ConnectionString() const { return connection_; }

 private:
  void CopySite(const FtpSite& from, FtpSiteRecord& to) const;
  // Opens the database for a load; an unreachable database is reported once and not tried again.
  bool OpenForLoad(OdbcConnection& db);

  std::string connection_;
  std::vector<FtpSite> sites_;
  std::vector<FtpLoggerNumber> numbers_;
  bool unreachable_ = false;  // reported once, at the first load
  bool sitesHeld_ = false;
  bool numbersHeld_ = false;
};

// The application's database while one is loaded (an enabled port of type 16); null otherwise.
CFtpDatabase* GetFtpDatabase();
void SetFtpDatabase(CFtpDatabase* database);  // not owned

}  // namespace dh
