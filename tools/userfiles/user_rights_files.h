// Builders of the user file, the rights files and the database list, in the forms that
// CUserRights reads. Only this tool and the tests write these files; the program only
// reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/user_rights.h"

namespace dh {

struct UserFileUser {
  std::string name;
  std::string text1;
  std::string text2;
  std::string password;
  uint8_t access = 0;
  int32_t value = 0;
  uint16_t rightsNumber = 0;
  bool olderLayout = false;  // the record form of earlier suite versions
};

struct UserFileGroup {
  std::string name;
  uint16_t number = 0;
};

// One 206-byte record; the password is stored scrambled.
UserRecord BuildUserRecord(const UserFileUser& user);
GroupRecord BuildGroupRecord(const UserFileGroup& group);
// The header (signature, zero-padded to 54 bytes; the word at byte 50 is 1 when a logon is
// required) and the records in the order given.
std::vector<uint8_t> BuildUserFile(const std::vector<UserFileUser>& users, const std::vector<UserFileGroup>& groups,
                                   bool logonRequired = false);
bool WriteUserFile(const std::string& path, const std::vector<UserFileUser>& users,
                   const std::vector<UserFileGroup>& groups, bool logonRequired = false);

// Adds or replaces the 1,200-byte rights block of a rights number in a rights file.
// rights[i] is item i. 1 written, 0 not.
int WriteRightsBlock(const std::string& path, uint8_t rightsNumber, const std::string& text,
                     const std::vector<uint8_t>& rights);
// Writes the 19,296-byte database list (shorter input is zero-padded). 1 written, 0 not.
int WriteDatabaseList(const std::string& path, const std::vector<uint8_t>& list);

}  // namespace dh
