// The folders message files wait in carry no login in their names, each configured address
// and user name has one of its own, and files that waited in a folder named an earlier way
// (login and all, without everything before the last '@', or with a digest of the password)
// are moved into the folder named now, as judged at the first start and recorded; folders of
// waiting files no address sends are said.
#include "messages/login_named_folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "messages/data_server_post.h"
#include "messages/ftp_database.h"
#include "messages/ftp_site_record.h"
#include "tests/messages/ftp_server_fixture.h"
#include "platform/address_folder_name.h"
#include "platform/paths.h"
#include "tests/messages/sms_test_env.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

class LoginNamedFolders : public test::SmsStoreEnv {
 protected:
  static std::map<std::string, std::string> Files(const std::string& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.is_regular_file()) out[e.path().filename().string()] = test::ReadFileBytes(e.path().string());
    return out;
  }
  // Every name under the program folder, folders and files.
  std::string AllNames() const {
    std::string names;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) names += e.path().string() + "\n";
    return names;
  }
  static void Put(const std::string& folder, const std::map<std::string, std::string>& files) {
    fs::create_directories(folder);
    for (const auto& [name, bytes] : files) test::WriteFileBytes(folder + "/" + name, bytes);
  }
  // Every file under the program folder, by its path from there, with its bytes.
  std::map<std::string, std::string> AllFiles() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file()) out[fs::relative(e.path(), dir_.path()).string()] = test::ReadFileBytes(e.path().string());
    return out;
  }
  void SetServer(int slot, const std::string& address) {
    config_.GetRecord().SetText(cfg::kServers + cfg::kServerRecordSize * size_t(slot), 201, address);
  }
  std::string Said() const {
    std::string said;
    for (const auto& [level, text] : ctx_.reports) said += text + "\n";
    return said;
  }
  // A file system that keeps no hard links.
  static int RefusedLink(const char*, const char*) {
    errno = EPERM;
    return -1;
  }
};

using Map = std::map<std::string, std::string>;

TEST_F(LoginNamedFolders, NoFolderNameCarriesThePassword) {
  const std::string program = fs::absolute(dir_.path()).string();
  const char* addresses[] = {
      "https://user:secret@data.example/api", "https://user:1234/secret@data.example/api",
      "https://user:se#cret@data.example/api", "user:secret/2024@data.example", "user:se?cret@data.example",
      "user:a://secret@data.example",
  };
  for (const char* a : addresses) {
    SCOPED_TRACE(a);
    const std::string server = GetServerExportFolder(a);
    EXPECT_EQ(server.find("secret"), std::string::npos) << server;
    EXPECT_NE(server.find("data_example"), std::string::npos) << server;
    EXPECT_FALSE(ServerExportFolderNamedWithLogin(a).empty());
    const std::string site = GetFtpSiteFolder(a, "in");
    EXPECT_EQ(site.find("secret"), std::string::npos) << site;
    EXPECT_TRUE(FtpSiteFolderNamedWithLogin(a, "in"));
  }
  EXPECT_EQ(GetServerExportFolder("https://user:secret@data.example/api"), dir_ / ("https___data_example_api-" + ShortDigest("user")));
  EXPECT_EQ(GetFtpSiteFolder("ftpuser:secret@ftp.example", "in/box"), program + "/ftp_example-" + ShortDigest("ftpuser") + "/in_box");
  // Without a login the names are what they always were, and there is nothing to move.
  EXPECT_EQ(GetServerExportFolder("https://Data.Example/api"), dir_ / "https___Data_Example_api");
  EXPECT_EQ(ServerExportFolderNamedWithLogin("https://Data.Example/api"), "");
  EXPECT_FALSE(FtpSiteFolderNamedWithLogin("ftp.example", "in"));
}

