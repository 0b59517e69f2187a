// The logged-in user and the rights of the suite's twelve modules. The user file
// "tarvik.pwd", the per-module rights files and the database list "tarvik.dbs" are written
// by the suite's configuration component (here by tools/userfiles); this object only reads
// them. The password is held for the configuration component and never logged or shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dh {

constexpr size_t kUserFileHeaderSize = 54;
constexpr size_t kUserRecordSize = 206;
constexpr size_t kGroupRecordSize = 204;  // kept part; the 16-bit group number follows it
constexpr int kRightsModules = 12;
constexpr size_t kRightsSlotSize = 1000;
constexpr size_t kRightsBlockSize = kRightsModules * kRightsSlotSize;  // 12,000
constexpr size_t kRightsFileBlockSize = 1200;
constexpr size_t kRightsTextSize = 200;
constexpr size_t kDatabaseListSize = 19296;
constexpr uint8_t kTagRights = 82;
constexpr uint8_t kTagDatabaseList = 87;
constexpr int kThisProgramModule = 4;

// User-record offsets (current layout).
namespace UserRec {
constexpr size_t kType = 0;
constexpr size_t kLayout = 1;  // 0 current, non-zero older layout
constexpr size_t kAccess = 2;
constexpr size_t kValue = 4;
constexpr size_t kName = 8;
constexpr size_t kNameWidth = 43;  // at most 42 characters and a zero
constexpr size_t kText1 = 51;
constexpr size_t kText2 = 102;
constexpr size_t kPassword = 153;
constexpr size_t kTextWidth = 51;
constexpr size_t kRightsNumber = 204;
constexpr size_t kGroupName = 7;  // group records (type 2)
}  // namespace UserRec

constexpr uint8_t kRecordTypeUser = 0;
constexpr uint8_t kRecordTypeGroup = 2;

using UserRecord = std::array<uint8_t, kUserRecordSize>;
// The group record as found in the file: 204 kept bytes, then its 16-bit number.
using GroupRecord = std::array<uint8_t, kUserRecordSize>;

// FindUser results.
enum FindUserResult : int {
  kUserFound = 0,
  kUserNoFile = 251,
  kUserBadSignature = 252,
  kUserShortHeader = 253,
  kUserCannotOpen = 254,
  kUserNotFound = 255,
};

// Items per module; a right outside them is refused once rights are loaded.
int RightsItemCount(int module);
// The rights file of a module ("dialhome.prf" for this program).
std::string RightsFileName(int module);

// The suite's reversible scrambling of the stored password field (all 51 bytes).
void ScramblePasswordField(uint8_t* field);
void DescramblePasswordField(uint8_t* field);

// Converts an older-layout user record (byte 1 not zero) to the current layout in place.
void UpgradeUserRecord(uint8_t* record);

// The environment variable that hands a started program its user's password: a command
// line is readable by every user of the machine, the environment only by the user.
constexpr char kLogonPasswordVariable[] = "DIALHOME_LOGON_PASSWORD";

class CUserRights {
 public:
  CUserRights();
  ~CUserRights();
  CUserRights(const CUserRights&) = delete;
  CUserRights& operator=(const CUserRights&) = delete;

  // Takes "username=" and "password=" from arguments 1..count-1 (a later one wins). The
  // password's characters in the argument are overwritten once read, so the process's
  // command line does not go on showing it. A password in kLogonPasswordVariable (how
  // the suite's programs pass it on) is taken first and removed from the environment.
  // Outs are empty when absent.
  void ParseCommandLine(char** arguments, int count, std::string* nameOut, std::string* passwordOut,
                        bool* hasName = nullptr, bool* hasPassword = nullptr);

  // Looks the name up in "tarvik.pwd" of the folder (the current folder when empty).
  // The group out is always cleared; the user out is written only when the name is found.
  int FindUser(const std::string& folder, const std::string& name, UserRecord* userOut, GroupRecord* groupOut);

  void SetName(const char* text);
  void SetPassword(const char* text);
  void SetUserText1(const char* text);
  void SetUserText2(const char* text);
  void SetUserGroup(uint8_t accessByte, int32_t userValue, const uint8_t* groupRecord);
  void SetMode(uint8_t mode) { mode_ = mode; }

  int LoadRights(const std::string& folder, int rightsNumber);
  int LoadRightsFile(const std::string& folder, const std::string& fileName, int rightsNumber, int slot, int items);
  // 1 granted. Every right reads granted until rights are loaded; afterwards a module or
  // item outside the table is refused.
  int GetRight(int module, int item) const;
  const uint8_t* GetRightsBlock(size_t* size) const;
  int LoadDatabaseList(const std::string& folder);
  const uint8_t* GetDatabaseList() const { return databaseList_ ? databaseList_->data() : nullptr; }

  const char* GetName() const { return name_ ? name_->c_str() : nullptr; }
  const char* GetSecondMember() const { return password_ ? password_->c_str() : nullptr; }
  const char* GetUserText1() const { return text1_ ? text1_->c_str() : nullptr; }
  const char* GetUserText2() const { return text2_ ? text2_->c_str() : nullptr; }
  const char* GetRightsText() const { return rightsText_ ? rightsText_->c_str() : nullptr; }
  uint8_t GetMode() const { return mode_; }
  uint8_t GetAccessByte() const { return access_; }
  int32_t GetUserValue() const { return userValue_; }
  const std::array<uint8_t, kGroupRecordSize>& GetGroupRecord() const { return group_; }
  uint16_t GetGroupNumber() const { return groupNumber_; }

  static const char* GetPasswordFileName() { return "tarvik.pwd"; }
  static const char* GetFileSignature() { return "Marvek For Windows"; }
  static const char* GetDatabaseListFileName() { return "tarvik.dbs"; }

  void FreeAll();

 private:
  // Members in the order the configuration component knows them.
  std::unique_ptr<std::string> name_;
  std::unique_ptr<std::string> password_;
  std::unique_ptr<std::string> text1_;
  std::unique_ptr<std::string> text2_;
  std::unique_ptr<std::string> rightsText_;
  std::unique_ptr<std::vector<uint8_t>> reserved_;
  uint8_t mode_ = 1;
  uint8_t access_ = 0;
  int32_t userValue_ = 0;
  std::array<uint8_t, kGroupRecordSize> group_{};
  uint16_t groupNumber_ = 0;
  std::unique_ptr<std::array<uint8_t, kDatabaseListSize>> databaseList_;
  std::unique_ptr<std::array<uint8_t, kRightsBlockSize>> rights_;
};

}  // namespace dh
