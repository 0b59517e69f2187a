// The FTP database read through unixODBC from an SQLite file with the same tables and
// bracketed columns, the data source named in a private odbc.ini.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>

#include "core/config.h"
#include "messages/ftp_database.h"
#include "platform/context.h"
#include "platform/paths.h"
#include "shell/event_log.h"
#include "shell/startup.h"
#include "tests/test_util.h"

namespace dh {
namespace {

using test::TempDir;

// Every column the loader asks for, in plain order. MissingColumnIsALoadError leaves some out and
// ColumnsByNameAndRowsThatCannotBeUsed shuffles them, so those two write their own FTPSites table.
const char kSites[] =
    "CREATE TABLE FTPSites ([Field Number] INTEGER, [Customer Name] TEXT, [FTP Site Name] TEXT,"
    " [FTP Folder Name] TEXT, [Username] TEXT, [Password] TEXT, [Is Passive] INTEGER);";
const char kLoggers[] =
    "CREATE TABLE LoggerTable ([Field Number] INTEGER, [Telephone Number] TEXT, [Customer Name] TEXT,"
    " [Serial Number] TEXT, [Logger Model Type] TEXT, [Date of Manufacture] DATE,"
    " [Date of Last Battery Change] DATE);";

// The driver manager's files for the whole test program: the SQLite driver and the data
// source, whose database file each test writes afresh.
class OdbcFiles {
 public:
  // Built on first use, before a test connects, because the driver manager finds both the driver
  // and the data source through the environment variables set here and in UseDataSource.
  OdbcFiles() {
    test::WriteFileBytes(dir_ / "odbcinst.ini",
                         "[SQLite3]\nDescription=SQLite3 ODBC Driver\nDriver=libsqlite3odbc.so\n"
                         "Setup=libsqlite3odbc.so\nUsageCount=1\nDontDLClose=1\n");
    // NoCreat=1 keeps the driver from creating a missing database file, which
    // MissingDatabaseLetsStartUpGoOn checks after each failed load.
    test::WriteFileBytes(dir_ / "user.ini", std::string("[") + kFtpDataSourceName +
                                                "]\nDriver=SQLite3\nDatabase=" + Database() + "\nNoCreat=1\n");
    test::WriteFileBytes(dir_ / "empty.ini", "");
    ::setenv("ODBCSYSINI", dir_.path().c_str(), 1);
    // Kept mapped for the life of the program, so that what the driver keeps for good is
    // told by its name (and passed over) when the leak check runs at exit.
    ::dlopen("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", RTLD_NOW | RTLD_NODELETE);
    ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  }
  std::string Database() const { return dir_ / "ftp.db"; }
  // Switches the whole process, so each test must choose its state. With false, ODBCINI names an
  // empty file and the data source is unknown. setenv copies the text, so the temporary path may
  // go afterwards.
  void UseDataSource(bool on) { ::setenv("ODBCINI", (on ? dir_ / "user.ini" : dir_ / "empty.ini").c_str(), 1); }

 private:
  TempDir dir_;
};

// The static object lives until the program exits, so the paths in the environment stay good from
// one test to the next.
OdbcFiles& Odbc() {
  static OdbcFiles files;
  return files;
}

class FtpDatabaseTest : public ::testing::Test {
 protected:
  FtpDatabaseTest() : scope_(ctx_), config_(program_.path()) {
    ctx_.programFolder = program_.path();
    // How many trailing digits of two telephone numbers must agree; SitesForASender varies it.
    config_.GetRecord().SetU8(FieldPos(55), 9);
    SetConfig(&config_);
    Odbc().UseDataSource(true);
    // All tests share one database path. Removing the file keeps one test's rows out of the next
    // and gives the tests without a database their starting state.
    std::filesystem::remove(Odbc().Database());
  }
  // The global pointer must not outlive config_, which goes with the fixture.
  ~FtpDatabaseTest() override { SetConfig(nullptr); }

  // The SQL goes to the shell inside double quotes, so its text values need single quotes, and a
  // double quote, dollar sign or backtick in it would be taken by the shell. A failed ASSERT_TRUE
  // leaves this helper only, not the calling test.
  void MakeDatabase(const std::string& sql) {
    test::RunCommand("sqlite3 '" + Odbc().Database() + "' \"" + sql + "\"");
    ASSERT_TRUE(PathExists(Odbc().Database()));
  }
  std::unique_ptr<CFtpDatabase> Load() {
    auto db = std::make_unique<CFtpDatabase>();
    db->LoadSites();
    db->LoadLoggerNumbers();
    return db;
  }
  // Collects "host/folder" for each match in the order found; an empty folder leaves the slash at
  // the end, as in "ftp.beta/".
  std::vector<std::string> HostsFor(const CFtpDatabase& db, const std::string& number) {
    std::vector<std::string> hosts;
    FtpSiteRecord site;
    // The returned row is the cursor: passing it back resumes the search after it, and null ends
    // the walk. Each hit refills site.
    for (auto* row = db.FindFirstSiteByNumber(number, site); row; row = db.FindSiteByNumber(row, number, site))
      hosts.push_back(site.Host() + "/" + site.Folder());
    return hosts;
  }