// The move as it goes with links and where they are refused (a share without them, FAT):
// there a copy, synced, takes each name, and no copy is left half made.
class LoginNamedFoldersMove : public LoginNamedFolders, public ::testing::WithParamInterface<bool> {
 protected:
  LoginNamedFoldersMove() {
    if (GetParam()) SetMoveLinkForTesting(RefusedLink);
  }
  ~LoginNamedFoldersMove() override { SetMoveLinkForTesting(nullptr); }
};
INSTANTIATE_TEST_SUITE_P(Links, LoginNamedFoldersMove, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Refused" : "Made"; });

TEST_P(LoginNamedFoldersMove, WaitingFilesMoveIntoTheFolderNamedNow) {
  const std::string server = "https://user:secret@data.example/api";
  config_.GetRecord().SetText(cfg::kServers + cfg::kServerRecordSize * 2, 201, server);
  test::SetPortFtpSite(config_.GetRecord(), 3, 21, "in", "ftpuser:secret@ftp.example");
  CFtpDatabase db("");
  ASSERT_TRUE(db.AddSite({12, "Acme", "dbuser:1234/secret@ftp.db.example", "drop", "u", "p", 1}));

  const std::string oldServer = ServerExportFolderNamedWithLogin(server);
  const std::string newServer = GetServerExportFolder(server);
  Put(oldServer, {{"PUMP190510123456.txt", "**DATA**PUMP one"}, {"PUMP190510123457.txt", "**DATA**PUMP two"},
                  {".message.Ab12Cd", "half a temporary file"}});
  // A move cut short after its link: the file stands in both folders already. And a name
  // that another file took in the new folder meanwhile.
  Put(newServer, {{"PUMP190510123457.txt", "**DATA**PUMP two"}, {"TANK190510123456.txt", "**DATA**TANK new"}});
  Put(oldServer, {{"TANK190510123456.txt", "**DATA**TANK old"}});
  const std::string oldSite = *FtpSiteFolderNamedWithLogin("ftpuser:secret@ftp.example", "in");
  Put(oldSite, {{"PUMP190510123456.txt", "**ALARM**PUMP site"}});
  const std::string oldDbSite = *FtpSiteFolderNamedWithLogin("dbuser:1234/secret@ftp.db.example", "drop");
  Put(oldDbSite, {{"190510123456_000001.sms", "records"}});

  MoveFilesFromEarlierNamedFolders(&db);

  using Map = std::map<std::string, std::string>;
  EXPECT_EQ(Files(newServer), (Map{{"PUMP190510123456.txt", "**DATA**PUMP one"},
                                   {"PUMP190510123457.txt", "**DATA**PUMP two"},
                                   {"TANK190510123456.txt", "**DATA**TANK new"},
                                   {"TANK190510123456-1.txt", "**DATA**TANK old"},
                                   {".message.Ab12Cd", "half a temporary file"}}));
  EXPECT_EQ(Files(GetFtpSiteFolder("ftpuser:secret@ftp.example", "in")),
            (Map{{"PUMP190510123456.txt", "**ALARM**PUMP site"}}));
  EXPECT_EQ(Files(db.GetSiteFolder("dbuser:1234/secret@ftp.db.example", "drop")),
            (Map{{"190510123456_000001.sms", "records"}}));
  // A hidden file moves too, so no name holds the password any more.
  EXPECT_FALSE(fs::exists(oldServer));
  EXPECT_FALSE(fs::exists(oldSite));
  EXPECT_FALSE(fs::exists(oldDbSite));
  EXPECT_FALSE(fs::exists(fs::path(oldDbSite).parent_path()));
  EXPECT_EQ(AllNames().find("secret"), std::string::npos) << AllNames();
  EXPECT_EQ(AllNames().find(".moving."), std::string::npos) << AllNames();
  EXPECT_TRUE(ctx_.reports.empty());

  // A second start finds nothing to move.
  MoveFilesFromEarlierNamedFolders(&db);
  EXPECT_EQ(Files(newServer).size(), 5u);
  EXPECT_TRUE(ctx_.reports.empty());
}

TEST_F(LoginNamedFolders, FilesStayWhereTheyAreWhenTheNewFolderCannotBeMade) {
  const std::string server = "https://user:secret@data.example/api";
  config_.GetRecord().SetText(cfg::kServers + cfg::kServerRecordSize * 2, 201, server);
  const std::string oldServer = ServerExportFolderNamedWithLogin(server);
  Put(oldServer, {{"PUMP190510123456.txt", "**DATA**PUMP one"}});
  test::WriteFileBytes(GetServerExportFolder(server), "a file where the folder would be");

  MoveFilesFromEarlierNamedFolders(nullptr);

  EXPECT_EQ(Files(oldServer).size(), 1u);
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_EQ(ctx_.reports[0].second.find("secret"), std::string::npos) << ctx_.reports[0].second;
  EXPECT_NE(ctx_.reports[0].second.find("https://data.example/api"), std::string::npos) << ctx_.reports[0].second;

  // Once the folder can be made, the next start moves them.
  fs::remove(GetServerExportFolder(server));
  MoveFilesFromEarlierNamedFolders(nullptr);
  EXPECT_EQ(Files(GetServerExportFolder(server)).size(), 1u);
  EXPECT_FALSE(fs::exists(oldServer));
}

// A login-named folder that still holds something once its files are moved (a folder of its
// own, or a host's folder with the folder of a remote folder no site names now) stays, and is
// said once, by the address it stands for: its name holds the password.
TEST_F(LoginNamedFolders, AFolderThatCannotBeRemovedIsReportedOnceWithoutItsName) {
  const std::string server = "https://user:secret@data.example/api";
  config_.GetRecord().SetText(cfg::kServers + cfg::kServerRecordSize * 2, 201, server);
  const std::string host = "ftpuser:secret@ftp.example";
  test::SetPortFtpSite(config_.GetRecord(), 3, 21, "in", host);
  const std::string oldServer = ServerExportFolderNamedWithLogin(server);
  Put(oldServer, {{"PUMP190510123456.txt", "**DATA**PUMP one"}, {".hidden", "h"}});
  Put(oldServer + "/kept", {{"PUMP190510123457.txt", "**DATA**PUMP two"}});
  const std::string oldSite = *FtpSiteFolderNamedWithLogin(host, "in");
  Put(oldSite, {{".message.Ab12Cd", "half"}});
  const std::string oldGone = *FtpSiteFolderNamedWithLogin(host, "gone");
  Put(oldGone, {{"PUMP190510123458.txt", "**ALARM**PUMP gone"}});

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ctx_.reports.clear();
    MoveFilesFromEarlierNamedFolders(nullptr);

    using Map = std::map<std::string, std::string>;
    EXPECT_EQ(Files(GetServerExportFolder(server)), (Map{{"PUMP190510123456.txt", "**DATA**PUMP one"}, {".hidden", "h"}}));
    EXPECT_EQ(Files(GetFtpSiteFolder(host, "in")), (Map{{".message.Ab12Cd", "half"}}));
    EXPECT_TRUE(Files(oldServer).empty());
    EXPECT_FALSE(fs::exists(oldSite));
    EXPECT_TRUE(fs::exists(oldGone));
    ASSERT_EQ(ctx_.reports.size(), 2u);
    std::string said;
    for (const auto& [level, text] : ctx_.reports) {
      EXPECT_EQ(text.find("secret"), std::string::npos) << text;
      EXPECT_EQ(text.find("ftpuser"), std::string::npos) << text;
      said += text + "\n";
    }
    EXPECT_NE(said.find("for https://data.example/api "), std::string::npos) << said;
    EXPECT_NE(said.find("for ftp.example "), std::string::npos) << said;
  }
}

