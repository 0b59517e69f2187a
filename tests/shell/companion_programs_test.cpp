#include "shell/companion_programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "core/user_rights.h"
#include "tests/shell/shell_test_util.h"

namespace dh {
namespace {

namespace fs = std::filesystem;

// The argument probe installed in the program folder under a table row's name; it writes
// what it was given into probe.out.
class CompanionProgramTest : public test::ShellTest {
 protected:
  CompanionProgramTest() : out_("ARGV_PROBE_OUT", Path("probe.out").c_str()) {}

  void Install(const std::string& relative) {
    const fs::path target = fs::path(dir_.path()) / relative;
    fs::create_directories(target.parent_path());
    fs::copy_file(DH_TOOLS_DIR "/argv_probe", target, fs::copy_options::overwrite_existing);
  }
  // The probe's lines of one kind, once it has run (at most 5 s).
  std::vector<std::string> Probe(const std::string& kind) {
    std::vector<std::string> values;
    for (int i = 0; i < 500 && ::access(Path("probe.out").c_str(), F_OK) != 0; ++i) ::usleep(10000);
    std::istringstream in(test::ReadFileBytes(Path("probe.out")));
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, kind.size() + 1, kind + "\t") == 0) values.push_back(line.substr(kind.size() + 1));
    return values;
  }
  test::ScopedEnv out_;
};

TEST_F(CompanionProgramTest, StartsTheProgramInItsFolderWithItsPathAloneWhenNoUserIsLoggedOn) {
  Install("dataview");  // found without ".exe"
  CUserRights nobody;
  ASSERT_EQ(FindCompanionProgram(137, true, &nobody), 1);
  const std::string path = Path("dataview");
  EXPECT_EQ(Probe("arg"), std::vector<std::string>{path});
  EXPECT_EQ(Probe("cwd"), std::vector<std::string>{dir_.path()});
  for (const std::string& e : Probe("env")) EXPECT_NE(e.rfind(kLogonPasswordVariable, 0), 0u) << e;
}

TEST_F(CompanionProgramTest, TheUserGoesOnTheCommandLineAndThePasswordOnlyIntoTheEnvironment) {
  Install("Maps/mapview.exe");
  CUserRights rights;
  rights.SetName("ann b'c");
  rights.SetPassword("p w;$x");
  ASSERT_EQ(FindCompanionProgram(781, true, &rights), 1);
  const std::string path = Path("Maps/mapview.exe");
  const std::vector<std::string> expected = {path, "username=ann b'c"};
  EXPECT_EQ(Probe("arg"), expected);
  EXPECT_EQ(Probe("cmdline"), expected);
  EXPECT_EQ(Probe("cwd"), std::vector<std::string>{Path("Maps")});
  const std::vector<std::string> env = Probe("env");
  EXPECT_NE(std::find(env.begin(), env.end(), std::string(kLogonPasswordVariable) + "=p w;$x"), env.end());

  // The started program takes the password from there and drops it from its environment.
  ::setenv(kLogonPasswordVariable, "p w;$x", 1);
  std::string name, password;
  char arg0[] = "mapview.exe", arg1[] = "username=ann b'c";
  char* argv[] = {arg0, arg1};
  CUserRights started;
  started.ParseCommandLine(argv, 2, &name, &password);
  EXPECT_EQ(name, "ann b'c");
  EXPECT_EQ(password, "p w;$x");
  EXPECT_EQ(::getenv(kLogonPasswordVariable), nullptr);
}

TEST_F(CompanionProgramTest, AMissingOrNonExecutableProgramIsNotFoundAndNothingStarts) {
  std::ofstream(Path("loggercfg.exe")) << "not a program";  // no execute bit
  ::mkdir(Path("zonecfg.exe").c_str(), 0755);                // a folder of that name
  for (int key : {136, 146, 591, 12345}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(FindCompanionProgram(key, false, nullptr), 0);
    EXPECT_EQ(FindCompanionProgram(key, true, nullptr), 0);
  }
  ::usleep(50000);
  EXPECT_NE(::access(Path("probe.out").c_str(), F_OK), 0);
  // A name that would climb out of the folder is never looked for.
  Install("escape");
  EXPECT_EQ(LaunchCompanionProgram("../escape", "Maps", false, nullptr), 0);
  EXPECT_EQ(LaunchCompanionProgram("escape", "", false, nullptr), 1);
}

TEST_F(CompanionProgramTest, EveryStartMenuKeyHasARow) {
  for (int key : kStartMenuKeys) {
    int rows = 0;
    for (const CompanionProgram& p : kCompanionPrograms) rows += p.key == key;
    EXPECT_GE(rows, 1) << key;
  }
}

}  // namespace
}  // namespace dh