  // The order matters: scope_ is built from ctx_ and config_ from program_, so both must be
  // declared ahead of them.
  TempDir program_;
  VirtualContext ctx_;
  ScopedContext scope_;
  CConfig config_;
};

TEST_F(FtpDatabaseTest, SitesForASender) {
  MakeDatabase(std::string(kSites) + kLoggers +
               "INSERT INTO FTPSites VALUES (1,'Acme','ftp.acme','in','ua','pa',1);"
               "INSERT INTO FTPSites VALUES (2,'Beta','ftp.beta','','ub','pb',0);"
               "INSERT INTO FTPSites VALUES (3,'Acme','ftp.acme.two','x','u3','p3',0);"
               "INSERT INTO LoggerTable ([Field Number],[Telephone Number],[Customer Name]) VALUES"
               " (1,'0123456789','Acme'), (2,'999123456789','Beta'), (3,'0777','Nobody'), (4,'0555','Beta');");
  auto db = Load();
  ASSERT_EQ(db->Sites().size(), 3u);
  EXPECT_TRUE(ctx_.reports.empty());
  // With 9 digits, "+44123456789" is cut to 123456789, as are the loggers 0123456789 and
  // 999123456789, so Acme and Beta both match. Acme has two sites, 1 and 3, yet only the first is
  // listed for its logger.
  struct Case {
    int digits;
    const char* sender;
    std::vector<std::string> hosts;
  } cases[] = {
      {9, "+44123456789", {"ftp.acme/in", "ftp.beta/"}},  // both end in the same nine digits
      {9, "0123456789", {"ftp.acme/in", "ftp.beta/"}},
      {9, "0777", {}},                                    // the customer has no site
      {9, "555", {}},                                     // shorter: compared whole
      {9, "0555", {"ftp.beta/"}},
      {0, "+44123456789", {}},                            // 0 digits: whole numbers
      {0, "0123456789", {"ftp.acme/in"}},
      {-3, "123456789", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " with " + std::to_string(c.digits));
    // The setting is one byte, so -3 is stored as 253. The sender 123456789 then finds nothing,
    // though with 9 it would match two loggers.
    config_.GetRecord().SetU8(FieldPos(55), uint8_t(c.digits));
    EXPECT_EQ(HostsFor(*db, c.sender), c.hosts);
  }
  FtpSiteRecord site;
  ASSERT_TRUE(db->FindSiteById(3, site));
  EXPECT_EQ(site.Host(), "ftp.acme.two");
  EXPECT_EQ(site.User(), "u3");
  EXPECT_EQ(site.Password(), "p3");
  // The table has no port column, so a site from the database gets the standard FTP port.
  EXPECT_EQ(site.Port(), 21);
  // 4 is a field number in LoggerTable only; the search goes by the sites' own numbers.
  EXPECT_FALSE(db->FindSiteById(4, site));
  // The sites' folders are made at load.
  EXPECT_TRUE(IsFolder(program_ / "ftp_acme/in"));
  EXPECT_TRUE(IsFolder(program_ / "ftp_beta"));
  // Sites cannot be freed while logger numbers are loaded: the call returns false and keeps all
  // three. Once the numbers are freed it succeeds.
  EXPECT_FALSE(db->FreeSites());
  EXPECT_EQ(db->Sites().size(), 3u);
  db->FreeLoggerNumbers();
  EXPECT_TRUE(db->FreeSites());
}

TEST_F(FtpDatabaseTest, ColumnsByNameAndRowsThatCannotBeUsed) {
  // Columns in another order, and rows a site record could not hold.
  MakeDatabase(
      "CREATE TABLE FTPSites ([Password] TEXT, [Is Passive] INTEGER, [FTP Folder Name] TEXT, [Username] TEXT,"
      " [FTP Site Name] TEXT, [Customer Name] TEXT, [Field Number] INTEGER, [Extra] TEXT);" +
      std::string(kLoggers) +
      "INSERT INTO FTPSites VALUES ('pw',257,'out','user','ftp.one','One',7,'z');"
      "INSERT INTO FTPSites VALUES ('pw',0,'out','user',NULL,'Two',8,'z');"
      "INSERT INTO FTPSites VALUES ('pw',0,'" + std::string(51, 'f') + "','user','ftp.three','Three',9,'z');"
      "INSERT INTO FTPSites VALUES ('pw',0,'out','user','ftp.four','Four',40000,'z');"
      "INSERT INTO FTPSites VALUES (NULL,NULL,NULL,NULL,'ftp.five',NULL,NULL,NULL);");
  auto db = Load();
  // Five rows go in and two stay, numbers 7 and the one of NULLs; the other three each leave a
  // report.
  ASSERT_EQ(db->Sites().size(), 2u);
  const FtpSite& s = db->Sites()[0];
  EXPECT_EQ(s.id, 7);
  EXPECT_EQ(s.customer, "One");
  EXPECT_EQ(s.host, "ftp.one");
  EXPECT_EQ(s.folder, "out");
  EXPECT_EQ(s.user, "user");
  EXPECT_EQ(s.password, "pw");
  // 257 is 0x101, so 1 is left.
  EXPECT_EQ(s.passive, 1);  // the low byte
  // NULL is refused only as the host. Elsewhere it reads as an empty text or 0.
  const FtpSite& nulls = db->Sites()[1];
  EXPECT_EQ(nulls.host, "ftp.five");
  EXPECT_EQ(nulls.id, 0);
  EXPECT_EQ(nulls.password, "");
  EXPECT_EQ(ctx_.reports.size(), 3u);  // the empty host, the long folder, the big field number
}

TEST_F(FtpDatabaseTest, MissingColumnIsALoadError) {
  MakeDatabase("CREATE TABLE FTPSites ([Field Number] INTEGER, [FTP Site Name] TEXT);" + std::string(kLoggers) +
               "INSERT INTO FTPSites VALUES (1,'ftp.one');");
  auto db = Load();
  EXPECT_TRUE(db->Sites().empty());
  ASSERT_FALSE(ctx_.reports.empty());
  // Customer Name is the first column of kSites that this table lacks, and the report must name
  // it.
  EXPECT_NE(ctx_.reports[0].second.find("Customer Name"), std::string::npos);
}

TEST_F(FtpDatabaseTest, MissingDatabaseLetsStartUpGoOn) {
  // These two bytes set up a port of type 16, without which LoadFtpDatabaseForPorts returns null,
  // as the last check shows.
  config_.GetRecord().SetU8(cfg::kPortTable + 3 * 2, 1);
  config_.GetRecord().SetU8(cfg::kPortTable + 3 * 2 + 2, 16);
  CEventLog log(program_.path(), "SITE");
  SetEventLog(&log);
  for (bool dataSource : {true, false}) {
    SCOPED_TRACE(dataSource ? "data source without its file" : "neither data source nor file");
    Odbc().UseDataSource(dataSource);
    ctx_.reports.clear();
    auto db = LoadFtpDatabaseForPorts(config_);
    ASSERT_TRUE(db);
    // The loader also publishes the database globally while the caller owns it; FreeFtpDatabase
    // clears that pointer.
    EXPECT_EQ(GetFtpDatabase(), db.get());
    EXPECT_TRUE(db->Sites().empty());
    EXPECT_TRUE(db->LoggerNumbers().empty());
    // Said in the event log, never in a box that would hold an unattended start.
    EXPECT_TRUE(ctx_.reports.empty());
    EXPECT_FALSE(PathExists(Odbc().Database()));
    FreeFtpDatabase(db);
    EXPECT_EQ(GetFtpDatabase(), nullptr);
  }
  EXPECT_NE(test::ReadFileBytes(log.Path()).find("Unable to setup ODBC Data Source"), std::string::npos)
      << log.Path() << ": " << test::ReadFileBytes(log.Path());
  // log is a local, so the global pointer is cleared before it goes.
  SetEventLog(nullptr);
  // Without a port of type 16 there is no database at all.
  config_.GetRecord().SetU8(cfg::kPortTable + 3 * 2 + 2, 9);
  EXPECT_FALSE(LoadFtpDatabaseForPorts(config_));
}

TEST_F(FtpDatabaseTest, SiteFolders) {
  const std::string program = std::filesystem::absolute(program_.path()).string();
  CFtpDatabase db("");
  // In the host, dots and slashes become '_', so ".." turns into a harmless "__". In the folder
  // only slashes and backslashes do, so "../x" becomes the single name ".._x", while a bare "." or
  // ".." would still step out of the site's folder and is refused.
  struct Case {
    const char* host;
    const char* folder;
    std::string expected;  // empty: refused
  } cases[] = {
      {"A.B/C", "in/out", program + "/A_B_C/in_out"},
      {"ftp.example", "", program + "/ftp_example"},
      {"ftp.example", "..", ""},
      {"ftp.example", ".", ""},
      {"ftp.example", "..\\x", program + "/ftp_example/.._x"},
      {"ftp.example", "../x", program + "/ftp_example/.._x"},
      {"..", "x", program + "/__/x"},
      {"", "x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " " + c.folder);
    EXPECT_EQ(db.GetSiteFolder(c.host, c.folder), c.expected);
  }
}

TEST(FtpDatabaseMdb, RealMdbFileOpensReadOnly) {
  const char* mdb = ::getenv("DH_TEST_MDB");
  if (!mdb || !*mdb) GTEST_SKIP() << "DH_TEST_MDB names no .mdb file";
  // Starts without the SQLite entry of the same name, so the data source comes from the
  // registration below.
  Odbc().UseDataSource(false);
  VirtualContext ctx;
  ScopedContext scope(ctx);
  CFtpDatabase db("");
  ASSERT_TRUE(db.RegisterFtpDataSource(mdb, kFtpDataSourceName));
  db.LoadSites();
  db.LoadLoggerNumbers();
  EXPECT_FALSE(db.Sites().empty());
  // Each refused row or load error counts as a failure.
  for (const auto& r : ctx.reports) ADD_FAILURE() << r.second;
}

}  // namespace
}  // namespace dh