// The name that left out everything before the last '@' gave one folder to addresses that
// differ only there; each has its own now, and one address's files follow it.
TEST_F(LoginNamedFolders, FilesOfOneAddressFollowItFromTheFolderNamedToTheLastAt) {
  const std::string server = "https://data.example/in?to=ops@site.example";
  config_.GetRecord().SetText(cfg::kServers + cfg::kServerRecordSize * 1, 201, server);
  const std::string host = "user:12/x@ftp.example";
  test::SetPortFtpSite(config_.GetRecord(), 4, 21, "in", host);
  const std::string oldServer = ServerExportFolderNamed("https___site_example");
  const std::string oldSite = *FtpSiteFolderNamed("ftp_example", "in");
  ASSERT_NE(oldServer, GetServerExportFolder(server));
  ASSERT_NE(oldSite, GetFtpSiteFolder(host, "in"));
  Put(oldServer, {{"PUMP190510123456.txt", "**DATA**PUMP one"}});
  Put(oldSite, {{"PUMP190510123457.txt", "**ALARM**PUMP site"}});

  using Map = std::map<std::string, std::string>;
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    MoveFilesFromEarlierNamedFolders(nullptr);
    EXPECT_EQ(Files(GetServerExportFolder(server)), (Map{{"PUMP190510123456.txt", "**DATA**PUMP one"}}));
    EXPECT_EQ(Files(GetFtpSiteFolder(host, "in")), (Map{{"PUMP190510123457.txt", "**ALARM**PUMP site"}}));
    EXPECT_FALSE(fs::exists(oldServer));
    EXPECT_FALSE(fs::exists(fs::path(oldSite).parent_path()));
    EXPECT_TRUE(ctx_.reports.empty());
  }
}

