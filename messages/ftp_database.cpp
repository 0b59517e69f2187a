/*
 * Keeps the customers' FTP sites and logger numbers in two in-memory lists and answers which sites
 * a number belongs to and which local folder a site uses. The constructor settles or takes a
 * connection string; LoadSites and then LoadLoggerNumbers open a short-lived ODBC session of their
 * own and append rows through AddSite and AddLoggerNumber. That order matters because a number
 * stores the index of its site, looked up at the moment it is added. For the same reason
 * FreeLoggerNumbers has to run before FreeSites.
 */
#include "messages/ftp_database.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/config.h"
#include "core/language_text.h"
#include "core/number_match.h"
#include "core/textfile.h"
#include "messages/ftp_odbc.h"
#include "platform/context.h"
#include "platform/paths.h"

namespace dh {
namespace {

CFtpDatabase* g_database = nullptr;

// ReadRow passes this limit to Text, which hands back at most 256 bytes, so an over-long host or
// login text still exceeds the limits below and AddSite refuses it instead of storing a shortened
// one.
constexpr size_t kMaxColumnText = 255;
constexpr size_t kMaxHost = 200;
constexpr size_t kMaxShortText = 50;

void ReportLoad(const std::string& text) { Ctx().Report(ReportLevel::Error, "FTP database: " + text); }

// Every column of the current row as text, in column order (some drivers read no other way).
std::vector<std::optional<std::string>> ReadRow(OdbcRows& rows, size_t columns) {
  std::vector<std::optional<std::string>> row;
  for (size_t i = 0; i < columns; ++i) row.push_back(rows.Text(int(i), kMaxColumnText));
  return row;
}

// Leading digits count and the rest is ignored: "12abc" gives 12, while NULL, empty or non-numeric
// text gives 0. A number beyond 64 bits is clamped to the nearest limit, which LoadSites then
// rejects as a field number.
int64_t ToInteger(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  char* end = nullptr;
  const long long v = std::strtoll(text->c_str(), &end, 10);
  return v;
}

// Runs "SELECT * FROM table" and finds the named columns; a missing one is a load error.
std::unique_ptr<OdbcRows> Select(OdbcConnection& db, const std::string& table, const std::vector<std::string>& names,
                                 std::vector<int>& index, size_t& columns) {
  auto rows = db.Query("SELECT * FROM " + table);
  if (!rows) {
    ReportLoad(db.Error());
    return nullptr;
  }
  index.clear();
  columns = 0;
  for (const std::string& n : names) {
    const int i = rows->Column(n);
    if (i < 0) {
      ReportLoad("the table " + table + " has no column [" + n + "]");
      return nullptr;
    }
    index.push_back(i);
    // Ends as the highest needed index plus one: columns found at 1, 4 and 2 give 5, so ReadRow
    // leaves the later ones unread.
    columns = std::max(columns, size_t(i) + 1);
  }
  return rows;
}

}  // namespace

CFtpDatabase* GetFtpDatabase() { return g_database; }
void SetFtpDatabase(CFtpDatabase* database) { g_database = database; }

CFtpDatabase::CFtpDatabase() { RegisterFtpDataSource(Config().GetFtpDatabasePath(), kFtpDataSourceName); }

CFtpDatabase::CFtpDatabase(std::string connectionString) : connection_(std::move(connectionString)) {}

// A known data source wins over the file. Clearing unreachable_ lets the next load try again; on
// failure connection_ stays empty, which makes the loads return without opening anything.
bool CFtpDatabase::RegisterFtpDataSource(const std::string& file, const std::string& name) {
  connection_.clear();
  unreachable_ = false;
  const std::vector<std::string> sources = OdbcDataSourceNames();
  if (std::find(sources.begin(), sources.end(), name) != sources.end()) {
    connection_ = "DSN=" + name;
    return true;
  }
  std::string why;
  if (file.find_first_of(";{}=") != std::string::npos) {
    // Such a path would rewrite the connection string.
    why = "the path " + file + " cannot be handed to the database driver";
  } else if (!FileExists(file)) {
    why = "no data source \"" + name + "\" and no file " + file;
  } else {
    connection_ = "DRIVER={MDBTools};DBQ=" + MapStoredPath(file);
    return true;
  }
  Ctx().Report(ReportLevel::Error, std::string(Txt(788)) + ": Unable to setup ODBC Data Source ( " + why + " )");
  return false;
}

bool CFtpDatabase::OpenForLoad(OdbcConnection& db) {
  if (connection_.empty() || unreachable_) return false;
  if (db.Open(connection_)) return true;
  ReportLoad(db.Error());
  // LoadLoggerNumbers after a failed LoadSites now stops at the first test instead of waiting for
  // a second login timeout.
  unreachable_ = true;
  return false;
}

// Appends to sites_ without clearing it, so a repeated load needs FreeSites first or the rows are
// held twice.
void CFtpDatabase::LoadSites() {
  sitesHeld_ = true;
  OdbcConnection db;
  if (!OpenForLoad(db)) return;
  std::vector<int> c;
  size_t columns = 0;
  // Declared after db and therefore destroyed before it, which frees the statement while its
  // connection still exists.
  auto rows = Select(db, "FTPSites",
                     {"Field Number", "Customer Name", "FTP Site Name", "FTP Folder Name", "Username", "Password",
                      "Is Passive"},
                     c, columns);
  if (!rows) return;
  while (rows->Next()) {
    const auto row = ReadRow(*rows, columns);
    // Text gives nothing both for NULL and for a read error; without this test a half-read row
    // would be stored with empty fields.
    if (rows->Failed()) break;
    FtpSite s;
    const int64_t id = ToInteger(row[size_t(c[0])]);
    s.customer = row[size_t(c[1])].value_or("");
    s.host = row[size_t(c[2])].value_or("");
    s.folder = row[size_t(c[3])].value_or("");
    s.user = row[size_t(c[4])].value_or("");
    s.password = row[size_t(c[5])].value_or("");
    s.passive = uint8_t(ToInteger(row[size_t(c[6])]) & 0xFF);
    // Tested on the 64-bit value, before the narrowing below: 32767 is kept, 40000 is skipped and
    // the loop goes on with the next row.
    if (id < -32768 || id > 32767) {
      ReportLoad("the site " + std::to_string(id) + " (" + s.customer.substr(0, 60) +
                 ") has a field number beyond 32767 and is left out");
      continue;
    }
    s.id = int32_t(id);
    AddSite(std::move(s));
  }
  if (rows->Failed()) ReportLoad(rows->Error());
}

bool CFtpDatabase::AddSite(FtpSite s) {
  sitesHeld_ = true;
  const std::string which = "the site " + std::to_string(s.id) + " (" + s.customer.substr(0, 60) + ")";
  // Texts that would be cut on their way into a site record and a missing host are
  // refused, each with a report.
  if (s.host.empty()) {
    ReportLoad(which + " has no FTP site name and is left out");
    return false;
  }
  if (s.host.size() > kMaxHost || s.folder.size() > kMaxShortText || s.user.size() > kMaxShortText ||
      s.password.size() > kMaxShortText) {
    ReportLoad(which + " has a text longer than a site record holds and is left out");
    return false;
  }
  // Comes after the refusals, so a site that is left out gets no folder.
  CreateSiteFolder(s.host, s.folder);
  sites_.push_back(std::move(s));
  return true;
}

// Links to the first site whose customer name is exactly equal. A number without a site is still
// stored, with site -1, and sites added later are not linked to it.
void CFtpDatabase::AddLoggerNumber(const std::string& number, const std::string& customer) {
  numbersHeld_ = true;
  FtpLoggerNumber n;
  n.number = number;
  for (size_t i = 0; i < sites_.size(); ++i)
    if (sites_[i].customer == customer) {
      n.site = int(i);
      break;
    }
  numbers_.push_back(std::move(n));
}

void CFtpDatabase::LoadLoggerNumbers() {
  // Set even when the open fails, so FreeSites refuses until FreeLoggerNumbers has been called.
  numbersHeld_ = true;
  OdbcConnection db;
  if (!OpenForLoad(db)) return;
  std::vector<int> c;
  size_t columns = 0;
  auto rows = Select(db, "LoggerTable", {"Telephone Number", "Customer Name"}, c, columns);
  if (!rows) return;
  while (rows->Next()) {
    const auto row = ReadRow(*rows, columns);
    if (rows->Failed()) break;
    AddLoggerNumber(row[size_t(c[0])].value_or(""), row[size_t(c[1])].value_or(""));
  }
  if (rows->Failed()) ReportLoad(rows->Error());
}

// Leaves the port alone: FindSiteById sets it afterwards, FindSiteByNumber keeps what the caller's
// record had.
void CFtpDatabase::CopySite(const FtpSite& from, FtpSiteRecord& to) const {
  to.SetHost(from.host);
  to.SetFolder(from.folder);
  to.SetUser(from.user);
  to.SetPassword(from.password);
  to.SetPassive(from.passive);
}

// The returned row is the cursor for the next call. With matches in rows 2 and 5, null yields row
// 2, passing that resumes at 3 and yields row 5, and passing that yields null. Adding or freeing
// numbers invalidates the cursor.
const FtpLoggerNumber* CFtpDatabase::FindSiteByNumber(const FtpLoggerNumber* afterRow, const std::string& number,
                                                      FtpSiteRecord& site) const {
  size_t i = 0;
  if (afterRow) {
    if (afterRow < numbers_.data() || afterRow >= numbers_.data() + numbers_.size()) return nullptr;
    i = size_t(afterRow - numbers_.data()) + 1;
  }
  for (; i < numbers_.size(); ++i) {
    const FtpLoggerNumber& n = numbers_[i];
    if (n.site < 0 || !NumbersMatch(n.number, number)) continue;
    CopySite(sites_[size_t(n.site)], site);
    return &n;
  }
  return nullptr;
}

bool CFtpDatabase::FindSiteById(int id, FtpSiteRecord& site) const {
  for (const FtpSite& s : sites_)
    if (s.id == id) {
      CopySite(s, site);
      site.SetPort(21);
      return true;
    }
  return false;
}

std::string CFtpDatabase::GetSiteFolder(const std::string& host, const std::string& remoteFolder) const {
  return FtpSiteFolder(host, remoteFolder).value_or("");
}

std::vector<size_t> CFtpDatabase::SitesOfSiteFolder(const std::string& folder) const {
  std::vector<size_t> out;
  // Sites that cannot make a folder also give an empty text, so an empty argument would match
  // them.
  if (folder.empty()) return out;
  // Without regard to case, as paths are matched on the disk.
  for (size_t i = 0; i < sites_.size(); ++i)
    if (::strcasecmp(GetSiteFolder(sites_[i].host, sites_[i].folder).c_str(), folder.c_str()) == 0) out.push_back(i);
  return out;
}

std::string CFtpDatabase::GetUploadFolder(const FtpSiteRecord& site) const {
  return GetUploadFolder(site.Host(), site.Folder(), site.User());
}

// When users "a" and "b" share a folder, both get one of their own and neither keeps the plain
// one. Folders are compared as made, so the remote folders "in/data" and "in_data" of one host
// count as shared.
std::string CFtpDatabase::GetUploadFolder(const std::string& host, const std::string& remoteFolder,
                                          const std::string& user) const {
  const std::string folder = GetSiteFolder(host, remoteFolder);
  for (size_t i : SitesOfSiteFolder(folder))
    if (sites_[i].user != user) return FtpSiteFolderForUser(host, remoteFolder, user).value_or("");
  return folder;
}

bool CFtpDatabase::CreateSiteFolder(const std::string& host, const std::string& remoteFolder) const {
  std::string folder = GetSiteFolder(host, remoteFolder);
  return !folder.empty() && CreatePath(folder) == 0;
}

void CFtpDatabase::FreeLoggerNumbers() {
  numbers_.clear();
  numbersHeld_ = false;
}

bool CFtpDatabase::FreeSites() {
  if (numbersHeld_) return false;
  sites_.clear();
  sitesHeld_ = false;
  return true;
}

}  // namespace dh
