// Writes the suite's user file, rights files and database list for tests and the demo.
//
//   userfiles FOLDER [DESCRIPTION]
//
// The description (a file, or standard input when none is named) has one item a line;
// '#' starts a comment and '_' in a name or text stands for a space (a password is taken
// as written). Passwords come only from the description, never from the command line.
//   user NAME PASSWORD RIGHTS_NUMBER [ACCESS [VALUE [TEXT1 [TEXT2]]]]
//   olduser NAME PASSWORD RIGHTS_NUMBER        (the earlier record layout)
//   group NAME NUMBER
//   rights MODULE RIGHTS_NUMBER BITS [TEXT]    (BITS: one '0' or '1' per item, item 0 first)
//   dblist TEXT                                (a database list starting with TEXT)
//   logon 0|1                                  (whether the user file asks for a logon; 0 when absent)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/user_rights.h"
#include "tools/userfiles/user_rights_files.h"
#include "platform/paths.h"

using namespace dh;

namespace {

std::string Spaces(std::string s) {
  for (char& c : s)
    if (c == '_') c = ' ';
  return s;
}

struct RightsEntry {
  uint8_t number;
  std::string text;
  std::vector<uint8_t> bits;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: userfiles FOLDER [DESCRIPTION]\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::ifstream file;
  if (argc == 3) {
    file.open(argv[2]);
    if (!file) {
      std::fprintf(stderr, "userfiles: cannot read the description\n");
      return 1;
    }
  }
  std::istream& in = argc == 3 ? static_cast<std::istream&>(file) : std::cin;

  std::vector<UserFileUser> users;
  std::vector<UserFileGroup> groups;
  std::map<int, std::vector<RightsEntry>> rights;
  std::string dblist;
  bool haveDbList = false;
  bool logonRequired = false;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    bool ok = true;
    if (kind == "user" || kind == "olduser") {
      UserFileUser u;
      int number = 0, access = 0;
      ok = bool(words >> u.name >> u.password >> number);
      if (ok && kind == "user") {
        if (words >> access) {
          u.access = uint8_t(access);
          std::string t;
          if (words >> u.value && words >> t) {
            u.text1 = Spaces(t);
            if (words >> t) u.text2 = Spaces(t);
          }
        }
      }
      u.name = Spaces(u.name);
      u.rightsNumber = uint16_t(number);
      u.olderLayout = kind == "olduser";
      if (ok) users.push_back(u);
    } else if (kind == "group") {
      UserFileGroup g;
      int number = 0;
      ok = bool(words >> g.name >> number);
      g.name = Spaces(g.name);
      g.number = uint16_t(number);
      if (ok) groups.push_back(g);
    } else if (kind == "rights") {
      int module = -1, number = -1;
      std::string bits, text;
      ok = bool(words >> module >> number >> bits) && module >= 0 && module < kRightsModules && number >= 0 &&
           number <= 255;
      words >> text;
      if (ok) {
        RightsEntry e{uint8_t(number), Spaces(text), {}};
        for (char c : bits) e.bits.push_back(c == '1' ? 1 : 0);
        rights[module].push_back(e);
      }
    } else if (kind == "logon") {
      int value = -1;
      ok = static_cast<bool>(words >> value) && (value == 0 || value == 1);
      logonRequired = value == 1;
    } else if (kind == "dblist") {
      words >> dblist;
      dblist = Spaces(dblist);
      haveDbList = true;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "userfiles: line %d not understood\n", lineNo);
      return 1;
    }
  }

  int rc = 0;
  if (!users.empty() || !groups.empty()) {
    if (!WriteUserFile(JoinPath(folder, CUserRights::GetPasswordFileName()), users, groups, logonRequired)) {
      std::fprintf(stderr, "userfiles: the user file could not be written\n");
      rc = 1;
    }
  }
  for (const auto& [module, entries] : rights) {
    const std::string path = JoinPath(folder, RightsFileName(module));
    for (const auto& e : entries) {
      if (!WriteRightsBlock(path, e.number, e.text, e.bits)) {
        std::fprintf(stderr, "userfiles: %s could not be written\n", RightsFileName(module).c_str());
        rc = 1;
      }
    }
  }
  if (haveDbList) {
    std::vector<uint8_t> list(dblist.begin(), dblist.end());
    if (!WriteDatabaseList(JoinPath(folder, CUserRights::GetDatabaseListFileName()), list)) {
      std::fprintf(stderr, "userfiles: the database list could not be written\n");
      rc = 1;
    }
  }
  return rc;
}