// Two addresses that differ only before their last '@', and a third that never had one, all
// had one folder; nothing tells whose each file in it is. They are set aside, unsent, once:
// what the third address writes into its folder afterwards stays its own.
TEST_F(LoginNamedFolders, FilesOfAFolderSeveralAddressesSharedAreSetAsideOnce) {
  const std::string a = "https://a.example/in?to=ops@site.example";
  const std::string b = "https://b.example/in?to=ops@site.example";
  const std::string plain = "https://site.example";
  for (const auto& [slot, address] : {std::pair{0, a}, {1, b}, {5, plain}})
    config_.GetRecord().SetText(cfg::kServers + cfg::kServerRecordSize * size_t(slot), 201, address);
  const std::string shared = GetServerExportFolder(plain);
  ASSERT_EQ(shared, ServerExportFolderNamed("https___site_example"));
  Put(shared, {{"PUMP190510123456.txt", "**DATA**PUMP one"}, {"TANK190510123456.txt", "**DATA**TANK one"}});

  MoveFilesFromEarlierNamedFolders(nullptr);

  using Map = std::map<std::string, std::string>;
  for (const std::string& address : {a, b, plain}) EXPECT_TRUE(Files(GetServerExportFolder(address)).empty()) << address;
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(dir_ / "unsorted-messages")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(Files(aside[0].string()),
            (Map{{"PUMP190510123456.txt", "**DATA**PUMP one"}, {"TANK190510123456.txt", "**DATA**TANK one"}}));
  ASSERT_EQ(ctx_.reports.size(), 1u);
  const std::string said = ctx_.reports[0].second;
  EXPECT_NE(said.find(aside[0].filename().string()), std::string::npos) << said;
  for (const std::string& address : {a, b, plain}) EXPECT_NE(said.find(GetServerExportFolder(address)), std::string::npos) << said;

  // The plain address's own files from now on are not taken from it at the next start.
  Put(shared, {{"PUMP190511000000.txt", "**DATA**PUMP two"}});
  ctx_.reports.clear();
  MoveFilesFromEarlierNamedFolders(nullptr);
  EXPECT_EQ(Files(shared), (Map{{"PUMP190511000000.txt", "**DATA**PUMP two"}}));
  EXPECT_EQ(Files(aside[0].string()).size(), 2u);
  EXPECT_TRUE(ctx_.reports.empty());
}

// An FTP host's folder shared the same way, where nobody's folder is the shared one now; the
// set-aside cut short (its folder cannot be made) leaves every file where it was, says so
// and is done at the next start.
TEST_F(LoginNamedFolders, ASetAsideThatCannotBeDoneIsTriedAgain) {
  test::SetPortFtpSite(config_.GetRecord(), 2, 21, "in", "alice:12/x@ftp.example");
  test::SetPortFtpSite(config_.GetRecord(), 3, 21, "in", "bob:34/y@ftp.example");
  const std::string shared = *FtpSiteFolderNamed("ftp_example", "in");
  Put(shared, {{"PUMP190510123456.txt", "**ALARM**PUMP site"}});
  test::WriteFileBytes(dir_ / "unsorted-messages", "a file where the folder would be");

  MoveFilesFromEarlierNamedFolders(nullptr);
  EXPECT_EQ(Files(shared).size(), 1u);
  ASSERT_EQ(ctx_.reports.size(), 1u);
  EXPECT_EQ(ctx_.reports[0].second.find("12/x"), std::string::npos) << ctx_.reports[0].second;

  fs::remove(dir_ / "unsorted-messages");
  ctx_.reports.clear();
  MoveFilesFromEarlierNamedFolders(nullptr);
  EXPECT_FALSE(fs::exists(fs::path(shared).parent_path()));
  EXPECT_EQ(ctx_.reports.size(), 1u);
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "unsorted-messages")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_TRUE(Files(GetFtpSiteFolder("alice:12/x@ftp.example", "in")).empty());
  EXPECT_TRUE(Files(GetFtpSiteFolder("bob:34/y@ftp.example", "in")).empty());
}

// Two logins on one address each have a folder; the one folder they had under the name
// without the login holds files nothing tells apart: set aside once.
TEST_F(LoginNamedFolders, TwoLoginsOnOneAddressHaveTwoFolders) {
  const std::string alice = "https://alice:pw1@data.example/api", bob = "https://bob:pw2@data.example/api";
  SetServer(0, alice);
  SetServer(1, bob);
  ASSERT_NE(GetServerExportFolder(alice), GetServerExportFolder(bob));
  const std::string shared = ServerExportFolderNamed("https___data_example_api");
  Put(shared, {{"PUMP190510123456.txt", "**DATA**PUMP one"}});

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ctx_.reports.clear();
    MoveFilesFromEarlierNamedFolders(nullptr);
    EXPECT_TRUE(Files(GetServerExportFolder(alice)).empty());
    EXPECT_TRUE(Files(GetServerExportFolder(bob)).empty());
    EXPECT_FALSE(fs::exists(shared));
    EXPECT_EQ(Files(dir_ / ("unsorted-messages/" + ShortDigest("https___data_example_api"))),
              (Map{{"PUMP190510123456.txt", "**DATA**PUMP one"}}));
    EXPECT_EQ(ctx_.reports.size(), start == 0 ? 1u : 0u) << Said();
    EXPECT_EQ(Said().find("pw"), std::string::npos) << Said();
  }
}

// What is judged at the first start stands: an address configured later whose earlier name
// is another address's folder takes nothing from it, sets nothing of it aside, and is told
// of nothing.
TEST_F(LoginNamedFolders, AnAddressAddedLaterSetsNothingAside) {
  const std::string plain = "https://data.example/api";
  SetServer(0, plain);
  test::SetPortFtpSite(config_.GetRecord(), 1, 21, "in", "ftp.example");
  MoveFilesFromEarlierNamedFolders(nullptr);
  const Map serverFiles{{"PUMP190510123456.txt", "**DATA**PUMP one"}};
  const Map siteFiles{{"PUMP190510123457.txt", "**ALARM**PUMP site"}};
  Put(GetServerExportFolder(plain), serverFiles);
  Put(GetFtpSiteFolder("ftp.example", "in"), siteFiles);

  // A login on the same address and host, and an address with an '@' of its query whose
  // earlier name was the plain address's.
  SetServer(1, "https://alice:pw@data.example/api");
  SetServer(2, "https://other.example/in?to=ops@data.example/api");
  test::SetPortFtpSite(config_.GetRecord(), 3, 21, "in", "alice:pw@ftp.example");
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    MoveFilesFromEarlierNamedFolders(nullptr);
    EXPECT_EQ(Files(GetServerExportFolder(plain)), serverFiles);
    EXPECT_EQ(Files(GetFtpSiteFolder("ftp.example", "in")), siteFiles);
    EXPECT_FALSE(fs::exists(dir_ / "unsorted-messages"));
    EXPECT_TRUE(ctx_.reports.empty()) << Said();
  }
}

// An address's folder named by the version before with a digest of its password: files move
// from it while the password is the same; a folder of a password since changed, or of an
// address no longer configured, is said with its count of files, never with a password.
TEST_F(LoginNamedFolders, FilesNoAddressSendsAreSaid) {
  const std::string server = "https://alice:Qz7/Kw9@site.example/api";
  SetServer(0, server);
  const std::string before = ServerExportFolderNamed(AddressFolderNameWithPasswordDigest(server));
  ASSERT_FALSE(AddressFolderNameWithPasswordDigest(server).empty());
  Put(before, {{"PUMP190510123456.txt", "**DATA**PUMP one"}});
  const std::string oldPassword = ServerExportFolderNamed(AddressFolderNameWithPasswordDigest("https://alice:Vj3/Tn5@site.example/api"));
  Put(oldPassword, {{"PUMP190510123457.txt", "a"}, {"TANK190510123457-1.txt", "b"}, {"notes.txt", "not a message file"}});
  // Named with the login, as long ago, and another password than the one configured now.
  const std::string site = "ftpuser:Hx4Pm6@ftp.example";
  test::SetPortFtpSite(config_.GetRecord(), 1, 21, "in", site);
  const std::string oldLogin = *FtpSiteFolderNamedWithLogin("ftpuser:Wy5Nc7@ftp.example", "in");
  Put(oldLogin, {{"190510123456_000001.sms", "records"}});
  const std::string removed = ServerExportFolderNamed("https___gone_example");
  Put(removed, {{"PUMP190510123458.txt", "c"}});
  // The program's own folders and folders without message files are no one's concern here.
  Put(dir_ / "ftp_gprs_dnld_02", {{"PUMP190510123459.txt", "d"}});
  Put(dir_ / "help", {{"index.txt", "e"}});

  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    ctx_.reports.clear();
    MoveFilesFromEarlierNamedFolders(nullptr);
    EXPECT_EQ(Files(GetServerExportFolder(server)), (Map{{"PUMP190510123456.txt", "**DATA**PUMP one"}}));
    EXPECT_FALSE(fs::exists(before));
    const std::string said = Said();
    EXPECT_EQ(ctx_.reports.size(), 3u) << said;
    EXPECT_NE(said.find("In the folder " + oldPassword + ", 2 message files wait"), std::string::npos) << said;
    EXPECT_NE(said.find("In the folder " + removed + ", 1 message file waits"), std::string::npos) << said;
    EXPECT_NE(said.find("login written into ftp.example and another password"), std::string::npos) << said;
    for (const char* secret : {"Qz7", "Kw9", "Vj3", "Tn5", "Hx4", "Pm6", "Wy5", "Nc7", "ftpuser_"})
      EXPECT_EQ(said.find(secret), std::string::npos) << secret;
  }
}

// The data folder's own folders hold files named as message files are: the SMS log of a
// sender and its store in the archive. However the data folder is spelled, nothing of it is
// said or taken for an address's earlier folder (a host once named as it is, as paths are
// matched without regard to case); a folder left by an address no longer configured still is
// said.
TEST_F(LoginNamedFolders, NothingOfTheDataFolderIsSaidOrTaken) {
  struct Case {
    const char* name;
    std::string dataFolder;
    std::string host;  // of a site with no remote folder; empty: none
  };
  const std::string program = fs::absolute(dir_.path()).string();
  const Case cases[] = {
      {"as made", program + "/DATA", ""},
      {"in another case, with a slash at its end", program + "/data/", ""},
      {"a host's earlier name", program + "/DATA", "alice:pw@data"},
  };
  const Map archive{{"+447700900505.txt", "the sender's log"}, {"+447700900505.sms", "its messages"}};
  const Map data{{"loggers.idx", "the logger database"}};
  const std::string removed = ServerExportFolderNamed("https___gone_example");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    config_.GetRecord().SetText(cfg::kDataFolder, cfg::kDataFolderWidth, c.dataFolder);
    test::SetPortFtpSite(config_.GetRecord(), 1, 21, "", c.host);
    Put(program + "/DATA", data);
    Put(program + "/DATA/smsarchive", archive);
    Put(removed, {{"PUMP190510123458.txt", "c"}});
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      ctx_.reports.clear();
      MoveFilesFromEarlierNamedFolders(nullptr);
      EXPECT_EQ(Files(program + "/DATA"), data);
      EXPECT_EQ(Files(program + "/DATA/smsarchive"), archive);
      EXPECT_EQ(ctx_.reports.size(), 1u) << Said();
      EXPECT_NE(Said().find("In the folder " + removed + ", 1 message file waits"), std::string::npos) << Said();
    }
  }
}

// The folders the ports read: the import folder the configuration gives a port, and the
// inboxes of its FTP downloads. A file waiting there is the port's to take at its next run:
// however the folder is spelled or reached, and wherever it lies, nothing of it is said,
// moved or removed at a start, not even where its name is one a host's folder had earlier;
// a folder left by an address no longer configured still is said.
TEST_F(LoginNamedFolders, NothingOfAPortsFolderIsSaidOrTaken) {
  struct Case {
    const char* name;
    std::string import;  // the import folder configured for the port; empty: none
    std::string folder;  // the folder the files wait in
    std::string link;    // a link to that folder; empty: none
    std::string host;    // of a site with no remote folder; empty: none
  };
  const test::TempDir elsewhere;
  const std::string program = fs::absolute(dir_.path()).string();
  const std::string imports = program + "/gprs_import";
  const Case cases[] = {
      {"an import folder as configured", imports, imports, "", ""},
      {"an import folder in another case, with a slash at its end", program + "/GPRS_Import/", imports, "", ""},
      {"an import folder configured through a symlink", program + "/import_link", imports, program + "/import_link", ""},
      {"an import folder elsewhere, reached through a symlink in the program folder", elsewhere / "import", elsewhere / "import",
       imports, ""},
      {"an import folder named as a host's folder was earlier", program + "/ftp_example", program + "/ftp_example", "",
       "alice:pw@ftp.example"},
      {"an FTP download folder", "", program + "/ftp_gprs_dnld_03", "", ""},
      {"an FTP download folder reached through a symlink", "", program + "/ftp_gprs_dnld_03", program + "/gprs_inbox", ""},
  };
  constexpr int kSlot = 4;
  ConfigRecord& r = config_.GetRecord();
  r.SetU8(cfg::kPortTable + 3 * kSlot, 1);
  r.SetU8(cfg::kPortTable + 3 * kSlot + 2, 21);
  const Map waiting{{"PUMP190510123456.txt", "**DATA**PUMP one"}, {"TANK190510123457.txt", "**DATA**TANK two"}};
  const std::string removed = ServerExportFolderNamed("https___gone_example");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& folder : {dir_.path(), elsewhere.path()})
      for (const auto& e : fs::directory_iterator(folder)) fs::remove_all(e.path());
    r.SetText(FieldPos(124) + 456 * kSlot, 456, c.import);
    test::SetPortFtpSite(r, 1, 21, "", c.host);
    Put(c.folder, waiting);
    if (!c.link.empty()) fs::create_directory_symlink(c.folder, c.link);
    Put(removed, {{"PUMP190510123458.txt", "c"}});
    // Nothing anywhere in the program folder but what was put there (and the record of moves).
    Map all{{"https___gone_example/PUMP190510123458.txt", "c"}};
    if (c.folder.rfind(program + "/", 0) == 0)
      for (const auto& [name, bytes] : waiting) all[c.folder.substr(program.size() + 1) + "/" + name] = bytes;
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      ctx_.reports.clear();
      MoveFilesFromEarlierNamedFolders(nullptr);
      EXPECT_EQ(Files(c.folder), waiting);
      Map found = AllFiles();
      found.erase("earlier-message-folders.txt");
      EXPECT_EQ(found, all);
      EXPECT_EQ(ctx_.reports.size(), 1u) << Said();
      EXPECT_NE(Said().find("In the folder " + removed + ", 1 message file waits"), std::string::npos) << Said();
    }
  }
}

// A folder that is an address's own now and that several addresses shared before: where its
// set-aside waits for a later start, what the address wrote into it meanwhile stays its own.
TEST_F(LoginNamedFolders, ASetAsideTriedAgainTakesOnlyTheFilesJudged) {
  const std::string plain = "https://data.example/api";
  SetServer(0, plain);
  SetServer(1, "https://alice:pw1@data.example/api");
  const std::string shared = GetServerExportFolder(plain);
  Put(shared, {{"PUMP190510123456.txt", "before"}});
  test::WriteFileBytes(dir_ / "unsorted-messages", "a file where the folder would be");
  MoveFilesFromEarlierNamedFolders(nullptr);
  EXPECT_EQ(ctx_.reports.size(), 1u) << Said();

  Put(shared, {{"PUMP190511000000.txt", "the plain address's own"}});
  fs::remove(dir_ / "unsorted-messages");
  MoveFilesFromEarlierNamedFolders(nullptr);
  EXPECT_EQ(Files(shared), (Map{{"PUMP190511000000.txt", "the plain address's own"}}));
  EXPECT_EQ(Files(dir_ / ("unsorted-messages/" + ShortDigest("https___data_example_api"))), (Map{{"PUMP190510123456.txt", "before"}}));
}

// A start ended (as a kill ends it) before any one change the move makes on the disk, with
// links and where they are refused: the next start ends with every file where an uncut move
// puts it, once, and no copy half made.
TEST_P(LoginNamedFoldersMove, AMoveEndedAtAnyChangeFinishesAtTheNextStart) {
  const std::string alice = "https://alice:pw1@data.example/api", bob = "https://bob:pw2@data.example/api";
  const std::string carol = "https://carol:pw3@other.example/api";
  SetServer(0, alice);
  SetServer(1, bob);
  SetServer(2, carol);
  const auto lay = [&] {
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    Put(ServerExportFolderNamed("https___data_example_api"), {{"PUMP190510123456.txt", "shared one"}, {"PUMP190510123457.txt", "shared two"}});
    Put(ServerExportFolderNamedWithLogin(carol), {{"PUMP190510123456.txt", "carol one"}, {"TANK190510123456.txt", "carol old"}});
    Put(GetServerExportFolder(carol), {{"TANK190510123456.txt", "carol new"}});
  };
  lay();
  MoveFilesFromEarlierNamedFolders(nullptr);
  const Map whole = AllFiles();
  ASSERT_EQ(whole.size(), 6u);  // the record, two set aside, three of carol's

  struct Ended {};
  for (int at = 0;; ++at) {
    SCOPED_TRACE(at);
    lay();
    int steps = 0;
    SetEarlierFolderMoveStepForTesting([&] {
      if (steps++ == at) throw Ended{};
    });
    bool ended = false;
    try {
      MoveFilesFromEarlierNamedFolders(nullptr);
    } catch (const Ended&) {
      ended = true;
    }
    SetEarlierFolderMoveStepForTesting(nullptr);
    if (!ended) break;
    MoveFilesFromEarlierNamedFolders(nullptr);
    EXPECT_EQ(AllFiles(), whole);
    ASSERT_LT(at, 200);
  }
}

}  // namespace
}  // namespace dh
